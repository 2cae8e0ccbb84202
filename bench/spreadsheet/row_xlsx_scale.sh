#!/usr/bin/env bash
# XLSX to CSV at 1,000,000 and at 16,000,000 cells: `ktvtool sheet convert`
# of the large workbook beside the same of the small one (16 columns of
# numbers and strings of 1,000 distinct ones, 62,500 and 1,000,000 rows),
# whole processes in interleaved pairs (bench/paired.sh).  The "ratio" is
# the growth for 16 x the cells: linear time is at most 16 x 1.2 = 19.2 (CPU
# and wall), and the large one's peak memory is at most 60 bytes a cell
# (937,500 KB).
#   bench/spreadsheet/row_xlsx_scale.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 3 "$@"
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_spreadsheet}
mkdir -p "$work"
make_book() {  # NAME ROWS
  [ -f "$work/$1.xlsx" ] && return 0
  /usr/bin/python3 - "$work/$1.csv" "$2" <<'PY'
import sys
rows = int(sys.argv[2])
with open(sys.argv[1], "w") as f:
    for r in range(rows):
        f.write(",".join(("s%d" % ((r + c) % 1000)) if c % 4 == 3 else str(r * 16 + c) if c % 2 else "%d.5" % (r + c)
                         for c in range(16)))
        f.write("\n")
PY
  "$tool" sheet convert "$work/$1.csv" "$work/$1.part.xlsx" && mv "$work/$1.part.xlsx" "$work/$1.xlsx"
  rm -f "$work/$1.csv"
}
make_book cells1m 62500
make_book cells16m 1000000

status=0
echo "== XLSX 16,000,000 cells to CSV, growth from 1,000,000"
"$here/../paired.sh" "$runs" 19.2 "$tool sheet convert $work/cells16m.xlsx $work/large.csv" \
  "$tool sheet convert $work/cells1m.xlsx $work/small.csv" 937500 || status=1
lines=$(awk 'END { print NR }' "$work/large.csv")
echo "rows written: $lines of 1000000"
[ "$lines" -eq 1000000 ] || status=1
rm -f "$work/large.csv" "$work/small.csv"
exit $status
