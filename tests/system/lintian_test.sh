#!/bin/sh
# SPDX-License-Identifier: MIT
# Debian's own checker passes every package that cpack made: no error and no
# warning. Informational tags are shown, not counted.
# Usage: lintian_test.sh PACKAGES_DIR
set -eu
command -v lintian > /dev/null || { echo "lintian is not installed: skipped"; exit 77; }
set -- "$1"/*.deb
[ -f "$1" ] || { echo "FAILED no .deb in $(dirname "$1")"; exit 1; }
status=0
lintian --fail-on error,warning --display-info "$@" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED lintian: status $status"; exit 1; }
echo "lintian: no error or warning in $*"
