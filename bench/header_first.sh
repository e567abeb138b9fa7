#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A 2 GiB file of zeros refused from its header in every front end: builds the
# bench preset (build-bench/) with the Python module, installs the module into
# build-bench/python-prefix and prints each front end's time and peak memory on
# it against a 14-byte file (bench/header_first.py). Under a minute.
#
#   bash bench/header_first.sh
#
# Environment: REPEATS (runs of each front end on each file, 7).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ gcc make libbenchmark-dev python3 python3-dev pybind11-dev time)
scripts/install-packages.sh --no-install-recommends "${packages[@]}"

echo "== building (Release, build-bench/)"
cmake --preset bench >/dev/null
cmake --build --preset bench
prefix=build-bench/python-prefix
rm -rf "$prefix"
cmake --install build-bench --prefix "$prefix" --component python3-tracmeld >/dev/null
folder=$(sed -n 's/^TRACMELD_PYTHON_INSTALL_DIR:[A-Z]*=//p' build-bench/CMakeCache.txt)

mkdir -p build-bench/scratch
/usr/bin/python3 bench/header_first.py --tracmeld build-bench/tracmeld \
    --batch build-bench/tracmeld-batch --python-path "$PWD/$prefix/$folder" \
    --scratch build-bench/scratch --repeats "${REPEATS:-7}"
