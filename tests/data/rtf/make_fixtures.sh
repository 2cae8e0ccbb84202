#!/usr/bin/env bash
# Makes the RTF reader's fixtures with independent tools and keeps their
# views of them beside them:
#   sample.rtf        LibreOffice's RTF of a python3-docx document
#   sample.txt        LibreOffice's text of sample.rtf
#   sample-docx.json  python3-docx's view of the source document
#   international.rtf LibreOffice's RTF of text beyond the ANSI code page
#   international.txt LibreOffice's text of international.rtf
#   notes.rtf         pandoc's RTF of notes.md
#   notes.json        pandoc's JSON of notes.md
#   codepages/*.rtf   hand-written RTF over code pages, escapes and binary data
#   codepages/*.txt   LibreOffice's text of each
#   tables.rtf        LibreOffice's RTF of a python3-docx document with merged
#                     and nested table cells and a landscape second section
#   tables-docx.json  python3-docx's view of that document's tables and sections
#   links.rtf         pandoc's RTF of links.md
#   links-libreoffice.rtf  LibreOffice's RTF of pandoc's DOCX of links.md
#   links.json        pandoc's JSON of links.md
# Needs /usr/bin/python3 with python3-docx, soffice (libreoffice-writer) and
# pandoc.  Run from anywhere; LibreOffice is slow, so the results are committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

/usr/bin/python3 - "$work/sample.docx" "$here/sample-docx.json" <<'PY'
import json, sys
import docx
from docx.shared import Pt, RGBColor, Inches
from docx.enum.text import WD_ALIGN_PARAGRAPH, WD_TAB_ALIGNMENT, WD_TAB_LEADER

d = docx.Document()
p = d.add_paragraph()
p.add_run("Bold").bold = True
p.add_run(" and ")
p.add_run("italic").italic = True
p.add_run(" text.")
p = d.add_paragraph()
r = p.add_run("Big Arial"); r.font.size = Pt(20); r.font.name = "Arial"
p.add_run(" then ")
r = p.add_run("red mono"); r.font.name = "Courier New"; r.font.color.rgb = RGBColor(255, 0, 0)
p = d.add_paragraph("Centred paragraph"); p.alignment = WD_ALIGN_PARAGRAPH.CENTER
p = d.add_paragraph("Indented paragraph with a first line")
p.paragraph_format.left_indent = Inches(1)
p.paragraph_format.first_line_indent = Inches(0.5)
p = d.add_paragraph("Name\tPage")
p.paragraph_format.tab_stops.add_tab_stop(Inches(5), WD_TAB_ALIGNMENT.RIGHT, WD_TAB_LEADER.DOTS)
d.sections[0].header.paragraphs[0].text = "H"
d.sections[0].footer.paragraphs[0].text = "F"
d.save(sys.argv[1])

def name(value):
    # "CENTER (1)" in older python-docx, an enum member in newer ones
    return None if value is None else getattr(value, "name", str(value).split(" ")[0])

def twips(length):
    return None if length is None else int(length.twips)

def view(paragraph):
    runs = []
    for run in paragraph.runs:
        font = run.font
        runs.append({
            "text": run.text,
            "bold": run.bold,
            "italic": run.italic,
            "halfPoints": None if font.size is None else int(font.size.pt * 2),
            "font": font.name,
            "color": None if font.color.rgb is None else str(font.color.rgb),
        })
    f = paragraph.paragraph_format
    return {
        "text": paragraph.text,
        "alignment": name(paragraph.alignment),
        "leftIndent": twips(f.left_indent),
        "firstLineIndent": twips(f.first_line_indent),
        "tabs": [{"position": twips(t.position), "alignment": name(t.alignment), "leader": name(t.leader)}
                 for t in f.tab_stops],
        "runs": runs,
    }

# Text beyond the ANSI code page, which LibreOffice writes as Unicode escapes
# with associated fonts.
w = docx.Document()
p = w.add_paragraph()
p.add_run("Привет, мир \u2014 ")
p.add_run("日本語").bold = True
p.add_run(" \u20ac 5")
w.add_paragraph("Ελληνικά, čeština, 中文 \U0001F600")
w.save(sys.argv[1].replace("sample", "international"))

source = docx.Document(sys.argv[1])
section = source.sections[0]
json.dump({
    "paragraphs": [view(p) for p in source.paragraphs],
    "header": [p.text for p in section.header.paragraphs],
    "footer": [p.text for p in section.footer.paragraphs],
}, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False, indent=1)
PY

/usr/bin/python3 - "$work/tables.docx" "$here/tables-docx.json" <<'PY'
import json, sys
import docx
from docx.shared import Twips
from docx.enum.section import WD_ORIENT, WD_SECTION
from docx.oxml.ns import qn

d = docx.Document()
d.add_paragraph("Before the table")
t = d.add_table(rows=3, cols=3)
t.style = "Table Grid"
for r in range(3):
    for c in range(3):
        t.cell(r, c).text = f"r{r}c{c}"
t.cell(0, 1).merge(t.cell(0, 2))
t.cell(1, 0).merge(t.cell(2, 0))
inner = t.cell(0, 0).add_table(rows=2, cols=2)
for r in range(2):
    for c in range(2):
        inner.cell(r, c).text = f"n{r}{c}"
d.add_paragraph("After the table")
d.sections[0].header.paragraphs[0].text = "Portrait header"
s = d.add_section(WD_SECTION.NEW_PAGE)
s.orientation = WD_ORIENT.LANDSCAPE
s.page_width, s.page_height = Twips(16838), Twips(11906)
s.different_first_page_header_footer = True
s.header.is_linked_to_previous = False
s.header.paragraphs[0].text = "Landscape header"
s.first_page_header.is_linked_to_previous = False
s.first_page_header.paragraphs[0].text = "First page header"
d.add_paragraph("Landscape page")
d.save(sys.argv[1])

