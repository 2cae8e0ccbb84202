#!/usr/bin/env bash
# Makes functions.xls once: LibreOffice's XLS of a workbook whose formulas
# call built-in functions by their BIFF numbers (OFFSET 78, INDIRECT 148,
# ADDRESS 219, DAYS360 220, FIXED 14, ...) with LibreOffice's results
# cached.  Needs libreoffice-calc and python3-openpyxl.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

/usr/bin/python3 - "$work/functions.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
for r, v in enumerate([3, 1.5, -2, 8, 5], start=1):
    ws.cell(r, 1, v)
    ws.cell(r, 2, v * 10)
formulas = [
    "=SUM(OFFSET(A1,1,0,3,1))", "=INDIRECT(\"B\"&2)", "=ADDRESS(2,3,4)", "=DAYS360(DATE(2024,1,31),DATE(2024,3,31))",
    "=FIXED(1234.567,1)", "=DOLLAR(12.5)", "=RADIANS(90)", "=DEGREES(1)", "=ACOS(0.25)", "=ASIN(0.25)", "=ATAN2(1,2)",
    "=SUBTOTAL(9,A1:A5)", "=NPV(0.1,A1:A5)", "=PMT(0.01,12,1000)", "=FV(0.01,12,-100)", "=PV(0.01,12,-100)",
    "=ISREF(A1)", "=TYPE(\"x\")", "=FACT(5)", "=COMBIN(8,3)", "=LARGE(A1:A5,2)", "=SMALL(A1:A5,2)", "=RANK(A4,A1:A5)",
    "=SUMSQ(A1:A5)", "=AVERAGEA(A1:A5)", "=MEDIAN(A1:A5)", "=EVEN(2.5)", "=ODD(2.5)", "=SINH(1)", "=TANH(1)",
    "=DATEVALUE(\"2024-03-05\")", "=CLEAN(\"a\"&CHAR(9)&\"b\")", "=VLOOKUP(8,A1:B5,2,FALSE)", "=AREAS(A1:B2)",
    "=NORMSDIST(0.5)", "=STANDARDIZE(5,3,2)", "=PERCENTILE(A1:A5,0.4)", "=QUARTILE(A1:A5,3)", "=DEVSQ(A1:A5)",
]
for r, f in enumerate(formulas, start=1):
    ws.cell(r, 4, f)
wb.save(sys.argv[1])
PY
soffice --headless --convert-to xls --outdir "$work" "$work/functions.xlsx" >/dev/null
cp "$work/functions.xls" functions.xls
