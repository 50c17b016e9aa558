#include "import/dxf/DxfDrawing.h"

#include "base/Memory.h"
#include "base/TextTime.h"
#include "base/Units.h"

#include <dl_dxf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <unordered_map>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kJoinTolerance = 0.001;
// Guards against drawings that expand into more than the memory at hand (nested MINSERTs).
constexpr int64_t kMaxElements = 20'000'000;
constexpr int64_t kMaxInsertCopies = 1'000'000;

bool Finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

double ReduceDeg(double a) {
    double r = std::fmod(a, 360.0);
    if (r < 0)
        r += 360.0;
    return r;
}

DxfPoint ElementStart(const DxfElement& e) {
    if (e.kind == kDxfArc)
        return ArcPoint(e, e.startAngle);
    return {e.x, e.y, e.z};
}

DxfPoint ElementEnd(const DxfElement& e) {
    if (e.kind == kDxfArc)
        return ArcPoint(e, e.endAngle);
    return {e.x, e.y, e.z};
}

int64_t ElementTotal(const std::vector<DxfShape>& shapes) {
    int64_t n = 0;
    for (const DxfShape& s : shapes)
        n += static_cast<int64_t>(s.elements.size());
    return n;
}

// The affine placement of an insert copy: p' = M p + t.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0, tz = 0;
    void Apply(double& x, double& y) const {
        const double nx = a * x + b * y + tx;
        const double ny = c * x + d * y + ty;
        x = nx;
        y = ny;
    }
    double Det() const { return a * d - b * c; }
    // Turns and uniform scales (mirrored or not) keep circles circles.
    bool Similar() const {
        const double l1 = a * a + c * c, l2 = b * b + d * d;
        return std::fabs(l1 - l2) <= 1e-12 * std::max(l1, l2) &&
               std::fabs(a * b + c * d) <= 1e-12 * std::max(l1, l2);
    }
};

void AppendVertex(std::vector<DxfElement>& out, const DxfElement& proto, double x, double y, double z) {
    DxfElement v = proto;
    v.kind = kDxfVertex;
    v.x = x;
    v.y = y;
    v.z = z;
    v.bulge = 0;
    v.radius = 0;
    out.push_back(v);
}

// Points of an arc or circle element under a transform that does not keep circles round.
void TessellateUnder(const DxfElement& e, const Affine& m, std::vector<DxfElement>& out) {
    double sweep = 360.0, start = 0.0;
    if (e.kind == kDxfArc) {
        start = e.startAngle;
        sweep = e.ccw ? ReduceDeg(e.endAngle - e.startAngle) : -ReduceDeg(e.startAngle - e.endAngle);
        if (sweep == 0)
            sweep = e.ccw ? 360.0 : -360.0;
    }
    const int n = std::max(8, static_cast<int>(std::fabs(sweep) / 360.0 * 128));
    const int first = e.kind == kDxfArc ? 1 : 0; // the arc's start vertex is already there
    for (int i = first; i <= n; ++i) {
        const double ang = (start + sweep * i / n) * kPi / 180.0;
        double x = e.x + e.radius * std::cos(ang), y = e.y + e.radius * std::sin(ang);
        m.Apply(x, y);
        AppendVertex(out, e, x, y, e.z + m.tz);
    }
}

DxfShape TransformShape(const DxfShape& s, const Affine& m) {
    DxfShape out;
    out.closed = s.closed;
    out.elements.reserve(s.elements.size());
    const bool similar = m.Similar();
    const double scale = std::sqrt(std::fabs(m.Det()));
    const bool mirrored = m.Det() < 0;
    for (const DxfElement& e : s.elements) {
        DxfElement n = e;
        if (e.kind == kDxfVertex) {
            m.Apply(n.x, n.y);
            n.z += m.tz;
            if (mirrored)
                n.bulge = -n.bulge;
            out.elements.push_back(n);
            continue;
        }
        if (!similar) {
            TessellateUnder(e, m, out.elements);
            continue;
        }
        m.Apply(n.x, n.y);
        n.z += m.tz;
        n.radius = e.radius * scale;
        if (e.kind == kDxfArc) {
            DxfPoint ps = ArcPoint(e, e.startAngle), pe = ArcPoint(e, e.endAngle);
            m.Apply(ps.x, ps.y);
            m.Apply(pe.x, pe.y);
            n.startAngle = std::atan2(ps.y - n.y, ps.x - n.x) * 180.0 / kPi;
            n.endAngle = std::atan2(pe.y - n.y, pe.x - n.x) * 180.0 / kPi;
            if (mirrored)
                n.ccw = !e.ccw;
        }
        out.elements.push_back(n);
    }
    return out;
}

} // namespace

