#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds, in build/wasm/, the npm package (js/tracmeld-VERSION.tgz) from the C++ sources
# with emscripten and the page with its module (page/, and page/tracmeld.html, the page in
# one file, where npm is installed); installs Debian's emscripten first where it is missing.
# The ordinary build does the same in BUILD/wasm/.
set -eu
cd "$(dirname "$0")/.."
if ! command -v emcc >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "emcc not found: install Debian's emscripten (apt-get install emscripten)" >&2
        exit 1
    fi
    apt-get update
    apt-get -o DPkg::Lock::Timeout=900 install -y emscripten
fi
emcmake cmake --preset wasm
cmake --build --preset wasm
