#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the npm package (build-wasm/js/tracmeld-VERSION.tgz) from the C++ sources with
# emscripten and copies its module next to the page (web/tracmeld/), then puts the page
# together (web/bundle.mjs: the single-file web/tracmeld.html);
# installs Debian's emscripten first where it is missing.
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
# The page in one file.
node web/bundle.mjs
