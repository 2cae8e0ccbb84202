#!/usr/bin/env bash
# Loading and saving back a workbook of 10,000 comments, 1,000 pictures of
# 10 images and 200 conditional-format rules over 100,000 cells, beside
# soffice --headless --convert-to xlsx of the same file (target: ratio
# under 0.5).  Use a Release build:
#   bench/spreadsheet/compare_xlsx_objects.sh [BUILD_DIR] [RUNS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$here/make_objects_book.py" "$work/objs.xlsx"
"$here/../compare.sh" -n "$runs" "$tool convert $work/objs.xlsx $work/ours.xlsx" \
  "cd $work && HOME=$work soffice --headless --convert-to xlsx --outdir $work/office $work/objs.xlsx"
