#!/usr/bin/env python3
"""Reads a delimited placement list with Python's csv module, as an independent reading for the
reader's cross-check, and writes one line per part: designator, X and Y in inch, rotation, side
(T or B), tab-separated; a row whose field count differs from the header's, or whose
position or rotation is not a number, is written as "skip <designator>".

    csv_placements.py {<file> <delimiter: tab, semicolon, comma or space> <units when none stated: mm, mil, inch>}

Each file's lines follow a line "=" and a tab and the file's name.
"""
import csv
import re
import sys

DESIGNATOR = {"designator", "ref", "refdes", "reference"}
X = {"x", "mid x", "center-x", "posx", "ref x"}
Y = {"y", "mid y", "center-y", "posy", "ref y"}
ROTATION = {"rotation", "rot", "rotate", "angle"}
SIDE = {"layer", "side", "tb", "top/bottom"}
UNITS = {"mm": 25.4, "mil": 1000.0, "mils": 1000.0, "in": 1.0, "inch": 1.0}


def split_unit(name):
    m = re.match(r"^(.*?)\s*[(\[]\s*([^)\]]*?)\s*[)\]]$", name)
    return (m.group(1), m.group(2).lower()) if m else (name, "")


def number(text):
    text = text.strip()
    if "," in text and "." not in text:
        text = text.replace(",", ".")
    m = re.match(r"^([-+]?\d+(?:\.\d*)?)\s*(mm|mil|in)?$", text)
    if not m:
        raise ValueError(text)
    return float(m.group(1)), m.group(2)


def read(path, delimiter, asked):
    print("=\t" + path)
    delimiter = {"tab": "\t", "semicolon": ";", "comma": ",", "space": " "}[delimiter]
    per_inch = UNITS[asked]
    with open(path, newline="", encoding="utf-8") as f:
        lines = f.read().splitlines()
    rows = list(csv.reader(lines, delimiter=delimiter, skipinitialspace=True))
    for i, row in enumerate(rows):
        text = lines[i].lower()
        m = re.search(r"units(?: used)?:\s*(mm|mil|inch)", text)
        if m:
            per_inch = UNITS[m.group(1)]
        names = [split_unit(c.strip().lstrip("#").strip()) for c in row]
        lowered = [n.lower() for n, _ in names]
        cols = {}
        for key, words in (("d", DESIGNATOR), ("x", X), ("y", Y), ("r", ROTATION), ("s", SIDE)):
            cols[key] = next((k for k, n in enumerate(lowered) if n in words), None)
        if any(cols[k] is None for k in "dxyr"):
            continue
        unit = names[cols["x"]][1] or ("mm" if "(mm)" in row[cols["x"]] else "")
        if unit in UNITS:
            per_inch = UNITS[unit]
        width = len(row)
        for data in rows[i + 1:]:
            if not any(v.strip() for v in data) or data[0].lstrip().startswith("#"):
                continue
            if len([v for v in data[width:] if v.strip()]) or len(data) < width:
                print("skip\t" + data[0].strip().upper())
                continue
            values = []
            try:
                for key in "xy":
                    v, u = number(data[cols[key]])
                    values.append(v / (UNITS[u] if u else per_inch))
                rot, _ = number(data[cols["r"]])
            except ValueError:
                print("skip\t" + data[0].strip().upper())
                continue
            side = "T"
            if cols["s"] is not None and data[cols["s"]].strip()[:1].upper() == "B":
                side = "B"
            print("%s\t%.9f\t%.9f\t%.6f\t%s" % (data[cols["d"]].strip().upper(), values[0], values[1], rot, side))
        return


def main():
    args = sys.argv[1:]
    for k in range(0, len(args) - 2, 3):
        read(*args[k:k + 3])


if __name__ == "__main__":
    main()
