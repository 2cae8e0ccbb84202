#!/usr/bin/env bash
# Loading and saving back an XLS of 20,000 hyperlinks and 2,000
# conditional-format rules (LibreOffice's XLS of make_links_book.py's
# workbook) with "sheet_tool convert", beside soffice --headless
# --convert-to xls of the same file.  Use a Release build:
#   bench/spreadsheet/compare_xls_links.sh [BUILD_DIR] [RUNS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$here/make_links_book.py" "$work/links.xlsx"
HOME=$work soffice -env:UserInstallation=file://$work/profile --headless --convert-to xls --outdir "$work" "$work/links.xlsx" >/dev/null
ours="$tool convert $work/links.xls $work/ours.xls"
theirs="soffice -env:UserInstallation=file://$work/profile --headless --convert-to xls --outdir $work/office $work/links.xls"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage soffice "$theirs"
load
