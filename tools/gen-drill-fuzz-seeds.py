#!/usr/bin/env python3
"""Writes the larger seeds of the drill readers' fuzz targets (fuzz/excellon/seeds and
seeds-format): generated drill files of a few hundred to some thousand holes in the layouts CAD
programs write (absolute places, increments, a switch to increments half way, repeats, tools sized
in comments, routed slots, a zero set, a header block in the body, a format comment the unit line
contradicts with unit lines among the holes, units stated only half way through the holes), so that a path whose cost grows
faster than the file shows while fuzzing. The files are the same on every run (fixed random seed).

    tools/gen-drill-fuzz-seeds.py
"""
import os
import random

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "excellon")


def places(rng, n, span=99999):
    return [(rng.randint(1, span), rng.randint(1, span)) for _ in range(n)]


def absolute(rng, n):
    out = ["M48", "METRIC,TZ", "T1C0.8", "T2C1.0", "%", "T1"]
    for i, (x, y) in enumerate(places(rng, n)):
        if i == n // 2:
            out.append("T2")
        out.append("X%dY%d" % (x, y))
    return out + ["M30"]


def increments(rng, n, half_way, switch="G91"):
    out = ["M48", "INCH,LZ", ";FILE_FORMAT=2:4", "T1C0.02", "%", "T1"]
    last = (0, 0)
    for i, (x, y) in enumerate(places(rng, n)):
        if half_way and i == n // 2:
            out.append(switch)
        if not half_way or i >= n // 2:
            out.append("X%06dY%06d" % (x - last[0], y - last[1]) if x >= last[0] and y >= last[1]
                       else "X%dY%d" % (x - last[0], y - last[1]))
        else:
            out.append("X%06dY%06d" % (x, y))
        last = (x, y)
    if not half_way:
        out.insert(4, switch)
    return out + ["M30"]


def repeats(rng, n):
    out = ["M48", "INCH", "T1C0.01", "%", "T1"]
    for x, y in places(rng, n // 10):
        out += ["X%dY%d" % (x, y), "R9X%d" % rng.randint(100, 900)]
    return out + ["M30"]


def comment_sizes(rng, n):
    out = [";LEADER: 12", ";HEADER:", ";CODE  : ASCII"]
    for t in range(1, 21):
        out.append(";T%02d Holesize %d. = %d.000000 Tolerance = +2.000000/-2.000000 PLATED MILS Quantity = %d"
                   % (t, t, 10 + 2 * t, n // 20))
    out += ["%", "G90"]
    for t in range(1, 21):
        out.append("T%02d" % t)
        out += ["X%06dY%06d" % p for p in places(rng, n // 20, 150000)]
    return out + ["M30"]


def routes_and_zero_set(rng, n):
    out = ["M48", "METRIC,TZ", "T1C0.8", "T2C1.2", "%", "G90", "T1"]
    out += ["X%dY%d" % p for p in places(rng, n // 2)]
    out += ["G93X%dY%d" % (rng.randint(1, 9999), rng.randint(1, 9999)), "T2"]
    for x, y in places(rng, n // 8):
        out += ["G00X%dY%d" % (x, y), "M15", "G01X%dY%d" % (x + 5000, y),
                "G03X%dY%dA2500" % (x + 5000, y + 5000), "M16", "G05"]
        out.append("X%dY%dG85X%dY%d" % (x, y, x + 3000, y))
    out += ["M48", "T3C0.5", "%", "T3"]
    out += ["X%dY%d" % p for p in places(rng, n // 8)]
    return out + ["M30"]


def format_comment_and_unit_lines(rng, n):
    # KiCad's format comment beside a unit line that contradicts its zero rule, places that keep
    # their leading zeros, and unit lines among the holes.
    out = ["M48", "INCH,TZ", ";FORMAT={2:4/ absolute / inch / suppress trailing zeros}", "T1C0.02", "%", "T1"]
    for i, (x, y) in enumerate(places(rng, n, 29999)):
        if i % 50 == 25:
            out.append("METRIC" if i % 100 == 25 else "INCH")
        out.append("X%06dY%06d" % (x, y) if i % 3 else "X%dY%d" % (x, y))
    return out + ["M30"]


def units_stated_among_holes(rng, n):
    # No units before the holes: the first ones take the units the board fits, and a unit code
    # half way switches from those.
    out = ["M48", "T1C0.8", "T2C1.0", "%", "T1"]
    for i, (x, y) in enumerate(places(rng, n)):
        if i == n // 2:
            out += ["M72", "T2"]
        out.append("X%dY%d" % (x, y))
    return out + ["M30"]


def write(folder, name, lines, report=None):
    text = "\n".join(lines) + "\n"
    data = text.encode()
    if report is not None:
        data += b"\0" + ("\n".join(report) + "\n").encode()
    with open(os.path.join(ROOT, folder, name), "wb") as f:
        f.write(data)


def main():
    rng = random.Random(20261218)
    # The reader's target: files of every layout, from a few kilobytes to some tens.
    write("seeds", "gen-absolute-2000.drl", absolute(rng, 2000))
    write("seeds", "gen-increments-1000.drl", increments(rng, 1000, False))
    write("seeds", "gen-switch-half-way-1000.drl", increments(rng, 1000, True))
    write("seeds", "gen-repeats-2000.drl", repeats(rng, 2000))
    write("seeds", "gen-comment-sizes-600.drl", comment_sizes(rng, 600))
    write("seeds", "gen-routes-zero-set-400.drl", routes_and_zero_set(rng, 400))
    # The format search's target: the same layouts, some with the drill report after a zero byte.
    report = ["NC Drill Setup", "Format: 2.4 / Imperial / Leading zero suppression / Absolute",
              "T01 0.032INCH", "T02 40th"]
    write("seeds-format", "gen-absolute-1000.drl", absolute(rng, 1000))
    write("seeds-format", "gen-switch-half-way-ici-800.bin", increments(rng, 800, True, "ICI,ON"), report)
    write("seeds-format", "gen-increments-800.drl", increments(rng, 800, False))
    write("seeds-format", "gen-repeats-1000.drl", repeats(rng, 1000))
    write("seeds-format", "gen-comment-sizes-400.drl", comment_sizes(rng, 400))
    write("seeds-format", "gen-routes-zero-set-200.drl", routes_and_zero_set(rng, 200))
    # Written after the others, so that their files stay as they were.
    write("seeds", "gen-format-comment-unit-lines-600.drl", format_comment_and_unit_lines(rng, 600))
    write("seeds-format", "gen-format-comment-unit-lines-300.drl", format_comment_and_unit_lines(rng, 300))
    write("seeds-format", "gen-units-stated-among-holes-400.drl", units_stated_among_holes(rng, 400))


if __name__ == "__main__":
    main()
