# Writes the DOCX reader's fixtures into a folder: b.docx by python-docx
# (paragraph and run formatting, a landscape A4 section, header and footer)
# and hand-made packages (zipfile) with one damage or oddity each.
# usage: make_reader_fixtures.py OUT_DIR
import io
import os
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'
WPS = 'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"'
X = 'xmlns:x="urn:example:unsupported"'
ROOT_RELS = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
             'officeDocument" Target="word/document.xml"/></Relationships>')


def document(body, extra=""):
    return f'<?xml version="1.0"?><w:document {W} {R} {MC} {WPS} {X} {extra}><w:body>{body}</w:body></w:document>'


def para(text):
    return f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def package(name, parts):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, data in parts.items():
            z.writestr(part, data)


def plain(name, body, rels=True):
    parts = {"word/document.xml": document(body)}
    if rels:
        parts["_rels/.rels"] = ROOT_RELS
    package(name, parts)


full = document(para("Before the cut") + para("Second paragraph") + para("Lost after the cut"))
package("cut.docx", {"_rels/.rels": ROOT_RELS, "word/document.xml": full[: full.index("Lost") - 20]})
plain("alternate.docx",
      '<w:p><mc:AlternateContent><mc:Choice Requires="x"><w:r><w:t>Choice text</w:t></w:r></mc:Choice>'
      '<mc:Fallback><w:r><w:t>Fallback text</w:t></w:r></mc:Fallback></mc:AlternateContent></w:p>')
plain("sdt.docx",
      '<w:sdt><w:sdtPr><w:alias w:val="Box"/></w:sdtPr><w:sdtContent>' + para("Inside control") +
      '</w:sdtContent></w:sdt>' + para("After control"))
plain("tracked.docx",
      '<w:p><w:r><w:t xml:space="preserve">Kept </w:t></w:r><w:ins w:id="1" w:author="a"><w:r><w:t xml:space="preserve">inserted </w:t></w:r></w:ins>'
      '<w:del w:id="2" w:author="a"><w:r><w:delText>deleted </w:delText></w:r></w:del>'
      '<w:moveFrom w:id="3" w:author="a"><w:r><w:t>movedaway </w:t></w:r></w:moveFrom>'
      '<w:moveTo w:id="4" w:author="a"><w:r><w:t>movedhere</w:t></w:r></w:moveTo></w:p>')
package("norels.docx", {"document.xml": document(para("Root document"))})
plain("badbool.docx", '<w:p><w:r><w:rPr><w:b w:val="True"/></w:rPr><w:t>x</w:t></w:r></w:p>')
plain("fields.docx",
      '<w:p><w:fldSimple w:instr=" PAGE "><w:r><w:t>7</w:t></w:r></w:fldSimple>'
      '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> IF 1 </w:instrText></w:r>'
      '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> MERGEFIELD a </w:instrText></w:r>'
      '<w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
      '<w:r><w:t>res</w:t></w:r></w:p><w:p><w:r><w:t>next</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>'
      '<w:bookmarkStart w:id="0" w:name="mark"/><w:r><w:t>word</w:t></w:r><w:bookmarkEnd w:id="0"/>'
      '<w:r><w:br w:type="page"/><w:sym w:font="Wingdings" w:char="F0E0"/><w:tab/></w:r></w:p>')


# Alternative chunks the reader leaves out, and chunks nested without end.
CHUNK = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk"


def rels(items):
    body = "".join(f'<Relationship Id="{i}" Type="{t}" Target="{target}"{mode}/>' for i, t, target, mode in items)
    return f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{body}</Relationships>'


def chunked(body, chunks):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("word/document.xml", document(body))
        z.writestr("word/_rels/document.xml.rels", rels([(i, CHUNK, name, "") for i, name, _ in chunks]))
        for _, name, content in chunks:
            if content is not None:
                z.writestr("word/" + name, content)
    return data.getvalue()


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def around(chunk):
    return para("Before") + chunk + para("After")


save("chunk_html.docx", chunked(around('<w:altChunk r:id="rId5"/>'), [("rId5", "chunk.htm", b"<p>html</p>")]))
save("chunk_missing.docx", chunked(around('<w:altChunk r:id="rId5"/><w:altChunk r:id="rId9"/><w:altChunk/>'),
                                   [("rId5", "gone.rtf", None)]))
