#!/usr/bin/env bash
# Builds and runs the start-up benchmark inside a private desktop session.
# Usage: bench/startup/run.sh [build dir]   (default: build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
cmake --build "$build" --target startup_bench orvanta >/dev/null
OV_BUILD_DIR=$build exec "$root/scripts/desktop-session.sh" "$build/bench/startup/startup_bench" "$build/bin/orvanta"
