#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, and the Debian packages that
# cpack made with apt-get into a scratch root, then runs the program and reads
# the manual page from each, as a user would. The packages together hold
# exactly the files that `cmake --install` installs, each file in one package.
# Usage: install_test.sh BUILD_DIR PACKAGES_DIR
set -eu
build=$1
packages=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tracmeld-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED $*"
    exit 1
}

# The program runs and prints its banner and usage with status 0.
check_program() {
    status=0
    "$1" > "$work/usage.txt" || status=$?
    [ "$status" -eq 0 ] || fail "$1: status $status"
    [ "$(head -n 1 "$work/usage.txt")" = "Tracmeld V1.1" ] || fail "$1: no banner"
    grep -q '^tracmeld \[-option\] \[input file\] \[output file\]$' "$work/usage.txt" ||
        fail "$1: no usage line"
}

# What man shows of the page the build made: the text every installed page
# must show too.
MANWIDTH=80
export MANWIDTH
man --warnings -l "$build/doc/tracmeld.1" > "$work/expected-page.txt" 2> "$work/page.err" ||
    fail "man -l $build/doc/tracmeld.1: $(cat "$work/page.err")"
grep -q 'TRACMELD(1)' "$work/expected-page.txt" || fail "man -l $build/doc/tracmeld.1 shows no page"

# $1 is the build's page, compressed as Debian wants, and man shows it
# without a warning; the rest of the arguments are the man command.
check_page() {
    page=$1
    shift
    gzip -dc "$page" | cmp -s - "$build/doc/tracmeld.1" || fail "$page is not the build's page, gzipped"
    "$@" > "$work/page.txt" 2> "$work/page.err" || fail "$*: status $?"
    [ ! -s "$work/page.err" ] || fail "$*: $(cat "$work/page.err")"
    cmp -s "$work/page.txt" "$work/expected-page.txt" || fail "$* shows another page"
}

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" ||
    fail "cmake --install: $(cat "$work/install.log")"
check_program "$work/prefix/bin/tracmeld"
check_page "$work/prefix/share/man/man1/tracmeld.1.gz" man --warnings -l "$work/prefix/share/man/man1/tracmeld.1.gz"

# From here on, the arguments are the packages.
set -- "$packages"/*.deb
[ -f "$1" ] || fail "no .deb in $packages"

# Every file that `cmake --install` installs is in exactly one package, and
# the packages hold nothing else.
DESTDIR="$work/staged" cmake --install "$build" --prefix /usr > "$work/install.log" ||
    fail "cmake --install with DESTDIR: $(cat "$work/install.log")"
(cd "$work/staged" && find . ! -type d) | sort > "$work/installed.txt"
for deb in "$@"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' || true
done | sort > "$work/packaged.txt"
uniq -d "$work/packaged.txt" > "$work/twice.txt"
[ ! -s "$work/twice.txt" ] || fail "in more than one package: $(cat "$work/twice.txt")"
comm -23 "$work/installed.txt" "$work/packaged.txt" > "$work/unpackaged.txt"
[ ! -s "$work/unpackaged.txt" ] ||
    fail "installed, but in no package (an install rule without COMPONENT?): $(cat "$work/unpackaged.txt")"
comm -13 "$work/installed.txt" "$work/packaged.txt" > "$work/extra.txt"
[ ! -s "$work/extra.txt" ] || fail "packaged, but not installed: $(cat "$work/extra.txt")"

# The command's package, with the name that `apt-get install ./tracmeld_*.deb`
# takes, depends on the C library.
tracmeld_deb=
for deb in "$@"; do
    [ "$(dpkg-deb --field "$deb" Package)" != tracmeld ] || tracmeld_deb=$deb
done
case $tracmeld_deb in
*/tracmeld_*.deb) ;;
*) fail "no package tracmeld in a tracmeld_*.deb: $*" ;;
esac
dpkg-deb --field "$tracmeld_deb" Depends | grep -q 'libc6' ||
    fail "no libc6 dependency: $(dpkg-deb --field "$tracmeld_deb" Depends)"

