#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page on a folder of 2,000 files against the README's xargs recipe on the same files:
# builds tracmeld and bench_inputs (preset "bench", in build-bench/), writes the corpus
# there, builds the page (web/build.sh) and the browser driver, and runs bench/page.mjs.
#
#   bash bench/page.sh [ARGS]     ROUNDS (default 5) rounds of each; ARGS go to bench/page.mjs
#                                 (--way all|button,drop,input, --page served|file,
#                                 --roll MEGABYTES for the piano roll of one large file;
#                                 node bench/page.mjs --help lists them); CORPUS=tiny
#                                 for 20,000 tiny files instead
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ gcc make libbenchmark-dev nodejs emscripten chromium)
command -v npm >/dev/null || packages+=(npm)
scripts/install-packages.sh --no-install-recommends "${packages[@]}"
cmake --preset bench >/dev/null
cmake --build --preset bench --target tracmeld tracmeld-batch bench_inputs
# CORPUS=tiny: 20,000 files of 372 bytes (the shipped sample) in 40 folders, for the page's
# memory and longest task with many files.
if [ "${CORPUS:-}" = tiny ]; then
    corpus=build-bench/page-tiny-corpus
    if [ ! -d "$corpus" ]; then
        for folder in $(seq -w 0 39); do
            mkdir -p "$corpus/set-$folder"
            for file in $(seq -w 0 499); do
                cp samples/song-format1.mid "$corpus/set-$folder/song-$file.mid"
            done
        done
    fi
else
    corpus=build-bench/page-corpus
    if [ ! -d "$corpus" ]; then
        mkdir -p "$corpus"
        build-bench/bench/bench_inputs small 2000 "$corpus"
    fi
fi
web/build.sh >/dev/null
# The browser driver in the bench build folder; the page is web/build.sh's, in build/wasm/page.
mkdir -p build-bench/npm-tests-web
cp tests/web/package.json tests/web/package-lock.json build-bench/npm-tests-web/
npm ci --prefix build-bench/npm-tests-web --no-audit --no-fund >/dev/null
export TRACMELD_TEST_NODE_MODULES=$PWD/build-bench/npm-tests-web/node_modules
export TRACMELD_PAGE_DIR=$PWD/build/wasm/page
node bench/page.mjs --corpus "$corpus" --tracmeld build-bench/tracmeld \
    --batch build-bench/tracmeld-batch --rounds "${ROUNDS:-5}" "$@"
