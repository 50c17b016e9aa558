#include "import/dxf/DxfDrawing.h"

#include "base/Memory.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "base/Units.h"
#include "import/dxf/DxfTextScan.h"

#include <dl_dxf.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kJoinTolerance = 0.001;
constexpr int64_t kMaxInsertCopies = 1'000'000;

// Stops a load that would pass the memory budget; caught where the reader runs.
struct DxfRefusal {
    std::string why;
};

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

// The placement of an insert copy or of an entity's own coordinate system: p' = M p + t, a 3 x 4
// matrix. Drawing x and y come from the first two rows.
struct Affine {
    double a = 1, b = 0, bz = 0, tx = 0;
    double c = 0, d = 1, dz = 0, ty = 0;
    double zx = 0, zy = 0, zz = 1, tz = 0;
    void Apply(double& x, double& y, double& z) const {
        const double nx = a * x + b * y + bz * z + tx;
        const double ny = c * x + d * y + dz * z + ty;
        const double nz = zx * x + zy * y + zz * z + tz;
        x = nx;
        y = ny;
        z = nz;
    }
    double Det() const { return a * d - b * c; }
    // Turns and uniform scales (mirrored or not) keep circles circles.
    bool Similar() const {
        const double l1 = a * a + c * c, l2 = b * b + d * d;
        return std::fabs(l1 - l2) <= 1e-12 * std::max(l1, l2) &&
               std::fabs(a * b + c * d) <= 1e-12 * std::max(l1, l2);
    }
    static Affine FromRows(const double m[12]) {
        return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]};
    }
    // this after inner.
    Affine After(const Affine& i) const {
        Affine o;
        o.a = a * i.a + b * i.c + bz * i.zx;
        o.b = a * i.b + b * i.d + bz * i.zy;
        o.bz = a * i.bz + b * i.dz + bz * i.zz;
        o.tx = a * i.tx + b * i.ty + bz * i.tz + tx;
        o.c = c * i.a + d * i.c + dz * i.zx;
        o.d = c * i.b + d * i.d + dz * i.zy;
        o.dz = c * i.bz + d * i.dz + dz * i.zz;
        o.ty = c * i.tx + d * i.ty + dz * i.tz + ty;
        o.zx = zx * i.a + zy * i.c + zz * i.zx;
        o.zy = zx * i.b + zy * i.d + zz * i.zy;
        o.zz = zx * i.bz + zy * i.dz + zz * i.zz;
        o.tz = zx * i.tx + zy * i.ty + zz * i.tz + tz;
        return o;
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
        double x = e.x + e.radius * std::cos(ang), y = e.y + e.radius * std::sin(ang), z = e.z;
        m.Apply(x, y, z);
        AppendVertex(out, e, x, y, z);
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
            m.Apply(n.x, n.y, n.z);
            if (mirrored)
                n.bulge = -n.bulge;
            out.elements.push_back(n);
            continue;
        }
        if (!similar) {
            TessellateUnder(e, m, out.elements);
            continue;
        }
        m.Apply(n.x, n.y, n.z);
        n.radius = e.radius * scale;
        if (e.kind == kDxfArc) {
            DxfPoint ps = ArcPoint(e, e.startAngle), pe = ArcPoint(e, e.endAngle);
            m.Apply(ps.x, ps.y, ps.z);
            m.Apply(pe.x, pe.y, pe.z);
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

bool DxfOcsMatrix(double nx, double ny, double nz, double m[12]) {
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!std::isfinite(len) || len <= 0)
        return false;
    nx /= len;
    ny /= len;
    nz /= len;
    if (std::fabs(nx) < 1e-12 && std::fabs(ny) < 1e-12 && nz > 0)
        return false;
    // The arbitrary-axis rule: x axis = (world y or world z) x normal, y axis = normal x x axis.
    double ax, ay, az;
    if (std::fabs(nx) < 1.0 / 64 && std::fabs(ny) < 1.0 / 64) {
        ax = nz;
        ay = 0;
        az = -nx;
    } else {
        ax = -ny;
        ay = nx;
        az = 0;
    }
    const double al = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= al;
    ay /= al;
    az /= al;
    double bx = ny * az - nz * ay, by = nz * ax - nx * az, bz = nx * ay - ny * ax;
    const double bl = std::sqrt(bx * bx + by * by + bz * bz);
    bx /= bl;
    by /= bl;
    bz /= bl;
    const double rows[12] = {ax, bx, nx, 0, ay, by, ny, 0, az, bz, nz, 0};
    std::copy(std::begin(rows), std::end(rows), m);
    return true;
}

