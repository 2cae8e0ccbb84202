#!/usr/bin/python3
"""Compares `ktvtool doc inspect runs` and `paras` of a DOC file with the flat
ODT that LibreOffice makes of the same file: bold, italic, underline, size and
colour per character; alignment, indents and spacing per paragraph, wherever
the flat ODT states them.  Prints the differences; exits 1 when there are any."""
import json
import re
import sys
import xml.etree.ElementTree as ET

NS = {"office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
      "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
      "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
      "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def twips(length):
    match = re.fullmatch(r"(-?[\d.]+)(in|cm|mm|pt)", length)
    value, unit = float(match.group(1)), match.group(2)
    return round(value * {"in": 1440, "cm": 1440 / 2.54, "mm": 144 / 2.54, "pt": 20}[unit])


def character_properties(text_properties):
    props = {}
    if text_properties is None:
        return props
    a = text_properties.attrib
    if q("fo", "font-weight") in a:
        props["bold"] = a[q("fo", "font-weight")] == "bold"
    if q("fo", "font-style") in a:
        props["italic"] = a[q("fo", "font-style")] == "italic"
    if q("style", "text-underline-style") in a:
        style = a[q("style", "text-underline-style")]
        kind = a.get(q("style", "text-underline-type"), "single")
        props["underline"] = "None" if style == "none" else ("Double" if kind == "double" else "Single")
    if q("fo", "font-size") in a and a[q("fo", "font-size")].endswith("pt"):
        props["size"] = round(float(a[q("fo", "font-size")][:-2]) * 2)
    if q("fo", "color") in a:
        props["color"] = "FF" + a[q("fo", "color")][1:].upper()
    return props


def paragraph_properties(paragraph_properties):
    props = {}
    if paragraph_properties is None:
        return props
    a = paragraph_properties.attrib
    align = a.get(q("fo", "text-align"))
    if align:
        props["align"] = {"start": "Left", "left": "Left", "end": "Right", "right": "Right", "center": "Center",
                          "justify": "Justify"}[align]
    for attr, key in (("margin-left", "left"), ("margin-right", "right"), ("text-indent", "firstline"),
                      ("margin-top", "before"), ("margin-bottom", "after")):
        if q("fo", attr) in a:
            props[key] = twips(a[q("fo", attr)])
    return props


def read_fodt(path):
    root = ET.parse(path).getroot()
    text_styles, paragraph_styles = {}, {}
    for style in root.find("office:automatic-styles", NS):
        name = style.get(q("style", "name"))
        family = style.get(q("style", "family"))
        if family == "text":
            text_styles[name] = character_properties(style.find("style:text-properties", NS))
        elif family == "paragraph":
            paragraph_styles[name] = (paragraph_properties(style.find("style:paragraph-properties", NS)),
                                      character_properties(style.find("style:text-properties", NS)))
    paragraphs = []

    def walk(element, props, chars):
        if element.text:
            chars.extend((c, props) for c in element.text)
        for child in element:
            if child.tag == q("text", "span"):
                inner = dict(props)
                inner.update(text_styles.get(child.get(q("text", "style-name")), {}))
                walk(child, inner, chars)
            elif child.tag == q("text", "s"):
                chars.extend((" ", props) for _ in range(int(child.get(q("text", "c"), "1"))))
            elif child.tag == q("text", "tab"):
                chars.append(("\t", props))
            elif child.tag == q("text", "line-break"):
                chars.append(("\u000b", props))
            if child.tail:
                chars.extend((c, props) for c in child.tail)

    for p in root.iter():
        if p.tag not in (q("text", "p"), q("text", "h")):
            continue
        para_props, para_chars = paragraph_styles.get(p.get(q("text", "style-name")), ({}, {}))
        chars = []
        walk(p, dict(para_chars), chars)
        paragraphs.append((para_props, chars))
    return paragraphs


def read_listing(path, prefix):
    items = []
    for line in open(path, encoding="utf-8"):
        if not line.startswith(prefix + " "):
            continue
        head, _, text = line.rstrip("\n").partition(" text=")
        fields = dict(part.split("=", 1) for part in head.split()[1:])
        items.append((fields, json.loads(text)))
    return items


def ours_for_run(fields):
    props = {}
    if "bold" in fields:
        props["bold"] = fields["bold"] == "1"
    if "italic" in fields:
        props["italic"] = fields["italic"] == "1"
    if "underline" in fields:
        props["underline"] = fields["underline"]
    if "size" in fields:
        props["size"] = int(fields["size"])
    if "color" in fields:
        props["color"] = fields["color"]
    return props


DEFAULTS = {"bold": False, "italic": False, "underline": "None"}


def main(fodt, runs_path, paras_path):
    expected = read_fodt(fodt)
    problems = []
    # Characters: our runs without paragraph marks, against the fodt's paragraphs.
    ours = []
    for fields, text in read_listing(runs_path, "run"):
        props = ours_for_run(fields)
        ours.extend((c, props) for c in text if c not in "\r\u0007")
    theirs = [item for _, chars in expected for item in chars]
    if "".join(c for c, _ in ours) != "".join(c for c, _ in theirs):
        problems.append("text differs:\n ours   %r\n theirs %r" % ("".join(c for c, _ in ours),
                                                                  "".join(c for c, _ in theirs)))
    else:
        for index, ((c, mine), (_, other)) in enumerate(zip(ours, theirs)):
            for key, value in other.items():
                got = mine.get(key, DEFAULTS.get(key))
                if got != value:
                    problems.append("char %d %r: %s is %r, LibreOffice says %r" % (index, c, key, got, value))
                    break
    paragraphs = read_listing(paras_path, "para")
    if len(paragraphs) != len(expected):
        problems.append("%d paragraphs, LibreOffice says %d" % (len(paragraphs), len(expected)))
    for index, ((fields, text), (props, _)) in enumerate(zip(paragraphs, expected)):
        for key, value in props.items():
            got = fields.get(key, "Left" if key == "align" else "0")
            if str(got) != str(value):
                problems.append("paragraph %d %r: %s is %s, LibreOffice says %s" % (index, text, key, got, value))
    for problem in problems[:20]:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
