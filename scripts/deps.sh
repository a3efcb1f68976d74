#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# when any is missing (as root, or through sudo). feh is only for the
# benchmarks, which set the program beside it.
set -euo pipefail
packages=(
  build-essential cmake clang clang-tidy libclang-rt-14-dev pkg-config
  libx11-dev libx11-xcb-dev libxcb-shm0-dev libxext-dev libxft-dev libxrandr-dev libxtst-dev libxres-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev libsdl2-dev
  xvfb xserver-xephyr x11-utils x11-apps xauth openbox icewm imagemagick fonts-dejavu-core xfonts-base inotify-tools binutils
  feh
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_ apt-get update -qq
$sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
