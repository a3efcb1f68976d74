#!/usr/bin/env bash
# Runs the whole default suite N times (default 10) at twice the machine's
# cores, but at least 30 jobs, so that a small machine is loaded as much as
# a large one; then prints each test that failed, with how often.
#   bash scripts/stress.sh 10
#   taskset -c 0,1 bash scripts/stress.sh 3    (the same load on two cores)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -lt 30 ] && jobs=30
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null
logs=build/stress-logs
rm -rf "$logs"
mkdir -p "$logs"
for i in $(seq "$runs"); do
  if ctest --preset default -j"$jobs" --timeout 600 >"$logs/run$i.log" 2>&1; then
    echo "run $i/$runs: passed" >&2
  else
    echo "run $i/$runs: FAILED" >&2
  fi
done
# ctest lists the failures of a run after "The following tests FAILED:".
failures=$(sed -n '/The following tests FAILED:/,$p' "$logs"/run*.log |
  sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*$/\1/p' | sort | uniq -c | sort -rn)
if [ -z "$failures" ]; then
  echo "0 failures in $runs runs at -j$jobs"
  exit 0
fi
echo "failures in $runs runs at -j$jobs (count, test; output in $logs):"
echo "$failures"
exit 1
