# The structure fixtures of the DOCX reader, made by python-docx:
#   make_structure_fixtures.py OUT_DIR   writes styles.docx: a basedOn chain
#     of paragraph styles with a next style, a character style, a table style
#     based on "Table Grid" and a table of that style with merged cells
#   make_structure_fixtures.py list FILE  prints what python-docx reports:
#     one line per style (type, name, base name, linked and next style names),
#     then per table row the cells as the XML has them (span, vertical merge)
import os
import sys

import docx
from docx.enum.style import WD_STYLE_TYPE
from docx.oxml.ns import qn
from docx.shared import Pt


def make(out):
    os.makedirs(out, exist_ok=True)
    d = docx.Document()
    styles = d.styles
    base = styles.add_style("Base Para", WD_STYLE_TYPE.PARAGRAPH)
    base.base_style = styles["Normal"]
    base.font.size = Pt(13)
    derived = styles.add_style("Derived Para", WD_STYLE_TYPE.PARAGRAPH)
    derived.base_style = base
    derived.font.bold = True
    leaf = styles.add_style("Leaf Para", WD_STYLE_TYPE.PARAGRAPH)
    leaf.base_style = derived
    leaf.next_paragraph_style = base
    accent = styles.add_style("Accent Char", WD_STYLE_TYPE.CHARACTER)
    accent.base_style = styles["Default Paragraph Font"]
    accent.font.italic = True
    grid = styles.add_style("Custom Grid", WD_STYLE_TYPE.TABLE)
    grid.base_style = styles["Table Grid"]
    d.add_paragraph("Base text", style=base)
    d.add_paragraph("Derived text", style=derived)
    p = d.add_paragraph("Leaf text ", style=leaf)
    p.add_run("accent", style=accent)
    d.add_heading("Heading text", level=1)
    table = d.add_table(rows=3, cols=3)
    table.style = grid
    for r, row in enumerate(table.rows):
        for c, cell in enumerate(row.cells):
            cell.text = f"r{r}c{c}"
    table.cell(0, 0).merge(table.cell(0, 1))
    table.cell(1, 2).merge(table.cell(2, 2))
    d.add_paragraph("After")
    d.save(os.path.join(out, "styles.docx"))


def name_of(styles_by_id, element, tag):
    found = element.find(qn(tag))
    if found is None:
        return "-"
    style = styles_by_id.get(found.get(qn("w:val")))
    return style.name if style is not None else "-"


def listing(path):
    d = docx.Document(path)
    by_id = {s.style_id: s for s in d.styles}
    for s in d.styles:
        base_style = getattr(s, "base_style", None)
        base = base_style.name if base_style is not None else "-"
        print(f"style {int(s.type)} {s.name!r} base={base!r} link={name_of(by_id, s.element, 'w:link')!r}"
              f" next={name_of(by_id, s.element, 'w:next')!r}")
    for t, table in enumerate(d.tables):
        grid = [col.get(qn("w:w")) for col in table._tbl.tblGrid.findall(qn("w:gridCol"))]
        print(f"table {t} grid={len(grid)}")
        for r, tr in enumerate(table._tbl.tr_lst):
            cells = []
            for tc in tr.tc_lst:
                merge = tc.tcPr.find(qn("w:vMerge")) if tc.tcPr is not None else None
                state = "-" if merge is None else (merge.get(qn("w:val")) or "continue")
                cells.append(f"{tc.grid_span}:{state}")
            print(f"row {r} " + " ".join(cells))


if sys.argv[1] == "list":
    listing(sys.argv[2])
else:
    make(sys.argv[1])
