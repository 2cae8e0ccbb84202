#!/usr/bin/env bash
# Makes the ODS fixtures once (LibreOffice is slow); the files are committed.
# Needs python3-odf and libreoffice-calc.
#   repeats.ods   python3-odf (make_repeats.py); repeats.csv its text by LibreOffice
#   book.ods      LibreOffice's copy of ../xlsx/book.xlsx; book.csv its text by LibreOffice
#   objs.ods      LibreOffice's copy of ../xlsx/objs.xlsx (comment, pictures, text box, rules)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
csv='csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true'

/usr/bin/python3 make_repeats.py repeats.ods
soffice --headless --convert-to "$csv" --outdir "$work" repeats.ods >/dev/null
cp "$work/repeats.csv" repeats.csv

cp ../xlsx/book.xlsx "$work/book.xlsx"
soffice --headless --convert-to ods --outdir "$work" "$work/book.xlsx" >/dev/null
cp "$work/book.ods" book.ods
soffice --headless --convert-to "$csv" --outdir "$work" book.ods >/dev/null
cp "$work/book.csv" book.csv

cp ../xlsx/objs.xlsx "$work/objs.xlsx"
soffice --headless --convert-to ods --outdir "$work" "$work/objs.xlsx" >/dev/null
cp "$work/objs.ods" objs.ods
