#include "import/dxf/DxfTextScan.h"

#include "import/dxf/DxfNest.h"

#include "base/Memory.h"
#include "base/Text.h"

#include <dl_dxf.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <istream>
#include <map>
#include <string_view>
#include <vector>

namespace {

// dxflib reads lines into a buffer of this size; a longer line from memory stalls its reader.
constexpr size_t kMaxDxfLine = DL_DXF_MAXLINE - 1;

bool IsGroupCode(std::string_view v) {
    if (!v.empty() && (v.front() == '-' || v.front() == '+'))
        v.remove_prefix(1);
    return !v.empty() && v.size() <= 9 &&
           std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Shown(std::string_view v) {
    std::string out;
    for (const char c : v.substr(0, 40))
        out += (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) ? '?' : c;
    return v.size() > 40 ? out + "..." : out;
}

// A finite decimal number and nothing else (dxflib takes a comma for the point), into `d`.
bool ReadsAsNumber(std::string_view v, double& d) {
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    if (v.empty())
        return false;
    if (v.find(',') == std::string_view::npos) {
        const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), d);
        return error == std::errc() && end == v.data() + v.size() && std::isfinite(d);
    }
    std::string copy(v);
    std::replace(copy.begin(), copy.end(), ',', '.');
    const auto [end, error] = std::from_chars(copy.data(), copy.data() + copy.size(), d);
    return error == std::errc() && end == copy.data() + copy.size() && std::isfinite(d);
}

// About how many distinct keys were added, from a small sketch (HyperLogLog, 2^14 registers: within
// about 1 %) instead of a set of them all.
class DistinctCount {
public:
    void Add(uint64_t key) {
        const uint64_t h = Mix(key);
        const size_t at = static_cast<size_t>(h >> (64 - kBits));
        const uint64_t rest = (h << kBits) | (uint64_t(1) << (kBits - 1));
        registers_[at] = std::max(registers_[at], static_cast<uint8_t>(std::countl_zero(rest) + 1));
    }
    double Estimate() const {
        constexpr double m = double(1 << kBits);
        double sum = 0, empty = 0;
        for (const uint8_t r : registers_) {
            sum += std::ldexp(1.0, -r);
            empty += r == 0 ? 1 : 0;
        }
        const double e = 0.7213 / (1 + 1.079 / m) * m * m / sum;
        // Few keys: counted by the registers still empty.
        return e <= 2.5 * m && empty > 0 ? m * std::log(m / empty) : e;
    }
    static uint64_t Mix(uint64_t h) {
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return h ^ (h >> 31);
    }

private:
    static constexpr int kBits = 14;
    std::vector<uint8_t> registers_ = std::vector<uint8_t>(size_t(1) << kBits, 0);
};

} // namespace

bool DxfIsRealCode(int c) {
    return (c >= 10 && c <= 59) || (c >= 110 && c <= 149) || (c >= 210 && c <= 239) ||
           (c >= 460 && c <= 469) || (c >= 1010 && c <= 1059);
}

double DxfReadBytes(const DxfNeedCounts& c) {
    return c.elements * sizeof(DxfStoredElement) + c.numbers * sizeof(double) + c.chains * sizeof(DxfShape) +
           c.textBytes;
}

