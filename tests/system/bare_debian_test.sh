#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's quick-start commands, exactly as it writes them, on a bare Debian:
# a minimal root (debootstrap --variant=minbase) made from the Debian archive, a
# clone of the source tree in it, and the command run there by a user who cannot
# install packages (it names them and stops) and then by root (it installs them
# and converts the sample, GoogleTest never installed).
#
#   bare_debian_test.sh SOURCE_DIR TRACMELD            the sample command (ctest: bare_debian)
#   bare_debian_test.sh --full SOURCE_DIR TRACMELD     the test command too: every test in
#                                                      the root (about 3 GB of packages)
#
# TRACMELD is a built tracmeld, whose output the sample's must equal. DEBIAN_SUITE
# (bookworm) and DEBIAN_MIRROR (http://deb.debian.org/debian) choose the Debian;
# KEEP_ROOT=1 leaves the root in place and names it. Needs root and debootstrap;
# skipped (status 77) without them, and inside such a root.
set -euo pipefail

full=0
if [ "${1:-}" = --full ]; then
    full=1
    shift
fi
[ $# -eq 2 ] || { echo "usage: bare_debian_test.sh [--full] SOURCE_DIR TRACMELD" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
tracmeld=$2
suite=${DEBIAN_SUITE:-bookworm}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ -n "${TRACMELD_BARE_DEBIAN:-}" ]; then
    echo "skipped: already inside a bare Debian root made by this test"
    exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: making a Debian root and entering it needs root"
    exit 77
fi
if ! command -v debootstrap >/dev/null; then
    echo "skipped: debootstrap is not installed (scripts/build.sh test installs it)"
    exit 77
fi

fail() {
    echo "FAILED $*"
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tracmeld-bare-XXXXXX")
if [ "${KEEP_ROOT:-0}" = 1 ]; then
    trap 'echo "the root is kept in $work/root"' EXIT
else
    trap 'rm -rf --one-file-system "$work"' EXIT
fi
root=$work/root
clone=/home/tracmeld

# The README's command that begins with WORDS, as it stands in its quick-start block.
readme_command() {
    sed -n '/^<!-- quick-start:begin -->$/,/^<!-- quick-start:end -->$/p' "$source_dir/README.md" |
        grep -m 1 "^$1" || fail "the README's quick start has no command beginning \"$1\""
}
sample_command=$(readme_command "scripts/build.sh sample")
test_command=$(readme_command "scripts/build.sh test")

echo "== debootstrap --variant=minbase $suite"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap: $(tail -n 20 "$work/debootstrap.log")"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The certificate authorities this machine adds to Debian's (a proxy's, say), which
# npm needs to reach its registry from here: the root trusts them too, as the ones
# in /usr/local/share/ca-certificates once Debian's ca-certificates is installed, and
# through NODE_EXTRA_CA_CERTS where that is set.
extra_ca=
if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
    mkdir -p "$root/etc/ssl"
    cp "$NODE_EXTRA_CA_CERTS" "$root/etc/ssl/extra-ca.crt"
    extra_ca=NODE_EXTRA_CA_CERTS=/etc/ssl/extra-ca.crt
fi

# The source tree as a fresh clone of it has it: the files git has (committed or
# not), in a repository of their own.
mkdir -p "$root$clone"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar -c --null -T -) | tar -x -C "$root$clone"
git -C "$root$clone" init -q
git -C "$root$clone" add -A
git -C "$root$clone" -c user.name=test -c user.email=test@localhost commit -q -m clone
chown -R 65534:65534 "$root$clone"

# Runs COMMAND in the clone, in the root, as USER (a uid:gid), with a fresh /proc,
# the system's /dev and an empty /tmp; its output in $work/LOG. Root's home is /root,
# the other user's /tmp.
in_root() {
    local user=$1 log=$2 command=$3 home=/tmp
    [ "$user" != 0:0 ] || home=/root
    unshare --mount --pid --fork --mount-proc="$root/proc" sh -c '
        mount --rbind /dev "$1/dev" && mount -t tmpfs tmpfs "$1/tmp" &&
        exec chroot --userspec="$2" "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            HOME="$6" LANG=C.UTF-8 TRACMELD_BARE_DEBIAN=1 $5 sh -c "cd $3 && $4"' \
        sh "$root" "$user" "$clone" "$command" "$extra_ca" "$home" >"$work/$log" 2>&1
}

echo "== as a user who cannot install packages: $sample_command"
status=0
in_root 65534:65534 user.log "$sample_command" || status=$?
[ "$status" -eq 1 ] || fail "status $status, not 1: $(cat "$work/user.log")"
grep -q "^== missing Debian packages: cmake g++ make python3$" "$work/user.log" ||
    fail "the missing packages are not named: $(cat "$work/user.log")"
grep -q "apt-get install --no-install-recommends cmake g++ make python3$" "$work/user.log" ||
    fail "no apt-get command to install them: $(cat "$work/user.log")"
[ ! -e "$root$clone/build-sample" ] || fail "it went on to the build: $(cat "$work/user.log")"

echo "== as root: $sample_command"
chown -R 0:0 "$root$clone"
in_root 0:0 sample.log "$sample_command" || fail "status $?: $(tail -n 40 "$work/sample.log")"
"$tracmeld" "$source_dir/samples/song-format1.mid" "$work/expected.mid" >/dev/null
cmp "$root$clone/build-sample/song-format0.mid" "$work/expected.mid" ||
    fail "build-sample/song-format0.mid is not what tracmeld writes"
grep -q "^Done  *323byte" "$work/sample.log" || fail "no Done line: $(tail -n 20 "$work/sample.log")"
if chroot "$root" dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "ok installed"; then
    fail "libgtest-dev was installed for the sample"
fi
echo "the sample converted in a bare $suite, without GoogleTest"

[ "$full" -eq 1 ] || exit 0
echo "== as root: $test_command"
in_root 0:0 test.log "$test_command" || fail "status $?: $(tail -n 60 "$work/test.log")"
grep -q "^100% tests passed" "$work/test.log" || fail "not every test passed: $(tail -n 60 "$work/test.log")"
# The clone holds nothing new but the build folders of the two commands.
outside=$(git -C "$root$clone" status --ignored --porcelain | grep -vx -e '?? build/' -e '?? build-sample/' -e '!! build/' -e '!! build-sample/' || true)
[ -z "$outside" ] || fail "written outside the build folders: $outside"
# Only this test itself may be skipped there, and, under a Node.js older than 20 (Debian
# 12's), the tests that need 20.
allowed=bare_debian
if ! chroot "$root" node --version | grep -Eq '^v([2-9][0-9]|[0-9]{3,})\.'; then
    allowed="$allowed npm_package web_folder web_offline web_page"
fi
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$work/test.log" | sort | tr '\n' ' ')
for name in $skipped; do
    case " $allowed " in
    *" $name "*) ;;
    *) fail "skipped there: $name" ;;
    esac
done
! grep -q 'Not Run' "$work/test.log" || fail "not run there: $(grep 'Not Run' "$work/test.log")"
echo "skipped there: ${skipped:-none}"
echo "every test passed in a bare $suite: $(grep -m 1 '^100% tests passed' "$work/test.log")"
