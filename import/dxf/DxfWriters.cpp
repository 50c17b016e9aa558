#include "import/dxf/DxfWriters.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/NumericHelpers.h"
#include "base/Text.h"
#include "machine/link/MachineSpeeds.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

// Adds the points of each chain's nesting polygon, relative to the drawing's corner.
struct NestBuilder {
    const DXF_CClass& d;
    DxfNestPolygons& polygons;

    void Add(double x, double y) {
        polygons.points.push_back({static_cast<float>(x - d.MinX), static_cast<float>(y - d.MinY)});
    }
    static constexpr int kCirclePoints = 64;
    void AddCircle(const DxfElement& e) {
        const float step = static_cast<float>(2 * kPi / kCirclePoints);
        for (int i = 0; i < kCirclePoints; ++i) {
            const float a = step * static_cast<float>(i);
            Add(e.x + e.radius * std::cos(a), e.y + e.radius * std::sin(a));
        }
    }
};

// Pieces of an arc in the Gerber files: their ends follow its start point.
int ArcPieces(const DXF_CClass& d, const DxfElement& el) {
    return static_cast<int>(std::min(std::floor(d.PaintScale * el.radius / 5 + 0.5) + 10, 64.0));
}

// Points an element adds to its chain's nesting outline: a vertex its place, an arc its start point
// and the ends of its pieces, a circle points round it.
int64_t NestPoints(const DXF_CClass& d, const DxfElement& el) {
    if (el.kind == kDxfVertex)
        return 1;
    if (el.kind == kDxfArc)
        return 1 + ArcPieces(d, el);
    return NestBuilder::kCirclePoints;
}

void AddNestPoints(const DXF_CClass& d, NestBuilder& n, const DxfElement& el) {
    if (el.kind == kDxfVertex) {
        n.Add(el.x, el.y);
    } else if (el.kind == kDxfArc) {
        const DxfPoint p = ArcPoint(el, el.startAngle);
        n.Add(p.x, p.y);
        const int pieces = ArcPieces(d, el);
        const double sweep = ArcSweepDeg(el);
        for (int k = 1; k <= pieces; ++k) {
            const DxfPoint q = ArcPoint(el, el.startAngle + sweep * k / pieces);
            n.Add(q.x, q.y);
        }
    } else {
        n.AddCircle(el);
    }
}

// Chain indices by depth 0, 1, ..., and within a depth from the last chain to the first.
std::vector<size_t> DepthOrder(const std::vector<int32_t>& depths) {
    std::vector<size_t> order(depths.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = order.size() - 1 - i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depths[a] < depths[b]; });
    return order;
}

// A number appended as printf's "%i" and "%.Nf" write it, without the format's parse (the writers
// write millions of them).
void AppendInt(std::string& out, int64_t v) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    out.append(text, end);
}
void AppendFixed(std::string& out, double v, int decimals) {
    char text[420];
    const auto [end, error] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    if (error != std::errc())
        out += FormatText("%.*f", decimals, v);
    else
        out.append(text, end);
}
// "X<x>Y<y>" with the coordinates as integers, or with `decimals` decimals.
void AppendXy(std::string& out, int64_t x, int64_t y) {
    out += 'X';
    AppendInt(out, x);
    out += 'Y';
    AppendInt(out, y);
}
void AppendXy(std::string& out, double x, double y, int decimals) {
    out += 'X';
    AppendFixed(out, x, decimals);
    out += 'Y';
    AppendFixed(out, y, decimals);
}

class GerberBody {
public:
    GerberBody(std::string& text, const DXF_CClass& d, double e, bool useOrigin)
        : out(text), d_(d), e_(e), useOrigin_(useOrigin) {}

    int32_t X(double x) const { return ToInt((useOrigin_ ? x : x - d_.MinX) * e_); }
    int32_t Y(double y) const { return ToInt((useOrigin_ ? y : y - d_.MinY) * e_); }
    static int32_t ToInt(double v) {
        return static_cast<int32_t>(std::clamp(std::floor(v + 0.5), -2147483647.0, 2147483647.0));
    }

    void Line(const std::string& s) {
        out += s;
        out += kEol;
    }
    // An arc's centre from its start point: "I<i>J<j>D01*".
    void Offset(int32_t i, int32_t j) {
        out += 'I';
        AppendInt(out, i);
        out += 'J';
        AppendInt(out, j);
        out += "D01*";
        out += kEol;
    }
    void Mode(int m) {
        out += "G0";
        AppendInt(out, m);
        mode = m;
    }
    void Move(int32_t x, int32_t y, const char* op) {
        AppendXy(out, x, y);
        out += op;
        out += '*';
        out += kEol;
    }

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