int64_t DxfModelBytes(const DxfNeedCounts& c) {
    const double own = c.chains - c.blockChains, ownElements = c.elements - c.blockElements;
    const double numbers = c.numbers * sizeof(double);
    // Read: the text is held beside the model as it grows, the blocks' chains with it.
    const double read = std::max(DxfReadBytes(c), c.readBytes);
    // Prepared: the blocks' chains are gone. The join keeps a record and two links a chain, each open end in
    // a cell list and the cells in a hash (a power of two, at most two thirds full); then the joined chains'
    // elements are gathered into a new list beside the old one.
    const double kept = c.elements * sizeof(DxfStoredElement) + numbers + own * sizeof(DxfShape);
    const double runs = c.endCells < 0 ? 2 * own : c.endCells;
    double cells = 16;
    while (cells < 1.5 * runs)
        cells *= 2;
    const double joinPass =
        own * (DxfJoinBytesPerChain() + 2 * DxfJoinBytesPerEnd()) + cells * DxfJoinBytesPerCell();
    const double joinEnd = own * DxfJoinBytesPerChain() + ownElements * sizeof(DxfStoredElement);
    // Written: the joined list (the blocks' elements gone), the nesting polygons and what the nesting keeps
    // a chain (but for the runs of edges and the tree its sweep holds at once, which the text does not
    // tell: charged as the writer meets them). A Gerber
    // file's polygon takes a point a vertex, at least eleven an arc and 64 a circle; a mill program's a
    // point a vertex (the first twice), two an arc and 64 a circle.
    const double joined = ownElements * sizeof(DxfStoredElement) + numbers + own * sizeof(DxfShape);
    const double written = c.joinedChains < 0 ? own : c.joinedChains;
    const double gerberPoints = ownElements + 10 * c.arcs + 63 * c.circles;
    const double millPoints = ownElements + written + c.arcs + 63 * c.circles;
    // And the piece of text a writer holds until it is written (a megabyte, grown by doubling), and
    // the preview's canvas and painter beside it.
    constexpr double kPreviewBytes = 4 << 20;
    const double nestPoints = std::max(gerberPoints, millPoints);
    const double nest = nestPoints * 8 + written * DxfNestBytesPerChain() +
                        DxfNestSweepBytes(nestPoints, written, 0, 0, false) + double(2 << 20) + kPreviewBytes;
    // Throughout: the reader's and the file's buffers and the import's code as it is first run.
    constexpr double kFixedBytes = 2.5 * (1 << 20);
    const double b = std::max({read, kept + std::max(joinPass, joinEnd), joined + nest}) + kFixedBytes;
    return b < 9e18 ? static_cast<int64_t>(b) : INT64_MAX;
}

namespace {

// The first look, a line at a time, as dxflib will read the lines.
class Scanner {
public:
    DxfScan scan;

    // One line without its line end; false once the look has ended (an error or EOF).
    bool Line(std::string_view raw) {
        ++line_;
        if (raw.size() > kMaxDxfLine)
            scan.longLines = true;
        if (sawEof_)
            return !scan.longLines;
        const std::string_view l = DxfStripLine(raw);
        if (!haveCode_) {
            if (!IsGroupCode(l)) {
                blankTail_ = l.empty();
                if (blankTail_)
                    return true; // a blank last line; anything after it is an error below
                scan.error = pairs_ == 0
                                 ? "The file is not a DXF drawing: it does not begin with a group code."
                                 : FormatText("The DXF file is damaged at line %lld: \"%s\" stands where a "
                                              "group code belongs.",
                                              static_cast<long long>(line_), Shown(l).c_str());
                return false;
            }
            if (blankTail_) {
                scan.error =
                    FormatText("The DXF file is damaged at line %lld: \"\" stands where a group code "
                               "belongs.",
                               static_cast<long long>(line_ - 1));
                return false;
            }
            std::from_chars(l.data() + (l.front() == '+' ? 1 : 0), l.data() + l.size(), code_);
            haveCode_ = true;
            return true;
        }
        haveCode_ = false;
        ++pairs_;
        return Pair(code_, l);
    }

