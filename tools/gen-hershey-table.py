#!/usr/bin/env python3
"""Writes board/HersheyGlyphs.inc, the stroke font of the vector text: one row per covered
UTF-16 code unit, {code unit, glyph}, the glyph in the letter-pair notation of the Hershey fonts
(left and right extent, then vertex pairs, " R" lifting the pen; each coordinate is the character
code minus 82).

The glyphs come from Debian's hershey-fonts-data (/usr/share/hershey-fonts): printable ASCII from
the Roman simplex set (rowmans), Greek from the simplex Greek set (greeks), Cyrillic from the
complex Cyrillic set (cyrillic), and mathematical and other symbols from the mathlow and symbolic
sets. Those sets keep one glyph per ASCII slot; the maps below say which slot gives which code
unit. The space (20 units wide) and U+007F (a block of vertical strokes) are the program's own.

Usage: tools/gen-hershey-table.py [--check]   (--check compares with the committed table)
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "board", "HersheyGlyphs.inc")
DATA = "/usr/share/hershey-fonts/"


def parse(name):
    """The glyphs of a .jhf file in file order; a glyph may continue on the following lines."""
    glyphs, cur = [], None
    with open(DATA + name, encoding="latin-1") as f:
        for line in f.read().split("\n"):
            if cur is None:
                if not line.strip():
                    continue
                cur = [int(line[5:8]), line[8:]]
            else:
                cur[1] += line
            if cur is not None and len(cur[1]) >= 2 * cur[0]:
                glyphs.append(cur[1][: 2 * cur[0]])
                cur = None
    return glyphs


def slot(glyphs, ch):
    return glyphs[ord(ch) - 0x20]


GREEK_CAPS = "\u0391\u0392\u0393\u0394\u0395\u0396\u0397\u0398\u0399\u039A\u039B\u039C\u039D\u039E\u039F\u03A0\u03A1\u03A3\u03A4\u03A5\u03A6\u03A7\u03A8\u03A9"
# Hershey's Greek order on the slots A..X (capitals) and a..x (small letters).
GREEK_SMALL = "\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6\u03B7\u03B8\u03B9\u03BA\u03BB\u03BC\u03BD\u03BE\u03BF\u03C0\u03C1\u03C3\u03C4\u03C5\u03C6\u03C7\u03C8\u03C9"
# The Cyrillic set's slots for U+0410..U+042F (capitals); the small letters use the matching
# lower-case slots, except the three kept on punctuation slots.
CYRILLIC = {
    0x0410: "A", 0x0411: "B", 0x0412: "V", 0x0413: "G", 0x0414: "D", 0x0415: "[", 0x0416: "H",
    0x0417: "Z", 0x0418: "I", 0x0419: "E", 0x041A: "K", 0x041B: "L", 0x041C: "M", 0x041D: "N",
    0x041E: "O", 0x041F: "P", 0x0420: "R", 0x0421: "S", 0x0422: "T", 0x0423: "Y", 0x0424: "F",
    0x0425: "X", 0x0426: "`", 0x0427: "J", 0x0428: "Q", 0x0429: "W", 0x042A: "]", 0x042B: "$",
    0x042C: "_", 0x042D: "C", 0x042E: "U", 0x042F: "^",
    0x0430: "a", 0x0431: "b", 0x0432: "v", 0x0433: "g", 0x0434: "d", 0x0435: "{", 0x0436: "h",
    0x0437: "z", 0x0438: "i", 0x0439: "e", 0x043A: "k", 0x043B: "l", 0x043C: "m", 0x043D: "n",
    0x043E: "o", 0x043F: "p", 0x0440: "r", 0x0441: "s", 0x0442: "t", 0x0443: "y", 0x0444: "f",
    0x0445: "x", 0x0446: "%", 0x0447: "j", 0x0448: "q", 0x0449: "w", 0x044A: "|", 0x044B: "&",
    0x044C: "~", 0x044D: "c", 0x044E: "u", 0x044F: "}",
}
MATH = {
    0x00B0: "`", 0x00D7: "#", 0x00F7: "x", 0x2190: "k", 0x2191: "j", 0x2192: "i", 0x2193: "l",
    0x2202: "m", 0x2203: "v", 0x2207: "n", 0x220A: "h", 0x220F: ":", 0x2211: ";", 0x2213: '"',
    0x221A: "b", 0x221D: "^", 0x221E: "_", 0x2220: "|", 0x2225: "y", 0x222B: "q", 0x2234: "~",
    0x2260: "?", 0x2261: "@", 0x2266: "&", 0x2267: "'", 0x2282: "d", 0x2283: "f", 0x22A5: "z",
    0x22C2: "g", 0x22C3: "e", 0x22C5: "$",
}
SYMBOLS = {
    0x00A7: "i", 0x2020: "j", 0x2021: "k", 0x25A1: "I", 0x25B3: "J", 0x25CB: "H", 0x2605: "~",
    0x2661: "n", 0x2662: "o", 0x2664: "m", 0x2667: "p", 0xFB01: "y", 0xFB02: "z",
}


def table():
    roman = parse("rowmans.jhf")
    greek = parse("greeks.jhf")
    cyr = parse("cyrillic.jhf")
    math = parse("mathlow.jhf")
    sym = parse("symbolic.jhf")
    rows = {}
    for cu in range(0x20, 0x80):
        rows[cu] = roman[cu - 0x20]
    for i, ch in enumerate(GREEK_CAPS):
        rows[ord(ch)] = slot(greek, chr(ord("A") + i))
    for i, ch in enumerate(GREEK_SMALL):
        rows[ord(ch)] = slot(greek, chr(ord("a") + i))
    rows[0x03C2] = rows[0x03C3]  # final sigma: the set has one sigma
    for cu, s in CYRILLIC.items():
        rows[cu] = slot(cyr, s)
    for cu, s in MATH.items():
        rows[cu] = slot(math, s)
    for cu, s in SYMBOLS.items():
        rows[cu] = slot(sym, s)
    # Shared glyphs: the small l looks like the capital I, the right quote is the apostrophe and
    # the asterisk operator is the asterisk.
    rows[0x006C] = rows[0x0049]
    rows[0x2019] = rows[0x0027]
    rows[0x2217] = rows[0x002A]
    rows[0x2018] = rows[0x0060]
    # The program's own rows: the space is 20 units wide, and U+007F is a filled block of
    # vertical strokes (the set's slot holds a small circle).
    rows[0x0020] = "H\\"
    rows[0x007F] = "JZ" + " R".join("%s%s" % (chr(x + 82) + "F", chr(x + 82) + "[") for x in range(-5, 6))
    # Greek capitals drawn like Latin ones are the Latin glyphs.
    for greek_cap, latin in zip("\u0391\u0392\u0395\u0396\u0397\u0399\u039A\u039C\u039D\u039F\u03A1\u03A4\u03A5\u03A7",
                                "ABEZHIKMNOPTYX"):
        rows[ord(greek_cap)] = rows[ord(latin)]
    return rows


def emit(rows):
    out = ["// Generated by tools/gen-hershey-table.py from Debian's hershey-fonts-data; do not edit.\n"]
    for cu in sorted(rows):
        g = rows[cu].replace("\\", "\\\\").replace('"', '\\"')
        out.append('{0x%04X, "%s"},\n' % (cu, g))
    return "".join(out)


def main():
    text = emit(table())
    if "--check" in sys.argv:
        with open(OUT, encoding="ascii") as f:
            if f.read() != text:
                print("HersheyGlyphs.inc differs from hershey-fonts-data")
                return 1
        print("HersheyGlyphs.inc matches hershey-fonts-data")
        return 0
    with open(OUT, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
