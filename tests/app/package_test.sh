#!/usr/bin/env bash
# `cpack -G DEB` makes a package that lintian passes with no error and no
# warning; that depends on the libraries the program links (found by
# dpkg-shlibdeps) and on Xft and the DejaVu fonts, which it opens at run
# time; whose picture, /etc/brackenfell/background.bmp, is a conffile that
# the name the program reads links to; unpacked, its stripped program runs
# through the link on the PATH and still carries its version note.
#
# Then, as root or through sudo, it installs the package, shows a picture
# put in place of the sample through the installed program on a private
# Xvfb, and checks that removal keeps that picture and purge takes it away.
# Runs on other worktrees may do the same at the same time: a lock on a
# fixed file makes them take turns, and the package is purged again on the
# way out.
set -euo pipefail
build=$1
for tool in lintian dpkg-deb readelf Xvfb xwininfo xwd convert flock; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash scripts/deps.sh test installs it" >&2; exit 1; }
done
out=$(mktemp -d)
chmod 755 "$out"  # apt reads the package as its own user
cleanup() { rm -rf "$out"; }
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(echo "$out"/brackenfell_*.deb)
[ -f "$deb" ] || fail "no package in $out"
lintian --fail-on error,warning "$deb" >"$out/lintian.txt" 2>&1 || fail "lintian: $(cat "$out/lintian.txt")"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libxft2 fonts-dejavu-core libx11-6 libc6; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done
dpkg-deb -x "$deb" "$out/root"
dpkg-deb -e "$deb" "$out/control"
[ "$(cat "$out/control/conffiles")" = /etc/brackenfell/background.bmp ] || fail "conffiles: $(cat "$out/control/conffiles")"
[ "$(readlink "$out/root/usr/libexec/brackenfell/background.bmp")" = /etc/brackenfell/background.bmp ] ||
  fail "the program's picture is not a link to /etc/brackenfell/background.bmp"
[ -f "$out/root/etc/brackenfell/background.bmp" ]
[ -e "$out/root/usr/share/man/man1/brackenfell.1.gz" ]
version=$("$out/root/usr/bin/brackenfell" --version)
[ "$version" = "$("$build/brackenfell" --version)" ] || fail "packaged program says: $version"
readelf --notes "$out/root/usr/libexec/brackenfell/brackenfell" | grep -q "Packaging Metadata"

# The installed package.
if [ "$(id -u)" -eq 0 ]; then
  sudo_=()
elif sudo -n true 2>/dev/null; then
  sudo_=(sudo -n)
else
  echo "SKIPPED installing the package: this needs root or sudo without a password" >&2
  exit 77
fi
exec 9>/tmp/brackenfell-package-test.lock
flock -w 500 9 || fail "another run kept /tmp/brackenfell-package-test.lock for 500 s"
# Set while this test has the package installed: a package found installed
# with it set is what an interrupted run left; without it, someone's own.
marker=/tmp/brackenfell-package-test.installed
apt_=("${sudo_[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=300)
purge() { "${apt_[@]}" purge brackenfell >>"$out/apt.txt" 2>&1; }
if dpkg-query -W -f='${db:Status-Status}' brackenfell 2>/dev/null | grep -qv '^not-installed$'; then
  [ -e "$marker" ] || {
    echo "SKIPPED installing the package: brackenfell is installed on this system, and this test would purge it" >&2
    exit 77
  }
  purge || fail "could not purge what an interrupted run left: $(cat "$out/apt.txt")"
fi
touch "$marker"
trap 'purge || true; rm -f "$marker"; cleanup' EXIT
"${apt_[@]}" install --no-install-recommends "$deb" >"$out/apt.txt" 2>&1 || fail "apt-get install: $(cat "$out/apt.txt")"
dpkg-query -W -f='${Conffiles}' brackenfell | grep -q '^ /etc/brackenfell/background.bmp ' ||
  fail "installed conffiles: $(dpkg-query -W -f='${Conffiles}' brackenfell)"

# A picture of one colour in place of the sample; the window shows it.
colour=1E90C8
convert -size 40x30 "xc:#$colour" "BMP3:$out/mine.bmp"
"${sudo_[@]}" cp "$out/mine.bmp" /etc/brackenfell/background.bmp
exec 3< <(exec Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp 2>"$out/xvfb.txt")
xvfb=$!
read -r -t 60 number <&3 || fail "Xvfb did not start: $(cat "$out/xvfb.txt")"
DISPLAY=:$number brackenfell 2>"$out/program.txt" &
program=$!
trap 'kill $program $xvfb 2>/dev/null || true; purge || true; rm -f "$marker"; cleanup' EXIT
# The centre of the window, once it is mapped, until the picture is there.
seen=""
for _ in $(seq 600); do
  info=$(DISPLAY=:$number xwininfo -name "Directdraw Windowed Mode Example" 2>/dev/null) || info=""
  if grep -q IsViewable <<<"$info"; then
    id=$(awk '/Window id:/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    seen=$(DISPLAY=:$number xwd -silent -id "$id" 2>/dev/null | convert xwd:- -format "%[hex:p{$((w / 2)),$((h / 2))}]" info: 2>/dev/null) || seen=""
    [ "$seen" = "$colour" ] && break
  fi
  kill -0 "$program" 2>/dev/null || fail "the installed program ended: $(cat "$out/program.txt")"
  sleep 0.1
done
[ "$seen" = "$colour" ] || fail "the installed program shows ${seen:-no window}, not the picture's $colour"
kill "$program" "$xvfb"
wait "$program" 2>/dev/null || true

# Removal keeps the user's picture; purge takes it away.
"${apt_[@]}" remove brackenfell >>"$out/apt.txt" 2>&1 || fail "apt-get remove: $(cat "$out/apt.txt")"
[ ! -e /usr/libexec/brackenfell/brackenfell ] || fail "removal left the program"
cmp -s /etc/brackenfell/background.bmp "$out/mine.bmp" || fail "removal did not keep the picture"
purge || fail "apt-get purge: $(cat "$out/apt.txt")"
[ ! -e /etc/brackenfell/background.bmp ] || fail "purge left the picture"
rm -f "$marker"
trap cleanup EXIT