    void Finish() {
        if (!scan.error.empty())
            return;
        AddInserts();
        // Taken a little high (the sketch may read 2.5 % low), but never above one cell an end: so
        // lines that all lie apart get their hash of cells exactly.
        scan.lineEndCells = std::min(1.025 * lineEnds_.Estimate(), 2.0 * static_cast<double>(scan.lines));
        if (haveCode_)
            scan.error = FormatText("The DXF file is cut short: it ends at line %lld, after a group code "
                                    "without its value.",
                                    static_cast<long long>(line_));
        else if (pairs_ == 0)
            scan.error = "The DXF file is empty.";
        else if (!sawSection_)
            scan.error = "The file is not a DXF drawing: it has no SECTION.";
        else if (inSection_ && !sawEof_)
            scan.error = FormatText(
                "The DXF file is cut short: its %s section has no end (ENDSEC) before the "
                "file ends at line %lld.",
                section_.empty() ? "last" : Shown(section_).c_str(), static_cast<long long>(line_));
    }

private:
    bool Pair(int c, std::string_view value) {
        double number = 0;
        if (DxfIsRealCode(c) && !ReadsAsNumber(value, number)) {
            scan.error =
                FormatText("The DXF file is damaged at line %lld: \"%s\" stands where a number belongs.",
                           static_cast<long long>(line_), Shown(value).c_str());
            return false;
        }
        if (sectionName_ && c == 2) {
            section_ = std::string(value.substr(0, 40));
            sectionName_ = false;
        }
        if (c == 0) {
            sectionName_ = false;
            EndInsert();
            EndHatch();
            EndLine();
            entity_ = std::string(value.substr(0, 16));
            lineEntity_ = LineCells{};
            hatch_ = Hatch{};
            if (entity_ == "INSERT" && inSection_) {
                insert_ = Insert{};
                insert_.within = block_;
                inInsert_ = true;
            } else if (entity_ == "ENDBLK") {
                block_.clear();
            }
            if (value == "SECTION") {
                sawSection_ = inSection_ = sectionName_ = true;
                section_.clear();
            } else if (value == "ENDSEC") {
                inSection_ = false;
            } else if (value == "EOF") {
                sawEof_ = true;
                // dxflib reads on past EOF: a long line there stalls its reader just the same.
                return !scan.longLines;
            } else if (inSection_) {
                ++scan.entities;
                // Each element has its x and y; an arc its radius and angles, a circle its radius.
                // Each entity but a polyline's vertex may be a chain of its own.
                if (value == "LINE") {
                    Add(2, 4, 1);
                } else if (value == "ARC") {
                    Add(2, 7, 1, 1);
                } else if (value == "POINT") {
                    Add(1, 2, 1);
                } else if (value == "VERTEX") {
                    Add(1, 2, 0);
                } else if (value == "CIRCLE") {
                    Add(1, 3, 1, 0, 1);
                } else if (value == "SOLID" || value == "TRACE") {
                    Add(5, 10, 1);
                } else if (value == "LWPOLYLINE" || value == "POLYLINE" || value == "ELLIPSE" ||
                           value == "SPLINE") {
                    Add(0, 0, 1);
                }
            }
        } else if (entity_ == "HATCH") {
            HatchPair(c, value);
        } else if (entity_ == "LINE") {
            LinePair(c, value);
        } else if (c == 10 && entity_ == "LWPOLYLINE") {
            Add(1, 2, 0);
        } else if (c == 70 && (entity_ == "LWPOLYLINE" || entity_ == "POLYLINE") &&
                   (Integer(value) & 1) != 0) {
            // A closed polyline ends on its first vertex once more.
            Add(1, 3, 0);
        } else if (c == 42 && (entity_ == "LWPOLYLINE" || entity_ == "VERTEX") && Nonzero(value)) {
            // A bulge is kept on its vertex and makes an arc: centre, radius and two angles.
            Add(1, 6, 0, 1);
        } else if (c == 2 && entity_ == "BLOCK") {
            block_ = Upper(value);
            blocks_[block_];
        } else if (inInsert_ && c == 2) {
            insert_.block = Upper(value);
        } else if (inInsert_ && (c == 70 || c == 71)) {
            (c == 70 ? insert_.cols : insert_.rows) = std::max(Integer(value), 1);
        }
        return true;
    }
    // A solid hatch's boundary paths, each a closed chain: a polyline path's vertices and its bulges'
    // arcs, an edge path's lines (their ends, meeting the next line's start) and arcs (the start
    // and the arc), each path closed by its first point once more. Elliptic and spline edges become
    // points only as they are read, and the reader charges them then.
    void HatchPair(int c, std::string_view value) {
        const int64_t z = hatch_.z ? 1 : 0;
        const int64_t elements = scan.elements, arcs = scan.arcs;
        LoopPair(c, value);
        HatchBoundary(c, value, z);
        // Its pairs are held until it ends (the layer's name apart), and the outlines of its loops:
        // a point a vertex, at most 35 an arc.
        hatch_.pairs += c != 8 ? 1 : 0;
        hatch_.loops += c == 92 && hatch_.solid ? 1 : 0;
        hatch_.points += (scan.elements - elements) - (scan.arcs - arcs) + 35 * (scan.arcs - arcs);
    }
    // A line of the drawing's own: the cells of its ends, as the join files them, counted.
    void LinePair(int c, std::string_view value) {
        if (c == 8) {
            lineEntity_.layer = std::hash<std::string_view>{}(value.substr(0, 255));
        } else if (c == 10 || c == 20 || c == 11 || c == 21) {
            double v = 0;
            std::string copy(value.substr(0, 64));
            std::replace(copy.begin(), copy.end(), ',', '.');
            std::from_chars(copy.data() + (!copy.empty() && copy.front() == '+' ? 1 : 0),
                            copy.data() + copy.size(), v);
            lineEntity_.at[c == 10 ? 0 : c == 20 ? 1 : c == 11 ? 2 : 3] = DxfJoinCell(v);
        }
    }
    void EndLine() {
        if (entity_ != "LINE" || !block_.empty() || section_ != "ENTITIES")
            return;
        ++scan.lines;
        for (int e = 0; e < 2; ++e)
            lineEnds_.Add(DistinctCount::Mix(
                DistinctCount::Mix(static_cast<uint64_t>(lineEntity_.at[2 * e]) ^ lineEntity_.layer) ^
                static_cast<uint64_t>(lineEntity_.at[2 * e + 1])));
    }
    // The most a hatch holds beside the drawing while it is read: its pairs and its loops, and
    // where its style fills by depth, their outlines with the lists of the sweep that nests them,
    // the runs of edges and the tree it holds at once among them (SweepAtOnce).
    void EndHatch() {
        if (entity_ != "HATCH")
            return;
        EndLoop();
        const auto d = [](int64_t v) { return static_cast<double>(v); };
        const double points =
            (hatch_.style == 1 || hatch_.style == 2) && hatch_.loops > 1 ? d(hatch_.points) : 0;
        const double loops = points > 0 ? d(hatch_.loops + 1) : 0;
        double runs = 0, tree = 0;
        if (points > 0)
            SweepAtOnce(runs, tree);
        const double held =
            DxfHatchHeldBytes(d(hatch_.pairs), d(hatch_.loops + 1), points,
                              points > 0 ? DxfNestSweepBytes(points, loops, runs, tree, true) : 0);
        scan.heldBytes = std::max(scan.heldBytes, static_cast<int64_t>(std::min(held, 1e17)));
    }
    // The most runs of edges and items of its tree the sweep that nests the hatch's loops holds at
    // once: a loop's from its left end to its right, so at most those of the loops whose spans along
    // x meet there.
    void SweepAtOnce(double& runs, double& tree) const {
        std::vector<std::pair<double, int>> ends; // x, and the loop from 1 (coming) or -1 (going)
        ends.reserve(2 * hatch_.spans.size());
        for (size_t i = 0; i < hatch_.spans.size(); ++i) {
            ends.emplace_back(hatch_.spans[i].minX, static_cast<int>(i + 1));
            ends.emplace_back(hatch_.spans[i].maxX, -static_cast<int>(i + 1));
        }
        // Those coming at an x before those going.
        std::sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        double r = 0, t = 0;
        for (const auto& [x, loop] : ends) {
            const LoopSpan& l = hatch_.spans[static_cast<size_t>(std::abs(loop) - 1)];
            const double sign = loop > 0 ? 1 : -1;
            r += sign * l.runs;
            t += sign * (l.runs + l.uprights);
            runs = std::max(runs, r);
            tree = std::max(tree, t);
        }
    }
    // A point of the loop being read: the edge to it goes right, left, up or down, or nowhere; a
    // run of edges begins at an edge that goes right or left where the edge before it that goes
    // anywhere does not go the same way (as the sweep's runs begin).
    void LoopPoint(double x, double y) {
        LoopTrack& l = hatch_.loop;
        if (!std::isfinite(x) || !std::isfinite(y)) {
            l.anyway = true;
            return;
        }
        if (!l.started) {
            l.started = true;
            l.x0 = l.px = l.minX = l.maxX = x;
            l.y0 = l.py = y;
            return;
        }
        LoopEdge(x, y);
    }
    void LoopEdge(double x, double y) {
        LoopTrack& l = hatch_.loop;
        const int dir = l.px < x ? 1 : l.px > x ? -1 : l.py != y ? 0 : 2;
        l.px = x;
        l.py = y;
        l.minX = std::min(l.minX, x);
        l.maxX = std::max(l.maxX, x);
        if (dir == 2)
            return;
        l.uprights += dir == 0 ? 1 : 0;
        if (l.firstDir == 2)
            l.firstDir = dir;
        else if (dir != 0 && dir != l.lastDir)
            ++l.runs;
        l.lastDir = dir;
    }
    // The loop read ends: closed by its first point. A bulge or an arc makes at most two more runs
    // and uprights than its chord; a loop of other curves is held to a run and an upright a point.
    void EndLoop() {
        LoopTrack& l = hatch_.loop;
        if (!l.started)
            return;
        LoopEdge(l.x0, l.y0);
        if (l.firstDir == 1 || l.firstDir == -1)
            l.runs += l.lastDir != l.firstDir ? 1 : 0;
        LoopSpan span{l.minX, l.maxX, static_cast<double>(l.runs + 2 * l.curves),
                      static_cast<double>(l.uprights + 2 * l.curves)};
        if (l.anyway) {
            const double points = static_cast<double>(hatch_.points - l.pointsBefore);
            span = {-INFINITY, INFINITY, points, 0};
        }
        hatch_.spans.push_back(span);
        l = LoopTrack{};
    }
    static double Number(std::string_view value) {
        double v = 0;
        return ReadsAsNumber(value, v) ? v : NAN;
    }
    // The points of the hatch's loops, as the reader makes them: a polyline path's vertices (a
    // bulge between two of them a curve), an edge path's lines by their ends; a path of other edges
    // is held to its count of points.
    void LoopPair(int c, std::string_view value) {
        LoopTrack& l = hatch_.loop;
        if (c == 92 && hatch_.solid) {
            EndLoop();
            l.pointsBefore = hatch_.points;
            l.pending = true;
            return;
        }
        if (hatch_.path == 0 || !l.pending)
            return;
        if (hatch_.path == 1 && c == 42 && Nonzero(value)) {
            ++l.curves;
        } else if (hatch_.path == 2 && c == 72) {
            l.edge = Integer(value);
            l.anyway = l.anyway || l.edge != 1;
        } else if ((hatch_.path == 1 || l.edge == 1) && (c == 10 || c == 11)) {
            l.x = Number(value);
        } else if ((hatch_.path == 1 || l.edge == 1) && (c == 20 || c == 21)) {
            LoopPoint(l.x, Number(value));
        }
    }
    void HatchBoundary(int c, std::string_view value, int64_t z) {
        if (hatch_.path == 0 && c == 30) {
            hatch_.z = Nonzero(value);
        } else if (hatch_.path == 0 && c == 70) {
            hatch_.solid = (Integer(value) & 1) != 0;
        } else if (c == 92 && hatch_.solid) {
            hatch_.path = (Integer(value) & 2) != 0 ? 1 : 2;
            Add(1, 2 + z, 1);
        } else if (c == 97 || c == 75) {
            hatch_.path = 0;
            if (c == 75)
                hatch_.style = Integer(value);
        } else if (hatch_.path == 1 && c == 10) {
            Add(1, 2 + z, 0);
        } else if (hatch_.path == 1 && c == 42 && Nonzero(value)) {
            Add(1, 5 + z, 0, 1);
        } else if (hatch_.path == 2 && c == 72) {
            const int type = Integer(value);
            if (type == 1)
                Add(1, 2 + z, 0);
            else if (type == 2)
                Add(2, 7 + 2 * z, 0, 1);
        }
    }
    void Add(int64_t elements, int64_t numbers, int64_t chains, int64_t arcs = 0, int64_t circles = 0) {
        scan.elements += elements;
        scan.numbers += numbers;
        scan.shapes += chains;
        scan.arcs += arcs;
        scan.circles += circles;
        if (!block_.empty())
            blocks_[block_].own.Add({static_cast<double>(elements), static_cast<double>(numbers),
                                     static_cast<double>(chains), static_cast<double>(arcs),
                                     static_cast<double>(circles)},
                                    1);
    }
    static int Integer(std::string_view v) {
        int n = 0;
        std::from_chars(v.data() + (!v.empty() && v.front() == '+' ? 1 : 0), v.data() + v.size(), n);
        return n;
    }
    static bool Nonzero(std::string_view v) {
        double d = 0;
        const auto [end, error] =
            std::from_chars(v.data() + (!v.empty() && v.front() == '+' ? 1 : 0), v.data() + v.size(), d);
        return error == std::errc() && d != 0;
    }

