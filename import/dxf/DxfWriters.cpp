#include "import/dxf/DxfWriters.h"

#include "base/Files.h"
#include "base/NumericHelpers.h"
#include "base/Text.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr const char* kEol = "\r\n";

bool Chosen(const DxfLayerSet& layers, int32_t layer) {
    return layers.count(layer) != 0;
}

bool IsHole(const DxfElement& e, const DxfHoleSet& drill, const DxfHoleSet& countersink) {
    const uint64_t key = HoleKey(e.layer, RadiusKey(e.radius));
    return drill.count(key) != 0 || countersink.count(key) != 0;
}

// Extents clipping applies only when the drawing declares both $EXTMIN and $EXTMAX.
bool Clipped(const DXF_CClass& d, double x, double y) {
    if (!d.HasExtMin || !d.HasExtMax)
        return false;
    return x < d.MinX || x > d.MaxX || y < d.MinY || y > d.MaxY;
}

bool ClippedElement(const DXF_CClass& d, const DxfElement& e) {
    if (e.kind == kDxfVertex)
        return Clipped(d, e.x, e.y);
    if (e.kind == kDxfArc) {
        const DxfPoint p = ArcPoint(e, e.startAngle);
        return Clipped(d, p.x, p.y);
    }
    return Clipped(d, e.x + e.radius, e.y);
}

// One closed polygon per chain for the nesting test, in single precision relative to the
// drawing's corner, with its bounding box.
struct NestEntry {
    std::vector<PointF> points;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    int32_t depth = 0;

    void Add(const DXF_CClass& d, double x, double y) {
        points.push_back({static_cast<float>(x - d.MinX), static_cast<float>(y - d.MinY)});
    }
    void Bounds() {
        if (points.empty())
            return;
        minX = maxX = points[0].x;
        minY = maxY = points[0].y;
        for (const PointF& p : points) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    }
    // Three points or more, not all on one line (a figure of eight has an area of zero and still
    // holds points).
    bool HasArea() const {
        if (points.size() < 3)
            return false;
        const PointF& a = points[0];
        size_t k = 1;
        while (k < points.size() && points[k].x == a.x && points[k].y == a.y)
            ++k;
        if (k == points.size())
            return false;
        const double dx = double(points[k].x) - a.x, dy = double(points[k].y) - a.y;
        for (size_t i = k + 1; i < points.size(); ++i)
            if (dx * (double(points[i].y) - a.y) != dy * (double(points[i].x) - a.x))
                return true;
        return false;
    }
    bool Holds(const PointF& p) const {
        if (points.size() < 3 || p.x < minX || p.x > maxX || p.y < minY || p.y > maxY)
            return false;
        return PointInPolygonF(points.data(), static_cast<int32_t>(points.size()), p.x, p.y);
    }
};

void AddCirclePoints(const DXF_CClass& d, NestEntry& n, const DxfElement& e) {
    constexpr int kCount = 64;
    const float step = static_cast<float>(2 * kPi / kCount);
    for (int i = 0; i < kCount; ++i) {
        const float a = step * static_cast<float>(i);
        n.Add(d, e.x + e.radius * std::cos(a), e.y + e.radius * std::sin(a));
    }
}

// A nesting polygon for each chain that is written, from its elements on the chosen layers.
template <class AddElement>
std::vector<NestEntry> BuildNest(const DXF_CClass& d, const DxfLayerSet& layers, bool allChains,
                                 AddElement add) {
    std::vector<NestEntry> nest(d.Shapes.size());
    for (size_t i = 0; i < d.Shapes.size(); ++i) {
        const DxfShape& s = d.Shapes[i];
        if (!s.closed && !allChains)
            continue;
        bool firstVertex = true;
        for (const DxfElement& el : s.elements)
            if (Chosen(layers, el.layer))
                add(nest[i], el, firstVertex);
    }
    return nest;
}

