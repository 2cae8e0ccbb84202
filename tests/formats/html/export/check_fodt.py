#!/usr/bin/python3
"""Checks LibreOffice's reading (flat ODT) of the writer's page of latin.doc:
the formatting of the words and paragraphs is kept.

  check_fodt.py FODT    exits 1, naming the case, when one does not hold
"""
import sys
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def main(path):
    root = ET.parse(path).getroot()
    styles = {}
    for style in root.iter(q("style", "style")):
        props = {}
        for child in style:
            for key, value in child.attrib.items():
                props[key.split("}")[1]] = value
        styles[style.get(q("style", "name"))] = (style.get(q("style", "parent-style-name")), props)

    def resolved(name):
        props = {}
        while name in styles:
            parent, own = styles[name]
            for key, value in own.items():
                props.setdefault(key, value)
            name = parent
        return props

    spans, paragraphs = [], []
    for p in root.iter(q("text", "p")):
        text = "".join(p.itertext())
        paragraphs.append((text, resolved(p.get(q("text", "style-name")))))
        for span in p.iter(q("text", "span")):
            spans.append(("".join(span.itertext()), resolved(span.get(q("text", "style-name")))))

    def span_with(words, key, value):
        return any(words in text and props.get(key) == value for text, props in spans)

    def paragraph_with(words, key, value):
        return any(words in text and props.get(key) == value for text, props in paragraphs)

    cases = [
        ("bold", span_with("Bold words", "font-weight", "bold")),
        ("italic", span_with("italic words", "font-style", "italic")),
        ("underline", span_with("underlined words", "text-underline-style", "solid")),
        ("size", span_with("big red", "font-size", "18pt")),
        ("colour", span_with("big red", "color", "#ff0000")),
        ("centred", paragraph_with("Bold words", "text-align", "center")),
        ("right", paragraph_with("Right aligned", "text-align", "end")),
    ]
    failed = [name for name, ok in cases if not ok]
    if failed:
        print("not kept:", ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
