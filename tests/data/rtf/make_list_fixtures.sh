#!/usr/bin/env bash
# Makes the RTF reader's list and picture fixtures with independent tools:
#   lists.rtf        LibreOffice's RTF of a python3-docx document with a
#                    "Heading 1", three "List Number" and two "List Bullet"
#                    paragraphs and a 24x12 PNG shown at 2 x 1 inches
#   lists.txt        LibreOffice's text of lists.rtf (with the number texts)
#   lists-docx.json  python3-docx's view of the source document
# Needs /usr/bin/python3 with python3-docx, ImageMagick's convert and soffice.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

convert -size 24x12 xc:red -units PixelsPerInch -density 96 "$work/red.png"
/usr/bin/python3 - "$work/lists.docx" "$work/red.png" "$here/lists-docx.json" <<'PY'
import json, sys
import docx
from docx.shared import Inches

d = docx.Document()
d.add_paragraph("Title", style="Heading 1")
for text in ("one", "two", "three"):
    d.add_paragraph(text, style="List Number")
for text in ("apple", "pear"):
    d.add_paragraph(text, style="List Bullet")
d.add_paragraph().add_run().add_picture(sys.argv[2], width=Inches(2), height=Inches(1))
d.save(sys.argv[1])
heading = d.styles["Heading 1"]
view = {
    "paragraphs": [{"text": p.text, "style": p.style.name} for p in d.paragraphs],
    "heading1_parent": heading.base_style.name if heading.base_style else None,
    "picture_twips": [[int(s.width.twips), int(s.height.twips)] for s in d.inline_shapes],
}
with open(sys.argv[3], "w") as f:
    json.dump(view, f, indent=1)
PY
(cd "$work" && soffice --headless --convert-to rtf lists.docx >/dev/null 2>&1)
cp "$work/lists.rtf" "$here/lists.rtf"
(cd "$work" && rm lists.docx && soffice --headless --convert-to txt:Text lists.rtf >/dev/null 2>&1)
cp "$work/lists.txt" "$here/lists.txt"
