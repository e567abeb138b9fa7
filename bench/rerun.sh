#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tracmeld-batch run again in place over a converted collection against a dry
# run -n of it: builds the bench preset (build-bench/) and runs
# bench/rerun.py, which prints the figures. About a minute.
#
#   bash bench/rerun.sh
#
# Environment: REPEATS (timed rounds, 9), SONGS (7200), FOLDERS (150).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ gcc make libbenchmark-dev python3)
scripts/install-packages.sh --no-install-recommends "${packages[@]}"

echo "== building (Release, build-bench/)"
cmake --preset bench >/dev/null
cmake --build --preset bench

mkdir -p build-bench/scratch
/usr/bin/python3 bench/rerun.py --build build-bench --repeats "${REPEATS:-9}" \
    --songs "${SONGS:-7200}" --folders "${FOLDERS:-150}"
