#!/usr/bin/python3
"""Reference tallies and extents of DXF drawings (one JSON line per file named) read by ezdxf, blocks expanded, measured the way
the import's shape model measures: arcs and bulge arcs by their ends and the quarter points they
sweep past, ellipses at the model's sampling. With --bbox first,
each line also holds "bbox", ezdxf's own bounding box of the model space (minx, miny, maxx, maxy). Entities in their own coordinate system (extrusion 210/220/230) are placed by
ezdxf's OCS; where that plane is tilted, circles and arcs are measured at the model's sampling
(128 to 500 points a turn, a step of 0.01 along the longer axis). The outlines of solid hatch paths,
solids and traces, and the lines of old-style polylines, are listed under "shapes". Prints one JSON object; exit 77 when ezdxf is missing."""
import json
import math
import sys

try:
    import ezdxf
    from ezdxf import path as epath
    from ezdxf.entities.boundary_paths import BoundaryPathType, EdgeType
    from ezdxf.lldxf import const
    from ezdxf.math import ConstructionArc, Matrix44, Vec3, bulge_to_arc
except ImportError:
    sys.exit(77)

IGNORED = {"TEXT", "MTEXT", "DIMENSION", "HATCH", "LEADER", "3DFACE", "ATTDEF", "ATTRIB", "VIEWPORT",
           "IMAGE", "TRACE", "MLINE", "RAY", "XLINE", "MULTILEADER", "TOLERANCE", "WIPEOUT", "OLE2FRAME"}

def fresh():
    return {"lines": 0, "arcs": 0, "circles": 0, "points": 0, "solids": 0, "vertices": 0, "hatches": 0,
            "minx": 1e10, "maxx": -1e10, "miny": 1e10, "maxy": -1e10, "ignored": {}, "shapes": []}


out = fresh()


def widen(x0, x1, y0, y1):
    out["minx"] = min(out["minx"], x0)
    out["maxx"] = max(out["maxx"], x1)
    out["miny"] = min(out["miny"], y0)
    out["maxy"] = max(out["maxy"], y1)


def pt(m, p):
    v = m.transform(Vec3(p))
    widen(v.x, v.x, v.y, v.y)


def circle(m, c, r):
    v = m.transform(Vec3(c))
    s = m.transform_direction(Vec3(1, 0, 0)).magnitude
    widen(v.x - r * s, v.x + r * s, v.y - r * s, v.y + r * s)


def own_system(e):
    """The entity's OCS when it is not the drawing's own, else None."""
    if not e.dxf.is_supported("extrusion"):
        return None
    n = Vec3(e.dxf.get("extrusion", (0, 0, 1)))
    if n.magnitude == 0 or (abs(n.x) < 1e-12 and abs(n.y) < 1e-12 and n.z > 0):
        return None
    return e.ocs()


def tilted(ocs):
    return ocs is not None and abs(abs(Vec3(ocs.uz).z) - 1) > 1e-12


def ocs_point(m, ocs, p):
    pt(m, ocs.to_wcs(Vec3(p)) if ocs is not None else p)


def arc(m, ocs, c, r, start, sweep):
    """An arc of a plane facing the drawing, placed by m: its ends and the quarter points of its
    circle it sweeps past, found where it lands."""
    def at(deg):
        p = Vec3(c) + Vec3.from_deg_angle(deg, r)
        return m.transform(ocs.to_wcs(p) if ocs is not None else p)
    w = m.transform(ocs.to_wcs(Vec3(c)) if ocs is not None else Vec3(c))
    p, q, mid = at(start), at(start + sweep), at(start + sweep / 2)
    radius = (p - w).magnitude
    a0 = math.degrees(math.atan2(p.y - w.y, p.x - w.x))
    turn = (math.degrees(math.atan2(mid.y - w.y, mid.x - w.x)) - a0 + 180.0) % 360.0 - 180.0
    a1 = a0 + math.copysign(abs(sweep), turn)
    widen(p.x, p.x, p.y, p.y)
    widen(q.x, q.x, q.y, q.y)
    for k in range(math.ceil(min(a0, a1) / 90.0), math.floor(max(a0, a1) / 90.0) + 1):
        x, y = ((1, 0), (0, 1), (-1, 0), (0, -1))[k % 4]
        widen(w.x + radius * x, w.x + radius * x, w.y + radius * y, w.y + radius * y)