// Depth of every polygon: how many others hold its first point. The Gerber writer tests each
// unordered pair once (the inner one of the two grows); the mill writer every ordered pair.
// Only a polygon whose points are not all on one line holds another's point: the pairs are
// walked from those, so copies of a line laid on top of each other (an array insert without
// spacing) are not tested pair by pair.
int32_t NestDepths(std::vector<NestEntry>& entries, bool orderedPairs) {
    for (NestEntry& e : entries)
        e.Bounds();
    const size_t n = entries.size();
    std::vector<size_t> holders;
    std::vector<bool> holds(n, false);
    for (size_t i = 0; i < n; ++i)
        if (entries[i].HasArea()) {
            holders.push_back(i);
            holds[i] = true;
        }
    for (const size_t h : holders) {
        for (size_t k = 0; k < n; ++k) {
            if (k == h || entries[k].points.empty())
                continue;
            if (orderedPairs) {
                if (entries[h].Holds(entries[k].points[0]))
                    ++entries[k].depth;
                continue;
            }
            // Each unordered pair once: a pair of two holders from its lower index.
            if (holds[k] && k < h)
                continue;
            const size_t i = std::min(h, k), j = std::max(h, k);
            if (holds[i] && entries[i].Holds(entries[j].points[0]))
                ++entries[j].depth;
            else if (holds[j] && entries[j].Holds(entries[i].points[0]))
                ++entries[i].depth;
        }
    }
    int32_t maxDepth = 0;
    for (const NestEntry& e : entries)
        maxDepth = std::max(maxDepth, e.depth);
    return maxDepth;
}

// Chain indices by depth 0, 1, ..., and within a depth from the last chain to the first.
std::vector<size_t> DepthOrder(const std::vector<NestEntry>& entries, int32_t maxDepth) {
    std::vector<size_t> order;
    order.reserve(entries.size());
    for (int32_t depth = 0; depth <= maxDepth; ++depth)
        for (size_t i = entries.size(); i-- > 0;)
            if (entries[i].depth == depth)
                order.push_back(i);
    return order;
}

class GerberBody {
public:
    GerberBody(const DXF_CClass& d, double e, bool useOrigin) : d_(d), e_(e), useOrigin_(useOrigin) {}

    int32_t X(double x) const { return ToInt((useOrigin_ ? x : x - d_.MinX) * e_); }
    int32_t Y(double y) const { return ToInt((useOrigin_ ? y : y - d_.MinY) * e_); }
    static int32_t ToInt(double v) {
        return static_cast<int32_t>(std::clamp(std::floor(v + 0.5), -2147483647.0, 2147483647.0));
    }

    void Line(const std::string& s) {
        out += s;
        out += kEol;
    }
    void Mode(int m) {
        out += FormatText("G0%i", m);
        mode = m;
    }
    void Move(int32_t x, int32_t y, const char* op) { Line(FormatText("X%iY%i%s*", x, y, op)); }

    // Drops points that add nothing to the outline: repeats, collinear and tiny middle points.
    void Emit(int32_t x, int32_t y) {
        if (count_ > 0 && qx_[count_ - 1] == x && qy_[count_ - 1] == y)
            return;
        if (count_ < 3) {
            qx_[count_] = x;
            qy_[count_] = y;
            ++count_;
            if (count_ < 3)
                return;
        } else {
            qx_[2] = x;
            qy_[2] = y;
        }
        const double x0 = qx_[0], y0 = qy_[0], x1 = qx_[1], y1 = qy_[1], x2 = qx_[2], y2 = qy_[2];
        const double s1 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
        const double s2 = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
        const double l = (x2 - x0) * (x2 - x0) + (y0 - y2) * (y0 - y2);
        double dist;
        if (l <= 1e-32) {
            dist = s1;
        } else {
            const double c = (x1 - x0) * (y0 - y2) + (y1 - y0) * (x2 - x0);
            dist = c * c / l;
        }
        const bool same = (x1 - x0) == (x2 - x1) && (y1 - y0) == (y2 - y1);
        if (same || s1 + s2 <= 64 || dist <= 0.0001 || (s1 < 10000 && s2 < 10000 && dist <= 0.25)) {
            qx_[1] = qx_[2];
            qy_[1] = qy_[2];
            count_ = 2;
            return;
        }
        Move(qx_[0], qy_[0], "D01");
        qx_[0] = qx_[1];
        qy_[0] = qy_[1];
        qx_[1] = qx_[2];
        qy_[1] = qy_[2];
        count_ = 2;
    }
    void Flush() {
        for (int i = 0; i < std::min(count_, 2); ++i)
            Move(qx_[i], qy_[i], "D01");
        count_ = 0;
    }

