#!/usr/bin/env bash
# Builds Brackenfell and runs it with the picture beside the executable,
# build/background.bmp: the sample, unless a picture is there already (put
# your own there to see it). With no $DISPLAY it runs on a virtual display (Xvfb), takes a
# screenshot once its first frame is shown, writes it to
# build/screenshot.png and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target brackenfell
exe=build/brackenfell
[ -e build/background.bmp ] || cp resources/background.bmp build/background.bmp

if [ -n "${DISPLAY:-}" ]; then
  exec "$exe"
fi

shot=build/screenshot.png
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r number <&3
export DISPLAY=":$number"
# Waits up to 20 s for a condition (a command that succeeds).
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "gave up waiting for: $*" >&2
  return 1
}
viewable() { xwininfo -name "Directdraw Windowed Mode Example" | grep -q IsViewable; }
# Between events the program sleeps in poll: its first frame is on screen.
idle() { grep -q poll "/proc/$app/wchan"; }
# A window manager, when there is one, so the screenshot shows the frame.
wm_pid=""
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
fi
"$exe" &
app=$!
wait_for viewable && wait_for idle
xwd -root -silent | convert xwd:- "$shot"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
[ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
echo "No display: ran on a virtual display; screenshot written to $PWD/$shot"
