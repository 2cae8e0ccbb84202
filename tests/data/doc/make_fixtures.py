#!/usr/bin/python3
"""Makes the DOC fixtures of the DOC reader tests with LibreOffice.

Writes the HTML, flat-ODT and DOCX (python3-docx) sources, converts each to
DOC with `soffice --headless --convert-to doc`, keeps LibreOffice's own
reading of every DOC (`txt:Text` and `fodt`) beside it, writes `latin8.doc`,
a copy of latin.doc whose pieces are Windows-1252 (LibreOffice writes UTF-16
only), and `sheet.xls`, a workbook that is a compound file but no DOC.
Run it from any folder; it needs libreoffice-writer-nogui,
libreoffice-calc-nogui, python3-olefile and python3-docx.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import olefile

HERE = os.path.dirname(os.path.abspath(__file__))

LATIN_HTML = """<html><head><meta charset="utf-8"><title>t</title></head><body>
<p align="center"><b>Bold words</b> and <i>italic words</i> and <u>underlined words</u> and
<span style="font-size:18pt;color:#ff0000">big red</span> text.</p>
<p style="margin-left:1in">Indented paragraph with caf\u00e9 and na\u00efve letters.</p>
<p align="right">Right aligned, price 5\u20ac.</p>
<p>Plain last paragraph.</p>
</body></html>
"""

FODT_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>
 <style:style style:name="P2" style:family="paragraph"><style:paragraph-properties fo:margin-left="1in" fo:margin-right="0.5in" fo:text-indent="0.25in"/></style:style>
 <style:style style:name="P3" style:family="paragraph"><style:paragraph-properties fo:text-align="end" fo:margin-top="0.1665in" fo:margin-bottom="0.0835in"/></style:style>
 <style:style style:name="P4" style:family="paragraph"><style:paragraph-properties fo:text-align="justify" fo:margin-left="0.5in" fo:text-indent="-0.25in"/></style:style>
 <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
 <style:style style:name="T3" style:family="text"><style:text-properties style:text-underline-style="solid" style:text-underline-width="auto" style:text-underline-color="font-color"/></style:style>
 <style:style style:name="T4" style:family="text"><style:text-properties fo:font-size="18pt" fo:color="#ff0000"/></style:style>
 <style:style style:name="T5" style:family="text"><style:text-properties fo:font-size="9pt" fo:color="#0000ff" fo:font-weight="bold" fo:font-style="italic"/></style:style>
 <style:style style:name="T6" style:family="text"><style:text-properties style:text-underline-style="solid" style:text-underline-type="double" style:text-underline-width="auto" style:text-underline-color="font-color" fo:color="#008000"/></style:style>
</office:automatic-styles>
<office:body><office:text>
"""

FODT_TAIL = """</office:text></office:body></office:document>
"""

NAMESPACES = """xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text\""""

# Plain paragraphs that make "WordDocument" larger than the compound file's
# small-stream limit, which antiword needs.
FILLER = "".join(
    "<text:p>Filler paragraph %d keeps the main stream of this file large enough for every reader: "
    "the quick brown fox jumps over the lazy dog, pack my box with five dozen liquor jugs, how vexingly "
    "quick daft zebras jump, sphinx of black quartz judge my vow, and the five boxing wizards jump quickly "
    "over the fence while the dog sleeps in the sun near the river bank.</text:p>\n" % i for i in range(1, 5))

