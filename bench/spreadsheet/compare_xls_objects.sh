#!/usr/bin/env bash
# Loading and saving back an XLS of 5,000 comments, 500 pictures (of 10
# images) and 100 rules over 50,000 cells, beside soffice --headless
# --convert-to xls of the same file (target: ratio under 0.5).  The XLS is
# LibreOffice's own of make_objects_book.py's workbook, made before the
# timing.  Use a Release build:
#   bench/spreadsheet/compare_xls_objects.sh [BUILD_DIR] [RUNS]
# Followed by one run of each command under /usr/bin/time and the load.
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$here/make_objects_book.py" "$work/objs.xlsx" 5000
(cd "$work" && HOME=$work soffice --headless --convert-to xls --outdir "$work" "$work/objs.xlsx" >/dev/null 2>&1)
ours="$tool convert $work/objs.xls $work/ours.xls"
theirs="cd $work && HOME=$work soffice --headless --convert-to xls --outdir $work/office $work/objs.xls"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage soffice "$theirs"
load
