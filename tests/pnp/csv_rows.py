#!/usr/bin/env python3
"""Writes what Python's csv module reads from the delimited placement files, for the reader's
cross-check: the header row (leading '#' and blanks of its first field removed) and every later row
of two or more fields that is not a '#' comment, fields joined by tabs.

    csv_rows.py <corpus dir> <repo dir> <out dir>
"""
import csv
import pathlib
import sys

FILES = [
    "gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.csv",
    "openpnp/altium-example.csv",
    "lumenpnp/mobo/mobo-top_pos.csv",
    "lumenpnp/ringLight/ringLight-top_pos.csv",
    "lumenpnp/ringLight/ringLight-bottom_pos.csv",
    "lumenpnp/ringLight/ringLight_cpl_jlc.csv",
    "gerbv/pick-and-place/LED.xy",
]


def rows_of(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, skipinitialspace=True))
    head = next(i for i, r in enumerate(rows) if len(r) >= 5)
    header = [rows[head][0].lstrip("#").strip()] + rows[head][1:]
    data = [r for r in rows[head + 1:] if len(r) >= 2 and not r[0].lstrip().startswith("#")]
    return [header] + data


def main():
    corpus, repo, out = map(pathlib.Path, sys.argv[1:4])
    sources = [(corpus / f, f.replace("/", "_")) for f in FILES]
    sources.append((repo / "data/demo/Demo-pnp.csv", "demo_Demo-pnp.csv"))
    for path, name in sources:
        text = "".join("\t".join(r) + "\n" for r in rows_of(path))
        (out / (name + ".pyrows")).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