    std::string& out;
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
                      "file of it was written (look for a stray element far from the others).",
                      reach, options.useOrigin ? "from its origin" : "across", kGerberLimit / 1000.0);
}

namespace {

// A writer's text as it is made. Kept whole for the caller, or written to its file a piece at a
// time (the file is made with the first piece), so a large drawing's file never sits in memory.
// Text kept whole counts against the memory budget with what the writer holds besides.
class TextOut {
public:
    TextOut(const std::string* path, int64_t held) : path_(path), held_(held) {}
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    ~TextOut() {
        if (fd_ != InvalidFileHandle)
            FileClose(fd_);
    }

    std::string text; // not yet written

    // False once the text cannot go on: a failed write, or text kept whole beyond the budget.
    bool Spill() {
        if (failed_)
            return false;
        if (path_ == nullptr) {
            const int64_t bytes = held_ + static_cast<int64_t>(text.capacity());
            if (!FitsMemoryBudget(bytes))
                Fail(MemoryBudgetRefusal("its text", bytes));
        } else if (text.size() >= kPiece) {
            WritePiece();
        }
        return !failed_;
    }
    // Writes the rest, closes the file and gives it its name; false when anything failed.
    bool Finish() {
        if (path_ != nullptr && !failed_)
            WritePiece();
        if (fd_ != InvalidFileHandle && FileClose(fd_) != 0)
            failed_ = true;
        fd_ = InvalidFileHandle;
        if (!failed_ && made_ && !RenameFileLogged(Part(), *path_))
            Fail("it could not be given its name");
        if (failed_)
            Discard();
        made_ = false;
        return !failed_;
    }
    // Nothing to write after all: a file begun is removed.
    void Discard() {
        if (fd_ != InvalidFileHandle)
            FileClose(fd_);
        fd_ = InvalidFileHandle;
        if (made_)
            DeleteFileForced(Part());
        made_ = false;
        text.clear();
    }
    void Fail(std::string why) {
        if (!failed_)
            problem = std::move(why);
        failed_ = true;
    }
    std::string problem;

private:
    static constexpr size_t kPiece = 1 << 20;

    // The file as it is written.
    std::string Part() const { return *path_ + ".part"; }
    void WritePiece() {
        if (fd_ == InvalidFileHandle && !made_) {
            fd_ = FileOpen(Part(), FileModeCreate | FileModeWrite);
            made_ = true;
            if (fd_ == InvalidFileHandle) {
                Fail("it could not be created");
                return;
            }
        }
        if (!FileWriteAll(fd_, text.data(), static_cast<int64_t>(text.size())))
            Fail("it could not be written whole");
        text.clear();
    }

