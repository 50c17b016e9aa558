#!/usr/bin/env python3
"""Writes the demo board's production data into data/demo/.

A small two-layer board of our own (60 x 40 mm): outline, top and bottom copper with pads and
tracks, a bottom ground pour with clearances and thermals, solder mask, paste (the stencil
openings of each side's surface-mount pads, for the dispenser), silk with designators, an Excellon
drill file, a placement list and an isolation milling program for the top copper.

    python3 tools/make_demo_board.py [out-folder]
"""

import math
import os
import sys

BOARD_W, BOARD_H = 60.0, 40.0
TOOL_DIA = 0.2  # isolation V-bit width at cut depth, mm
GRID = 0.025  # raster step of the isolation outline, mm

# --- footprints: pads as (dx, dy, shape, w, h, drill) in mm, relative, before rotation ----------
FOOTPRINTS = {
    "R0805": [(-0.95, 0, "R", 1.0, 1.3, 0), (0.95, 0, "R", 1.0, 1.3, 0)],
    "C0805": [(-0.95, 0, "R", 1.0, 1.3, 0), (0.95, 0, "R", 1.0, 1.3, 0)],
    "LED1206": [(-1.5, 0, "R", 1.2, 1.6, 0), (1.5, 0, "R", 1.2, 1.6, 0)],
    "SOT23": [(-0.95, -1.0, "R", 0.8, 0.9, 0), (0.95, -1.0, "R", 0.8, 0.9, 0),
              (0, 1.0, "R", 0.8, 0.9, 0)],
    "SOIC8": [(x, y, "R", 1.5, 0.6, 0) for x, ys in ((-2.7, (1.905, 0.635, -0.635, -1.905)),
                                                    (2.7, (-1.905, -0.635, 0.635, 1.905)))
              for y in ys],
    "HDR1X4": [(0, 3.81 - 2.54 * i, "C", 1.7, 1.7, 1.0) for i in range(4)],
    "TB2": [(-2.5, 0, "C", 2.2, 2.2, 1.1), (2.5, 0, "C", 2.2, 2.2, 1.1)],
    "HC49": [(-2.44, 0, "C", 1.5, 1.5, 0.8), (2.44, 0, "C", 1.5, 1.5, 0.8)],
}
BODY = {  # silk body half sizes
    "R0805": (1.8, 0.9), "C0805": (1.8, 0.9), "LED1206": (2.4, 1.1), "SOT23": (1.6, 1.7),
    "SOIC8": (2.0, 2.6), "HDR1X4": (1.3, 5.1), "TB2": (5.0, 3.2), "HC49": (5.6, 2.4),
}

# designator, value, footprint, x, y, rotation, side
PARTS = [
    ("U1", "NE555", "SOIC8", 30.0, 20.0, 0, "T"),
    ("U2", "LM358", "SOIC8", 44.0, 20.0, 90, "T"),
    ("Q1", "BC847", "SOT23", 17.0, 20.0, 0, "T"),
    ("Y1", "8MHz", "HC49", 30.0, 28.5, 0, "T"),
    ("J1", "HDR", "HDR1X4", 5.0, 20.0, 0, "T"),
    ("J2", "PWR", "TB2", 49.5, 32.5, 0, "T"),
    ("D1", "RED", "LED1206", 52.0, 12.0, 90, "T"),
    ("D2", "GRN", "LED1206", 56.0, 12.0, 90, "T"),
]
PARTS += [("R%d" % (i + 1), v, "R0805", 12.0 + 6.0 * i, 35.0, 0, "T")
          for i, v in enumerate(["10k", "4k7", "1k", "330", "100k", "47k"])]
PARTS += [("C%d" % (i + 1), v, "C0805", 12.0 + 6.0 * i, 5.0, 0, "T")
          for i, v in enumerate(["100n", "10n", "1u", "22p", "22p", "10u"])]
