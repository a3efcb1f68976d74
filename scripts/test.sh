#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the unit tests and
# the X tests (each X test starts its own Xvfb, so no display is needed).
# BF_SANITIZE=1 also builds and runs the whole suite under ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs" --timeout 300
if [ "${BF_SANITIZE:-0}" = 1 ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -j"$jobs" --timeout 600
fi
