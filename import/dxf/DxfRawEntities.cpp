// Entities read from their group pairs (DxfPairStream): hatches, whose boundary loops dxflib hands
// over without their flags, style or bulges, and the kinds the model does not draw, counted by
// name for the "Left out" report.
#include "import/dxf/DxfDrawing.h"

#include "base/Memory.h"
#include "import/dxf/DxfPairStream.h"
#include "import/dxf/DxfPlacement.h"
#include "import/dxf/DxfTextScan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

} // namespace

// ---- the pair stream --------------------------------------------------------------------------

DxfPairStream::int_type DxfPairStream::underflow() {
    if (gptr() != nullptr && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (next_ >= text_.size())
        return traits_type::eof();
    const size_t eol = text_.find('\n', next_);
    const size_t end = eol == std::string::npos ? text_.size() : eol + 1;
    std::string_view line = DxfStripLine(std::string_view(text_).substr(next_, end - next_));
    if (!valueLine_) {
        if (next_ == 0 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        // As dxflib reads a group code: the number the line begins with.
        if (!line.empty() && line.front() == '+')
            line.remove_prefix(1);
        code_ = 0;
        std::from_chars(line.data(), line.data() + line.size(), code_);
    } else if (sink_) {
        // dxflib reads the pair once this line is handed out. A failure ends the text here.
        try {
            sink_(code_, line);
        } catch (...) {
            failure_ = std::current_exception();
            next_ = text_.size();
            setg(nullptr, nullptr, nullptr);
            return traits_type::eof();
        }
    }
    valueLine_ = !valueLine_;
    char* base = text_.data();
    setg(base + next_, base + next_, base + end);
    next_ = end;
    return traits_type::to_int_type(*gptr());
}

DxfPairStream::pos_type DxfPairStream::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    const off_type here = static_cast<off_type>(next_) - (egptr() - gptr());
    if (dir == std::ios_base::cur && off == 0)
        return pos_type(here);
    if (dir == std::ios_base::beg)
        return seekpos(pos_type(off), which);
    return pos_type(off_type(-1));
}

DxfPairStream::pos_type DxfPairStream::seekpos(pos_type pos, std::ios_base::openmode) {
    const off_type here = static_cast<off_type>(next_) - (egptr() - gptr());
    if (off_type(pos) == here)
        return pos;
    if (off_type(pos) != 0)
        return pos_type(off_type(-1));
    next_ = 0;
    valueLine_ = false;
    setg(nullptr, nullptr, nullptr);
    return pos;
}

// ---- entities from their pairs ----------------------------------------------------------------

namespace {

// Kinds the model draws through dxflib's callbacks, and the records that only frame them.
bool DrawnOrFraming(std::string_view kind) {
    static constexpr std::array<std::string_view, 17> kKinds = {
        "LINE",   "ARC",    "CIRCLE", "POINT", "ELLIPSE", "LWPOLYLINE", "POLYLINE", "VERTEX", "SEQEND",
        "SPLINE", "INSERT", "SOLID",  "TRACE", "HATCH",   "BLOCK",      "ENDBLK",   "ENDSEC"};
    return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

// A name as it may stand in a report.
std::string ShownKind(std::string_view v) {
    std::string out;
    for (const char c : v.substr(0, 40))
        out += (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) ? '?' : c;
    return out.empty() ? "entity without a name" : out;
}

} // namespace

void DXF_CClass::ReadVertexFlags(int code, std::string_view value) {
    if (code == 0) {
        VertexFlags = RawKind == "VERTEX" ? RawVertexFlags : 0;
        RawVertexFlags = 0;
    } else if (code == 70 && RawKind == "VERTEX") {
        RawVertexFlags =
            static_cast<int32_t>(std::strtol(std::string(value.substr(0, 12)).c_str(), nullptr, 10));
    }
}

void DXF_CClass::ReadPair(int code, std::string_view value) {
    ReadVertexFlags(code, value);
    if (code == 0) {
        FinishRawEntity();
        RawSectionName = value == "SECTION";
        if (RawSectionName || value == "ENDSEC" || value == "EOF") {
            RawSection.clear();
            return;
        }
        if (RawSection == "ENTITIES" || RawSection == "BLOCKS") {
            RawKind = std::string(value.substr(0, 64));
            RawPaper = false;
            RawPairs.clear();
        }
        return;
    }
    if (RawSectionName && code == 2) {
        RawSection = std::string(value.substr(0, 16));
        RawSectionName = false;
        return;
    }
    if (RawKind.empty())
        return;
    if (code == 67)
        RawPaper = std::strtol(std::string(value.substr(0, 12)).c_str(), nullptr, 10) != 0;
    // A hatch's pairs are kept until it ends, charged against the memory budget as they come (a
    // pair held takes about six numbers' room).
    if (RawKind == "HATCH") {
        RawPairs.emplace_back(code, std::string(value.substr(0, code == 8 ? 255 : 64)));
        if ((RawPairs.size() & 0xFFFF) == 0)
            Charge(0, static_cast<int64_t>(RawPairs.size()) * 6, 0, "The DXF drawing");
    }
}

void DXF_CClass::FinishRawEntity() {
    if (RawKind.empty())
        return;
    const std::string kind = std::move(RawKind);
    RawKind.clear();
    if (kind == "HATCH") {
        ReadHatch();
        // The room of a large hatch goes back.
        if (RawPairs.capacity() > 0xFFFF)
            FreeList(RawPairs);
        RawPairs.clear();
        return;
    }
    if (DrawnOrFraming(kind))
        return;
    if (RawPaper) {
        // Layouts are left out as a whole; those of blocks never inserted are no part of it.
        if (CurrentBlockId == 0)
            Skip("entity in paper space (a layout)");
        return;
    }
    ++CurrentCounts().leftOut[ShownKind(kind)];
}

namespace {

// The pairs of one hatch, read in order.
class HatchPairs {
public:
    explicit HatchPairs(const std::vector<std::pair<int, std::string>>& p) : p_(p) {}
    bool At(int code) const { return i_ < p_.size() && p_[i_].first == code; }
    bool Done() const { return i_ >= p_.size(); }
    int NextCode(size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead].first : -1; }
    void Skip() { ++i_; }
    // The value of the pair with the code, when it stands next.
    bool Real(int code, double& v) {
        if (!At(code))
            return false;
        v = ToReal(p_[i_++].second);
        return true;
    }
    bool Int(int code, long& v) {
        if (!At(code))
            return false;
        v = std::strtol(p_[i_++].second.c_str(), nullptr, 10);
        return true;
    }
    static double ToReal(std::string s) {
        std::replace(s.begin(), s.end(), ',', '.');
        return std::strtod(s.c_str(), nullptr);
    }

private:
    const std::vector<std::pair<int, std::string>>& p_;
    size_t i_ = 0;
};

// A boundary loop as it is built: vertices, and arcs between them.
struct Loop {
    std::vector<DxfElement> e;
    int32_t layer = -1;
    double z = 0;
    DxfPoint End() const {
        const DxfElement& b = e.back();
        return {b.x, b.y, b.z};
    }
    // A point on the last one within rounding is not repeated.
    void Vertex(double x, double y) {
        if (!e.empty() && e.back().kind == kDxfVertex) {
            const double tol = 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
            if (std::fabs(e.back().x - x) <= tol && std::fabs(e.back().y - y) <= tol)
                return;
        }
        DxfElement v;
        v.kind = kDxfVertex;
        v.layer = layer;
        v.x = x;
        v.y = y;
        v.z = z;
        e.push_back(v);
    }
    // An arc from `start` to `end` degrees, counter-clockwise or not; an arc of a full turn when
    // the angles are a turn apart.
    void Arc(double cx, double cy, double r, double start, double end, bool ccw) {
        const double a = start * kPi / 180.0;
        Vertex(cx + r * std::cos(a), cy + r * std::sin(a));
        DxfElement arc;
        arc.kind = kDxfArc;
        arc.layer = layer;
        arc.x = cx;
        arc.y = cy;
        arc.z = z;
        arc.radius = r;
        arc.startAngle = start;
        arc.endAngle = end;
        arc.ccw = ccw;
        const double sweep = std::fabs(end - start);
        arc.largeSweep = sweep >= 360.0 || DxfReduceDeg(ccw ? end - start : start - end) >= 180.0;
        e.push_back(arc);
        const DxfPoint p = ArcPoint(arc, end);
        DxfElement v;
        v.kind = kDxfVertex;
        v.layer = layer;
        v.x = p.x;
        v.y = p.y;
        v.z = z;
        e.push_back(v);
    }
};

// The loop's elements in reverse order, arcs turned round.
void Reverse(std::vector<DxfElement>& e) {
    std::reverse(e.begin(), e.end());
    for (DxfElement& x : e)
        if (x.kind == kDxfArc) {
            std::swap(x.startAngle, x.endAngle);
            x.ccw = !x.ccw;
        }
}

double Gap(const DxfElement& a, const DxfElement& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The loop as a polygon, arcs in pieces of at most 10 degrees (to tell which loop holds which).
std::vector<DxfPoint> Outline(const std::vector<DxfElement>& e) {
    std::vector<DxfPoint> out;
    for (const DxfElement& x : e) {
        if (x.kind != kDxfArc) {
            out.push_back({x.x, x.y, 0});
            continue;
        }
        const double sweep = ArcSweepDeg(x);
        const int n = std::max(2, static_cast<int>(std::fabs(sweep) / 10.0));
        for (int k = 1; k < n; ++k)
            out.push_back(ArcPoint(x, x.startAngle + sweep * k / n));
    }
    return out;
}

bool Inside(const std::vector<DxfPoint>& poly, const DxfPoint& p) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
        if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
            p.x < poly[j].x + (poly[i].x - poly[j].x) * (p.y - poly[j].y) / (poly[i].y - poly[j].y))
            in = !in;
    return in;
}

} // namespace

