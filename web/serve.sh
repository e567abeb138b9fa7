#!/bin/sh
# SPDX-License-Identifier: MIT
# Serves the page that the build put together in build/wasm/page/ (or PAGE) on
# http://127.0.0.1:8000/ (or the port given) until interrupted.
#   web/serve.sh [PORT [PAGE]]
set -eu
page=${2:-$(dirname "$0")/../build/wasm/page}
if [ ! -f "$page/tracmeld/tracmeld.wasm" ]; then
    echo "The page is not built in $page yet: run web/build.sh (or scripts/build.sh test) first." >&2
    exit 1
fi
exec node "$page/serve.mjs" --port "${1:-8000}"
