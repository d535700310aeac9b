#!/usr/bin/env bash
# Typing in the History and Dictionary searches against a bare field, in Chromium with the page
# tests' stand-in: bench/pages/run.sh BUILD_DIR [KEYS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [KEYS]}" && pwd)
exec node "$here/search_typing_bench.mjs" "$build" "${2:-40}"
