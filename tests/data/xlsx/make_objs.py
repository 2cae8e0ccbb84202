#!/usr/bin/python3
# Writes objs.xlsx: a visible comment, one picture used twice, a text box
# and four conditional-format rules.  Run from this folder; needs
# python3-xlsxwriter and ImageMagick's convert.  The result is committed.
#   make_objs.py [OUT] [--links]   --links adds an https link on C5 and a
#   link to Sheet2!A1 on C6 (../xls/make_objs.sh)
import os, subprocess, sys, tempfile
import xlsxwriter

here = os.path.dirname(os.path.abspath(__file__))
args = [a for a in sys.argv[1:] if a != "--links"]
links = "--links" in sys.argv[1:]
out = args[0] if args else os.path.join(here, "objs.xlsx")
with tempfile.TemporaryDirectory() as work:
    red = os.path.join(work, "red.png")
    subprocess.run(["convert", "-size", "40x20", "xc:red", "-strip", red], check=True)
    wb = xlsxwriter.Workbook(out)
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
    if links:
        ws.write_url("C5", "https://example.com/a?b=1", string="Example")
        ws.write_url("C6", "internal:Sheet2!A1", string="To Sheet2")
        wb.add_worksheet("Sheet2").write_number(0, 0, 1)
    wb.close()
