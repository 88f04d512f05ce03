#!/usr/bin/python3
"""Prints what a spreadsheet program would find in a workbook, as JSON.

Each cell gives its type ("s" text, "n" number, "d" date or time), its raw
value and "value": the text a spreadsheet program shows for it, rendered here
from the value and the number format (the few codes a journal uses).
"texts" holds each inline text of the sheet read straight from its XML, the
spreadsheet's escape _xHHHH_ undone; every member's CRC and every XML member
are checked first, so a broken zip or XML fails the read."""
import datetime
import json
import re
import sys
import zipfile
from xml.etree import ElementTree

import openpyxl

TOKEN = re.compile(r'"[^"]*"|\\.|yyyy|dd|mm|hh|ss|0|@|General|.', re.S)


def render(value, fmt):
    if value is None:
        return None
    if isinstance(value, str):
        return value
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        out = []
        previous = None  # the last code, literals aside: "mm" after "hh" is minutes
        for tok in TOKEN.findall(fmt):
            if tok.startswith('"'):
                out.append(tok[1:-1])
                continue
            if tok.startswith("\\"):
                out.append(tok[1:])
                continue
            if tok == "yyyy":
                out.append("%04d" % value.year)
            elif tok == "dd":
                out.append("%02d" % value.day)
            elif tok == "mm":
                out.append("%02d" % (value.minute if previous == "hh" else value.month))
            elif tok == "hh":
                out.append("%02d" % value.hour)
            elif tok == "ss":
                out.append("%02d" % value.second)
            else:
                out.append(tok)
            previous = tok
        return "".join(out)
    if fmt in ("0", "General") and float(value).is_integer():
        return str(int(value))
    return str(value)


def raw(value):
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    return value


MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def inline_texts(xml):
    out = {}
    for c in ElementTree.fromstring(xml).iter(MAIN + "c"):
        if c.get("t") == "inlineStr":
            text = "".join(t.text or "" for t in c.iter(MAIN + "t"))
            out[c.get("r")] = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)
    return out


def main(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit("bad CRC in " + bad)
        for n in z.namelist():
            if n.endswith(".xml") or n.endswith(".rels"):
                ElementTree.fromstring(z.read(n))
        texts = [inline_texts(z.read(n)) for n in sorted(z.namelist())
                 if n.startswith("xl/worksheets/") and n.endswith(".xml")]
        formulas = sum(z.read(n).count(b"<f>") + z.read(n).count(b"<f ")
                       for n in z.namelist() if n.startswith("xl/worksheets/"))
    wb = openpyxl.load_workbook(path)
    out = {"sheets": [], "formulas": formulas}
    for i, ws in enumerate(wb.worksheets):
        sheet = {"name": ws.title, "dimensions": ws.calculate_dimension(),
                 "max_row": ws.max_row, "max_column": ws.max_column,
                 "widths": {}, "cells": {}, "texts": texts[i] if i < len(texts) else {}}
        for letter, dim in ws.column_dimensions.items():
            if dim.customWidth:
                sheet["widths"][letter] = dim.width
        for row in ws.iter_rows():
            for c in row:
                if c.has_style or c.value is not None:
                    fill = c.fill.fgColor if c.fill is not None and c.fill.fill_type == "solid" else None
                    sheet["cells"][c.coordinate] = {
                        "value": render(c.value, c.number_format), "raw": raw(c.value),
                        "type": c.data_type, "format": c.number_format, "fill": colour(fill),
                        "left": c.border.left.style, "right": c.border.right.style,
                        "top": c.border.top.style, "bottom": c.border.bottom.style,
                        "align": c.alignment.horizontal,
                    }
        out["sheets"].append(sheet)
    json.dump(out, sys.stdout, ensure_ascii=False)


def colour(c):
    if c is None or c.type != "rgb" or c.rgb is None:
        return None
    return str(c.rgb)[-6:].upper()


if __name__ == "__main__":
    main(sys.argv[1])
