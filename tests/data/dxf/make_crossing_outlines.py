#!/usr/bin/python3
"""Writes crossing-outlines.dxf: on layer Board a closed square and a closed triangle that cross it,
a circle inside the square that crosses nothing, and on layer Notes an open polyline whose edge
crosses the square (open lines may cross). Prints where the two closed outlines' edges cross, as
ezdxf's intersection_line_line_2d finds them: the truth the writers' note is held to."""
import ezdxf
from ezdxf.math import Vec2, intersection_line_line_2d

doc = ezdxf.new("R2000")
doc.header["$INSUNITS"] = 1
doc.layers.add("Board")
doc.layers.add("Notes")
msp = doc.modelspace()
square = [(0, 0), (40, 0), (40, 30), (0, 30)]
triangle = [(30, 5), (55, 10), (35, 20)]
msp.add_lwpolyline(square, close=True, dxfattribs={"layer": "Board"})
msp.add_lwpolyline(triangle, close=True, dxfattribs={"layer": "Board"})
msp.add_circle((10, 10), 3, dxfattribs={"layer": "Board"})
msp.add_lwpolyline([(20, 25), (50, 25), (50, 40)], close=False, dxfattribs={"layer": "Notes"})
doc.saveas("crossing-outlines.dxf")


def edges(points):
    return [(Vec2(points[i]), Vec2(points[(i + 1) % len(points)])) for i in range(len(points))]


for a in edges(square):
    for b in edges(triangle):
        p = intersection_line_line_2d(a, b, virtual=False)
        if p is not None:
            print(f"{p.x:.6f} {p.y:.6f}")
