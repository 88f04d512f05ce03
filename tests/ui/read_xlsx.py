#!/usr/bin/python3
"""Prints what a spreadsheet program would find in a workbook, as JSON.

Each cell gives its type ("s" text, "n" number, "d" date or time), its raw
value and "value": the text a spreadsheet program shows for it, rendered here
from the value and the number format (the few codes a journal uses)."""
import datetime
import json
import re
import sys
import zipfile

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


def main(path):
    with zipfile.ZipFile(path) as z:
        formulas = sum(z.read(n).count(b"<f>") + z.read(n).count(b"<f ")
                       for n in z.namelist() if n.startswith("xl/worksheets/"))
    wb = openpyxl.load_workbook(path)
    out = {"sheets": [], "formulas": formulas}
    for ws in wb.worksheets:
        sheet = {"name": ws.title, "dimensions": ws.calculate_dimension(),
                 "max_row": ws.max_row, "max_column": ws.max_column,
                 "widths": {}, "cells": {}}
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
