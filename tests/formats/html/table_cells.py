#!/usr/bin/python3
# The cells (td and th) of every table of a page in document order of the
# tables' start tags, as html5lib builds the tree; one count a line.
import sys

import html5lib

with open(sys.argv[1], "rb") as f:
    tree = html5lib.parse(f.read(), namespaceHTMLElements=False)
for table in tree.iter("table"):
    count = 0
    for element in table.iter():
        if element.tag in ("td", "th"):
            # Cells of nested tables belong to those.
            owner = None
            for candidate in table.iter("table"):
                if candidate is not table and element in list(candidate.iter()):
                    owner = candidate
            if owner is None:
                count += 1
    print(count)
