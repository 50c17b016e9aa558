#include "import/dxf/DxfDrawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

} // namespace

void DXF_CClass::addPoint(const DL_PointData& data) {
    FlushPolylineClose();
    if (InPaperSpace())
        return;
    if (!DxfFinite({data.x, data.y, data.z})) {
        Skip("POINT with a non-finite coordinate");
        return;
    }
    ++CurrentCounts().points;
    ContinueOrStartChain(data.x, data.y, data.z);
    AppendVertex(data.x, data.y, data.z, 0);
}

void DXF_CClass::addLine(const DL_LineData& data) {
    FlushPolylineClose();
    if (InPaperSpace())
        return;
    if (!DxfFinite({data.x1, data.y1, data.z1, data.x2, data.y2, data.z2})) {
        Skip("LINE with a non-finite coordinate");
        return;
    }
    ++CurrentCounts().lines;
    // Stored from its end to its start: a line whose end meets the last point continues the chain.
    ContinueOrStartChain(data.x2, data.y2, data.z2);
    AppendVertex(data.x2, data.y2, data.z2, 0);
    AppendVertex(data.x1, data.y1, data.z1, 0);
}

void DXF_CClass::addArc(const DL_ArcData& data) {
    FlushPolylineClose();
    if (InPaperSpace())
        return;
    if (!DxfFinite({data.cx, data.cy, data.cz, data.radius, data.angle1, data.angle2}) || data.radius <= 0) {
        Skip("ARC with a radius of 0 or below or a non-finite number");
        return;
    }
    ++CurrentCounts().arcs;
    BeginOcs();
    AddDxfArc(data.cx, data.cy, data.cz, data.radius, data.angle1, data.angle2, false);
    EndOcs();
}

void DXF_CClass::AddDxfArc(double cx, double cy, double cz, double r, double a, double b, bool reverse) {
    const double ar = DxfReduceDeg(a) * kPi / 180.0, br = DxfReduceDeg(b) * kPi / 180.0;
    const double ts = reverse ? br : ar, te = reverse ? ar : br;
    const double sx = cx + r * std::cos(ts), sy = cy + r * std::sin(ts);
    ContinueOrStartChain(sx, sy, cz);
    AppendVertex(sx, sy, cz, 0);
    DxfElement arc = Head(kDxfArc);
    arc.x = cx;
    arc.y = cy;
    arc.z = cz;
    arc.startAngle = reverse ? b : a;
    arc.endAngle = reverse ? a : b;
    arc.largeSweep = DxfReduceDeg(b - a) >= 180.0;
    arc.radius = r;
    arc.ccw = !reverse;
    Append(arc, {cx + r * std::cos(te), cy + r * std::sin(te), cz}, 0);
}

void DXF_CClass::AppendBulgeArc(double x1, double y1, double x2, double y2, double bulge) {
    DxfBulgeArc a;
    if (!BulgeToArc(x1, y1, x2, y2, bulge, a))
        return;
    // Inside a polyline the arc continues the chain at the vertex just stored, whatever the
    // rounding of its recomputed start point.
    DxfElement arc = Head(kDxfArc);
    arc.x = a.cx;
    arc.y = a.cy;
    // At the polyline's elevation: in a tilted coordinate system z moves the arc across the drawing.
    const double z = LastPoint.z;
    arc.z = z;
    arc.radius = a.radius;
    arc.ccw = !a.clockwise;
    // (a, b) in file order: clockwise arcs pass (end, start) with reverse set.
    const double fa = a.clockwise ? a.endDeg : a.startDeg;
    const double fb = a.clockwise ? a.startDeg : a.endDeg;
    arc.startAngle = a.startDeg;
    arc.endAngle = a.endDeg;
    arc.largeSweep = DxfReduceDeg(fb - fa) >= 180.0;
    if (ElementList.size() == CurrentFirst || ElementList.back().kind != kDxfVertex)
        AppendVertex(x1, y1, z, 0);
    Append(arc, ArcPoint(arc, arc.endAngle), 0);
}

void DXF_CClass::AddDxfCircle(double cx, double cy, double cz, double r) {
    StoreCurrentShape();
    DxfElement c = Head(kDxfCircle);
    c.x = cx;
    c.y = cy;
    c.z = cz;
    c.radius = r;
    c.ccw = true;
    PushElement(c);
    StoreCurrentShape();
    LastPoint = {cx, cy, cz};
    LastBulge = 0;
    NewEntity = true;
}

