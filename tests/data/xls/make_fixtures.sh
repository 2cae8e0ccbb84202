#!/usr/bin/env bash
# Makes the LibreOffice-made XLS fixtures once (LibreOffice is slow); the
# files are committed.  Needs libreoffice-calc and python3-uno.
#   book.xls       LibreOffice's XLS of ../xlsx/book.xlsx
#   book.csv       LibreOffice's CSV of book.xls (its first sheet)
#   encrypted.xls  book.xls saved with the password "pw" (CryptoAPI RC4, save_with_password.py)
#   strings.xls    20,000 distinct strings (accents, CJK, a few of 10,000 characters)
#   rich.xlsx      every cell type, fonts, fills, borders, formats, formulas, names
#                  (../../formats/spreadsheet/xls/make_rich.py; needs python3-openpyxl)
#   rich.xls       LibreOffice's XLS of rich.xlsx
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

soffice --headless --convert-to xls --outdir "$work" ../xlsx/book.xlsx >/dev/null
cp "$work/book.xls" book.xls
soffice --headless --convert-to csv --outdir "$work" book.xls >/dev/null
cp "$work/book.csv" book.csv
/usr/bin/python3 ../../formats/spreadsheet/xls/make_rich.py rich.xlsx
soffice --headless --convert-to xls --outdir "$work" rich.xlsx >/dev/null
cp "$work/rich.xls" rich.xls

/usr/bin/python3 - "$work/strings.csv" <<'PY'
import sys, csv, random
random.seed(45)
alphabets = ["abcdefghijklmnopqrstuvwxyz", "àéîõüßçñÅØÆ", "漢字仮名交じり文東京大阪", "ΑΒΓΔαβγδ", "0123456789 "]
with open(sys.argv[1], "w", newline="", encoding="utf-8") as f:
    w = csv.writer(f)
    for i in range(20000):
        letters = "".join(random.choice(alphabets))
        n = 10000 if i % 4000 == 7 else random.randint(1, 6)
        # A leading letter and the index keep each string distinct and a text.
        w.writerow(["s%d %s" % (i, "".join(random.choice(letters) for _ in range(n)))])
PY
soffice --headless --infilter="CSV:44,34,76" --convert-to xls --outdir "$work" "$work/strings.csv" >/dev/null
cp "$work/strings.xls" strings.xls

/usr/bin/python3 save_with_password.py book.xls encrypted.xls pw
