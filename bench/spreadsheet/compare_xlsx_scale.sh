#!/usr/bin/env bash
# XLSX to CSV at 1,000,000 and at 16,000,000 cells (use a Release build):
#   bench/spreadsheet/compare_xlsx_scale.sh [BUILD_DIR] [RUNS]   (default ../../build, 3 runs)
# Two workbooks of 16 columns (numbers, and strings of 1,000 distinct ones),
# 62,500 and 1,000,000 rows, saved as XLSX by "sheet_tool convert"; then
# "sheet_tool convert big.xlsx out.csv" runs on both in turn.  bench/compare.sh
# gives the wall ratio of means; then the medians of interleaved runs under
# /usr/bin/time.  Fails unless the time grows linearly (the large one takes
# at most 16 x 1.2 the time of the small one, CPU and wall) and the large
# one's peak memory stays at 60 bytes a cell or less.
set -euo pipefail
source "$(dirname "$0")/common.sh"
make_book() {
  /usr/bin/python3 - "$work/$1.csv" "$2" <<'PY'
import sys
rows = int(sys.argv[2])
with open(sys.argv[1], "w") as f:
    for r in range(rows):
        f.write(",".join(("s%d" % ((r + c) % 1000)) if c % 4 == 3 else str(r * 16 + c) if c % 2 else "%d.5" % (r + c)
                         for c in range(16)))
        f.write("\n")
PY
  "$tool" convert "$work/$1.csv" "$work/$1.xlsx"
  rm "$work/$1.csv"
}
make_book small 62500
make_book large 1000000
small="$tool convert $work/small.xlsx $work/small.csv"
large="$tool convert $work/large.xlsx $work/large.csv"
"$here/../compare.sh" -n "$runs" "$large" "$small"
interleaved 16M "$large" 1M "$small"
ratios 16M 1M
at_most "cpu growth for 16 x the cells" "$cpu_ratio" 19.2
at_most "wall growth for 16 x the cells" "$wall_ratio" 19.2
bytes=$(awk -v kb="$(median "${peak_A[@]}")" 'BEGIN { printf "%.1f", kb * 1024 / 16000000 }')
at_most "peak bytes a cell at 16,000,000 cells" "$bytes" 60
load
exit "$missed"
