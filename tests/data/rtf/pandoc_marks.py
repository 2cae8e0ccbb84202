#!/usr/bin/python3
"""Prints what pandoc's JSON of a document marks: the words of every Strong
and Emph span, every link target and the words of every note, one per line
(words without the spaces around them, no-break spaces included)."""
import json
import sys


def words(node):
    out = []
    if isinstance(node, dict):
        if node.get("t") == "Str":
            if node["c"].strip():
                out.append(node["c"].strip())
        else:
            out.extend(words(node.get("c")))
    elif isinstance(node, list):
        for item in node:
            out.extend(words(item))
    return out


def walk(node, lines):
    if isinstance(node, dict):
        kind = node.get("t")
        if kind in ("Strong", "Emph"):
            lines.append(kind + " " + " ".join(words(node["c"])))
        elif kind == "Link":
            lines.append("Link " + node["c"][2][0])
        elif kind == "Note":
            lines.append("Note " + " ".join(words(node["c"])))
        walk(node.get("c"), lines)
    elif isinstance(node, list):
        for item in node:
            walk(item, lines)


lines = []
walk(json.load(open(sys.argv[1]))["blocks"], lines)
print("\n".join(lines))
