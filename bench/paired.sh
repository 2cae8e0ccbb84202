#!/usr/bin/env bash
# Runs a command of ours and a reference command in interleaved pairs, so
# that a loaded machine slows both alike, and prints every pair, the median
# wall time and the peak memory of each side and the ratio of the medians.
#   bench/paired.sh RUNS LIMIT "<ours>" "<reference>"
# Fails when a command fails or the ratio is above LIMIT.
set -euo pipefail
if [ $# -ne 4 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 RUNS LIMIT \"<ours>\" \"<reference>\"" >&2
  exit 2
fi
runs=$1 limit=$2 ours=$3 ref=$4

times=$(mktemp)
trap 'rm -f "$times"' EXIT
measure() {  # prints "seconds peak_kb"
  /usr/bin/time -o "$times" -f "%e %M" bash -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  tail -1 "$times"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours_s=() ref_s=() ours_kb=0 ref_kb=0
for ((i = 1; i <= runs; i++)); do
  read -r os okb < <(measure "$ours")
  read -r rs rkb < <(measure "$ref")
  echo "pair $i: ours ${os}s ${okb}KB | reference ${rs}s ${rkb}KB"
  ours_s+=("$os") ref_s+=("$rs")
  [ "$okb" -gt "$ours_kb" ] && ours_kb=$okb
  [ "$rkb" -gt "$ref_kb" ] && ref_kb=$rkb
done
om=$(printf '%s\n' "${ours_s[@]}" | median)
rm=$(printf '%s\n' "${ref_s[@]}" | median)
ratio=$(awk -v a="$om" -v b="$rm" 'BEGIN { printf "%.2f", (a + 0.005) / (b + 0.005) }')
echo "ours      median ${om}s peak ${ours_kb}KB   $ours"
echo "reference median ${rm}s peak ${ref_kb}KB   $ref"
echo "ratio     $ratio (medians of $runs pairs; limit $limit)"
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }' || { echo "FAIL: ratio $ratio above $limit"; exit 1; }
