// Entities read from their group pairs (DxfPairStream): hatches, whose boundary loops dxflib hands
// over without their flags, style or bulges, and the kinds the model does not draw, counted by
// name for the "Left out" report.
#include "import/dxf/DxfDrawing.h"

#include "base/Memory.h"
#include "import/dxf/DxfNest.h"
#include "import/dxf/DxfPairStream.h"
#include "import/dxf/DxfPlacement.h"
#include "import/dxf/DxfTextScan.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>
#include <set>

namespace {

constexpr double kPi = std::numbers::pi;

} // namespace

// ---- the pair stream --------------------------------------------------------------------------

DxfPairStream::int_type DxfPairStream::underflow() {
    if (gptr() != nullptr && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    for (;;) {
        if (next_ >= text_.size())
            return traits_type::eof();
        const size_t end = LineEnd(next_);
        if (!valueLine_) {
            std::string_view line = DxfStripLine(std::string_view(text_).substr(next_, end - next_));
            if (next_ == 0 && line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3);
            // As dxflib reads a group code: the number the line begins with.
            if (!line.empty() && line.front() == '+')
                line.remove_prefix(1);
            code_ = 0;
            std::from_chars(line.data(), line.data() + line.size(), code_);
            if (sink_ && end < text_.size()) {
                // dxflib reads the pair once its code line is handed out. A failure ends the text here.
                const size_t valueEnd = LineEnd(end);
                bool hidden = false;
                try {
                    hidden = sink_(code_, DxfStripLine(std::string_view(text_).substr(end, valueEnd - end)));
                } catch (...) {
                    failure_ = std::current_exception();
                    next_ = text_.size();
                    setg(nullptr, nullptr, nullptr);
                    return traits_type::eof();
                }
                if (hidden) {
                    next_ = valueEnd;
                    continue;
                }
            }
        }
        valueLine_ = !valueLine_;
        char* base = text_.data();
        setg(base + next_, base + next_, base + end);
        next_ = end;
        return traits_type::to_int_type(*gptr());
    }
}

size_t DxfPairStream::LineEnd(size_t from) const {
    const size_t eol = text_.find('\n', from);
    return eol == std::string::npos ? text_.size() : eol + 1;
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

// A real as the hatch reader takes it (dxflib takes a comma for the point).
double HatchReal(std::string v) {
    std::replace(v.begin(), v.end(), ',', '.');
    return std::strtod(v.c_str(), nullptr);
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

double DxfHatchHeldBytes(double pairs, double loops, double points, double nest) {
    // A pair in the list's blocks of 512 bytes, each with the heap's head and a word of the list's
    // map; a loop's first element, the end of its outline, its weight and whether it is asked for
    // in the nesting; an outline point's x and y.
    const double pair = sizeof(DxfHatchPair) * (1 + 24.0 / 512);
    const double loop = 3 * sizeof(uint32_t) + sizeof(uint8_t);
    return pairs * pair + loops * loop + points * sizeof(DxfOutlinePoint) + nest;
}

bool DXF_CClass::ReadPair(int code, std::string_view value) {
    ReadVertexFlags(code, value);
    if (code == 0) {
        FinishRawEntity();
        RawSectionName = value == "SECTION";
        if (RawSectionName || value == "ENDSEC" || value == "EOF") {
            RawSection.clear();
            return false;
        }
        if (RawSection == "ENTITIES" || RawSection == "BLOCKS") {
            RawKind = std::string(value.substr(0, 64));
            RawPaper = false;
            RawPairs.clear();
            RawLayer = "0";
        }
        return false;
    }
    if (RawSectionName && code == 2) {
        RawSection = std::string(value.substr(0, 16));
        RawSectionName = false;
        return false;
    }
    if (RawKind.empty())
        return false;
    if (code == 67)
        RawPaper = std::strtol(std::string(value.substr(0, 12)).c_str(), nullptr, 10) != 0;
    if (RawKind != "HATCH")
        return false;
    // A hatch's pairs are kept until it ends, charged against the memory budget before they are held.
    if (code == 8) {
        RawLayer = std::string(value.substr(0, 255));
        return true;
    }
    if ((RawPairs.size() & 0xFF) == 0) {
        // The pairs held with this one, every 256 of them: what the hatch held at most is told once
        // it is read.
        HeldBytes =
            static_cast<int64_t>(DxfHatchHeldBytes(static_cast<double>(RawPairs.size() + 1), 0, 0, 0));
        Charge(0, 0, 0, "The DXF drawing");
    }
    const std::string v(value.substr(0, 64));
    double number = 0;
    if (DxfIsRealCode(code)) {
        number = HatchReal(v);
    } else {
        // Counts and flags; a number beyond them stays a number far out of their range.
        number = std::clamp(static_cast<double>(std::strtol(v.c_str(), nullptr, 10)), -1e15, 1e15);
    }
    RawPairs.push_back({code, number});
    return true;
}

void DXF_CClass::FinishRawEntity() {
    if (RawKind.empty())
        return;
    const std::string kind = std::move(RawKind);
    RawKind.clear();
    if (kind == "HATCH") {
        constexpr size_t kLargeHatchPairs = 1 << 16;
        const bool large = RawPairs.size() > kLargeHatchPairs;
        ReadHatch();
        // The room of a large hatch goes back, to the system too: kept by the heap, it would lie
        // under what the drawing takes after it, beyond what that is charged.
        std::deque<DxfHatchPair>().swap(RawPairs);
        HeldBytes = 0;
        if (large)
            ReturnFreeMemoryToSystem();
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
    explicit HatchPairs(const std::deque<DxfHatchPair>& p) : p_(p) {}
    bool At(int code) const { return i_ < p_.size() && p_[i_].code == code; }
    bool Done() const { return i_ >= p_.size(); }
    int NextCode(size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead].code : -1; }
    void Skip() { ++i_; }
    // The value of the pair with the code, when it stands next.
    bool Real(int code, double& v) {
        if (!At(code))
            return false;
        v = p_[i_++].value;
        return true;
    }
    bool Int(int code, long& v) {
        if (!At(code))
            return false;
        v = static_cast<long>(p_[i_++].value);
        return true;
    }

private:
    const std::deque<DxfHatchPair>& p_;
    size_t i_ = 0;
};

// Where a boundary path's vertices or edges end: its count of source objects, the next path, or
// the style that follows the boundary.
bool PathEnds(const HatchPairs& in) {
    return in.At(97) || in.At(92) || in.At(75) || in.Done();
}

// A point of a loop on the last vertex within rounding.
bool OnVertex(const DxfElement& last, double x, double y) {
    const double tol = 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
    return last.kind == kDxfVertex && std::fabs(last.x - x) <= tol && std::fabs(last.y - y) <= tol;
}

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
        if (!e.empty() && OnVertex(e.back(), x, y))
            return;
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

// Points an element adds to its loop's outline, the loop as a polygon with arcs in pieces of at
// most 10 degrees (to tell which loop holds which): a vertex itself, an arc the points between its
// ends (its ends are the vertices about it).
int OutlinePieces(const DxfElement& x) {
    return std::max(2, static_cast<int>(std::fabs(ArcSweepDeg(x)) / 10.0));
}

size_t OutlinePoints(const DxfElement& x) {
    return x.kind == kDxfArc ? static_cast<size_t>(OutlinePieces(x) - 1) : 1;
}

void AddOutline(const DxfElement& x, std::vector<DxfOutlinePoint>& out) {
    if (x.kind != kDxfArc) {
        out.push_back({x.x, x.y});
        return;
    }
    const double sweep = ArcSweepDeg(x);
    const int n = OutlinePieces(x);
    for (int k = 1; k < n; ++k) {
        const DxfPoint p = ArcPoint(x, x.startAngle + sweep * k / n);
        out.push_back({p.x, p.y});
    }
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

namespace {

// How many other loops of the hatch hold each loop, its loops stored from each `first` on (the
// last entry their end), as outlines with arcs in pieces; the first two loops found crossing (a
// hatch's loops may not). `hold` charges the outlines' points and the nesting's room (beside them)
// before they are taken.
std::vector<int32_t> LoopDepths(const DXF_CClass& d, const std::vector<uint32_t>& first,
                                const std::function<void(double points, double nest)>& hold,
                                std::pair<int32_t, int32_t>& crossing) {
    const size_t loops = first.size() - 1;
    if (loops < 2)
        return std::vector<int32_t>(loops, 0);
    size_t count = 0;
    for (size_t k = first.front(); k < first.back(); ++k)
        count += OutlinePoints(d.Element(k));
    hold(static_cast<double>(count), 0);
    std::vector<DxfOutlinePoint> points;
    std::vector<uint32_t> ends(loops);
    points.reserve(count);
    for (size_t i = 0; i < loops; ++i) {
        for (size_t k = first[i]; k < first[i + 1]; ++k)
            AddOutline(d.Element(k), points);
        ends[i] = static_cast<uint32_t>(points.size());
    }
    const DxfLoopNesting nesting = DxfNestLoops(points, ends, std::vector<uint32_t>(loops, 1),
                                                std::vector<uint8_t>(loops, 1), true, [&](double bytes) {
                                                    hold(static_cast<double>(count), bytes);
                                                    return true;
                                                });
    crossing = {nesting.crossA, nesting.crossB};
    return nesting.depths;
}

} // namespace

void DXF_CClass::ReadHatch() {
    FlushPolylineClose();
    StoreCurrentShape();
    NewEntity = true;
    LastPoint = {1e20, 1e20, 1e20};
    Hold(DxfHatchHeldBytes(static_cast<double>(RawPairs.size()), 0, 0, 0));
    long style = 0;
    bool gradient = false;
    for (const DxfHatchPair& p : RawPairs)
        if (p.code == 75)
            style = static_cast<long>(p.value);
        else if (p.code == 450)
            gradient = p.value != 0;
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
    const int32_t layer = LayerId(RawLayer);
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
        // A point of the edge is held as a point and as an element until the edge is stored.
        Charge(static_cast<int64_t>(pts.size()) * 8, 0, 0, "The DXF drawing");
        return true;
    };
    // The loops are stored at the end of the element list as they are read, each from its first
    // element on (and the end of the last), charged as they grow.
    const size_t hatchFirst = ElementList.size(), hatchNumbers = Numbers.size();
    std::vector<uint32_t> loopFirst;
    const double pairs = static_cast<double>(RawPairs.size());
    loopFirst.reserve(
        static_cast<size_t>(std::clamp<long>(paths, 0, static_cast<long>(RawPairs.size() / 2))) + 1);
    Hold(DxfHatchHeldBytes(pairs, static_cast<double>(loopFirst.capacity()), 0, 0));
    size_t loopStart = hatchFirst;
    auto add = [&](const DxfElement& x) {
        if (x.kind == kDxfVertex && ElementList.size() > loopStart &&
            OnVertex(Element(ElementList.size() - 1), x.x, x.y))
            return;
        // With this one, every 256 elements (an arc's element takes six numbers).
        if (((ElementList.size() - hatchFirst) & 0xFF) == 0)
            Charge(1, 6, 0, "The DXF drawing");
        PushElement(x);
    };
    auto addAll = [&](const std::vector<DxfElement>& e) {
        for (const DxfElement& x : e)
            add(x);
    };
    auto last = [&] { return Element(ElementList.size() - 1); };
    bool ok = paths >= 0 && std::isfinite(elevation);
    Loop piece;
    piece.layer = layer;
    piece.z = elevation;
    // The counts of paths (code 91), vertices and edges (code 93) may not be those the file holds:
    // what follows is read, up to where the next part begins.
    for (long p = 0; ok && (p < paths || in.At(92)); ++p) {
        long flags = 0, count = 0;
        if (!in.At(92)) {
            // Fewer paths than told: the boundary ends where the style stands.
            ok = in.At(75) || in.Done();
            break;
        }
        ok = in.Int(92, flags);
        loopStart = ElementList.size();
        const size_t loopNumbers = Numbers.size();
        if (ok && (flags & 2) != 0) {
            long hasBulge = 0, closed = 0;
            in.Int(72, hasBulge);
            in.Int(73, closed);
            ok = in.Int(93, count) && count >= 0;
            struct V {
                double x, y, bulge;
            };
            // Each vertex with the arc of its bulge to the next, the last to the first.
            auto side = [&](const V& a, const V& b) {
                piece.e.clear();
                piece.Vertex(a.x, a.y);
                DxfBulgeArc arc;
                if (a.bulge != 0 && BulgeToArc(a.x, a.y, b.x, b.y, a.bulge, arc)) {
                    piece.Arc(arc.cx, arc.cy, arc.radius, arc.startDeg, arc.endDeg, !arc.clockwise);
                    // The arc's end lies on b within rounding: b itself follows.
                    piece.e.back().x = b.x;
                    piece.e.back().y = b.y;
                }
                addAll(piece.e);
            };
            V first{0, 0, 0}, previous{0, 0, 0};
            long read = 0;
            for (long k = 0; ok && (k < count || in.At(10)); ++k, ++read) {
                if (!in.At(10) && PathEnds(in))
                    break;
                V v{0, 0, 0};
                ok = in.Real(10, v.x) && in.Real(20, v.y);
                in.Real(42, v.bulge);
                ok = ok && DxfFinite({v.x, v.y, v.bulge});
                if (ok && k == 0)
                    first = v;
                else if (ok)
                    side(previous, v);
                previous = v;
            }
            if (ok && read > 0)
                side(previous, first);
        } else if (ok) {
            ok = in.Int(93, count) && count >= 0;
            // Edges meet end to start; a writer may give one the other way round. The first is
            // turned by the second, each further one by the loop's end.
            std::vector<DxfElement> firstEdge;
            long read = 0;
            for (long k = 0; ok && (k < count || in.At(72)); ++k, ++read) {
                if (!in.At(72) && PathEnds(in))
                    break;
                long type = 0;
                piece.e.clear();
                ok = in.Int(72, type) && ReadEdge(in, type, piece, EllipseChord, spline) && !piece.e.empty();
                if (!ok)
                    break;
                std::vector<DxfElement>& e = piece.e;
                if (k == 0) {
                    firstEdge.swap(e);
                    continue;
                }
                if (k == 1) {
                    if (std::min(Gap(firstEdge.front(), e.front()), Gap(firstEdge.front(), e.back())) <
                        std::min(Gap(firstEdge.back(), e.front()), Gap(firstEdge.back(), e.back())))
                        Reverse(firstEdge);
                    addAll(firstEdge);
                }
                const DxfElement end = last();
                if (Gap(end, e.back()) < Gap(end, e.front()))
                    Reverse(e);
                addAll(e);
            }
            if (ok && read == 1)
                addAll(firstEdge);
        }
        if (!ok)
            break;
        long sources = 0;
        if (in.Int(97, sources))
            while (in.At(330))
                in.Skip();
        if (ElementList.size() - loopStart < 2) {
            ElementList.resize(loopStart);
            Numbers.resize(loopNumbers);
            continue;
        }
        add(Element(loopStart));
        loopFirst.push_back(static_cast<uint32_t>(loopStart));
    }
    loopFirst.push_back(static_cast<uint32_t>(ElementList.size()));
    if (!ok) {
        ElementList.resize(hatchFirst);
        Numbers.resize(hatchNumbers);
        Skip("HATCH whose boundary cannot be read");
        return;
    }
    // Loops inside loops are holes; the style says how deep the fill goes: 0 every level (odd
    // ones clear), 1 the outermost loops and their holes, 2 the outermost loops alone.
    const size_t loops = loopFirst.size() - 1;
    std::vector<bool> kept(loops, true);
    // Every level is filled: how deep a loop lies changes nothing.
    if (style == 1 || style == 2) {
        std::pair<int32_t, int32_t> crossing{-1, -1};
        const std::vector<int32_t> depths = LoopDepths(
            *this, loopFirst,
            [&](double points, double nest) {
                Hold(DxfHatchHeldBytes(pairs, static_cast<double>(loopFirst.capacity()), points, nest));
            },
            crossing);
        if (crossing.first >= 0)
            NoteCrossingLoops(crossing.first, crossing.second);
        for (size_t i = 0; i < loops; ++i)
            kept[i] = !((style == 1 && depths[i] > 1) || (style == 2 && depths[i] > 0));
    }
    Hold(DxfHatchHeldBytes(pairs, static_cast<double>(loopFirst.capacity()), 0, 0));
    double rows[12];
    const bool ocs = DxfOcsMatrix(n[0], n[1], n[2], rows);
    // The loops kept move down over those left out; a loop in its own coordinate system is placed.
    std::vector<std::vector<DxfElement>> placed;
    size_t to = hatchFirst, toNumbers = hatchNumbers;
    std::vector<DxfShape> stored;
    for (size_t i = 0; i < loops; ++i) {
        if (!kept[i])
            continue;
        const size_t from = to;
        for (size_t k = loopFirst[i]; k < loopFirst[i + 1]; ++k) {
            DxfStoredElement r = ElementList[k];
            const uint32_t count = DxfNumberCount(r);
            std::copy_n(Numbers.begin() + r.at, count, Numbers.begin() + static_cast<ptrdiff_t>(toNumbers));
            r.at = static_cast<uint32_t>(toNumbers);
            ElementList[to++] = r;
            toNumbers += count;
        }
        if (layer > 0 && layer <= static_cast<int32_t>(Layers.size()))
            Layers[layer - 1].count += static_cast<int32_t>(to - from);
        stored.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to - from), 0, false});
    }
    ElementList.resize(to);
    Numbers.resize(toNumbers);
    CurrentFirst = ElementList.size();
    if (ocs) {
        Hold(static_cast<double>(HeldBytes) + static_cast<double>(to - hatchFirst) * sizeof(DxfElement));
        const Affine m = Affine::FromRows(rows);
        for (const DxfShape& sh : stored) {
            const DxfElementRange r = Elements(sh);
            placed.push_back(TransformShape(std::vector<DxfElement>(r.begin(), r.end()), m));
        }
        ElementList.resize(hatchFirst);
        Numbers.resize(hatchNumbers);
        CurrentFirst = hatchFirst;
        for (const std::vector<DxfElement>& chain : placed)
            StoreChain(chain, 0);
    } else {
        for (const DxfShape& sh : stored)
            StoreShape(sh);
    }
    NewEntity = true;
    LastPoint = {1e20, 1e20, 1e20};
}