LISTS_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document """ + NAMESPACES + """>
<office:styles>
 <style:style style:name="Standard" style:family="paragraph" style:class="text"/>
 <style:style style:name="Text_20_body" style:display-name="Text body" style:family="paragraph" style:parent-style-name="Standard" style:class="text"><style:paragraph-properties fo:margin-bottom="0.0972in"/></style:style>
 <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Standard" style:next-style-name="Text_20_body" style:default-outline-level="1" style:class="text"><style:paragraph-properties fo:margin-top="0.1665in"/><style:text-properties fo:font-size="16pt" fo:font-weight="bold"/></style:style>
 <style:style style:name="Quote_20_Custom" style:display-name="Quote Custom" style:family="paragraph" style:parent-style-name="Text_20_body" style:next-style-name="Standard"><style:paragraph-properties fo:margin-left="0.5in"/><style:text-properties fo:font-style="italic"/></style:style>
 <style:style style:name="Strong_20_Custom" style:display-name="Strong Custom" style:family="text"><style:text-properties fo:font-weight="bold" fo:color="#800000"/></style:style>
 <text:list-style style:name="Numbering_20_123" style:display-name="Numbering 123">
  <text:list-level-style-number text:level="1" style:num-suffix="." style:num-format="1"><style:list-level-properties text:list-level-position-and-space-mode="label-alignment"><style:list-level-label-alignment text:label-followed-by="listtab" fo:text-indent="-0.25in" fo:margin-left="0.5in"/></style:list-level-properties></text:list-level-style-number>
  <text:list-level-style-bullet text:level="2" text:bullet-char="\u2022"><style:list-level-properties text:list-level-position-and-space-mode="label-alignment"><style:list-level-label-alignment text:label-followed-by="listtab" fo:text-indent="-0.25in" fo:margin-left="1in"/></style:list-level-properties></text:list-level-style-bullet>
  <text:list-level-style-number text:level="3" style:num-suffix=")" style:num-format="a"><style:list-level-properties text:list-level-position-and-space-mode="label-alignment"><style:list-level-label-alignment text:label-followed-by="listtab" fo:text-indent="-0.25in" fo:margin-left="1.5in"/></style:list-level-properties></text:list-level-style-number>
 </text:list-style>
</office:styles>
<office:body><office:text>
<text:h text:style-name="Heading_20_1" text:outline-level="1">Lists and links</text:h>
<text:p text:style-name="Text_20_body">A body paragraph with <text:span text:style-name="Strong_20_Custom">strong words</text:span> and a <text:a xlink:type="simple" xlink:href="http://example.com/">Example link</text:a> inside.</text:p>
<text:list xml:id="list1" text:style-name="Numbering_20_123">
 <text:list-item><text:p text:style-name="Text_20_body">First item</text:p></text:list-item>
 <text:list-item><text:p text:style-name="Text_20_body">Second item</text:p>
  <text:list><text:list-item><text:p text:style-name="Text_20_body">Bullet one</text:p></text:list-item><text:list-item><text:p text:style-name="Text_20_body">Bullet two</text:p>
   <text:list><text:list-item><text:p text:style-name="Text_20_body">Letter one</text:p></text:list-item></text:list>
  </text:list-item></text:list>
 </text:list-item>
 <text:list-item><text:p text:style-name="Text_20_body">Third item</text:p></text:list-item>
</text:list>
<text:p text:style-name="Quote_20_Custom">A quote between the lists.</text:p>
<text:list text:style-name="Numbering_20_123">
 <text:list-item text:start-value="1"><text:p text:style-name="Text_20_body">Restarted one</text:p></text:list-item>