void DXF_CClass::addCircle(const DL_CircleData& data) {
    FlushPolylineClose();
    if (InPaperSpace())
        return;
    NewEntity = true;
    if (!DxfFinite({data.cx, data.cy, data.cz, data.radius}) || data.radius <= 0) {
        Skip("CIRCLE with a radius of 0 or below or a non-finite number");
        return;
    }
    ++CurrentCounts().circles;
    BeginOcs();
    AddDxfCircle(data.cx, data.cy, data.cz, data.radius);
    EndOcs();
}

void DXF_CClass::BeginPolyline(uint32_t count, int flags) {
    FlushPolylineClose();
    NewEntity = true;
    InPolyline = true;
    PolylineCountdown = count == 0 ? 2147483647 : count;
    PolylineVertexIndex = 0;
    PolylineClosed = (flags & 1) != 0;
    HoldingTwoVertexCircle = false;
    PolylineFramePoints = 0;
}

void DXF_CClass::addPolyline(const DL_PolylineData& data) {
    FlushPolylineClose();
    LeftOutPolyline = InPaperSpace();
    if (LeftOutPolyline)
        return;
    // A mesh's vertices are corners of faces, not points along a line.
    if ((data.flags & (16 | 64)) != 0) {
        LeftOutPolyline = true;
        ++CurrentCounts()
              .leftOut[(data.flags & 64) != 0 ? "POLYLINE polyface mesh" : "POLYLINE polygon mesh"];
        return;
    }
    BeginPolyline(data.number, data.flags);
    // 3D polylines are given in world coordinates.
    if ((data.flags & 8) == 0)
        BeginOcs(true);
    // dxflib reports the vertex count of lightweight polylines only; two closed vertices with
    // bulges of 1 (or -1) make a circle, so the first waits for the second.
    HoldingTwoVertexCircle = data.number == 2 && PolylineClosed;
}

void DXF_CClass::PolylineVertex(double x, double y, double z, double bulge) {
    --PolylineCountdown;
    if (PolylineVertexIndex == 0) {
        PolylineFirst = {x, y, z};
        PolylineFirstBulge = bulge;
        PolylineVertexIndex = 1;
        if (HoldingTwoVertexCircle)
            return;
    } else {
        ++PolylineVertexIndex;
        // Two half circles turning the same way; any other pair of bulges is a D, a lens or a
        // line drawn there and back.
        const bool round =
            std::fabs(std::fabs(bulge) - 1) < 1e-9 && std::fabs(PolylineFirstBulge - bulge) < 1e-9;
        if (HoldingTwoVertexCircle && !round) {
            // Not a circle: the first vertex takes its place before this one.
            HoldingTwoVertexCircle = false;
            PolylineVertexIndex = 0;
            ++PolylineCountdown;
            PolylineVertex(PolylineFirst.x, PolylineFirst.y, PolylineFirst.z, PolylineFirstBulge);
            PolylineVertexIndex = 2;
        }
        if (HoldingTwoVertexCircle) {
            HoldingTwoVertexCircle = false;
            PolylineClosed = false;
            const double r = 0.5 * std::hypot(x - PolylineFirst.x, y - PolylineFirst.y);
            if (r <= 0) {
                Skip("two-vertex closed polyline of zero size");
                return;
            }
            AddDxfCircle(0.5 * (x + PolylineFirst.x), 0.5 * (y + PolylineFirst.y), PolylineFirst.z, r);
            return;
        }
        if (LastBulge != 0)
            AppendBulgeArc(LastPoint.x, LastPoint.y, x, y, LastBulge);
    }
    if (NewEntity)
        ContinueOrStartChain(x, y, z);
    AppendVertex(x, y, z, bulge);
}

void DXF_CClass::addVertex(const DL_VertexData& data) {
    // A spline-fit polyline's frame control points steer its fitted vertices; only those are its curve.
    if (LeftOutPolyline)
        return;
    if ((VertexFlags & 16) != 0) {
        ++PolylineFramePoints;
        return;
    }
    if (!DxfFinite({data.x, data.y, data.z, data.bulge})) {
        Skip("polyline vertex with a non-finite number");
        return;
    }
    ++CurrentCounts().polylineVertices;
    // A 2D polyline in its own coordinate system lies at its elevation.
    PolylineVertex(data.x, data.y, InOcs && OcsPolyline2d ? OcsElevation : data.z, data.bulge);
}

