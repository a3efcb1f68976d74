#!/usr/bin/env bash
# clang-tidy over the program's own sources (platform/, app/, display/) and
# their headers, with the checks of .clang-tidy, on the compile commands of
# a build (its compile_commands.json), several files at a time. Exits 77
# (skipped) when clang-tidy is not installed.
#
#   scripts/tidy.sh [BUILD_DIR [JOBS]]   (build and the core count by default)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
jobs=${2:-$(nproc)}
tidy=$(command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy not found: skipped" >&2
  exit 77
fi
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json" >&2; exit 1; }
# The sources of the program's layers, as the build compiles them.
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
                     grep -E "^$src/(platform|app|display)/" | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "no sources of platform/, app/, display/ in $build/compile_commands.json" >&2; exit 1; }
# The layers' headers, at their own paths or through the build's per-layer
# include folders. The compile commands are g++'s: clang does not know all
# of its warning options.
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 1 "$tidy" -p "$build" --quiet \
        --header-filter="^($src/(platform|app|display)|$build/include)/" \
        --extra-arg=-Wno-unknown-warning-option 2> >(grep -v '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' >&2)