void DxfEntityCounts::AddTimes(const DxfEntityCounts& o, int64_t n) {
    lines += o.lines * n;
    arcs += o.arcs * n;
    circles += o.circles * n;
    points += o.points * n;
    solids += o.solids * n;
    polylineVertices += o.polylineVertices * n;
    ellipses += o.ellipses * n;
    splines += o.splines * n;
}

uint64_t RadiusKey(double radius) {
    const double k = std::floor(radius * 100.0 * 10000.0 + 0.5);
    if (!(k > 0))
        return 0;
    constexpr double kMax = static_cast<double>((uint64_t(1) << 42) - 1);
    return static_cast<uint64_t>(std::min(k, kMax));
}

bool BulgeToArc(double x1, double y1, double x2, double y2, double bulge, DxfBulgeArc& out) {
    if (bulge == 0 || (x1 == x2 && y1 == y2) || !Finite({x1, y1, x2, y2, bulge}))
        return false;
    const double h = 2.0 * std::atan(std::fabs(bulge));
    double px = x2, py = y2, qx = x1, qy = y1;
    if (bulge < 0) {
        std::swap(px, qx);
        std::swap(py, qy);
    }
    const double r = 0.5 * std::hypot(qx - px, qy - py) / std::sin(h);
    double phi = std::atan2(qy - py, qx - px);
    if (phi <= 0)
        phi += 2 * kPi;
    const double psi = h + phi;
    out.cx = px + r * std::sin(psi);
    out.cy = py - r * std::cos(psi);
    out.radius = r;
    const double angP = psi * 180.0 / kPi + 90.0;
    const double angQ = (phi - h) * 180.0 / kPi + 90.0;
    out.clockwise = bulge < 0;
    out.startDeg = bulge > 0 ? angQ : angP;
    out.endDeg = bulge > 0 ? angP : angQ;
    return std::isfinite(r) && r > 0;
}

DxfPoint RotateAboutCentre(const DxfPoint& centre, const DxfPoint& p, double angleDeg) {
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    const double r = std::hypot(dx, dy);
    double dir;
    if (dx == 0 && dy == 0)
        dir = 0;
    else if (dx == 0)
        dir = dy >= 0 ? 90 : 270;
    else
        dir = ReduceDeg(std::atan2(dy, dx) * 180.0 / kPi);
    const double a = ReduceDeg(dir + angleDeg) * kPi / 180.0;
    return {centre.x + r * std::cos(a), centre.y + r * std::sin(a), centre.z};
}

DxfPoint ArcPoint(const DxfElement& e, double angleDeg) {
    const double a = angleDeg * kPi / 180.0;
    return {e.x + e.radius * std::cos(a), e.y + e.radius * std::sin(a), e.z};
}

// ---- the adapter ------------------------------------------------------------------------------

DXF_CClass::DXF_CClass() = default;
DXF_CClass::~DXF_CClass() = default;

bool DXF_CClass::Skip(const char* what) {
    ++SkippedEntities;
    LogPrintf("DXF: %s left out\n", what);
    return false;
}

DxfEntityCounts& DXF_CClass::CurrentCounts() {
    if (CurrentBlockId != 0)
        return Blocks[CurrentBlockId].counts;
    return Counts;
}

DxfElement DXF_CClass::Head(int32_t kind) {
    DxfElement e;
    e.kind = kind;
    const std::string& name = attributes.getLayer();
    if (!LayerCacheValid || name != LayerCache.name) {
        LayerCache = {name, -1, 0};
        for (auto it = Layers.rbegin(); it != Layers.rend(); ++it)
            if (it->name == name) {
                LayerCache.id = it->id;
                break;
            }
        LayerCacheValid = true;
    }
    e.layer = LayerCache.id;
    e.block = CurrentBlockId;
    if (e.layer > 0 && e.layer <= static_cast<int32_t>(Layers.size()))
        ++Layers[e.layer - 1].count;
    return e;
}

