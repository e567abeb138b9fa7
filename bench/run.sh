#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process benchmark: builds the Release tools (preset "bench", in
# build-bench/), generates the inputs, times tracmeld with and without -ro
# against cp, the I/O floor and the image floor, and writes the table as CSV
# with a PNG plot. Also runs the in-process benchmark, times tracmeld-batch on
# the many-small-files corpus against cp -r and the README's xargs recipe
# (bench/batch.py), and checks the targets.
#
#   bash bench/run.sh [results folder]          default: build-bench/results
#
# Environment: REPEATS (timed runs per command, 7), SMALL_REPEATS (corpus
# passes, 3), IN_PROCESS_REPEATS (3), BATCH_REPEATS (tracmeld-batch rounds, 7),
# JOBS (parallel corpus runs, nproc),
# SIZES (MiB, "1,16,64") and TRACKS ("2,16,63") to narrow the matrix.
set -euo pipefail
cd "$(dirname "$0")/.."

results=${1:-build-bench/results}

packages=(cmake g++ gcc make libbenchmark-dev python3 time gnuplot-nox)
scripts/install-packages.sh --no-install-recommends "${packages[@]}"

echo "== building (Release, build-bench/)"
cmake --preset bench >/dev/null
cmake --build --preset bench

echo "== measuring"
python3 bench/measure.py --build build-bench --out "$results" \
    --inputs build-bench/inputs --scratch build-bench/scratch \
    --repeats "${REPEATS:-7}" --small-repeats "${SMALL_REPEATS:-3}" \
    --in-process-repeats "${IN_PROCESS_REPEATS:-3}" --jobs "${JOBS:-$(nproc)}" \
    --sizes "${SIZES:-1,16,64}" --tracks "${TRACKS:-2,16,63}"

echo "== tracmeld-batch"
python3 bench/batch.py --build build-bench --out "$results" \
    --inputs build-bench/inputs --scratch build-bench/scratch \
    --repeats "${BATCH_REPEATS:-7}" --jobs "${JOBS:-$(nproc)}"
