#!/usr/bin/env bash
# Makes the LibreOffice-made XLSX fixtures once (LibreOffice is slow); the
# files are committed.  Needs python3-xlsxwriter, python3-openpyxl,
# python3-uno and libreoffice-calc.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

# xlsxwriter: numbers, texts, Booleans, formats, formulas.
/usr/bin/python3 - "$work/xw.xlsx" <<'PY'
import sys, datetime, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1])
ws = wb.add_worksheet("Data")
pct = wb.add_format({"num_format": "0.00%"})
thousands = wb.add_format({"num_format": "#,##0.00"})
date = wb.add_format({"num_format": "yyyy-mm-dd"})
sci = wb.add_format({"num_format": "0.00E+00"})
rows = [
    ("text", "Hello, world", None), ("int", 42, None), ("neg", -7.5, None), ("pct", 0.1234, pct),
    ("thousands", 1234567.891, thousands), ("date", datetime.date(2024, 2, 29), date), ("sci", 123456, sci),
    ("bool", True, None), ("quote", 'say "hi"', None), ("unicode", "Grüße €", None),
]
for r, (name, value, fmt) in enumerate(rows):
    ws.write(r, 0, name)
    if isinstance(value, datetime.date): ws.write_datetime(r, 1, datetime.datetime.combine(value, datetime.time()), fmt)
    elif fmt: ws.write(r, 1, value, fmt)
    else: ws.write(r, 1, value)
# The results go in as cached values: LibreOffice shows those without recalculating.
ws.write_formula(0, 2, "=B2*2", None, 84)
ws.write_formula(1, 2, "=SUM(B2:B3)", None, 34.5)
ws.write_formula(2, 2, '=IF(B2>40,"big","small")', None, "big")
ws.write_formula(3, 2, "=ROUND(B5/1000,1)", None, 1234.6)
wb.close()
PY

# openpyxl: a theme colour with tints as cell fills.
/usr/bin/python3 - "$work/tint.xlsx" <<'PY'
import sys
from openpyxl import Workbook
from openpyxl.styles import PatternFill
from openpyxl.styles.colors import Color
wb = Workbook(); ws = wb.active
for r, (theme, tint) in enumerate([(4, 0.0), (4, 0.3999755851924192), (4, -0.249977111117893), (5, 0.5999938962981048), (9, -0.499984740745262)]):
    c = ws.cell(row=r + 1, column=1, value=f"t{theme} {tint:.2f}")
    c.fill = PatternFill("solid", fgColor=Color(theme=theme, tint=tint))
wb.save(sys.argv[1])
PY

cp "$work/xw.xlsx" xlsxwriter.xlsx
cp "$work/tint.xlsx" tint.xlsx
soffice --headless --convert-to ods --outdir "$work" "$work/xw.xlsx" >/dev/null
mkdir -p "$work/lo"
soffice --headless --convert-to xlsx --outdir "$work/lo" "$work/xw.ods" >/dev/null
cp "$work/lo/xw.xlsx" libreoffice.xlsx
# CSV as shown (the display texts), in UTF-8.
csv='csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true'
soffice --headless --convert-to "$csv" --outdir "$work" xlsxwriter.xlsx >/dev/null
cp "$work/xlsxwriter.csv" xlsxwriter.csv
soffice --headless --convert-to "$csv" --outdir "$work" libreoffice.xlsx >/dev/null
cp "$work/libreoffice.csv" libreoffice.csv
# The colours LibreOffice gives the tinted fills, from its ODS cell styles.
soffice --headless --convert-to ods --outdir "$work" tint.xlsx >/dev/null
/usr/bin/python3 - "$work/tint.ods" > tint.expected <<'PY'
import sys, zipfile, re
xml = zipfile.ZipFile(sys.argv[1]).read("content.xml").decode()
styles = dict(re.findall(r'<style:style style:name="(ce\d+)"[^>]*>.*?fo:background-color="(#[0-9a-fA-F]{6})"', xml))
cells = re.findall(r'<table:table-cell table:style-name="(ce\d+)"[^>]*>\s*<text:p>([^<]*)</text:p>', xml)
for style, text in cells:
    print(f"{text}\t{styles[style][1:].upper()}")
PY

# A password-encrypted copy of book.xlsx saved by LibreOffice with standard
# encryption (this LibreOffice writes no agile encryption).
/usr/bin/python3 "$PWD/../../formats/spreadsheet/xlsx/make_book.py" "$work/book.xlsx"
cp "$work/book.xlsx" book.xlsx
soffice --headless --invisible --norestore --accept="pipe,name=ktvfixtures;urp;" >/dev/null 2>&1 &
office=$!
/usr/bin/python3 - "$work/book.xlsx" "$PWD" <<'PY'
import sys, time, uno
from com.sun.star.beans import PropertyValue, NamedValue
def prop(name, value):
    p = PropertyValue(); p.Name = name; p.Value = value; return p
def named(name, value):
    p = NamedValue(); p.Name = name; p.Value = value; return p
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
for _ in range(60):
    try:
        ctx = resolver.resolve("uno:pipe,name=ktvfixtures;urp;StarOffice.ComponentContext"); break
    except Exception:
        time.sleep(1)
desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(sys.argv[1]), "_blank", 0, (prop("Hidden", True),))
for name, crypto in (("encrypted-standard.xlsx", "Standard"),):
    data = [named("OOXPassword", "pw")] + ([named("CryptoType", crypto)] if crypto else [])
    doc.storeToURL(uno.systemPathToFileUrl(sys.argv[2] + "/" + name),
                   (prop("FilterName", "Calc MS Excel 2007 XML"), prop("EncryptionData", uno.Any("[]com.sun.star.beans.NamedValue", tuple(data)))))
doc.close(True)
try: desktop.terminate()
except Exception: pass
PY
kill "$office" 2>/dev/null || true
wait "$office" 2>/dev/null || true

# An agile-encrypted copy, made without LibreOffice (checked with msoffcrypto-tool).
/usr/bin/python3 make_agile.py "$work/book.xlsx" encrypted-agile.xlsx pw
