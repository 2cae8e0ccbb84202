#!/usr/bin/env bash
# The XLSX writer beside LibreOffice (use a Release build):
#   bench/spreadsheet/compare_xlsx_write.sh [BUILD_DIR] [RUNS]   (default ../../build, 3 runs)
# 1. A 200,000 x 20 CSV (4 million numbers and texts) saved as XLSX by
#    "sheet_tool convert" (what "ktvtool sheet convert" runs) beside
#    soffice --headless --convert-to xlsx (target: ratio under 0.4).
# 2. The 200,000 x 20 xlsxwriter workbook read and saved back as XLSX, the
#    same two ways (target: ratio under 0.5).
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 - "$work/big.csv" "$work/big.xlsx" <<'PY'
import sys, xlsxwriter
with open(sys.argv[1], "w") as csv:
    for r in range(200000):
        csv.write(",".join(("text %d-%d" % (r % 1000, c)) if c % 2 else repr(r * 0.5 + c) for c in range(20)) + "\n")
wb = xlsxwriter.Workbook(sys.argv[2], {"constant_memory": True})
ws = wb.add_worksheet()
for r in range(200000):
    for c in range(20):
        if c % 2: ws.write_string(r, c, "text %d-%d" % (r % 1000, c))
        else: ws.write_number(r, c, r * 0.5 + c)
wb.close()
PY
office() { echo "cd $work && HOME=$work soffice --headless --convert-to xlsx --outdir $work/office-$1 $work/$2"; }
echo "CSV to XLSX:"
"$here/../compare.sh" -n "$runs" "$tool convert $work/big.csv $work/ours-csv.xlsx" "$(office csv big.csv)"
echo "XLSX read and saved back:"
"$here/../compare.sh" -n "$runs" "$tool convert $work/big.xlsx $work/ours-xlsx.xlsx" "$(office xlsx big.xlsx)"
