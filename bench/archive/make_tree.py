#!/usr/bin/python3
"""Writes a tree of files for the archive benches: MEGABYTES of files of
4 KB to 8 MB, in turn random, text and zeros, spread over FOLDERS folders
(each with SUBFOLDERS below it when given).
Usage: make_tree.py ROOT MEGABYTES FOLDERS [SUBFOLDERS] [SEED]"""
import os
import random
import sys

root, megabytes, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
subfolders = int(sys.argv[4]) if len(sys.argv) > 4 else 0
random.seed(int(sys.argv[5]) if len(sys.argv) > 5 else 7)
words = [b'alpha', b'beta', b'gamma', b'delta', b'archive', b'viewer', b'kestrova', b'\n']
text = b' '.join(random.choice(words) for _ in range(1 << 20))
total = i = 0
while total < megabytes << 20:
    size = random.choice([4 << 10, 64 << 10, 1 << 20, 8 << 20])
    kind = i % 3
    if kind == 0:
        data = os.urandom(size)
    elif kind == 1:
        start = random.randrange(len(text))
        data = ((text[start:] + text) * (size // len(text) + 1))[:size]
    else:
        data = bytes(size)
    folder = os.path.join(root, 'd%02d' % (i % folders))
    if subfolders:
        folder = os.path.join(folder, 's%d' % (i % subfolders))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'f%05d.bin' % i), 'wb') as f:
        f.write(data)
    total += size
    i += 1
