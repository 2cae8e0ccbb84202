# Lists pandoc's reading of a DOCX file (pandoc -t json on stdin) as lines:
#   item DEPTH ordered|bullet TEXT    one per list item (its first block's text)
#   table T                           then one line per row:
#   row R COLSPANxROWSPAN ...
import json
import sys


def text(inlines):
    out = []
    for i in inlines:
        if i["t"] == "Str":
            out.append(i["c"])
        elif i["t"] in ("Space", "SoftBreak"):
            out.append(" ")
        elif isinstance(i.get("c"), list) and i["t"] in ("Emph", "Strong", "Underline", "Span"):
            out.append(text(i["c"] if i["t"] != "Span" else i["c"][1]))
    return "".join(out).strip()


def first_text(blocks):
    for b in blocks:
        if b["t"] in ("Para", "Plain"):
            return text(b["c"])
        if b["t"] == "BlockQuote":
            return first_text(b["c"])
    return ""


tables = [0]


def walk(blocks, depth):
    for b in blocks:
        if b["t"] in ("OrderedList", "BulletList"):
            kind = "ordered" if b["t"] == "OrderedList" else "bullet"
            items = b["c"][1] if kind == "ordered" else b["c"]
            for item in items:
                print(f"item {depth} {kind} {first_text(item)}")
                walk(item, depth + 1)
        elif b["t"] == "BlockQuote":
            walk(b["c"], depth)
        elif b["t"] == "Table":
            print(f"table {tables[0]}")
            tables[0] += 1
            head, bodies, foot = b["c"][3], b["c"][4], b["c"][5]
            rows = head[1] + [row for body in bodies for row in body[2] + body[3]] + foot[1]
            for r, row in enumerate(rows):
                print(f"row {r} " + " ".join(f"{cell[3]}x{cell[2]}" for cell in row[1]))


walk(json.load(sys.stdin)["blocks"], 0)
