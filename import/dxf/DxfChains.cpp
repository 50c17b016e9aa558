#include "import/dxf/DxfDrawing.h"

#include "base/Memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace {

constexpr double kJoinTolerance = 0.001;

bool HasCircle(const DXF_CClass& d, const DxfShape& s) {
    for (size_t i = s.first; i < s.first + s.count; ++i)
        if (d.ElementList[i].kind == kDxfCircle)
            return true;
    return false;
}

} // namespace

void ComputeShapeEnds(DXF_CClass& d) {
    for (DxfShape& s : d.Shapes) {
        if (s.count == 0)
            continue;
        const bool circle = HasCircle(d, s);
        const DxfPoint start = d.ShapeStart(s), end = d.ShapeEnd(s);
        s.closed = circle || (std::fabs(start.x - end.x) < kJoinTolerance &&
                              std::fabs(start.y - end.y) < kJoinTolerance &&
                              std::fabs(start.z - end.z) < kJoinTolerance);
    }
}

void ReverseShape(DXF_CClass& d, const DxfShape& s) {
    if (s.closed)
        return;
    const auto first = d.ElementList.begin() + s.first;
    std::reverse(first, first + s.count);
    for (size_t i = s.first; i < s.first + s.count; ++i)
        if (d.ElementList[i].kind == kDxfArc)
            d.TurnArc(i);
}

namespace {

struct Xy {
    double x = 0, y = 0;
};

bool Near(const Xy& a, const Xy& b) {
    return std::fabs(a.x - b.x) < kJoinTolerance && std::fabs(a.y - b.y) < kJoinTolerance;
}

// A chain being joined: the prepared chains (pieces) it is made of, linked end to end. A piece
// end is the piece times two plus its side (0 start, 1 end); a link names the neighbouring piece
// end, so a chain is turned round by swapping its two ends and two chains are joined by linking
// their ends: no element moves until the joined chains are written out once at the end.
using PieceEnd = uint32_t;

struct JoinChain {
    PieceEnd head = 0, tail = 1; // the piece end at the chain's start and at its end
    Xy start, end;
    int32_t lastLayer = -1; // layer of the chain's last element
    int32_t meta = 0;       // the piece whose block the chain keeps
    bool open = false, alive = true;
    bool moved = false; // its ends changed in this pass
};

// An open chain end in the join index.
struct EndEntry {
    int32_t slot;
    int32_t layer;
    double x, y;
    bool operator<(const EndEntry& o) const { return slot < o.slot; }
};

// Ends added to a pass after a join: each cell a heap by chain index.
class JoinIndex {
public:
    void Add(int32_t slot, int32_t layer, const Xy& p) {
        std::vector<EndEntry>& heap = cells_[Key(Cell(p.x), Cell(p.y), layer)];
        heap.push_back({slot, layer, p.x, p.y});
        std::push_heap(heap.begin(), heap.end());
    }
    // The highest slot below `below` with an end near p on the layer, better than `best`.
    // Entries at or above `below` are never asked for again in this pass, and entries whose
    // chain end has moved never come back: both are dropped.
    template <class Valid>
    int32_t Best(const Xy& p, int32_t layer, int32_t below, int32_t best, const Valid& valid) {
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
                    if (Near(p, {top.x, top.y})) {
                        best = top.slot;
                        break;
                    }
                }
                for (const EndEntry& e : held_) {
                    heap.push_back(e);
                    std::push_heap(heap.begin(), heap.end());
                }
                // A chain's ends are dropped once it is reached: its cells would otherwise stay
                // behind empty, a node and a buffer each, for the rest of the pass.
                if (heap.empty())
                    cells_.erase(it);
            }
        return best;
    }

    static int64_t Cell(double v) { return DxfJoinCell(v); }
    static uint64_t Key(int64_t x, int64_t y, int32_t layer) {
        uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(static_cast<uint32_t>(layer)) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        return h * 0x94D049BB133111EBull;
    }

private:
    std::unordered_map<uint64_t, std::vector<EndEntry>> cells_;
    std::vector<EndEntry> held_;
};

