#!/usr/bin/python3
"""Checks the shape of an RTF file we wrote: every group balanced, no byte
above 127, and exactly one fallback character after each \\uN escape.
Prints the first fault and exits 1; exits 0 when the file is sound."""
import re
import sys

data = open(sys.argv[1], "rb").read()
for offset, byte in enumerate(data):
    if byte > 127:
        sys.exit(f"byte {byte:#x} above 127 at {offset}")
text = data.decode("ascii")
depth = 0
i = 0
while i < len(text):
    c = text[i]
    if c == "\\":
        m = re.match(r"\\u(-?\d+)", text[i:])
        if m:
            j = i + len(m.group(0))
            if text.startswith(" ", j):
                j += 1
            rest = text[j:]
            if rest.startswith("\\'") and re.match(r"\\'[0-9a-f]{2}", rest):
                i = j + 4
            elif rest[:1] and rest[:1] not in "\\{}":
                i = j + 1
            else:
                sys.exit(f"no fallback after {m.group(0)} at {i}")
            continue
        i += 2
        continue
    if c == "{":
        depth += 1
    elif c == "}":
        depth -= 1
        if depth < 0:
            sys.exit(f"closing brace without a group at {i}")
        if depth == 0 and text[i + 1:].strip():
            sys.exit(f"text after the last group at {i}")
    i += 1
if depth != 0:
    sys.exit(f"{depth} groups left open")
