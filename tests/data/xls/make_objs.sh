#!/usr/bin/env bash
# Makes objs.xls once (LibreOffice is slow); the file is committed.  Needs
# libreoffice-calc, python3-xlsxwriter and ImageMagick's convert.
#   objs.xls  LibreOffice's XLS of the objects workbook of ../xlsx/make_objs.py
#             (a shown comment on B2, one picture used twice, a text box, four
#             conditional-format rules) with an https link on C5 and a link
#             to Sheet2!A1 on C6
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

/usr/bin/python3 ../xlsx/make_objs.py "$work/objs.xlsx" --links
soffice --headless --convert-to xls --outdir "$work" "$work/objs.xlsx" >/dev/null
cp "$work/objs.xls" objs.xls