PARTS += [
    ("R7", "0R", "R0805", 15.0, 12.0, 90, "B"),
    ("R8", "0R", "R0805", 45.0, 28.0, 90, "B"),
    ("C7", "100n", "C0805", 30.0, 12.0, 0, "B"),
]
MOUNT_HOLES = [(3.5, 3.5), (56.5, 3.5), (3.5, 36.5), (56.5, 36.5)]
VIAS = [(24.0, 12.0), (36.0, 12.0), (40.0, 28.0)]
VIA_PAD, VIA_DRILL = 0.8, 0.4
# Bare holes for the camera's registration, no two pairs alike (the corner holes alone are
# symmetric); kept clear of copper and silk so that nothing bends the edge the camera measures.
FIDUCIALS = [(5.5, 11.0), (51.0, 20.5), (20.0, 27.0)]
FIDUCIAL_DRILL = 1.5
FIDUCIAL_CLEARANCE = 1.0  # free board around a fiducial hole's edge, mm


def rot(dx, dy, deg):
    a = math.radians(deg)
    return dx * math.cos(a) - dy * math.sin(a), dx * math.sin(a) + dy * math.cos(a)


def part_pads(part):
    _, _, fp, x, y, r, side = part
    out = []
    for dx, dy, shape, w, h, drill in FOOTPRINTS[fp]:
        px, py = rot(dx, dy, r)
        if r % 180 == 90:
            w, h = h, w
        out.append((x + px, y + py, shape, w, h, drill))
    return out


def pad(designator, index):
    for p in PARTS:
        if p[0] == designator:
            return part_pads(p)[index - 1]
    raise KeyError(designator)


def pp(designator, index):
    p = pad(designator, index)
    return p[0], p[1]


# Top tracks (width, points); routed by hand so that no two nets touch.
TRACKS_TOP = [
    (0.3, [pp("J1", 1), (9.0, pp("J1", 1)[1]), (9.0, 35.0), pp("R1", 1)]),
    (0.3, [pp("R1", 2), pp("R2", 1)]),
    (0.3, [pp("R2", 2), pp("R3", 1)]),
    (0.3, [pp("R3", 2), pp("R4", 1)]),
    (0.3, [pp("R4", 2), pp("R5", 1)]),
    (0.3, [pp("R5", 2), pp("R6", 1)]),
    (0.3, [pp("R6", 2), (44.5, 35.0), (44.5, 32.5), pp("J2", 1)]),
    (0.25, [pp("U1", 1), (25.0, pp("U1", 1)[1]), (25.0, 33.0), (pp("R3", 2)[0], 33.0),
            pp("R3", 2)]),
    (0.25, [pp("U1", 8), (35.0, pp("U1", 8)[1]), (35.0, 28.5), pp("Y1", 2)]),
    (0.25, [pp("U1", 4), (25.0, pp("U1", 4)[1]), (25.0, 12.0), VIAS[0]]),
    (0.25, [pp("U1", 5), (36.0, pp("U1", 5)[1]), VIAS[1]]),
    (0.25, [pp("U1", 6), (38.0, pp("U1", 6)[1]), (38.0, pp("U2", 1)[1]), pp("U2", 1)]),
    (0.25, [pp("U1", 2), (21.0, pp("U1", 2)[1]), (21.0, pp("Q1", 3)[1]), pp("Q1", 3)]),
    (0.3, [pp("Q1", 1), (pp("Q1", 1)[0], 9.0), (pp("C2", 1)[0], 9.0), pp("C2", 1)]),
    (0.3, [pp("Q1", 2), (pp("Q1", 2)[0], 14.0), (21.0, 14.0), (21.0, 8.0),
           (pp("C3", 1)[0], 8.0), pp("C3", 1)]),
    (0.3, [pp("J1", 4), (9.0, pp("J1", 4)[1]), (9.0, 5.0), pp("C1", 1)]),
    (0.3, [pp("C5", 2), pp("C6", 1)]),
    (0.3, [pp("C6", 2), (48.0, 5.0), (48.0, 8.0), (pp("D1", 1)[0], 8.0), pp("D1", 1)]),
    (0.3, [pp("D1", 2), (pp("D1", 2)[0], 16.0), (pp("D2", 2)[0], 16.0), pp("D2", 2)]),
    (0.25, [pp("U2", 8), (pp("U2", 8)[0], 26.0), VIAS[2]]),
    (0.25, [pp("U2", 5), (pp("U2", 5)[0], 24.5), (58.0, 24.5), (58.0, 9.0),
            (pp("D2", 1)[0], 9.0), pp("D2", 1)]),
]
# Bottom tracks
TRACKS_BOTTOM = [
    (0.4, [VIAS[0], pp("C7", 1)]),
    (0.4, [pp("C7", 2), VIAS[1]]),
    (0.4, [VIAS[2], (pp("R8", 1)[0], 28.0), pp("R8", 1)]),
]

