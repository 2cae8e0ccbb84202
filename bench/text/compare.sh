#!/usr/bin/env bash
# The text viewer beside its reference tools, on the same files:
#   opening and laying out the first screen of a 5 GB sparse file (time, peak
#   memory) against xxd; searching 500 MB for a missing word against grep -c -F.
# usage: bench/text/compare.sh [BUILD_DIR]   (a Release build is meant)
set -euo pipefail
build=${1:-build}
tool="$build/bin/ktvtool"
work=${TMPDIR:-/tmp}/ktv_text_compare
mkdir -p "$work"

big="$work/sparse5g.bin"
if [ ! -f "$big" ]; then
  truncate -s 5G "$big"
  printf ABC | dd of="$big" bs=1 seek=5000000000 conv=notrunc status=none
fi
text="$work/text500m.txt"
if [ ! -f "$text" ]; then
  python3 - "$text" <<'PY'
import sys
line = b"The quick brown fox jumps over the lazy dog, 0123456789.\n"
block = line * (1048576 // len(line) + 1)
with open(sys.argv[1], "wb") as f:
    left = 500 * 1048576
    while left > 0:
        f.write(block[:left]); left -= len(block[:left])
PY
fi
cat "$text" > /dev/null  # both sides start with the file in the page cache

measure() {  # prints "seconds peak_kb"
  /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1
}
best() {  # the best of three runs
  local best_s="" best_kb=""
  for _ in 1 2 3; do
    read -r s kb < <(measure "$@" || true)
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; best_kb=$kb; fi
  done
  echo "$best_s $best_kb"
}

read -r ours_s ours_kb < <(best "$tool" text dump "$big" --mode hex --offset 5000000000 --lines 150)
read -r ref_s ref_kb < <(best xxd -u -g1 -s 5000000000 -l 2400 "$big")
echo "first screen of 5 GB (hex): ktvtool ${ours_s}s ${ours_kb}KB | xxd ${ref_s}s ${ref_kb}KB"
[ "$ours_kb" -lt 51200 ] || { echo "FAIL: more than 50 MB"; exit 1; }

for mode in "--case" ""; do
  read -r ours_s _ < <(best "$tool" text find "$text" zebracorn --first $mode)
  grep_flags="-c -F"; [ -z "$mode" ] && grep_flags="-c -F -i"
  read -r ref_s _ < <(best grep $grep_flags zebracorn "$text")
  ratio=$(awk "BEGIN{printf \"%.2f\", ($ours_s + 0.005) / ($ref_s + 0.005)}")
  echo "search 500 MB ${mode:-(ignore case)}: ktvtool ${ours_s}s | grep $grep_flags ${ref_s}s | ratio $ratio"
  if [ -n "$mode" ]; then awk "BEGIN{exit !($ratio < 1.5)}" || { echo "FAIL: ratio $ratio"; exit 1; }; fi
done