    std::string out;
    int mode = 0;
    bool penUp = true;

private:
    const DXF_CClass& d_;
    double e_;
    bool useOrigin_;
    int32_t qx_[3] = {}, qy_[3] = {};
    int count_ = 0;
};

} // namespace

namespace {

constexpr double kGerberLimit = 21474836.47; // integer units a coordinate may reach

// The largest coordinate the file holds, in inches.
double WrittenReach(const DXF_CClass& d, const DxfWriteOptions& options) {
    const double u = GetDxfUnitFactor(d);
    if (options.useOrigin)
        return std::max({std::fabs(d.MinX), std::fabs(d.MaxX), std::fabs(d.MinY), std::fabs(d.MaxY)}) * u;
    return std::max({d.MaxX - d.MinX, d.MaxY - d.MinY, 0.0}) * u;
}

} // namespace

int DxfGerberDigits(const DXF_CClass& d, const DxfWriteOptions& options) {
    const double reach = WrittenReach(d, options);
    for (int digits = 6; digits >= 3; --digits)
        if (reach * std::pow(10.0, digits) < kGerberLimit)
            return digits;
    return 0;
}

std::string DxfGerberRangeProblem(const DXF_CClass& d, const DxfWriteOptions& options) {
    if (DxfGerberDigits(d, options) != 0)
        return {};
    const double reach = WrittenReach(d, options);
    return FormatText("The drawing reaches %.6g inches %s; a Gerber file holds at most %.0f inches, so no "
                      "Gerber file was written (look for a stray element far from the others).",
                      reach, options.useOrigin ? "from its origin" : "across", kGerberLimit / 1000.0);
}

std::string ComposeDxfGerber(DXF_CClass& d, const DxfLayerSet& layers, const DxfHoleSet& drillHoles,
                             const DxfHoleSet& countersinkHoles, bool regions, bool positive, bool openChains,
                             const DxfWriteOptions& options) {
    const int digits = DxfGerberDigits(d, options);
    if (digits == 0)
        return {}; // clamped coordinates would draw somewhere else
    const double e = std::pow(10.0, digits) * GetDxfUnitFactor(d);
    const bool allChains = regions || openChains;

    std::vector<NestEntry> nest =
        BuildNest(d, layers, allChains, [&](NestEntry& n, const DxfElement& el, bool&) {
            if (el.kind == kDxfVertex) {
                n.Add(d, el.x, el.y);
            } else if (el.kind == kDxfArc) {
                const DxfPoint p = ArcPoint(el, el.startAngle);
                n.Add(d, p.x, p.y);
                const double pieces = std::min(std::floor(d.PaintScale * el.radius / 5 + 0.5) + 10, 64.0);
                const double sweep = ArcSweepDeg(el);
                for (int k = 1; k <= static_cast<int>(pieces); ++k) {
                    const DxfPoint q = ArcPoint(el, el.startAngle + sweep * k / pieces);
                    n.Add(d, q.x, q.y);
                }
            } else if (!IsHole(el, drillHoles, countersinkHoles)) {
                AddCirclePoints(d, n, el);
            }
        });
    const int32_t maxDepth = NestDepths(nest, false);

    GerberBody g(d, e, options.useOrigin);
    bool drawn = false;
    for (const size_t index : DepthOrder(nest, maxDepth)) {
        const DxfShape& s = d.Shapes[index];
        if (!s.closed && !allChains)
            continue;
        const int32_t depth = nest[index].depth;
        bool regionOpen = false;
        for (size_t k = 0; k < s.elements.size(); ++k) {
            const DxfElement& el = s.elements[k];
            const bool first = k == 0;
            const bool chosen = Chosen(layers, el.layer) && !ClippedElement(d, el);
            const bool hole = el.kind == kDxfCircle && IsHole(el, drillHoles, countersinkHoles);
            if (first && chosen && !hole && s.closed && regions) {
                if (maxDepth >= 1)
                    g.Line(depth % 2 == 1 ? "%LPC*%" : "%LPD*%");
                g.Line("G36*");
                regionOpen = true;
            }
            if (!chosen) {
                g.Flush();
                g.penUp = true;
                continue;
            }
            if (el.kind == kDxfVertex) {
                if (g.mode != 1)
                    g.Mode(1);
                if (g.penUp || first)
                    g.Move(g.X(el.x), g.Y(el.y), "D02");
                g.Emit(g.X(el.x), g.Y(el.y));
                g.penUp = false;
                drawn = true;
            } else if (el.kind == kDxfArc) {
                g.Flush();
                if (g.mode != 1)
                    g.Mode(1);
                const DxfPoint ps = ArcPoint(el, el.startAngle), pe = ArcPoint(el, el.endAngle);
                if (g.penUp || first)
                    g.Move(g.X(ps.x), g.Y(ps.y), "D02");
                g.Move(g.X(ps.x), g.Y(ps.y), "D01");
                g.Mode(el.ccw ? 3 : 2);
                g.out += FormatText("X%iY%i", g.X(pe.x), g.Y(pe.y));
                g.Line(FormatText("I%iJ%iD01*", GerberBody::ToInt(-(ps.x - el.x) * e),
                                  GerberBody::ToInt(-(ps.y - el.y) * e)));
                g.penUp = false;
                drawn = true;
            } else if (!hole) {
                g.Flush();
                g.Mode(1);
                const int32_t x = g.X(el.x + el.radius), y = g.Y(el.y);
                g.Move(x, y, "D02");
                g.Mode(2);
                g.out += FormatText("X%iY%i", x, y);
                g.Line(FormatText("I%iJ%iD01*", GerberBody::ToInt(-el.radius * e), 0));
                g.penUp = true;
                drawn = true;
            }
        }
        g.Flush();
        if (regionOpen)
            g.Line("G37*");
    }
    if (!drawn)
        return {};
    g.Line("M00*");

    std::string head;
    head += "G04 VkPNP RS274X GERBER FILE*";
    head += kEol;
    head += FormatText("%%FSLAX%i%iY%i%i*%%", digits, digits, digits, digits);
    head += kEol;
    head += "%MOIN*%";
    head += kEol;
    head += "%ADD11C,0.0010*%";
    head += kEol;
    if (regions && !positive) {
        head += "%IPNEG*%";
        head += kEol;
    }
    head += "G54D11*";
    head += kEol;
    head += "G75*";
    head += kEol;
    return head + g.out;
}