# --- a small stroke font for the silk designators (unit cell 4 wide, 6 high) -------------------
FONT = {
    "0": [[(0, 0), (4, 0), (4, 6), (0, 6), (0, 0)], [(0, 0), (4, 6)]],
    "1": [[(1, 5), (2, 6), (2, 0)], [(1, 0), (3, 0)]],
    "2": [[(0, 6), (4, 6), (4, 3), (0, 3), (0, 0), (4, 0)]],
    "3": [[(0, 6), (4, 6), (4, 0), (0, 0)], [(1, 3), (4, 3)]],
    "4": [[(0, 6), (0, 3), (4, 3)], [(3, 6), (3, 0)]],
    "5": [[(4, 6), (0, 6), (0, 3), (4, 3), (4, 0), (0, 0)]],
    "6": [[(4, 6), (0, 6), (0, 0), (4, 0), (4, 3), (0, 3)]],
    "7": [[(0, 6), (4, 6), (1, 0)]],
    "8": [[(0, 0), (4, 0), (4, 6), (0, 6), (0, 0)], [(0, 3), (4, 3)]],
    "9": [[(0, 0), (4, 0), (4, 6), (0, 6), (0, 3), (4, 3)]],
    "C": [[(4, 6), (0, 6), (0, 0), (4, 0)]],
    "D": [[(0, 0), (0, 6), (3, 6), (4, 5), (4, 1), (3, 0), (0, 0)]],
    "J": [[(1, 6), (4, 6), (4, 1), (3, 0), (1, 0), (0, 1)]],
    "Q": [[(0, 0), (0, 6), (4, 6), (4, 0), (0, 0)], [(2, 2), (4, -1)]],
    "R": [[(0, 0), (0, 6), (4, 6), (4, 3), (0, 3)], [(1, 3), (4, 0)]],
    "U": [[(0, 6), (0, 0), (4, 0), (4, 6)]],
    "Y": [[(0, 6), (2, 3), (4, 6)], [(2, 3), (2, 0)]],
}


def text_strokes(text, x, y, height=1.0):
    s = height / 6.0
    width = len(text) * 5 * s - s
    out = []
    for i, ch in enumerate(text):
        ox = x - width / 2 + i * 5 * s
        for line in FONT[ch]:
            out.append([(ox + a * s, y + b * s) for a, b in line])
    return out


# --- Gerber writing -----------------------------------------------------------------------------
def g(v):
    return "%d" % round(v * 1e6)  # 4.6 mm


class Gerber:
    def __init__(self, comment):
        self.apertures = {}
        self.body = []
        self.head = ["G04 %s*" % comment, "%FSLAX46Y46*%", "%MOMM*%", "%LPD*%"]
        self.macros = []
        self.current = None

    def ap(self, key):
        if key not in self.apertures:
            code = 10 + len(self.apertures)
            self.apertures[key] = code
            kind = key[0]
            if kind == "C":
                self.head.append("%%ADD%dC,%.3f*%%" % (code, key[1]))
            elif kind == "R":
                self.head.append("%%ADD%dR,%.3fX%.3f*%%" % (code, key[1], key[2]))
            elif kind == "THERM":
                self.head.append("%%ADD%dTHERMAL,%.3fX%.3fX%.3f*%%" % (code, key[1], key[2],
                                                                        key[3]))
        code = self.apertures[key]
        if self.current != code:
            self.body.append("D%d*" % code)
            self.current = code

    def thermal_macro(self):
        # outer diameter, inner diameter, gap; no rotation
        self.macros.append("%AMTHERMAL*7,0,0,$1,$2,$3,0*%")

    def flash(self, key, x, y):
        self.ap(key)
        self.body.append("X%sY%sD03*" % (g(x), g(y)))

    def line(self, key, pts):
        self.ap(key)
        self.body.append("X%sY%sD02*" % (g(pts[0][0]), g(pts[0][1])))
        for x, y in pts[1:]:
            self.body.append("X%sY%sD01*" % (g(x), g(y)))

    def region(self, pts):
        self.body.append("G36*")
        self.body.append("X%sY%sD02*" % (g(pts[0][0]), g(pts[0][1])))
        for x, y in pts[1:] + [pts[0]]:
            self.body.append("G01X%sY%sD01*" % (g(x), g(y)))
        self.body.append("G37*")

    def polarity(self, dark):
        self.body.append("%LPD*%" if dark else "%LPC*%")

    def pad(self, p, grow=0.0):
        x, y, shape, w, h, _ = p
        if shape == "C":
            self.flash(("C", w + 2 * grow), x, y)
        else:
            self.flash(("R", w + 2 * grow, h + 2 * grow), x, y)

    def text(self):
        return "\n".join(self.head[:3] + self.macros + self.head[3:] + self.body + ["M02*", ""])