    // What the drawing holds once its inserts are placed: each copy of a block is stored (within
    // the blocks that insert it, and in the drawing), so a few bytes of nested inserts tell at once
    // of the millions of lines they make.
    void AddInserts() {
        EndInsert();
        Tally more, held;
        for (auto& [name, b] : blocks_) {
            const Tally whole = Whole(name, 0);
            more.Add(whole, 1);
            more.Add(b.own, -1);
            held.Add(whole, 1);
        }
        for (const Insert& i : inserts_)
            more.Add(Copied(i.block, 0), static_cast<double>(i.cols) * i.rows);
        auto add = [](int64_t& to, double v) {
            to = static_cast<int64_t>(std::min(static_cast<double>(to) + std::max(v, 0.0), 1e17));
        };
        add(scan.elements, more.elements);
        add(scan.numbers, more.numbers);
        add(scan.shapes, more.chains);
        add(scan.arcs, more.arcs);
        add(scan.circles, more.circles);
        add(scan.blockElements, held.elements);
        add(scan.blockShapes, held.chains);
        add(scan.blockArcs, held.arcs);
        add(scan.blockCircles, held.circles);
    }

    struct Tally {
        double elements = 0, numbers = 0, chains = 0, arcs = 0, circles = 0;
        void Add(const Tally& o, double times) {
            elements += o.elements * times;
            numbers += o.numbers * times;
            chains += o.chains * times;
            arcs += o.arcs * times;
            circles += o.circles * times;
        }
    };
    struct Insert {
        std::string block, within;
        int cols = 1, rows = 1;
    };
    struct Block {
        Tally own;
        std::vector<Insert> inserts;
        Tally whole;
        int state = 0; // 1 being summed, 2 summed
    };