bool WriteDxfGerber(DXF_CClass& d, const std::string& path, const DxfLayerSet& layers,
                    const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool regions,
                    bool positive, bool openChains, const DxfWriteOptions& options) {
    const std::string text =
        ComposeDxfGerber(d, layers, drillHoles, countersinkHoles, regions, positive, openChains, options);
    return !text.empty() && WriteFileBytes(path, text.data(), static_cast<int64_t>(text.size()));
}

std::string ComposeDxfDrill(const DXF_CClass& d, const DxfHoleSet& holes, int side,
                            const DxfWriteOptions& options) {
    const double u = GetDxfUnitFactor(d);
    std::vector<uint64_t> sizes; // selected radius keys, ascending
    for (const auto& [key, mark] : holes)
        sizes.push_back(HoleKeyRadius(key));
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    std::string out = "M48\r\nINCH,LZ\r\nVER,1\r\nFMAT,2\r\n";
    std::vector<uint64_t> tools;
    for (const auto& [key, size] : d.HoleSizes)
        if (std::binary_search(sizes.begin(), sizes.end(), key)) {
            tools.push_back(key);
            out += FormatText("T%iC%.4f\r\n", static_cast<int>(tools.size()), 2 * size.radius * u);
        }
    if (!tools.empty())
        out += "%\r\n";
    for (size_t t = 0; t < tools.size(); ++t) {
        out += FormatText("T%i\r\n", static_cast<int>(t + 1));
        for (const DxfShape& s : d.Shapes)
            for (const DxfElement& e : s.elements) {
                if (e.kind != kDxfCircle)
                    continue;
                const uint64_t rk = RadiusKey(e.radius);
                if (rk != tools[t])
                    continue;
                const auto mark = holes.find(HoleKey(e.layer, rk));
                if (mark == holes.end() || (side != 0 && (side & mark->second.sides) == 0) ||
                    Clipped(d, e.x, e.y))
                    continue;
                const double x = (options.useOrigin ? e.x : e.x - d.MinX) * u;
                const double y = (options.useOrigin ? e.y : e.y - d.MinY) * u;
                out += FormatText("X%.4fY%.4f\r\n", x, y);
            }
    }
    out += "M30\r\n";
    return out;
}

