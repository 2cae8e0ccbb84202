#!/usr/bin/python3
"""Makes the picture fixtures of the DOC reader tests with LibreOffice.

- `shapes.doc` from a flat-ODT file: a paragraph-anchored PNG frame with
  parallel wrap, a text box "Inside box", page colour #FFFF00, an inline
  JPEG, an inline WMF and an inline EMF (both made by LibreOffice from a
  small drawing with `--convert-to wmf` and `emf`);
- `redpng.doc` from a python3-docx file holding the inline `red.png`
  (`convert -size 40x30 xc:red`).
Beside each DOC it keeps the pictures that went in (`*.png`, `*.jpg`, `*.wmf`,
`*.emf`), so that the tests compare with `identify` and `convert`.
Run it from any folder; it needs libreoffice-writer-nogui,
libreoffice-draw-nogui, ImageMagick and python3-docx.
"""
import base64
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

DRAWING_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="2in" height="1in" viewBox="0 0 200 100">
<rect x="10" y="10" width="120" height="60" fill="#3060c0" stroke="#000000" stroke-width="2"/>
<ellipse cx="150" cy="60" rx="40" ry="30" fill="#e04020"/>
</svg>
"""

SHAPES_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="parallel" style:vertical-pos="from-top" style:vertical-rel="paragraph" style:horizontal-pos="from-left" style:horizontal-rel="paragraph"/></style:style>
 <style:style style:name="fr2" style:family="graphic"><style:graphic-properties style:wrap="none" style:vertical-pos="from-top" style:vertical-rel="paragraph" style:horizontal-pos="from-left" style:horizontal-rel="paragraph" fo:border="0.5pt solid #000000"/></style:style>
 <style:style style:name="fr3" style:family="graphic"><style:graphic-properties style:vertical-pos="top" style:vertical-rel="baseline"/></style:style>
 <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="8.5in" fo:page-height="11in" fo:margin-top="1in" fo:margin-bottom="1in" fo:margin-left="1in" fo:margin-right="1in" fo:background-color="#ffff00"/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>
<office:body><office:text>
<text:p>Before the frame.<draw:frame draw:style-name="fr1" draw:name="Picture1" text:anchor-type="paragraph" svg:x="0.5in" svg:y="0.25in" svg:width="1in" svg:height="0.75in" draw:z-index="0"><draw:image><office:binary-data>{png}</office:binary-data></draw:image></draw:frame> Text that flows around the floating picture on its right side and below it, long enough to wrap a few lines around the frame.</text:p>
<text:p>A box follows.<draw:frame draw:style-name="fr2" draw:name="Box1" text:anchor-type="paragraph" svg:x="3in" svg:y="0.2in" svg:width="2in" svg:height="0.6in" draw:z-index="1"><draw:text-box><text:p>Inside box</text:p></draw:text-box></draw:frame></text:p>
<text:p>Inline JPEG <draw:frame draw:style-name="fr3" draw:name="Jpeg1" text:anchor-type="as-char" svg:width="0.5in" svg:height="0.25in"><draw:image><office:binary-data>{jpg}</office:binary-data></draw:image></draw:frame> in a line.</text:p>
<text:p>Inline WMF <draw:frame draw:style-name="fr3" draw:name="Wmf1" text:anchor-type="as-char" svg:width="2in" svg:height="1in"><draw:image><office:binary-data>{wmf}</office:binary-data></draw:image></draw:frame> and EMF <draw:frame draw:style-name="fr3" draw:name="Emf1" text:anchor-type="as-char" svg:width="2in" svg:height="1in"><draw:image><office:binary-data>{emf}</office:binary-data></draw:image></draw:frame> pictures.</text:p>
<text:p>Last paragraph.</text:p>
</office:text></office:body></office:document>
"""


def soffice(source, target_format, workdir):
    profile = "file://" + os.path.join(tempfile.gettempdir(), "ktv-doc-fixtures-profile")
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", target_format,
                    "--outdir", workdir, source],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def b64(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def make_redpng_docx(path, red_png):
    import docx
    from docx.shared import Pt
    document = docx.Document()
    document.add_paragraph("An inline red picture follows.")
    document.add_paragraph().add_run().add_picture(red_png, width=Pt(30), height=Pt(22.5))
    document.add_paragraph("After the picture.")
    document.save(path)


def main():
    with tempfile.TemporaryDirectory() as workdir:
        red = os.path.join(HERE, "red.png")
        subprocess.run(["convert", "-size", "40x30", "xc:red", "PNG24:" + red], check=True)
        frame = os.path.join(HERE, "frame.png")
        subprocess.run(["convert", "-size", "48x36", "gradient:#2040ff-#ffa000", "PNG24:" + frame], check=True)
        jpg = os.path.join(HERE, "inline.jpg")
        subprocess.run(["convert", "-size", "50x25", "gradient:#00a000-#ffffff", "-quality", "90", jpg], check=True)
        svg = os.path.join(workdir, "drawing.svg")
        with open(svg, "w") as f:
            f.write(DRAWING_SVG)
        for kind in ("wmf", "emf"):
            soffice(svg, kind, workdir)
            shutil.copy(os.path.join(workdir, "drawing." + kind), os.path.join(HERE, "drawing." + kind))
        fodt = os.path.join(workdir, "shapes.fodt")
        with open(fodt, "w", encoding="utf-8") as f:
            f.write(SHAPES_FODT.format(png=b64(frame), jpg=b64(jpg), wmf=b64(os.path.join(HERE, "drawing.wmf")),
                                       emf=b64(os.path.join(HERE, "drawing.emf"))))
        soffice(fodt, "doc", workdir)
        shutil.copy(os.path.join(workdir, "shapes.doc"), os.path.join(HERE, "shapes.doc"))
        docx_path = os.path.join(workdir, "redpng.docx")
        make_redpng_docx(docx_path, red)
        soffice(docx_path, "doc", workdir)
        shutil.copy(os.path.join(workdir, "redpng.doc"), os.path.join(HERE, "redpng.doc"))


if __name__ == "__main__":
    main()
