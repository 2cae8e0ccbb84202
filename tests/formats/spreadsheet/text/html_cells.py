#!/usr/bin/python3
# Reads an HTML page with python's html.parser and prints, as JSON, its
# table cells on the grid (row, column, text, class, spans), the text of its
# style elements, the img sources, the link targets and every tag name.
import json, sys
from html.parser import HTMLParser


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.cells, self.styles, self.images, self.links, self.tags = [], [], [], [], set()
        self.row, self.taken, self.cell, self.in_style = -1, set(), None, False

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        a = dict(attrs)
        if tag == "tr":
            self.row, self.column = self.row + 1, 0
        elif tag == "td":
            while (self.row, self.column) in self.taken:
                self.column += 1
            colspan, rowspan = int(a.get("colspan") or 1), int(a.get("rowspan") or 1)
            self.cell = {"row": self.row, "column": self.column, "text": "", "class": a.get("class", ""),
                         "colspan": colspan, "rowspan": rowspan}
            for r in range(rowspan):
                for c in range(colspan):
                    self.taken.add((self.row + r, self.column + c))
            self.column += colspan
        elif tag == "style":
            self.in_style = True
            self.styles.append("")
        elif tag == "img":
            self.images.append(a.get("src"))
        elif tag == "a":
            self.links.append(a.get("href"))
        elif tag == "br" and self.cell is not None:
            self.cell["text"] += "\n"

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.cell["text"] = self.cell["text"].replace("\xa0", " ")
            self.cells.append(self.cell)
            self.cell = None
        elif tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.styles[-1] += data
        elif self.cell is not None:
            self.cell["text"] += data


page = Page()
with open(sys.argv[1], encoding="utf-8") as f:
    page.feed(f.read())
page.close()
print(json.dumps({"cells": page.cells, "styles": page.styles, "images": page.images, "links": page.links,
                  "tags": sorted(page.tags)}))
