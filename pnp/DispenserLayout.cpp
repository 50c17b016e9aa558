/*
 * Computes where dispenser dots go on a layer's one-bit raster, in which a clear bit is material
 * to be covered. BuildDispenserPaths thins the raster to a skeleton, traces centre lines along it
 * and then places dots tool by tool, marking the area each dot takes in one raster shared by the
 * tools. Skeleton, centre lines and a snapshot of the tools stay with the plot, so a later build
 * can go straight to placing. DispenserToolsChanged compares that snapshot with the current work
 * list to tell whether a new build is due.
 */
#include "pnp/DispenserLayout.h"

#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "base/Thinning.h"
#include "board/LayerDocument.h"
#include "board/LayerMapping.h"
#include "geometry/BrushRaster.h"
#include "pnp/DispenserTools.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

DispenserProgressSink DispenserProgress;

namespace {

using Clock = std::chrono::steady_clock;

int32_t MsSince(Clock::time_point start) {
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What a plot keeps between builds (the plot frees it with itself).
struct LayoutState {
    std::vector<uint8_t> thinned; // clear bits on the skeleton; empty until the first build
    // The work list as it stood at the end of the last completed build; a build that gives up
    // early leaves it as it was.
    std::array<DispenserTool, kDispenserToolCount> snapshot{};
    int32_t algorithmInUse = 0;
};

// The plot holds the state as an untyped pointer, so this cast is right only as long as
// EnsureState alone fills it.
LayoutState* StateOf(const PlotContext& plot) {
    return static_cast<LayoutState*>(plot.dispenserState.object);
}

// Creates the state on first use and hands it to the plot together with the function that deletes
// it with its real type, which the plot cannot know.
LayoutState& EnsureState(PlotContext& plot) {
    if (LayoutState* s = StateOf(plot))
        return *s;
    plot.dispenserState.object = new LayoutState;
    plot.dispenserState.destroy = [](void* p) { delete static_cast<LayoutState*>(p); };
    return *StateOf(plot);
}

// The progress sink is optional: without one the line number is 0, and Report does nothing when
// its own callback is unset.
uint64_t OpenLine(const std::string& text) {
    return DispenserProgress.openLine ? DispenserProgress.openLine(text) : 0;
}
void Report(uint64_t line, int32_t percent) {
    if (DispenserProgress.report)
        DispenserProgress.report(line, percent);
}

std::string LineText(const PlotContext& plot, const char* head) {
    return std::string(head) + " ... " + plot.fileName + " ('" + plot.shortName + "')";
}

// The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, mask 0x20. The row offset
// is computed in 64 bits so that a large raster cannot overflow it. Coordinates are not checked,
// so callers keep to the raster.
bool Clear(const uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    return (bits[int64_t(y) * stride + (x >> 3)] & (0x80 >> (x & 7))) == 0;
}
void SetBit(uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    bits[int64_t(y) * stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
}
void ClearBit(uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    bits[int64_t(y) * stride + (x >> 3)] &= uint8_t(~(0x80 >> (x & 7)));
}

// ---- centre lines -----------------------------------------------------------------------------

struct Pt {
    int32_t x, y;
};
using Line = std::vector<Pt>;

// True for the same pixel and for its eight neighbours.
bool Touch(Pt a, Pt b) {
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
}

// Both halves go through uint32_t, so that a neighbour coordinate of -1 fills only its own half of
// the key and does not spread its sign bits into the other.
uint64_t CellKey(int32_t x, int32_t y) {
    return (uint64_t(uint32_t(y)) << 32) | uint32_t(x);
}

// End points of the lines by pixel, so that a line's touching neighbours are found without a scan.
class EndIndex {
public:
    // Each line is entered once per end, so a line of a single pixel stands twice in the same
    // cell. Remove takes out one entry at a time, which keeps the two calls per line balanced.
    void Add(Pt p, int32_t id) { cells_[CellKey(p.x, p.y)].push_back(id); }
    void Remove(Pt p, int32_t id) {
        auto it = cells_.find(CellKey(p.x, p.y));
        if (it == cells_.end())
            return;
        auto& v = it->second;
        if (auto f = std::find(v.begin(), v.end(), id); f != v.end())
            v.erase(f);
        if (v.empty())
            cells_.erase(it);
    }
    // The smallest id above `after` with an end point touching p, or -1.
    int32_t FirstTouching(Pt p, int32_t after) const {
        // Ids within a cell are in no particular order, because joined lines are entered anew, so
        // every entry of the nine cells is compared.
        int32_t best = -1;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                auto it = cells_.find(CellKey(p.x + dx, p.y + dy));
                if (it == cells_.end())
                    continue;
                for (int32_t id : it->second)
                    if (id > after && (best < 0 || id < best))
                        best = id;
            }
        return best;
    }

private:
    std::unordered_map<uint64_t, std::vector<int32_t>> cells_;
};

// Joins lines whose ends touch. A pass takes each line A in order and joins it with the first later
// line B that touches (B's first to A's first: A reversed then B; B's first to A's last: A then B;
// B's last to A's last: A then B reversed; B's last to A's first: B then A); the joined line takes
// A's place. Passes repeat until one joins nothing. Joining keeps the lines' relative order, so a
// line's original number orders it, and the end-point index stands in for the scan over later lines.
void OptimizeArrayDispenserCenterLines(std::vector<Line>& lines) {
    // The lines must not be empty, since both ends are read at once. Ids are positions in this
    // vector, so a joined line is only marked dead and the vector is compacted after the last
    // pass; erasing earlier would make the index point at the wrong lines.
    const auto n = static_cast<int32_t>(lines.size());
    std::vector<uint8_t> alive(size_t(n), 1);
    EndIndex ends;
    for (int32_t i = 0; i < n; ++i) {
        ends.Add(lines[size_t(i)].front(), i);
        ends.Add(lines[size_t(i)].back(), i);
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (int32_t a = 0; a < n; ++a) {
            if (!alive[size_t(a)])
                continue;
            // Stays on the same line after a join, because its new end may touch a further line.
            for (;;) {
                Line& A = lines[size_t(a)];
                const int32_t f = ends.FirstTouching(A.front(), a);
                const int32_t l = ends.FirstTouching(A.back(), a);
                // Takes the lower number of the two finds, with -1 meaning none: f = 7 and l = 3
                // give 3, f = -1 and l = 5 give 5.
                const int32_t b = f < 0 ? l : l < 0 ? f : std::min(f, l);
                if (b < 0)
                    break;
                Line& B = lines[size_t(b)];
                // The index is keyed by end pixel, so the entries must go while front() and back()
                // still return the pixels they were entered under.
                ends.Remove(A.front(), a);
                ends.Remove(A.back(), a);
                ends.Remove(B.front(), b);
                ends.Remove(B.back(), b);
                // Several pairs of ends may touch at once, and the order of these tests then
                // decides how the lines are joined. The final branch needs no test: one of the
                // four pairs touches, and the other three have been ruled out.
                if (Touch(B.front(), A.front())) {
                    std::reverse(A.begin(), A.end());
                    A.insert(A.end(), B.begin(), B.end());
                } else if (Touch(B.front(), A.back())) {
                    A.insert(A.end(), B.begin(), B.end());
                } else if (Touch(B.back(), A.back())) {
                    A.insert(A.end(), B.rbegin(), B.rend());
                } else {
                    // B followed by A is built in B and swapped into place; B is then left with
                    // A's former points, which are no longer needed.
                    B.insert(B.end(), A.begin(), A.end());
                    A.swap(B);
                }
                FreeList(B);
                alive[size_t(b)] = 0;
                ends.Add(A.front(), a);
                ends.Add(A.back(), a);
                joined = true;
            }
        }
    }
    std::vector<Line> kept;
    kept.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        if (alive[size_t(i)])
            kept.push_back(std::move(lines[size_t(i)]));
    lines.swap(kept);
}

// ---- dot placement ----------------------------------------------------------------------------

struct Rasters {
    int32_t width, height, stride;
    uint32_t bytes;
    const uint8_t* layer;   // L
    const uint8_t* thinned; // S
    // Starts as a copy of the layer and gains set bits with each dot, so a clear bit means
    // material not yet covered.
    uint8_t* covered;       // C
    const uint8_t* outline; // O
};

// Candidates of one scan pass, column by column (x outer, y inner, as the passes scan), taken in
// row order so that the rasters are read along their rows.
struct ColumnCandidates {
    std::vector<uint32_t> start; // per column x - x0, index of its first candidate; one more at the end
    std::vector<int32_t> ys;
};

template <class Pred, class Visit>
void ForEachCandidate(const Rasters& r, int32_t k, Pred keep, Visit visit) {
    // Both bounds are inclusive and keep a centre k pixels from the border: width 100 with k = 5
    // gives columns 5 to 94, the 90 columns CollectCandidates reserves.
    const int32_t x0 = k, x1 = r.width - k - 1, y0 = k, y1 = r.height - k - 1;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* c = r.covered + int64_t(y) * r.stride;
        for (int32_t x = x0; x <= x1; ++x) {
            // A fully covered byte has no candidate. It is skipped only when it lies wholly within
            // the range; the loop's own increment then moves on to the next byte.
            if ((x & 7) == 0 && c[x >> 3] == 0xFF && x + 7 <= x1) {
                x += 7;
                continue;
            }
            if ((c[x >> 3] & (0x80 >> (x & 7))) == 0 && keep(x, y))
                visit(x - x0, y);
        }
    }
}

// Counted first, then filled: four bytes per candidate.
template <class Pred> void CollectCandidates(const Rasters& r, int32_t k, Pred keep, ColumnCandidates& out) {
    const int32_t columns = std::max(0, r.width - 2 * k);
    out.start.assign(size_t(columns) + 1, 0);
    out.ys.clear();
    if (columns == 0 || r.height - 2 * k <= 0)
        return;
    // Counts go one place to the right, so that the running sum turns them into start indexes:
    // counts 2, 0, 3 become 0, 2, 2, 5, and the last column owns entries 2 to 4.
    ForEachCandidate(r, k, keep, [&](int32_t c, int32_t) { ++out.start[size_t(c) + 1]; });
    for (size_t i = 1; i < out.start.size(); ++i)
        out.start[i] += out.start[i - 1];
    out.ys.resize(out.start.back());
    // A copy of the starts serves as the write position of each column. The second walk must visit
    // just what the first one counted, so keep must answer the same both times and the covered
    // raster must not change in between.
    std::vector<uint32_t> fill(out.start.begin(), out.start.end() - 1);
    ForEachCandidate(r, k, keep, [&](int32_t c, int32_t y) { out.ys[fill[size_t(c)]++] = y; });
}

class DotPlacer {
public:
    // The covered raster is tested and stamped with p, the dot plus its margin, while the skeleton
    // is probed with the bare dot diameter d. The const_cast only satisfies the brush's
    // constructor: this class asks brushS_ for BrushTouchesClear and never stamps with it.
    DotPlacer(const Rasters& r, int32_t d, int32_t p, KeyedArray& dots)
        : r_(r), dots_(dots), brushC_(r.covered, r.width, r.height, r.stride, r.bytes),
          brushS_(const_cast<uint8_t*>(r.thinned), r.width, r.height, r.stride, r.bytes) {
        brushC_.SetBrushDiameter(p);
        brushS_.SetBrushDiameter(d);
    }
    bool Skeleton(int32_t x, int32_t y) const { return Clear(r_.thinned, r_.stride, x, y); }
    // The covered raster began as the layer, so this one test keeps the dot with its margin inside
    // the material and off the dots placed before.
    bool Fits(int32_t x, int32_t y) const { return brushC_.BrushIsClear(x, y); }
    bool NearLine(int32_t x, int32_t y) const { return brushS_.BrushTouchesClear(x, y); }
    bool Place(int32_t x, int32_t y) {
        const DispenserDot dot{x, y};
        // Keys count up from 1. The dot is stored before it is stamped, so a failed append leaves
        // the area free.
        if (dots_.Append(uint64_t(dots_.Count()) + 1, &dot) == KeyedArray::kFailed)
            return false;
        brushC_.StampBrush(x, y);
        return true;
    }
    // A centre-line point: placed when it is a skeleton pixel and a dot fits.
    bool TryPoint(Pt p) {
        if (!Skeleton(p.x, p.y) || !Fits(p.x, p.y))
            return false;
        return Place(p.x, p.y);
    }
    void CentreLines(const std::vector<Line>& lines, int32_t keepOut) {
        // Compared with squared distances, hence 64 bits. With a keep-out of 10 the limit is 121:
        // ends 12 pixels apart (144) make a long line, ends 11 apart (121) a short one. The
        // distance is between the ends, not along the line, so a line that curls back on itself
        // counts as short.
        const int64_t longer = int64_t(keepOut + 1) * (keepOut + 1);
        for (const Line& line : lines) {
            const auto n = static_cast<int32_t>(line.size());
            if (n == 0)
                continue;
            const Pt first = line.front(), last = line.back();
            const int64_t dx = last.x - first.x, dy = last.y - first.y;
            if (dx * dx + dy * dy > longer) {
                if (n < 2)
                    continue;
                TryPoint(line[0]);
                // Works from both ends towards the middle, leaving it to the fit test to space the
                // dots: with n = 10 the pairs are 1 and 8, 2 and 7, 3 and 6, 4 and 5.
                for (int32_t j = 1; j <= n / 2 - 1; ++j) {
                    if (!Skeleton(line[size_t(j)].x, line[size_t(j)].y))
                        continue;
                    TryPoint(line[size_t(j)]);
                    TryPoint(line[size_t(n - 1 - j)]);
                }
            } else {
                const int32_t mid = n / 2;
                if (TryPoint(line[size_t(mid)]))
                    continue;
                // A short line gets at most one dot, at its middle or else as near to it as
                // possible, up to an eighth of the points away: n = 40 tries point 20, then 19 and
                // 21, out to 15 and 25. Below 8 points only the middle is tried.
                for (int32_t i = 1; i <= n / 8; ++i) {
                    const Pt a = line[size_t(mid - i)];
                    if (!Skeleton(a.x, a.y))
                        continue;
                    if (TryPoint(a) || TryPoint(line[size_t(mid + i)]))
                        break;
                }
            }
        }
    }
    // One scan pass; accept(x, y) holds the conditions beyond "clear in C".
    template <class Keep, class Accept> void Scan(int32_t k, Keep keep, Accept accept) {
        // The list is made before this pass places a dot, so each candidate is checked against the
        // covered raster again below. Columns are worked in order, each with rising y, and that
        // order decides which of two competing places wins.
        CollectCandidates(r_, k, keep, candidates_);
        const int32_t columns = static_cast<int32_t>(candidates_.start.size()) - 1;
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t x = k + c;
            int32_t nextY = -1;
            for (uint32_t i = candidates_.start[size_t(c)]; i < candidates_.start[size_t(c) + 1]; ++i) {
                const int32_t y = candidates_.ys[i];
                if (y < nextY)
                    continue;
                // The single bit is read first, which spares the costlier brush test for pixels
                // covered since the list was made.
                if (!Clear(r_.covered, r_.stride, x, y) || !accept(x, y))
                    continue;
                if (!Place(x, y))
                    return;
                // The scan goes on K - 1 rows further instead of one; y itself, now covered, would fail.
                nextY = y + std::max(k - 1, 0);
            }
        }
    }
    int32_t Count() const { return dots_.Count(); }
    ~DotPlacer() {
        brushC_.Release();
        brushS_.Release();
    }

private:
    // Only a reference is held, so the rasters must outlive the placer.
    const Rasters& r_;
    KeyedArray& dots_;
    BrushRaster brushC_;
    BrushRaster brushS_;
    // Kept as a member so that successive passes reuse its memory.
    ColumnCandidates candidates_;
};

