#!/usr/bin/env bash
# The whole hex dump of a 200 MB random file through `ktvtool text dump
# --mode hex` beside `xxd -u -g1`, run in pairs (ours, then xxd) so that a
# loaded machine slows both alike; prints each pair, the median time and peak
# memory of each side and the ratio of the medians (the target is 1.5), and
# checks that the hex cells agree byte for byte.
#   bench/text/hex_dump.sh [BUILD_DIR] [RUNS] [MB]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
mb=${3:-200}
tool="$build/bin/ktvtool"
work=${TMPDIR:-/tmp}/ktv_hex_dump
mkdir -p "$work"
file="$work/random${mb}m.bin"
[ -f "$file" ] || head -c "$((mb * 1048576))" /dev/urandom > "$file"
cat "$file" > /dev/null

measure() {  # prints "seconds peak_kb"
  /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/ours" ; : > "$work/ref"; : > "$work/ours_kb"; : > "$work/ref_kb"
for ((i = 1; i <= runs; i++)); do
  read -r os okb < <(measure "$tool" text dump "$file" --mode hex)
  read -r rs rkb < <(measure xxd -u -g1 "$file")
  echo "pair $i: ktvtool ${os}s ${okb}KB | xxd ${rs}s ${rkb}KB"
  echo "$os" >> "$work/ours"; echo "$rs" >> "$work/ref"
  echo "$okb" >> "$work/ours_kb"; echo "$rkb" >> "$work/ref_kb"
done
ours=$(median < "$work/ours"); ref=$(median < "$work/ref")
ours_kb=$(sort -g "$work/ours_kb" | tail -1); ref_kb=$(sort -g "$work/ref_kb" | tail -1)
ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
echo "hex dump ${mb} MB, medians of $runs pairs: ktvtool ${ours}s peak ${ours_kb}KB | xxd -u -g1 ${ref}s peak ${ref_kb}KB | ratio $ratio"

# The hex cells: xxd's columns 11-57 against ours (same offsets and widths
# below 4 GB).
if cmp -s <("$tool" text dump "$file" --mode hex | cut -c11-57) <(xxd -u -g1 "$file" | cut -c11-57); then
  echo "hex cells: identical to xxd -u -g1"
else
  echo "hex cells: DIFFER from xxd -u -g1"
  exit 1
fi
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "FAIL: ratio $ratio above 1.5"; exit 1; }
