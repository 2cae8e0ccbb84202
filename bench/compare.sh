#!/usr/bin/env bash
# Times a command of ours beside a reference command doing the same work.
#   bench/compare.sh [-n RUNS] "<ours>" "<reference>"
# Each command runs once to warm up, then RUNS times (default 10) through
# "bash -c"; prints the mean and best wall time of each in milliseconds and
# the ratio ours / reference of the means.  Fails when a command fails.
set -euo pipefail

runs=10
if [ "${1:-}" = "-n" ]; then
  runs=$2
  shift 2
fi
if [ $# -ne 2 ] || ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [-n RUNS] \"<ours>\" \"<reference>\"" >&2
  exit 2
fi

# time_command COMMAND: sets total_ns and best_ns over $runs runs.
time_command() {
  local command=$1 i start end elapsed
  bash -c "$command" >/dev/null 2>&1 || { echo "failed: $command" >&2; exit 1; }
  total_ns=0
  best_ns=
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    bash -c "$command" >/dev/null 2>&1 || { echo "failed: $command" >&2; exit 1; }
    end=$(date +%s%N)
    elapsed=$((end - start))
    total_ns=$((total_ns + elapsed))
    if [ -z "$best_ns" ] || [ "$elapsed" -lt "$best_ns" ]; then best_ns=$elapsed; fi
  done
}

ms() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e6 }'; }

time_command "$1"
ours_mean=$((total_ns / runs))
ours_best=$best_ns
time_command "$2"
ref_mean=$((total_ns / runs))
ref_best=$best_ns

printf '%-10s mean %10s ms   best %10s ms   %s\n' ours "$(ms "$ours_mean")" "$(ms "$ours_best")" "$1"
printf '%-10s mean %10s ms   best %10s ms   %s\n' reference "$(ms "$ref_mean")" "$(ms "$ref_best")" "$2"
awk -v a="$ours_mean" -v b="$ref_mean" 'BEGIN { if (b > 0) printf "ratio      %.2f (ours / reference, means of %d runs)\n", a / b, '"$runs"'; else print "ratio      n/a" }'
