#!/usr/bin/env bash
# Times the XML pull reader beside `xmllint --stream --noout` on a 200 MB
# sheet, and the XML writer beside python's xml.sax.saxutils.XMLGenerator
# writing the same 200 MB of elements, and prints both ratios (ours/theirs).
# Usage: compare_xml.sh BUILD_DIR [ROWS]   (BUILD_DIR is a Release build)
set -euo pipefail
build=${1:?usage: compare_xml.sh BUILD_DIR [ROWS]}
rows=${2:-480000}   # about 200 MB
bench="$build/bench/xml_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk "BEGIN { printf \"%.3f\", $2 - $1 }"; }

"$bench" write "$work/sheet.xml" "$rows"
size=$(stat -c %s "$work/sheet.xml")
echo "sheet: $size bytes, $rows rows"

t0=$(now); "$bench" pull "$work/sheet.xml" >/dev/null; t1=$(now)
xmllint --stream --noout "$work/sheet.xml"; t2=$(now)
ours=$(elapsed "$t0" "$t1"); theirs=$(elapsed "$t1" "$t2")
echo "pull:  ours ${ours}s  xmllint --stream ${theirs}s  ratio $(awk "BEGIN { printf \"%.3f\", $ours / $theirs }")"

t0=$(now); "$bench" write "$work/ours.xml" "$rows"; t1=$(now)
python3 - "$work/theirs.xml" "$rows" <<'PY'
import sys
from xml.sax.saxutils import XMLGenerator
cols = "ABCDEFGHIJ"
rows = int(sys.argv[2])
with open(sys.argv[1], "w", encoding="utf-8") as out:
    g = XMLGenerator(out, "utf-8", short_empty_elements=True)
    g.startDocument()
    g.startElement("sheetData", {})
    for r in range(1, rows + 1):
        row = str(r)
        g.startElement("row", {"r": row})
        for c in range(10):
            g.startElement("c", {"r": cols[c] + row, "t": "n"})
            g.startElement("v", {})
            g.characters(str(r * 10 + c))
            g.endElement("v")
            g.endElement("c")
        g.endElement("row")
    g.endElement("sheetData")
    g.endDocument()
PY
t2=$(now)
ours=$(elapsed "$t0" "$t1"); theirs=$(elapsed "$t1" "$t2")
echo "write: ours ${ours}s ($(stat -c %s "$work/ours.xml") bytes)  XMLGenerator ${theirs}s ($(stat -c %s "$work/theirs.xml") bytes)  ratio $(awk "BEGIN { printf \"%.3f\", $ours / $theirs }")"
