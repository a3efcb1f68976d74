#!/usr/bin/env bash
# `cmake --install` puts the program beside its picture (it reads the
# picture from its own directory, which a link on the PATH resolves to), the
# desktop entry and both icons.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
for f in usr/libexec/brackenfell/brackenfell usr/libexec/brackenfell/background.bmp usr/bin/brackenfell \
         usr/share/applications/brackenfell.desktop usr/share/icons/hicolor/32x32/apps/brackenfell.xpm \
         usr/share/icons/hicolor/16x16/apps/brackenfell.xpm; do
  [ -e "$dest/$f" ] || { echo "missing: $f" >&2; exit 1; }
done
[ "$(readlink -f "$dest/usr/bin/brackenfell")" = "$(readlink -f "$dest/usr/libexec/brackenfell/brackenfell")" ]
grep -q '^Exec=brackenfell$' "$dest/usr/share/applications/brackenfell.desktop"
grep -q '^Icon=brackenfell$' "$dest/usr/share/applications/brackenfell.desktop"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$dest/usr/share/applications/brackenfell.desktop"; fi