def ocs_circle(m, ocs, c, r, start=None, sweep=360.0):
    """A circle (or arc from start, sweep degrees) of the OCS plane: its full circle (or the arc's
    own box) while the plane faces the drawing, else the model's sample points."""
    if not tilted(ocs):
        if start is None or abs(sweep) >= 360.0:
            circle(m, ocs.to_wcs(Vec3(c)) if ocs is not None else c, r)
        else:
            arc(m, ocs, c, r, start, sweep)
        return
    ux, uy = Vec3(ocs.ux), Vec3(ocs.uy)
    a = r * math.sqrt(max(ux.x * ux.x + ux.y * ux.y, uy.x * uy.x + uy.y * uy.y))
    per_turn = min(max(2 * math.pi * a / 0.01, 128.0), 500.0)
    n = max(8, int(abs(sweep) / 360.0 * per_turn))
    first = 0 if start is None else 1
    a0 = 0.0 if start is None else start
    for i in range(first, n + 1):
        a = math.radians(a0 + sweep * i / n)
        ocs_point(m, ocs, (c[0] + r * math.cos(a), c[1] + r * math.sin(a), c[2]))


def polyline(m, pts, closed, lightweight, ocs=None, elevation=0.0):
    """pts: (x, y, bulge)."""
    out["vertices"] += len(pts)
    if lightweight and closed and len(pts) == 2 and abs(abs(pts[1][2]) - 1) < 1e-9 and \
            abs(pts[0][2] - pts[1][2]) < 1e-9:
        (x1, y1, _), (x2, y2, _) = pts
        r = 0.5 * math.hypot(x2 - x1, y2 - y1)
        if r > 0:
            ocs_circle(m, ocs, ((x1 + x2) / 2, (y1 + y2) / 2, 0), r)
        return
    n = len(pts)
    for i, (x, y, b) in enumerate(pts):
        ocs_point(m, ocs, (x, y, elevation if ocs is not None else 0))
        last = i == n - 1
        if b != 0 and (not last or closed):
            nx, ny, _ = pts[0] if last else pts[i + 1]
            if (nx, ny) != (x, y):
                c, _, _, r = bulge_to_arc((x, y), (nx, ny), b)
                start = math.degrees(math.atan2(y - c.y, x - c.x))
                ocs_circle(m, ocs, (c.x, c.y, elevation), r, start, math.degrees(4 * math.atan(b)))


def ellipse(m, e):
    c, mj, ratio = e.dxf.center, Vec3(e.dxf.major_axis), e.dxf.ratio
    t1, t2 = e.dxf.start_param, e.dxf.end_param
    a = math.hypot(mj.x, mj.y)
    if a <= 0 or ratio <= 0:
        return
    b = ratio * a
    ux, uy = mj.x / a, mj.y / a
    vx, vy = -uy, ux
    if own_system(e) is not None:
        nrm = Vec3(e.dxf.extrusion).normalize()
        a = mj.magnitude
        b = ratio * a
        u = mj.normalize()
        v = nrm.cross(u).normalize()
        ux, uy, vx, vy = u.x, u.y, v.x, v.y
    diff = abs(t2 - t1)
    full = (diff > 6.2831852571795865 and math.fmod(diff, 6.2831852571795865) < 1e-7) or t1 == t2
    end = t2 + 2 * math.pi if t2 < t1 else t2
    if full or end - t1 > 2 * math.pi:
        end = t1 + 2 * math.pi
    s = max(2 * math.pi / 500, 0.01 / a)
    if end - t1 < s:
        s = (end - t1) / 2
    t = t1
    while True:
        tc = min(t, end)
        pt(m, (c.x + a * math.cos(tc) * ux + b * math.sin(tc) * vx,
               c.y + a * math.cos(tc) * uy + b * math.sin(tc) * vy, 0))
        if tc >= end:
            break
        t += s


