#!/usr/bin/env bash
# Workbooks whose formulas look up whole columns, to CSV beside LibreOffice (use a Release build):
#   bench/spreadsheet/compare_lookups.sh [BUILD_DIR] [RUNS] [FOLDER]   (default ../../build, 3 runs)
# A workbook of 5,000 rows whose every row holds =VLOOKUP(A1,B:C,2,0) and
# =MATCH(A1,B:B,0) (python3-openpyxl), and, when FOLDER (a folder of public
# test files) holds them, 54686_fraction_formats.xls and
# StructuredRefs-lots-with-lookups.xlsx: "sheet_tool convert IN out.csv"
# beside soffice --headless --convert-to csv, whole processes in turn.
# Fails when a wall or CPU ratio is above 2.
set -euo pipefail
source "$(dirname "$0")/common.sh"
folder=${3:-}
/usr/bin/python3 - "$work/lookups.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
for r in range(1, 5001):
    ws.cell(r, 1, (r * 7919) % 5000)
    ws.cell(r, 2, r)
    ws.cell(r, 3, "v%d" % r)
    ws.cell(r, 4, "=VLOOKUP(A%d,B:C,2,0)" % r)
    ws.cell(r, 5, "=MATCH(A%d,B:B,0)" % r)
wb.save(sys.argv[1])
PY
books=("$work/lookups.xlsx")
for name in 54686_fraction_formats.xls StructuredRefs-lots-with-lookups.xlsx; do
  if [ -n "$folder" ] && [ -f "$folder/$name" ]; then cp "$folder/$name" "$work/"; books+=("$work/$name"); fi
done
for book in "${books[@]}"; do
  echo "== $(basename "$book")"
  ours="$tool convert $book $work/ours.csv"
  theirs="soffice -env:UserInstallation=file://$work/profile --headless --convert-to csv --outdir $work/office $book"
  compare_pair ours "$ours" soffice "$theirs" 2
done
load
exit "$missed"