</text:list>
<text:p text:style-name="Standard">Last <text:bookmark-start text:name="bm1"/>marked<text:bookmark-end text:name="bm1"/> words.</text:p>
""" + FILLER + FODT_TAIL

NOTES_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document """ + NAMESPACES + """>
<office:automatic-styles>
 <style:style style:name="Sect1" style:family="section"><style:section-properties text:dont-balance-text-columns="false"><style:columns fo:column-count="2" fo:column-gap="0.5in"/></style:section-properties></style:style>
 <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="8.5in" fo:page-height="11in" fo:margin-top="1in" fo:margin-bottom="1in" fo:margin-left="1.25in" fo:margin-right="1.25in"/><style:header-style><style:header-footer-properties fo:min-height="0in" fo:margin-bottom="0.2in"/></style:header-style><style:footer-style><style:header-footer-properties fo:min-height="0in" fo:margin-top="0.2in"/></style:footer-style></style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="pm1">
  <style:header><text:p>Odd header</text:p></style:header>
  <style:header-first><text:p>First header</text:p></style:header-first>
  <style:footer><text:p>Odd footer</text:p></style:footer>
 </style:master-page>
</office:master-styles>
<office:body><office:text>
<text:p>Main text with a footnote<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Note one</text:p></text:note-body></text:note> and an end note<text:note text:id="edn1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>End one</text:p></text:note-body></text:note> here.</text:p>
<text:p>Page <text:page-number text:select-page="current">1</text:page-number> of the text.</text:p>
""" + FILLER + """<text:section text:style-name="Sect1" text:name="Section1">
<text:p>First paragraph of the two column section.</text:p>
<text:p>Second paragraph of the two column section.</text:p>
</text:section>
<text:p>After the section.</text:p>
""" + FODT_TAIL

# Two notes of each kind, so that both note text tables are read to their
# ends, and a bookmark.
NOTES2_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document """ + NAMESPACES + """>
<office:body><office:text>
<text:p>Two notes<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Footnote one</text:p></text:note-body></text:note> of each<text:note text:id="ftn2" text:note-class="footnote"><text:note-citation>2</text:note-citation><text:note-body><text:p>Footnote two</text:p></text:note-body></text:note> kind.</text:p>
<text:p>An end note<text:note text:id="edn1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>End note one</text:p></text:note-body></text:note> and <text:bookmark-start text:name="bm1"/>a marked<text:bookmark-end text:name="bm1"/> second<text:note text:id="edn2" text:note-class="endnote"><text:note-citation>ii</text:note-citation><text:note-body><text:p>End note two</text:p></text:note-body></text:note> one.</text:p>
""" + FILLER + FODT_TAIL

TRACKED_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document """ + NAMESPACES + """>
<office:body><office:text>
<text:tracked-changes>
 <text:changed-region xml:id="ct1" text:id="ct1"><text:deletion><office:change-info><dc:creator>Author</dc:creator><dc:date>2024-01-01T00:00:00</dc:date></office:change-info><text:p>removed words </text:p></text:deletion></text:changed-region>
</text:tracked-changes>
<text:p>Kept <text:change text:change-id="ct1"/>text stays.</text:p>
<text:p>Second paragraph.</text:p>
""" + FILLER + FODT_TAIL


def make_table_docx(path):
    """A 3x3 table: the first two cells of row 0 merged, rows 1-2 of column 3 merged; a table nested in a cell."""
    import docx
    document = docx.Document()
    document.add_heading("Tables and merges", level=1)
    document.add_paragraph("Before the table.")
    table = document.add_table(rows=3, cols=3)
    table.style = "Table Grid"
    for r in range(3):
        for c in range(3):
            table.cell(r, c).text = "r%dc%d" % (r, c)
    table.cell(0, 0).merge(table.cell(0, 1)).text = "merged across"
    table.cell(1, 2).merge(table.cell(2, 2)).text = "merged down"
    document.add_paragraph("Between the tables.")
    outer = document.add_table(rows=1, cols=2)
    outer.style = "Table Grid"
    outer.cell(0, 0).text = "outer left"
    inner = outer.cell(0, 1).add_table(rows=2, cols=2)
    for r in range(2):
        for c in range(2):
            inner.cell(r, c).text = "inner r%dc%d" % (r, c)
    for i in range(1, 4):
        document.add_paragraph("Filler paragraph %d keeps the main stream of this file large enough for every reader: "
                               "the quick brown fox jumps over the lazy dog, pack my box with five dozen liquor jugs, "
                               "how vexingly quick daft zebras jump, sphinx of black quartz judge my vow." % i)
    document.save(path)