def hatch(m, e):
    """A solid hatch: its boundary measured as the model measures it (arcs as their full circle),
    and each boundary path as a shape: its layer, area and points, flattened by ezdxf."""
    out["hatches"] += 1
    if not e.dxf.solid_fill and not e.has_gradient_data:
        out["ignored"]["HATCH"] = out["ignored"].get("HATCH", 0) + 1
        return
    ocs = own_system(e)
    z = e.dxf.elevation.z
    for bp in e.paths:
        if bp.type == BoundaryPathType.POLYLINE:
            pts = [(v[0], v[1], v[2] if len(v) > 2 else 0) for v in bp.vertices]
            for i, (x, y, b) in enumerate(pts):
                ocs_point(m, ocs, (x, y, z))
                nx, ny, _ = pts[(i + 1) % len(pts)]
                if b != 0 and (nx, ny) != (x, y):
                    c, _, _, r = bulge_to_arc((x, y), (nx, ny), b)
                    start = math.degrees(math.atan2(y - c.y, x - c.x))
                    ocs_circle(m, ocs, (c.x, c.y, z), r, start, math.degrees(4 * math.atan(b)))
            continue
        for edge in bp.edges:
            if edge.type == EdgeType.LINE:
                ocs_point(m, ocs, (edge.start[0], edge.start[1], z))
                ocs_point(m, ocs, (edge.end[0], edge.end[1], z))
            elif edge.type == EdgeType.ARC:
                # ezdxf holds a clockwise edge's angles turned counter-clockwise: the same points.
                a0, a1 = edge.start_angle, edge.end_angle
                full = abs(a1 - a0) >= 360.0 - 1e-9
                ocs_circle(m, ocs, (edge.center[0], edge.center[1], z), edge.radius, a0,
                           360.0 if full else (a1 - a0) % 360.0)
            else:
                for p in edge.construction_tool().flattening(1e-4):
                    ocs_point(m, ocs, (p[0], p[1], z))
    for bp in e.paths:
        pts = [m.transform(ocs.to_wcs(p.replace(z=z)) if ocs is not None else p.replace(z=z))
               for p in path_points(bp)]
        area = 0.5 * abs(sum(pts[i].x * pts[i - 1].y - pts[i - 1].x * pts[i].y for i in range(len(pts))))
        out["shapes"].append({"layer": e.dxf.layer, "area": area, "points": [[p.x, p.y] for p in pts]})


def bulged_points(vs, closed):
    """Points of a polyline of (x, y, bulge) vertices, its arcs flattened to 1e-5."""
    pts = []
    for i, (x, y, b) in enumerate(vs):
        pts.append(Vec3(x, y))
        if i == len(vs) - 1 and not closed:
            break
        nx, ny, _ = vs[(i + 1) % len(vs)]
        if b != 0 and (nx, ny) != (x, y):
            c, a0, a1, r = bulge_to_arc((x, y), (nx, ny), b)
            seg = [Vec3(p) for p in ConstructionArc(c, r, math.degrees(a0), math.degrees(a1)).flattening(1e-5)]
            pts.extend(seg if (seg[0] - Vec3(x, y)).magnitude < 1e-6 else reversed(seg))
    return pts


def path_points(bp):
    """A boundary path's points in its own coordinates, its curves flattened to 1e-5, the edges in
    the order written (ezdxf joins an edge that starts elsewhere by a line)."""
    pts = []
    if bp.type == BoundaryPathType.POLYLINE:
        return bulged_points([(v[0], v[1], v[2] if len(v) > 2 else 0) for v in bp.vertices], True)
    for edge in bp.edges:
        if edge.type == EdgeType.LINE:
            pts += [Vec3(edge.start), Vec3(edge.end)]
            continue
        tool = edge.construction_tool()
        seg = [Vec3(p) for p in (tool.flattening(1e-5) if edge.type == EdgeType.ARC else tool.flattening(1e-5, 16))]
        if edge.type != EdgeType.SPLINE and not edge.ccw:
            seg.reverse()
        pts += seg
    return pts


