#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes every Debian package of the build with cpack, as the tests that look
# at them expect them, into PACKAGES_DIR (emptied first).
# Usage: make_packages.sh BUILD_DIR PACKAGES_DIR
set -eu
build=$1
packages=$2
rm -rf "$packages"
mkdir -p "$packages"
# Anything out of date is built first, under the caller's umask: cpack would
# otherwise build it under the one below and leave the programs private.
cmake --build "$build" > "$packages/build.log" 2>&1 ||
    { cat "$packages/build.log"; echo "FAILED build"; exit 1; }
# A umask that would leave the staged directories private: the packages must
# come out the same whatever the umask of the one who packs.
umask 077
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$packages" > "$packages/cpack.log" 2>&1 ||
    { cat "$packages/cpack.log"; echo "FAILED cpack"; exit 1; }
set -- "$packages"/*.deb
[ -f "$1" ] || { cat "$packages/cpack.log"; echo "FAILED cpack made no .deb"; exit 1; }
for deb in "$@"; do
    echo "made $(basename "$deb")"
done
