#!/usr/bin/env bash
# Builds a release and installs it for the current user, in the form the updater updates:
#   ~/.local/lib/orvanta/versions/<version>/   the program and its helpers
#   ~/.local/lib/orvanta/current -> versions/<version>
#   ~/.local/bin/orvanta -> ../lib/orvanta/current/orvanta
#   ~/.local/share/applications/com.kelbrook.orvanta.desktop and the icon under ~/.local/share/icons
# The running program is never written: a version is unpacked beside it and `current` is switched
# by renaming a new link over the old one. The previous version is kept, older ones removed.
# Usage: scripts/install.sh [--no-build] [--bin DIR]   (DIR: a built bin/ folder, default build/release/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=1
bin="$root/build/release/bin"
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --bin) bin=$2; shift ;;
    *) echo "usage: $0 [--no-build] [--bin DIR]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$build" = 1 ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" release orvanta-all
fi
[ -x "$bin/orvanta" ] || { echo "install: no program at $bin/orvanta" >&2; exit 1; }
# The program cannot start without its application module (the executable is only the entry).
[ -f "$bin/helpers/orvanta-app.so" ] || { echo "install: no application module at $bin/helpers/orvanta-app.so" >&2; exit 1; }
version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["identity"]["version"])' \
  "$root/app/config/app.json")

data=${XDG_DATA_HOME:-$HOME/.local/share}
lib="$HOME/.local/lib/orvanta"
mkdir -p "$lib/versions" "$HOME/.local/bin" "$data/applications" "$data/icons/hicolor/128x128/apps"

# Copy into a partial folder, then give it its name; a reinstall of the same version moves the
# old folder aside first (a running program keeps its files open).
# Only the program and its helpers: nothing else of the build folder (benchmarks, ...) is shipped.
rm -rf "$lib/versions/$version.partial"
mkdir -p "$lib/versions/$version.partial"
cp -a "$bin/orvanta" "$lib/versions/$version.partial/"
[ -d "$bin/helpers" ] && cp -a "$bin/helpers" "$lib/versions/$version.partial/"
if [ -e "$lib/versions/$version" ]; then
  aside="$lib/versions/.$version.old.$$"
  mv "$lib/versions/$version" "$aside"
fi
mv "$lib/versions/$version.partial" "$lib/versions/$version"
[ -n "${aside:-}" ] && rm -rf "$aside"

previous=$(readlink "$lib/current" 2>/dev/null | sed 's|^versions/||' || true)
ln -sfn "versions/$version" "$lib/.current.new"
mv -T "$lib/.current.new" "$lib/current"
for dir in "$lib/versions"/*/; do
  name=$(basename "$dir")
  [ "$name" = "$version" ] || [ "$name" = "$previous" ] || rm -rf "$dir"
done

ln -sfn "../lib/orvanta/current/orvanta" "$HOME/.local/bin/orvanta"
cp "$root/app/config/icons/128x128.png" "$data/icons/hicolor/128x128/apps/com.kelbrook.orvanta.png"
cat > "$data/applications/com.kelbrook.orvanta.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Orvanta
Comment=Dictation on your own computer
Exec=$HOME/.local/bin/orvanta
Icon=com.kelbrook.orvanta
Terminal=false
Categories=Utility;Accessibility;
ENTRY
echo "install: Orvanta $version is in $lib/versions/$version; start it with $HOME/.local/bin/orvanta"
