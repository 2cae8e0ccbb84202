#!/usr/bin/python3
"""Makes formulas.expected.tsv: the values LibreOffice computes for the
cells of formulas.tsv (the input of "ktvtool sheet calc").

The cells go into an xlsx written by openpyxl (formulas without cached
values, so LibreOffice must calculate them), which soffice converts to CSV
with the cell contents as shown.  Run it again after changing formulas.tsv.
"""
import csv
import os
import re
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.utils.cell import coordinate_from_string
from openpyxl.workbook.defined_name import DefinedName

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIXED = ("CONCAT", "IFNA", "XOR", "TEXTJOIN")


def value_of(text):
    if text.upper() in ("TRUE", "FALSE"):
        return text.upper() == "TRUE"
    try:
        return float(text) if "." in text else int(text)
    except ValueError:
        return text


def main():
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(HERE, "formulas.tsv"), encoding="utf-8") if line.strip()]
    wb = openpyxl.Workbook()
    wb.active.title = "Sheet1"
    outputs = []
    for fields in rows:
        name, content = fields[0], fields[1]
        code = fields[2] if len(fields) > 2 else None
        sheet = "Sheet1"
        if "!" in name:
            sheet, name = name.rsplit("!", 1)
        if not re.fullmatch(r"\$?[A-Za-z]{1,3}\$?[0-9]+", name):
            wb.defined_names.append(DefinedName(fields[0], attr_text=content.lstrip("=")))
            continue
        if sheet not in wb.sheetnames:
            wb.create_sheet(sheet)
        ws = wb[sheet]
        if content.startswith("="):
            for f in PREFIXED:
                content = re.sub(r"\b%s\(" % f, "_xlfn.%s(" % f, content)
            ws[name] = content
        else:
            ws[name] = value_of(content)
        if code:
            ws[name].number_format = code
        if sheet == "Sheet1":
            outputs.append(name)
    with tempfile.TemporaryDirectory() as tmp:
        xlsx = os.path.join(tmp, "f.xlsx")
        wb.save(xlsx)
        subprocess.run(["soffice", "-env:UserInstallation=file://%s/profile" % tmp, "--headless", "--convert-to",
                        'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true', "--outdir", tmp, xlsx],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        table = list(csv.reader(open(os.path.join(tmp, "f.csv"), encoding="utf-8", newline="")))
    with open(os.path.join(HERE, "formulas.expected.tsv"), "w", encoding="utf-8") as out:
        for name in outputs:
            column, row = coordinate_from_string(name)
            col = openpyxl.utils.column_index_from_string(column) - 1
            line = table[row - 1] if row - 1 < len(table) else []
            out.write("%s\t%s\n" % (name, line[col] if col < len(line) else ""))


if __name__ == "__main__":
    sys.exit(main())
