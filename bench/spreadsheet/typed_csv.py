# The fairer CSV reference: python's csv reading and writing a file while
# typing the values as sheet_tool must (numbers and ISO dates parsed, then
# written back as text), not only splitting them.
#   typed_csv.py IN OUT
import csv
import datetime
import re
import sys

number = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")


def typed(v):
    if number.match(v):
        return float(v)
    if len(v) == 10 and v[4] == "-":
        try:
            return datetime.date.fromisoformat(v)
        except ValueError:
            pass
    return v


def text(v):
    if isinstance(v, float):
        return "%.15g" % v
    if isinstance(v, datetime.date):
        return v.isoformat()
    return v


with open(sys.argv[1], newline="", encoding="cp1252") as f:
    rows = [[typed(v) for v in row] for row in csv.reader(f)]
with open(sys.argv[2], "w", newline="", encoding="cp1252") as f:
    csv.writer(f).writerows([[text(v) for v in row] for row in rows])
