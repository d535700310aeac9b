#!/usr/bin/env bash
# Builds and runs the hotkey latency benchmark inside a private desktop session.
# Usage: bench/hotkey/run.sh [PRESSES]   (default 1000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/build.sh" release hotkey_latency_bench ov-hotkey-host-bench
bin="$root/build/release/bin/bench"
exec "$root/scripts/desktop-session.sh" "$bin/hotkey_latency_bench" "$bin/ov-hotkey-host-bench" "${1:-1000}"