FORMAT_BODY = """<text:p text:style-name="P1"><text:span text:style-name="T1">Bold</text:span> then <text:span text:style-name="T2">italic</text:span> then <text:span text:style-name="T3">underlined</text:span>.</text:p>
<text:p text:style-name="P2">Indented left and right with a first line <text:span text:style-name="T4">big red</text:span> words.</text:p>
<text:p text:style-name="P3">Right aligned with spacing <text:span text:style-name="T5">small blue bold italic</text:span> end.</text:p>
<text:p text:style-name="P4">Justified hanging <text:span text:style-name="T6">double green</text:span> paragraph text.</text:p>
<text:p>Plain.</text:p>
"""

CYRILLIC_BODY = """<text:p text:style-name="P1"><text:span text:style-name="T1">\u0416\u0438\u0440\u043d\u044b\u0439</text:span> \u0442\u0435\u043a\u0441\u0442 \u0438 <text:span text:style-name="T2">\u043a\u0443\u0440\u0441\u0438\u0432</text:span>.</text:p>
<text:p text:style-name="P2">\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 \u043c\u044f\u0433\u043a\u0438\u0445 \u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445 \u0431\u0443\u043b\u043e\u043a, \u0434\u0430 \u0432\u044b\u043f\u0435\u0439 \u0447\u0430\u044e.</text:p>
<text:p>\u0401\u043b\u043a\u0430 \u2014 <text:span text:style-name="T4">\u043a\u0440\u0430\u0441\u043d\u0430\u044f</text:span>.</text:p>
"""


def make_symbol_docx(path):
    """A paragraph with a Wingdings symbol (w:sym F0E0) between words, which LibreOffice writes as sprmCSymbol."""
    import zipfile
    w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
    body = ('<w:p><w:r><w:t xml:space="preserve">Before </w:t></w:r>'
            '<w:r><w:sym w:font="Wingdings" w:char="F0E0"/></w:r>'
            '<w:r><w:t xml:space="preserve"> after.</w:t></w:r></w:p>'
            '<w:p><w:r><w:t>Second paragraph.</w:t></w:r></w:p>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
                   '2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0"?><w:document %s><w:body>%s</w:body></w:document>' % (w, body))


def soffice(source, target_format, workdir):
    profile = "file://" + os.path.join(tempfile.gettempdir(), "ktv-doc-fixtures-profile")
    infilter = ["--infilter=HTML (StarWriter)"] if source.endswith(".html") else []
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless"] + infilter +
                   ["--convert-to", target_format, "--outdir", workdir, source],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def convert(name, source_text, extension, workdir):
    source = os.path.join(workdir, name + "." + extension)
    if extension == "docx":
        source_text(source)
    else:
        with open(source, "w", encoding="utf-8") as f:
            f.write(source_text)
    soffice(source, "doc", workdir)
    doc = os.path.join(HERE, name + ".doc")
    shutil.copy(os.path.join(workdir, name + ".doc"), doc)
    keep_readings(name, workdir)


def keep_readings(name, workdir):
    """LibreOffice's own text and flat-ODT reading of NAME.doc."""
    doc = os.path.join(HERE, name + ".doc")
    copy = os.path.join(workdir, "read", name + ".doc")
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    shutil.copy(doc, copy)
    soffice(copy, "txt:Text", os.path.dirname(copy))
    soffice(copy, "fodt", os.path.dirname(copy))
    shutil.copy(os.path.join(os.path.dirname(copy), name + ".txt"), os.path.join(HERE, name + ".doc.txt"))
    shutil.copy(os.path.join(os.path.dirname(copy), name + ".fodt"), os.path.join(HERE, name + ".doc.fodt"))


def pieces(word, table, fib_fc_clx, fib_lcb_clx):
    clx = table[fib_fc_clx:fib_fc_clx + fib_lcb_clx]
    pos = 0
    while pos < len(clx):
        if clx[pos] == 2:
            lcb = struct.unpack_from("<I", clx, pos + 1)[0]
            return fib_fc_clx + pos + 5, lcb
        pos += 3 + struct.unpack_from("<h", clx, pos + 1)[0]
    raise ValueError("no piece table")


