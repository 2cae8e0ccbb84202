#!/usr/bin/python3
"""outline_book.py make BOOK.xlsx | show BOOK.xlsx

make: a workbook with grouped rows (2-5 at level 1, 3-4 at level 2) and
grouped columns (B:C at level 1) of set widths, the cells B2:C4 and E1
selected with C3 active, and bold columns from F to the sheet's end.  show:
the outline level of rows 1-6 and the outline level and width (whole
characters) of columns A-E, the selection, and which of the columns E, F, G
and IV are bold, as openpyxl reads them."""
import sys
import warnings

import openpyxl

warnings.simplefilter("ignore")
mode, path = sys.argv[1], sys.argv[2]
if mode == "make":
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 7):
        for c in range(1, 6):
            ws.cell(r, c, r * 10 + c)
    for r in range(2, 6):
        ws.row_dimensions[r].outlineLevel = 1
    for r in (3, 4):
        ws.row_dimensions[r].outlineLevel = 2
    for letter, width in (("A", 9), ("B", 20), ("C", 20), ("D", 30), ("E", 12)):
        ws.column_dimensions[letter].width = width
    for letter in ("B", "C"):
        ws.column_dimensions[letter].outlineLevel = 1
    ws.sheet_view.selection[0].activeCell = "C3"
    ws.sheet_view.selection[0].sqref = "B2:C4 E1"
    tail = openpyxl.worksheet.dimensions.ColumnDimension(ws, index="F", width=9, customWidth=False)
    tail.min, tail.max = 6, 16384
    tail.font = openpyxl.styles.Font(bold=True)
    ws.column_dimensions["F"] = tail
    wb.save(path)
else:
    ws = openpyxl.load_workbook(path).worksheets[0]
    print("rows", [ws.row_dimensions[r].outlineLevel or 0 for r in range(1, 7)])
    cols = {}
    for key, dim in ws.column_dimensions.items():
        lo, hi = dim.min or openpyxl.utils.column_index_from_string(key), dim.max or openpyxl.utils.column_index_from_string(key)
        for c in range(lo, hi + 1):
            cols[c] = (dim.outlineLevel or 0, round(dim.width or 0))
    print("columns", [cols.get(c, (0, 0)) for c in range(1, 6)])
    selection = ws.sheet_view.selection[0]
    print("selection", selection.activeCell, sorted(str(selection.sqref).split()))
    bold = {}
    for key, dim in ws.column_dimensions.items():
        lo, hi = dim.min or openpyxl.utils.column_index_from_string(key), dim.max or openpyxl.utils.column_index_from_string(key)
        for c in (5, 6, 7, 256):
            if lo <= c <= hi: bold[c] = bool(dim.font.b)
    print("bold", [bold.get(c, False) for c in (5, 6, 7, 256)])
