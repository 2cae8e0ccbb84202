#!/usr/bin/env bash
# Workbooks whose formulas look up whole columns, or that once took long to
# open, to CSV beside LibreOffice (use a Release build):
#   bench/spreadsheet/compare_lookups.sh [BUILD_DIR] [RUNS] [FOLDER]   (default ../../build, 3 runs)
# A workbook of 5,000 rows whose every row holds =VLOOKUP(A1,B:C,2,0) and
# =MATCH(A1,B:B,0) (python3-openpyxl), and, when FOLDER (a folder of public
# test files) holds them, StructuredRefs-lots-with-lookups.xlsx, 15228.xls and
# 54686_fraction_formats.xls: "sheet_tool convert IN out.csv" beside
# soffice --headless --convert-to csv, whole processes in interleaved pairs
# (bench/paired.sh).  Fails when a wall or CPU ratio is above 2.
set -euo pipefail
source "$(dirname "$0")/common.sh"
folder=${3:-}
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target sheet_tool)"; exit 2; }
command -v soffice >/dev/null || { echo "soffice is not installed (libreoffice-calc)"; exit 2; }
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
for name in StructuredRefs-lots-with-lookups.xlsx 15228.xls 54686_fraction_formats.xls; do
  if [ -n "$folder" ] && [ -f "$folder/$name" ]; then cp "$folder/$name" "$work/"; books+=("$work/$name"); fi
done
# LibreOffice's first start makes its profile: not part of a measured run.
office="soffice -env:UserInstallation=file://$work/profile --headless --convert-to csv --outdir $work/office"
$office "$work/lookups.xlsx" >/dev/null 2>&1 || true
rows=()
for book in "${books[@]}"; do
  echo "== $(basename "$book")"
  out=$("$here/../paired.sh" "$runs" 2 "$tool convert $book $work/ours.csv" "$office $book") || missed=1
  echo "$out"
  rows+=("$(basename "$book") ${out##*row }")
done
echo "| workbook | wall ratio | cpu ratio | wall pairs | cpu pairs | ours peak KB | LibreOffice peak KB | limit | |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
for row in "${rows[@]}"; do echo "| ${row// / | } |"; done
load
exit "$missed"
