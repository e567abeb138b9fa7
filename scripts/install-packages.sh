#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs those of the Debian packages named that are missing: as root with apt-get,
# otherwise through sudo where it is installed. Where neither can install them, names
# them and fails.
#   scripts/install-packages.sh [--no-install-recommends] PACKAGE...
set -euo pipefail

options=()
if [ "${1:-}" = --no-install-recommends ]; then
    options+=("$1")
    shift
fi
missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "== missing Debian packages: ${missing[*]}"
install=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1 || ! sudo true; then
        echo "Cannot install them without root: as root, run" >&2
        echo "    apt-get install ${options[*]}${options:+ }${missing[*]}" >&2
        echo "and then this command again." >&2
        exit 1
    fi
    install=(sudo "${install[@]}")
fi
echo "== installing ${missing[*]}"
"${install[@]}" update -qq
"${install[@]}" install -y -qq "${options[@]}" "${missing[@]}"