void DXF_CClass::FlushPolylineClose() {
    if (InPolyline && PolylineFramePoints > 0 && PolylineVertexIndex == 0)
        Skip("spline-fit POLYLINE without its fitted vertices (only its frame)");
    PolylineFramePoints = 0;
    if (HoldingTwoVertexCircle) {
        // The second vertex never came: the first stands alone.
        HoldingTwoVertexCircle = false;
        if (PolylineVertexIndex == 1) {
            PolylineVertexIndex = 0;
            ++PolylineCountdown;
            PolylineVertex(PolylineFirst.x, PolylineFirst.y, PolylineFirst.z, PolylineFirstBulge);
        }
    }
    if (PolylineClosed && PolylineVertexIndex > 0) {
        // The closing segment, an arc when the last vertex has a bulge (old-style polylines too).
        if (LastBulge != 0)
            AppendBulgeArc(LastPoint.x, LastPoint.y, PolylineFirst.x, PolylineFirst.y, LastBulge);
        if (NewEntity)
            ContinueOrStartChain(PolylineFirst.x, PolylineFirst.y, PolylineFirst.z);
        AppendVertex(PolylineFirst.x, PolylineFirst.y, PolylineFirst.z, PolylineFirstBulge);
    }
    PolylineClosed = false;
    InPolyline = false;
    EndOcs();
}

void DXF_CClass::endEntity() {
    FlushPolylineClose();
}

void DXF_CClass::endSequence() {
    FlushPolylineClose();
}

void DXF_CClass::addEllipse(const DL_EllipseData& data) {
    FlushPolylineClose();
    if (InPaperSpace())
        return;
    double a = std::hypot(data.mx, data.my);
    if (!DxfFinite({data.cx, data.cy, data.mx, data.my, data.ratio, data.angle1, data.angle2, a}) || a <= 0 ||
        data.ratio <= 0) {
        Skip("ELLIPSE with a zero axis or a non-finite number");
        return;
    }
    ++CurrentCounts().ellipses;
    double ux = data.mx / a, uy = data.my / a, vx = -uy, vy = ux;
    // The minor axis is the normal (the extrusion) times the major axis: a normal of (0, 0, -1)
    // runs the parameter clockwise.
    double rows[12];
    const DL_Extrusion* ex = getExtrusion();
    const double* n = ex != nullptr ? ex->getDirection() : nullptr;
    if (n != nullptr && std::isfinite(data.mz) && DxfOcsMatrix(n[0], n[1], n[2], rows)) {
        const double nx = rows[2], ny = rows[6], nz = rows[10];
        a = std::sqrt(data.mx * data.mx + data.my * data.my + data.mz * data.mz);
        const double wx = data.mx / a, wy = data.my / a, wz = data.mz / a;
        double px = ny * wz - nz * wy, py = nz * wx - nx * wz, pz = nx * wy - ny * wx;
        const double pl = std::sqrt(px * px + py * py + pz * pz);
        if (!(pl > 0)) {
            Skip("ELLIPSE whose major axis lies along its normal");
            return;
        }
        ux = wx;
        uy = wy;
        vx = px / pl;
        vy = py / pl;
    }
    const double b = data.ratio * a;
    double t1 = data.angle1, t2 = data.angle2;
    const double full = 6.2831852571795865;
    const double diff = std::fabs(t2 - t1);
    bool isFull = (diff > full && std::fmod(diff, full) < 1e-7) || t1 == t2;
    double end = t2 < t1 ? t2 + 2 * kPi : t2;
    if (isFull || end - t1 > 2 * kPi) {
        end = t1 + 2 * kPi;
        isFull = true;
    }
    double s = std::max(2 * kPi / 500, EllipseChord / a);
    if (end - t1 < s)
        s = (end - t1) / 2;
    std::vector<DxfPoint> pts;
    for (double t = t1;; t += s) {
        const double tc = std::min(t, end);
        pts.push_back({data.cx + a * std::cos(tc) * ux + b * std::sin(tc) * vx,
                       data.cy + a * std::cos(tc) * uy + b * std::sin(tc) * vy, 0});
        if (tc >= end || pts.size() > 100000)
            break;
    }
    if (isFull)
        pts.push_back(pts.front());
    BeginPolyline(static_cast<uint32_t>(pts.size()), 0);
    for (const DxfPoint& p : pts)
        PolylineVertex(p.x, p.y, 0, 0);
    FlushPolylineClose();
}

