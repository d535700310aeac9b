#!/usr/bin/env bash
# Builds and runs every benchmark under bench/ and prints one table of figure, ours, reference and
# ratio (ours / reference), gathered from the "BENCH" lines each bench prints (bench/common/report.h).
# Not part of CI: figures depend on the machine. Each bench's full output goes to a log folder.
# Usage: bench/run-all.sh [BUILD_DIR] [BENCH...]   (default build/release; default every bench)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd) || { echo "no build dir" >&2; exit 2; }
shift $(($# > 0 ? 1 : 0))
all=(download resample cleanup dictation worker fallback hotkey insert startup pages)
benches=("${@:-${all[@]}}")
logs=$(mktemp -d /tmp/ov-bench-logs.XXXXXX)
session="$root/scripts/desktop-session.sh"

targets_of() { # targets_of BENCH: the build targets one bench needs
  case $1 in
    download) echo ov_bench_download ;; resample) echo bench_resample ;; cleanup) echo cleanup_bench ;;
    dictation) echo dictation_bench ;; worker) echo worker_bench ;; fallback) echo ov_bench_fallback ;;
    hotkey) echo hotkey_latency_bench ov-hotkey-host-bench ;; insert) echo insert_bench ;;
    startup) echo startup_bench orvanta ;; pages) echo ov_web_assets ;;
  esac
}
present=()
for b in "${benches[@]}"; do  # a target left out of this configuration (no worker, no desktop) is skipped
  for t in $(targets_of "$b"); do
    ninja -C "$build" -t query "$t" >/dev/null 2>&1 && present+=("$t")
  done
done
echo "building ${#present[@]} targets in $build ..." >&2
cmake --build "$build" --target "${present[@]}" >"$logs/build.log" 2>&1 ||
  { echo "build failed (see $logs/build.log)" >&2; exit 1; }

exe() { find "$build" -type f -perm -u+x -name "$1" -not -path '*/CMakeFiles/*' | head -n1; }

# The worker bench against the worker of the commit before its threads' wait was chosen (built once
# in build/reference-<commit>), on 8 processors at most (an 8-core CI machine; its loaded run keeps
# the rest of a larger machine free).
worker_bench() {
  local ref pin=()
  ref=$("$root/bench/worker/build-reference.sh") || ref=""
  [ "$(nproc)" -gt 8 ] && pin=(taskset -c 0-7)
  "${pin[@]}" "$1" ${ref:+--against "$ref"}
}

run_bench() { # run_bench NAME: runs one bench, its output to $logs/NAME.log
  local name=$1 bin
  case $name in
    download) bin=$(exe ov_bench_download) && [ -n "$bin" ] && "$bin" ;;
    resample) bin=$(exe bench_resample) && [ -n "$bin" ] && "$bin" ;;
    cleanup) bin=$(exe cleanup_bench) && [ -n "$bin" ] && "$bin" ;;
    dictation) bin=$(exe dictation_bench) && [ -n "$bin" ] && "$session" "$bin" ;;
    worker) bin=$(exe worker_bench) && [ -n "$bin" ] && worker_bench "$bin" ;;
    fallback) bin=$(exe ov_bench_fallback) && [ -n "$bin" ] && "$bin" ;;
    hotkey) bin=$(exe hotkey_latency_bench) && [ -n "$bin" ] && "$session" "$bin" "$(exe ov-hotkey-host-bench)" 1000 ;;
    insert) bin=$(exe insert_bench) && [ -n "$bin" ] && OV_SOURCE_DIR="$root" "$session" "$bin" 40 ;;
    startup) bin=$(exe startup_bench) && [ -n "$bin" ] && OV_BUILD_DIR=$build "$session" "$bin" "$build/bin/orvanta" ;;
    pages) [ -d "$build/app/web/dist" ] && node "$root/bench/pages/search_typing_bench.mjs" "$build" 40 ;;
    *) echo "unknown bench $name" >&2; return 2 ;;
  esac
}

status=()
for b in "${benches[@]}"; do
  echo "running $b ..." >&2
  if run_bench "$b" >"$logs/$b.log" 2>&1; then status+=("$b ok"); else status+=("$b FAILED or not built"); fi
done

printf '\n%-56s %12s %12s %8s  %-12s %s\n' figure ours reference ratio unit goal
printf '%.0s-' {1..118}; echo
for b in "${benches[@]}"; do
  awk -F'\t' -v b="$b" '$1 == "BENCH" { printf "%-56s %12s %12s %8s  %-12s %s\n", b ": " $2, $3, $4, $5, $6, $7 }' "$logs/$b.log"
done
echo
for s in "${status[@]}"; do echo "  $s"; done
echo "full output of each bench: $logs"
