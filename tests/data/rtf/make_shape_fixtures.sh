#!/usr/bin/env bash
# Makes the RTF reader's shape fixture with LibreOffice:
#   shapes.rtf   soffice --convert-to rtf of a flat ODF text holding a 24x12
#                PNG in a frame of 2 x 1 inches and a text box of 3 x 0.5
#                inches with the text "Inside the box", both anchored to
#                their paragraph
# Needs ImageMagick's convert and soffice.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

convert -size 24x12 xc:red "$work/red.png"
picture=$(base64 -w0 "$work/red.png")
cat > "$work/shapes.fodt" <<ODF
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>Before<draw:frame draw:name="Picture1" text:anchor-type="paragraph" svg:x="1in" svg:y="0.5in" svg:width="2in" svg:height="1in" draw:z-index="0"><draw:image><office:binary-data>$picture</office:binary-data></draw:image></draw:frame></text:p>
<text:p>Middle<draw:frame draw:name="Box1" text:anchor-type="paragraph" svg:x="0in" svg:y="2in" svg:width="3in" svg:height="0.5in" draw:z-index="1"><draw:text-box><text:p>Inside the box</text:p></draw:text-box></draw:frame></text:p>
<text:p>After</text:p>
</office:text></office:body></office:document>
ODF
(cd "$work" && soffice --headless --convert-to rtf shapes.fodt >/dev/null 2>&1)
cp "$work/shapes.rtf" "$here/shapes.rtf"
