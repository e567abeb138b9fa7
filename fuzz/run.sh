#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer target (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and fuzzes the conversion for SECONDS, with JOBS processes (default 1, at most
# 4 on a shared machine). The growing corpus stays in build-fuzz/corpus; crashes
# land in build-fuzz/findings/. Keep a finding as fuzz/regressions/NAME, fix it,
# and the normal test suite replays it from then on.
#   fuzz/run.sh 600 4
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [JOBS]}
jobs=${2:-1}

packages=(cmake make clang libclang-rt-dev)
scripts/install-packages.sh "${packages[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p build-fuzz/corpus build-fuzz/findings
options=(-max_total_time="$seconds" -timeout=10 -dict=fuzz/midi.dict -print_final_stats=1
         -artifact_prefix=build-fuzz/findings/)
if [ "$jobs" -gt 1 ]; then
    # Fork mode: one total time, JOBS processes, coverage reported for them all.
    options+=(-fork="$jobs" -ignore_crashes=1)
fi
# The first folder takes what the fuzzer finds; the others are read as seeds.
exec build-fuzz/fuzz/fuzz_convert "${options[@]}" build-fuzz/corpus fuzz/corpus fuzz/regressions
