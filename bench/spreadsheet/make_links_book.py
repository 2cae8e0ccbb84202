# A workbook of 20,000 hyperlinks (web, mail, file and in-book targets, a
# tenth with a tooltip) and 2,000 cell-is and expression rules with fonts,
# borders and fills over 100,000 cells (python3-openpyxl).
import sys
from openpyxl import Workbook
from openpyxl.formatting.rule import CellIsRule, FormulaRule
from openpyxl.styles import Border, Font, PatternFill, Side

wb = Workbook()
ws = wb.active
ws.title = "Data"
wb.create_sheet("Other")
for r in range(1, 10001):
    for c in range(1, 11):
        ws.cell(row=r, column=c, value=(r * 7 + c * 13) % 100)
targets = ["https://example.com/page/%d?q=%d", "mailto:user%d@example.com?subject=%d", "../docs/file%d-%d.txt",
           "ftp://ftp.example.com/pub/%d/%d"]
for i in range(20000):
    cell = ws.cell(row=i % 10000 + 1, column=12 + i // 10000)
    cell.value = "link %d" % i
    if i % 5 == 4:
        cell.hyperlink = "#Other!A%d" % (i % 1000 + 1)
    else:
        cell.hyperlink = targets[i % 4] % (i, i)
    if i % 10 == 0:
        cell.hyperlink.tooltip = "Tip %d" % i
red = PatternFill(start_color="FFFF0000", end_color="FFFF0000", fill_type="solid")
for i in range(2000):
    rng = "A%d:J%d" % (i * 5 + 1, i * 5 + 5)
    if i % 2:
        ws.conditional_formatting.add(rng, CellIsRule(operator="between", formula=["10", str(20 + i % 50)], fill=red))
    else:
        ws.conditional_formatting.add(rng, FormulaRule(formula=["$A%d>B%d" % (i * 5 + 1, i * 5 + 1)],
                                      font=Font(bold=True, color="FF0000FF"), border=Border(left=Side("thin"))))
wb.save(sys.argv[1])