# apt-get installs every package, all at once, into a scratch root. A copy of
# this system's dpkg status stands for the packages they depend on; apt reads
# no configuration of the system, and neither apt nor dpkg touches the
# system's files, locks or logs. tracmeld's own packages are left out of the
# copy, or apt would find them installed (on a machine where they are) and
# install nothing. They are added to it first, as such a machine has them, so
# that leaving them out is tried on every machine.
root=$work/root
mkdir -p "$root/etc/apt/apt.conf.d" "$root/etc/apt/preferences.d" "$root/etc/apt/sources.list.d" \
    "$root/var/lib/apt/lists/partial" "$root/var/cache/apt/archives/partial" "$root/var/log/apt" \
    "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$work/system-status"
own=
for deb in "$@"; do
    name=$(dpkg-deb --field "$deb" Package)
    own="$own $name"
    { echo; dpkg-deb --field "$deb" | sed '/^$/d'; echo 'Status: install ok installed'; } >> "$work/system-status"
done
awk -v own="$own" 'BEGIN { RS = ""; ORS = "\n\n"; n = split(own, names, " ")
                           for (i = 1; i <= n; i++) skip["Package: " names[i]] = 1 }
                   { n = split($0, lines, "\n"); for (i = 1; i <= n; i++) if (lines[i] in skip) next
                     print }' \
    "$work/system-status" > "$root/var/lib/dpkg/status"
: > "$root/var/lib/dpkg/available"
: > "$root/etc/apt/sources.list"
# The copied packages' file lists, empty: their files are not in the root.
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${binary:Package}\n' |
    while read -r name; do : > "$root/var/lib/dpkg/info/$name.list"; done
if [ "$(id -u)" -eq 0 ]; then
    sandbox='APT::Sandbox::User "root";'
    not_root=
else
    sandbox=
    not_root='"--force-not-root";'
fi
cat > "$root/etc/apt/apt.conf" << EOF
Dir::Etc "$root/etc/apt";
Dir::State "$root/var/lib/apt";
Dir::State::status "$root/var/lib/dpkg/status";
Dir::Cache "$root/var/cache/apt";
Dir::Log "$root/var/log/apt";
$sandbox
DPkg::Options { "--root=$root"; "--log=$root/var/log/dpkg.log"; $not_root };
EOF
APT_CONFIG="$root/etc/apt/apt.conf" DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "$@" > "$work/apt.log" 2>&1 ||
    fail "apt-get install $*: $(cat "$work/apt.log")"
for deb in "$@"; do
    name=$(dpkg-deb --field "$deb" Package)
    status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$name")
    [ "$status" = "install ok installed" ] || fail "$name after apt-get install: $status"
done
check_program "$root/usr/bin/tracmeld"
check_page "$root/usr/share/man/man1/tracmeld.1.gz" env MANPATH="$root/usr/share/man" man --warnings tracmeld

# The Python module, where the build has one, imports from its package and merges.
for package in "$root"/usr/lib/python3*/*-packages/tracmeld; do
    [ -d "$package" ] || continue
    PYTHONPATH=$(dirname "$package") /usr/bin/python3 -c '
import sys, tracmeld
track = bytes.fromhex("4d54726b00000004") + bytes.fromhex("00ff2f00")
song = bytes.fromhex("4d546864000000060001000201e0") + track + track
assert tracmeld.__file__.startswith(sys.argv[1]), tracmeld.__file__
assert tracmeld.convert_with_report(song)[1].outcome is tracmeld.Outcome.MERGED
' "$package" > "$work/python.log" 2>&1 || fail "the packaged Python module: $(cat "$work/python.log")"
done
echo "installed with cmake --install and apt-get install:$(for deb in "$@"; do printf ' %s' "${deb##*/}"; done)"
