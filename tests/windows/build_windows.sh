#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's Windows command, the windows preset's workflow (configure, build, zip),
# in the source folder: its build is SOURCE/build/windows/ whichever build tests it.
#   build_windows.sh SOURCE
set -eu
cd "$1"
mkdir -p build
cmake --workflow --preset windows >build/windows.log 2>&1 || { cat build/windows.log; exit 1; }
