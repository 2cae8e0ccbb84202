# What openpyxl reads of a workbook, as JSON: values, styles, links, merges, views, names.
import sys, json, datetime, re, zipfile
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1])
# This openpyxl keeps no print area on loaded sheets: taken from workbook.xml.
areas = {int(i): a for i, a in re.findall(r'<definedName name="_xlnm.Print_Area" localSheetId="(\d+)">([^<]*)<',
                                          zipfile.ZipFile(sys.argv[1]).read("xl/workbook.xml").decode())}
# An explicit black is the automatic colour as openpyxl writes it.
def rgb(color):
    if color is None or color.type != "rgb" or color.rgb.upper() == "FF000000": return None
    return color.rgb.upper()
def print_area(ws, index):
    # A list of ranges in openpyxl 3.0, one text in later versions; without sheet names and "$".
    a = ws.print_area or areas.get(index)
    if not a: return None
    if isinstance(a, (list, tuple)): a = ",".join(a)
    return ",".join(part.split("!")[-1].replace("$", "") for part in a.split(","))
out = {"sheets": [], "names": {}}
for name in wb.defined_names.definedName:
    out["names"][name.name] = name.attr_text
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None: continue
            v = c.value
            if isinstance(v, bool): v = {"bool": v}
            elif isinstance(v, (datetime.date, datetime.datetime)): v = {"date": v.isoformat()}
            e = {"value": v, "format": c.number_format,
                 "bold": bool(c.font.b), "color": rgb(c.font.color),
                 "fill": c.fill.fgColor.rgb.upper() if c.fill.fill_type == "solid" else None,
                 "borders": [c.border.left.style, c.border.top.style, c.border.right.style, c.border.bottom.style]}
            if c.hyperlink is not None: e["link"] = c.hyperlink.target or c.hyperlink.location
            cells[c.coordinate] = e
    out["sheets"].append({"name": ws.title, "state": ws.sheet_state, "cells": cells,
        "merges": [str(m) for m in ws.merged_cells.ranges], "freeze": ws.freeze_panes,
        "zoom": ws.sheet_view.zoomScale, "protected": bool(ws.protection.sheet),
        "print_area": print_area(ws, wb.worksheets.index(ws))})
print(json.dumps(out))