void DXF_CClass::Append(const DxfElement& e, const DxfPoint& end, double bulge) {
    CurrentShape.elements.push_back(e);
    LastPoint = end;
    LastBulge = bulge;
}

void DXF_CClass::AppendVertex(double x, double y, double z, double bulge) {
    DxfElement v = Head(kDxfVertex);
    v.x = x;
    v.y = y;
    v.z = z;
    v.bulge = bulge;
    Append(v, {x, y, z}, bulge);
}

void DXF_CClass::StoreShape(DxfShape&& s) {
    std::vector<DxfShape>& target = CurrentList != nullptr ? *CurrentList : Shapes;
    if (&target == &Shapes)
        for (const DxfElement& e : s.elements)
            if (e.kind == kDxfCircle)
                TallyHoleSize(e.radius, e.layer);
    StoredElements += static_cast<int64_t>(s.elements.size());
    target.push_back(std::move(s));
}

void DXF_CClass::StoreCurrentShape() {
    if (CurrentShape.elements.empty())
        return;
    StoreShape(std::move(CurrentShape));
    CurrentShape = DxfShape{};
}

void DXF_CClass::ContinueOrStartChain(double x, double y, double z) {
    if (!(x == LastPoint.x && y == LastPoint.y && z == LastPoint.z)) {
        StoreCurrentShape();
        LastPoint = {x, y, z};
        LastBulge = 0;
    }
    NewEntity = false;
}

void DXF_CClass::FinishLoading() {
    FlushPolylineClose();
    Spline.reset();
    StoreCurrentShape();
}

void DXF_CClass::TallyHoleSize(double radius, int32_t layer) {
    const uint64_t key = RadiusKey(radius);
    DxfHoleSize& all = HoleSizes[key];
    all.radius = radius;
    ++all.count;
    DxfHoleSize& byLayer = HoleSizesByLayer[HoleKey(layer, key)];
    byLayer.radius = radius;
    byLayer.layer = layer;
    ++byLayer.count;
}

void DXF_CClass::addLayer(const DL_LayerData& data) {
    FlushPolylineClose();
    const std::string name = data.name.substr(0, 255);
    if (LayerCacheValid && name == LayerCache.name)
        return;
    DxfLayer layer{name, static_cast<int32_t>(Layers.size()) + 1, 0};
    Layers.push_back(layer);
    LayerCache = layer;
    LayerCacheValid = true;
}

int32_t DXF_CClass::FindBlockId(const std::string& name) const {
    for (size_t i = 0; i < BlockNames.size(); ++i)
        if (StrEqualNoCase(BlockNames[i], name))
            return static_cast<int32_t>(i) + 1;
    return 0;
}

void DXF_CClass::addBlock(const DL_BlockData& data) {
    FlushPolylineClose();
    StoreCurrentShape();
    int32_t id = FindBlockId(data.name);
    if (id == 0) {
        BlockNames.push_back(data.name);
        id = static_cast<int32_t>(BlockNames.size());
    }
    Block& b = Blocks[id];
    b = Block{};
    b.base = {data.bpx, data.bpy, data.bpz};
    if (!Finite({data.bpx, data.bpy, data.bpz}))
        b.base = {};
    b.defined = true;
    CurrentBlockId = id;
    CurrentList = &b.shapes;
    NewEntity = true;
}

void DXF_CClass::endBlock() {
    FlushPolylineClose();
    StoreCurrentShape();
    CurrentBlockId = 0;
    CurrentList = nullptr;
    NewEntity = true;
}

void DXF_CClass::addPoint(const DL_PointData& data) {
    FlushPolylineClose();
    if (!Finite({data.x, data.y, data.z})) {
        Skip("POINT with a non-finite coordinate");
        return;
    }
    ++CurrentCounts().points;
    ContinueOrStartChain(data.x, data.y, data.z);
    AppendVertex(data.x, data.y, data.z, 0);
}