    static std::string Upper(std::string_view v) {
        std::string u(v.substr(0, 255));
        for (char& ch : u)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
        return u;
    }
    void EndInsert() {
        if (!inInsert_)
            return;
        inInsert_ = false;
        if (insert_.within.empty())
            inserts_.push_back(insert_);
        else if (insert_.block != insert_.within)
            blocks_[insert_.within].inserts.push_back(insert_);
    }
    // A block with the copies its inserts place in it; an insert of a block being summed (a loop)
    // or unknown places nothing, as the reader does.
    Tally Whole(const std::string& name, int depth) {
        const auto found = blocks_.find(name);
        if (found == blocks_.end() || found->second.state == 1 || depth > 1000)
            return {};
        Block& b = found->second;
        if (b.state == 2)
            return b.whole;
        b.state = 1;
        Tally whole = b.own;
        for (const Insert& i : b.inserts)
            whole.Add(Copied(i.block, depth + 1), static_cast<double>(i.cols) * i.rows);
        b.whole = whole;
        b.state = 2;
        return whole;
    }
    // A copy of the block: only chains that hold an element are stored.
    Tally Copied(const std::string& name, int depth) {
        Tally t = Whole(name, depth);
        t.chains = std::min(t.chains, t.elements);
        return t;
    }

    // A hatch loop's span along x and the runs of edges and upright edges the sweep puts in for it.
    struct LoopSpan {
        double minX = 0, maxX = 0, runs = 0, uprights = 0;
    };
    // The loop being read.
    struct LoopTrack {
        bool pending = false, started = false;
        // A point that is not a number, or edges other than lines: held to its points.
        bool anyway = false;
        int edge = 0; // the edge path's edge being read
        int curves = 0;
        int64_t pointsBefore = 0; // the hatch's points before the loop
        double x = 0;             // of the point being read
        double x0 = 0, y0 = 0, px = 0, py = 0, minX = 0, maxX = 0;
        int firstDir = 2, lastDir = 2;
        int64_t runs = 0, uprights = 0;
    };
    struct Hatch {
        bool solid = false, z = false;
        int path = 0; // 1 in a polyline path, 2 in an edge path
        int style = 0;
        int64_t pairs = 0, loops = 0, points = 0;
        LoopTrack loop;
        std::vector<LoopSpan> spans;
    };
    Hatch hatch_;
    struct LineCells {
        int64_t at[4] = {0, 0, 0, 0}; // the cells of x1, y1, x2, y2
        uint64_t layer = std::hash<std::string_view>{}("0");
    };
    LineCells lineEntity_;
    DistinctCount lineEnds_;
    std::map<std::string, Block> blocks_;
    std::vector<Insert> inserts_;
    std::string block_;
    Insert insert_;
    bool inInsert_ = false;
    int64_t line_ = 0, pairs_ = 0;
    int code_ = 0;
    bool haveCode_ = false, blankTail_ = false;
    bool sawSection_ = false, inSection_ = false, sawEof_ = false, sectionName_ = false;
    std::string section_, entity_;
};

// Feeds the lines of `text` (the last one may lack its line end) to the scanner; false once it
// has ended.
bool FeedLines(Scanner& s, std::string_view text, bool last, size_t& used) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos && !last)
            break;
        const size_t end = eol == std::string_view::npos ? text.size() : eol;
        if (!s.Line(text.substr(pos, end - pos))) {
            used = text.size();
            return false;
        }
        pos = end + 1;
    }
    used = std::min(pos, text.size());
    return true;
}

} // namespace