// The open chain ends of a pass as it begins: sorted by cell and chain index, each cell a run
// that a hash of the cells finds. A run is searched from its highest chain down; ends no longer
// asked for are taken out of it as they are met, so each is passed over once.
struct CellEnd {
    uint64_t key;
    int32_t slot; // -1: taken out
    int32_t layer;
};

class SealedEnds {
public:
    void Reserve(size_t n) { ends_.reserve(n); }
    void Add(uint64_t key, int32_t slot, int32_t layer) { ends_.push_back({key, slot, layer}); }
    void Seal() {
        std::sort(ends_.begin(), ends_.end(), [](const CellEnd& a, const CellEnd& b) {
            return a.key != b.key ? a.key < b.key : a.slot < b.slot;
        });
        size_t runs = 0;
        for (size_t i = 0; i < ends_.size(); ++i)
            runs += i == 0 || ends_[i].key != ends_[i - 1].key ? 1 : 0;
        size_t size = 16;
        while (size < runs + runs / 2)
            size *= 2;
        runs_.assign(size, Run{});
        for (size_t i = 0; i < ends_.size();) {
            size_t j = i + 1;
            while (j < ends_.size() && ends_[j].key == ends_[i].key)
                ++j;
            size_t at = ends_[i].key & (size - 1);
            while (runs_[at].lo != kEmpty)
                at = (at + 1) & (size - 1);
            runs_[at] = {static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
            i = j;
        }
    }
    // The highest chain below `below` on the layer with an end in the cell `key` that is near the
    // point asked for (`near`), if better than `best`; ends that `valid` no longer holds (their
    // chain gone, closed, on another layer or its end moved out of the cell) are taken out.
    template <class Valid, class NearEnd>
    int32_t Best(uint64_t key, int32_t layer, int32_t below, int32_t best, const Valid& valid,
                 const NearEnd& near) {
        Run* run = Find(key);
        if (run == nullptr)
            return best;
        uint32_t i = run->top;
        while (i > run->lo) {
            CellEnd& e = ends_[--i];
            if (e.slot < 0)
                continue;
            if (e.slot >= below || e.layer != layer || !valid(e.slot, e.layer, key)) {
                e.slot = -1;
                continue;
            }
            if (e.slot <= best)
                break;
            if (near(e.slot)) {
                best = e.slot;
                break;
            }
        }
        // What was passed over and kept closes up below the ends not yet looked at.
        uint32_t w = i;
        for (uint32_t j = i; j < run->top; ++j)
            if (ends_[j].slot >= 0)
                ends_[w++] = ends_[j];
        run->top = w;
        return best;
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Run {
        uint32_t lo = kEmpty, top = 0;
    };

public:
    static constexpr size_t kRunBytes = sizeof(Run);

private:
    Run* Find(uint64_t key) {
        if (runs_.empty())
            return nullptr;
        const size_t mask = runs_.size() - 1;
        for (size_t at = key & mask; runs_[at].lo != kEmpty; at = (at + 1) & mask)
            if (ends_[runs_[at].lo].key == key)
                return &runs_[at];
        return nullptr;
    }
    std::vector<CellEnd> ends_;
    std::vector<Run> runs_;
};

} // namespace

int64_t DxfJoinCell(double v) {
    const double c = std::floor(v / kJoinTolerance);
    return static_cast<int64_t>(std::clamp(c, -1e15, 1e15));
}

double DxfJoinBytesPerChain() {
    // The chain and its links.
    return static_cast<double>(sizeof(JoinChain) + 2 * sizeof(PieceEnd));
}

double DxfJoinBytesPerEnd() {
    return static_cast<double>(sizeof(CellEnd));
}

double DxfJoinBytesPerCell() {
    return static_cast<double>(SealedEnds::kRunBytes);
}

DxfJoinCount CountDxfJoin(const DXF_CClass& d) {
    // Open chains as paths between the cells of their ends: each set of paths linked by shared
    // cells is joined into as few chains as its cells with an odd number of ends allow, one at least.
    // Each list taken whole: grown piecemeal it would leave holes in the heap that the join and
    // the preview then cannot use.
    std::vector<std::pair<uint64_t, uint32_t>> ends;
    ends.reserve(2 * d.Shapes.size());
    DxfJoinCount count;
    for (const DxfShape& s : d.Shapes) {
        if (s.count == 0)
            continue;
        const DxfPoint start = d.ShapeStart(s), end = d.ShapeEnd(s);
        if (HasCircle(d, s) || Near({start.x, start.y}, {end.x, end.y})) {
            ++count.chains;
            continue;
        }
        const int32_t layer = d.ElementList[s.first + s.count - 1].layer;
        for (const DxfPoint& p : {start, end})
            ends.emplace_back(JoinIndex::Key(JoinIndex::Cell(p.x), JoinIndex::Cell(p.y), layer),
                              static_cast<uint32_t>(ends.size()));
    }
    std::sort(ends.begin(), ends.end());
    std::vector<uint32_t> cellOf(ends.size()), parent, degree;
    parent.reserve(ends.size());
    degree.reserve(ends.size());
    for (size_t i = 0; i < ends.size(); ++i) {
        if (i == 0 || ends[i].first != ends[i - 1].first) {
            parent.push_back(static_cast<uint32_t>(parent.size()));
            degree.push_back(0);
        }
        cellOf[ends[i].second] = static_cast<uint32_t>(parent.size() - 1);
        ++degree.back();
    }
    FreeList(ends);
    count.cells = static_cast<int64_t>(parent.size());
    auto root = [&](uint32_t c) {
        while (parent[c] != c)
            c = parent[c] = parent[parent[c]];
        return c;
    };
    for (size_t e = 0; e + 1 < cellOf.size(); e += 2)
        parent[root(cellOf[e])] = root(cellOf[e + 1]);
    // Odd cells of each set, counted at its root (degree reused once its own parity is taken).
    std::vector<uint32_t> odd(parent.size(), 0);
    for (uint32_t c = 0; c < parent.size(); ++c)
        odd[root(c)] += degree[c] & 1;
    for (uint32_t c = 0; c < parent.size(); ++c)
        if (parent[c] == c)
            count.chains += std::max<int64_t>(1, odd[c] / 2);
    return count;
}

// Passes from the last chain down, each chain joining the highest earlier chain whose end meets
// one of its ends on the same layer, until a pass joins nothing. The ends sit in tolerance cells
// on both coordinates and the layer, each cell by chain index, so a pass costs about n log n
// however the ends crowd. The joined chains' elements are written into a new element list.
void JoinShapes(DXF_CClass& d) {
    std::vector<DxfShape>& pieces = d.Shapes;
    const int32_t n = static_cast<int32_t>(pieces.size());
    if (n < 2)
        return;
    auto layerAt = [&](PieceEnd e) {
        const DxfShape& p = pieces[e >> 1];
        return d.ElementList[(e & 1) != 0 ? p.first + p.count - 1 : p.first].layer;
    };
    std::vector<std::array<PieceEnd, 2>> links(static_cast<size_t>(n));
    std::vector<JoinChain> chains(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        JoinChain& c = chains[i];
        const DxfPoint start = d.ShapeStart(pieces[i]), end = d.ShapeEnd(pieces[i]);
        c.head = 2 * static_cast<PieceEnd>(i);
        c.tail = c.head + 1;
        c.start = {start.x, start.y};
        c.end = {end.x, end.y};
        c.open = !pieces[i].closed && pieces[i].count > 0;
        c.meta = i;
        if (pieces[i].count > 0)
            c.lastLayer = layerAt(c.tail);
    }
    auto turn = [&](JoinChain& c) {
        std::swap(c.head, c.tail);
        std::swap(c.start, c.end);
        c.lastLayer = layerAt(c.tail);
    };
    // first then second, kept in first's place.
    auto link = [&](JoinChain& first, JoinChain& second) {
        links[first.tail >> 1][first.tail & 1] = second.head;
        links[second.head >> 1][second.head & 1] = first.tail;
        first.tail = second.tail;
        first.end = second.end;
        first.lastLayer = second.lastLayer;
    };
    auto cellKey = [](const Xy& p, int32_t layer) {
        return JoinIndex::Key(JoinIndex::Cell(p.x), JoinIndex::Cell(p.y), layer);
    };
    auto validSealed = [&](int32_t slot, int32_t layer, uint64_t key) {
        const JoinChain& c = chains[slot];
        return c.alive && c.open && c.lastLayer == layer &&
               (!c.moved || cellKey(c.start, layer) == key || cellKey(c.end, layer) == key);
    };
    auto validAdded = [&](const EndEntry& e) {
        const JoinChain& c = chains[e.slot];
        if (!c.alive || !c.open || c.lastLayer != e.layer)
            return false;
        return (c.start.x == e.x && c.start.y == e.y) || (c.end.x == e.x && c.end.y == e.y);
    };
    bool joined = true;
    while (joined) {
        joined = false;
        SealedEnds sealed;
        JoinIndex added;
        sealed.Reserve(
            2 * static_cast<size_t>(std::count_if(chains.begin(), chains.end(),
                                                  [](const JoinChain& c) { return c.alive && c.open; })));
        for (int32_t i = 0; i < n; ++i) {
            JoinChain& c = chains[i];
            c.moved = false;
            if (!c.alive || !c.open)
                continue;
            if (Near(c.start, c.end)) {
                c.open = false;
                continue;
            }
            sealed.Add(cellKey(c.start, c.lastLayer), i, c.lastLayer);
            sealed.Add(cellKey(c.end, c.lastLayer), i, c.lastLayer);
        }
        sealed.Seal();
        // The best chain with an end near p: in the cells around p, from the pass's start or
        // added since.
        auto best = [&](const Xy& p, int32_t layer, int32_t below, int32_t b) {
            const int64_t cx = JoinIndex::Cell(p.x), cy = JoinIndex::Cell(p.y);
            for (int64_t dx = -1; dx <= 1; ++dx)
                for (int64_t dy = -1; dy <= 1; ++dy) {
                    const uint64_t key = JoinIndex::Key(cx + dx, cy + dy, layer);
                    b = sealed.Best(key, layer, below, b, validSealed, [&](int32_t slot) {
                        return Near(p, chains[slot].start) || Near(p, chains[slot].end);
                    });
                }
            return added.Best(p, layer, below, b, validAdded);
        };
        for (int32_t a = n - 1; a >= 1; --a) {
            JoinChain& A = chains[a];
            if (!A.alive || !A.open)
                continue;
            int32_t b = best(A.start, A.lastLayer, a, -1);
            b = best(A.end, A.lastLayer, a, b);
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
            out.moved = true;
            B = out;
            A.alive = false;
            if (B.open) {
                added.Add(b, B.lastLayer, B.start);
                added.Add(b, B.lastLayer, B.end);
            }
            joined = true;
        }
    }
    // Chain k of the result is made of pieces k and above: each is written over once read.
    size_t total = 0;
    for (const DxfShape& p : pieces)
        total += p.count;
    std::vector<DxfStoredElement> list;
    list.reserve(total);
    size_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const JoinChain& c = chains[i];
        if (!c.alive)
            continue;
        DxfShape s;
        s.first = static_cast<uint32_t>(list.size());
        s.sourceBlock = pieces[c.meta].sourceBlock;
        s.closed = (c.head == c.tail - 1 && pieces[i].closed) || !c.open;
        PieceEnd at = c.head;
        for (int32_t guard = 0; guard < n; ++guard) {
            const DxfShape& p = pieces[at >> 1];
            if ((at & 1) == 0) {
                list.insert(list.end(), d.ElementList.begin() + p.first,
                            d.ElementList.begin() + p.first + p.count);
            } else {
                for (size_t e = p.first + p.count; e-- > p.first;) {
                    if (d.ElementList[e].kind == kDxfArc)
                        d.TurnArc(e);
                    list.push_back(d.ElementList[e]);
                }
            }
            if ((at >> 1) == (c.tail >> 1))
                break;
            at = links[at >> 1][1 - (at & 1)];
        }
        s.count = static_cast<uint32_t>(list.size() - s.first);
        pieces[k++] = s;
    }
    pieces.resize(k);
    d.ElementList = std::move(list);
}

void PrepareDxfShapes(DXF_CClass& d) {
    ComputeShapeEnds(d);
    JoinShapes(d);
}
