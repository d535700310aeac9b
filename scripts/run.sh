#!/usr/bin/env bash
# Installs what is missing, builds Orvanta with its speech workers, and starts it.
# Arguments are passed to the program (for example --background).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release orvanta-all
exec "$root/build/release/bin/orvanta" "$@"
