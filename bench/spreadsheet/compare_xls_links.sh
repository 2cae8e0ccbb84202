#!/usr/bin/env bash
# Loading and saving back an XLS of 20,000 hyperlinks and 2,000
# conditional-format rules (LibreOffice's XLS of make_links_book.py's
# workbook) with "sheet_tool convert", beside soffice --headless
# --convert-to xls of the same file.  Use a Release build:
#   bench/spreadsheet/compare_xls_links.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-3}
tool=$build/bench/sheet_tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_links_book.py" "$work/links.xlsx"
HOME=$work soffice -env:UserInstallation=file://$work/profile --headless --convert-to xls --outdir "$work" "$work/links.xlsx" >/dev/null
source "$here/timing.sh"
ours="$tool convert $work/links.xls $work/ours.xls"
theirs="soffice -env:UserInstallation=file://$work/profile --headless --convert-to xls --outdir $work/office $work/links.xls"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
cpu ours "$ours"
cpu soffice "$theirs"
load
