# A workbook of 10,000 comments, 1,000 pictures of 10 images and 200
# conditional-format rules over 100,000 cells (python3-xlsxwriter).
#   make_objects_book.py OUT [COMMENTS]: with COMMENTS, as many comments and
#   rows, a tenth as many pictures and a fiftieth as many rules.
import io, struct, sys, zlib
import xlsxwriter

def png(r, g, b, w=40, h=20):
    raw = b"".join(b"\x00" + bytes((r, g, b)) * w for _ in range(h))
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

images = [png(25 * i, 255 - 25 * i, 100) for i in range(10)]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
wb = xlsxwriter.Workbook(sys.argv[1])
ws = wb.add_worksheet()
for r in range(count):
    for c in range(10):
        ws.write_number(r, c, (r * 7 + c * 13) % 100)
for i in range(count):
    ws.write_comment(i, 10, "Note %d" % i, {"author": "Ann"})
for i in range(count // 10):
    ws.insert_image(i * 10, 12 + (i % 5) * 2, "img%d.png" % (i % 10), {"image_data": io.BytesIO(images[i % 10])})
red = wb.add_format({"bold": True, "font_color": "red"})
for i in range(count // 50):
    rng = "A%d:J%d" % (i * 50 + 1, i * 50 + 50)
    kind = i % 4
    if kind == 0: ws.conditional_format(rng, {"type": "cell", "criteria": ">", "value": 50, "format": red})
    elif kind == 1: ws.conditional_format(rng, {"type": "data_bar"})
    elif kind == 2: ws.conditional_format(rng, {"type": "icon_set", "icon_style": "3_arrows"})
    else: ws.conditional_format(rng, {"type": "3_color_scale"})
wb.close()
