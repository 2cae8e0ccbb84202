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

/usr/bin/python3 - "$work" <<'PY'
import os, subprocess, sys
import xlsxwriter
work = sys.argv[1]
red = os.path.join(work, "red.png")
subprocess.run(["convert", "-size", "40x20", "xc:red", "-strip", red], check=True)
wb = xlsxwriter.Workbook(os.path.join(work, "objs.xlsx"))
ws = wb.add_worksheet("Sheet1")
for r in range(10):
    ws.write_number(r, 0, r + 1)
ws.write_comment("B2", "Check this", {"author": "Ann", "visible": True})
ws.insert_image("D2", red)
ws.insert_image("F2", red)
ws.insert_textbox("D8", "Hello", {"width": 128, "height": 40})
bold_red = wb.add_format({"bold": True, "font_color": "#FF0000"})
ws.conditional_format("A1:A10", {"type": "cell", "criteria": ">", "value": 5, "format": bold_red})
ws.conditional_format("A1:A10", {"type": "data_bar", "data_bar_2010": True})
ws.conditional_format("A1:A10", {"type": "icon_set", "icon_style": "3_arrows"})
ws.conditional_format("A1:A10", {"type": "3_color_scale"})
ws.write_url("C5", "https://example.com/a?b=1", string="Example")
ws.write_url("C6", "internal:Sheet2!A1", string="To Sheet2")
wb.add_worksheet("Sheet2").write_number(0, 0, 1)
wb.close()
PY
soffice --headless --convert-to xls --outdir "$work" "$work/objs.xlsx" >/dev/null
cp "$work/objs.xls" objs.xls
