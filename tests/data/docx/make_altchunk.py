# Writes altchunk.docx: paragraphs around three alternative-format chunks
# (RTF, a nested DOCX and plain text), and altchunk.libreoffice.txt, the
# text LibreOffice reads from it (when soffice is present).
# usage: make_altchunk.py OUT_DIR
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

out = sys.argv[1]
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Default Extension="rtf" ContentType="application/rtf"/>'
      '<Default Extension="txt" ContentType="text/plain"/>'
      '<Default Extension="docx" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
      '<Override PartName="/word/document.xml" '
      'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')


def rels(items):
    body = "".join(f'<Relationship Id="{i}" Type="{REL}/{t}" Target="{target}"/>' for i, t, target in items)
    return f'<?xml version="1.0"?><Relationships xmlns="{PKG}">{body}</Relationships>'


def para(text):
    return f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def package(body, chunks):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")]))
        z.writestr("word/document.xml",
                   f'<?xml version="1.0"?><w:document {W} {R}><w:body>{body}</w:body></w:document>')
        z.writestr("word/_rels/document.xml.rels", rels([(i, "aFChunk", name) for i, name, _ in chunks]))
        for _, name, content in chunks:
            z.writestr("word/" + name, content)
    return data.getvalue()


inner = package(para("Inner DOCX text"), [])
outer = package(
    para("Before the chunks") + '<w:altChunk r:id="rIdRtf"><w:altChunkPr/></w:altChunk>' + para("Between RTF and DOCX") +
    '<w:altChunk r:id="rIdDocx"/>' + para("Between DOCX and text") + '<w:altChunk r:id="rIdTxt"/>' +
    para("After the chunks"),
    [("rIdRtf", "chunk.rtf", b"{\\rtf1\\ansi RTF chunk one\\par RTF chunk two\\par}"),
     ("rIdDocx", "inner.docx", inner),
     ("rIdTxt", "chunk.txt", b"Plain chunk line\n")])
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "altchunk.docx"), "wb") as f:
    f.write(outer)
if shutil.which("soffice"):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless", "--convert-to",
                        "txt:Text (encoded):UTF8", "--outdir", work, os.path.join(out, "altchunk.docx")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = open(os.path.join(work, "altchunk.txt"), encoding="utf-8-sig").read()
    with open(os.path.join(out, "altchunk.libreoffice.txt"), "w", encoding="utf-8") as f:
        f.write(text)
