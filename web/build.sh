#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the npm package (build-wasm/js/tracmeld-VERSION.tgz) from the C++ sources with
# emscripten and copies its module next to the page (web/tracmeld/), then puts the page
# together (web/bundle.mjs: web/lib/fflate.js and the single-file web/tracmeld.html);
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
# The page's zip writer (fflate, from the npm registry) and the page in one file.
if ! command -v npm >/dev/null 2>&1; then
    echo "npm not found: web/lib/fflate.js and web/tracmeld.html are not made (apt-get install npm)" >&2
    exit 0
fi
if [ ! -f web/node_modules/.package-lock.json ] ||
    [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    npm ci --prefix web --no-audit --no-fund
fi
node web/bundle.mjs
