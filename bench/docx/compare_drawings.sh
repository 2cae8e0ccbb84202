#!/usr/bin/env bash
# The DOCX reader on drawings beside pandoc: LibreOffice's floating picture
# and text box (tests/data/docx/drawings-floating.docx, each with its VML
# fallback) repeated into a document of 500 pictures, each its own PNG (every
# second one inline, as python-docx writes it), and 200 text boxes, loaded by
# ktvtool doc dump beside pandoc -t native of the same file (target: ratio
# under 0.3).
#   bench/docx/compare_drawings.sh [BUILD_DIR] [RUNS]   (default build-release, 3 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-release}" && pwd)
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$here/../../tests/data/docx/drawings-floating.docx" "$work/drawings.docx" <<'PY'
import struct, sys, zipfile, zlib

source, target = sys.argv[1], sys.argv[2]

def png(i):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rgb = bytes([i % 256, i // 256, 7])
    rows = b"".join(b"\0" + rgb * 96 for _ in range(96))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 96, 96, 8, 2, 0, 0, 0)) +
            chunk(b"pHYs", struct.pack(">IIB", 3780, 3780, 1)) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))

INLINE = ('<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="1828800" cy="914400"/>'
          '<wp:docPr id="{n}" name="Picture {n}"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
          '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
          '<pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:nvPicPr><pic:cNvPr id="0" name="p.png"/>'
          '<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="{id}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
          '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1828800" cy="914400"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>'
          '</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')

with zipfile.ZipFile(source) as zin:
    parts = {name: zin.read(name) for name in zin.namelist()}
document = parts["word/document.xml"].decode()
# The top-level paragraphs end after their own texts (the text box's story nests paragraphs).
start = document.index("<w:body>") + len("<w:body>")
middle = document.index("</w:p>", document.index("Before the picture.")) + len("</w:p>")
end = document.index("</w:p>", document.index("Before the text box.")) + len("</w:p>")
picture, box = document[start:middle], document[middle:end]
head = document[:start]
tail = document[document.index("<w:sectPr"):] if "<w:sectPr" in document else "</w:body></w:document>"

body, relations = [], []
for i in range(500):
    ids = (f"rIdB{i}", f"rIdV{i}")
    for rid in ids:
        relations.append(f'<Relationship Id="{rid}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                         f'relationships/image" Target="media/bench{i}.png"/>')
    parts[f"word/media/bench{i}.png"] = png(i)
    if i % 2:
        body.append(INLINE.format(n=i + 10, id=ids[0]))
    else:
        body.append(picture.replace('r:embed="rId2"', f'r:embed="{ids[0]}"').replace('r:id="rId3"', f'r:id="{ids[1]}"'))
for i in range(200):
    body.append(box)
parts["word/document.xml"] = (head + "".join(body) + tail).encode()
rels = parts["word/_rels/document.xml.rels"].decode()
parts["word/_rels/document.xml.rels"] = rels.replace("</Relationships>", "".join(relations) + "</Relationships>").encode()
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
    for name, data in parts.items():
        zout.writestr(name, data)
PY
ls -l "$work/drawings.docx"
"$here/../compare.sh" -n "$runs" "$build/bin/ktvtool doc dump $work/drawings.docx" "pandoc $work/drawings.docx -t native"