# The tables as the XML has them: each row's cells with their spans and
# vertical merges, and the tables nested in each cell.
def table_view(tbl):
    rows = []
    for tr in tbl.iterchildren(qn("w:tr")):
        pr = tr.find(qn("w:trPr"))
        def grid(name):
            e = None if pr is None else pr.find(qn(name))
            return 0 if e is None else int(e.get(qn("w:val")))
        cells = []
        for tc in tr.iterchildren(qn("w:tc")):
            cells.append({
                "span": tc.grid_span,
                "vmerge": tc.vMerge,
                "text": "\n".join("".join(t.text for t in p.iter(qn("w:t"))) for p in tc.iterchildren(qn("w:p"))),
                "tables": [table_view(inner) for inner in tc.iterchildren(qn("w:tbl"))],
            })
        rows.append({"gridBefore": grid("w:gridBefore"), "gridAfter": grid("w:gridAfter"), "cells": cells})
    return {"columns": len(tbl.find(qn("w:tblGrid")).findall(qn("w:gridCol"))), "rows": rows}

source = docx.Document(sys.argv[1])
def header_text(header):
    return None if header.is_linked_to_previous else [p.text for p in header.paragraphs]
json.dump({
    "tables": [table_view(t._tbl) for t in source.tables],
    "sections": [{
        "width": int(s.page_width.twips), "height": int(s.page_height.twips),
        "landscape": s.orientation == WD_ORIENT.LANDSCAPE,
        "differentFirstPage": s.different_first_page_header_footer,
        "header": header_text(s.header),
        "firstPageHeader": header_text(s.first_page_header) if s.different_first_page_header_footer else None,
    } for s in source.sections],
}, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False, indent=1)
PY

mkdir -p "$here/codepages"
/usr/bin/python3 - "$here/codepages" <<'PY'
import sys, os
out = sys.argv[1]
files = {
    # Cyrillic bytes in the document's code page, and a font without a character set.
    "cp1251.rtf": rb"{\rtf1\ansi\ansicpg1251\deff0{\fonttbl{\f0 Arial;}{\f1\fcharset204 Times New Roman Cyr;}}"
                  rb"\f0 \'cf\'f0\'e8\'e2\'e5\'f2\par \f1 \'ec\'e8\'f0\par}",
    # Double-byte characters as hex pairs in Japanese and Chinese fonts.
    "dbcs.rtf": rb"{\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fcharset0 Arial;}{\f1\fcharset128 MS Mincho;}{\f2\fcharset134 SimSun;}}"
                rb"\f1 \'93\'fa\'96\'7b\'8c\'ea\par \f2 \'d6\'d0\'ce\'c4\par \f1 a\'82\'a0b\par}",
    # Unicode escapes with skip counts of 0, 1 and 2, and a surrogate pair.
    "unicode.rtf": rb"{\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 \uc1\u8364?x\par"
                   rb"\uc2\u1046\'3f\'3fy\par \uc0\u1046 z\par \uc1\u-10179?\u-8704?\par}",
    # Hex pairs in Greek and Central European fonts, escaped symbols and special characters.
    "hex.rtf": rb"{\rtf1\ansi{\fonttbl{\f0\fcharset161 Arial Greek;}{\f1\fcharset238 Arial CE;}}"
               rb"\f0 \'e1\'e2\'e3\par \f1 \'b9\'e6\par \plain a\{b\}c\\d\tab e\emdash f\lquote g\rquote\par}",
    # Binary data with braces and backslashes in it, in a skipped group and in the text.
    "bin.rtf": rb"{\rtf1\ansi a{\*\foo\bin4 {\}}b}c\par d\bin2 {}e\par}",
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY

cd "$work"
soffice --headless --convert-to rtf --outdir "$work" "$work/sample.docx" >/dev/null 2>&1
soffice --headless --convert-to rtf --outdir "$work" "$work/international.docx" >/dev/null 2>&1
soffice --headless --convert-to rtf --outdir "$work" "$work/tables.docx" >/dev/null 2>&1
cp "$work/sample.rtf" "$work/international.rtf" "$work/tables.rtf" "$here/"
soffice --headless --convert-to txt:Text --outdir "$here" "$here/sample.rtf" "$here/international.rtf" >/dev/null 2>&1
soffice --headless --convert-to txt:Text --outdir "$here/codepages" "$here"/codepages/*.rtf >/dev/null 2>&1

printf '%s\n' 'A paragraph with **bold words** and *italic words* and a note.[^1]' '' \
  'Second paragraph with **strong** text.' '' '[^1]: The footnote text.' > "$here/notes.md"
pandoc -s -o "$here/notes.rtf" "$here/notes.md"
pandoc -t json -o "$here/notes.json" "$here/notes.md"

printf '%s\n' 'See [the example site](http://example.com/a?b=1&c=2) and' \
  '[a second **bold** link](https://example.org/path "Title") here.' > "$here/links.md"
pandoc -s -o "$here/links.rtf" "$here/links.md"
pandoc -t json -o "$here/links.json" "$here/links.md"
pandoc -o "$work/links.docx" "$here/links.md"
mkdir -p "$work/links"
soffice --headless --convert-to rtf --outdir "$work/links" "$work/links.docx" >/dev/null 2>&1
cp "$work/links/links.rtf" "$here/links-libreoffice.rtf"
