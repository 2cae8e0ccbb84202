# Writes a plain PDF of A4 pages: each page carries the words of its line in
# WORDS (cycled), and page 1 optionally two link annotations, a web address
# and a file: address, and a launch action.  With --huge-image, page 1 also
# draws an image that claims 100,000 x 100,000 pixels: "slow" an 8-bit grey
# one whose few bytes of data leave the rest to be made up, "jbig2" a JBIG2
# one whose page bitmap takes some 2 GB as it is read; "memory" instead
# writes a line in a TrueType font whose embedded file inflates to 640 MB.
#   make_pdf.py OUT [--pages N] [--links] [--size W H] [--rotate DEGREES]
#               [--huge-image slow|jbig2|memory]
# (sizes in points, A4 by default; the pages' own /Rotate, none by default)
import struct
import sys
import zlib

WORDS = [
    "Alpha common words on the first page",
    "Bravo common needle on the second page",
    "Charlie needle closes the third page",
]


def text_stream(page):
    line = WORDS[page % len(WORDS)]
    body = "BT /F1 24 Tf 72 760 Td (%s) Tj ET\n" % line
    body += "BT /F1 12 Tf 72 720 Td (Page %d) Tj ET\n" % (page + 1)
    return body.encode("latin-1")


def huge_image(kind):
    head = b"/Type /XObject /Subtype /Image /Width 100000 /Height 100000 "
    if kind == "slow":
        data = zlib.compress(bytes(1000))
        head += b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode"
    else:
        # Embedded JBIG2: a page information segment of 46,000 x 370,000
        # pixels (the largest such page Poppler allocates), then end of page.
        info = struct.pack(">IIIIBH", 46000, 370000, 0, 0, 0, 0)
        data = struct.pack(">IBBBI", 0, 48, 0, 1, len(info)) + info
        data += struct.pack(">IBBBI", 1, 49, 0, 1, 0)
        head += b"/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"
    return b"<< " + head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def huge_font_file():
    packer = zlib.compressobj(9)
    zeros = bytes(1 << 20)
    data = b"".join(packer.compress(zeros) for _ in range(640)) + packer.flush()
    return b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"


def huge_font(file_id):
    return (b"<< /Type /Font /Subtype /TrueType /BaseFont /Huge /FirstChar 32 /LastChar 126 "
            b"/Widths [%s] /FontDescriptor << /Type /FontDescriptor /FontName /Huge /Flags 32 "
            b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
            b"/StemV 80 /FontFile2 %d 0 R >> >>" % (b" ".join([b"500"] * 95), file_id))


def main():
    out = sys.argv[1]
    pages = 3
    links = "--links" in sys.argv
    if "--pages" in sys.argv:
        pages = int(sys.argv[sys.argv.index("--pages") + 1])
    rotate = ""
    if "--rotate" in sys.argv:
        rotate = " /Rotate " + sys.argv[sys.argv.index("--rotate") + 1]
    huge = None
    if "--huge-image" in sys.argv:
        huge = sys.argv[sys.argv.index("--huge-image") + 1]
    width, height = "595", "842"
    if "--size" in sys.argv:
        width, height = sys.argv[sys.argv.index("--size") + 1:sys.argv.index("--size") + 3]
    objects = {}
    # 1 catalog, 2 pages, 3 font, then per page: page, contents; then annotations.
    first = 4
    next_id = first + 2 * pages
    annots = []
    image_id = None
    font_id = None
    if huge == "memory":
        font_id = next_id
        objects[font_id] = huge_font(font_id + 1)
        objects[font_id + 1] = huge_font_file()
        next_id += 2
    elif huge:
        image_id = next_id
        objects[image_id] = huge_image(huge)
        next_id += 1
    if links:
        for action in ("<< /S /URI /URI (http://example.com/docs) >>",
                       "<< /S /URI /URI (file:///etc/passwd) >>",
                       "<< /S /Launch /F (/bin/sh) >>"):
            y = 600 - 60 * len(annots)
            objects[next_id] = ("<< /Type /Annot /Subtype /Link /Rect [72 %d 300 %d] /Border [0 0 0] /A %s >>"
                                % (y, y + 30, action)).encode()
            annots.append(next_id)
            next_id += 1
    kids = []
    for page in range(pages):
        page_id, contents_id = first + 2 * page, first + 2 * page + 1
        kids.append(page_id)
        extra = ""
        if page == 0 and annots:
            extra = " /Annots [%s]" % " ".join("%d 0 R" % a for a in annots)
        images, fonts = "", ""
        stream = text_stream(page)
        if page == 0 and image_id:
            images = " /XObject << /Im1 %d 0 R >>" % image_id
            stream += b"q 400 0 0 400 100 200 cm /Im1 Do Q\n"
        if page == 0 and font_id:
            fonts = " /F2 %d 0 R" % font_id
            stream += b"BT /F2 24 Tf 72 400 Td (Huge) Tj ET\n"
        objects[page_id] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Contents %d 0 R "
                            "/Resources << /Font << /F1 3 0 R%s >>%s >>%s%s >>"
                            % (width, height, contents_id, fonts, images, extra, rotate)).encode()
        objects[contents_id] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"endstream"
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), pages)).encode()
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    data = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(data)
        data += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(data)
    count = max(objects) + 1
    data += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for number in range(1, count):
        data += b"%010d 00000 n \n" % offsets[number]
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref)
    with open(out, "wb") as f:
        f.write(data)


main()
