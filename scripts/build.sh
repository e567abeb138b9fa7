#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's two commands: installs the Debian packages that are missing
# (scripts/packages.sh lists them), then runs the CMake workflow.
#   scripts/build.sh sample   tracmeld built in build-sample/, the sample converted there
#   scripts/build.sh test     everything built in build/, every test run
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/packages.sh
. scripts/packages.sh

case "${1:-}" in
sample)
    scripts/install-packages.sh --no-install-recommends "${sample_packages[@]}"
    cmake --workflow --preset sample
    ;;
test)
    scripts/install-packages.sh --no-install-recommends "${sample_packages[@]}" "${test_packages[@]}"
    scripts/install-packages.sh "${page_packages[@]}"
    cmake --workflow --preset default
    ;;
*)
    echo "usage: scripts/build.sh sample|test" >&2
    exit 2
    ;;
esac
