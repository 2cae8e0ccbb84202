#!/usr/bin/python3
"""Reads every XLS, XLSX and XLSM workbook of a folder with `ktvtool sheet dump`
and compares the cell values with xlrd (XLS) and openpyxl (XLSX, XLSM,
data_only=True: the results cached in the file).  Not run by the tests: a
tool for measuring the readers over public test files.

    measure_real.py KTVTOOL|SHEET_TOOL FOLDER [--jobs N] [--timeout S] [--only NAME...]

Prints per format the files opened, failed (with the message) and over 5 s,
then constant-cell and formula-cell agreement (formulas with volatile
functions apart) and one line per differing workbook: its first differing
cell, both values and the formula.  With sheet_tool, a workbook whose
formulas call a volatile function is dumped twice more under fixed clocks
(SHEET_TOOL_CLOCK): the formula cells whose values change depend on the
clock through other cells and count as volatile too.
"""
import argparse
import concurrent.futures
import datetime
import math
import os
import re
import subprocess
import sys
import time

VOLATILE = re.compile(r"\b(TODAY|NOW|RAND|RANDBETWEEN|INFO|CELL)\(", re.I)
FORMATS = {".xls": "xls", ".xlsx": "xlsx", ".xlsm": "xlsx"}


def unescape(s):
    if len(s) < 2 or s[0] != '"':
        return s
    out, i, body = [], 0, s[1:-1]
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_fields(line):
    """Tab-separated fields; tabs inside quoted fields are escaped already."""
    return line.split("\t")


def col_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


CELL = re.compile(r"^([A-Z]+)([0-9]+)$")


def parse_dump(text):
    """{sheet index: {(row, col): (kind, value, formula)}}"""
    sheets, current = {}, None
    for line in text.split("\n"):
        f = split_fields(line)
        if f[0] == "sheet" and len(f) >= 3:
            current = {}
            sheets[int(f[1])] = current
            continue
        m = CELL.match(f[0])
        if current is None or not m or len(f) < 4:
            continue
        kind, raw = f[1], f[2]
        formula = f[4] if len(f) > 4 and f[4].startswith("=") else None
        if raw == "blank":
            value = None
        elif raw in ("TRUE", "FALSE"):
            value = raw == "TRUE"
        elif raw.startswith('"'):
            value = unescape(raw)
        elif raw.startswith("#"):
            value = ("error", raw)
        else:
            try:
                value = float(raw)
            except ValueError:
                value = raw
        current[(int(m.group(2)) - 1, col_index(m.group(1)))] = (kind, value, formula)
    return sheets


def reference_xls(path):
    import xlrd
    book = xlrd.open_workbook(path, on_demand=True)
    out = {}
    for s in range(book.nsheets):
        sheet = book.get_sheet(s)
        cells = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                t = cell.ctype
                if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if t == xlrd.XL_CELL_TEXT:
                    v = cell.value
                elif t == xlrd.XL_CELL_BOOLEAN:
                    v = bool(cell.value)
                elif t == xlrd.XL_CELL_ERROR:
                    v = ("error", xlrd.error_text_from_code.get(cell.value, "?"))
                else:
                    v = float(cell.value)
                cells[(r, c)] = v
        out[s] = cells
    return out


def reference_xlsx(path):
    import openpyxl
    from openpyxl.utils.datetime import to_excel
    import warnings
    warnings.simplefilter("ignore")
    book = openpyxl.load_workbook(path, data_only=True, read_only=True)
    out = {}
    for s, sheet in enumerate(book.worksheets):
        cells = {}
        if not hasattr(sheet, "iter_rows"):
            out[s] = cells
            continue
        try:
            sheet.reset_dimensions()
        except AttributeError:
            pass
        for row in sheet.iter_rows():
            for cell in row:
                v = getattr(cell, "value", None)
                if v is None:
                    continue
                if getattr(cell, "data_type", "") == "e":
                    v = ("error", str(v))
                elif isinstance(v, bool):
                    pass
                elif isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
                    try:
                        v = float(to_excel(v, book.epoch))
                    except Exception:
                        continue
                elif isinstance(v, (int, float)):
                    v = float(v)
                else:
                    v = str(v)
                cells[(cell.row - 1, cell.column - 1)] = v
        out[s] = cells
    return out


def reference_worker(args):
    path, fmt = args
    try:
        return reference_xls(path) if fmt == "xls" else reference_xlsx(path), None
    except Exception as e:  # the reference cannot read it: the file says nothing
        return None, "%s: %s" % (type(e).__name__, str(e)[:80])


def same(ours, ref):
    if isinstance(ref, float) and isinstance(ours, float):
        return math.isclose(ours, ref, rel_tol=1e-9, abs_tol=1e-9)
    if isinstance(ref, bool) or isinstance(ours, bool):
        return ours is ref or (isinstance(ours, bool) and isinstance(ref, bool) and ours == ref)
    if isinstance(ref, str) and isinstance(ours, str):
        return ours == ref or ours.replace("\r\n", "\n") == ref.replace("\r\n", "\n")
    if isinstance(ref, tuple) and isinstance(ours, tuple):
        return ours[1] == ref[1]
    return False


def fmt_value(v):
    if isinstance(v, tuple):
        return v[1]
    if isinstance(v, str):
        return repr(v[:40])
    return repr(v)


