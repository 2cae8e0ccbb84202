#!/usr/bin/env bash
# Times a command of ours beside a reference command doing the same work.
#   bench/compare.sh [-n RUNS] "<ours>" "<reference>"
# Each command runs once to warm up, then RUNS times (default 10) through
# "bash -c"; prints the mean and best wall time of each in milliseconds and
# the ratio ours / reference of the means.  Fails when a command fails.
#
#   bench/compare.sh --all [BUILD_DIR]
# Runs every row benchmark (bench/*/row_*.sh, each over bench/paired.sh) on
# a Release build and prints one table of their wall and CPU ratios, ranges,
# peak memory and verdicts; fails when a row misses its target.
set -euo pipefail

if [ "${1:-}" = "--all" ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  build=${2:-build-rel}
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  table=() failed=0
  for script in "$here"/*/row_*.sh; do
    name=$(basename "$(dirname "$script")")/$(basename "$script" .sh)
    echo "### $name" | tee -a "$log"
    set +e
    out=$("$script" "$build" 2>&1)
    rc=$?
    set -e
    echo "$out" | tee -a "$log"
    [ $rc -ne 0 ] && failed=1
    # One table line per paired run of the script, titled by the "==" line before it.
    while IFS= read -r line; do table+=("$line"); done < <(echo "$out" | awk -v n="$name" -v rc=$rc '
      /^== / { title = substr($0, 4) }
      /^row / { printf "%-44s %6s %6s %-11s %-11s %9s %9s %5s %s\n", (title ? title : n), $2, $3, $4, $5, $6, $7, $8, $9; found = 1 }
      END { if (!found) printf "%-44s %s\n", n, (rc == 0 ? "ran (no row)" : "FAILED to run") }')
  done
  echo
  printf '%-44s %6s %6s %-11s %-11s %9s %9s %5s %s\n' work wall cpu "wall pairs" "cpu pairs" "ours KB" "ref KB" limit verdict
  printf '%s\n' "${table[@]}"
  exit $failed
fi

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