namespace {

// One edge of a boundary path into the loop (after the edge type); false when it does not read.
bool ReadEdge(HatchPairs& in, long type, Loop& edge, double chord,
              const std::function<bool(const std::vector<DxfPoint>& controls,
                                       const std::vector<double>& weights, const std::vector<double>& knots,
                                       int degree, std::vector<DxfPoint>& pts)>& spline) {
    double v[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // 10 20 11 21 40 50 51 73
    static constexpr int kCodes[8] = {10, 20, 11, 21, 40, 50, 51, 73};
    if (type == 1 || type == 2 || type == 3) {
        bool seen[8] = {};
        for (bool more = true; more;) {
            more = false;
            for (int k = 0; k < 8; ++k)
                if (!seen[k] && in.Real(kCodes[k], v[k]))
                    seen[k] = more = true;
        }
        if (!DxfFinite({v[0], v[1], v[2], v[3], v[4], v[5], v[6]}))
            return false;
        const bool ccw = !seen[7] || v[7] != 0;
        if (type == 1) {
            edge.Vertex(v[0], v[1]);
            edge.Vertex(v[2], v[3]);
            return true;
        }
        // Clockwise arcs and elliptic arcs give their angles turned about the x axis.
        double start = ccw ? v[5] : -v[5], end = ccw ? v[6] : -v[6];
        const bool full = std::fabs(v[6] - v[5]) >= 360.0 - 1e-9;
        if (full)
            end = start + (ccw ? 360.0 : -360.0);
        if (type == 2) {
            if (!(v[4] > 0))
                return false;
            if (!full && ccw && end < start)
                end += 360.0 * std::ceil((start - end) / 360.0);
            if (!full && !ccw && end > start)
                end -= 360.0 * std::ceil((end - start) / 360.0);
            edge.Arc(v[0], v[1], v[4], start, end, ccw);
            return true;
        }
        const double a = std::hypot(v[2], v[3]);
        if (!(a > 0) || !(v[4] > 0))
            return false;
        const double ux = v[2] / a, uy = v[3] / a, b = v[4] * a;
        // The angles are of points on the ellipse; the curve runs on its parameter.
        auto param = [&](double deg) {
            const double r = deg * kPi / 180.0;
            return std::atan2(std::sin(r) / v[4], std::cos(r));
        };
        double lo = ccw ? param(start) : param(end), hi = ccw ? param(end) : param(start);
        if (full)
            hi = lo + 2 * kPi;
        while (hi <= lo)
            hi += 2 * kPi;
        const double step = std::max(2 * kPi / 500, chord / a);
        const int pieces = std::max(2, static_cast<int>(std::ceil((hi - lo) / step)));
        std::vector<DxfPoint> pts;
        for (int k = 0; k <= pieces; ++k) {
            const double t = lo + (hi - lo) * k / pieces;
            pts.push_back({v[0] + a * std::cos(t) * ux - b * std::sin(t) * uy,
                           v[1] + a * std::cos(t) * uy + b * std::sin(t) * ux, 0});
        }
        if (!ccw)
            std::reverse(pts.begin(), pts.end());
        for (const DxfPoint& p : pts)
            edge.Vertex(p.x, p.y);
        return true;
    }
    if (type != 4)
        return false;
    long degree = 0, rational = 0, periodic = 0, knotCount = 0, controlCount = 0;
    in.Int(94, degree);
    in.Int(73, rational);
    in.Int(74, periodic);
    in.Int(95, knotCount);
    in.Int(96, controlCount);
    std::vector<double> knots, weights;
    std::vector<DxfPoint> controls;
    for (bool more = true; more;) {
        double x = 0;
        more = true;
        if (in.Real(40, x)) {
            knots.push_back(x);
        } else if (in.Real(10, x)) {
            controls.push_back({x, 0, 0});
        } else if (in.Real(20, x)) {
            if (!controls.empty())
                controls.back().y = x;
        } else if (in.Real(42, x)) {
            weights.push_back(x);
        } else {
            more = false;
        }
    }
    // Fit data follows when the count stands before fit points, tangents, the next edge or the
    // path's own count of source objects.
    const int after = in.NextCode(1);
    if (in.At(97) && (after == 11 || after == 12 || after == 13 || after == 72 || after == 97)) {
        in.Skip();
        while (in.At(11) || in.At(21) || in.At(12) || in.At(22) || in.At(13) || in.At(23))
            in.Skip();
    }
    if (weights.size() != controls.size())
        weights.assign(controls.size(), 1.0);
    for (const DxfPoint& c : controls)
        if (!DxfFinite({c.x, c.y}))
            return false;
    std::vector<DxfPoint> pts;
    if (!spline(controls, weights, knots, static_cast<int>(std::clamp(degree, 0L, 32L)), pts))
        return false;
    for (const DxfPoint& p : pts)
        edge.Vertex(p.x, p.y);
    return true;
}

} // namespace

void DXF_CClass::ReadHatch() {
    FlushPolylineClose();
    StoreCurrentShape();
    NewEntity = true;
    LastPoint = {1e20, 1e20, 1e20};
    std::string layerName = "0";
    long style = 0;
    bool gradient = false;
    for (const auto& [code, value] : RawPairs)
        if (code == 8)
            layerName = value;
        else if (code == 75)
            style = std::strtol(value.c_str(), nullptr, 10);
        else if (code == 450)
            gradient = std::strtol(value.c_str(), nullptr, 10) != 0;
    if (RawPaper) {
        if (CurrentBlockId == 0)
            Skip("entity in paper space (a layout)");
        return;
    }
    HatchPairs in(RawPairs);
    bool solid = false;
    double n[3] = {0, 0, 1}, elevation = 0;
    long paths = -1;
    // The head, up to the number of boundary paths.
    while (!in.Done() && paths < 0) {
        const int c = in.NextCode();
        double v = 0;
        long i = 0;
        if (c == 91 && in.Int(91, i))
            paths = i;
        else if (c == 70 && in.Int(70, i))
            solid = (i & 1) != 0;
        else if (c == 30 && in.Real(30, v))
            elevation = v;
        else if ((c == 210 || c == 220 || c == 230) && in.Real(c, v))
            n[(c - 210) / 10] = v;
        else
            in.Skip();
    }
    ++CurrentCounts().hatches;
    if (!solid && !gradient) {
        ++CurrentCounts().leftOut["HATCH with a pattern (only solid hatches are filled)"];
        return;
    }
    const int32_t layer = LayerId(layerName);
    auto spline = [this](const std::vector<DxfPoint>& controls, const std::vector<double>& weights,
                         const std::vector<double>& knots, int degree, std::vector<DxfPoint>& pts) {
        SplineCollector sp;
        sp.degree = degree;
        sp.controls = controls;
        sp.weights = weights;
        sp.knots = knots;
        const char* why = nullptr;
        if (!SplinePoints(sp, pts, why))
            return false;
        // A point held in a loop takes about six stored elements' room until the loop is stored.
        Charge(static_cast<int64_t>(pts.size()) * 6, 0, 0, "The DXF drawing");
        return true;
    };
    std::vector<std::vector<DxfElement>> loops;
    bool ok = paths >= 0 && std::isfinite(elevation);
    for (long p = 0; ok && p < paths; ++p) {
        long flags = 0, count = 0;
        ok = in.Int(92, flags);
        Loop loop;
        loop.layer = layer;
        loop.z = elevation;
        if (ok && (flags & 2) != 0) {
            long hasBulge = 0, closed = 0;
            in.Int(72, hasBulge);
            in.Int(73, closed);
            ok = in.Int(93, count) && count >= 0;
            struct V {
                double x, y, bulge;
            };
            std::vector<V> vs;
            for (long k = 0; ok && k < count; ++k) {
                V v{0, 0, 0};
                ok = in.Real(10, v.x) && in.Real(20, v.y);
                in.Real(42, v.bulge);
                ok = ok && DxfFinite({v.x, v.y, v.bulge});
                vs.push_back(v);
            }
            for (size_t k = 0; ok && k < vs.size(); ++k) {
                const V& a = vs[k];
                const V& b = vs[(k + 1) % vs.size()];
                DxfBulgeArc arc;
                loop.Vertex(a.x, a.y);
                if (a.bulge != 0 && BulgeToArc(a.x, a.y, b.x, b.y, a.bulge, arc)) {
                    loop.Arc(arc.cx, arc.cy, arc.radius, arc.startDeg, arc.endDeg, !arc.clockwise);
                    // The arc's end lies on b within rounding: b itself follows.
                    loop.e.back().x = b.x;
                    loop.e.back().y = b.y;
                }
            }
        } else if (ok) {
            ok = in.Int(93, count) && count >= 0;
            std::vector<Loop> edges;
            for (long k = 0; ok && k < count; ++k) {
                long type = 0;
                Loop edge;
                edge.layer = layer;
                edge.z = elevation;
                ok = in.Int(72, type) && ReadEdge(in, type, edge, EllipseChord, spline) && !edge.e.empty();
                edges.push_back(std::move(edge));
            }
            // Edges meet end to start; a writer may give one the other way round.
            for (size_t k = 0; ok && k < edges.size(); ++k) {
                std::vector<DxfElement>& e = edges[k].e;
                if (k == 0 && edges.size() > 1) {
                    const std::vector<DxfElement>& next = edges[1].e;
                    if (std::min(Gap(e.front(), next.front()), Gap(e.front(), next.back())) <
                        std::min(Gap(e.back(), next.front()), Gap(e.back(), next.back())))
                        Reverse(e);
                } else if (k > 0 && Gap(loop.e.back(), e.back()) < Gap(loop.e.back(), e.front())) {
                    Reverse(e);
                }
                for (const DxfElement& x : e)
                    if (x.kind == kDxfVertex)
                        loop.Vertex(x.x, x.y);
                    else
                        loop.e.push_back(x);
            }
        }
        if (!ok)
            break;
        long sources = 0;
        if (in.Int(97, sources))
            while (in.At(330))
                in.Skip();
        if (loop.e.size() < 2)
            continue;
        const DxfElement first = loop.e.front();
        loop.Vertex(first.x, first.y);
        loops.push_back(std::move(loop.e));
    }
    if (!ok) {
        Skip("HATCH whose boundary cannot be read");
        return;
    }
    // Loops inside loops are holes; the style says how deep the fill goes: 0 every level (odd
    // ones clear), 1 the outermost loops and their holes, 2 the outermost loops alone.
    std::vector<std::vector<DxfPoint>> outlines;
    for (const std::vector<DxfElement>& e : loops)
        outlines.push_back(Outline(e));
    double rows[12];
    const bool ocs = DxfOcsMatrix(n[0], n[1], n[2], rows);
    for (size_t i = 0; i < loops.size(); ++i) {
        int depth = 0;
        for (size_t j = 0; j < loops.size(); ++j)
            if (j != i && outlines[j].size() >= 3 && Inside(outlines[j], outlines[i].front()))
                ++depth;
        if ((style == 1 && depth > 1) || (style == 2 && depth > 0))
            continue;
        if (layer > 0 && layer <= static_cast<int32_t>(Layers.size()))
            Layers[layer - 1].count += static_cast<int32_t>(loops[i].size());
        StoreChain(ocs ? TransformShape(loops[i], Affine::FromRows(rows)) : loops[i], 0);
    }
    NewEntity = true;
    LastPoint = {1e20, 1e20, 1e20};
}
