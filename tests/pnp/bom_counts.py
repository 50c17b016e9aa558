#!/usr/bin/env python3
"""Writes the bill-of-materials counts of the delimited placement files as Python's csv module and
a group-by see them, for the report's cross-check: a first line "# <file>", then one line per
footprint and comment, sorted by their bytes, with the number of parts, fields joined by tabs.

    bom_counts.py <corpus dir> <repo dir> <out dir>
"""
import collections
import pathlib
import sys

from csv_rows import FILES, rows_of

# The footprint and comment columns of each file (None: the file has none).
COLUMNS = {
    "gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.csv": ("Footprint", "Comment"),
    "openpnp/altium-example.csv": ("Footprint", "Comment"),
    "lumenpnp/mobo/mobo-top_pos.csv": ("Package", "Val"),
    "lumenpnp/ringLight/ringLight-top_pos.csv": ("Package", "Val"),
    "lumenpnp/ringLight/ringLight-bottom_pos.csv": ("Package", "Val"),
    "lumenpnp/ringLight/ringLight_cpl_jlc.csv": (None, None),
    "gerbv/pick-and-place/LED.xy": (None, "Value"),
}


def main():
    corpus, _, out = map(pathlib.Path, sys.argv[1:4])
    for name in FILES:
        rows = rows_of(corpus / name)
        header = rows[0]
        fp, cm = (header.index(c) if c else None for c in COLUMNS[name])
        groups = collections.Counter(
            (r[fp] if fp is not None else "", r[cm] if cm is not None else "") for r in rows[1:])
        lines = sorted(groups.items(), key=lambda g: (g[0][0].encode(), g[0][1].encode()))
        text = f"# {name}\n" + "".join(f"{f}\t{c}\t{n}\n" for (f, c), n in lines)
        (out / (name.replace("/", "_") + ".pybom")).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
