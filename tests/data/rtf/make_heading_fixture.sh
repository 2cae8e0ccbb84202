#!/usr/bin/env bash
# Makes heading-landscape.rtf, LibreOffice's RTF of a flat ODT with a
# paragraph in LibreOffice's own "Heading 1" on a landscape A4 page, and
# heading-landscape.json, LibreOffice's reading of that RTF: the display name
# of the first paragraph's style and the page's orientation and size in twips.
# Needs soffice (libreoffice-writer) and /usr/bin/python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
cat >"$work/heading-landscape.fodt" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:styles>
 <style:style style:name="Heading" style:family="paragraph" style:class="text"><style:text-properties fo:font-size="14pt"/></style:style>
 <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="1" style:class="text"><style:text-properties fo:font-size="130%" fo:font-weight="bold"/></style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="29.7cm" fo:page-height="21cm" style:print-orientation="landscape"/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>
<office:body><office:text>
<text:h text:style-name="Heading_20_1" text:outline-level="1">Chapter title</text:h>
<text:p text:style-name="Standard">Body text with a <text:a xlink:type="simple" xlink:href="http://example.com/">link</text:a>.</text:p>
</office:text></office:body></office:document>
XML
soffice --headless --convert-to rtf --outdir "$work" "$work/heading-landscape.fodt" >/dev/null 2>&1
cp "$work/heading-landscape.rtf" "$here/heading-landscape.rtf"
mkdir "$work/back"
soffice --headless --convert-to fodt --outdir "$work/back" "$here/heading-landscape.rtf" >/dev/null 2>&1
/usr/bin/python3 - "$work/back/heading-landscape.fodt" "$here/heading-landscape.json" <<'PY'
import json, re, sys
import xml.etree.ElementTree as ET
S = "{urn:oasis:names:tc:opendocument:xmlns:style:1.0}"
T = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
F = "{urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0}"
root = ET.parse(sys.argv[1]).getroot()
styles = {s.get(S + "name"): s for s in root.iter(S + "style")}
def display(name):
    # An automatic style stands for its parent.
    while name in styles and styles[name].get(S + "display-name") is None and styles[name].get(S + "parent-style-name"):
        name = styles[name].get(S + "parent-style-name")
    style = styles.get(name)
    return style.get(S + "display-name", name) if style is not None else name
first = next(p for p in root.iter() if p.tag in (T + "p", T + "h"))
def twips(length):
    value = float(re.match(r"[0-9.]+", length).group())
    return round(value * (1440 if length.endswith("in") else 1440 / 2.54))
page = next(p for p in root.iter(S + "page-layout-properties") if p.get(F + "page-width"))
json.dump({"first_paragraph_style": display(first.get(T + "style-name")),
           "landscape": page.get(S + "print-orientation") == "landscape",
           "page": [twips(page.get(F + "page-width")), twips(page.get(F + "page-height"))]},
          open(sys.argv[2], "w"), indent=1)
PY
