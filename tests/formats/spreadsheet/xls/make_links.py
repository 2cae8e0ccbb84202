# Writes the workbook that LibreOffice turns into links.xls: hyperlinks of
# every target kind (https with a tooltip, ftp, mailto, a relative file, a
# cell of another sheet) and conditional formats (cell-is rules with one
# and two areas, an expression with a relative reference, differential
# fonts, borders, fills and a number format).
import sys
from openpyxl import Workbook
from openpyxl.formatting.rule import CellIsRule, FormulaRule
from openpyxl.styles import Font, PatternFill, Border, Side
from openpyxl.styles.differential import DifferentialStyle
from openpyxl.formatting.rule import Rule
from openpyxl.worksheet.hyperlink import Hyperlink

wb = Workbook()
ws = wb.active
ws.title = "Sheet1"
other = wb.create_sheet("Sheet2")
other["A1"] = "target"
for r in range(1, 11):
    for c in range(2, 7):
        ws.cell(row=r, column=c, value=r * c)

links = [("A1", "https://example.com/path?q=1", "Example tip"),
         ("A2", "ftp://ftp.example.com/pub/file.txt", None),
         ("A3", "mailto:someone@example.com", None),
         ("A4", "../docs/report.txt", None)]
for ref, target, tip in links:
    ws[ref] = "link " + ref
    ws[ref].hyperlink = target
    if tip:
        ws[ref].hyperlink.tooltip = tip
ws["A5"] = "internal"
ws["A5"].hyperlink = Hyperlink(ref="A5", location="Sheet2!A1", display="internal")

red = PatternFill(start_color="FFFF0000", end_color="FFFF0000", fill_type="solid")
ws.conditional_formatting.add("B1:B10", CellIsRule(operator="between", formula=["2", "8"], fill=red))
ws.conditional_formatting.add("C1:C5 E1:E5", CellIsRule(operator="greaterThan", formula=["10"],
                              font=Font(bold=True, italic=True, color="FF0000FF")))
ws.conditional_formatting.add("D1:D10", FormulaRule(formula=["$B1>5"], border=Border(left=Side("thin", color="FF00FF00"),
                              bottom=Side("double", color="FF00FF00")), font=Font(strike=True, underline="single")))
style = DifferentialStyle(font=Font(color="FF008000"), numFmt=None)
from openpyxl.styles.numbers import NumberFormat
style.numFmt = NumberFormat(numFmtId=164, formatCode="0.000")
ws.conditional_formatting.add("F1:F10", Rule(type="cellIs", operator="lessThan", formula=["20"], dxf=style))
ws.conditional_formatting.add("B1:F10", CellIsRule(operator="equal", formula=['"abc"'], fill=PatternFill(
    fill_type="darkGrid", start_color="FF00FFFF", end_color="FFFFFF00")))
wb.save(sys.argv[1])