    const std::string* path_;
    int64_t held_;
    FileHandle fd_ = InvalidFileHandle;
    bool made_ = false;
    bool failed_ = false;
};

// Memory the drawing's chains hold.
int64_t ModelBytes(const DXF_CClass& d) {
    return static_cast<int64_t>(d.Shapes.capacity() * sizeof(DxfShape) +
                                d.ElementList.capacity() * sizeof(DxfStoredElement) +
                                d.Numbers.capacity() * sizeof(double));
}

void SetProblem(std::string* problem, const std::string& text) {
    if (problem != nullptr)
        *problem = text;
}

// Whether the writer goes on, told every so many steps of `total` how far it has come (of its
// share from `from` to `to`).
bool Going(const DxfWriteOptions& o, size_t step, size_t total, double from = 0, double to = 1) {
    constexpr size_t kEvery = 1024;
    if (!o.progress || step % kEvery != 0)
        return true;
    return o.progress(from + (to - from) * static_cast<double>(step) /
                                 static_cast<double>(std::max<size_t>(total, 1)));
}

// The stacked copies of the drawing, found once for its writers when they share.
const std::vector<bool>& CopiesOf(const DXF_CClass& d, const DxfWriteOptions& options,
                                  std::vector<bool>& own) {
    if (options.share == nullptr) {
        own = DxfStackedCopies(d);
        return own;
    }
    if (!options.share->copiesFound) {
        options.share->copies = DxfStackedCopies(d);
        options.share->copiesFound = true;
    }
    return options.share->copies;
}

std::string LayerName(const DXF_CClass& d, int32_t id) {
    for (const DxfLayer& l : d.Layers)
        if (l.id == id)
            return l.name;
    return {};
}

// Names two closed outlines found crossing, where they cross (in drawing units).
std::string CrossingNote(const DXF_CClass& d, const DxfLoopNesting& found) {
    auto layerOf = [&](int32_t chain) {
        const DxfShape& s = d.Shapes[static_cast<size_t>(chain)];
        return s.count == 0 ? std::string() : LayerName(d, d.Element(s.first).layer);
    };
    const std::string a = layerOf(found.crossA), b = layerOf(found.crossB);
    const std::string layers = a == b ? FormatText("on layer \"%s\"", a.c_str())
                                      : FormatText("on layers \"%s\" and \"%s\"", a.c_str(), b.c_str());
    return FormatText("Outlines %i and %i %s cross at X %.4f, Y %.4f (the closed outlines of a drawing may "
                      "not): where they cross, which lies inside which in the files written is a guess",
                      found.crossA + 1, found.crossB + 1, layers.c_str(), found.crossX + d.MinX,
                      found.crossY + d.MinY);
}

// The nesting of the drawing's outlines, found once into `share`: every chain but the stacked copies
// (of those `only` marks, when given), its crossings sought among the closed ones. False, with the refusal in
// `share`, when it would pass the memory budget with the drawing: refused before any of it is taken, or as
// its sweep grows; false without a refusal when the writer's progress (told it stands at `at`) stops it,
// and it may be tried again.
bool NestOutlines(const DXF_CClass& d, const std::vector<bool>& copies, const std::vector<uint8_t>* only,
                  const DxfWriteOptions& options, double at, DxfWriterShare& share) {
    if (share.nestingTried)
        return share.refusal.empty();
    share.nestingTried = true;
    const size_t n = d.Shapes.size();
    int64_t points = 0;
    auto nested = [&](size_t i) { return !copies[i] && (only == nullptr || (*only)[i] != 0); };
    for (size_t i = 0; i < n; ++i)
        if (nested(i))
            for (const DxfElement& el : d.Elements(d.Shapes[i]))
                points += NestPoints(d, el);
    // Per chain: its end, depth and place in the order, the search for stacked copies, and the
    // grouping of the polygons that hold points; and the sweep that nests them, but for its runs
    // and its tree (charged once they are known).
    const auto chains = static_cast<double>(n);
    const double before = static_cast<double>(ModelBytes(d)) +
                          static_cast<double>(points) * static_cast<double>(sizeof(PointF)) +
                          chains * DxfNestBytesPerChain();
    double most = before + DxfNestSweepBytes(static_cast<double>(points), chains, 0, 0, false);
    if (!FitsMemoryBudget(static_cast<int64_t>(most))) {
        share.refusal = MemoryBudgetRefusal("the nesting of its outlines", static_cast<int64_t>(most));
        return false;
    }
    // What the join and the search for stacked copies freed, before the nesting takes its room.
    DxfReturnFreedMemoryBefore(most - static_cast<double>(ModelBytes(d)));
    DxfNestPolygons nest;
    nest.points.reserve(static_cast<size_t>(points));
    nest.ends.reserve(n);
    std::vector<uint8_t> named(n, 0);
    NestBuilder builder{d, nest};
    for (size_t i = 0; i < n; ++i) {
        const DxfShape& s = d.Shapes[i];
        if (nested(i)) {
            for (const DxfElement& el : d.Elements(s))
                AddNestPoints(d, builder, el);
            named[i] = s.closed ? 1 : 0;
        }
        nest.ends.push_back(nest.points.size());
    }
    std::string refusal;
    bool stopped = false;
    share.nesting = DxfNestPolygonsOnce(nest, &named, [&](double bytes) {
        // A long sweep heeds a stop asked for while it runs.
        if (options.progress && !options.progress(at)) {
            stopped = true;
            return false;
        }
        const double now = before + bytes;
        most = std::max(most, now);
        if (FitsMemoryBudget(static_cast<int64_t>(now)))
            return true;
        refusal = MemoryBudgetRefusal("the nesting of its outlines", static_cast<int64_t>(now));
        return false;
    });
    share.held = static_cast<int64_t>(most);
    if (share.nesting.found.refused) {
        share.refusal = refusal;
        share.nesting = {};
        share.nestingTried = !stopped;
        return false;
    }
    // The writers take their depths from the loops below, not the sweep's own count.
    FreeList(share.nesting.found.depths);
    if (share.nesting.found.crossA >= 0)
        share.crossing = CrossingNote(d, share.nesting.found);
    return true;
}

// The nesting depths of the chains (DxfNestDepthsAmong) among those that are written (not `copies`)
// with an element on a chosen layer that is no hole, from the drawing's nesting (shared when the
// options share it); false with the problem when that nesting would pass the memory budget, without
// one when the progress (told the writer stands at `at`) stops it. `held`: what the nesting held at
// its most, the drawing included.
bool NestChains(const DXF_CClass& d, const DxfLayerSet& layers, bool allChains, bool orderedPairs,
                const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                const std::vector<bool>& copies, const DxfWriteOptions& options, double at,
                std::vector<int32_t>& depths, int64_t& held, std::string* problem) {
    std::vector<uint8_t> holds(d.Shapes.size(), 0);
    for (size_t i = 0; i < d.Shapes.size(); ++i) {
        const DxfShape& s = d.Shapes[i];
        if ((!s.closed && !allChains) || copies[i])
            continue;
        for (const DxfElement& el : d.Elements(s))
            if (Chosen(layers, el.layer) &&
                !(el.kind == kDxfCircle && IsHole(el, drillHoles, countersinkHoles))) {
                holds[i] = 1;
                break;
            }
    }
    // Where nothing written can hold another, every depth is 0: no nesting is needed.
    if (std::count(holds.begin(), holds.end(), uint8_t{1}) < 2) {
        depths.assign(d.Shapes.size(), 0);
        held = ModelBytes(d);
        return true;
    }
    // The drawing's nesting when the writers share it; else, or where that of every chain passes the
    // budget, the nesting of this writer's own chains (which may still fit).
    DxfWriterShare own;
    const DxfWriterShare* share = nullptr;
    if (options.share != nullptr && NestOutlines(d, copies, nullptr, options, at, *options.share))
        share = options.share;
    else if (options.share != nullptr && !options.share->nestingTried)
        return false; // stopped
    else if (NestOutlines(d, copies, &holds, options, at, own))
        share = &own;
    if (share == nullptr) {
        SetProblem(problem, own.refusal);
        return false;
    }
    DxfNestDepthsAmong(share->nesting, holds, orderedPairs, depths);
    held = share->held;
    return true;
}

// Ends a writer's text: the rest written and the file closed, or the whole text handed to the
// caller; false, with the reason in problem, when anything failed.
bool FinishText(TextOut& out, std::string* text, std::string* problem) {
    if (!out.Spill() || !out.Finish()) {
        SetProblem(problem, out.problem);
        return false;
    }
    if (text != nullptr)
        *text = std::move(out.text);
    return true;
}

bool GerberTo(const std::string* path, std::string* text, DXF_CClass& d, const DxfLayerSet& layers,
              const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool regions, bool positive,
              bool openChains, const DxfWriteOptions& options, std::string* problem) {
    const int digits = DxfGerberDigits(d, options);
    if (digits == 0) {
        // Clamped coordinates would draw somewhere else.
        SetProblem(problem, DxfGerberRangeProblem(d, options));
        return false;
    }
    const double e = std::pow(10.0, digits) * GetDxfUnitFactor(d);
    const bool allChains = regions || openChains;
    int64_t held = 0;
    std::vector<bool> ownCopies;
    const std::vector<bool>& copies = CopiesOf(d, options, ownCopies);
    std::vector<int32_t> depths;
    const bool fits = NestChains(d, layers, allChains, false, drillHoles, countersinkHoles, copies, options,
                                 0, depths, held, problem);
    if (!fits)
        return false;
    const bool nested = std::any_of(depths.begin(), depths.end(), [](int32_t v) { return v > 0; });

    TextOut out(path, held);
    out.text += "G04 VkPNP RS274X GERBER FILE*";
    out.text += kEol;
    out.text += FormatText("%%FSLAX%i%iY%i%i*%%", digits, digits, digits, digits);
    out.text += kEol;
    out.text += "%MOIN*%";
    out.text += kEol;
    out.text += "%ADD11C,0.0010*%";
    out.text += kEol;
    if (regions && !positive) {
        out.text += "%IPNEG*%";
        out.text += kEol;
    }
    out.text += "G54D11*";
    out.text += kEol;
    out.text += "G75*";
    out.text += kEol;
    GerberBody g(out.text, d, e, options.useOrigin);
    bool drawn = false;
    size_t step = 0;
    const std::vector<size_t> order = DepthOrder(depths);
    for (const size_t index : order) {
        if (!Going(options, ++step, order.size())) {
            out.Discard();
            return false;
        }
        const DxfShape& s = d.Shapes[index];
        if ((!s.closed && !allChains) || copies[index])
            continue;
        const int32_t depth = depths[index];
        bool regionOpen = false;
        for (size_t k = 0; k < s.count; ++k) {
            const DxfElement el = d.Element(s.first + k);
            const bool first = k == 0;
            const bool chosen = Chosen(layers, el.layer) && !ClippedElement(d, el);
            const bool hole = el.kind == kDxfCircle && IsHole(el, drillHoles, countersinkHoles);
            if (first && chosen && !hole && s.closed && regions) {
                if (nested)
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
                AppendXy(g.out, g.X(pe.x), g.Y(pe.y));
                g.Offset(GerberBody::ToInt(-(ps.x - el.x) * e), GerberBody::ToInt(-(ps.y - el.y) * e));
                g.penUp = false;
                drawn = true;
            } else if (!hole) {
                g.Flush();
                g.Mode(1);
                const int32_t x = g.X(el.x + el.radius), y = g.Y(el.y);
                g.Move(x, y, "D02");
                g.Mode(2);
                AppendXy(g.out, x, y);
                g.Offset(GerberBody::ToInt(-el.radius * e), 0);
                g.penUp = true;
                drawn = true;
            }
        }
        g.Flush();
        if (regionOpen)
            g.Line("G37*");
        if (!out.Spill())
            break;
    }
    if (!out.Spill() || !drawn) {
        SetProblem(problem, out.problem);
        out.Discard();
        return false;
    }
    g.Line("M00*");
    return FinishText(out, text, problem);
}

bool DrillTo(const std::string* path, std::string* text, const DXF_CClass& d, const DxfHoleSet& holes,
             int side, const DxfWriteOptions& options, std::string* problem) {
    // The drill file shares its coordinates with the drawing's Gerber files.
    if (DxfGerberDigits(d, options) == 0) {
        SetProblem(problem, DxfGerberRangeProblem(d, options));
        return false;
    }
    const double u = GetDxfUnitFactor(d);
    std::vector<uint64_t> sizes; // selected radius keys, ascending
    for (const auto& [key, mark] : holes)
        sizes.push_back(HoleKeyRadius(key));
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    std::vector<bool> ownCopies;
    const std::vector<bool>& copies = CopiesOf(d, options, ownCopies);
    std::vector<uint64_t> tools;
    for (const auto& [key, size] : d.HoleSizes)
        if (std::binary_search(sizes.begin(), sizes.end(), key))
            tools.push_back(key);
    // The hits of each tool, gathered in one pass over the chains (in list order).
    struct Hit {
        double x, y;
    };
    std::vector<std::vector<Hit>> hits(tools.size());
    int64_t hitCount = 0;
    for (size_t i = 0; i < d.Shapes.size(); ++i) {
        if (copies[i])
            continue;
        for (const DxfElement& e : d.Elements(d.Shapes[i])) {
            if (e.kind != kDxfCircle)
                continue;
            const uint64_t rk = RadiusKey(e.radius);
            const auto tool = std::lower_bound(tools.begin(), tools.end(), rk);
            if (tool == tools.end() || *tool != rk)
                continue;
            const auto mark = holes.find(HoleKey(e.layer, rk));
            if (mark == holes.end() || (side != 0 && (side & mark->second.sides) == 0) ||
                Clipped(d, e.x, e.y))
                continue;
            hits[static_cast<size_t>(tool - tools.begin())].push_back({e.x, e.y});
            ++hitCount;
        }
    }
    TextOut out(path, ModelBytes(d) + hitCount * static_cast<int64_t>(sizeof(Hit)));
    out.text = "M48\r\nINCH,LZ\r\nVER,1\r\nFMAT,2\r\n";
    for (size_t t = 0; t < tools.size(); ++t)
        out.text +=
            FormatText("T%iC%.4f\r\n", static_cast<int>(t + 1), 2 * d.HoleSizes.at(tools[t]).radius * u);
    if (!tools.empty())
        out.text += "%\r\n";
    size_t step = 0;
    for (size_t t = 0; t < tools.size() && out.Spill(); ++t) {
        out.text += FormatText("T%i\r\n", static_cast<int>(t + 1));
        for (const Hit& h : hits[t]) {
            if (!Going(options, ++step, static_cast<size_t>(hitCount))) {
                out.Discard();
                return false;
            }
            const double x = (options.useOrigin ? h.x : h.x - d.MinX) * u;
            const double y = (options.useOrigin ? h.y : h.y - d.MinY) * u;
            AppendXy(out.text, x, y, 4);
            out.text += kEol;
            if (!out.Spill())
                break;
        }
    }
    out.text += "M30\r\n";
    return FinishText(out, text, problem);
}

// The pen-up marks and points of one chain's mill path, in drawing units, handed to `sink`
// (Up(), Point(x, y)): vertices as they are, arcs from their start point and circles clockwise once
// round from angle 0, both in steps of about a thousandth of an inch (10 to 5000 of them). A sink
// may take an arc's points at once (Arc(centre, radius, start, sweep, steps) true).
template <class Sink>
void MillChain(const DXF_CClass& d, const DxfShape& s, const DxfLayerSet& layers,
               const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, double u, Sink& sink) {
    bool penUp = true;
    for (size_t k = 0; k < s.count && sink.Going(); ++k) {
        const DxfElement el = d.Element(s.first + k);
        if (!Chosen(layers, el.layer) || ClippedElement(d, el)) {
            penUp = true;
            continue;
        }
        if (el.kind == kDxfCircle && IsHole(el, drillHoles, countersinkHoles))
            continue;
        if (el.kind == kDxfVertex) {
            if (penUp || k == 0)
                sink.Up();
            sink.Point(el.x, el.y);
        } else {
            const bool circle = el.kind == kDxfCircle;
            const DxfPoint ps = circle ? DxfPoint{el.x + el.radius, el.y, el.z} : ArcPoint(el, el.startAngle);
            if (penUp || k == 0 || circle)
                sink.Up();
            sink.Point(ps.x, ps.y);
            const double r = std::hypot(ps.x - el.x, ps.y - el.y);
            const double start = std::atan2(ps.y - el.y, ps.x - el.x);
            const double sweep = circle ? -2 * kPi : ArcSweepDeg(el) * kPi / 180.0;
            const double length = std::fabs(sweep) * r * u;
            const int n = static_cast<int>(std::clamp(std::trunc(length / 0.001), 10.0, 5000.0));
            if (!sink.Arc(el.x, el.y, r, start, sweep, n))
                for (int i = 0; i <= n; ++i) {
                    const double a = start + sweep * i / n;
                    sink.Point(el.x + r * std::cos(a), el.y + r * std::sin(a));
                }
        }
        penUp = false;
    }
}

// Characters of a coordinate written with 5 decimals.
int64_t MillWidth(double v) {
    int64_t w = v < 0 ? 8 : 7; // sign, a digit, the point and 5 decimals
    for (double a = std::fabs(v); a >= 9.999995 && w < 400; a /= 10)
        ++w;
    return w;
}

// The size of a mill program and the length its tool cuts, counted before it is written; the count
// stops once either passes its limit.
struct MillCounter {
    double originX = 0, originY = 0, u = 1;
    int64_t byteLimit = 0;
    double inchLimit = 0;
    DxfMillEstimate estimate;
    bool down = false;
    double lastX = 0, lastY = 0;