void DXF_CClass::addSolid(const DL_SolidData& data) {
    FlushPolylineClose();
    if (InPaperSpace())
        return;
    for (int i = 0; i < 4; ++i)
        if (!DxfFinite({data.x[i], data.y[i], data.z[i]})) {
            Skip("SOLID with a non-finite corner");
            return;
        }
    ++CurrentCounts().solids;
    // The outline runs by corners 1, 2, 4, 3; a fourth corner equal to the third makes a triangle.
    const bool triangle = data.x[3] == data.x[2] && data.y[3] == data.y[2] && data.z[3] == data.z[2];
    BeginPolyline(triangle ? 3 : 4, 0);
    BeginOcs();
    for (int i : {0, 1, 3, 2, 0})
        if (!(triangle && i == 3))
            PolylineVertex(data.x[i], data.y[i], data.z[i], 0);
    FlushPolylineClose();
}

void DXF_CClass::addSpline(const DL_SplineData& data) {
    if (Spline)
        EvaluateSpline();
    if (InPaperSpace())
        return;
    Spline = std::make_unique<SplineCollector>();
    Spline->degree = static_cast<int32_t>(std::min(data.degree, 32u));
    Spline->announcedControls = static_cast<int32_t>(std::min(data.nControl, 1u << 30));
    Spline->announcedKnots = static_cast<int32_t>(std::min(data.nKnots, 1u << 30));
    Spline->fitPoints = static_cast<int32_t>(std::min(data.nFit, 1u << 30));
    Spline->closed = (data.flags & 1) != 0;
    ++CurrentCounts().splines;
}

void DXF_CClass::addControlPoint(const DL_ControlPointData& data) {
    if (!Spline)
        return;
    if (!DxfFinite({data.x, data.y, data.z})) {
        Spline.reset();
        Skip("SPLINE with a non-finite control point");
        return;
    }
    Spline->controls.push_back({data.x, data.y, data.z});
    Spline->weights.push_back(std::isfinite(data.w) && data.w > 0 ? data.w : 1.0);
    if (static_cast<int32_t>(Spline->controls.size()) == Spline->announcedControls &&
        static_cast<int32_t>(Spline->knots.size()) == Spline->announcedKnots)
        EvaluateSpline();
}

void DXF_CClass::addFitPoint(const DL_FitPointData&) {
    // Fit points alone do not define the curve here; a spline without control points is
    // reported as left out when it is evaluated.
    if (Spline && Spline->fitPoints == 0)
        Spline->fitPoints = 1;
}

void DXF_CClass::addKnot(const DL_KnotData& data) {
    if (!Spline)
        return;
    if (!std::isfinite(data.k)) {
        Spline.reset();
        Skip("SPLINE with a non-finite knot");
        return;
    }
    if (static_cast<int32_t>(Spline->knots.size()) < Spline->announcedKnots)
        Spline->knots.push_back(data.k);
    if (static_cast<int32_t>(Spline->controls.size()) == Spline->announcedControls &&
        static_cast<int32_t>(Spline->knots.size()) == Spline->announcedKnots)
        EvaluateSpline();
}

void DXF_CClass::EvaluateSpline() {
    const std::unique_ptr<SplineCollector> sp = std::move(Spline);
    std::vector<DxfPoint> pts;
    const char* why = nullptr;
    if (!SplinePoints(*sp, pts, why)) {
        if (why != nullptr)
            Skip(why);
        return;
    }
    BeginPolyline(static_cast<uint32_t>(pts.size()), 0);
    for (const DxfPoint& q : pts)
        PolylineVertex(q.x, q.y, q.z, 0);
    FlushPolylineClose();
}