def pads_on(side):
    out = []
    for part in PARTS:
        for p in part_pads(part):
            if part[6] == side or p[5] > 0:
                out.append(p)
    out += [(x, y, "C", VIA_PAD, VIA_PAD, VIA_DRILL) for x, y in VIAS]
    return out


def copper(side, tracks, comment):
    gb = Gerber(comment)
    if side == "B":
        gb.thermal_macro()
        # ground pour, with clearances around every pad, via and track
        m = 1.0
        gb.region([(m, m), (BOARD_W - m, m), (BOARD_W - m, BOARD_H - m), (m, BOARD_H - m)])
        gb.polarity(False)
        for x, y in MOUNT_HOLES:
            gb.flash(("C", 5.0), x, y)
        for x, y in FIDUCIALS:
            gb.flash(("C", FIDUCIAL_DRILL + 2 * FIDUCIAL_CLEARANCE), x, y)
        for p in pads_on(side):
            gb.pad(p, 0.4)
        for w, pts in tracks:
            gb.line(("C", w + 0.8), pts)
        gb.polarity(True)
        # the mounting-hole ring and J2's second terminal join the pour through thermals
        for x, y in MOUNT_HOLES:
            gb.flash(("THERM", 4.6, 3.6, 0.6), x, y)
        j2 = pad("J2", 2)
        gb.flash(("THERM", 3.2, 2.4, 0.5), j2[0], j2[1])
    for p in pads_on(side):
        gb.pad(p)
    for w, pts in tracks:
        gb.line(("C", w), pts)
    return gb.text()


def mask(side):
    gb = Gerber("solder mask " + ("top" if side == "T" else "bottom"))
    for p in pads_on(side):
        gb.pad(p, 0.05)
    for x, y in MOUNT_HOLES:
        gb.flash(("C", 3.6), x, y)
    return gb.text()


# Paste openings lie this far inside their pads' edges, so that the paste stays on the copper.
PASTE_INSET = 0.05


def paste(side):
    """The stencil openings of a side: its parts' surface-mount pads (through-hole pads and vias
    take no paste), each a little inside its pad."""
    gb = Gerber("paste " + ("top" if side == "T" else "bottom"))
    for part in PARTS:
        if part[6] != side:
            continue
        for p in part_pads(part):
            if p[5] == 0:
                gb.pad(p, -PASTE_INSET)
    return gb.text()


SILK_WIDTH = 0.15


def silk_strokes():
    out = []
    for part in PARTS:
        if part[6] != "T":
            continue
        ref, _, fp, x, y, r, _ = part
        bw, bh = BODY[fp]
        corners = [rot(a, b, r) for a, b in ((-bw, -bh), (bw, -bh), (bw, bh), (-bw, bh))]
        pts = [(x + a, y + b) for a, b in corners]
        out.append(pts + [pts[0]])
        top = max([b for _, b in corners] + [p[1] - y + p[4] / 2 for p in part_pads(part)])
        out += text_strokes(ref, x, y + top + 0.5)
    return out


def silk():
    gb = Gerber("silk top")
    for stroke in silk_strokes():
        gb.line(("C", SILK_WIDTH), stroke)
    return gb.text()


def outline():
    gb = Gerber("board outline")
    gb.line(("C", 0.1), [(0, 0), (BOARD_W, 0), (BOARD_W, BOARD_H), (0, BOARD_H), (0, 0)])
    return gb.text()


