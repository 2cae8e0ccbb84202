#!/bin/sh
# Remakes the drawing fixtures:
# - drawings-floating.docx: LibreOffice's DOCX of an ODT (python3-odf) with a
#   floating picture (the blue 96x96 PNG at 96 dpi, 1 in) placed 1 in right
#   and 0.5 in down from the paragraph, 2 in x 1 in, wrapped both sides, and
#   a floating text box of two paragraphs, 2 in x 1 in;
# - drawings-vml.docx: the same package with every mc:Choice removed, so that
#   only the VML fallback is left.
set -e
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
profile="-env:UserInstallation=file://$dir/profile"
convert -size 96x96 -density 96 -units PixelsPerInch xc:blue "$dir/p.png"
/usr/bin/python3 - "$dir" <<'PY'
import sys
from odf.opendocument import OpenDocumentText
from odf.style import Style, GraphicProperties
from odf.text import P
from odf.draw import Frame, Image, TextBox

out = sys.argv[1]
doc = OpenDocumentText()
picture = Style(name="fr1", family="graphic")
picture.addElement(GraphicProperties(wrap="parallel", horizontalpos="from-left", horizontalrel="paragraph",
                                     verticalpos="from-top", verticalrel="paragraph"))
box = Style(name="fr2", family="graphic")
box.addElement(GraphicProperties(wrap="none", horizontalpos="from-left", horizontalrel="paragraph",
                                 verticalpos="from-top", verticalrel="paragraph", border="0.5pt solid #000000"))
doc.automaticstyles.addElement(picture)
doc.automaticstyles.addElement(box)

p = P(text="Before the picture.")
frame = Frame(stylename=picture, width="2in", height="1in", x="1in", y="0.5in", anchortype="paragraph",
              name="Blue picture")
href = doc.addPicture(out + "/p.png")
frame.addElement(Image(href=href))
p.addElement(frame)
doc.text.addElement(p)

p = P(text="Before the text box.")
frame = Frame(stylename=box, width="2in", height="1in", x="0in", y="0in", anchortype="paragraph", name="Box")
text = TextBox()
text.addElement(P(text="First box paragraph"))
text.addElement(P(text="Second box paragraph"))
frame.addElement(text)
p.addElement(frame)
doc.text.addElement(p)
doc.text.addElement(P(text="After both."))
doc.save(out + "/drawings-floating.odt")
PY
soffice "$profile" --headless --convert-to 'docx:MS Word 2007 XML' --outdir "$dir" "$dir/drawings-floating.odt" >/dev/null
/usr/bin/python3 - "$dir/drawings-floating.docx" "$dir/drawings-vml.docx" <<'PY'
import re, sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == "word/document.xml":
            data = re.sub(rb"<mc:Choice .*?</mc:Choice>", b"", data, flags=re.S)
        zout.writestr(item, data)
PY
cp "$dir/drawings-floating.docx" "$dir/drawings-vml.docx" "$here/"
rm -rf "$dir"
