#!/usr/bin/env bash
# Makes narrow-general.xlsx (General numbers, one an average, and currency in
# columns seven characters wide) and narrow-general.expected, the cell texts
# LibreOffice prints for it (its PDF through pdftotext).  LibreOffice saves
# the workbook itself, so that the average has its value in the file.  Run
# once; both files are committed.  Needs python3-openpyxl, libreoffice-calc
# and poppler-utils.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
/usr/bin/python3 - "$work/source.xlsx" <<'PY'
import sys
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
for row, value in enumerate([250000.5, 250131, 250000, 250131.5], start=1):
    ws.cell(row, 1, value)
ws["A5"] = "=AVERAGE(A1:A4)"
for row, value in enumerate([12.345, 62.5, 1234.5], start=1):
    ws.cell(row, 2, value).number_format = '"$"#,##0.00'
for row, value in enumerate([3.14159265358979, 1234567.891, 0.000123456, -98765.4321], start=1):
    ws.cell(row, 3, value)
for column in "ABC":
    ws.column_dimensions[column].width = 7
wb.save(sys.argv[1])
PY
soffice --headless --convert-to xlsx --outdir "$work/saved" "$work/source.xlsx" >/dev/null
cp "$work/saved/source.xlsx" narrow-general.xlsx
soffice --headless --convert-to pdf --outdir "$work" narrow-general.xlsx >/dev/null
pdftotext -layout "$work/narrow-general.pdf" - | sed 's/^ *//; s/  */ /g; /^$/d; /^\f$/d' > narrow-general.expected