    bool Going() const { return estimate.complete; }
    void Up() {
        estimate.bytes += 3; // "U\r\n"
        down = false;
    }
    void Point(double x, double y) {
        const double wx = (x - originX) * u, wy = (y - originY) * u;
        ++estimate.points;
        estimate.bytes += 4 + MillWidth(wx) + MillWidth(wy); // X, Y and the line end
        if (down)
            estimate.cutInches += std::hypot(wx - lastX, wy - lastY);
        lastX = wx;
        lastY = wy;
        down = true;
        Check();
    }
    // The n + 1 points of an arc at once, when all of their coordinates are written as wide: an
    // array of circles of thousands of points each is counted at the pace of its elements.
    bool Arc(double cx, double cy, double r, double start, double sweep, int n) {
        const double x0 = (cx - r - originX) * u, x1 = (cx + r - originX) * u;
        const double y0 = (cy - r - originY) * u, y1 = (cy + r - originY) * u;
        if ((x0 < 0) != (x1 < 0) || (y0 < 0) != (y1 < 0) || MillWidth(x0) != MillWidth(x1) ||
            MillWidth(y0) != MillWidth(y1))
            return false;
        estimate.points += n + 1;
        estimate.bytes += (n + 1) * (4 + MillWidth(x0) + MillWidth(y0));
        // From the start point (written just before) round the arc in n equal chords.
        estimate.cutInches += n * 2 * r * u * std::sin(std::fabs(sweep) / (2 * n));
        const double end = start + sweep;
        lastX = (cx + r * std::cos(end) - originX) * u;
        lastY = (cy + r * std::sin(end) - originY) * u;
        Check();
        return true;
    }
    void Check() {
        if (estimate.bytes > byteLimit || estimate.cutInches > inchLimit)
            estimate.complete = false;
    }
};

// Speed at which no machine of the system cuts faster: its fastest axis at top speed.
double FastestFeedInchPerMinute() {
    const MotionSettings defaults;
    return std::max(defaults.maxSpeed[0], defaults.maxSpeed[1]);
}
// A mill program that takes longer than this at the fastest feed is refused.
constexpr double kLongestMillHours = 24.0;

DxfMillEstimate CountMillProgram(const DXF_CClass& d, const DxfLayerSet& layers, const DxfHoleSet& drillHoles,
                                 const DxfHoleSet& countersinkHoles, bool allChains,
                                 const DxfWriteOptions& options, const std::vector<bool>& copies,
                                 bool& stopped) {
    stopped = false;
    MillCounter counter;
    const double u = GetDxfUnitFactor(d);
    counter.originX = options.useOrigin ? 0 : d.MinX;
    counter.originY = options.useOrigin ? 0 : d.MinY;
    counter.u = u;
    counter.byteLimit = MemoryBudgetBytes();
    counter.inchLimit = kLongestMillHours * 60 * FastestFeedInchPerMinute();
    for (size_t i = 0; i < d.Shapes.size() && counter.Going(); ++i) {
        if (!Going(options, i + 1, d.Shapes.size(), 0, 0.2)) {
            stopped = true;
            break;
        }
        const DxfShape& s = d.Shapes[i];
        if ((s.closed || allChains) && !copies[i])
            MillChain(d, s, layers, drillHoles, countersinkHoles, u, counter);
    }
    return counter.estimate;
}

bool MillTo(const std::string* path, std::string* text, const DXF_CClass& d, const DxfLayerSet& layers,
            const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool allChains,
            const DxfWriteOptions& options, std::string* problem) {
    // The mill program shares its coordinates with the drawing's Gerber files.
    if (DxfGerberDigits(d, options) == 0) {
        SetProblem(problem, DxfGerberRangeProblem(d, options));
        return false;
    }
    std::vector<bool> ownCopies;
    const std::vector<bool>& copies = CopiesOf(d, options, ownCopies);
    // A small drawing can ask for a program of gigabytes or of weeks of cutting: counted first.
    bool stopped = false;
    const DxfMillEstimate estimate =
        CountMillProgram(d, layers, drillHoles, countersinkHoles, allChains, options, copies, stopped);
    if (stopped)
        return false;
    if (!estimate.complete) {
        const double hours = estimate.cutInches / FastestFeedInchPerMinute() / 60.0;
        const bool tooLarge = !FitsMemoryBudget(estimate.bytes);
        const std::string time =
            hours >= 1 ? FormatText("%.1f hours", hours) : FormatText("%.0f minutes", std::ceil(hours * 60));
        SetProblem(
            problem,
            FormatText(
                "the program would hold at least %lld points (%.1f MB) and cut at least %.0f inches, at "
                "least %s at the machine's top speed of %.0f inches a minute: ",
                static_cast<long long>(estimate.points), static_cast<double>(estimate.bytes) / (1 << 20),
                estimate.cutInches, time.c_str(), FastestFeedInchPerMinute()) +
                (tooLarge ? FormatText("more than the memory budget of %lld MB (setting \"%s\")",
                                       static_cast<long long>(MemoryBudgetBytes() >> 20), MemoryBudgetKey)
                          : FormatText("more than %.0f hours of cutting", kLongestMillHours)));
        return false;
    }
    const double u = GetDxfUnitFactor(d);
    int64_t held = 0;
    std::vector<int32_t> depths;
    // The same outlines as the Gerber files nest (arcs in their pieces), every copy that holds a chain
    // counted in its depth.
    const bool fits = NestChains(d, layers, allChains, true, drillHoles, countersinkHoles, copies, options,
                                 0.2, depths, held, problem);
    if (!fits)
        return false;

    // The text of the path, a piece written whenever it has grown.
    struct Writer {
        TextOut& out;
        const DxfWriteOptions& options;
        const DXF_CClass& d;
        double u;
        bool milled = false;
        int64_t sinceSpill = 0;
        bool going = true;
        bool Going() const { return going; }
        bool Arc(double, double, double, double, double, int) { return false; }
        void Up() { out.text += "U\r\n"; }
        void Point(double x, double y) {
            milled = true;
            AppendXy(out.text, (options.useOrigin ? x : x - d.MinX) * u,
                     (options.useOrigin ? y : y - d.MinY) * u, 5);
            out.text += kEol;
            if (++sinceSpill >= 4096) {
                sinceSpill = 0;
                going = out.Spill();
            }
        }
    };
    TextOut out(path, held);
    Writer writer{out, options, d, u};
    size_t step = 0;
    const std::vector<size_t> order = DepthOrder(depths);
    for (const size_t index : order) {
        // The count before took about a fifth of the time.
        if (!Going(options, ++step, order.size(), 0.2, 1)) {
            out.Discard();
            return false;
        }
        const DxfShape& s = d.Shapes[index];
        if ((!s.closed && !allChains) || copies[index])
            continue;
        MillChain(d, s, layers, drillHoles, countersinkHoles, u, writer);
        if (!writer.going || !out.Spill())
            break;
    }
    if (!out.Spill() || !writer.milled) {
        SetProblem(problem, out.problem);
        out.Discard();
        return false;
    }
    return FinishText(out, text, problem);
}

} // namespace

