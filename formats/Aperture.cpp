/*
 * Derives painting data from an aperture's byte stamp and uses it to set or clear bits in a
 * one-bit raster. BuildSpansAndEdges turns the stamp into spans and eight edge lists, and
 * BuildRowRuns adds one run per row when the shape allows it. PlotStamp then paints either whole
 * spans or, after a one-pixel move, one edge list, depending on the position and set state kept
 * from the last plot. PlotStampAlong and StampPath replace many such plots by one run per raster
 * row and leave the same kept state behind. The raster must be set before the spans and edges are
 * built, because edge offsets contain its stride.
 */
#include "formats/Aperture.h"

#include "geometry/ScanFill.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <numbers>

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;

// Direction of the one-pixel move served by each edge list.
constexpr int32_t kEdgeDx[8] = {0, 0, 1, -1, 1, 1, -1, -1};
// Both tables are read with the same index, so they must be reordered together: entry 4 is (1,
// -1), one right and one up. BuildSpansAndEdges fills edges[k] by this order and PlotStamp looks
// it up by it.
constexpr int32_t kEdgeDy[8] = {-1, 1, 0, 0, -1, 1, -1, 1};

// Gives -1 for a zero move as well as for a longer one; PlotStamp handles the zero move beforehand
// and answers -1 by painting whole spans.
int32_t EdgeListFor(int32_t dx, int32_t dy) {
    for (int32_t k = 0; k < 8; ++k)
        if (kEdgeDx[k] == dx && kEdgeDy[k] == dy)
            return k;
    return -1;
}
} // namespace

int32_t TruncToInt(double v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    constexpr double kLimit = 1073741824.0;
    if (v >= kLimit)
        return int32_t(kLimit);
    if (v <= -kLimit)
        return -int32_t(kLimit);
    return int32_t(v);
}

// One step spans the angle asin(1 / d), and adding 256 before cutting to a multiple of 256 rounds
// the count up. For d = 100 the quotient is about 628.3, n becomes 884 and the result is 768. For
// d between 0 and 1 asin gives NaN, which TruncToInt turns into 0, and the lower bound yields 256.
int32_t CirclePointCount(double d) {
    const double n = std::floor(kTwoPi / std::asin(1.0 / d) + 256.5);
    const int32_t count = 256 * (TruncToInt(n) / 256);
    return std::max(count, 256);
}

// ---- stamp ----------------------------------------------------------------------------------

