#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: all test groups of the release build
# (unit, desktop, slow, web), the unit tests again under AddressSanitizer + UBSan, and a short run
# of every fuzz target (scripts/fuzz.sh; OV_FUZZ_SECONDS sets the seconds per target).
# Extra arguments go to ctest (for example: -L unit, -R settings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

"$root/scripts/build.sh" release all-tests
"$root/scripts/build.sh" asan unit-tests

status=0
echo "== format"
"$root/scripts/format.sh" --check || status=1
echo "== release build: all tests"
(cd "$root/build/release" && ctest --output-on-failure -j "$jobs" "$@") || status=1
echo "== sanitizer build: unit tests"
# The sanitizers slow everything down: the tests allow more time for what they wait on.
(cd "$root/build/asan" && OV_TEST_TIME_SCALE=${OV_ASAN_TIME_SCALE:-4} \
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" -L unit "$@") || status=1
echo "== fuzz targets, ${OV_FUZZ_SECONDS:-10} s each (longer by hand: scripts/fuzz.sh 600)"
"$root/scripts/fuzz.sh" "${OV_FUZZ_SECONDS:-10}" || status=1
exit $status
