#!/usr/bin/env python3
"""Reads a delimited placement list with Python's csv module, as an independent reading for the
reader's cross-check, and writes one line per part: designator, X and Y in inch, rotation, side
(T or B), tab-separated; a row whose field count differs from the header's, whose position or
rotation is not a number, or whose side names neither top nor bottom, is written as
"skip <designator>".

Records are split as the csv module splits them (a line break inside quotes belongs to the field).
Positions may group thousands ("1,000.00", "1.000,00"): the list's decimal mark is the one its
single-mark values show ("12.5", "0,25"), else the one its grouped values leave; a value with one
mark and three digits after it ("1,250") takes that mark, or where nothing settles it, is
unreadable, save that a comma-separated list takes a point as its decimal point. Rotations show
the mark as positions do ("90,00"). X and Y are each read in the units their column states (a unit
in its name, else a row of unit words under the header), else in a units line's, else in the first
unit another column states, else in the units asked for.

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
UNITS = {"mm": 25.4, "mil": 1000.0, "mils": 1000.0, "in": 1.0, "inch": 1.0, "cm": 2.54, "thou": 1000.0,
         "inches": 1.0, '"': 1.0, "millimeter": 25.4, "millimeters": 25.4, "millimetre": 25.4,
         "millimetres": 25.4}
ANGLE_UNITS = {"deg", "degree", "degrees", "\u00b0"}
# Marks that group thousands and are never a decimal mark: blanks, no-break spaces, apostrophes.
GROUP = " \u00a0\u202f'\u2019"


def split_unit(name):
    m = re.match(r"^(.*?)\s*[(\[]\s*([^)\]]*?)\s*[)\]]$", name)
    return (m.group(1), m.group(2).lower()) if m else (name, "")


SIDES = {"t": "T", "top": "T", "toplayer": "T", "top layer": "T", "top side": "T", "topside": "T",
         "f": "T", "f.cu": "T", "front": "T", "component": "T", "component side": "T",
         "b": "B", "bottom": "B", "bot": "B", "bottomlayer": "B", "bottom layer": "B",
         "bottom side": "B", "bottomside": "B", "b.cu": "B", "back": "B", "solder": "B",
         "solder side": "B"}
OTHER = {".": ",", ",": "."}


UNIT_RE = r"\s*(mm|cm|mils?|thou|inch|inches|in|\")?$"


def split_number(text):
    text = text.strip()
    # Some locales write the minus sign U+2212.
    if text.startswith("\u2212"):
        text = "-" + text[1:]
    g = "[%s]" % re.escape(GROUP)
    m = re.match(r"^([-+]?)(\d{1,3}(%s)\d{3}(?:\3\d{3})*)([.,]\d*)?" % g + UNIT_RE, text, re.I)
    if m:
        # Thousands grouped by a blank or an apostrophe: the mark after them is the decimal mark.
        digits = m.group(2).replace(m.group(3), "")
        if m.group(4):
            digits += "!" + m.group(4)[1:]
        unit = m.group(5).lower() if m.group(5) else None
        return m.group(1), digits, unit
    m = re.match(r"^([-+]?)([\d.,]*\d[\d.,]*)" + UNIT_RE, text, re.I)
    if not m:
        raise ValueError(text)
    return m.group(1), m.group(2), m.group(3).lower() if m.group(3) else None


def form(digits):
    """The kind of a number's marks and the mark: none, decimal, grouped (the separator), two
    (one mark that may also group thousands) or bad. A "!" is a point or comma known to be the
    decimal mark."""
    if "!" in digits:
        return "decimal", "!"
    if re.fullmatch(r"\d+", digits):
        return "none", None
    if re.fullmatch(r"[1-9]\d{0,2}[.,]\d{3}", digits):
        return "two", digits[-4]
    if re.fullmatch(r"\d*[.,]\d*", digits):
        return "decimal", re.search(r"[.,]", digits).group(0)
    for sep in ",.":
        if re.fullmatch(r"\d{1,3}(?:%s\d{3})+(?:%s\d*)?" % (re.escape(sep), re.escape(OTHER[sep])), digits):
            return "grouped", sep
    return "bad", None


def settle(values):
    singles, grouped = set(), set()
    for v in values:
        try:
            kind, mark = form(split_number(v)[1])
        except ValueError:
            continue
        if kind == "decimal" and mark != "!":
            singles.add(mark)
        elif kind == "grouped":
            grouped.add(OTHER[mark])
    if len(singles) == 1:
        return singles.pop()
    if not singles and len(grouped) == 1:
        return grouped.pop()
    return None


def number(text, settled=None, point_may_group=False):
    sign, digits, unit = split_number(text)
    kind, mark = form(digits)
    decimal = None
    if kind == "decimal":
        decimal = mark
    elif kind == "grouped":
        decimal = OTHER[mark]
        if settled and settled != decimal:
            raise ValueError(text)
    elif kind == "two":
        if settled:
            decimal = settled
        elif mark == "." and not point_may_group:
            decimal = "."
        else:
            raise ValueError(text)
    elif kind == "bad":
        raise ValueError(text)
    plain = "".join("." if c == decimal else c for c in digits if c.isdigit() or c == decimal)
    return float(sign + plain), unit


def read(path, delimiter, asked):
    print("=\t" + path)
    delimiter = {"tab": "\t", "semicolon": ";", "comma": ",", "space": " "}[delimiter]
    per_inch = UNITS[asked]
    line_seen = False
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, delimiter=delimiter, skipinitialspace=True))
    for i, row in enumerate(rows):
        text = delimiter.join(row).lower()
        m = re.search(r"units(?: used)?:\s*(mm|mil|inch)", text)
        if m:
            per_inch = UNITS[m.group(1)]
            line_seen = True
        names = [split_unit(c.strip().lstrip("#").strip()) for c in row]
        lowered = [n.lower() for n, _ in names]
        cols = {}
        for key, words in (("d", DESIGNATOR), ("x", X), ("y", Y), ("r", ROTATION), ("s", SIDE)):
            cols[key] = next((k for k, n in enumerate(lowered) if n in words), None)
        if any(cols[k] is None for k in "dxyr"):
            continue
        named = {}
        for key in "xy":
            unit = names[cols[key]][1] or ("mm" if "(mm)" in row[cols[key]] else "")
            named[key] = unit if unit in UNITS else None
        width = len(row)
        data_rows = [d for d in rows[i + 1:]
                     if any(v.strip() for v in d) and not d[0].lstrip().startswith("#")]
        # Each length column is read in the unit its name gives, else in the one a row of unit words
        # under the header gives under it, else in a units line's; one that gives none in a list
        # without a units line is read in the first unit the names give, else the row's first, else
        # in the units asked for.
        under = {"x": None, "y": None}
        if data_rows and all(not v.strip() or v.strip().lower() in UNITS or v.strip().lower() in ANGLE_UNITS
                             for v in data_rows[0]):
            for key in "xy":
                word = data_rows[0][cols[key]].strip().lower() if len(data_rows[0]) > cols[key] else ""
                under[key] = word if word in UNITS else None
            data_rows = data_rows[1:]
        order = sorted("xy", key=lambda k: cols[k])
        first = (next((named[k] for k in order if named[k]), None)
                 or next((under[k] for k in order if under[k]), None))
        list_per_inch = UNITS[first] if first and not line_seen else per_inch
        column_per_inch = {k: UNITS[named[k] or under[k]] if named[k] or under[k] else list_per_inch
                           for k in "xy"}
        # Rotations show the decimal mark as lengths do ("90,00").
        settled = settle(d[cols[k]] for d in data_rows for k in "xyr"
                         if len(d) > max(cols["x"], cols["y"], cols["r"]))
        for data in data_rows:
            if len([v for v in data[width:] if v.strip()]) or len(data) < width:
                print("skip\t" + data[0].strip().upper())
                continue
            values = []
            try:
                for key in "xy":
                    v, u = number(data[cols[key]], settled, delimiter != ",")
                    values.append(v / (UNITS[u] if u else column_per_inch[key]))
                rot, _ = number(data[cols["r"]])
            except ValueError:
                print("skip\t" + data[0].strip().upper())
                continue
            side = "T"
            if cols["s"] is not None and data[cols["s"]].strip():
                side = SIDES.get(data[cols["s"]].strip().lower())
                if side is None:
                    print("skip\t" + data[0].strip().upper())
                    continue
            print("%s\t%.9f\t%.9f\t%.6f\t%s" % (data[cols["d"]].strip().upper(), values[0], values[1], rot, side))
        return


def main():
    args = sys.argv[1:]
    for k in range(0, len(args) - 2, 3):
        read(*args[k:k + 3])


if __name__ == "__main__":
    main()
