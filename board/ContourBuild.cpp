// Traced outlines turned into vector contours: pixel steps in one direction become runs, runs with
// the same step pattern become one sloped run, straight continuations are joined, and recorded
// exact edges and arcs replace the pixel staircase where the edge extraction found them.
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"

#include <cstring>
#include <vector>

namespace {

// steps counts the points of the run, both ends included: a link between two neighbouring points
// has 2, a lone point has 1. Joined runs share a point, so AddRun takes 1 off when it adds two
// counts.
struct Run {
    double x1, y1, x2, y2;
    int32_t steps;
    double Dx() const { return x2 - x1; }
    double Dy() const { return y2 - y1; }
};

// The element stream of one contour with its window of pending runs.
class ContourStream {
public:
    std::vector<uint8_t> bytes;
    int32_t count = 0;
    size_t lastOffset = 0;

    // Merges r into the newest pending run where it can and queues it otherwise. At most two runs
    // wait between calls, so a run can still change through its successors before Emit writes it.
    void AddRun(const Run& r) {
        if (pending_.empty()) {
            pending_.push_back(r);
            return;
        }
        Run& l = pending_.back();
        // For runs that join end to end this only swallows one without length, such as the
        // two-point run ConvertOutline leaves at the end of a recorded segment.
        const bool bothVertical = l.Dx() == 0 && r.Dx() == 0 && l.y2 == r.y2;
        const bool bothHorizontal = l.Dy() == 0 && r.Dy() == 0 && l.x2 == r.x2;
        if (bothVertical || bothHorizontal) {
            l.x2 = r.x2;
            l.y2 = r.y2;
            return;
        }
        // A one-pixel stair after a short level or upright run tilts that run: (0,0)-(2,0) with 3
        // points followed by (2,0)-(2,1) becomes (0,0)-(2,1), still with 3.
        const bool unitAcross = l.steps <= 3 && ((l.Dy() == 0 && r.Dx() == 0 && std::abs(r.Dy()) == 1) ||
                                                 (l.Dx() == 0 && r.Dy() == 0 && std::abs(r.Dx()) == 1));
        if (unitAcross) {
            l.x2 = r.x2;
            l.y2 = r.y2;
            return;
        }
        if (l.Dx() / l.steps == r.Dx() / r.steps && l.Dy() / l.steps == r.Dy() / r.steps) {
            l.x2 = r.x2;
            l.y2 = r.y2;
            l.steps = l.steps + r.steps - 1;
            return;
        }
        pending_.push_back(r);
        // The first two of three pending runs are joined when both cover the same offset:
        // (0,0)-(2,1) and (2,1)-(4,2) with 3 points each give (0,0)-(4,2) with 2 * 3 - 1 = 5.
        // Otherwise the oldest is final and is written. Two runs remain either way.
        while (pending_.size() >= 3) {
            Run& f = pending_[0];
            const Run& g = pending_[1];
            if (f.steps >= 2 && g.Dx() / (f.steps - 1) == f.Dx() / (f.steps - 1) &&
                g.Dy() / (f.steps - 1) == f.Dy() / (f.steps - 1)) {
                f.x2 = g.x2;
                f.y2 = g.y2;
                f.steps = 2 * f.steps - 1;
                pending_.erase(pending_.begin() + 1);
                break;
            }
            Emit(f);
            pending_.erase(pending_.begin());
        }
    }

    void Flush() {
        for (const Run& r : pending_)
            Emit(r);
        pending_.clear();
    }