bool DXF_CClass::SplinePoints(const SplineCollector& spline, std::vector<DxfPoint>& pts,
                              const char*& why) const {
    const SplineCollector* sp = &spline;
    const int n = static_cast<int>(sp->controls.size());
    const int k = sp->degree + 1;
    if (n < 2 || k < 2 || n < k) {
        why = n == 0 && sp->fitPoints > 0 ? "SPLINE given by fit points only (no control points)"
                                          : "SPLINE with fewer control points than its degree needs";
        return false;
    }
    const int p = k - 1, nk = n + k;
    // The curve runs over u[p] .. u[n] of the knots u[0 .. n+k-1]: the whole vector when it is
    // clamped, the middle of it when it is periodic (control points wrapped round).
    std::vector<double> u(sp->knots.begin(), sp->knots.end());
    bool useFile = static_cast<int>(u.size()) == nk;
    for (int i = 1; useFile && i < nk; ++i)
        if (u[i] < u[i - 1])
            useFile = false;
    if (useFile && !(u[n] > u[p]))
        useFile = false;
    if (!useFile) {
        // Open uniform: k zeros, steps of 1, k equal ends.
        u.assign(nk, 0.0);
        for (int i = 1; i < nk; ++i)
            u[i] = u[i - 1] + ((i >= k && i <= n) ? 1.0 : 0.0);
    }
    const double t0 = u[p], t1 = u[n];
    std::vector<double> basis(k), left(k), right(k);
    // The point at t; false where the weights leave it undefined.
    auto at = [&](double t, DxfPoint& out) {
        // The knot span u[s] <= t < u[s+1] (at the end, the last span of some length).
        int s = static_cast<int>(std::upper_bound(u.begin() + p, u.begin() + n, t) - u.begin()) - 1;
        while (s > p && !(u[s] < u[s + 1]))
            --s;
        // The k basis functions that are not zero there (Cox-de Boor, triangular).
        basis[0] = 1.0;
        for (int j = 1; j <= p; ++j) {
            left[j] = t - u[s + 1 - j];
            right[j] = u[s + j] - t;
            double saved = 0.0;
            for (int r = 0; r < j; ++r) {
                const double tmp = basis[r] / (right[r + 1] + left[j - r]);
                basis[r] = saved + right[r + 1] * tmp;
                saved = left[j - r] * tmp;
            }
            basis[j] = saved;
        }
        // Weighted by the control points' weights.
        DxfPoint c;
        double sum = 0;
        for (int j = 0; j <= p; ++j) {
            const int i = s - p + j;
            const double w = basis[j] * sp->weights[i];
            c.x += w * sp->controls[i].x;
            c.y += w * sp->controls[i].y;
            c.z += w * sp->controls[i].z;
            sum += w;
        }
        out = {c.x / sum, c.y / sum, c.z / sum};
        return sum > 0 && DxfFinite({out.x, out.y, out.z});
    };
    // 5 points a control point at least; a chord whose middle strays from the curve by more than
    // a mill's precision (0.0005 inch, or 1e-5 of the control points' extent where that is finer
    // than the drawing's numbers) is halved, up to 32 pieces.
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const DxfPoint& c : sp->controls) {
        lo[0] = std::min(lo[0], c.x), hi[0] = std::max(hi[0], c.x);
        lo[1] = std::min(lo[1], c.y), hi[1] = std::max(hi[1], c.y);
    }
    const double tolerance =
        std::max(0.0005 / GetDxfUnitFactor(*this), 1e-5 * std::hypot(hi[0] - lo[0], hi[1] - lo[1]));
    const int p1 = 5 * n;
    pts.clear();
    pts.reserve(p1);
    struct Piece {
        double ta, tb;
        DxfPoint b;
        bool bValid;
        int depth;
    };
    std::vector<Piece> pending;
    DxfPoint a;
    bool aValid = at(t0, a);
    if (aValid)
        pts.push_back(a);
    for (int q = 1; q < p1; ++q) {
        const double tq = q == p1 - 1 ? t1 : t0 + (t1 - t0) * q / (p1 - 1);
        Piece whole{t0 + (t1 - t0) * (q - 1) / (p1 - 1), tq, {}, false, 0};
        whole.bValid = at(tq, whole.b);
        pending.push_back(whole);
        // Depth first, the later half below the earlier, so points come in order.
        while (!pending.empty()) {
            const Piece piece = pending.back();
            pending.pop_back();
            DxfPoint m;
            const double tm = 0.5 * (piece.ta + piece.tb);
            if (piece.depth < 5 && aValid && piece.bValid && at(tm, m)) {
                const double dx = piece.b.x - a.x, dy = piece.b.y - a.y, l = std::hypot(dx, dy);
                const double off = l > 0 ? std::fabs((m.x - a.x) * dy - (m.y - a.y) * dx) / l
                                         : std::hypot(m.x - a.x, m.y - a.y);
                if (off > tolerance) {
                    pending.push_back({tm, piece.tb, piece.b, true, piece.depth + 1});
                    pending.push_back({piece.ta, tm, m, true, piece.depth + 1});
                    continue;
                }
            }
            if (piece.bValid)
                pts.push_back(piece.b);
            a = piece.b;
            aValid = piece.bValid;
        }
    }
    return pts.size() >= 2;
}
