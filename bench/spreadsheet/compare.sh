#!/usr/bin/env bash
# Spreadsheet speed beside reference tools (use a Release build):
#   bench/spreadsheet/compare.sh [BUILD_DIR]
# 1. Loading and saving a 100 MB CSV ("sheet_tool convert", the load and
#    save of "ktvtool sheet convert") beside python's csv module reading and
#    writing the same file (target: ratio under 0.5).
# 2. Calculating 500,000 formula cells ("sheet_tool calc", the same as
#    "ktvtool sheet calc") beside
#    LibreOffice converting an xlsx of the same formulas to CSV (target:
#    ratio under 0.5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
tool=$build/bench/sheet_tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import sys, random
d = sys.argv[1]
random.seed(5)
with open(d + "/big.csv", "w", newline="") as f:
    size = 0
    i = 0
    while size < 100 * 1024 * 1024:
        line = '%d,item %d,%.4f,"quoted, text %d",2024-03-%02d\r\n' % (i, i % 97, random.random() * 1000, i, i % 28 + 1)
        f.write(line)
        size += len(line)
        i += 1
with open(d + "/calc.tsv", "w") as f:
    for r in range(1, 250001):
        f.write("A%d\t%d\n" % (r, r))
        f.write("B%d\t=A%d*2+1\n" % (r, r))
        f.write("C%d\t=IF(B%d>10,B%d/A%d,0)\n" % (r, r, r, r))
PY

source "$here/timing.sh"
load

ours_csv="$tool convert $work/big.csv $work/out.csv"
python_csv="/usr/bin/python3 -c \"import csv; rows=list(csv.reader(open('$work/big.csv', newline='', encoding='cp1252'))); csv.writer(open('$work/py.csv', 'w', newline='', encoding='cp1252')).writerows(rows)\""
# python's csv splits and joins text only; typed_csv.py also types the
# values as we must (numbers, dates), the fairer reference.
typed_csv="/usr/bin/python3 $here/typed_csv.py $work/big.csv $work/typed.csv"
"$here/../compare.sh" -n 3 "$ours_csv" "$python_csv"
"$here/../compare.sh" -n 3 "$ours_csv" "$typed_csv"
cpu ours "$ours_csv"
cpu "python csv" "$python_csv"
cpu "python csv, typed" "$typed_csv"
load

if command -v soffice >/dev/null; then
  /usr/bin/python3 - "$work" <<'PY'
import sys, openpyxl
d = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
for r in range(1, 250001):
    ws.cell(r, 1, r)
    ws.cell(r, 2, "=A%d*2+1" % r)
    ws.cell(r, 3, "=IF(B%d>10,B%d/A%d,0)" % (r, r, r))
wb.save(d + "/calc.xlsx")
PY
  ours_calc="$tool calc $work/calc.tsv > $work/calc.out"
  soffice_calc="soffice -env:UserInstallation=file://$work/profile --headless --convert-to csv --outdir $work $work/calc.xlsx"
  "$here/../compare.sh" -n 3 "$ours_calc" "$soffice_calc"
  cpu ours "$ours_calc"
  cpu soffice "$soffice_calc"
  load
else
  echo "soffice is not installed: the recalculation comparison is skipped"
fi
