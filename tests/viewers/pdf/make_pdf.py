# Writes a plain PDF of A4 pages: each page carries the words of its line in
# WORDS (cycled), and page 1 optionally two link annotations, a web address
# and a file: address, and a launch action.
#   make_pdf.py OUT [--pages N] [--links] [--size W H] [--rotate DEGREES]
# (sizes in points, A4 by default; the pages' own /Rotate, none by default)
import sys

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


def main():
    out = sys.argv[1]
    pages = 3
    links = "--links" in sys.argv
    if "--pages" in sys.argv:
        pages = int(sys.argv[sys.argv.index("--pages") + 1])
    rotate = ""
    if "--rotate" in sys.argv:
        rotate = " /Rotate " + sys.argv[sys.argv.index("--rotate") + 1]
    width, height = "595", "842"
    if "--size" in sys.argv:
        width, height = sys.argv[sys.argv.index("--size") + 1:sys.argv.index("--size") + 3]
    objects = {}
    # 1 catalog, 2 pages, 3 font, then per page: page, contents; then annotations.
    first = 4
    next_id = first + 2 * pages
    annots = []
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
        objects[page_id] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Contents %d 0 R "
                            "/Resources << /Font << /F1 3 0 R >> >>%s%s >>" % (width, height, contents_id, extra, rotate)).encode()
        stream = text_stream(page)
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