def walk(entities, m, doc):
    for e in entities:
        t = e.dxftype()
        if t == "LINE":
            out["lines"] += 1
            pt(m, e.dxf.start)
            pt(m, e.dxf.end)
        elif t == "POINT":
            out["points"] += 1
            pt(m, e.dxf.location)
        elif t in ("CIRCLE", "ARC"):
            if e.dxf.radius > 0:
                out["circles" if t == "CIRCLE" else "arcs"] += 1
                ocs = own_system(e)
                if t == "ARC" and tilted(ocs):
                    a1, a2 = e.dxf.start_angle, e.dxf.end_angle
                    ocs_point(m, ocs, Vec3(e.dxf.center) + Vec3.from_deg_angle(a1, e.dxf.radius))
                    sweep = (a2 - a1) % 360.0 or 360.0
                    ocs_circle(m, ocs, e.dxf.center, e.dxf.radius, a1, sweep)
                elif t == "ARC":
                    a1, a2 = e.dxf.start_angle, e.dxf.end_angle
                    ocs_circle(m, ocs, e.dxf.center, e.dxf.radius, a1, (a2 - a1) % 360.0 or 360.0)
                else:
                    ocs_circle(m, ocs, e.dxf.center, e.dxf.radius)
        elif t == "LWPOLYLINE":
            polyline(m, [(x, y, b) for x, y, _, _, b in e.get_points("xyseb")], e.closed, True,
                     own_system(e), e.dxf.elevation)
        elif t == "POLYLINE":
            if e.is_poly_face_mesh or e.is_polygon_mesh:
                kind = "POLYLINE polyface mesh" if e.is_poly_face_mesh else "POLYLINE polygon mesh"
                out["ignored"][kind] = out["ignored"].get(kind, 0) + 1
                continue
            ocs = own_system(e) if e.get_mode() == "AcDb2dPolyline" else None
            # A spline-fit polyline's frame control points are not on its curve.
            vs = [(v.dxf.location.x, v.dxf.location.y, v.dxf.get("bulge", 0)) for v in e.vertices
                  if not v.dxf.flags & const.VTX_SPLINE_FRAME_CONTROL_POINT]
            polyline(m, vs, e.is_closed, False, ocs, e.dxf.elevation.z)
            z = e.dxf.elevation.z
            pts = [m.transform(ocs.to_wcs(p.replace(z=z)) if ocs is not None else p)
                   for p in bulged_points(vs, e.is_closed)]
            out["shapes"].append({"layer": e.dxf.layer, "closed": e.is_closed, "points": [[p.x, p.y] for p in pts]})
        elif t == "HATCH":
            hatch(m, e)
        elif t in ("SOLID", "TRACE"):
            out["solids"] += 1
            ocs = own_system(e)
            for i in range(4):
                ocs_point(m, ocs, e.dxf.get("vtx%d" % i, e.dxf.get("vtx2")))
            # The outline in ezdxf's corner order (1, 2, 4, 3; a triangle when 4 is 3).
            pts = [m.transform(p) for p in e.wcs_vertices()]
            area = 0.5 * abs(sum(pts[i].x * pts[i - 1].y - pts[i - 1].x * pts[i].y for i in range(len(pts))))
            out["shapes"].append({"layer": e.dxf.layer, "area": area, "points": [[p.x, p.y] for p in pts]})
        elif t == "ELLIPSE":
            ellipse(m, e)
        elif t == "INSERT":
            block = doc.blocks.get(e.dxf.name)
            if block is None:
                continue
            for one in e.multi_insert():
                walk(block, one.matrix44() * m, doc)
            if e.attribs:
                out["ignored"]["ATTRIB"] = out["ignored"].get("ATTRIB", 0) + len(e.attribs)
        else:
            out["ignored"][t] = out["ignored"].get(t, 0) + 1


files = sys.argv[1:]
bbox = files[:1] == ["--bbox"]
if bbox:
    from ezdxf import bbox as ebbox
    files = files[1:]
for path in files:
    out = fresh()
    try:
        doc = ezdxf.readfile(path)
    except Exception as ex:  # ezdxf refuses some files that dxflib reads
        print(json.dumps({"unreadable": type(ex).__name__}))
        continue
    walk(doc.modelspace(), Matrix44(), doc)
    if bbox:
        box = ebbox.extents(doc.modelspace())
        out["bbox"] = [box.extmin.x, box.extmin.y, box.extmax.x, box.extmax.y] if box.has_data else []
    print(json.dumps(out))
