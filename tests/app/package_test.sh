#!/usr/bin/env bash
# `cpack -G DEB` makes a package that depends on the libraries the program
# links (found by dpkg-shlibdeps) and on Xft and the DejaVu fonts, which it
# opens at run time; unpacked, its stripped program runs through the link on
# the PATH and still carries its version note.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(echo "$out"/brackenfell_*.deb)
[ -f "$deb" ] || { echo "no package in $out" >&2; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for d in libxft2 fonts-dejavu-core libx11-6 libc6; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || { echo "Depends lacks $d: $depends" >&2; exit 1; }
done
dpkg-deb -x "$deb" "$out/root"
[ -e "$out/root/usr/share/man/man1/brackenfell.1" ]
[ -e "$out/root/usr/libexec/brackenfell/background.bmp" ]
version=$("$out/root/usr/bin/brackenfell" --version)
[ "$version" = "$("$build/brackenfell" --version)" ] || { echo "packaged program says: $version" >&2; exit 1; }
readelf --notes "$out/root/usr/libexec/brackenfell/brackenfell" | grep -q "Packaging Metadata"
