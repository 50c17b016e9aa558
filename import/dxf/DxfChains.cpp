#include "import/dxf/DxfDrawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace {

constexpr double kJoinTolerance = 0.001;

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

} // namespace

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