bool DXF_CClass::Skip(const char* what) {
    ++SkippedEntities;
    ++SkippedReasons[what];
    LogPrintf("DXF: %s left out\n", what);
    return false;
}

std::vector<std::string> DXF_CClass::SkippedSummary() const {
    std::vector<std::string> out;
    for (const auto& [why, count] : SkippedReasons)
        out.push_back(FormatText("%i x %s", count, why.c_str()));
    return out;
}

void DXF_CClass::Charge(int64_t more, int64_t moreShapes, const std::string& what) {
    const int64_t b = DxfModelBytes(
        static_cast<double>(StoredElements + static_cast<int64_t>(CurrentShape.elements.size()) + more),
        static_cast<double>(StoredShapes + moreShapes), static_cast<double>(SourceBytes));
    if (FitsMemoryBudget(b))
        return;
    // The drawing as a whole: what its text read so far costs, for all of its text.
    double whole = static_cast<double>(b);
    const std::streamoff at = Source != nullptr && more <= 1 ? std::streamoff(Source->tellg()) : -1;
    if (at > 0 && at < SourceBytes)
        whole = static_cast<double>(b - SourceBytes) * static_cast<double>(SourceBytes) /
                    static_cast<double>(at) +
                static_cast<double>(SourceBytes);
    throw DxfRefusal{MemoryBudgetRefusal(what, static_cast<int64_t>(std::min(whole, 9e18))) + "."};
}

void DXF_CClass::BeginOcs(bool polyline2d) {
    const DL_Extrusion* ex = getExtrusion();
    const double* n = ex != nullptr ? ex->getDirection() : nullptr;
    if (InOcs || n == nullptr || !DxfOcsMatrix(n[0], n[1], n[2], OcsMatrix))
        return;
    StoreCurrentShape();
    OcsTarget = CurrentList;
    CurrentList = &OcsShapes;
    InOcs = true;
    OcsElevation = std::isfinite(ex->getElevation()) ? ex->getElevation() : 0.0;
    OcsPolyline2d = polyline2d;
    NewEntity = true;
    LastPoint = {1e20, 1e20, 1e20};
}

void DXF_CClass::EndOcs() {
    if (!InOcs)
        return;
    StoreCurrentShape();
    InOcs = false;
    CurrentList = OcsTarget;
    OcsTarget = nullptr;
    const Affine m = Affine::FromRows(OcsMatrix);
    std::vector<DxfShape> built = std::move(OcsShapes);
    OcsShapes.clear();
    StoredElements -= ElementTotal(built);
    StoredShapes -= static_cast<int64_t>(built.size());
    for (const DxfShape& s : built)
        StoreShape(TransformShape(s, m));
    NewEntity = true;
    LastPoint = {1e20, 1e20, 1e20};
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
    // A chain of one polyline can grow without bound between stores.
    if ((CurrentShape.elements.size() & 0xFFFF) == 0xFFFF)
        Charge(1, 0, "The DXF drawing");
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
    Charge(0, 1, "The DXF drawing");
    StoredElements += static_cast<int64_t>(s.elements.size());
    ++StoredShapes;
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
    if (Spline) {
        // Never completed and nothing follows that would draw it with what it has.
        const SplineCollector& sp = *Spline;
        Skip(sp.controls.empty() && sp.fitPoints > 0 ? "SPLINE given by fit points only (no control points)"
                                                     : "SPLINE whose control points or knots never complete");
        Spline.reset();
    }
    StoreCurrentShape();
    EndOcs();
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
    BeginOcs();
    AddDxfArc(data.cx, data.cy, data.cz, data.radius, data.angle1, data.angle2, false);
    EndOcs();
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
    arc.largeSweep = ReduceDeg(fb - fa) >= 180.0;
    if (CurrentShape.elements.empty() || CurrentShape.elements.back().kind != kDxfVertex)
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
}