def drill():
    holes = {}
    for part in PARTS:
        for p in part_pads(part):
            if p[5] > 0:
                holes.setdefault(p[5], []).append((p[0], p[1]))
    for x, y in VIAS:
        holes.setdefault(VIA_DRILL, []).append((x, y))
    for x, y in MOUNT_HOLES:
        holes.setdefault(3.2, []).append((x, y))
    # the fiducials come last as a tool of their own
    tools = [(d, holes[d]) for d in sorted(holes)] + [(FIDUCIAL_DRILL, FIDUCIALS)]
    lines = ["M48", "; demo board drill file; T%d: %d fiducial holes, no two pairs alike"
             % (len(tools), len(FIDUCIALS)), "METRIC,TZ"]
    for i, (d, _) in enumerate(tools):
        lines.append("T%dC%.3f" % (i + 1, d))
    lines.append("%")
    lines.append("G90")
    lines.append("G05")
    for i, (_, points) in enumerate(tools):
        lines.append("T%d" % (i + 1))
        for x, y in points:
            lines.append("X%.3fY%.3f" % (x, y))
    lines.append("T0")
    lines.append("M30")
    return "\n".join(lines) + "\n"


def placement():
    lines = ['"Designator","Comment","Layer","Footprint","Center-X(mm)","Center-Y(mm)","Rotation"']
    for ref, value, fp, x, y, r, side in PARTS:
        lines.append('"%s","%s","%s","%s","%.3f","%.3f","%d"' % (
            ref, value, "TopLayer" if side == "T" else "BottomLayer", fp, x, y, r))
    return "\r\n".join(lines) + "\r\n"


# --- isolation program: the outline of the copper grown by the tool radius, traced on a grid ----
def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def isolation_paths():
    nx, ny = int(BOARD_W / GRID) + 1, int(BOARD_H / GRID) + 1
    grid = bytearray(nx * ny)
    r = TOOL_DIA / 2

    def mark(x0, y0, x1, y1, inside):
        i0, i1 = max(0, int((x0 - r) / GRID) - 1), min(nx - 1, int((x1 + r) / GRID) + 2)
        j0, j1 = max(0, int((y0 - r) / GRID) - 1), min(ny - 1, int((y1 + r) / GRID) + 2)
        for j in range(j0, j1 + 1):
            y = j * GRID
            row = j * nx
            for i in range(i0, i1 + 1):
                if not grid[row + i] and inside(i * GRID, y):
                    grid[row + i] = 1

    for x, y, shape, w, h, _ in pads_on("T"):
        if shape == "C":
            rr = w / 2 + r
            mark(x - w / 2, y - w / 2, x + w / 2, y + w / 2,
                 lambda px, py, x=x, y=y, rr=rr: (px - x) ** 2 + (py - y) ** 2 <= rr * rr)
        else:
            hw, hh = w / 2, h / 2

            def inside(px, py, x=x, y=y, hw=hw, hh=hh):
                dx, dy = max(abs(px - x) - hw, 0.0), max(abs(py - y) - hh, 0.0)
                return dx * dx + dy * dy <= r * r

            mark(x - hw, y - hh, x + hw, y + hh, inside)
    for w, pts in TRACKS_TOP:
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            rr = w / 2 + r
            mark(min(ax, bx), min(ay, by), max(ax, bx), max(ay, by),
                 lambda px, py, ax=ax, ay=ay, bx=bx, by=by, rr=rr:
                 seg_dist(px, py, ax, ay, bx, by) <= rr)

    # boundary edges between a marked cell and an unmarked one, chained into closed loops
    def cell(i, j):
        return 0 <= i < nx and 0 <= j < ny and grid[j * nx + i]

    nxt = {}
    for j in range(-1, ny):
        for i in range(-1, nx):
            a = cell(i, j)
            if a != cell(i + 1, j):  # vertical edge at x = i + 0.5
                p, q = (i + 1, j), (i + 1, j + 1)
                nxt[p if a else q] = q if a else p
            if a != cell(i, j + 1):  # horizontal edge at y = j + 0.5
                p, q = (i, j + 1), (i + 1, j + 1)
                nxt[q if a else p] = p if a else q
    loops = []
    while nxt:
        start, _ = nxt.popitem()
        loop = [start]
        cur = _
        while cur != start and cur in nxt:
            loop.append(cur)
            cur = nxt.pop(cur)
        loops.append(loop)
    paths = []
    for loop in loops:
        pts = [((i - 0.5) * GRID, (j - 0.5) * GRID) for i, j in loop]
        paths.append(simplify(pts + [pts[0]], GRID * 0.8))
    paths.sort(key=lambda p: (round(p[0][1] / 5), p[0][0]))
    return paths


