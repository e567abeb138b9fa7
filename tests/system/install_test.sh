#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and builds the Debian package,
# then runs the program and reads the manual page from each, as a user would.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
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

# man shows the page without a warning.
check_page() {
    cmp -s "$1" "$source/doc/tracmeld.1" || fail "$1 is not the page of the source tree"
    MANWIDTH=80 man --warnings -l "$1" > "$work/page.txt" 2> "$work/page.err" ||
        fail "man -l $1 failed"
    [ ! -s "$work/page.err" ] || fail "man -l $1: $(cat "$work/page.err")"
    grep -q 'TRACMELD(1)' "$work/page.txt" || fail "man -l $1 shows no page"
}

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" ||
    fail "cmake --install: $(cat "$work/install.log")"
check_program "$work/prefix/bin/tracmeld"
check_page "$work/prefix/share/man/man1/tracmeld.1"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" > "$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
set -- "$work"/package/tracmeld_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    fail "cpack made no single tracmeld_*.deb: $*"
fi
deb=$1
dpkg-deb --field "$deb" Package Depends Maintainer Description > "$work/fields.txt"
grep -q '^Package: tracmeld$' "$work/fields.txt" || fail "package name: $(cat "$work/fields.txt")"
grep -q '^Depends: .*libc6' "$work/fields.txt" ||
    fail "no libc6 dependency: $(cat "$work/fields.txt")"
dpkg-deb -x "$deb" "$work/root"
check_program "$work/root/usr/bin/tracmeld"
check_page "$work/root/usr/share/man/man1/tracmeld.1"
echo "installed and packaged: $(basename "$deb")"
