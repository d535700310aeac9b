#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh release|asan [cmake targets...]
#   release: everything, optimised with debug info, in build/release
#   asan:    the unit tests under AddressSanitizer + UBSan, in build/asan
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}; shift || true
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
case "$kind" in
  release) dir="$root/build/release"; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir="$root/build/asan"; opts=(-DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=ON -DOV_WITH_WORKER=OFF -DOV_WITH_BENCH=OFF) ;;
  *) echo "usage: $0 release|asan [targets...]" >&2; exit 2 ;;
esac
jobs=$(nproc)
cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "$@"
else
  cmake --build "$dir" -j "$jobs"
fi