void DXF_CClass::addLine(const DL_LineData& data) {
    FlushPolylineClose();
    if (!Finite({data.x1, data.y1, data.z1, data.x2, data.y2, data.z2})) {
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
    if (!Finite({data.cx, data.cy, data.cz, data.radius, data.angle1, data.angle2}) || data.radius <= 0) {
        Skip("ARC with a radius of 0 or below or a non-finite number");
        return;
    }
    ++CurrentCounts().arcs;
    AddDxfArc(data.cx, data.cy, data.cz, data.radius, data.angle1, data.angle2, false);
}

void DXF_CClass::AddDxfArc(double cx, double cy, double cz, double r, double a, double b, bool reverse) {
    const double ar = ReduceDeg(a) * kPi / 180.0, br = ReduceDeg(b) * kPi / 180.0;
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
    arc.largeSweep = ReduceDeg(b - a) >= 180.0;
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
    arc.z = 0;
    arc.radius = a.radius;
    arc.ccw = !a.clockwise;
    // (a, b) in file order: clockwise arcs pass (end, start) with reverse set.
    const double fa = a.clockwise ? a.endDeg : a.startDeg;
    const double fb = a.clockwise ? a.startDeg : a.endDeg;
    arc.startAngle = a.startDeg;
    arc.endAngle = a.endDeg;
    arc.largeSweep = ReduceDeg(fb - fa) >= 180.0;
    if (CurrentShape.elements.empty() || CurrentShape.elements.back().kind != kDxfVertex)
        AppendVertex(x1, y1, 0, 0);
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
    CurrentShape.elements.push_back(c);
    StoreCurrentShape();
    LastPoint = {cx, cy, cz};
    LastBulge = 0;
    NewEntity = true;
}

void DXF_CClass::addCircle(const DL_CircleData& data) {
    FlushPolylineClose();
    NewEntity = true;
    if (!Finite({data.cx, data.cy, data.cz, data.radius}) || data.radius <= 0) {
        Skip("CIRCLE with a radius of 0 or below or a non-finite number");
        return;
    }
    ++CurrentCounts().circles;
    AddDxfCircle(data.cx, data.cy, data.cz, data.radius);
}

void DXF_CClass::BeginPolyline(uint32_t count, int flags) {
    FlushPolylineClose();
    NewEntity = true;
    InPolyline = true;
    PolylineCountdown = count == 0 ? 2147483647 : count;
    PolylineVertexIndex = 0;
    PolylineClosed = (flags & 1) != 0;
    HoldingTwoVertexCircle = false;
}

void DXF_CClass::addPolyline(const DL_PolylineData& data) {
    BeginPolyline(data.number, data.flags);
    // dxflib reports the vertex count of lightweight polylines only; two closed vertices make a
    // circle, which waits for its second vertex.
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
        if (HoldingTwoVertexCircle) {
            HoldingTwoVertexCircle = false;
            PolylineClosed = false;
            const double r = 0.5 * std::hypot(x - PolylineFirst.x, y - PolylineFirst.y);
            if (r <= 0) {
                Skip("two-vertex closed polyline of zero size");
                return;
            }
            AddDxfCircle(0.5 * (x + PolylineFirst.x), 0.5 * (y + PolylineFirst.y), 0, r);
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
    if (!Finite({data.x, data.y, data.z, data.bulge})) {
        Skip("polyline vertex with a non-finite number");
        return;
    }
    ++CurrentCounts().polylineVertices;
    PolylineVertex(data.x, data.y, data.z, data.bulge);
}

void DXF_CClass::FlushPolylineClose() {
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
}

void DXF_CClass::endEntity() {
    FlushPolylineClose();
}

void DXF_CClass::endSequence() {
    FlushPolylineClose();
}

void DXF_CClass::addEllipse(const DL_EllipseData& data) {
    FlushPolylineClose();
    const double a = std::hypot(data.mx, data.my);
    if (!Finite({data.cx, data.cy, data.mx, data.my, data.ratio, data.angle1, data.angle2, a}) || a <= 0 ||
        data.ratio <= 0) {
        Skip("ELLIPSE with a zero axis or a non-finite number");
        return;
    }
    ++CurrentCounts().ellipses;
    const double b = data.ratio * a;
    const double ux = data.mx / a, uy = data.my / a, vx = -uy, vy = ux;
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
    for (int i = 0; i < 4; ++i)
        if (!Finite({data.x[i], data.y[i], data.z[i]})) {
            Skip("SOLID with a non-finite corner");
            return;
        }
    ++CurrentCounts().solids;
    BeginPolyline(4, 0);
    for (int i : {0, 1, 2, 3, 0})
        PolylineVertex(data.x[i], data.y[i], data.z[i], 0);
    FlushPolylineClose();
}

void DXF_CClass::addSpline(const DL_SplineData& data) {
    if (Spline)
        EvaluateSpline();
    Spline = std::make_unique<SplineCollector>();
    Spline->degree = static_cast<int32_t>(std::min(data.degree, 32u));
    Spline->announcedControls = static_cast<int32_t>(std::min(data.nControl, 1u << 30));
    Spline->announcedKnots = static_cast<int32_t>(std::min(data.nKnots, 1u << 30));
    Spline->closed = (data.flags & 1) != 0;
    ++CurrentCounts().splines;
}

void DXF_CClass::addControlPoint(const DL_ControlPointData& data) {
    if (!Spline)
        return;
    if (!Finite({data.x, data.y, data.z})) {
        Spline.reset();
        Skip("SPLINE with a non-finite control point");
        return;
    }
    Spline->controls.push_back({data.x, data.y, data.z});
    if (static_cast<int32_t>(Spline->controls.size()) == Spline->announcedControls &&
        static_cast<int32_t>(Spline->knots.size()) == Spline->announcedKnots)
        EvaluateSpline();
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
    const int n = static_cast<int>(sp->controls.size());
    const int k = sp->degree + 1;
    if (n < 2 || k < 2 || n < k)
        return;
    const int nk = n + k;
    // 1-based knot vector x[1..n+k].
    std::vector<double> x(nk + 1, 0.0);
    bool useFile = static_cast<int>(sp->knots.size()) == nk;
    for (int i = 1; useFile && i < nk; ++i)
        if (sp->knots[i] < sp->knots[i - 1])
            useFile = false;
    if (useFile && sp->knots.back() <= sp->knots.front())
        useFile = false;
    if (useFile) {
        for (int i = 1; i <= nk; ++i)
            x[i] = sp->knots[i - 1];
    } else {
        for (int i = 2; i <= nk; ++i)
            x[i] = x[i - 1] + ((i > k && i < n + 2) ? 1.0 : 0.0);
    }
    const int p1 = 5 * n;
    const double tEnd = x[nk];
    const double step = (tEnd - x[1]) / (p1 - 1);
    std::vector<double> basis(nk + 2, 0.0);
    std::vector<DxfPoint> pts;
    pts.reserve(p1);
    double t = x[1];
    for (int p = 0; p < p1; ++p) {
        if (tEnd - t < 5e-6)
            t = tEnd;
        // Cox-de Boor over the window of functions that can be non-zero at t.
        const auto it = std::upper_bound(x.begin() + 1, x.begin() + nk + 1, t);
        const int span = static_cast<int>(it - x.begin()) - 1; // x[span] <= t < x[span+1]
        const int lo = std::max(1, span - k), hi = std::min(nk - 1, span + 1);
        for (int i = lo; i <= hi + 1; ++i)
            basis[i] = 0.0;
        if (span >= 1 && span < nk)
            basis[span] = 1.0;
        for (int d = 2; d <= k; ++d)
            for (int i = lo; i <= hi; ++i) {
                if (i > nk - d) {
                    basis[i] = 0.0;
                    continue;
                }
                double v = 0;
                if (basis[i] != 0 && x[i + d - 1] != x[i])
                    v += (t - x[i]) * basis[i] / (x[i + d - 1] - x[i]);
                if (basis[i + 1] != 0 && x[i + d] != x[i + 1])
                    v += (x[i + d] - t) * basis[i + 1] / (x[i + d] - x[i + 1]);
                basis[i] = v;
            }
        const int from = std::max(1, lo), to = std::min(n, hi);
        if (t == tEnd) {
            // The last point is the last control point.
            for (int i = from; i <= to; ++i)
                basis[i] = 0.0;
            basis[n] = 1.0;
        }
        double sum = 0;
        for (int i = from; i <= to; ++i)
            sum += basis[i];
        if (t == tEnd)
            sum = 1.0;
        if (sum > 0) {
            DxfPoint q;
            const int first = t == tEnd ? n : from, last = t == tEnd ? n : to;
            for (int i = first; i <= last; ++i) {
                const double w = basis[i] / sum;
                q.x += w * sp->controls[i - 1].x;
                q.y += w * sp->controls[i - 1].y;
                q.z += w * sp->controls[i - 1].z;
            }
            pts.push_back(q);
        }
        t += step;
    }
    if (pts.size() < 2)
        return;
    BeginPolyline(static_cast<uint32_t>(pts.size()), 0);
    for (const DxfPoint& q : pts)
        PolylineVertex(q.x, q.y, q.z, 0);
    FlushPolylineClose();
}

void DXF_CClass::addInsert(const DL_InsertData& data) {
    FlushPolylineClose();
    StoreCurrentShape();
    NewEntity = true;
    const int32_t id = FindBlockId(data.name);
    if (id == 0 || id == CurrentBlockId)
        return;
    const auto found = Blocks.find(id);
    if (found == Blocks.end() || !found->second.defined)
        return;
    const Block& block = found->second;
    const int64_t cols = std::max(1, data.cols), rows = std::max(1, data.rows);
    if (!Finite({data.ipx, data.ipy, data.ipz, data.sx, data.sy, data.angle, data.colSp, data.rowSp}) ||
        data.sx == 0 || data.sy == 0) {
        Skip("INSERT with a zero scale or a non-finite number");
        return;
    }
    const int64_t copies = cols * rows;
    const int64_t perCopy = ElementTotal(block.shapes);
    if (copies > kMaxInsertCopies || StoredElements + perCopy * copies > kMaxElements) {
        Skip("INSERT that expands beyond the element limit");
        return;
    }
    CurrentCounts().AddTimes(block.counts, copies);
    if (block.shapes.empty())
        return;
    const double ang = data.angle * kPi / 180.0, ca = std::cos(ang), sa = std::sin(ang);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // The grid runs along the insert's turned axes; the block point q lands at
            // IP + R(grid) + R S (q - base).
            const double gx = static_cast<double>(c) * data.colSp, gy = static_cast<double>(r) * data.rowSp;
            Affine m;
            m.a = ca * data.sx;
            m.b = -sa * data.sy;
            m.c = sa * data.sx;
            m.d = ca * data.sy;
            m.tx = data.ipx + ca * gx - sa * gy - (m.a * block.base.x + m.b * block.base.y);
            m.ty = data.ipy + sa * gx + ca * gy - (m.c * block.base.x + m.d * block.base.y);
            m.tz = data.ipz - block.base.z;
            for (const DxfShape& s : block.shapes) {
                DxfShape copy = TransformShape(s, m);
                copy.sourceBlock = id;
                StoreShape(std::move(copy));
            }
        }
    LastPoint = {1e20, 1e20, 1e20};
}

void DXF_CClass::setVariableVector(const std::string& key, double v1, double v2, double v3, int) {
    if (!Finite({v1, v2, v3}))
        return;
    if (key == "$EXTMIN") {
        ExtMin = {v1, v2, v3};
        HasExtMin = true;
    } else if (key == "$EXTMAX") {
        ExtMax = {v1, v2, v3};
        HasExtMax = true;
    }
}

void DXF_CClass::setVariableInt(const std::string& key, int value, int) {
    if (key == "$MEASUREMENT") {
        Measurement = value;
        HasMeasurement = true;
    } else if (key == "$INSUNITS") {
        InsUnits = value;
        HasInsUnits = true;
    }
}

void DXF_CClass::setVariableDouble(const std::string& key, double value, int code) {
    if (!std::isfinite(value) || std::fabs(value) > 1e9)
        return;
    setVariableInt(key, static_cast<int>(std::floor(value + 0.5)), code);
}

// ---- loading ----------------------------------------------------------------------------------

bool IsBinaryDxf(const char* bytes, size_t size) {
    static constexpr char kSentinel[] = "AutoCAD Binary DXF";
    return size >= sizeof(kSentinel) - 1 && std::memcmp(bytes, kSentinel, sizeof(kSentinel) - 1) == 0;
}

namespace {

DxfLoadResult ReadWith(const std::function<bool(DL_Dxf&, DXF_CClass&)>& read) {
    DxfLoadResult r;
    auto d = std::make_unique<DXF_CClass>();
    bool ok = false;
    try {
        DL_Dxf dxf;
        ok = read(dxf, *d);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        r.error = "The DXF file cannot be read.";
        return r;
    }
    d->FinishLoading();
    r.drawing = std::move(d);
    return r;
}

} // namespace

DxfLoadResult LoadDxfDrawingFromText(const std::string& text) {
    if (IsBinaryDxf(text.data(), text.size()))
        return {nullptr, "Binary DXF files are not supported; save the drawing as text (ASCII) DXF."};
    return ReadWith([&text](DL_Dxf& dxf, DXF_CClass& d) {
        std::istringstream in(text);
        return dxf.in(in, &d);
    });
}

DxfLoadResult LoadDxfDrawing(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return {nullptr, "The DXF file cannot be opened: " + path};
    char head[32] = {};
    f.read(head, sizeof(head));
    if (IsBinaryDxf(head, static_cast<size_t>(f.gcount())))
        return {nullptr, "Binary DXF files are not supported; save the drawing as text (ASCII) DXF."};
    f.close();
    DxfLoadResult r = ReadWith([&path](DL_Dxf& dxf, DXF_CClass& d) { return dxf.in(path, &d); });
    if (!r.drawing)
        r.error = "The DXF file cannot be read: " + path;
    return r;
}

// ---- preparation ------------------------------------------------------------------------------

void ComputeShapeEnds(DXF_CClass& d) {
    for (DxfShape& s : d.Shapes) {
        if (s.elements.empty())
            continue;
        bool circle = false;
        for (const DxfElement& e : s.elements)
            circle = circle || e.kind == kDxfCircle;
        s.start = ElementStart(s.elements.front());
        s.end = ElementEnd(s.elements.back());
        s.closed = circle || (std::fabs(s.start.x - s.end.x) < kJoinTolerance &&
                              std::fabs(s.start.y - s.end.y) < kJoinTolerance &&
                              std::fabs(s.start.z - s.end.z) < kJoinTolerance);
    }
}

void ReverseShape(DxfShape& s) {
    if (s.closed)
        return;
    std::reverse(s.elements.begin(), s.elements.end());
    for (DxfElement& e : s.elements)
        if (e.kind == kDxfArc) {
            std::swap(e.startAngle, e.endAngle);
            e.ccw = !e.ccw;
        }
    std::swap(s.start, s.end);
}

namespace {

bool Near(const DxfPoint& a, const DxfPoint& b) {
    return std::fabs(a.x - b.x) < kJoinTolerance && std::fabs(a.y - b.y) < kJoinTolerance;
}

// Chain ends by grid cell of the join tolerance, so each chain meets only its neighbours.
class EndGrid {
public:
    void Add(const DxfPoint& p, int32_t chain) { cells_[Key(Cell(p.x), Cell(p.y))].push_back(chain); }
    void Candidates(const DxfPoint& p, std::vector<int32_t>& out) const {
        const int64_t cx = Cell(p.x), cy = Cell(p.y);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const auto it = cells_.find(Key(cx + dx, cy + dy));
                if (it != cells_.end())
                    out.insert(out.end(), it->second.begin(), it->second.end());
            }
    }

private:
    static int64_t Cell(double v) {
        const double c = std::floor(v / kJoinTolerance);
        return static_cast<int64_t>(std::clamp(c, -1e15, 1e15));
    }
    static uint64_t Key(int64_t x, int64_t y) {
        return static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y);
    }
    std::unordered_map<uint64_t, std::vector<int32_t>> cells_;
};

