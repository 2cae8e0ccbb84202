#!/usr/bin/python3
"""Writes a flat ODT of 25,000 paragraphs of eight runs each, four of them
formatted (200,000 runs), and converts it to DOC with LibreOffice: the benchmark input.
Usage: make_big_doc.py OUT.doc"""
import os
import subprocess
import sys
import tempfile

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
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


def main(target):
    work = tempfile.mkdtemp(prefix="ktv-big-doc-")
    source = os.path.join(work, "big.fodt")
    with open(source, "w", encoding="utf-8") as f:
        f.write(HEAD)
        for i in range(25000):
            f.write('<text:p text:style-name="P%d"><text:span text:style-name="T1">Paragraph %d</text:span> '
                    'plain words <text:span text:style-name="T2">italic red words</text:span> more '
                    '<text:span text:style-name="T3">large underlined</text:span> and '
                    '<text:span text:style-name="T4">small blue text</text:span> end.</text:p>\n' % (1 + i % 2, i))
        f.write("</office:text></office:body></office:document>\n")
    profile = "file://" + os.path.join(work, "profile")
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "doc",
                    "--outdir", work, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(os.path.join(work, "big.doc"), target)
    subprocess.run(["rm", "-rf", work], check=True)


if __name__ == "__main__":
    main(sys.argv[1])
