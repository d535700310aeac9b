#!/usr/bin/env bash
# Runs the insertion benchmark in a private desktop session: bench/insert/run.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [RUNS]}
OV_SOURCE_DIR="$here/../.." exec "$here/../../scripts/desktop-session.sh" "$build/bin/bench/insert_bench" "${2:-40}"