bool ApertureStamp::Allocate(int64_t sideIn) {
    // Checked before the multiplication below: the largest side gives 2147395600 bytes, still
    // under 2^31.
    if (sideIn < 1 || sideIn > kMaxStampSide)
        return false;
    try {
        bits.assign(size_t(sideIn) * size_t(sideIn), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set after the allocation has succeeded, so side does not claim more bytes than bits holds.
    side = uint32_t(sideIn);
    // With side 20 the centre is 8, so coordinates -8 .. 11 fit. The range -centre .. centre used
    // by FillRows therefore lies inside, with spare columns and rows at the high end.
    centre = int32_t(sideIn / 2 - 2);
    return true;
}

// Walks the longer axis pixel by pixel and takes the other coordinate from a slope in 1/32768
// units. From (0, 0) to (4, 2) the slope is 16384, giving (1, 0), (2, 1), (3, 1) and (4, 2). The
// shift rounds towards minus infinity, so a falling slope moves on its first step.
void ApertureStamp::PlotLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    Put(x0, y0, value);
    if (std::llabs(dy) < std::llabs(dx)) {
        const int64_t s = dy * 32768 / std::llabs(dx);
        const int32_t sx = dx > 0 ? 1 : -1;
        for (int64_t k = 1; k <= std::llabs(dx); ++k)
            Put(int32_t(x0 + k * sx), int32_t(y0 + ((k * s) >> 15)), value);
    } else {
        // dy can be 0 here only when dx is 0 too, a single point. The 1 avoids a division by zero,
        // while n below is taken from the original coordinates and stays 0, so nothing more is
        // plotted.
        if (dy == 0)
            dy = 1;
        const int64_t s = dx * 32768 / std::llabs(dy);
        const int32_t sy = dy > 0 ? 1 : -1;
        const int64_t n = std::llabs(int64_t(y1) - y0);
        for (int64_t k = 1; k <= n; ++k)
            Put(int32_t(x0 + ((k * s) >> 15)), int32_t(y0 + k * sy), value);
    }
}

// Fills from the leftmost to the rightmost covered pixel of each row, which also closes holes and
// concave gaps. It suits outlines whose rows are meant to be one solid run.
void ApertureStamp::FillRows() {
    const int32_t c = centre;
    for (int32_t y = -c; y <= c; ++y) {
        int32_t left = c + 1, right = -c - 1;
        for (int32_t x = -c; x <= c; ++x)
            if (Get(x, y)) {
                left = x;
                break;
            }
        // left keeps its start value c + 1 when the row has no covered pixel.
        if (left > c)
            continue;
        for (int32_t x = c; x >= -c; --x)
            if (Get(x, y)) {
                right = x;
                break;
            }
        for (int32_t x = left + 1; x < right; ++x)
            Put(x, y, 1);
    }
}

// ---- aperture -------------------------------------------------------------------------------

Aperture::Aperture(ApertureContext* ctx) : context(ctx) {
    if (context) {
        // The mirror bits are copied here, so a later change in the context does not reach an
        // aperture already made.
        mirrorX = context->mirrorX;
        mirrorY = context->mirrorY;
    }
}

bool Aperture::AddParameter(double v) {
    if (int32_t(parameters.size()) >= kMaxApertureParameters)
        return false;
    parameters.push_back(v);
    return true;
}

// Stamp, spans, raster, dCode and kind are not taken over, so an instance has to build its own
// stamp from the copied parameters.
void Aperture::CopyTemplate(const Aperture& from) {
    definitionLine = from.definitionLine;
    definitionText = from.definitionText;
    grow = from.grow;
    scale = from.scale;
    parameters = from.parameters;
    macroStatements = from.macroStatements;
    macroExpressions = from.macroExpressions;
    macroName = from.macroName;
    primitiveCode = from.primitiveCode;
}

// Keeps a plain pointer without taking ownership. Existing edge lists are not adjusted: after a
// change of stride BuildSpansAndEdges has to run again, as their offsets were computed with the
// old one.
void Aperture::SetRaster(uint8_t* bits, int32_t rowStride, int32_t width, int32_t height) {
    raster = bits;
    stride = rowStride;
    rasterWidth = width;
    rasterHeight = height;
}

// Parameter 0 selects the mode: 2 toggles, 0 clears, other values set. The remembered state is the
// clear flag, not the exposure, so the sequence 1, 2, 2 gives clear = 0, 1, 0. A missing parameter
// reads as 0 and clears.
void Aperture::ApplyExposure() {
    const int32_t e = TruncToInt(Param(0));
    const uint8_t shared = context ? context->stampExposure : ownExposure_;
    if (e == 2)
        clear = shared ? 0 : 1;
    else
        clear = e == 0 ? 1 : 0;
    if (context)
        context->stampExposure = clear;
    else
        ownExposure_ = clear;
}

bool Aperture::NewStamp(int64_t sideIn) {
    // Dropped first, so that after a failure no earlier stamp is left and BuildSpansAndEdges ends
    // with empty lists.
    stamp.reset();
    auto s = std::make_unique<ApertureStamp>();
    if (!s->Allocate(sideIn))
        return false;
    stamp = std::move(s);
    return true;
}

// Turns the point with y up, then negates y for the raster's downward axis. With theta a quarter
// turn, (1, 0) becomes (0, 1) and then (0, -1), which is up on the raster. When exactly one mirror
// bit is set, the negation is left out.
void Aperture::Rotate(double x, double y, double theta, double& outX, double& outY) const {
    const double c = std::cos(theta), s = std::sin(theta);
    outX = x * c - y * s;
    outY = x * s + y * c;
    if ((mirrorX != 0) == (mirrorY != 0))
        outY = -outY;
}

void Aperture::BuildSpansAndEdges() {
    // Cleared before the stamp is tested, so a missing stamp leaves nothing stale to paint.
    spans.clear();
    for (auto& list : edges)
        list.clear();
    rowLeft.clear();
    rowRight.clear();
    if (!stamp)
        return;
    const int32_t c = stamp->centre;
    const int64_t rowBits = int64_t(stride) * 8;
    // Only pixels -c .. c - 1 are read, all inside the stamp (its side is at least 2c + 4).
    const uint8_t* bits = stamp->bits.data();
    const size_t side = stamp->side;
    auto at = [&](int32_t px, int32_t py) { return bits[size_t(c + py) * side + size_t(c + px)]; };
    // The outermost pixels are left out so that the eight neighbours read below exist for each
    // examined pixel.
    for (int32_t y = 1 - c; y <= c - 2; ++y) {
        bool open = false;
        int32_t first = 0;
        for (int32_t x = 1 - c; x <= c - 2; ++x) {
            const bool covered = at(x, y) != 0;
            // The column before the examined area counts as uncovered, so a run may open in the
            // first column.
            const bool leftCovered = x > 1 - c && at(x - 1, y) != 0;
            if (covered && !leftCovered) {
                open = true;
                // A span is recorded when the uncovered pixel after it is met, so a shape needs a
                // free column at the right of the examined area.
                first = x;
            } else if (!covered && leftCovered && open) {
                spans.push_back({first, x - 1, y});
                open = false;
            }
            if (!covered)
                continue;
            // A covered pixel goes into list k when its neighbour in direction k is uncovered:
            // after that move it lands where the old stamp had nothing. For a run 0 .. 2 moved
            // right, just pixel 2 is listed, and it paints the new column 3.
            for (int32_t k = 0; k < 8; ++k)
                if (!at(x + kEdgeDx[k], y + kEdgeDy[k]))
                    edges[size_t(k)].push_back({x, y, int64_t(y) * rowBits + x});
        }
    }
    BuildRowRuns();
}

void Aperture::BuildRowRuns() {
    // Every covered pixel keeps its neighbours inside the examined area, so a one-pixel move's edge
    // list is exactly what the spans gain by the move and the union of the stamps along a line is
    // what the spans and edge lists paint.
    const int32_t c = stamp->centre;
    bool fits = !spans.empty();
    for (const StampSpan& s : spans) {
        const size_t row = rowLeft.size();
        // Spans arrive by row, so a second span in a row or an empty row between breaks the y
        // test. Neighbouring runs must share a column: 0 .. 2 above 2 .. 5 passes, 0 .. 2 above 3
        // .. 5 does not, although they touch at a corner.
        fits = fits && s.y == spans.front().y + int32_t(row) && s.firstX >= 2 - c && s.lastX <= c - 3 &&
               s.y >= 2 - c && s.y <= c - 3 &&
               (row == 0 || (s.firstX <= rowRight.back() && rowLeft.back() <= s.lastX));
        if (!fits)
            break;
        rowLeft.push_back(s.firstX);
        rowRight.push_back(s.lastX);
    }
    // It is all or nothing: an empty rowLeft tells PlotStampAlong and StampPath to plot point by
    // point.
    if (!fits) {
        rowLeft.clear();
        rowRight.clear();
        return;
    }
    rowsTop = spans.front().y;
}

// Tests the whole box -c .. c, in 64 bits, so that PlotStamp can skip the clipping of single
// pixels when it holds.
bool Aperture::StampBoxInside(int32_t x, int32_t y) const {
    if (!stamp)
        return false;
    const int64_t c = stamp->centre;
    return int64_t(x) - c >= 0 && int64_t(y) - c >= 0 && int64_t(x) + c < rasterWidth &&
           int64_t(y) + c < rasterHeight;
}

void Aperture::FillSpan(int32_t x0, int32_t x1, int32_t y, bool set) {
    if (!raster || y < 0 || y >= rasterHeight)
        return;
    // Clipping comes before the byte arithmetic below, which needs columns inside the row; a run
    // wholly outside ends up reversed and is dropped.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, rasterWidth - 1);
    if (x1 < x0)
        return;
    uint8_t* row = raster + int64_t(y) * stride;
    const int32_t b0 = x0 >> 3, b1 = x1 >> 3;
    // The leftmost pixel is a byte's highest bit. For columns 3 .. 12 the first mask is 0x1F
    // (columns 3 .. 7) and the last 0xF8 (columns 8 .. 12).
    const uint8_t firstMask = uint8_t(0xFF >> (x0 & 7));
    const uint8_t lastMask = uint8_t(0xFF << (7 - (x1 & 7)));
    // Both ends in one byte need the overlap of the masks: columns 2 .. 4 give 0x3F & 0xF8 = 0x38.
    if (b0 == b1) {
        const uint8_t m = firstMask & lastMask;
        row[b0] = set ? uint8_t(row[b0] | m) : uint8_t(row[b0] & ~m);
        return;
    }
    row[b0] = set ? uint8_t(row[b0] | firstMask) : uint8_t(row[b0] & ~firstMask);
    row[b1] = set ? uint8_t(row[b1] | lastMask) : uint8_t(row[b1] & ~lastMask);
    if (b1 - b0 > 1)
        std::fill(row + b0 + 1, row + b1, set ? uint8_t(0xFF) : uint8_t(0));
}

// Compares the new place and set state with the last plot: the same place paints nothing, a
// one-pixel move paints one edge list, anything else paints the spans. The shortcut assumes that
// the last stamp's pixels are still in the raster.
void Aperture::PlotStamp(int32_t x, int32_t y, uint8_t paint) {
    if (!raster)
        return;
    const uint8_t set = SetFor(paint);
    bool done = false;
    // After a switch between setting and clearing, the pixels under the old stamp hold the wrong
    // value, so an edge list would not be enough.
    if (set == lastSet) {
        if (x == lastX && y == lastY)
            return;
        const int32_t k = EdgeListFor(x - lastX, y - lastY);
        if (k >= 0) {
            const auto& list = edges[size_t(k)];
            if (StampBoxInside(x, y)) {
                // Position and edge offsets are both counted in bits from the raster's start, so
                // one addition finds the pixel. With stride 10, pixel (13, 2) is bit 173: byte 21,
                // mask 0x04.
                const int64_t base = int64_t(y) * stride * 8 + x;
                for (const StampEdge& e : list) {
                    const int64_t b = base + e.offset;
                    const uint8_t mask = uint8_t(0x80 >> (b & 7));
                    raster[b >> 3] = set ? uint8_t(raster[b >> 3] | mask) : uint8_t(raster[b >> 3] & ~mask);
                }
            } else {
                // Near the border each pixel is tested by itself, since a bit offset past a row's
                // end would land in the next row.
                for (const StampEdge& e : list) {
                    const int64_t px = int64_t(x) + e.dx, py = int64_t(y) + e.dy;
                    if (px < 0 || py < 0 || px >= rasterWidth || py >= rasterHeight)
                        continue;
                    uint8_t& byte = raster[py * stride + (px >> 3)];
                    const uint8_t mask = uint8_t(0x80 >> (px & 7));
                    byte = set ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
                }
            }
            done = true;
        }
    }
    // The sums are formed as double and saturated by TruncToInt, so they cannot overflow; FillSpan
    // then clips them.
    if (!done)
        for (const StampSpan& s : spans)
            FillSpan(TruncToInt(double(x) + s.firstX), TruncToInt(double(x) + s.lastX),
                     TruncToInt(double(y) + s.y), set != 0);
    // Stored even when the stamp was clipped away, because the next plot measures its move from
    // here.
    lastX = x;
    lastY = y;
    lastSet = set;
}

// The two flags act as an exclusive or: painting with a clearing aperture clears, and paint 0 with
// a clearing aperture sets.
uint8_t Aperture::SetFor(uint8_t paint) const {
    return (paint != 0) != (clear != 0) ? 1 : 0;
}

// Has to agree with the cases in PlotStamp: it is false for the same place and the eight
// neighbouring moves, provided the set state is unchanged.
bool Aperture::PlotsAllSpans(int32_t x, int32_t y, uint8_t paint) const {
    return SetFor(paint) != lastSet || std::llabs(int64_t(x) - lastX) > 1 ||
           std::llabs(int64_t(y) - lastY) > 1;
}

void Aperture::SkipPlot(int32_t x, int32_t y, uint8_t paint) {
    if (!raster)
        return;
    lastX = x;
    lastY = y;
    lastSet = SetFor(paint);
}

// Paints in two parts: a leading part step by step when the line continues from the last plot,
// then the rest as a union of row runs. Without a raster, a stamp or row runs, or with fewer than
// two steps, plain stepping does it all.
void Aperture::PlotStampAlong(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t paint) {
    const int64_t n = LineSteps(x0, y0, x1, y1);
    const auto plot = [this, paint](int32_t x, int32_t y) { PlotStamp(x, y, paint); };
    if (!raster || !stamp || rowLeft.empty() || n < 2) {
        StepLinePixels(x0, y0, x1, y1, 0, n, plot);
        return;
    }
    const uint8_t set = SetFor(paint);
    int64_t first = 0;
    if (!PlotsAllSpans(x0, y0, paint)) {
        // The start only adds to the stamp painted last, which may have been painted over since:
        // the steps whose stamps still overlap that one are plotted one by one.
        first = std::min<int64_t>(n, stamp->side);
        StepLinePixels(x0, y0, x1, y1, 0, first, plot);
        if (first == n)
            return;
    }
    // Step `first` belongs to both parts, which is harmless as it paints the same value again. On
    // false nothing has been painted by the union, so stepping can take over from the same place.
    if (!PaintStepsUnion(x0, y0, x1, y1, first, n, set))
        StepLinePixels(x0, y0, x1, y1, first, n, plot);
}

namespace {
// Minimum (or maximum) of value(r) over a window of r whose ends only move up, from first on.
template <class Value, class Better> class SlidingBest {
public:
    SlidingBest(std::vector<int32_t>& store, Value value, Better better, int32_t first)
        : store_(store), value_(value), better_(better), next_(first) {
        store_.clear();
    }
    // Keeps candidate rows in order, each better than the ones after it, so the front is the
    // answer. For a minimum over the values 5, 3, 4, window 0 .. 1 drops row 0 and gives 3; window
    // 2 .. 2 passes row 1 and gives 4. Calls need lo <= hi, and neither may go down between calls.
    int64_t Best(int32_t lo, int32_t hi) {
        for (; next_ <= hi; ++next_) {
            if (next_ < lo)
                continue;
            // An equal older row is dropped as well, since the newer one stays in the window
            // longer.
            while (head_ < store_.size() && !better_(value_(store_.back()), value_(next_)))
                store_.pop_back();
            store_.push_back(next_);
        }
        while (store_[head_] < lo)
            ++head_;
        return value_(store_[head_]);
    }

private:
    std::vector<int32_t>& store_;
    Value value_;
    Better better_;
    size_t head_ = 0;
    int32_t next_;
};
} // namespace

// Gathers the lowest and highest column reached in each raster row, then paints each row once.
// Work is limited to the raster rows that the stamps can touch.
bool Aperture::PaintStepsUnion(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t first, int64_t last,
                               uint8_t set) {
    const int32_t top = rowsTop, bottom = rowsTop + int32_t(rowLeft.size()) - 1;
    int32_t firstX = 0, firstY = 0, lastPx = 0, lastPy = 0;
    StepLinePixels(x0, y0, x1, y1, first, first, [&](int32_t x, int32_t y) { firstX = x, firstY = y; });
    StepLinePixels(x0, y0, x1, y1, last, last, [&](int32_t x, int32_t y) { lastPx = x, lastPy = y; });
    const int64_t rowLo = std::max<int64_t>(0, int64_t(std::min(firstY, lastPy)) + top);
    const int64_t rowHi = std::min<int64_t>(rasterHeight - 1, int64_t(std::max(firstY, lastPy)) + bottom);
    std::vector<int64_t> lo, hi;
    std::vector<int32_t> minStore, maxStore;
    // Memory is taken before any painting, so false leaves the raster and the last plot untouched.
    // The reserved stores hold each stamp row at most once per stretch and therefore do not grow
    // later.
    try {
        if (rowHi >= rowLo) {
            // The low end starts above the high end, which marks a row without a run.
            lo.assign(size_t(rowHi - rowLo + 1), INT64_MAX);
            hi.assign(size_t(rowHi - rowLo + 1), INT64_MIN);
            minStore.reserve(rowLeft.size());
            maxStore.reserve(rowLeft.size());
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The stamp's runs shifted along a stretch of equal steps: one row's union is a single run, as
    // the steps are neighbours and neighbouring rows' runs share a column.
    auto paintStretch = [&](int64_t px, int64_t py, int32_t dx, int32_t dy, int64_t count) {
        if (rowHi < rowLo)
            return;
        // On a level stretch a stamp row stays in one raster row, so its run simply widens from
        // the leftmost to the rightmost position.
        if (dy == 0) {
            const int64_t xa = std::min(px, px + (count - 1) * dx), xb = std::max(px, px + (count - 1) * dx);
            const int64_t r0 = std::max<int64_t>(top, rowLo - py), r1 = std::min<int64_t>(bottom, rowHi - py);
            for (int64_t r = r0; r <= r1; ++r) {
                const size_t i = size_t(py + r - rowLo);
                lo[i] = std::min(lo[i], xa + rowLeft[size_t(r - top)]);
                hi[i] = std::max(hi[i], xb + rowRight[size_t(r - top)]);
            }
            return;
        }
        // Step t lies at (px + t dx, py + t dy); its row r reaches raster row Y = py + t dy + r,
        // where its run starts at px + k (Y - py) + (left(r) - k r), k = dx dy.
        const int64_t k = int64_t(dx) * dy;
        const int64_t yMin = std::min(py, py + (count - 1) * dy), yMax = std::max(py, py + (count - 1) * dy);
        const int64_t rowFirst = std::max(rowLo, yMin + top), rowLast = std::min(rowHi, yMax + bottom);
        if (rowLast < rowFirst)
            return;
        // Subtracting k * r makes the values independent of the raster row, so one sliding window
        // serves the stretch. With px = 10, py = 20, dx = dy = 1, raster row 23 meets stamp row 1
        // at step 2: 10 + 3 + left(1) - 1 equals 12 + left(1).
        auto leftOf = [&](int32_t r) { return int64_t(rowLeft[size_t(r - top)]) - k * r; };
        auto rightOf = [&](int32_t r) { return int64_t(rowRight[size_t(r - top)]) - k * r; };
        const int32_t firstRow = int32_t(std::max<int64_t>(top, rowFirst - yMax));
        SlidingBest least(minStore, leftOf, std::less<int64_t>(), firstRow);
        SlidingBest most(maxStore, rightOf, std::greater<int64_t>(), firstRow);
        for (int64_t y = rowFirst; y <= rowLast; ++y) {
            // The stamp rows that reach raster row y. Both bounds grow with y, as SlidingBest
            // requires.
            const int32_t r0 = int32_t(std::max<int64_t>(top, y - yMax));
            const int32_t r1 = int32_t(std::min<int64_t>(bottom, y - yMin));
            const int64_t base = px + k * (y - py);
            const size_t i = size_t(y - rowLo);
            lo[i] = std::min(lo[i], base + least.Best(r0, r1));
            hi[i] = std::max(hi[i], base + most.Best(r0, r1));
        }
    };
    auto paintStretches = [&] {
        int64_t count = 0, px = 0, py = 0;
        int32_t dx = 0, dy = 0, prevX = 0, prevY = 0;
        StepLinePixels(x0, y0, x1, y1, first, last, [&](int32_t x, int32_t y) {
            const int32_t sx = x - prevX, sy = y - prevY;
            if (count == 0) {
                px = x, py = y, count = 1;
            } else if (count == 1) {
                dx = sx, dy = sy, count = 2;
            } else if (sx == dx && sy == dy) {
                ++count;
            } else {
                paintStretch(px, py, dx, dy, count);
                // The new stretch starts at the previous point, so neighbouring stretches share it
                // and no gap opens. For (0, 0), (1, 0), (2, 1) the first covers two points and the
                // second starts again at (1, 0).
                px = prevX, py = prevY, dx = sx, dy = sy, count = 2;
            }
            prevX = x, prevY = y;
        });
        paintStretch(px, py, count > 1 ? dx : 0, count > 1 ? dy : 0, count);
    };
    const int64_t lineDx = int64_t(x1) - x0, lineDy = int64_t(y1) - y0;
    if (lineDx == 0 || lineDy == 0 || std::llabs(lineDx) == std::llabs(lineDy)) {
        // Level, upright and diagonal lines step alike all the way.
        const auto sign = [](int64_t v) { return int32_t(v > 0) - int32_t(v < 0); };
        paintStretch(firstX, firstY, sign(lineDx), sign(lineDy), last - first + 1);
    } else {
        paintStretches();
    }
    for (int64_t y = rowLo; y <= rowHi; ++y) {
        const size_t i = size_t(y - rowLo);
        if (lo[i] <= hi[i])
            FillSpan(int32_t(std::clamp<int64_t>(lo[i], INT32_MIN, INT32_MAX)),
                     int32_t(std::clamp<int64_t>(hi[i], INT32_MIN, INT32_MAX)), int32_t(y), set != 0);
    }
    // Leaves the state that PlotStamp at the last step would have left, so a following plot can
    // still use an edge list.
    lastX = lastPx;
    lastY = lastPy;
    lastSet = set;
    return true;
}

// ---- stamp paths ----------------------------------------------------------------------------

StampPath::StampPath(Aperture& ap, uint8_t paint, StampPathRows& rows)
    : ap_(ap), paint_(paint), set_(ap.SetFor(paint)), rows_(rows) {
    // Returning here leaves the mode at kSteps, where Add passes each point straight to PlotStamp.
    if (!ap.raster || !ap.stamp || ap.rowLeft.empty() || ap.rasterHeight <= 0)
        return;
    try {
        // Rows of the right size are reused without being reset. That relies on PaintStretch
        // putting back an empty run in each row it visits.
        if (rows_.lo.size() != size_t(ap.rasterHeight) || rows_.hi.size() != size_t(ap.rasterHeight)) {
            rows_.lo.assign(size_t(ap.rasterHeight), INT32_MAX);
            rows_.hi.assign(size_t(ap.rasterHeight), INT32_MIN);
        }
    } catch (const std::bad_alloc&) {
        rows_.lo.clear();
        rows_.hi.clear();
        return; // plotted point by point
    }
    colMin_ = *std::min_element(ap.rowLeft.begin(), ap.rowLeft.end());
    colMax_ = *std::max_element(ap.rowRight.begin(), ap.rowRight.end());
    rowMin_ = ap.rowsTop;
    rowMax_ = ap.rowsTop + int32_t(ap.rowLeft.size()) - 1;
    mode_ = Mode::kFirst;
}

// Moves from kFirst to kUnion at once when the first point would paint whole spans, otherwise by
// way of kStart, which plots singly until the path has spread far enough.
void StampPath::Add(int32_t x, int32_t y) {
    switch (mode_) {
    case Mode::kSteps:
        ap_.PlotStamp(x, y, paint_);
        return;
    case Mode::kFirst:
        if (ap_.PlotsAllSpans(x, y, paint_)) {
            mode_ = Mode::kUnion;
            Unite(x, y);
            return;
        }
        // The path goes on from the stamp plotted last, which may have been painted over since:
        // its pixels are only repainted where a step leaves and re-enters them.
        mode_ = Mode::kStart;
        // The box starts at the last plot rather than at the first point, as that stamp's pixels
        // are the ones in doubt.
        minX_ = maxX_ = ap_.lastX;
        minY_ = maxY_ = ap_.lastY;
        [[fallthrough]];
    case Mode::kStart:
        minX_ = std::min(minX_, x);
        maxX_ = std::max(maxX_, x);
        minY_ = std::min(minY_, y);
        maxY_ = std::max(maxY_, y);
        // With stamp columns -3 .. 3 the width difference is 6. Places 0 and 7 differ by 7, and
        // their stamps cover -3 .. 3 and 4 .. 10, with no column in common. Rows are compared in
        // the same way.
        if (int64_t(maxX_) - minX_ > int64_t(colMax_) - colMin_ ||
            int64_t(maxY_) - minY_ > int64_t(rowMax_) - rowMin_) {
            // No pixel lies in every stamp from the last one on, so from here the union lights
            // just what the steps would.
            mode_ = Mode::kUnion;
            Unite(x, y);
            return;
        }
        ap_.PlotStamp(x, y, paint_);
        return;
    case Mode::kUnion:
        Unite(x, y);
        return;
    }
}

// Gathers points into path rows and rows into stretches. Points in the same row widen it, a step
// up or down finishes it, and a jump or a turn also paints the stretch.
void StampPath::Unite(int32_t x, int32_t y) {
    if (!any_) {
        any_ = true;
        x_ = rowA_ = rowB_ = x;
        y_ = rowY_ = y;
        direction_ = 0;
        return;
    }
    if (x == x_ && y == y_)
        return;
    const int64_t dx = int64_t(x) - x_, dy = int64_t(y) - y_;
    x_ = x;
    y_ = y;
    if (std::llabs(dx) > 1 || std::llabs(dy) > 1) {
        // Not a neighbour: the rows' runs need not meet, so a new stretch begins.
        EndRow();
        // EndRow has just made the last row pending, so this paints it too before the new stretch
        // starts.
        PaintStretch();
        rowY_ = y;
        rowA_ = rowB_ = x;
        direction_ = 0;
        return;
    }
    if (dy == 0) {
        rowA_ = std::min(rowA_, x);
        rowB_ = std::max(rowB_, x);
        return;
    }
    EndRow();
    if (direction_ != 0 && dy != direction_) {
        // Turning back: a raster row could meet the path twice, in two runs.
        PaintStretch();
        // The new stretch has one row so far and may go on either way; its next vertical step sets
        // the direction.
        direction_ = 0;
    } else {
        direction_ = int32_t(dy);
    }
    rowY_ = y;
    rowA_ = rowB_ = x;
}

// Painting lags one row behind, because PaintRow prunes a row by the neighbours on both sides. The
// finished row becomes pending, and the former pending one is painted and kept as its predecessor.
void StampPath::EndRow() {
    const PathRow row{rowY_, rowA_, rowB_};
    if (hasPending_)
        PaintRow(pending_, hasBefore_ ? &before_ : nullptr, &row);
    before_ = pending_;
    hasBefore_ = hasPending_;
    pending_ = row;
    hasPending_ = true;
}

const std::vector<int32_t>* StampPath::RowsThatLead(int32_t side, int64_t up, int64_t down) {
    // A row's end at stamp row r is passed by the row above's at r + 1 when the outline sticks out
    // at r by no more than that row's lead over it, and by the row below's at r - 1 when it sticks
    // out at r - 1 by more than this row's lead over that one (ties go to the row above, so that no
    // two rows leave a column to each other). Leads beyond the bounds keep more rows.
    constexpr int64_t kAll = INT64_MIN; // never passed
    // Bounding can only keep more rows: a lead of 5 is treated as 2, and one below -3 as never
    // passed. Six values from -3 to 2 plus "never" make the kLeads = 7 cases for each neighbour.
    const int64_t p = up == kNoRow || up < -kLead - 1 ? kAll : std::min<int64_t>(up, kLead);
    const int64_t q = down == kNoRow || -down > kLead ? kAll : std::max<int64_t>(-down, -kLead - 1);
    const size_t pi = p == kAll ? 0 : size_t(p + kLead + 2);
    const size_t qi = q == kAll ? size_t(kLeads - 1) : size_t(q + kLead + 1);
    // Side, upper and lower case form one index; the largest is (1 * 7 + 6) * 7 + 6 = 97, the last
    // of the 98 lists.
    const size_t key = (size_t(side) * kLeads + pi) * kLeads + qi;
    std::vector<int32_t>& list = leadRows_[key];
    // Lists are kept for the life of the path and depend on rowLeft and rowRight, so the stamp
    // must not be rebuilt while a path is open.
    if (leadRowsMade_[key])
        return &list;
    const std::vector<int32_t>& ends = side == 0 ? ap_.rowLeft : ap_.rowRight;
    // Outward means a smaller column on the left side and a larger one on the right; the sign lets
    // one test serve both.
    const int64_t sign = side == 0 ? 1 : -1;
    // How far stamp row i sticks out past row i + 1.
    auto out = [&](size_t i) { return sign * (int64_t(ends[i + 1]) - ends[i]); };
    const size_t n = ends.size();
    try {
        list.clear();
        for (size_t i = 0; i < n; ++i) {
            const bool passedAbove = p != kAll && i + 1 < n && out(i) <= p;
            const bool passedBelow = q != kAll && i > 0 && out(i - 1) > q;
            if (!passedAbove && !passedBelow)
                list.push_back(int32_t(i));
        }
    } catch (const std::bad_alloc&) {
        // The made flag stays false, so a later call tries again, while null sends PaintRow
        // through all stamp rows.
        list.clear();
        return nullptr;
    }
    leadRowsMade_[key] = true;
    return &list;
}

// Merges one path row into the low and high columns of the raster rows it reaches; the pixels are
// written later by PaintStretch.
void StampPath::PaintRow(const PathRow& row, const PathRow* before, const PathRow* after) {
    // Within a stretch the points of a row are neighbours and the rows follow one another, and the
    // stamp's neighbouring rows share a column: every raster row's union is a single run.
    const int32_t h = ap_.rasterHeight;
    const int64_t first = std::max<int64_t>(0, int64_t(row.y) + rowMin_);
    const int64_t last = std::min<int64_t>(h - 1, int64_t(row.y) + rowMax_);
    if (first > last)
        return;
    // Columns far beyond the raster change nothing painted; the bound keeps the sums in range.
    auto near = [](int32_t v) { return std::clamp(v, -(1 << 30), 1 << 30); };
    const int32_t a = near(row.a), b = near(row.b);
    const PathRow* above = nullptr;
    const PathRow* below = nullptr;
    // The predecessor is above on a downward stretch and below on an upward one, so the neighbours
    // are sorted by their row.
    for (const PathRow* n : {before, after})
        if (n && int64_t(n->y) == int64_t(row.y) - 1)
            above = n;
        else if (n && int64_t(n->y) == int64_t(row.y) + 1)
            below = n;
    const int32_t* left = ap_.rowLeft.data();
    const int32_t* right = ap_.rowRight.data();
    int32_t* lo = rows_.lo.data();
    int32_t* hi = rows_.hi.data();
    const int64_t base = int64_t(row.y) + rowMin_; // raster row of stamp row 0
    const std::vector<int32_t>* leftRows = nullptr;
    const std::vector<int32_t>* rightRows = nullptr;
    if (above || below) {
        // Only where this row's ends stick out past its neighbours' can they make the run's ends.
        leftRows = RowsThatLead(0, above ? int64_t(a) - near(above->a) : kNoRow,
                                below ? int64_t(a) - near(below->a) : kNoRow);
        // The difference is mirrored for the right end, so a positive lead again means that the
        // neighbour reaches further out.
        rightRows = RowsThatLead(1, above ? int64_t(near(above->b)) - b : kNoRow,
                                 below ? int64_t(near(below->b)) - b : kNoRow);
    }
    if (leftRows && rightRows) {
        for (const int32_t i : *leftRows)
            if (const int64_t y = base + i; y >= first && y <= last)
                lo[y] = std::min(lo[y], a + left[i]);
        for (const int32_t i : *rightRows)
            if (const int64_t y = base + i; y >= first && y <= last)
                hi[y] = std::max(hi[y], b + right[i]);
    } else {
        // With no neighbouring row, or without the lists, each stamp row inside the raster is
        // merged; `from` skips the stamp rows above its top.
        const size_t n = size_t(last - first + 1), from = size_t(first - base);
        for (size_t i = 0; i < n; ++i) {
            lo[size_t(first) + i] = std::min(lo[size_t(first) + i], a + left[from + i]);
            hi[size_t(first) + i] = std::max(hi[size_t(first) + i], b + right[from + i]);
        }
    }
    paintedLo_ = std::min(paintedLo_, int32_t(first));
    paintedHi_ = std::max(paintedHi_, int32_t(last));
}

// The pending row is painted without a successor, then the gathered runs go to the raster.
void StampPath::PaintStretch() {
    if (hasPending_)
        PaintRow(pending_, hasBefore_ ? &before_ : nullptr, nullptr);
    hasPending_ = hasBefore_ = false;
    for (int32_t y = paintedLo_; y <= paintedHi_; ++y) {
        int32_t& lo = rows_.lo[size_t(y)];
        int32_t& hi = rows_.hi[size_t(y)];
        if (lo <= hi)
            ap_.FillSpan(lo, hi, y, set_ != 0);
        // Restores the empty run, so the next stretch or path starts clean in the shared rows.
        lo = INT32_MAX;
        hi = INT32_MIN;
    }
    paintedLo_ = INT32_MAX;
    paintedHi_ = INT32_MIN;
}

// In the union mode the last point was not plotted by PlotStamp, so SkipPlot records it.
// Afterwards the mode is kSteps and a second call, such as the destructor's, does nothing more.
void StampPath::Finish() {
    if (mode_ == Mode::kUnion && any_) {
        EndRow();
        PaintStretch();
        ap_.SkipPlot(x_, y_, paint_);
    }
    mode_ = Mode::kSteps;
    any_ = false;
}