std::string ComposeDxfGerber(DXF_CClass& d, const DxfLayerSet& layers, const DxfHoleSet& drillHoles,
                             const DxfHoleSet& countersinkHoles, bool regions, bool positive, bool openChains,
                             const DxfWriteOptions& options, std::string* problem) {
    std::string text;
    GerberTo(nullptr, &text, d, layers, drillHoles, countersinkHoles, regions, positive, openChains, options,
             problem);
    return text;
}

bool WriteDxfGerber(DXF_CClass& d, const std::string& path, const DxfLayerSet& layers,
                    const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool regions,
                    bool positive, bool openChains, const DxfWriteOptions& options, std::string* problem) {
    return GerberTo(&path, nullptr, d, layers, drillHoles, countersinkHoles, regions, positive, openChains,
                    options, problem);
}

std::string ComposeDxfDrill(const DXF_CClass& d, const DxfHoleSet& holes, int side,
                            const DxfWriteOptions& options, std::string* problem) {
    std::string text;
    DrillTo(nullptr, &text, d, holes, side, options, problem);
    return text;
}

bool WriteDxfDrill(const DXF_CClass& d, const std::string& path, const DxfHoleSet& holes, int side,
                   const DxfWriteOptions& options, std::string* problem) {
    return DrillTo(&path, nullptr, d, holes, side, options, problem);
}

std::string ComposeDxfMillProgram(const DXF_CClass& d, const DxfLayerSet& layers,
                                  const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                                  bool allChains, const DxfWriteOptions& options, std::string* problem) {
    std::string text;
    MillTo(nullptr, &text, d, layers, drillHoles, countersinkHoles, allChains, options, problem);
    return text;
}

DxfMillEstimate EstimateDxfMillProgram(const DXF_CClass& d, const DxfLayerSet& layers,
                                       const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                                       bool allChains, const DxfWriteOptions& options) {
    bool stopped = false;
    std::vector<bool> ownCopies;
    return CountMillProgram(d, layers, drillHoles, countersinkHoles, allChains, options,
                            CopiesOf(d, options, ownCopies), stopped);
}

bool WriteDxfMillProgram(const DXF_CClass& d, const std::string& path, const DxfLayerSet& layers,
                         const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool allChains,
                         const DxfWriteOptions& options, std::string* problem) {
    return MillTo(&path, nullptr, d, layers, drillHoles, countersinkHoles, allChains, options, problem);
}
