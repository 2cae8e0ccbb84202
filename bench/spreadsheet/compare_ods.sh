#!/usr/bin/env bash
# The ODS reader beside LibreOffice (use a Release build):
#   bench/spreadsheet/compare_ods.sh [BUILD_DIR] [RUNS] [ROWS]   (default ../../build, 3 runs, 200000 rows)
# The XLSX benchmark's workbook (ROWS x 20 numbers and strings, xlsxwriter
# constant_memory) converted to ODS by LibreOffice, then to CSV by
# "sheet_tool convert" (what "ktvtool sheet convert" runs) beside soffice
# --headless --convert-to csv (target: ratio under 0.5); then one more run
# of each for its CPU time and peak memory, with the load average (the
# machine may be shared: compare the CPU times too).
set -euo pipefail
source "$(dirname "$0")/common.sh"
rows=${3:-200000}
/usr/bin/python3 - "$work/big.xlsx" "$rows" <<'PY'
import sys, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True})
ws = wb.add_worksheet()
for r in range(int(sys.argv[2])):
    for c in range(20):
        if c % 2: ws.write_string(r, c, "text %d-%d" % (r % 1000, c))
        else: ws.write_number(r, c, r * 0.5 + c)
wb.close()
PY
(cd "$work" && HOME=$work soffice --headless --convert-to ods --outdir "$work" "$work/big.xlsx" >/dev/null)
rm "$work/big.xlsx"
ours="$tool convert $work/big.ods $work/ours.csv"
theirs="cd $work && HOME=$work soffice --headless --convert-to csv --outdir $work/office $work/big.ods"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage soffice "$theirs"
load
