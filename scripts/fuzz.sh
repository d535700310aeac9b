#!/usr/bin/env bash
# Builds the fuzz tree (scripts/build.sh fuzz) and runs every libFuzzer target whose name matches
# the regex, each for the given time, several at once. Usage: scripts/fuzz.sh [seconds-per-target] [target-regex]
#   seconds default 10 (the CI run); OV_FUZZ_PARALLEL (default: half the processors) caps how many
#   targets run at the same time.
# Each target grows its working corpus in build/fuzz/corpus/<target> from its seeds in
# fuzz/<area>/corpus/<name>; a crash, leak, time-out or broken check leaves its input in
# build/fuzz/crashes/ and makes the script exit non-zero. Logs go to build/fuzz/logs/<target>.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
pattern=${2:-.}
out="$root/build/fuzz"

"$root/scripts/build.sh" fuzz fuzz-all >/dev/null

mkdir -p "$out/crashes" "$out/logs" "$out/corpus"
# OpenMP threads (the speech library's) sleep while they wait: with several targets at once,
# spinning threads slow every input down many times. One thread each: the targets check what
# the handling of an input does, not the speech library's threads, and LeakSanitizer's check at
# exit crashes on the threads of an OpenMP runtime that a backend module brought in by dlopen.
export OMP_WAIT_POLICY=PASSIVE OMP_THREAD_LIMIT=1
parallel=${OV_FUZZ_PARALLEL:-$(( $(nproc) / 2 ))}
[ "$parallel" -ge 1 ] || parallel=1

# One target: its working corpus merges new finds; the seeds are read, never written.
run_one() {
  local name=$1 exe=$2 seeds=$3 dict=$4 args=$5
  local work="$out/corpus/$name" log="$out/logs/$name.log"
  mkdir -p "$work"
  local dict_arg=()
  [ "$dict" = "-" ] || dict_arg=(-dict="$dict")
  # shellcheck disable=SC2086 # the target's flags and seed folders are words
  if "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/crashes/$name-" \
       "${dict_arg[@]}" $args "$work" $seeds >"$log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs in ${seconds} s, no fault"
  else
    echo "fuzz $name: FAULT (input in $out/crashes/, log $log)"
    { grep -m3 -E 'ERROR: |SUMMARY: ' "$log" || tail -n 3 "$log"; } | sed 's/^/  /' 
    return 1
  fi
}

status=0
pids=()
names=()
while IFS=$'\t' read -r name exe seeds dict args; do
  [ -n "$name" ] || continue
  [[ "$name" =~ $pattern ]] || continue
  run_one "$name" "$exe" "$seeds" "$dict" "$args" &
  pids+=($!)
  names+=("$name")
  # Keep at most $parallel targets running: wait for the oldest before starting another.
  if [ "${#pids[@]}" -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done <"$out/fuzz/targets.tsv"
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
if [ "${#names[@]}" -eq 0 ]; then
  echo "fuzz: no target matches '$pattern'" >&2
  exit 2
fi
exit $status
