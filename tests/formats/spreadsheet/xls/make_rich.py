# Writes the workbook that LibreOffice turns into rich.xls: every cell
# type, fonts, fills, borders, number formats, formulas of many kinds,
# names, a hidden sheet, frozen panes and sheet protection.
import sys, datetime
from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill, Border, Side, Alignment
from openpyxl.workbook.defined_name import DefinedName

wb = Workbook()
ws = wb.active
ws.title = "Data"
values = [1, -7, 123456789, 0.5, -0.015, 1e-9, 3.14159265358979, 2 ** 40, "plain", "Grüße €", "漢字テスト",
          "", True, False, datetime.date(2024, 2, 29), datetime.datetime(2001, 1, 1, 13, 30)]
formats = ["General", "0", "0.00", "#,##0", "#,##0.00", "0%", "0.00%", "0.00E+00", "@", "yyyy-mm-dd", "hh:mm:ss",
           "[Red]0.00;[Blue]-0.00", "# ?/?", "$#,##0.00", "mm/dd/yy hh:mm", "d-mmm-yy"]
colors = ["FF0000", "00FF00", "0000FF", "FFFF00", "800080", "008080", "C0C0C0", "FF9900"]
sides = ["thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed", "dashDot", "mediumDashDot",
         "dashDotDot", "mediumDashDotDot", "slantDashDot"]
patterns = ["solid", "darkGray", "mediumGray", "lightGray", "gray125", "gray0625", "darkHorizontal", "darkVertical",
            "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical", "lightDown", "lightUp",
            "lightGrid", "lightTrellis"]
for i, v in enumerate(values):
    c = ws.cell(row=i + 1, column=1, value=v)
    c.number_format = formats[i % len(formats)]
    c.font = Font(name=["Arial", "Calibri", "Times New Roman", "Courier New"][i % 4], size=8 + i % 9, bold=i % 2 == 0,
                  italic=i % 3 == 0, underline="single" if i % 5 == 0 else None, strike=i % 7 == 0,
                  color=colors[i % len(colors)])
for i, p in enumerate(patterns):
    c = ws.cell(row=i + 1, column=2, value=i)
    c.fill = PatternFill(p, fgColor=colors[i % len(colors)], bgColor=colors[(i + 3) % len(colors)])
for i, s in enumerate(sides):
    c = ws.cell(row=i + 1, column=3, value="b%d" % i)
    c.border = Border(left=Side(s, color=colors[i % 8]), right=Side(sides[(i + 1) % len(sides)]),
                      top=Side(sides[(i + 2) % len(sides)]), bottom=Side(sides[(i + 3) % len(sides)], color="0000FF"))
    c.alignment = Alignment(horizontal=["left", "center", "right", "fill", "justify"][i % 5],
                            vertical=["top", "center", "bottom"][i % 3], wrap_text=i % 2 == 0, indent=i % 3 if i % 5 == 0 else 0)
# Formulas (LibreOffice keeps their results in the XLS; it writes whole rows such as 2:2 as #REF!).
formulas = ["=A1+A2", "=A3*2-A4/4", "=SUM(A1:A8)", "=SUM(A:A)", "=AVERAGE(A1:A4)", '=IF(A1>0,"pos","neg")',
            "=CHOOSE(2,10,20,30)", "=VLOOKUP(2,B1:C5,2,FALSE)", "=MAX(A1:A8)-MIN(A1:A8)", "=ROUND(A7,3)",
            '=CONCATENATE(A9," ",A10)', '=A9&"!"', "=Other!B2*2", "=SUM(Other!A1:B3)", "=rate*10", "=-A2%",
            "=2^10", "=A1<>A2", "=ISERROR(1/0)", "=1/0", "=NA()", "=LEN(A11)", "=TODAY()>0", "=SUM(B2:C2)",
            "=COUNTIF(A1:A8,\">0\")", "=SUMPRODUCT(A1:A3,A4:A6)", "=IF(AND(A1>0,A2<0),1,0)", "=INDEX(B1:B5,3)",
            "=MOD(17,5)", "=ABS(A2)", "=INT(-2.5)", "=TEXT(A1,\"0.00\")"]
for i, f in enumerate(formulas):
    ws.cell(row=i + 1, column=5, value=f)
# A filled-down block (a shared formula in the XLS) and an array formula.
for r in range(1, 11):
    ws.cell(row=r, column=6, value="=A%d*3+B%d" % (r, r))
ws["G1"] = "=B1:B3*2"
ws.formula_attributes["G1"] = {"t": "array", "ref": "G1:G3"}
ws.merge_cells("H2:I4")
ws["H2"] = "merged"
ws.freeze_panes = "B3"
ws.protection.sheet = True
ws.protection.formatCells = False

other = wb.create_sheet("Other")
for r in range(1, 4):
    for c in range(1, 3):
        other.cell(row=r, column=c, value=r * 10 + c)
hidden = wb.create_sheet("Hidden")
hidden.sheet_state = "hidden"
hidden["A1"] = "secret"
wb.defined_names.append(DefinedName("rate", attr_text="Other!$A$1"))
wb.defined_names.append(DefinedName("block", attr_text="Data!$A$1:$B$4"))
wb.save(sys.argv[1])
