#!/usr/bin/python3
"""Writes a flat ODT with COUNT pictures (PNG and JPEG by turns, noise that
does not compress, about 100 MB together for 200) as inline frames between
short paragraphs, and converts it to DOC with LibreOffice: the input of the
picture benchmark.  Needs ImageMagick and libreoffice-writer-nogui.
Usage: make_picture_doc.py OUT.doc [COUNT] [SIDE]"""
import base64
import os
import subprocess
import sys
import tempfile

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
"""
TAIL = "</office:text></office:body></office:document>\n"


def main():
    out = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    with tempfile.TemporaryDirectory() as work:
        body = []
        for i in range(count):
            kind = "png" if i % 2 == 0 else "jpg"
            path = os.path.join(work, "p%d.%s" % (i, kind))
            noise = ["convert", "-seed", str(i), "-size", "%dx%d" % (side, side), "xc:", "+noise", "Random"]
            subprocess.run(noise + (["PNG24:" + path] if kind == "png" else ["-quality", "98", path]), check=True)
            with open(path, "rb") as f:
                data = base64.b64encode(f.read()).decode("ascii")
            body.append('<text:p>Picture %d <draw:frame draw:name="P%d" text:anchor-type="as-char" svg:width="2in" '
                        'svg:height="2in"><draw:image><office:binary-data>%s</office:binary-data></draw:image>'
                        '</draw:frame></text:p>\n' % (i, i, data))
        fodt = os.path.join(work, "pictures.fodt")
        with open(fodt, "w") as f:
            f.write(HEAD + "".join(body) + TAIL)
        profile = "file://" + os.path.join(work, "profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "doc",
                        "--outdir", work, fodt], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.replace(os.path.join(work, "pictures.doc"), out)


if __name__ == "__main__":
    main()