// The centres at which a dot of diameter d touches the pad edge from inside: the layer with a
// d-disc stamped at every outline pixel, whose own outline is then traced.
std::vector<uint8_t> InsetContour(const Rasters& r, int32_t d) {
    // Stamps into a private copy, so the layer stays as it is. What remains clear are centres
    // whose disc stays off the outline pixels, and the edge of that region is the result.
    std::vector<uint8_t> e(r.layer, r.layer + r.bytes);
    BrushRaster brush(e.data(), r.width, r.height, r.stride, r.bytes);
    brush.SetBrushDiameter(d);
    for (int32_t y = 1; y <= r.height - 2; ++y) {
        const uint8_t* o = r.outline + int64_t(y) * r.stride;
        for (int32_t x = 1; x <= r.width - 2; ++x) {
            if ((x & 7) == 0 && o[x >> 3] == 0xFF) {
                x += 7;
                continue;
            }
            if ((o[x >> 3] & (0x80 >> (x & 7))) == 0)
                brush.StampBrush(x, y);
        }
    }
    brush.Release();
    // Filled with set bits because the trace only clears the pixels it finds.
    std::vector<uint8_t> f(r.bytes, 0xFF);
    TraceRasterOutline(e.data(), f.data(), r.width, r.height, r.stride);
    return f;
}

