#!/usr/bin/python3
# Counts a page's start, start-end and end tags per tag name with python's
# html.parser, one "KIND NAME COUNT" line each, sorted.
import collections
import html.parser
import sys


class Counter(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.counts = collections.Counter()

    def handle_starttag(self, tag, attrs):
        self.counts[("start", tag.upper())] += 1

    def handle_startendtag(self, tag, attrs):
        self.counts[("startend", tag.upper())] += 1

    def handle_endtag(self, tag):
        self.counts[("end", tag.upper())] += 1


with open(sys.argv[1], encoding="utf-8") as f:
    counter = Counter()
    counter.feed(f.read())
    counter.close()
for (kind, name), count in sorted(counter.counts.items()):
    print(kind, name, count)
