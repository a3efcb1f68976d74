#!/usr/bin/env bash
# `cmake --install` puts the program beside its picture (it reads the
# picture from its own directory, which a link on the PATH resolves to), the
# desktop entry, both icons and the manual page (which formats without a
# warning and names the version the program prints).
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
for f in usr/libexec/brackenfell/brackenfell usr/libexec/brackenfell/background.bmp usr/bin/brackenfell \
         usr/share/applications/brackenfell.desktop usr/share/icons/hicolor/32x32/apps/brackenfell.xpm \
         usr/share/icons/hicolor/16x16/apps/brackenfell.xpm usr/share/man/man1/brackenfell.1; do
  [ -e "$dest/$f" ] || { echo "missing: $f" >&2; exit 1; }
done
[ "$(readlink -f "$dest/usr/bin/brackenfell")" = "$(readlink -f "$dest/usr/libexec/brackenfell/brackenfell")" ]
grep -q '^Exec=brackenfell$' "$dest/usr/share/applications/brackenfell.desktop"
grep -q '^Icon=brackenfell$' "$dest/usr/share/applications/brackenfell.desktop"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$dest/usr/share/applications/brackenfell.desktop"; fi
grep -qF "\"brackenfell $("$build/brackenfell" --version | cut -d' ' -f2)\"" "$dest/usr/share/man/man1/brackenfell.1"
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$dest/usr/share/man/man1/brackenfell.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man page: $warnings" >&2; exit 1; }
fi
