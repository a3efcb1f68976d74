#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the unit tests
# (clang-tidy over the program's code among them: tests/tidy) and the X
# tests (each X test starts its own Xvfb, so no display is needed);
# then the whole suite again under ASan+UBSan, and the BMP decoder's fuzz
# target for a bounded slice (BF_FUZZ_SECONDS, 60 by default); an input the
# fuzzer finds fails the run and is kept in build-clang/fuzz-artifacts/.
# BF_QUICK=1 stops after the first build's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

echo "== default build" >&2
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs" --timeout 600 --no-tests=error
[ "${BF_QUICK:-0}" = 1 ] && exit 0

echo "== ASan+UBSan build" >&2
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 ctest --preset asan -j"$jobs" --timeout 900 --no-tests=error

echo "== fuzzing the BMP decoder for ${BF_FUZZ_SECONDS:-60} s" >&2
cmake --preset clang >/dev/null
cmake --build --preset clang -j"$jobs" --target fuzz_bmp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
seeds=(tests/fuzz/regressions)
for d in ../shared/bmpsuite/g ../shared/bmpsuite/q ../shared/bmpsuite/b; do
  [ -d "$d" ] && seeds+=("$d")
done
status=0
build-clang/tests/fuzz/fuzz_bmp -max_total_time="${BF_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 || status=$?
# Inputs that crashed, hung or ran out of memory are kept in
# build-clang/fuzz-artifacts/ before the clean-up; add each, once fixed, to
# tests/fuzz/regressions/.
found=("$work"/artifacts/*)
[ -e "${found[0]}" ] || found=()
if [ "$status" -ne 0 ] || [ "${#found[@]}" -gt 0 ]; then
  grep -vE "^#[0-9]+[[:space:]]" "$work/log" >&2 || true
  mkdir -p build-clang/fuzz-artifacts
  for f in "${found[@]}"; do
    cp "$f" build-clang/fuzz-artifacts/
    echo "fuzz input kept: build-clang/fuzz-artifacts/$(basename "$f")" >&2
  done
  echo "fuzz_bmp failed (exit status $status, ${#found[@]} input(s) kept)" >&2
  exit 1
fi
grep -E "^(Done |stat::)" "$work/log" || true
