#!/usr/bin/python3
"""Compares the texts `ktvtool sheet dump` shows for the cells of workbooks
with LibreOffice's CSV export "as shown" of the same workbooks.  Not run by
the tests: a tool for measuring the number formats over public test files.

    compare_shown.py KTVTOOL FOLDER CSVFOLDER [--only NAME...] [--list N]

CSVFOLDER holds one folder per workbook (named as the workbook) with
LibreOffice's files "in-SHEET.csv", made one workbook at a time with a
private profile:

    soffice -env:UserInstallation=file:///tmp/lo-profile --headless \\
      --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1' \\
      --outdir CSVFOLDER/WORKBOOK in.xls

Prints per kind of cell (number, formula, text, other) the cells compared and
equal, then per differing workbook the count and its first differences.
Cells LibreOffice leaves empty or that have no dump line are not compared.
"""
import argparse
import csv
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure_real import CELL, col_index, split_fields, unescape  # noqa: E402


def dump_shown(ktvtool, path):
    """[(sheet name, {(row, col): (kind, shown, formula)})]"""
    out = subprocess.run([ktvtool, "sheet", "dump", path], capture_output=True, timeout=60)
    sheets, current = [], None
    for line in out.stdout.decode("utf-8", "replace").split("\n"):
        f = split_fields(line)
        if f[0] == "sheet" and len(f) >= 3:
            current = {}
            sheets.append((unescape(f[2]), current))
            continue
        m = CELL.match(f[0])
        if current is None or not m or len(f) < 4:
            continue
        formula = f[4] if len(f) > 4 and f[4].startswith("=") else None
        current[(int(m.group(2)) - 1, col_index(m.group(1)))] = (f[1], unescape(f[3]), formula)
    return sheets


def read_csv(path):
    cells = {}
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        for r, row in enumerate(csv.reader(f)):
            for c, text in enumerate(row):
                if text != "":
                    cells[(r, c)] = text
    return cells


def kind_of(kind, formula):
    if formula:
        return "formula"
    return {"float": "number", "string": "text"}.get(kind, "other")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ktvtool")
    ap.add_argument("folder")
    ap.add_argument("csvfolder")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--list", type=int, default=3)
    a = ap.parse_args()
    totals = {}
    differing = []
    for name in sorted(os.listdir(a.csvfolder)):
        if a.only and name not in a.only:
            continue
        folder = os.path.join(a.csvfolder, name)
        csvs = [n for n in os.listdir(folder) if n.endswith(".csv")] if os.path.isdir(folder) else []
        if not csvs:
            continue
        try:
            sheets = dump_shown(a.ktvtool, os.path.join(a.folder, name))
        except subprocess.TimeoutExpired:
            differing.append((name, -1, ["timeout"]))
            continue
        bad, examples = 0, []
        for sheet, cells in sheets:
            path = os.path.join(folder, "in-" + sheet + ".csv")
            if not os.path.exists(path):
                continue
            lo = read_csv(path)
            for (r, c), text in lo.items():
                got = cells.get((r, c))
                if got is None:
                    continue
                k = kind_of(got[0], got[2])
                t = totals.setdefault(k, [0, 0])
                t[0] += 1
                # LibreOffice writes a cell's line breaks as they are; both sides
                # keep the padding spaces of "_x" and "* ".
                if got[1] == text:
                    t[1] += 1
                else:
                    bad += 1
                    if len(examples) < a.list:
                        ref = "%s!%s%d" % (sheet, "".join(chr(65 + d) for d in digits(c)), r + 1)
                        examples.append("%s %s ours %r LibreOffice %r %s" % (ref, k, got[1], text, got[2] or ""))
        if bad:
            differing.append((name, bad, examples))
    for k, (n, ok) in sorted(totals.items()):
        print("%-8s %7d compared %7d equal (%.3f %%)" % (k, n, ok, 100.0 * ok / n if n else 100.0))
    for name, bad, examples in differing:
        print("%s: %d differ" % (name, bad))
        for e in examples:
            print("    " + e)


def digits(c):
    out = []
    c += 1
    while c:
        c, rem = divmod(c - 1, 26)
        out.append(rem)
    return reversed(out)


if __name__ == "__main__":
    main()
