#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmark of the Python module: builds the bench preset (build-bench/) with
# the module, installs it into build-bench/python-prefix, writes the corpus of
# 2,000 small files when missing, and times the module (a convert_file loop,
# convert_files on one thread and on all cores, Python threads and processes; in
# memory, convert_many on one thread and on 8 against Python threads calling convert)
# against tracmeld-batch -j 1 and on all cores, a C loop over the library and
# mido (bench/python_bench.py). About six minutes.
#
#   bash bench/python.sh [results folder]          default: build-bench/results
#
# Environment: REPEATS (rounds, 5), THREADS (threads or processes on all cores, nproc),
# MIDO_EVERY (mido runs on every n-th file, 20; 1 for all 2,000),
# MIDO_REPEATS (rounds that run mido, 3), ONLY (comma-separated names of the runs to
# time, e.g. ONLY=python_many_1,python_many_8; default all).
set -euo pipefail
cd "$(dirname "$0")/.."

results=${1:-build-bench/results}

packages=(cmake g++ gcc make libbenchmark-dev python3 python3-dev pybind11-dev python3-mido time)
scripts/install-packages.sh --no-install-recommends "${packages[@]}"

echo "== building (Release, build-bench/)"
cmake --preset bench >/dev/null
cmake --build --preset bench
prefix=build-bench/python-prefix
rm -rf "$prefix"
cmake --install build-bench --prefix "$prefix" --component python3-tracmeld >/dev/null
folder=$(sed -n 's/^TRACMELD_PYTHON_INSTALL_DIR:[A-Z]*=//p' build-bench/CMakeCache.txt)

corpus=build-bench/inputs/small
if [ ! -f "$corpus/small-01999.mid" ]; then
    rm -rf "$corpus"
    mkdir -p "$corpus"
    build-bench/bench/bench_inputs small 2000 "$corpus"
fi
# 64 files of about 1 MiB with 2 to 63 tracks, for threads on larger files.
large=build-bench/inputs/python-large
if [ ! -f "$large/large-63.mid" ]; then
    rm -rf "$large"
    mkdir -p "$large"
    for i in $(seq 0 63); do
        build-bench/bench/bench_inputs large $((1048576 + i * 4096)) $((2 + i * 61 / 63)) \
            "$large/large-$i.mid"
    done
fi

echo "== measuring"
PYTHONPATH="$prefix/$folder" /usr/bin/python3 bench/python_bench.py \
    --batch build-bench/tracmeld-batch --library-loop build-bench/bench/library_loop \
    --corpus "$corpus" --large-corpus "$large" \
    --scratch build-bench/scratch/python --out "$results" \
    --repeats "${REPEATS:-5}" --threads "${THREADS:-$(nproc)}" \
    --mido-every "${MIDO_EVERY:-20}" --mido-repeats "${MIDO_REPEATS:-3}" \
    --only "${ONLY:-}"