bool WriteDxfDrill(const DXF_CClass& d, const std::string& path, const DxfHoleSet& holes, int side,
                   const DxfWriteOptions& options) {
    const std::string text = ComposeDxfDrill(d, holes, side, options);
    return WriteFileBytes(path, text.data(), static_cast<int64_t>(text.size()));
}

std::string ComposeDxfMillProgram(const DXF_CClass& d, const DxfLayerSet& layers,
                                  const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                                  bool allChains, const DxfWriteOptions& options) {
    const double u = GetDxfUnitFactor(d);
    std::vector<NestEntry> nest =
        BuildNest(d, layers, allChains, [&](NestEntry& n, const DxfElement& el, bool& firstVertex) {
            // The chain's first vertex twice, arcs by their ends only.
            if (el.kind == kDxfVertex) {
                n.Add(d, el.x, el.y);
                if (firstVertex)
                    n.Add(d, el.x, el.y);
                firstVertex = false;
            } else if (el.kind == kDxfArc) {
                const DxfPoint ps = ArcPoint(el, el.startAngle), pe = ArcPoint(el, el.endAngle);
                n.Add(d, ps.x, ps.y);
                n.Add(d, pe.x, pe.y);
            } else if (!IsHole(el, drillHoles, countersinkHoles)) {
                AddCirclePoints(d, n, el);
            }
        });
    const int32_t maxDepth = NestDepths(nest, true);

    std::string out;
    auto point = [&](double x, double y) {
        out += FormatText("X%.5fY%.5f\r\n", (options.useOrigin ? x : x - d.MinX) * u,
                          (options.useOrigin ? y : y - d.MinY) * u);
    };
    for (const size_t index : DepthOrder(nest, maxDepth)) {
        const DxfShape& s = d.Shapes[index];
        if (!s.closed && !allChains)
            continue;
        bool penUp = true;
        for (size_t k = 0; k < s.elements.size(); ++k) {
            const DxfElement& el = s.elements[k];
            if (!Chosen(layers, el.layer) || ClippedElement(d, el)) {
                penUp = true;
                continue;
            }
            if (el.kind == kDxfCircle && IsHole(el, drillHoles, countersinkHoles))
                continue;
            if (el.kind == kDxfVertex) {
                if (penUp || k == 0)
                    out += "U\r\n";
                point(el.x, el.y);
            } else {
                // Arcs from their start, circles clockwise once round from angle 0.
                const bool circle = el.kind == kDxfCircle;
                const DxfPoint ps =
                    circle ? DxfPoint{el.x + el.radius, el.y, el.z} : ArcPoint(el, el.startAngle);
                if (penUp || k == 0 || circle)
                    out += "U\r\n";
                point(ps.x, ps.y);
                const double r = std::hypot(ps.x - el.x, ps.y - el.y);
                const double start = std::atan2(ps.y - el.y, ps.x - el.x);
                const double sweep = circle ? -2 * kPi : ArcSweepDeg(el) * kPi / 180.0;
                const double length = std::fabs(sweep) * r * u;
                const int n = static_cast<int>(std::clamp(std::trunc(length / 0.001), 10.0, 5000.0));
                for (int i = 0; i <= n; ++i) {
                    const double a = start + sweep * i / n;
                    point(el.x + r * std::cos(a), el.y + r * std::sin(a));
                }
            }
            penUp = false;
        }
    }
    return out;
}

bool WriteDxfMillProgram(const DXF_CClass& d, const std::string& path, const DxfLayerSet& layers,
                         const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool allChains,
                         const DxfWriteOptions& options) {
    const std::string text =
        ComposeDxfMillProgram(d, layers, drillHoles, countersinkHoles, allChains, options);
    return !text.empty() && WriteFileBytes(path, text.data(), static_cast<int64_t>(text.size()));
}
