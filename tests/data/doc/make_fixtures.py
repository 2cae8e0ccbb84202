#!/usr/bin/python3
"""Makes the DOC fixtures of the DOC reader tests with LibreOffice.

Writes the HTML and flat-ODT sources, converts each to DOC with
`soffice --headless --convert-to doc`, keeps LibreOffice's own reading of
every DOC (`txt:Text` and `fodt`) beside it, and writes `latin8.doc`, a copy
of latin.doc whose pieces are Windows-1252 (LibreOffice writes UTF-16 only).
Run it from any folder; it needs libreoffice-writer-nogui and python3-olefile.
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


def soffice(source, target_format, workdir):
    profile = "file://" + os.path.join(tempfile.gettempdir(), "ktv-doc-fixtures-profile")
    infilter = ["--infilter=HTML (StarWriter)"] if source.endswith(".html") else []
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless"] + infilter +
                   ["--convert-to", target_format, "--outdir", workdir, source],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def convert(name, source_text, extension, workdir):
    source = os.path.join(workdir, name + "." + extension)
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
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