// Gives an empty result when the plot has no list of this record type. The stored points are x and
// y in turn, so point j sits at 2j and 2j + 1.
std::vector<Line> LinesOf(const PlotContext& plot) {
    std::vector<Line> lines;
    if (!layer::Holds<DispenserLine>(plot.dispenseList.get()))
        return lines;
    DispenserLine stored;
    for (int32_t i = 0; i < plot.dispenseList->Count(); ++i) {
        if (!plot.dispenseList->GetAt(i, &stored) || stored.points == nullptr)
            continue;
        Line line(size_t(stored.count));
        for (int32_t j = 0; j < stored.count; ++j)
            line[size_t(j)] = {stored.points[2 * j], stored.points[2 * j + 1]};
        lines.push_back(std::move(line));
    }
    return lines;
}

int32_t PlaceDispenserDots(PlotContext& plot, int32_t slot, const Rasters& r, const std::vector<Line>& lines,
                           uint64_t progressLine) {
    const auto start = Clock::now();
    const DispenserTool& tool = DispenserWorkList[size_t(slot)];
    const double dpi = plot.view.RasterDpi;
    // Sizes become pixels here, the margin being a percentage of the diameter: 0.02 at 1000 dpi
    // with margin 25 gives d = 20, k = 10, m = 5 and p = 25. Very small dots still get a keep-out
    // of 3 pixels.
    const auto d = static_cast<int32_t>(std::floor(tool.diameter * dpi + 0.5));
    const int32_t k = d / 2;
    const auto m = static_cast<int32_t>(std::floor(tool.diameter * tool.margin / 100.0 * dpi + 0.5));
    const int32_t p = d + m < 3 ? 3 : d + m;
    KeyedArray& dots = *plot.dispenserDots[size_t(slot)];
    Report(progressLine, 10);
    std::vector<uint8_t> inset;
    try {
        inset = InsetContour(r, d);
    } catch (const std::bad_alloc&) {
        // Without memory for the contour this tool gets no dots, while the build goes on with the
        // next tool.
        return 0;
    }
    Report(progressLine, 20);
    DotPlacer placer(r, d, p, dots);
    Report(progressLine, 15);
    const uint8_t* f = inset.data();
    // Read once, so that every pass for this tool follows the same choice.
    const int32_t code = DispenserAlgorithmCode;
    EnsureState(plot).algorithmInUse = code;
    // The bits of the code switch the passes on independently, but their order is fixed: 0x13 runs
    // centre lines, then the contour pass, then the wider one. Each pass can use only what the
    // earlier ones left clear.
    if (code & 0x10)
        placer.CentreLines(lines, p);
    Report(progressLine, 20);
    // Centres off the skeleton must in the next two passes still have the skeleton within the
    // dot's own disc; fits drops that demand.
    const auto notSkeleton = [&](int32_t x, int32_t y) { return !placer.Skeleton(x, y); };
    const auto fitsNear = [&](int32_t x, int32_t y) { return placer.Fits(x, y) && placer.NearLine(x, y); };
    const auto fits = [&](int32_t x, int32_t y) { return placer.Fits(x, y); };
    // Tries centres on the inset contour, where the dot reaches the pad's edge and still touches
    // the skeleton.
    if (code & 0x01)
        placer.Scan(
            k, [&](int32_t x, int32_t y) { return notSkeleton(x, y) && Clear(f, r.stride, x, y); }, fitsNear);
    Report(progressLine, 40);
    // The same conditions without the contour, so any place off the skeleton that still reaches it
    // will do.
    if (code & 0x02)
        placer.Scan(k, notSkeleton, fitsNear);
    Report(progressLine, 60);
    // Now the skeleton pixels themselves, including those the centre-line pass did not use.
    if (code & 0x04)
        placer.Scan(
            k, [&](int32_t x, int32_t y) { return placer.Skeleton(x, y); }, fits);
    Report(progressLine, 70);
    // Last comes whatever is still clear; a dot only has to fit, however far from the skeleton.
    if (code & 0x08)
        placer.Scan(
            k, [](int32_t, int32_t) { return true; }, fits);
    Report(progressLine, 90);
    LogPrintf("Dispenser process: %i ms\n", MsSince(start));
    return placer.Count();
}

