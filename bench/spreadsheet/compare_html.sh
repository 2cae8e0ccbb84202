#!/usr/bin/env bash
# The HTML export beside LibreOffice (use a Release build):
#   bench/spreadsheet/compare_html.sh [BUILD_DIR] [RUNS]   (default ../../build, 3 runs)
# A 100,000 x 10 sheet of numbers and strings, with a bold header row, a
# fill on every tenth row, a merged area and a percent format, written by
# xlsxwriter and exported to HTML by "sheet_tool convert" (what "ktvtool
# sheet convert" runs) beside soffice --headless --convert-to html of the
# same workbook (target: ratio under 0.5); then one more run of each under
# /usr/bin/time (wall, user, sys, peak memory) and the load average.
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 - "$work/big.xlsx" <<'PY'
import sys, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True})
ws = wb.add_worksheet()
bold = wb.add_format({"bold": True, "bg_color": "#DDEEFF"})
band = wb.add_format({"bg_color": "#FFFFCC"})
percent = wb.add_format({"num_format": "0.00%"})
ws.merge_range(0, 0, 0, 1, "merged header", bold)
for c in range(2, 10):
    ws.write_string(0, c, "column %d" % c, bold)
for r in range(1, 100000):
    for c in range(10):
        style = band if r % 10 == 0 else percent if c == 9 else None
        if c % 2: ws.write_string(r, c, "text %d-%d" % (r % 1000, c), style)
        else: ws.write_number(r, c, r * 0.5 + c, style)
wb.close()
PY
ours="$tool convert $work/big.xlsx $work/ours.html"
theirs="cd $work && HOME=$work soffice --headless --convert-to html --outdir $work/office $work/big.xlsx"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage soffice "$theirs"
load