def simplify(pts, tol):
    # Douglas-Peucker over an open polyline (first == last for loops)
    if len(pts) < 3:
        return pts
    keep = [False] * len(pts)
    keep[0] = keep[-1] = True
    stack = [(0, len(pts) - 1)]
    while stack:
        a, b = stack.pop()
        best, idx = 0.0, -1
        for k in range(a + 1, b):
            d = seg_dist(pts[k][0], pts[k][1], *pts[a], *pts[b])
            if d > best:
                best, idx = d, k
        if idx >= 0 and best > tol:
            keep[idx] = True
            stack += [(a, idx), (idx, b)]
    if pts[0] == pts[-1] and len(pts) > 3:
        # a loop's first point is arbitrary: make sure the far point is kept too
        far = max(range(len(pts)), key=lambda k: math.dist(pts[0], pts[k]))
        if not keep[far]:
            keep[far] = True
            return simplify(pts[:far + 1], tol)[:-1] + simplify(pts[far:], tol)
    return [p for p, k in zip(pts, keep) if k]


def pad_distance(p, x, y):
    px, py, shape, w, h, _ = p
    if shape == "C":
        return math.hypot(x - px, y - py) - w / 2
    return math.hypot(max(abs(x - px) - w / 2, 0.0), max(abs(y - py) - h / 2, 0.0))


def polyline_distance(pts, width, x, y):
    return min(seg_dist(x, y, *a, *b) for a, b in zip(pts, pts[1:])) - width / 2


def fiducial_clearance(x, y):
    """Free board (mm) between a fiducial hole's edge and the nearest copper, silk or hole."""
    near = [pad_distance(p, x, y) for side in "TB" for p in pads_on(side)]
    near += [polyline_distance(pts, w, x, y) for w, pts in TRACKS_TOP + TRACKS_BOTTOM]
    near += [polyline_distance(pts, SILK_WIDTH, x, y) for pts in silk_strokes()]
    near += [math.hypot(x - hx, y - hy) - 5.0 / 2 for hx, hy in MOUNT_HOLES]  # their copper ring
    near += [math.hypot(x - fx, y - fy) - FIDUCIAL_DRILL / 2
             for fx, fy in FIDUCIALS if (fx, fy) != (x, y)]
    near += [x, y, BOARD_W - x, BOARD_H - y]
    return min(near) - FIDUCIAL_DRILL / 2


def check_fiducials():
    for x, y in FIDUCIALS:
        free = fiducial_clearance(x, y)
        if free < FIDUCIAL_CLEARANCE:
            sys.exit("fiducial hole at (%.3f, %.3f) has only %.3f mm free board" % (x, y, free))
    pairs = sorted(round(math.dist(a, b), 1) for i, a in enumerate(FIDUCIALS)
                   for b in FIDUCIALS[i + 1:])
    if len(set(pairs)) != len(pairs):
        sys.exit("two fiducial pairs are alike: %s" % pairs)


def isolation_program():
    out = ["(demo board: top copper isolation, %.2f mm V-bit)" % TOOL_DIA,
           "G21 G90 G17 G94", "G0 Z2.000", "M3 S12000", "G4 P1"]
    for path in isolation_paths():
        out.append("G0 X%.3f Y%.3f" % path[0])
        out.append("G1 Z-0.080 F60")
        out.append("F240")
        for x, y in path[1:]:
            out.append("G1 X%.3f Y%.3f" % (x, y))
        out.append("G0 Z2.000")
    out += ["M5", "G0 Z5.000", "G0 X0 Y0", "M2"]
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "demo")
    check_fiducials()
    os.makedirs(out, exist_ok=True)
    files = {
        "Demo.GTL": copper("T", TRACKS_TOP, "top copper"),
        "Demo.GBL": copper("B", TRACKS_BOTTOM, "bottom copper"),
        "Demo.GTS": mask("T"),
        "Demo.GBS": mask("B"),
        "Demo.GTP": paste("T"),
        "Demo.GBP": paste("B"),
        "Demo.GTO": silk(),
        "Demo.GKO": outline(),
        "Demo.DRL": drill(),
        "Demo-pnp.csv": placement(),
        "Demo-isolation.nc": isolation_program(),
    }
    for name, text in files.items():
        with open(os.path.join(out, name), "w", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main()