bool StoreLines(PlotContext& plot, const std::vector<Line>& lines) {
    plot.FreeDispenserLines();
    plot.dispenseList = std::make_unique<KeyedArray>(uint32_t(sizeof(DispenserLine)), 1, 1000);
    for (const Line& line : lines) {
        const auto bytes = uint64_t(line.size()) * 2 * sizeof(int32_t);
        // The allocator takes a 32-bit size. At 8 bytes a point, lines of up to 536870911 points
        // pass.
        if (bytes > 0xFFFFFFFFu)
            return false;
        auto* points = static_cast<int32_t*>(MemAlloc(uint32_t(bytes)));
        if (points == nullptr)
            return false;
        for (size_t i = 0; i < line.size(); ++i) {
            points[2 * i] = line[i].x;
            points[2 * i + 1] = line[i].y;
        }
        const DispenserLine record{static_cast<int32_t>(line.size()), points};
        if (plot.dispenseList->Append(uint64_t(plot.dispenseList->Count()) + 1, &record) ==
            KeyedArray::kFailed) {
            // No record refers to these points yet, so they have to be freed here; lines stored
            // before the failure stay in the list.
            MemFree(points);
            return false;
        }
    }
    return true;
}

} // namespace

void TraceRasterOutline(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                        int32_t stride) {
    // Marks each clear pixel that has a set pixel among its eight neighbours, by clearing its bit
    // in the target, which the caller must have filled with set bits. The outermost rows and
    // columns are left out, so every neighbour exists.
    for (int32_t y = 1; y <= height - 2; ++y) {
        const uint8_t* row = source + int64_t(y) * stride;
        const uint8_t* above = row - stride;
        const uint8_t* below = row + stride;
        for (int32_t x = 1; x <= width - 2; ++x) {
            // The neighbours of a whole byte include the pixel column on either side: for x = 16
            // those are column 15, the last bit of the byte before, and column 24, the first bit
            // of the byte after. As x starts at 1, a byte boundary is at least 8 and the byte
            // before exists.
            const int32_t b = x >> 3;
            // A byte of copper with copper all round it holds no outline pixel.
            if ((x & 7) == 0 && x + 8 < width && (row[b] | above[b] | below[b]) == 0 &&
                ((row[b - 1] | above[b - 1] | below[b - 1]) & 1) == 0 &&
                ((row[b + 1] | above[b + 1] | below[b + 1]) & 0x80) == 0) {
                x += 7;
                continue;
            }
            // Only clear pixels can be outline, so a byte of set bits is passed over.
            if ((x & 7) == 0 && row[b] == 0xFF && x + 7 <= width - 2) {
                x += 7;
                continue;
            }
            if (!Clear(source, stride, x, y))
                continue;
            bool edge = false;
            for (int32_t dy = -1; dy <= 1 && !edge; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && !Clear(source, stride, x + dx, y + dy)) {
                        edge = true;
                        break;
                    }
            if (edge)
                ClearBit(target, stride, x, y);
        }
    }
}