def run_ours(tool, path, timeout, clock=None):
    start = time.monotonic()
    try:
        # ktvtool, or bench's sheet_tool that holds the spreadsheet formats only
        command = [tool, "dump", path] if os.path.basename(tool) == "sheet_tool" else [tool, "sheet", "dump", path]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        if clock:
            env["SHEET_TOOL_CLOCK"] = clock
        p = subprocess.run(command, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return None, "timeout", timeout
    elapsed = time.monotonic() - start
    if p.returncode != 0:
        err = p.stderr.decode("utf-8", "replace").strip().splitlines()
        crash = p.returncode < 0 or b"AddressSanitizer" in p.stderr or b"runtime error" in p.stderr
        return None, ("CRASH " if crash else "") + (err[-1] if err else "exit %d" % p.returncode), elapsed
    return p.stdout.decode("utf-8", "replace"), None, elapsed


def clock_dependent(tool, path, dump, timeout):
    """{sheet: {(row, col)}} of the formula cells whose values change with the clock."""
    if os.path.basename(tool) != "sheet_tool" or not VOLATILE.search(dump):
        return {}
    first, err, _ = run_ours(tool, path, timeout, clock="20000.25")
    second, err2, _ = run_ours(tool, path, timeout, clock="30000.75")
    if err or err2:
        return {}
    a, b = parse_dump(first), parse_dump(second)
    out = {}
    for s, cells in a.items():
        other = b.get(s, {})
        out[s] = {pos for pos, (kind, v, f) in cells.items() if f and other.get(pos, (None, None, None))[1] != v}
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("folder")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--only", nargs="*")
    a = ap.parse_args()
    files = sorted(f for f in os.listdir(a.folder) if os.path.splitext(f)[1].lower() in FORMATS)
    if a.only:
        files = [f for f in files if f in a.only]
    paths = [os.path.join(a.folder, f) for f in files]
    fmts = [FORMATS[os.path.splitext(f)[1].lower()] for f in files]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        ours = list(pool.map(lambda p: run_ours(a.tool, p, a.timeout), paths))
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        refs = list(pool.map(reference_worker, zip(paths, fmts)))

    per_format = {}
    totals = {"const": [0, 0], "formula": [0, 0], "volatile": [0, 0]}
    differing, failures, slow = [], [], []
    for name, fmt, (dump, err, elapsed), (ref, ref_err) in zip(files, fmts, ours, refs):
        pf = per_format.setdefault(os.path.splitext(name)[1].lower(), {"files": 0, "opened": 0, "failed": 0, "slow": 0})
        pf["files"] += 1
        if elapsed > 5:
            pf["slow"] += 1
            slow.append((name, elapsed))
        if err:
            pf["failed"] += 1
            failures.append((name, err, "reference reads it" if ref is not None else "reference fails: " + ref_err))
            continue
        pf["opened"] += 1
        if ref is None:
            continue
        got = parse_dump(dump)
        moving = clock_dependent(a.tool, os.path.join(a.folder, name), dump, a.timeout)
        counts = {"const": [0, 0], "formula": [0, 0], "volatile": [0, 0]}
        first = None
        for s, cells in ref.items():
            mine = got.get(s, {})
            for pos, rv in cells.items():
                kind, ov, formula = mine.get(pos, (None, None, None))
                if rv == "" and ov is None:
                    continue
                moves = bool(formula) and (VOLATILE.search(formula) or pos in moving.get(s, ()))
                cls = "const" if not formula else "volatile" if moves else "formula"
                ok = same(ov, rv)
                counts[cls][0] += ok
                counts[cls][1] += 1
                if not ok and first is None and cls != "volatile":
                    first = (s, pos, ov, rv, formula)
        for k in totals:
            totals[k][0] += counts[k][0]
            totals[k][1] += counts[k][1]
        if first:
            s, (r, c), ov, rv, formula = first
            bad = {k: counts[k][1] - counts[k][0] for k in ("const", "formula")}
            differing.append((name, s, r, c, ov, rv, formula, bad))

    print("| format | files | opened | failed | over 5 s |")
    print("| --- | --- | --- | --- | --- |")
    for ext, pf in sorted(per_format.items()):
        print("| %s | %d | %d | %d | %d |" % (ext, pf["files"], pf["opened"], pf["failed"], pf["slow"]))
    for k, label in (("const", "constant cells"), ("formula", "formula cells"), ("volatile", "volatile formula cells (or depending on the clock)")):
        ok, n = totals[k]
        print("%s: %d of %d agree (%.2f %%)" % (label, ok, n, 100.0 * ok / n if n else 100))
    print("\nfailures:")
    for name, err, ref in failures:
        print("  %s: %s (%s)" % (name, err, ref))
    print("\nover 5 s:")
    for name, t in slow:
        print("  %s: %.1f s" % (name, t))
    print("\ndiffering workbooks (first cell; differing constant / formula cells):")
    for name, s, r, c, ov, rv, formula, bad in differing:
        from_col = ""
        n = c + 1
        while n:
            n, rem = divmod(n - 1, 26)
            from_col = chr(65 + rem) + from_col
        print("  %s sheet %d %s%d: ours %s, reference %s%s  [%d/%d]" % (
            name, s, from_col, r + 1, fmt_value(ov), fmt_value(rv), "  " + formula if formula else "",
            bad["const"], bad["formula"]))


if __name__ == "__main__":
    sys.exit(main())
