#!/bin/sh
# SPDX-License-Identifier: MIT
# The windows preset's configure, build and zip, into BUILD/windows/ of the build that tests it.
#   build_windows.sh SOURCE WINDOWS_BUILD
set -eu
cd "$1"
cmake --preset windows -B "$2" >"$2.log" 2>&1 || { cat "$2.log"; exit 1; }
cmake --build "$2" -j8
(cd "$2" && cpack -G ZIP --config CPackConfig.cmake >/dev/null)