int32_t DispenserThinContours(PlotContext& plot, const uint8_t* thinned) {
    // Lines already traced are kept, so a new skeleton is traced only after the old lines have
    // been freed.
    if (layer::Holds<DispenserLine>(plot.dispenseList.get()) && plot.dispenseList->Count() > 0)
        return plot.dispenseList->Count();
    const int32_t w = plot.rasterWidth, h = plot.rasterHeight, stride = plot.rasterStride;
    // Tracing uses up the pixels it visits, while the placement still needs the skeleton, so it
    // works on a copy.
    std::vector<uint8_t> work(thinned, thinned + plot.rasterSize);
    std::vector<Line> lines;
    for (int32_t y = 1; y <= h - 2; ++y) {
        for (int32_t x = 1; x <= w - 2; ++x) {
            if ((x & 7) == 0 && work[size_t(int64_t(y) * stride + (x >> 3))] == 0xFF && x + 7 <= w - 2) {
                x += 7;
                continue;
            }
            if (!Clear(work.data(), stride, x, y))
                continue;
            Line line;
            int32_t tx = x, ty = y;
            // Follows the skeleton right, down-left, down or down-right, in that order of
            // preference, setting each pixel so that it belongs to one line only. At a branch one
            // arm is taken and the rest is picked up later as lines of their own, which the
            // joining step then connects. A start in column 1 or row 1 gives an empty line, which
            // is dropped.
            while (tx >= 2 && tx < w - 1 && ty >= 2 && ty < h - 1) {
                SetBit(work.data(), stride, tx, ty);
                line.push_back({tx, ty});
                if (Clear(work.data(), stride, tx + 1, ty))
                    ++tx;
                else if (Clear(work.data(), stride, tx - 1, ty + 1))
                    --tx, ++ty;
                else if (Clear(work.data(), stride, tx, ty + 1))
                    ++ty;
                else if (Clear(work.data(), stride, tx + 1, ty + 1))
                    ++tx, ++ty;
                else
                    break;
            }
            if (!line.empty())
                lines.push_back(std::move(line));
        }
    }
    LogPrintf("OptimizeArrayDispenserCenterLines(%i) start\n", static_cast<int32_t>(lines.size()));
    const auto start = Clock::now();
    OptimizeArrayDispenserCenterLines(lines);
    LogPrintf("OptimizeArrayDispenserCenterLines(%i) = %i ms\n", static_cast<int32_t>(lines.size()),
              MsSince(start));
    StoreLines(plot, lines);
    return plot.dispenseList ? plot.dispenseList->Count() : 0;
}

