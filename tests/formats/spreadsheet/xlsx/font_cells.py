# make OUT: a workbook whose B1..B3 are bold and red in openpyxl's own terms
# (an alpha-less colour, <b val="1"/>, a font without name or size): a text,
# a number and a blank cell.  show FILE: B1..B3 as openpyxl reads them.
import sys
from openpyxl import Workbook, load_workbook
from openpyxl.styles import Font
if sys.argv[1] == "make":
    wb = Workbook(); ws = wb.active
    ws["A1"] = "plain"; ws["B1"] = "bold red"; ws["B2"] = 7
    for name in ("B1", "B2", "B3"):
        ws[name].font = Font(b=True, color="FF0000")
    wb.save(sys.argv[2])
else:
    ws = load_workbook(sys.argv[2]).active
    for name in ("A1", "B1", "B2", "B3"):
        f = ws[name].font
        rgb = f.color.rgb if f.color is not None and f.color.type == "rgb" else None
        # the theme's text colour of A1 may come back as explicit black
        print(name, bool(f.b), rgb[-6:].upper() if rgb and name != "A1" else None)
