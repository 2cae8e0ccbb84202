# Writes repeats.ods with python3-odf: header rows, a 3 x 2 span at B2 with
# its covered cells, four blanks of one text:s, a repeated unstyled cell run
# with a value, a valued row repeated three times and a formula.
import sys
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableColumn, TableRow, TableCell, CoveredTableCell, TableHeaderRows
from odf.text import P, S

doc = OpenDocumentSpreadsheet()
table = Table(name="Data")
table.addElement(TableColumn(numbercolumnsrepeated=6))

def number(v, **kw):
    c = TableCell(valuetype="float", value=v, **kw)
    c.addElement(P(text=str(v)))
    return c

def text(t, **kw):
    c = TableCell(valuetype="string", **kw)
    c.addElement(P(text=t))
    return c

header = TableHeaderRows()
r1 = TableRow()
r1.addElement(number(1)); r1.addElement(text("Head"))
header.addElement(r1)
table.addElement(header)

r2 = TableRow()
r2.addElement(number(2))
r2.addElement(text("Span", numbercolumnsspanned=3, numberrowsspanned=2))
r2.addElement(CoveredTableCell(numbercolumnsrepeated=2))
c = TableCell(valuetype="string")
p = P(text="a"); p.addElement(S(c=4)); p.addText("b"); c.addElement(p)
r2.addElement(c)
table.addElement(r2)

r3 = TableRow()
r3.addElement(number(3))
r3.addElement(CoveredTableCell(numbercolumnsrepeated=3))
r3.addElement(number(7, numbercolumnsrepeated=2))
table.addElement(r3)

r4 = TableRow(numberrowsrepeated=3)
r4.addElement(number(10)); r4.addElement(text("rep"))
table.addElement(r4)

r7 = TableRow()
f = TableCell(valuetype="float", value=6, formula="of:=SUM([.A1:.A3])")
f.addElement(P(text="6"))
r7.addElement(f)
table.addElement(r7)

doc.spreadsheet.addElement(table)
doc.save(sys.argv[1])