    void CopyArc(const ContourArcRecord& arc) {
        // The next Emit must not extend the last element, or it would write a run over the arc
        // record.
        lastValid_ = false;
        lastOffset = bytes.size();
        bytes.resize(bytes.size() + layer::kArcBytes);
        std::memcpy(bytes.data() + lastOffset, &layer::kArcTag, 2);
        std::memcpy(bytes.data() + lastOffset + 2, &arc, sizeof arc);
        ++count;
    }

private:
    // Appends r, or lengthens the last element in place when r goes on from its end along the same
    // upright or level line: (5,0)-(5,3) and (5,3)-(5,7) become one element (5,0)-(5,7) and count
    // stays. Runs without length are dropped.
    void Emit(const Run& r) {
        if (r.x1 == r.x2 && r.y1 == r.y2)
            return;
        if (lastValid_ && count > 0 && r.x1 == last_.x2 && r.y1 == last_.y2 &&
            ((last_.Dx() == 0 && r.x2 == last_.x2) || (last_.Dy() == 0 && r.y2 == last_.y2))) {
            last_.x2 = r.x2;
            last_.y2 = r.y2;
            last_.steps += r.steps;
            Write(lastOffset, last_);
            return;
        }
        lastOffset = bytes.size();
        bytes.resize(bytes.size() + layer::kRunBytes);
        last_ = r;
        lastValid_ = true;
        Write(lastOffset, r);
        ++count;
    }
    // Element layout: the tag at 0, x1, y1, x2, y2 as doubles from 2, the step count as a 64-bit
    // integer at 34. The fields are unaligned, hence memcpy.
    void Write(size_t at, const Run& r) {
        const double v[4] = {r.x1, r.y1, r.x2, r.y2};
        const int64_t steps = r.steps;
        std::memcpy(bytes.data() + at, &layer::kRunTag, 2);
        std::memcpy(bytes.data() + at + 2, v, sizeof v);
        std::memcpy(bytes.data() + at + 34, &steps, 8);
    }

    std::vector<Run> pending_;
    Run last_{};
    bool lastValid_ = false;
};

} // namespace

