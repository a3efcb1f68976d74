#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root, or through sudo),
# with apt's own progress on the terminal.
#   bash scripts/deps.sh        what building and running the program need
#                               (run.sh): the compiler, CMake, the X11 and
#                               Xft headers, zlib (for the icon tool), the
#                               DejaVu font of the message box; and with no
#                               $DISPLAY, for run.sh's virtual display, an X
#                               server, a window manager and the screenshot
#                               tools
#   bash scripts/deps.sh test   those, and what the tests and benchmarks add
#                               (test.sh): clang, GoogleTest, Google
#                               Benchmark, the test X servers and window
#                               managers, the package checkers, and the
#                               programs the benchmarks set beside ours
set -euo pipefail
run=(
  build-essential cmake pkg-config
  libx11-dev libx11-xcb-dev libxcb-shm0-dev libxcb-randr0-dev libxxhash-dev libxft-dev zlib1g-dev fonts-dejavu-core
)
virtual_display=(xvfb xfonts-base x11-utils x11-apps imagemagick openbox)
test=(
  clang clang-tidy libclang-rt-14-dev
  libxext-dev libxrandr-dev libxtst-dev libxres-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev libsdl2-dev
  xserver-xephyr xauth icewm twm fluxbox inotify-tools binutils
  lintian desktop-file-utils appstream
  feh
)
case "${1:-run}" in
  run)
    packages=("${run[@]}")
    [ -n "${DISPLAY:-}" ] || packages+=("${virtual_display[@]}")
    ;;
  test) packages=("${run[@]}" "${virtual_display[@]}" "${test[@]}") ;;
  *) echo "usage: bash scripts/deps.sh [run | test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "deps.sh: installing ${missing[*]}" >&2
sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_ apt-get update
$sudo_ apt-get install -y --no-install-recommends "${missing[@]}"