DxfScan ScanDxfText(const std::string& text) {
    Scanner s;
    s.scan.textBytes = static_cast<int64_t>(text.size());
    std::string_view v(text);
    if (v.substr(0, 3) == "\xEF\xBB\xBF")
        v.remove_prefix(3);
    if (v.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        s.scan.error = "The DXF file is empty.";
        return s.scan;
    }
    size_t used = 0;
    FeedLines(s, v, true, used);
    s.Finish();
    return s.scan;
}

DxfScan ScanDxfStream(std::istream& in, int64_t size) {
    Scanner s;
    s.scan.textBytes = size;
    std::string buffer;
    std::vector<char> chunk(size_t(4) << 20);
    bool first = true, going = true, any = false;
    while (going) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        const bool last = got < chunk.size();
        buffer.append(chunk.data(), got);
        std::string_view v(buffer);
        if (first && v.size() >= 3) {
            if (v.substr(0, 3) == "\xEF\xBB\xBF")
                v.remove_prefix(3);
            first = false;
        }
        any = any || v.find_first_not_of(" \t\r\n") != std::string_view::npos;
        size_t used = 0;
        going = FeedLines(s, v, last, used) && !last;
        buffer.erase(0, used + (buffer.size() - v.size()));
    }
    if (!any) {
        s.scan.error = "The DXF file is empty.";
        return s.scan;
    }
    s.Finish();
    return s.scan;
}

std::string CutLongLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        const size_t end = eol == std::string::npos ? text.size() : eol;
        out.append(text, pos, std::min(end - pos, kMaxDxfLine));
        if (eol != std::string::npos)
            out += '\n';
        pos = end + 1;
    }
    return out;
}

std::string_view DxfStripLine(std::string_view l) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n' || l.back() == ' ' || l.back() == '\t'))
        l.remove_suffix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
        l.remove_prefix(1);
    return l;
}
