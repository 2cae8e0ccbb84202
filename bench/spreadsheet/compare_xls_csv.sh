#!/usr/bin/env bash
# XLS of 1,000,000 cells to CSV beside xlrd reading every cell (use a Release build):
#   bench/spreadsheet/compare_xls_csv.sh [BUILD_DIR] [RUNS]   (default ../../build, 3 runs)
# A 50,000 x 20 sheet of numbers, dates and 50,000 distinct strings, saved as
# XLS by "sheet_tool convert"; "sheet_tool convert big.xls out.csv" runs
# beside /usr/bin/python3 with xlrd opening the file and reading the value
# of every cell, whole processes in turn.  bench/compare.sh gives the wall
# ratio of means; then the medians of interleaved runs under /usr/bin/time.
# Fails when the CPU or wall ratio is above 0.5.
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 - "$work/big.csv" <<'PY'
import sys, csv
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f)
    for r in range(50000):
        row = []
        for c in range(20):
            k = c % 4
            row.append(r * 0.25 + c if k == 0 else r * 7 + c if k == 1 else "s%d" % ((r * 20 + c) % 50000) if k == 2 else
                       "2024-%02d-%02d" % (r % 12 + 1, r % 28 + 1))
        w.writerow(row)
PY
"$tool" convert "$work/big.csv" "$work/big.xls"
cat >"$work/xlrd_cells.py" <<'PY'
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
n = 0
for sheet in book.sheets():
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            sheet.cell_value(r, c)
            n += 1
print(n)
PY
ours="$tool convert $work/big.xls $work/ours.csv"
theirs="/usr/bin/python3 $work/xlrd_cells.py $work/big.xls"
compare_pair ours "$ours" xlrd "$theirs" 0.5
load
exit "$missed"