def make_8bit_copy(source_name, target_name):
    """Rewrites every UTF-16 piece as Windows-1252 in its first half, with the
    FKP and bin-table offsets moved alike."""
    target = os.path.join(HERE, target_name + ".doc")
    shutil.copy(os.path.join(HERE, source_name + ".doc"), target)
    ole = olefile.OleFileIO(target, write_mode=True)
    word = bytearray(ole.openstream("WordDocument").read())
    flags = struct.unpack_from("<H", word, 10)[0]
    table_name = "1Table" if flags & 0x0200 else "0Table"
    table = bytearray(ole.openstream(table_name).read())
    fc_clx, lcb_clx = struct.unpack_from("<iI", word, 418)
    plc, lcb = pieces(word, table, fc_clx, lcb_clx)
    n = (lcb - 4) // 12
    cps = [struct.unpack_from("<i", table, plc + 4 * i)[0] for i in range(n + 1)]
    ranges = []
    for i in range(n):
        pcd = plc + 4 * (n + 1) + 8 * i
        fc = struct.unpack_from("<I", table, pcd + 2)[0]
        if fc & 0x40000000:
            continue
        count = cps[i + 1] - cps[i]
        text = word[fc:fc + 2 * count].decode("utf-16-le")
        word[fc:fc + 2 * count] = text.encode("cp1252") + b"\0" * count
        struct.pack_into("<I", table, pcd + 2, (2 * fc) | 0x40000000)
        ranges.append((fc, fc + 2 * count))

    def moved(b):
        for start, end in ranges:
            if start <= b <= end:
                return start + (b - start) // 2
        return b

    for fc_pair in (250, 258):
        fc_bte, lcb_bte = struct.unpack_from("<iI", word, fc_pair)
        count = (lcb_bte - 4) // 8
        for i in range(count + 1):
            at = fc_bte + 4 * i
            struct.pack_into("<i", table, at, moved(struct.unpack_from("<i", table, at)[0]))
        for i in range(count):
            page = (struct.unpack_from("<I", table, fc_bte + 4 * (count + 1) + 4 * i)[0] & 0x3FFFFF) * 512
            crun = word[page + 511]
            for k in range(crun + 1):
                at = page + 4 * k
                struct.pack_into("<i", word, at, moved(struct.unpack_from("<i", word, at)[0]))
    for at in (24, 28):
        struct.pack_into("<i", word, at, moved(struct.unpack_from("<i", word, at)[0]))
    ole.write_stream("WordDocument", bytes(word))
    ole.write_stream(table_name, bytes(table))
    ole.close()


def main():
    workdir = tempfile.mkdtemp(prefix="ktv-doc-fixtures-")
    try:
        convert("latin", LATIN_HTML, "html", workdir)
        convert("format", FODT_HEAD + FORMAT_BODY + FODT_TAIL, "fodt", workdir)
        convert("cyrillic", FODT_HEAD + CYRILLIC_BODY + FODT_TAIL, "fodt", workdir)
        make_8bit_copy("latin", "latin8")
        keep_readings("latin8", workdir)
        convert("lists", LISTS_FODT, "fodt", workdir)
        convert("notes", NOTES_FODT, "fodt", workdir)
        convert("notes2", NOTES2_FODT, "fodt", workdir)
        convert("table", make_table_docx, "docx", workdir)
        convert("tracked", TRACKED_FODT, "fodt", workdir)
        convert("symbol", make_symbol_docx, "docx", workdir)
        csv = os.path.join(workdir, "sheet.csv")
        with open(csv, "w") as f:
            f.write("a,b\n1,2\n")
        soffice(csv, "xls", workdir)
        shutil.copy(os.path.join(workdir, "sheet.xls"), os.path.join(HERE, "sheet.xls"))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