bool DispenserToolsChanged(const PlotContext& plot) {
    if (!DispensingModeActive)
        return false;
    // A plot without state is compared with algorithm 0 and default tools, so before its first
    // build any nonzero algorithm code already counts as a change.
    const LayoutState* s = StateOf(plot);
    const int32_t inUse = s ? s->algorithmInUse : 0;
    if (inUse != DispenserAlgorithmCode)
        return true;
    for (int32_t i = 0; i < kDispenserToolCount; ++i) {
        const DispenserTool& t = DispenserWorkList[size_t(i)];
        // Slots that are disabled or marked processed are not compared, so switching a tool off
        // does not by itself call for a new build.
        if (!t.enabled || t.processed)
            continue;
        const DispenserTool old = s ? s->snapshot[size_t(i)] : DispenserTool{};
        // Differences below 0.0001 are taken as rounding: 0.0200 against 0.02005 is unchanged,
        // against 0.0202 it is not.
        if (std::fabs(t.diameter - old.diameter) >= 0.0001 || std::fabs(t.margin - old.margin) >= 0.0001)
            return true;
    }
    return false;
}

int32_t UpdateDispenserPaths(PlotContext& plot) {
    // The checks for dispensing mode and a dispense layer are made here only; a direct call of
    // BuildDispenserPaths builds regardless.
    if (!DispensingModeActive || !plot.dispenseLayer)
        return 0;
    return BuildDispenserPaths(plot);
}

