#!/usr/bin/env python3
"""Prints the node listing of an XML file through xml.dom.pulldom, in the
form the listing test builds from the pull reader: adjacent character data
merged, attributes other than namespace declarations sorted."""
import sys
from xml.dom import pulldom

XMLNS = "http://www.w3.org/2000/xmlns/"


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")


def main(path):
    out = []
    text = []
    depth = 0

    def flush():
        if text:
            out.append("T %d %s" % (depth, esc("".join(text))))
            text.clear()

    for event, node in pulldom.parse(path):
        if event == pulldom.START_ELEMENT:
            flush()
            attrs = []
            for i in range(node.attributes.length):
                a = node.attributes.item(i)
                if a.namespaceURI == XMLNS:
                    continue
                attrs.append("%s{%s}=%s" % (a.name, a.namespaceURI or "", esc(a.value)))
            out.append("S %d %s{%s} %s" % (depth, node.tagName, node.namespaceURI or "", " ".join(sorted(attrs))))
            depth += 1
        elif event == pulldom.END_ELEMENT:
            flush()
            depth -= 1
            out.append("E %d %s" % (depth, node.tagName))
        elif event in (pulldom.CHARACTERS, pulldom.IGNORABLE_WHITESPACE):
            text.append(node.data)
        elif event == pulldom.COMMENT:
            flush()
            out.append("C %d %s" % (depth, esc(node.data)))
        elif event == pulldom.PROCESSING_INSTRUCTION:
            flush()
            out.append("P %d %s %s" % (depth, node.target, esc(node.data)))
    flush()
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
