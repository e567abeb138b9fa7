#!/bin/sh
# SPDX-License-Identifier: MIT
# Serves the page on http://127.0.0.1:8000/ (or the port given) until interrupted.
set -eu
here=$(dirname "$0")
if [ ! -f "$here/tracmeld/tracmeld.wasm" ]; then
    echo "The converter module is not built yet: run web/build.sh first." >&2
    exit 1
fi
exec node "$here/serve.mjs" --port "${1:-8000}"
