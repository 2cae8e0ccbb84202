#!/usr/bin/python3
"""Writes a flat ODT of 50,000 paragraphs of eight runs each, four of them
formatted (200,000 formatted runs), with a 3x2 table after every 100th
paragraph (500 tables) and a footnote in every 25th paragraph (2,000
footnotes), and converts it to DOC with LibreOffice: the benchmark input.
Usage: make_big_doc.py OUT.doc [PARAGRAPHS] (a smaller count scales all parts
down, for machines where LibreOffice is slow)."""
import os
import subprocess
import sys
import tempfile

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>
 <style:style style:name="P2" style:family="paragraph"><style:paragraph-properties fo:margin-left="0.5in"/></style:style>
 <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic" fo:color="#c00000"/></style:style>
 <style:style style:name="T3" style:family="text"><style:text-properties fo:font-size="14pt" style:text-underline-style="solid" style:text-underline-width="auto" style:text-underline-color="font-color"/></style:style>
 <style:style style:name="T4" style:family="text"><style:text-properties fo:font-size="9pt" fo:color="#0000ff"/></style:style>
</office:automatic-styles>
<office:body><office:text>
"""

TABLE = ('<table:table><table:table-column table:number-columns-repeated="2"/>'
         '<table:table-row><table:table-cell><text:p>cell %d a</text:p></table:table-cell>'
         '<table:table-cell><text:p>cell %d b</text:p></table:table-cell></table:table-row>'
         '<table:table-row><table:table-cell><text:p>cell %d c</text:p></table:table-cell>'
         '<table:table-cell><text:p>cell %d d</text:p></table:table-cell></table:table-row>'
         '<table:table-row><table:table-cell><text:p>cell %d e</text:p></table:table-cell>'
         '<table:table-cell><text:p>cell %d f</text:p></table:table-cell></table:table-row></table:table>\n')

NOTE = ('<text:note text:note-class="footnote"><text:note-citation>%d</text:note-citation>'
        '<text:note-body><text:p>Footnote %d text.</text:p></text:note-body></text:note>')


def main(target, paragraphs=50000):
    work = tempfile.mkdtemp(prefix="ktv-big-doc-")
    source = os.path.join(work, "big.fodt")
    notes = 0
    with open(source, "w", encoding="utf-8") as f:
        f.write(HEAD)
        for i in range(paragraphs):
            note = ""
            if i % 25 == 0:
                notes += 1
                note = NOTE % (notes, notes)
            f.write('<text:p text:style-name="P%d"><text:span text:style-name="T1">P%d</text:span> x '
                    '<text:span text:style-name="T2">r</text:span> y%s <text:span text:style-name="T3">g</text:span> '
                    'z <text:span text:style-name="T4">b</text:span>.</text:p>\n' % (1 + i % 2, i, note))
            if i % 100 == 99:
                f.write(TABLE % ((i,) * 6))
        f.write("</office:text></office:body></office:document>\n")
    profile = "file://" + os.path.join(work, "profile")
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "doc",
                    "--outdir", work, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(os.path.join(work, "big.doc"), target)
    subprocess.run(["rm", "-rf", work], check=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 50000)
