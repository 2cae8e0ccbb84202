#!/usr/bin/python3
"""Writes an A4 page at 600 dpi as a PBM that looks like typed text: lines
of words made of strokes, with margins, so that the fax coders meet the
runs of a real page.  Usage: make_page.py OUT.pbm"""
import random
import sys

WIDTH, HEIGHT = 4960, 7016
MARGIN = 600
LINE, TEXT = 100, 64  # line pitch and glyph height in pixels

def row_bits(segments):
    value = 0
    for start, end in segments:
        value |= ((1 << (end - start)) - 1) << (WIDTH - end)
    return value.to_bytes(WIDTH // 8, "big")

def main():
    rng = random.Random(28)
    blank = bytes(WIDTH // 8)
    rows = []
    y = 0
    while y < HEIGHT:
        if y < MARGIN or y + LINE > HEIGHT - MARGIN:
            rows.append(blank)
            y += 1
            continue
        # One line of words: glyphs are a few strokes each, drawn as a
        # handful of row patterns that repeat down the glyph height.
        glyphs = []
        x = MARGIN
        while x < WIDTH - MARGIN - 60:
            for _ in range(rng.randint(2, 9)):
                w = rng.randint(24, 44)
                glyphs.append((x, x + w))
                x += w + rng.randint(6, 12)
            x += rng.randint(30, 50)
        patterns = []
        for _ in range(8):
            segments = []
            for start, end in glyphs:
                stroke = rng.randint(6, 9)
                choice = rng.random()
                if choice < 0.4:
                    segments.append((start, start + stroke))
                    segments.append((end - stroke, end))
                elif choice < 0.8:
                    segments.append((start, end))
                else:
                    mid = (start + end) // 2
                    segments.append((mid - stroke // 2, mid + stroke // 2))
            patterns.append(row_bits(segments))
        for k in range(LINE):
            rows.append(patterns[(k * 8) // TEXT] if k < TEXT else blank)
        y += LINE
    rows = rows[:HEIGHT]
    with open(sys.argv[1], "wb") as out:
        out.write(b"P4\n%d %d\n" % (WIDTH, HEIGHT))
        out.write(b"".join(rows))

if __name__ == "__main__":
    main()