void DXF_CClass::addPolyline(const DL_PolylineData& data) {
    BeginPolyline(data.number, data.flags);
    // 3D polylines, polygon meshes and polyface meshes are given in world coordinates.
    if ((data.flags & (8 | 16 | 64)) == 0)
        BeginOcs(true);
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
    if (!Finite({data.x, data.y, data.z, data.bulge})) {
        Skip("polyline vertex with a non-finite number");
        return;
    }
    ++CurrentCounts().polylineVertices;
    // A 2D polyline in its own coordinate system lies at its elevation.
    PolylineVertex(data.x, data.y, InOcs && OcsPolyline2d ? OcsElevation : data.z, data.bulge);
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
    double a = std::hypot(data.mx, data.my);
    if (!Finite({data.cx, data.cy, data.mx, data.my, data.ratio, data.angle1, data.angle2, a}) || a <= 0 ||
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
    for (int i = 0; i < 4; ++i)
        if (!Finite({data.x[i], data.y[i], data.z[i]})) {
            Skip("SOLID with a non-finite corner");
            return;
        }
    ++CurrentCounts().solids;
    BeginPolyline(4, 0);
    BeginOcs();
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
    Spline->fitPoints = static_cast<int32_t>(std::min(data.nFit, 1u << 30));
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
    const int n = static_cast<int>(sp->controls.size());
    const int k = sp->degree + 1;
    if (n < 2 || k < 2 || n < k) {
        Skip(n == 0 && sp->fitPoints > 0 ? "SPLINE given by fit points only (no control points)"
                                         : "SPLINE with fewer control points than its degree needs");
        return;
    }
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
    if (!block.shapes.empty()) {
        // Charged before a copy is made: an array insert of millions of copies is refused at once.
        const double total = static_cast<double>(perCopy) * static_cast<double>(copies);
        const double shapes = static_cast<double>(block.shapes.size()) * static_cast<double>(copies);
        Charge(static_cast<int64_t>(std::min(total, 1e18)), static_cast<int64_t>(std::min(shapes, 1e18)),
               FormatText("The INSERT of block \"%s\" (%lld x %lld copies)", data.name.substr(0, 64).c_str(),
                          static_cast<long long>(cols), static_cast<long long>(rows)));
    }
    // Within the budget but past any real panel (and tallies that would overflow): left out.
    if (copies > kMaxInsertCopies) {
        Skip("INSERT of more than a million copies");
        return;
    }
    CurrentCounts().AddTimes(block.counts, copies);
    if (block.shapes.empty())
        return;
    // The insertion point and the block's axes are in the insert's own coordinate system.
    double ocsRows[12];
    const DL_Extrusion* ex = getExtrusion();
    const double* n = ex != nullptr ? ex->getDirection() : nullptr;
    const bool ocs = n != nullptr && DxfOcsMatrix(n[0], n[1], n[2], ocsRows);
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
            if (ocs)
                m = Affine::FromRows(ocsRows).After(m);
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

DxfLoadResult ReadOwnedText(std::string&& text) {
    if (IsBinaryDxf(text.data(), text.size()))
        return {nullptr, "Binary DXF files are not supported; save the drawing as text (ASCII) DXF."};
    const DxfScan scan = ScanDxfText(text, true);
    if (!scan.error.empty())
        return {nullptr, scan.error};
    if (scan.overBudget || !FitsMemoryBudget(scan.FloorBytes()))
        return {nullptr, MemoryBudgetRefusal(FormatText("The DXF drawing (%s%lld entities)",
                                                        scan.overBudget ? "more than " : "",
                                                        static_cast<long long>(scan.entities)),
                                             scan.FloorBytes()) +
                             "."};
    if (scan.longLines)
        text = CutLongLines(text);
    DxfLoadResult r;
    auto d = std::make_unique<DXF_CClass>();
    d->SourceBytes = static_cast<int64_t>(text.size());
    bool ok = false;
    try {
        std::stringstream in(std::move(text));
        d->Source = &in;
        DL_Dxf dxf;
        ok = dxf.in(in, d.get());
        d->FinishLoading();
        d->Source = nullptr;
    } catch (const DxfRefusal& refusal) {
        r.error = refusal.why;
        return r;
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        r.error = "The DXF file cannot be read.";
        return r;
    }
    r.drawing = std::move(d);
    return r;
}

} // namespace

std::string CheckDxfStructure(const std::string& text) {
    return ScanDxfText(text, false).error;
}

DxfLoadResult LoadDxfDrawingFromText(const std::string& text) {
    return ReadOwnedText(std::string(text));
}

DxfLoadResult LoadDxfDrawing(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return {nullptr, "The DXF file cannot be opened: " + path};
    const std::streamoff size = f.tellg();
    // The text is held whole while it is read, so it counts against the budget.
    if (size < 0 || !FitsMemoryBudget(static_cast<int64_t>(size)))
        return {nullptr, MemoryBudgetRefusal("The DXF file", static_cast<int64_t>(size)) + "."};
    std::string text(static_cast<size_t>(size), '\0');
    f.seekg(0);
    if (!f.read(text.data(), size))
        return {nullptr, "The DXF file cannot be read: " + path};
    DxfLoadResult r = ReadOwnedText(std::move(text));
    if (!r.drawing && r.error == "The DXF file cannot be read.")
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

bool OpenEnds(const DxfShape& s) {
    return !s.closed && !s.elements.empty();
}

// A chain being joined: the prepared chains (pieces) it is made of, linked end to end. A link
// names the neighbouring piece and its side (0 start, 1 end), so a chain is turned round by
// swapping its two ends and two chains are joined by linking their ends: no element moves
// until the joined chains are written out once at the end.
struct PieceLink {
    int32_t piece = -1;
    int8_t side = 0;
};

struct JoinChain {
    PieceLink head, tail; // the piece and side at the chain's start and at its end
    DxfPoint start, end;
    bool open = false, alive = true;
    int32_t lastLayer = -1; // layer of the chain's last element
    int32_t meta = 0;       // the piece whose block and depth the chain keeps
};

// An open chain end in the join index.
struct EndEntry {
    int32_t slot;
    int32_t layer;
    double x, y;
    bool operator<(const EndEntry& o) const { return slot < o.slot; }
};

class JoinIndex {
public:
    void Add(int32_t slot, int32_t layer, const DxfPoint& p) {
        std::vector<EndEntry>& heap = cells_[Key(Cell(p.x), Cell(p.y), layer)];
        heap.push_back({slot, layer, p.x, p.y});
        std::push_heap(heap.begin(), heap.end());
    }
    // The highest slot below `below` with an end near p on the layer, better than `best`.
    // Entries at or above `below` are never asked for again in this pass, and entries whose
    // chain end has moved never come back: both are dropped.
    template <class Valid>
    int32_t Best(const DxfPoint& p, int32_t layer, int32_t below, int32_t best, const Valid& valid) {
        const int64_t cx = Cell(p.x), cy = Cell(p.y);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const auto it = cells_.find(Key(cx + dx, cy + dy, layer));
                if (it == cells_.end())
                    continue;
                std::vector<EndEntry>& heap = it->second;
                held_.clear();
                while (!heap.empty()) {
                    const EndEntry top = heap.front();
                    std::pop_heap(heap.begin(), heap.end());
                    heap.pop_back();
                    if (top.slot >= below || top.layer != layer || !valid(top))
                        continue;
                    held_.push_back(top);
                    if (top.slot <= best)
                        break;
                    if (Near(p, {top.x, top.y, 0})) {
                        best = top.slot;
                        break;
                    }
                }
                for (const EndEntry& e : held_) {
                    heap.push_back(e);
                    std::push_heap(heap.begin(), heap.end());
                }
            }
        return best;
    }

private:
    static int64_t Cell(double v) {
        const double c = std::floor(v / kJoinTolerance);
        return static_cast<int64_t>(std::clamp(c, -1e15, 1e15));
    }
    static uint64_t Key(int64_t x, int64_t y, int32_t layer) {
        uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(static_cast<uint32_t>(layer)) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        return h * 0x94D049BB133111EBull;
    }
    std::unordered_map<uint64_t, std::vector<EndEntry>> cells_;
    std::vector<EndEntry> held_;
};

void AppendPiece(std::vector<DxfElement>& out, const DxfShape& piece, bool forward) {
    if (forward) {
        out.insert(out.end(), piece.elements.begin(), piece.elements.end());
        return;
    }
    for (auto it = piece.elements.rbegin(); it != piece.elements.rend(); ++it) {
        DxfElement e = *it;
        if (e.kind == kDxfArc) {
            std::swap(e.startAngle, e.endAngle);
            e.ccw = !e.ccw;
        }
        out.push_back(e);
    }
}

} // namespace