// Stores the element stream of one outline in contours under the outline's key. contours must
// exist by then; BuildContours creates it before the first call.
void PlotContext::ConvertOutline(uint64_t key) {
    if (!outlines)
        return;
    const int32_t at = outlines->Find(key);
    if (at < 0)
        return;
    TracedOutline o;
    if (!outlines->GetAt(at, &o) || o.points == nullptr || o.count <= 0)
        return;
    const int32_t n = o.count;
    const int32_t* pts = o.points;
    auto edgeMarked = [&](int32_t i) {
        const int32_t x = pts[i * 2], y = pts[i * 2 + 1];
        return edgeBits != nullptr && x >= 0 && y >= 0 && x < rasterWidth && y < rasterHeight &&
               layer::PixelSet(edgeBits, rasterStride, x, y);
    };
    auto keyOf = [&](int32_t i) { return layer::PixelKey(pts[i * 2], pts[i * 2 + 1]); };
    auto inArcs = [&](int32_t i) {
        return arcList && arcList->PayloadSize() == sizeof(ContourArcRecord) && arcList->Find(keyOf(i)) >= 0;
    };
    auto inSegments = [&](int32_t i) {
        return segmentList && segmentList->PayloadSize() == sizeof(EdgeSegment) &&
               segmentList->Find(keyOf(i)) >= 0;
    };

    ContourStream stream;
    int32_t start = n - 1;
    int32_t walkCount = n;
    bool done = false;
    // An open outline is walked from its last point to its first. A closed one has no end to start
    // from and begins at its first point that is an edge pixel, an arc or a segment.
    if (o.closed) {
        start = -1;
        for (int32_t i = 0; i < n && start < 0; ++i)
            if (edgeMarked(i) || inArcs(i) || inSegments(i))
                start = i;
        if (start < 0)
            return; // nothing marks where the outline could start
        if (!edgeMarked(start)) {
            walkCount = n - 1;
            ContourArcRecord arc;
            // An arc record with a nonzero extra[1] becomes the only element of the contour.
            if (inArcs(start) && arcList->Lookup(keyOf(start), &arc) != 0 && arc.extra[1] != 0) {
                stream.CopyArc(arc);
                done = true;
            }
        }
    }
    if (!done) {
        double px = pts[start * 2], py = pts[start * 2 + 1];
        double sx = px, sy = py, dx = 0, dy = 0;
        int32_t k = 0;
        int32_t idx = start;
        // The walk goes backwards through the points. (sx, sy) is where the current run began,
        // (px, py) the previous point, (dx, dy) the run's step and k its points so far; k = 0
        // means no run is open.
        for (int32_t walked = 0; walked < walkCount; ++walked, idx = (idx + n - 1) % n) {
            const double x = pts[idx * 2], y = pts[idx * 2 + 1];
            auto flush = [&] {
                if (k > 0)
                    stream.AddRun({sx, sy, px, py, k});
                stream.AddRun({px, py, x, y, 2});
                k = 0;
            };
            auto plain = [&] {
                sx = px = x;
                sy = py = y;
                k = 1;
            };
            if (inArcs(idx)) {
                flush();
                px = x;
                py = y;
                continue;
            }
            EdgeSegment seg;
            if (inSegments(idx) && segmentList->Lookup(keyOf(idx), &seg) != 0) {
                flush();
                // The record may run against the walk; it is turned so that it starts at this
                // point.
                if (seg.x2 == x && seg.y2 == y) {
                    std::swap(seg.x1, seg.x2);
                    std::swap(seg.y1, seg.y2);
                }
                const int32_t m = seg.count;
                // The point m - 1 places further along the walk. In C++ % keeps the sign, so n is
                // added: with n = 10, idx = 2 and m = 5, -2 becomes 8.
                const int32_t far = ((idx - (m - 1)) % n + n) % n;
                // The record is used only if both its ends match the outline points at these
                // places and it ends at most one point past the walk; otherwise this point starts
                // an ordinary run.
                if (seg.x1 != x || seg.y1 != y || m < 2 || walked + m - 1 >= walkCount + 1 ||
                    pts[far * 2] != seg.x2 || pts[far * 2 + 1] != seg.y2) {
                    plain();
                    continue;
                }
                stream.AddRun({seg.x1, seg.y1, seg.x2, seg.y2, m});
                walked += m - 1;
                idx = far;
                // With k = 2 and a zero step, the next distinct point cannot match and so opens a
                // new run from the segment's end.
                sx = px = seg.x2;
                sy = py = seg.y2;
                dx = dy = 0;
                k = 2;
                if (walked >= walkCount)
                    break;
                continue;
            }
            if (k == 0) {
                sx = x;
                sy = y;
                k = 1;
            } else if (k == 1) {
                dx = x - sx;
                dy = y - sy;
                k = 2;
            } else if (x - px == dx && y - py == dy) {
                ++k;
            } else {
                // The corner belongs to both runs: (0,0), (1,0), (2,0), (2,1) gives (0,0)-(2,0)
                // with 3 points and a new run from (2,0) with 2.
                stream.AddRun({sx, sy, px, py, k});
                sx = px;
                sy = py;
                dx = x - px;
                dy = y - py;
                k = 2;
            }
            px = x;
            py = y;
        }
        if (k > 0)
            stream.AddRun({sx, sy, px, py, k});
        stream.Flush();
    }
    if (stream.count == 0)
        return;
    auto* elements = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(stream.bytes.size())));
    if (elements == nullptr) {
        allocFailed = 1;
        return;
    }
    std::memcpy(elements, stream.bytes.data(), stream.bytes.size());
    PlotContour c;
    c.elementCount = stream.count;
    c.elements = elements;
    c.boundsLeft = o.minX;
    c.boundsTop = o.minY;
    c.boundsRight = o.maxX;
    c.boundsBottom = o.maxY;
    c.closed = o.closed;
    c.oriented = o.oriented;
    c.elementBytes = static_cast<int32_t>(stream.bytes.size());
    c.lastElementOffset = static_cast<int32_t>(stream.lastOffset);
    c.visible = 1;
    // Once inserted, the record carries the pointer until ClearContours frees it; after a failed
    // Insert the block has to be freed here.
    if (contours->Insert(key, &c) == KeyedArray::kFailed)
        MemFreeAndNull(&elements);
}

// Converts the outlines once. An existing array, even one emptied by ClearContours, makes the call
// do nothing.
void PlotContext::BuildContours() {
    if (contours || !outlines)
        return;
    contours =
        std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(PlotContour)), 1, outlines->Count() + 1);
    KeyedArrayLock lock(*outlines);
    for (int32_t i = 0; i < outlines->Count(); ++i)
        ConvertOutline(outlines->KeyAt(i));
}