bool OpenEnds(const DxfShape& s) {
    return !s.closed && !s.elements.empty();
}

} // namespace

void JoinShapes(DXF_CClass& d) {
    std::vector<DxfShape>& shapes = d.Shapes;
    bool joined = true;
    std::vector<int32_t> cand;
    while (joined && shapes.size() >= 2) {
        joined = false;
        const int32_t n = static_cast<int32_t>(shapes.size());
        std::vector<char> gone(n, 0);
        EndGrid grid;
        for (int32_t i = 0; i < n; ++i) {
            DxfShape& s = shapes[i];
            if (!OpenEnds(s))
                continue;
            if (Near(s.start, s.end)) {
                s.closed = true;
                continue;
            }
            grid.Add(s.start, i);
            grid.Add(s.end, i);
        }
        for (int32_t a = n - 1; a >= 1; --a) {
            DxfShape& A = shapes[a];
            if (gone[a] || !OpenEnds(A))
                continue;
            cand.clear();
            grid.Candidates(A.start, cand);
            grid.Candidates(A.end, cand);
            std::sort(cand.begin(), cand.end(), std::greater<>());
            cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
            const int32_t layerA = A.elements.back().layer;
            for (const int32_t b : cand) {
                if (b >= a || gone[b])
                    continue;
                DxfShape& B = shapes[b];
                if (!OpenEnds(B))
                    continue;
                if (Near(B.start, B.end)) {
                    B.closed = true;
                    continue;
                }
                if (B.elements.back().layer != layerA)
                    continue;
                DxfShape out;
                if (Near(A.end, B.start)) {
                    out = std::move(A);
                    out.elements.insert(out.elements.end(), B.elements.begin(), B.elements.end());
                    out.end = B.end;
                } else if (Near(A.start, B.end)) {
                    out = std::move(B);
                    out.elements.insert(out.elements.end(), A.elements.begin(), A.elements.end());
                    out.end = A.end;
                } else if (Near(A.start, B.start)) {
                    ReverseShape(B);
                    out = std::move(B);
                    out.elements.insert(out.elements.end(), A.elements.begin(), A.elements.end());
                    out.end = A.end;
                } else if (Near(A.end, B.end)) {
                    ReverseShape(A);
                    out = std::move(B);
                    out.elements.insert(out.elements.end(), A.elements.begin(), A.elements.end());
                    out.end = A.end;
                } else {
                    continue;
                }
                out.closed = Near(out.start, out.end);
                shapes[b] = std::move(out);
                shapes[a] = DxfShape{};
                gone[a] = 1;
                if (!shapes[b].closed) {
                    grid.Add(shapes[b].start, b);
                    grid.Add(shapes[b].end, b);
                }
                joined = true;
                break;
            }
        }
        if (joined) {
            std::vector<DxfShape> kept;
            kept.reserve(n);
            for (int32_t i = 0; i < n; ++i)
                if (!gone[i])
                    kept.push_back(std::move(shapes[i]));
            shapes = std::move(kept);
        }
    }
}

