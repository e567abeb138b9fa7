#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The npm package's benchmark, on files in memory: midi-file's parse, merge and write
# against the package, and the package against the native library in process. Builds
# the package (web/build.sh), the bench tools (preset "bench", in build-bench/) and, when
# missing or older than their generator, the inputs bench/run.sh uses: the 16 MiB file of
# 16 tracks and the 2,000-file corpus. Prints a table of MB/s and ratios.
#
#   bash bench/npm.sh            environment: ROUNDS (timed passes per figure, 7)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh --no-install-recommends cmake g++ gcc make libbenchmark-dev
command -v npm >/dev/null || scripts/install-packages.sh nodejs npm

echo "== building the package (build/wasm/) and the bench tools (build-bench/)"
web/build.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build build-bench -j2 >/dev/null

inputs=build-bench/inputs
generator=build-bench/bench/bench_inputs
mkdir -p "$inputs"
large=$inputs/smf-16MiB-16tracks.mid
if [ ! "$large" -nt "$generator" ]; then
    "$generator" large $((16 * 1024 * 1024)) 16 "$large"
fi
if [ ! "$inputs/small/small-01999.mid" -nt "$generator" ]; then
    rm -rf "$inputs/small" && mkdir "$inputs/small"
    "$generator" small 2000 "$inputs/small"
fi

npm ci --prefix bench/js --no-audit --no-fund --loglevel=error
echo "== measuring"
node bench/js/bench.mjs --package build/wasm/js/package \
    --library build-bench/bench/bench_library_convert --inputs "$inputs" --rounds "${ROUNDS:-7}"
