#!/usr/bin/env bash
# Builds ov-whisper-cpu as it was at an earlier commit, the same way as the current tree builds it
# (release, the pinned whisper.cpp sources, its own patches), in a build folder of its own, and
# prints the program's path: the reference of `worker_bench --against`.
# Usage: bench/worker/build-reference.sh [COMMIT]
#   COMMIT defaults to the last one before the worker chose how its compute threads wait (the parent
#   of the commit that added worker/patches/ggml-base-without-openmp.patch), or main when this
#   branch has no such commit yet.
# The sources are exported with git archive into build/reference-<commit>/src (the repository and
# its work trees are left alone); the pinned npm sources are linked from this checkout's deps/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
commit=${1:-}
if [ -z "$commit" ]; then
  added=$(git -C "$root" log --diff-filter=A --format=%H -1 -- worker/patches/ggml-base-without-openmp.patch)
  commit=${added:+$added^}
  commit=${commit:-main}
fi
sha=$(git -C "$root" rev-parse --short=12 "$commit^{commit}")
dir="$root/build/reference-$sha"
exe="$dir/build/bin/helpers/ov-whisper-cpu"
if [ ! -x "$exe" ]; then
  echo "building ov-whisper-cpu of $commit ($sha) in $dir ..." >&2
  rm -rf "$dir/src"
  mkdir -p "$dir/src/deps"
  git -C "$root" archive "$sha" | tar -x -C "$dir/src"
  ln -sfn "$root/deps/node_modules" "$dir/src/deps/node_modules"
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR="$dir/src" CCACHE_NOHASHDIR=1
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_WITH_DESKTOP=OFF \
    -DOV_WITH_TESTS=OFF -DOV_WITH_BENCH=OFF -DOV_WHISPER_JOBS="${OV_BUILD_JOBS:-4}" >"$dir/configure.log" 2>&1 ||
    { echo "configuring failed: $dir/configure.log" >&2; exit 1; }
  cmake --build "$dir/build" -j "${OV_BUILD_JOBS:-4}" --target ov-whisper-cpu >"$dir/build.log" 2>&1 ||
    { echo "building failed: $dir/build.log" >&2; exit 1; }
fi
echo "$exe"
