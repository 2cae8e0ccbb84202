# Writes book.xlsx with openpyxl: the workbook the XLSX reader tests compare with openpyxl.
import sys, datetime
from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill, Border, Side
from openpyxl.workbook.defined_name import DefinedName
wb = Workbook()
s1 = wb.active; s1.title = "Sheet1"
s2 = wb.create_sheet("Sheet2"); s3 = wb.create_sheet("Sheet3")
s1["A1"] = "Hello"; s1["B1"] = 42; s1["C1"] = True; s1["D1"] = datetime.date(2024, 2, 29)
s1["A2"] = 3.25; s1["B2"] = 0.125; s1["B2"].number_format = "0.00%"
s1["B1"].font = Font(bold=True, color="FFFF0000")
s1["B1"].fill = PatternFill("solid", fgColor="FFFFFF00")
thin = Side(style="thin", color="FF000000")
s1["C2"].border = Border(left=thin, right=thin, top=thin, bottom=thin); s1["C2"] = "boxed"
s1.merge_cells("A5:B6"); s1["A5"] = "merged"
s1["A3"] = "link"; s1["A3"].hyperlink = "https://example.com/"
s1["B3"] = "internal"; s1["B3"].hyperlink = "#Sheet2!A1"
s1["C3"] = "=Sheet2!B2*2"
s2["B2"] = 21
# texts of blanks and with blanks at their ends (shared strings)
s2["A4"] = " "; s2["B4"] = "  lead"; s2["C4"] = "trail  "
wb.defined_names.append(DefinedName("Total", attr_text="Sheet2!$B$2"))
s1.print_area = "A1:D6"
s1.freeze_panes = "B2"
s1.sheet_view.zoomScale = 150
s3.sheet_state = "hidden"
s1.protection.sheet = True
wb.save(sys.argv[1])
