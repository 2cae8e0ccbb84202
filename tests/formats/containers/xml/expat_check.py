#!/usr/bin/env python3
"""Parses an XML file with expat: prints "ok", or "error LINE COLUMN" with
expat's line (from 1) and column (from 0) of the first error."""
import sys
import xml.parsers.expat as expat

parser = expat.ParserCreate()
try:
    with open(sys.argv[1], "rb") as f:
        parser.Parse(f.read(), True)
    print("ok")
except expat.ExpatError as error:
    print("error %d %d" % (error.lineno, error.offset))
