#!/usr/bin/env bash
# Makes an update package and its feed: a gzip-compressed tar of one version folder (the program
# and its helpers folder from the built bin/, named after the version), signed with minisign, and
# latest.json naming it.
# Usage: scripts/package.sh --key SECRET_KEY --url BASE_URL [--bin DIR] [--out DIR]
#   SECRET_KEY: a minisign secret key (minisign -G); its public key goes into the build with
#               -DOV_UPDATE_PUBKEY=$(base64 -w0 KEY.pub)
#   BASE_URL:   the https address the package will be served from (the feed names BASE_URL/<file>)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release/bin"
out="$root/build/package"
key= base=
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift ;;
    --url) base=${2%/}; shift ;;
    --bin) bin=$2; shift ;;
    --out) out=$2; shift ;;
    *) echo "usage: $0 --key SECRET_KEY --url BASE_URL [--bin DIR] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$key" ] && [ -n "$base" ] || { echo "usage: $0 --key SECRET_KEY --url BASE_URL [--bin DIR] [--out DIR]" >&2; exit 2; }
case "$base" in https://*) ;; *) echo "package: the package address must be https" >&2; exit 2 ;; esac
[ -x "$bin/orvanta" ] || { echo "package: no program at $bin/orvanta" >&2; exit 1; }
# The program cannot start without its application module (the executable is only the entry).
[ -f "$bin/helpers/orvanta-app.so" ] || { echo "package: no application module at $bin/helpers/orvanta-app.so" >&2; exit 1; }
version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["identity"]["version"])' \
  "$root/app/config/app.json")
file="orvanta-$version-linux-x86_64.tar.gz"

mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# Only the program and its helpers: nothing else of the build folder (benchmarks, ...) is shipped.
mkdir -p "$stage/$version"
cp -a "$bin/orvanta" "$stage/$version/"
[ -d "$bin/helpers" ] && cp -a "$bin/helpers" "$stage/$version/"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$file" "$version"
minisign -S -s "$key" -m "$out/$file" -x "$out/$file.minisig" \
  -t "timestamp:$(date +%s) file:$file version:$version"
python3 - "$out" "$file" "$version" "$base" <<'PY'
import datetime, json, os, sys
out, file, version, base = sys.argv[1:]
path = os.path.join(out, file)
with open(path + ".minisig", encoding="utf-8") as f:
    signature = f.read()
feed = {
    "version": version,
    "pubDate": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z"),
    "url": f"{base}/{file}",
    "size": os.path.getsize(path),
    "signature": signature,
}
with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
    json.dump(feed, f, indent=2)
    f.write("\n")
PY
echo "package: $out/$file and $out/latest.json (serve latest.json at <host>/updates/latest.json)"
