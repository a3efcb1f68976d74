#!/usr/bin/env bash
# `cmake --install` puts the stripped program under libexec/brackenfell with
# a link on the PATH, its picture under the configuration folder of the
# prefix with a link beside the program (it reads the picture from its own
# directory), and keeps a picture already there; the manual page, gzipped,
# names those paths for the prefix installed to, formats without a warning
# and carries the version and a date; the desktop entry and the metainfo
# pass their validators; the theme icons are the two XPM images scaled
# nearest-neighbour to each size.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
for tool in desktop-file-validate appstreamcli convert compare man readelf; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash scripts/deps.sh test installs it" >&2; exit 1; }
done
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "$*" >&2; exit 1; }
version=$("$build/brackenfell" --version | cut -d' ' -f2)

# prefix, and where the picture goes for it
while read -r prefix etc; do
  root=$dest/$prefix
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
  libexec=$prefix/libexec/brackenfell
  exe=$root$libexec/brackenfell
  [ "$(readlink -f "$root$prefix/bin/brackenfell")" = "$(readlink -f "$exe")" ] || fail "$prefix: bin/brackenfell does not lead to $exe"
  [ "$(readlink "$root$libexec/background.bmp")" = "$etc/brackenfell/background.bmp" ] ||
    fail "$prefix: $libexec/background.bmp is not a link to $etc/brackenfell/background.bmp"
  cmp -s "$root$etc/brackenfell/background.bmp" "$source/resources/background.bmp" || fail "$prefix: no sample picture in $etc"
  ! readelf -S "$exe" | grep -qE '\.symtab|\.debug_' || fail "$prefix: the program is not stripped"
  readelf --notes "$exe" | grep -q "Packaging Metadata" || fail "$prefix: the version note was stripped"
  page=$root$prefix/share/man/man1/brackenfell.1.gz
  [ -e "$page" ] && [ ! -e "${page%.gz}" ] || fail "$prefix: no gzipped manual page alone"
  text=$(MANWIDTH=80 man -E UTF-8 -l "$page")
  for path in "$libexec/background.bmp" "$etc/brackenfell/background.bmp"; do
    grep -qF "$path" <<<"$text" || fail "$prefix: the manual does not name $path"
  done
  zcat "$page" | grep -qE "^\.TH BRACKENFELL 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"brackenfell $version\"" ||
    fail "$prefix: .TH lacks the date or version: $(zcat "$page" | grep '^\.TH')"
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$prefix: man page: $warnings"
  # Installing again keeps the picture the user put in place of the sample.
  echo "my own picture" >"$dest/mine.bmp"
  cp "$dest/mine.bmp" "$root$etc/brackenfell/background.bmp"
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
  cmp -s "$root$etc/brackenfell/background.bmp" "$dest/mine.bmp" || fail "$prefix: a second install replaced the picture"
done <<'PREFIXES'
/usr /etc
/usr/local /usr/local/etc
/opt/brackenfell /etc/opt/brackenfell
PREFIXES

root=$dest/usr
entry=$root/usr/share/applications/brackenfell.desktop
grep -q '^Exec=brackenfell$' "$entry" && grep -q '^Icon=brackenfell$' "$entry" || fail "desktop entry: Exec or Icon"
desktop-file-validate "$entry"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
  fail "metainfo: $(appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml)"
grep -qF '<launchable type="desktop-id">brackenfell.desktop</launchable>' "$root"/usr/share/metainfo/*.metainfo.xml
grep -qF "<release version=\"$version\"" "$root"/usr/share/metainfo/*.metainfo.xml || fail "metainfo: no release $version"
# Each size from the image of that size, else the smallest larger one, else
# the largest; ImageMagick's point filter samples at pixel centres too.
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/brackenfell.png
  [ "$size" = 16 ] && xpm=brackenfell-16.xpm || xpm=brackenfell-32.xpm
  convert "$source/resources/$xpm" -filter point -resize "${size}x$size!" "$dest/want.png"
  differ=$(compare -metric AE "$png" "$dest/want.png" null: 2>&1) || true
  [ "$differ" = 0 ] || fail "icon ${size}x$size: $differ pixels differ from $xpm scaled"
done
