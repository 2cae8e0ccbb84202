#!/usr/bin/python3
"""Prints the column widths of every table of an ODF text in twips, one
table a line, from the table-column styles of its content.xml."""
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {"style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
      "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0"}
UNITS = {"in": 1440.0, "cm": 1440.0 / 2.54, "mm": 144.0 / 2.54, "pt": 20.0}

root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read("content.xml"))
widths = {}
for style in root.iter("{%s}style" % NS["style"]):
    props = style.find("style:table-column-properties", NS)
    if props is not None:
        value = props.get("{%s}column-width" % NS["style"], "")
        m = re.match(r"([0-9.]+)(in|cm|mm|pt)$", value)
        if m:
            widths[style.get("{%s}name" % NS["style"])] = round(float(m.group(1)) * UNITS[m.group(2)])
for table in root.iter("{%s}table" % NS["table"]):
    columns = []
    for column in table.findall("table:table-column", NS):
        repeat = int(column.get("{%s}number-columns-repeated" % NS["table"], "1"))
        columns += [widths.get(column.get("{%s}style-name" % NS["table"]), 0)] * repeat
    print(" ".join(str(c) for c in columns))
