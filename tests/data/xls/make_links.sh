#!/usr/bin/env bash
# Makes links.xlsx (python3-openpyxl, ../../formats/spreadsheet/xls/make_links.py)
# and LibreOffice's XLS of it, links.xls, and its XLSX of that, links_back.xlsx,
# once; all three are committed.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
/usr/bin/python3 ../../formats/spreadsheet/xls/make_links.py links.xlsx
# Written beside links.xlsx, so that the relative file link stays relative to it.
soffice --headless --convert-to xls --outdir . links.xlsx >/dev/null
# LibreOffice's own reading of links.xls, as XLSX: what its XLS reader makes of the records.
soffice --headless --convert-to xlsx --outdir "$work" links.xls >/dev/null
cp "$work/links.xlsx" links_back.xlsx
