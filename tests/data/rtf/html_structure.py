#!/usr/bin/python3
"""Prints what the tables, lists and pictures of an HTML file come to, one
line each: the numbers of table, tr, td and img elements, every colspan and
rowspan value, the width of each row in grid columns (its colspans added up),
and the items of each ol and ul in order.  With --grid only the tables, rows,
row widths, row spans, lists and pictures: two readings of one table that cut
a merged cell differently still agree there."""
import sys
from html.parser import HTMLParser


class Structure(HTMLParser):
    def __init__(self):
        super().__init__()
        self.counts = {"table": 0, "tr": 0, "td": 0, "img": 0}
        self.spans = []
        self.lists = []  # [kind, items] of each list, in order
        self.rows = []  # open rows: their widths so far
        self.widths = []

    def handle_starttag(self, tag, attrs):
        if tag in self.counts:
            self.counts[tag] += 1
        if tag in ("td", "th"):
            a = dict(attrs)
            self.spans.append((a.get("colspan", "1"), a.get("rowspan", "1")))
            if self.rows:
                self.rows[-1][1] += int(a.get("colspan", "1"))
        if tag == "tr":
            self.widths.append(0)
            self.rows.append([len(self.widths) - 1, 0])
        if tag in ("ol", "ul"):
            self.lists.append([tag, 0])
        if tag == "li" and self.lists:
            self.lists[-1][1] += 1

    def handle_endtag(self, tag):
        if tag == "tr" and self.rows:
            index, width = self.rows.pop()
            self.widths[index] = width


grid = sys.argv[1] == "--grid"
s = Structure()
s.feed(open(sys.argv[-1], encoding="utf-8", errors="replace").read())
for name in ("table", "tr", "td", "img"):
    if not (grid and name == "td"):
        print(name, s.counts[name])
if grid:
    print("rowspans", " ".join(r for c, r in s.spans if r != "1"))
else:
    print("spans", " ".join(f"{c}x{r}" for c, r in s.spans))
print("widths", " ".join(str(w) for w in s.widths))
print("lists", " ".join(f"{k}:{n}" for k, n in s.lists))