void PrepareDxfShapes(DXF_CClass& d) {
    ComputeShapeEnds(d);
    JoinShapes(d);
}

bool ComputeDrawingExtents(DXF_CClass& d) {
    d.MinX = d.MinY = 1e10;
    d.MaxX = d.MaxY = -1e10;
    d.MarginX = d.MarginY = 16.0;
    auto widen = [&d](double x0, double x1, double y0, double y1) {
        d.MinX = std::min(d.MinX, x0);
        d.MaxX = std::max(d.MaxX, x1);
        d.MinY = std::min(d.MinY, y0);
        d.MaxY = std::max(d.MaxY, y1);
    };
    for (const DxfShape& s : d.Shapes)
        for (const DxfElement& e : s.elements) {
            if (e.kind == kDxfVertex)
                widen(e.x, e.x, e.y, e.y);
            else
                widen(e.x - e.radius, e.x + e.radius, e.y - e.radius, e.y + e.radius);
        }
    return std::max(d.MaxX - d.MinX, d.MaxY - d.MinY) > 0;
}

double GetDxfUnitFactor(const DXF_CClass& d) {
    if (d.HasInsUnits)
        return GetDxfUnitToInch(d.InsUnits);
    if (d.HasMeasurement)
        return d.Measurement == 0 ? 1.0 : 1.0 / 25.4;
    return 1.0;
}

double ArcSweepDeg(const DxfElement& e) {
    if (e.ccw) {
        const double s = ReduceDeg(e.endAngle - e.startAngle);
        return s == 0 ? 360.0 : s;
    }
    const double s = ReduceDeg(e.startAngle - e.endAngle);
    return s == 0 ? -360.0 : -s;
}
