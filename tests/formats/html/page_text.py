#!/usr/bin/python3
# The text of a UTF-8 page as python's html.parser reads it: every run of
# text with white space collapsed, one a line, blank ones left out.
import html.parser
import re
import sys


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.lines = []

    def handle_data(self, data):
        line = re.sub(r"[ \t\r\n\0]+", " ", data).strip()
        if line:
            self.lines.append(line)


with open(sys.argv[1], encoding="utf-8") as f:
    parser = Text()
    parser.feed(f.read().lstrip("\ufeff"))
    parser.close()
for line in parser.lines:
    print(line)
