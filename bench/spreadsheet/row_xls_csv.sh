#!/usr/bin/env bash
# An XLS of 1,000,000 cells (50,000 x 20: numbers, dates and 50,000 distinct
# strings; written by LibreOffice from CSV) to CSV: `ktvtool sheet convert`
# beside xlrd opening the file and reading the value of every cell
# (/usr/bin/python3), whole processes in interleaved pairs (bench/paired.sh, CPU and wall limit 0.5).  xlrd writes
# nothing, so a second pair, not the target, sets ours beside xlrd that also
# writes every value to a CSV file, the same work as ours.
#   bench/spreadsheet/row_xls_csv.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 7 "$@"
/usr/bin/python3 -c 'import xlrd' 2>/dev/null || { echo "python3-xlrd is not installed"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_spreadsheet}
mkdir -p "$work"
command -v soffice >/dev/null || { echo "soffice is not installed (LibreOffice writes the book)"; exit 2; }
book="$work/cells1m-libreoffice.xls"
if [ ! -f "$book" ]; then
  /usr/bin/python3 - "$work/cells1m.csv" <<'PY'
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
  # Written by LibreOffice, not by our own writer (which would read back what
  # it chose to write): its CSV import makes the numbers, dates and strings cells.
  profile=$(mktemp -d)
  soffice -env:UserInstallation="file://$profile" --headless --convert-to 'xls:MS Excel 97' \
    --infilter=CSV:44,34,76,1 --outdir "$work" "$work/cells1m.csv" >/dev/null 2>&1 || true
  rm -rf "$profile"
  [ -f "$work/cells1m.xls" ] || { echo "LibreOffice wrote no $work/cells1m.xls"; exit 1; }
  mv "$work/cells1m.xls" "$book"
  rm -f "$work/cells1m.csv"
fi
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
cat >"$work/xlrd_csv.py" <<'PY'
import sys, csv, xlrd
book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
with open(sys.argv[2], "w", newline="") as f:
    w = csv.writer(f)
    for r in range(sheet.nrows):
        w.writerow(sheet.row_values(r))
PY

status=0
echo "== XLS 1,000,000 cells to CSV"
"$here/../paired.sh" "$runs" 0.5 "$tool sheet convert $book $work/ours.csv" \
  "/usr/bin/python3 $work/xlrd_cells.py $book" || status=1
lines=$(awk 'END { print NR }' "$work/ours.csv")
echo "rows written: $lines of 50000"
[ "$lines" -eq 50000 ] || status=1
echo "== XLS 1,000,000 cells to CSV, beside xlrd writing CSV (fairer, not the target)"
"$here/../paired.sh" "$runs" 0.5 "$tool sheet convert $book $work/ours.csv" \
  "/usr/bin/python3 $work/xlrd_csv.py $book $work/xlrd.csv" || true
exit $status
