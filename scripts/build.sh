#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh release|asan|fuzz [cmake targets...]
#   release: everything, optimised with debug info, in build/release
#   asan:    the unit tests under AddressSanitizer + UBSan, in build/asan
#   fuzz:    the libFuzzer targets of fuzz/ (clang, ASan + UBSan), in build/fuzz; no targets given
#            builds fuzz-all (scripts/fuzz.sh runs them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}; shift || true
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
# Paths relative to the tree, so that several checkouts of the repository share one cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
case "$kind" in
  release) dir="$root/build/release"; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir="$root/build/asan"; opts=(-DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=ON -DOV_WITH_WORKER=OFF -DOV_WITH_BENCH=OFF) ;;
  fuzz)    dir="$root/build/fuzz"; export CC=clang CXX=clang++
           opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_WITH_FUZZ=ON -DOV_WITH_TESTS=OFF -DOV_WITH_BENCH=OFF -DOV_WITH_DESKTOP=OFF)
           [ $# -gt 0 ] || set -- fuzz-all ;;
  *) echo "usage: $0 release|asan|fuzz [targets...]" >&2; exit 2 ;;
esac
jobs=${OV_BUILD_JOBS:-$(nproc)}
cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "$@"
else
  cmake --build "$dir" -j "$jobs"
fi
