#!/usr/bin/env bash
# Builds Brackenfell and runs it with the sample picture beside the
# executable. With no $DISPLAY it runs on a virtual display (Xvfb), takes a
# screenshot after a moment, writes it to build/screenshot.png and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target brackenfell
exe=build/brackenfell
cp resources/background.bmp build/background.bmp

if [ -n "${DISPLAY:-}" ]; then
  exec "$exe"
fi

shot=build/screenshot.png
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r number <&3
export DISPLAY=":$number"
# A window manager, when there is one, so the screenshot shows the frame.
wm_pid=""
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  sleep 0.5
fi
"$exe" &
app=$!
sleep 2
xwd -root -silent | convert xwd:- "$shot"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
[ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
echo "No display: ran on a virtual display; screenshot written to $PWD/$shot"