// Passes from the last chain down, each chain joining the highest earlier chain whose end meets
// one of its ends on the same layer, until a pass joins nothing. The ends sit in a hash of
// tolerance cells on both coordinates and the layer, each cell a heap by chain index, so a pass
// costs about n log n however the ends crowd.
void JoinShapes(DXF_CClass& d) {
    std::vector<DxfShape>& pieces = d.Shapes;
    const int32_t n = static_cast<int32_t>(pieces.size());
    if (n < 2)
        return;
    std::vector<std::array<PieceLink, 2>> links(static_cast<size_t>(n));
    std::vector<JoinChain> chains(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        JoinChain& c = chains[i];
        c.head = {i, 0};
        c.tail = {i, 1};
        c.start = pieces[i].start;
        c.end = pieces[i].end;
        c.open = OpenEnds(pieces[i]);
        c.meta = i;
        if (!pieces[i].elements.empty())
            c.lastLayer = pieces[i].elements.back().layer;
    }
    auto lastLayer = [&](const JoinChain& c) {
        const DxfShape& t = pieces[c.tail.piece];
        return c.tail.side == 1 ? t.elements.back().layer : t.elements.front().layer;
    };
    auto turn = [&](JoinChain& c) {
        std::swap(c.head, c.tail);
        std::swap(c.start, c.end);
        c.lastLayer = lastLayer(c);
    };
    // first then second, kept in first's place.
    auto link = [&](JoinChain& first, JoinChain& second) {
        links[first.tail.piece][first.tail.side] = second.head;
        links[second.head.piece][second.head.side] = first.tail;
        first.tail = second.tail;
        first.end = second.end;
        first.lastLayer = second.lastLayer;
    };
    auto valid = [&](const EndEntry& e) {
        const JoinChain& c = chains[e.slot];
        if (!c.alive || !c.open || c.lastLayer != e.layer)
            return false;
        return (c.start.x == e.x && c.start.y == e.y) || (c.end.x == e.x && c.end.y == e.y);
    };
    bool joined = true;
    while (joined) {
        joined = false;
        JoinIndex index;
        for (int32_t i = 0; i < n; ++i) {
            JoinChain& c = chains[i];
            if (!c.alive || !c.open)
                continue;
            if (Near(c.start, c.end)) {
                c.open = false;
                continue;
            }
            index.Add(i, c.lastLayer, c.start);
            index.Add(i, c.lastLayer, c.end);
        }
        for (int32_t a = n - 1; a >= 1; --a) {
            JoinChain& A = chains[a];
            if (!A.alive || !A.open)
                continue;
            int32_t b = index.Best(A.start, A.lastLayer, a, -1, valid);
            b = index.Best(A.end, A.lastLayer, a, b, valid);
            if (b < 0)
                continue;
            JoinChain& B = chains[b];
            JoinChain out;
            if (Near(A.end, B.start)) {
                out = A;
                link(out, B);
            } else if (Near(A.start, B.end)) {
                out = B;
                link(out, A);
            } else if (Near(A.start, B.start)) {
                turn(B);
                out = B;
                link(out, A);
            } else {
                turn(A);
                out = B;
                link(out, A);
            }
            out.open = !Near(out.start, out.end);
            out.alive = true;
            B = out;
            A.alive = false;
            if (B.open) {
                index.Add(b, B.lastLayer, B.start);
                index.Add(b, B.lastLayer, B.end);
            }
            joined = true;
        }
    }
    std::vector<DxfShape> out;
    out.reserve(static_cast<size_t>(
        std::count_if(chains.begin(), chains.end(), [](const JoinChain& c) { return c.alive; })));
    for (int32_t i = 0; i < n; ++i) {
        const JoinChain& c = chains[i];
        if (!c.alive)
            continue;
        const bool single = c.head.piece == c.tail.piece;
        if (single && c.head.side == 0) {
            out.push_back(std::move(pieces[i]));
        } else {
            DxfShape s;
            s.sourceBlock = pieces[c.meta].sourceBlock;
            s.depth = pieces[c.meta].depth;
            PieceLink at = c.head;
            for (int32_t guard = 0; guard < n; ++guard) {
                AppendPiece(s.elements, pieces[at.piece], at.side == 0);
                if (at.piece == c.tail.piece)
                    break;
                at = links[at.piece][1 - at.side];
            }
            out.push_back(std::move(s));
        }
        DxfShape& s = out.back();
        s.start = c.start;
        s.end = c.end;
        s.closed = s.closed || !c.open;
    }
    for (DxfShape& s : pieces)
        s.elements.clear();
    d.Shapes = std::move(out);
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
