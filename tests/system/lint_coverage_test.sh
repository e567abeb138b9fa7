#!/bin/sh
# SPDX-License-Identifier: MIT
# Every C and C++ source that git tracks is read by clang-tidy in .ci/run: each is
# compiled by this build, by the benchmark tools' build or by the Windows build (both
# configured here in scratch folders), or is one of the sources checked alone. A new source folder is
# found by rule (scripts/lint_files.py), and a source in none fails this test.
# Every header also matches the header filter of .clang-tidy.
# Usage: lint_coverage_test.sh SOURCE_DIR BUILD_DIR PYTHON
set -eu
source=$1
build=$2
python=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tracmeld-lint-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$source" -B "$work/bench" -DTRACMELD_BUILD_BENCH=ON -DTRACMELD_BUILD_TESTS=OFF \
    -DTRACMELD_BUILD_PYTHON=OFF > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAILED configuring the benchmark tools"; exit 1; }
# The Windows halves, from the Windows build's database (MinGW-w64, scripts/packages.sh).
cmake --preset windows -S "$source" -B "$work/windows" > "$work/windows.log" 2>&1 ||
    { cat "$work/windows.log"; echo "FAILED configuring the Windows build"; exit 1; }
"$python" "$source/scripts/lint_files.py" tidy "$build" "$work/bench" "$work/windows" \
    > "$work/files.txt" ||
    { echo "FAILED: a source that clang-tidy would not read"; exit 1; }
filter=$(sed -n "s/^HeaderFilterRegex: '\(.*\)'$/\1/p" "$source/.clang-tidy")
[ -n "$filter" ] || { echo "FAILED: no HeaderFilterRegex in .clang-tidy"; exit 1; }
git -C "$source" ls-files '*.h' '*.hpp' | while read -r header; do
    echo "$source/$header" | grep -Eq "$filter" ||
        { echo "FAILED: $header does not match HeaderFilterRegex '$filter'"; exit 1; }
done
echo "clang-tidy reads $(wc -l < "$work/files.txt") sources; cppcheck reads the folders" \
    "$("$python" "$source/scripts/lint_files.py" folders | tr '\n' ' ')"
