#!/usr/bin/python3
"""Draws the product icon (a magnifier over a blue tile) and writes it as an
icon file with two 32-bit images, 16x16 and 32x32.  Run once; the output
ProductIcon.ico is committed beside this script."""
import math
import struct
import sys

SUPERSAMPLE = 4
TILE = (0xB0, 0x6C, 0x2B)  # blue, green, red order
RING = (0xFF, 0xFF, 0xFF)


def coverage(size, x, y):
    """(colour, alpha) of one pixel, averaged over sub-samples."""
    total_b = total_g = total_r = total_a = 0.0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            u = (x + (sx + 0.5) / SUPERSAMPLE) / size
            v = (y + (sy + 0.5) / SUPERSAMPLE) / size
            colour, alpha = sample(u, v)
            total_b += colour[0] * alpha
            total_g += colour[1] * alpha
            total_r += colour[2] * alpha
            total_a += alpha
    n = SUPERSAMPLE * SUPERSAMPLE
    a = total_a / n
    if a == 0:
        return (0, 0, 0), 0
    return (round(total_b / total_a), round(total_g / total_a), round(total_r / total_a)), round(a * 255)


def sample(u, v):
    """Colour and alpha (0 or 1) at u, v in 0..1, y downwards."""
    # Rounded tile.
    r = 0.18
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if math.hypot(u - cx, v - cy) > r:
        return (0, 0, 0), 0
    # Lens ring and handle in white.
    lx, ly, outer, inner = 0.43, 0.43, 0.27, 0.17
    d = math.hypot(u - lx, v - ly)
    if inner <= d <= outer:
        return RING, 1
    # Handle: a thick segment from the ring towards the lower right.
    t = ((u - lx) + (v - ly)) / 2
    px, py = lx + t, ly + t
    if 0.19 <= t <= 0.40 and math.hypot(u - px, v - py) <= 0.07:
        return RING, 1
    return TILE, 1


def image(size):
    rows = []
    mask_rows = []
    mask_stride = (size + 31) // 32 * 4
    for y in reversed(range(size)):  # bottom-up
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(size):
            (b, g, r), a = coverage(size, x, y)
            row += bytes((b, g, r, a))
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"".join(mask_rows)


def main(path):
    sizes = (16, 32)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ProductIcon.ico")
