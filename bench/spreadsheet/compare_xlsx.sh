#!/usr/bin/env bash
# The XLSX reader beside LibreOffice (use a Release build):
#   bench/spreadsheet/compare_xlsx.sh [BUILD_DIR] [RUNS]   (default ../../build, 3 runs)
# A 200,000 x 20 workbook of numbers and strings written by xlsxwriter
# (constant_memory) converted to CSV by "sheet_tool convert" (what
# "ktvtool sheet convert" runs) beside soffice --headless --convert-to csv
# (target: ratio under 0.5); then one more run of each (wall, CPU, peak
# memory) and the load.
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 - "$work/big.xlsx" <<'PY'
import sys, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True})
ws = wb.add_worksheet()
for r in range(200000):
    for c in range(20):
        if c % 2: ws.write_string(r, c, "text %d-%d" % (r % 1000, c))
        else: ws.write_number(r, c, r * 0.5 + c)
wb.close()
PY
ours="$tool convert $work/big.xlsx $work/ours.csv"
theirs="cd $work && HOME=$work soffice --headless --convert-to csv --outdir $work/office $work/big.xlsx"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage soffice "$theirs"
load
