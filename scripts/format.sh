#!/usr/bin/env bash
# Formats the tracked C++ sources with clang-format and the pages with Prettier.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  change nothing; list what differs and exit 1 if anything does
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=${1:-fix}

mapfile -t cxx < <(git ls-files -- '*.cpp' '*.h')
status=0
if [ "$mode" = "--check" ]; then
  clang-format --dry-run -Werror "${cxx[@]}" 2>&1 | grep -E '^[^ ].*: error:' | cut -d: -f1 | sort -u | sed 's/^/format: /' && status=1 || true
  (cd app/web && npx --no-install prettier --check --log-level warn .) || status=1
  (cd app/web && npx --no-install eslint --max-warnings 0 .) || status=1
else
  clang-format -i "${cxx[@]}"
  (cd app/web && npx --no-install prettier --write --log-level warn .)
fi
exit $status
