#!/usr/bin/env bash
# Makes narrow.xlsx (numbers in a column three characters wide and in a wide
# one) and narrow.expected, the cell texts LibreOffice prints for it (its PDF
# through pdftotext).  Run once; both files are committed.  Needs
# python3-openpyxl, libreoffice-calc and poppler-utils.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
/usr/bin/python3 - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
rows = [(1234.5, '"$"#,##0.00'), (8770.22, '#,##0.00'), (45000, 'yyyy-mm-dd'),
        (0.125, '0.00%'), (1234567.891, '#,##0.000'), (42, '0')]
for i, (value, fmt) in enumerate(rows, start=1):
    for col in ("A", "C"):
        ws[f"{col}{i}"].value = value
        ws[f"{col}{i}"].number_format = fmt
ws.column_dimensions["A"].width = 3
ws.column_dimensions["B"].width = 2
ws.column_dimensions["C"].width = 30
wb.save("narrow.xlsx")
PY
soffice --headless --convert-to pdf --outdir "$work" narrow.xlsx >/dev/null
pdftotext -layout "$work/narrow.pdf" - | sed 's/^ *//; s/  */ /g; /^$/d; /^\f$/d' > narrow.expected