int32_t BuildDispenserPaths(PlotContext& plot) {
    const auto start = Clock::now();
    // The old dots go first, so a build that fails leaves the plot without dots instead of with
    // outdated ones. A raster under 3 pixels either way has no inner pixel for the traces to
    // examine.
    plot.FreeDispenserDots();
    if (!plot.UnpackRaster() || plot.rasterWidth < 3 || plot.rasterHeight < 3 || plot.rasterSize == 0)
        return 0;
    const uint64_t layerLine = OpenLine(LineText(plot, "Dispenser"));
    Report(layerLine, 0);
    LayoutState& state = EnsureState(plot);
    int32_t total = 0;
    try {
        // The kept skeleton is reused when its size equals the raster's; the pixels are not
        // compared.
        const bool haveThinned = state.thinned.size() == plot.rasterSize;
        std::vector<uint8_t> thinned = haveThinned ? state.thinned : std::vector<uint8_t>(plot.rasterSize);
        // One covered raster serves the whole build, so each tool fills only what the lower slots
        // left over and the slot order acts as a priority.
        std::vector<uint8_t> covered(plot.rasterBits, plot.rasterBits + plot.rasterSize);
        std::vector<uint8_t> outline(plot.rasterSize, 0xFF);
        TraceRasterOutline(plot.rasterBits, outline.data(), plot.rasterWidth, plot.rasterHeight,
                           plot.rasterStride);
        Report(layerLine, 10);
        if (!haveThinned) {
            auto t0 = Clock::now();
            if (!ThinBitmap(covered.data(), thinned.data(), plot.rasterHeight, plot.rasterWidth,
                            plot.rasterStride))
                return 0;
            LogPrintf("MorphologicalThinning = %i ms\n", MsSince(t0));
            Report(layerLine, 30);
            t0 = Clock::now();
            DispenserThinContours(plot, thinned.data());
            LogPrintf("DispenserThinContours = %i ms\n", MsSince(t0));
        }
        Report(layerLine, 70);
        const Rasters r{plot.rasterWidth, plot.rasterHeight, plot.rasterStride, plot.rasterSize,
                        plot.rasterBits,  thinned.data(),    covered.data(),    outline.data()};
        // Read back from the plot, because after the first build the lines come from an earlier
        // trace.
        const std::vector<Line> lines = LinesOf(plot);
        for (int32_t k = 0; k < kDispenserToolCount; ++k) {
            if (!DispenserWorkList[size_t(k)].enabled)
                continue;
            // Must exist before the placement, which uses the slot's list without a check.
            // Disabled slots get none.
            plot.dispenserDots[size_t(k)] =
                std::make_unique<KeyedArray>(uint32_t(sizeof(DispenserDot)), 1, 10000);
            char head[32];
            std::snprintf(head, sizeof head, "Dispenser T%i", k + 1);
            const int32_t n = PlaceDispenserDots(plot, k, r, lines, OpenLine(LineText(plot, head)));
            LogPrintf("Dispenser T%i = (%i dots)\n", k, n);
            total += n;
            // The tools share the last 30 percent by slot number: slot 31 reports 85 and slot 63
            // reports 100, however many are enabled.
            Report(layerLine, static_cast<int32_t>(std::floor(70 + 30.0 * (k + 1) / 64 + 0.5)));
        }
        Report(layerLine, 100);
        // Recorded only once the last tool is done, so that an abandoned build is not mistaken for
        // an up-to-date one. The skeleton is handed over here too, after the placement has
        // finished reading it.
        state.snapshot = DispenserWorkList;
        state.algorithmInUse = DispenserAlgorithmCode;
        if (!haveThinned)
            state.thinned = std::move(thinned);
    } catch (const std::bad_alloc&) {
        // Running out of memory part way drops the dots of the tools already finished as well, so
        // a plot never keeps half a layout.
        plot.FreeDispenserDots();
        return 0;
    }
    LogPrintf("DISPENSER %ims\n", MsSince(start));
    return total;
}

void InstallDispenserLayout() {
    // Until these hooks are set, code that works through DispenserLayout does not reach the
    // functions here.
    DispenserLayout.toolsChanged = DispenserToolsChanged;
    DispenserLayout.updatePaths = UpdateDispenserPaths;
}