save("chunk_damaged.docx", chunked(around('<w:altChunk r:id="rId5"/>'), [("rId5", "bad.docx", b"PK\3\4 not a zip")]))
save("chunk_self.docx", chunked(around('<w:altChunk r:id="rId5"/>'), [("rId5", "document.xml", None)]))
nested = chunked(para("Level 11"), [])
for level in range(10, -1, -1):
    nested = chunked(para(f"Level {level}") + '<w:altChunk r:id="rId5"/>', [("rId5", "inner.docx", nested)])
save("chunk_nested.docx", nested)

# Stands for a DOC file: a compound file without the streams of an encrypted package.
with open(os.path.join(out, "notzip.docx"), "wb") as f:
    f.write(bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1]) + bytes(504))

# A package cut before its central directory, as a damaged download is.
with open(os.path.join(out, "nodirectory.docx"), "wb") as f, open(os.path.join(out, "cut.docx"), "rb") as whole:
    f.write(whole.read()[:200])

import docx  # noqa: E402
from docx.enum.section import WD_ORIENT  # noqa: E402
from docx.enum.text import WD_ALIGN_PARAGRAPH  # noqa: E402
from docx.shared import Pt, RGBColor, Twips  # noqa: E402

d = docx.Document()
section = d.sections[0]
section.orientation = WD_ORIENT.LANDSCAPE
section.page_width, section.page_height = Twips(16838), Twips(11906)
section.header.paragraphs[0].text = "H"
section.footer.paragraphs[0].text = "F"
p = d.add_paragraph()
p.alignment = WD_ALIGN_PARAGRAPH.CENTER
p.paragraph_format.space_before = Pt(12)
p.paragraph_format.first_line_indent = Twips(720)
p.add_run("bold").bold = True
p.add_run("italic").italic = True
p.add_run("under").underline = True
r = p.add_run("red")
r.font.color.rgb = RGBColor(0xFF, 0x00, 0x00)
p.add_run("big").font.size = Pt(16)
d.save(os.path.join(out, "b.docx"))

# An inline picture (a 3 x 2 PNG); relations to a missing part and to an address are added.
import struct  # noqa: E402
import zlib  # noqa: E402


def chunk_png(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b"".join(b"\0" + bytes([255, 0, 0] * 3) for _ in range(2))
png = (b"\x89PNG\r\n\x1a\n" + chunk_png(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0)) +
       chunk_png(b"IDAT", zlib.compress(rows)) + chunk_png(b"IEND", b""))
save("picture.png", png)
d = docx.Document()
d.add_paragraph("Picture:")
d.add_picture(io.BytesIO(png))
plain_docx = io.BytesIO()
d.save(plain_docx)
IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"
extra = rels([("rIdMissing", IMAGE, "media/none.png", ""),
              ("rIdLinkA", IMAGE, "http://example.invalid/a.png", ' TargetMode="External"'),
              ("rIdLinkA2", IMAGE, "http://example.invalid/a.png", ' TargetMode="external"'),
              ("rIdLinkB", IMAGE, "http://example.invalid/b.png", ' TargetMode="External"'),
              ("rIdText", IMAGE, "document.xml", ""),
              ("rIdWmf", IMAGE, "media/placeable.wmf", "")])
WMF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "metafile", "placeable.wmf")
with zipfile.ZipFile(plain_docx) as src, zipfile.ZipFile(os.path.join(out, "picture.docx"), "w") as dst:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == "word/_rels/document.xml.rels":
            data = data.replace(b"</Relationships>", extra[extra.index("<Relationship "):].encode())
        dst.writestr(item, data)
    dst.write(WMF, "word/media/placeable.wmf")
with zipfile.ZipFile(os.path.join(out, "picture.docx")) as z:
    body = z.read("word/document.xml").decode()
embed = body.index('r:embed="') + len('r:embed="')
with open(os.path.join(out, "picture.rid"), "w") as f:
    f.write(body[embed:body.index('"', embed)])
