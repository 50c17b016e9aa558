// Tracing of a plot's 1-bit raster into outlines: chains of background pixels that run along the
// copper edges, in two passes of opposite turning sense from each start pixel; the raster's grey
// thumbnail and the view of the visited pixels.
#include "base/Memory.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

using layer::PixelKey;
using layer::PixelSet;

namespace {

// Neighbour k as (dx, dy); Y grows downwards.
constexpr int kNeighbourX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// Counting k up goes counter-clockwise on the screen: 0 lower left, 1 below, 2 lower right, 3
// right, 4 upper right, 5 above, 6 upper left, 7 left. The start tables and the turns of TraceStep
// rely on this order.
constexpr int kNeighbourY[8] = {1, 1, 1, 0, -1, -1, -1, 0};
// First neighbour to try by the last move, indexed (dy + 1) * 3 + (dx + 1).
constexpr int kStartA[9] = {1, 2, 2, 0, 7, 4, 7, 6, 5};
constexpr int kStartB[9] = {3, 4, 5, 2, 3, 6, 1, 0, 7};

// Keys for outlines whose first pixel's key is already taken. The counter is shared by all plots,
// and the atomic step gives each caller a different number.
std::atomic<uint64_t> OutlineKeyCounter{0x4000400040004000ULL};

// A point is two int32 values, hence 8 bytes each plus 16 spare. Returns null for a negative count
// or a size that does not fit the allocator's 32-bit argument.
int32_t* AllocPoints(int64_t count) {
    const int64_t bytes = count * 8 + 16;
    if (count < 0 || bytes > 0xFFFFFFFFLL)
        return nullptr;
    return static_cast<int32_t*>(MemAlloc(static_cast<uint32_t>(bytes)));
}

void FreePoints(int32_t*& points) {
    MemFreeAndNull(reinterpret_cast<void**>(&points));
}

void Reverse(int32_t* points, int32_t count) {
    for (int32_t i = 0, j = count - 1; i < j; ++i, --j) {
        std::swap(points[2 * i], points[2 * j]);
        std::swap(points[2 * i + 1], points[2 * j + 1]);
    }
}

// Needs at least one point, since the first one seeds the box.
void Bounds(TracedOutline& o) {
    o.minX = o.maxX = o.points[0];
    o.minY = o.maxY = o.points[1];
    for (int32_t i = 1; i < o.count; ++i) {
        o.minX = std::min(o.minX, o.points[2 * i]);
        o.maxX = std::max(o.maxX, o.points[2 * i]);
        o.minY = std::min(o.minY, o.points[2 * i + 1]);
        o.maxY = std::max(o.maxY, o.points[2 * i + 1]);
    }
}

bool SamePoint(const TracedOutline& a, int32_t i, const TracedOutline& b, int32_t j) {
    return a.points[2 * i] == b.points[2 * j] && a.points[2 * i + 1] == b.points[2 * j + 1];
}

// Ends that touch, also diagonally, count as closed, because a run stops before it steps onto a
// visited pixel and so need not repeat its first point.
bool EndsNear(const TracedOutline& o) {
    if (o.count < 2)
        return false;
    const int32_t n = o.count - 1;
    return std::abs(o.points[2 * n] - o.points[0]) <= 1 && std::abs(o.points[2 * n + 1] - o.points[1]) <= 1;
}

// The first index and the count are in points, not in int32 values.
void Copy(int32_t* to, const int32_t* from, int32_t first, int32_t count) {
    std::memcpy(to, from + 2 * first, static_cast<size_t>(count) * 8);
}

// Moves the trace by one pixel. The neighbours are tried in turn until one is background, not yet
// visited, and has copper at the neighbour next in the turning sense; that copper keeps the run on
// the edge. False ends the run: at the raster's border, with no such neighbour, or when the point
// cannot be added.
bool TraceStep(PlotContext& plot, const int* startTable, int turn) {
    const int64_t x = plot.traceX;
    const int64_t y = plot.traceY;
    // Both edges stop the run, so candidates and guides never leave the raster.
    if (x <= 0 || y <= 0 || x >= plot.rasterWidth - 1 || y >= plot.rasterHeight - 1 ||
        !plot.EnsureVisitedBits())
        return false;
    const int64_t dx = std::clamp<int64_t>(x - plot.tracePrevX, -1, 1);
    const int64_t dy = std::clamp<int64_t>(y - plot.tracePrevY, -1, 1);
    // After a step to the right dx is 1 and dy 0, so the index is 5 and table A starts at
    // neighbour 4, the upper right. At the start of a run both are 0 and index 4 gives 7, the
    // left.
    int k = startTable[(dy + 1) * 3 + (dx + 1)];
    const uint8_t* raster = plot.rasterBits;
    const uint8_t* visited = plot.visitedBits;
    const int32_t stride = plot.rasterStride;
    for (int i = 0; i < 8; ++i) {
        const int g = (k + turn) & 7;
        const int64_t cx = x + kNeighbourX[k];
        const int64_t cy = y + kNeighbourY[k];
        if (!PixelSet(raster, stride, cx, cy) &&
            PixelSet(raster, stride, x + kNeighbourX[g], y + kNeighbourY[g]) &&
            !PixelSet(visited, stride, cx, cy)) {
            plot.tracePrevX = x;
            plot.tracePrevY = y;
            plot.traceX = cx;
            plot.traceY = cy;
            return plot.AppendTracePoint();
        }
        // The guide just tested becomes the next candidate, so eight rounds go once around the
        // pixel.
        k = g;
    }
    return false;
}

// Clears copper pixels without a copper neighbour in the four directions.
void EraseIsolatedPixels(uint8_t* bits, int32_t width, int32_t height, int32_t stride) {
    // Leaves a frame two pixels wide untouched. Erasing in place is sound because an erased pixel
    // has no copper neighbour whose own test could change.
    for (int32_t y = 2; y <= height - 3; ++y) {
        const uint8_t* row = bits + static_cast<size_t>(y) * stride;
        for (int32_t x = 2; x <= width - 3; ++x) {
            // An empty byte has nothing to erase, and in a full one every pixel has a neighbour
            // beside it. The loop's own increment makes the step 8.
            if ((x & 7) == 0 && x + 7 <= width - 3 && (row[x >> 3] == 0x00 || row[x >> 3] == 0xFF)) {
                x += 7;
                continue;
            }
            if (!PixelSet(bits, stride, x, y))
                continue;
            if (PixelSet(bits, stride, x + 1, y))
                continue;
            if (!PixelSet(bits, stride, x, y + 1) && !PixelSet(bits, stride, x, y - 1) &&
                !PixelSet(bits, stride, x - 1, y))
                layer::ClearPixel(bits, stride, x, y);
            ++x; // the clear right neighbour cannot be isolated copper
        }
    }
}

// True when the bytes holding the pixel and its left and right neighbours, in its row and the rows
// above and below, are all zero: no copper near enough for a trace.
bool NoCopperNear(const uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    // The neighbours can lie in the next byte: x = 8 looks at bytes 0 and 1, x = 9 only at byte 1,
    // x = 15 at bytes 1 and 2. The pixel must not be on the raster's border, or the bytes and rows
    // read would lie outside it.
    const int32_t b0 = (x - 1) >> 3;
    const int32_t b1 = (x + 1) >> 3;
    for (int32_t r = y - 1; r <= y + 1; ++r) {
        const uint8_t* row = bits + static_cast<size_t>(r) * stride;
        for (int32_t b = b0; b <= b1; ++b)
            if (row[b] != 0)
                return false;
    }
    return true;
}

} // namespace

// A turn of 7 is one step back modulo 8. To move right (3) the guide is the lower right (2), so
// the copper stays on the right of the direction of travel.
bool PlotContext::TraceStepA() {
    return TraceStep(*this, kStartA, 7);
}

// Turns the other way: to move right the guide is the upper right (4), so the copper stays on the
// left and the run leaves the start pixel in the opposite direction to TraceStepA.
bool PlotContext::TraceStepB() {
    return TraceStep(*this, kStartB, 1);
}

// Keeps the copper on the same side as TraceStepB but ignores the last move: the cases are tried
// in fixed order and the first that fits wins.
bool PlotContext::TraceStepFourWay() {
    const int64_t x = traceX;
    const int64_t y = traceY;
    if (x <= 0 || y <= 0 || x >= rasterWidth - 1 || y >= rasterHeight - 1 || !EnsureVisitedBits())
        return false;
    auto S = [&](int64_t px, int64_t py) { return PixelSet(rasterBits, rasterStride, px, py); };
    auto V = [&](int64_t px, int64_t py) { return PixelSet(visitedBits, rasterStride, px, py); };
    // Each case: the copper pixel that guides, and the background pixel moved to.
    struct Case {
        int sx, sy, mx, my;
    };
    static constexpr Case kCases[8] = {{-1, 1, -1, 0}, {-1, 0, -1, -1}, {-1, -1, 0, -1}, {0, -1, 1, -1},
                                       {1, -1, 1, 0},  {1, 0, 1, 1},    {1, 1, 0, 1},    {0, 1, -1, 1}};
    for (const Case& c : kCases) {
        if (S(x + c.sx, y + c.sy) && !S(x + c.mx, y + c.my) && !V(x + c.mx, y + c.my)) {
            tracePrevX = x;
            tracePrevY = y;
            traceX = x + c.mx;
            traceY = y + c.my;
            return AppendTracePointFromStart();
        }
    }
    return false;
}

// The list's records own their point arrays and side lists, so both are released before the
// records are dropped. A list with another element type is only emptied, as its records cannot be
// read as outlines.
void PlotContext::ClearOutlines() {
    if (!outlines)
        return;
    if (!layer::Holds<TracedOutline>(outlines.get())) {
        outlines->Clear();
        return;
    }
    outlines->Lock();
    TracedOutline o;
    for (int32_t i = 0; i < outlines->Count(); ++i) {
        if (!outlines->GetAt(i, &o))
            continue;
        FreePoints(o.points);
        delete o.sideList;
    }
    outlines->Clear();
    outlines->Unlock();
}

// Returns false when the two were joined and true when nothing changed, so the caller still owns
// the added points. On success the joined outline is stored under the key and both old point
// arrays are freed.
bool MergeOutline(KeyedArray* list, TracedOutline& stored, TracedOutline& added, uint64_t key) {
    if (!layer::Holds<TracedOutline>(list) || stored.count < 1 || added.count < 1)
        return true;
    TracedOutline result = stored;
    int32_t* points = nullptr;
    if (stored.oriented == added.oriented) {
        const TracedOutline* first = nullptr;
        const TracedOutline* second = nullptr;
        if (SamePoint(added, added.count - 1, stored, 0)) {
            first = &added;
            second = &stored;
        } else if (SamePoint(stored, stored.count - 1, added, 0)) {
            first = &stored;
            second = &added;
        } else {
            return true;
        }
        // The shared point is kept once: 5 and 4 points give 8.
        const int32_t n = first->count + second->count - 1;
        points = AllocPoints(n);
        if (points == nullptr)
            return true;
        Copy(points, first->points, 0, first->count);
        Copy(points + 2 * first->count, second->points, 1, second->count - 1);
        result.count = n;
        result.points = points;
        if (!result.oriented) {
            Reverse(points, n);
            result.oriented = 1;
        }
        // Outlines of equal sense close only when the first and last points are the same, while
        // those of opposite sense below need only touch.
        result.closed = SamePoint(result, n - 1, result, 0) ? 1 : 0;
    } else {
        // The two run in opposite directions, so one must be turned round; the oriented one keeps
        // its direction.
        TracedOutline& flagged = stored.oriented ? stored : added;
        TracedOutline& other = stored.oriented ? added : stored;
        const int32_t n = flagged.count + other.count - 1;
        if (SamePoint(flagged, 0, other, 0)) {
            points = AllocPoints(n);
            if (points == nullptr)
                return true;
            // Both start at the same pixel P, as the two passes from one start pixel can: other
            // P,a,b and flagged P,c,d become b,a,P,c,d.
            Copy(points, other.points, 0, other.count);
            Reverse(points, other.count);
            Copy(points + 2 * other.count, flagged.points, 1, flagged.count - 1);
        } else if (SamePoint(flagged, flagged.count - 1, other, other.count - 1)) {
            points = AllocPoints(n);
            if (points == nullptr)
                return true;
            Copy(points, flagged.points, 0, flagged.count);
            // Both end at the same point P: flagged c,d,P is followed by other a,b,P read
            // backwards from its last but one point, giving c,d,P,b,a.
            for (int32_t i = other.count - 2, j = flagged.count; i >= 0; --i, ++j) {
                points[2 * j] = other.points[2 * i];
                points[2 * j + 1] = other.points[2 * i + 1];
            }
        } else {
            return true;
        }
        result = flagged;
        result.count = n;
        result.points = points;
        result.oriented = 1;
        result.closed = EndsNear(result) ? 1 : 0;
    }
    result.minX = std::min(stored.minX, added.minX);
    result.minY = std::min(stored.minY, added.minY);
    result.maxX = std::max(stored.maxX, added.maxX);
    result.maxY = std::max(stored.maxY, added.maxY);
    result.byteLength = static_cast<uint32_t>(result.count) * 8;
    result.sideList = stored.sideList;
    // The old arrays are freed only after the insert has worked, since until then the list's
    // record still points to the stored one.
    if (list->Insert(key, &result) == KeyedArray::kFailed) {
        FreePoints(points);
        return true;
    }
    FreePoints(stored.points);
    FreePoints(added.points);
    return false;
}

// Copies the current trace into an outline of its own and either joins it to the last one added or
// stores it as new. Stored outlines always end up oriented, so the copper lies on the same side of
// their direction.
bool PlotContext::AddTracedOutline(KeyedArray* list) {
    const int64_t n = tracePointCount;
    if (n <= 0 || !layer::Holds<TracedOutline>(list) || n > 0x7FFFFFF)
        return false;
    TracedOutline o;
    o.points = AllocPoints(n);
    if (o.points == nullptr)
        return false;
    std::memcpy(o.points, tracePoints, static_cast<size_t>(n) * 8);
    o.count = static_cast<int32_t>(n);
    o.byteLength = tracePointBytes;
    Bounds(o);
    o.closed = EndsNear(o) ? 1 : 0;
    o.oriented = traceOuter ? 1 : 0;

    list->Lock();
    // Only open outlines are joined, and only with the last one stored. This is how the second
    // pass from a start pixel completes the first. After a join lastOutlineKey stays, so the
    // longer outline can take in a further piece.
    if (!o.closed && lastOutlineKey != 0) {
        TracedOutline stored;
        if (list->Lookup(static_cast<uint64_t>(lastOutlineKey), &stored) && !stored.closed &&
            !MergeOutline(list, stored, o, static_cast<uint64_t>(lastOutlineKey))) {
            list->Unlock();
            return true;
        }
    }
    // The key comes from the pixel where the trace began, so it is taken before the points may be
    // reversed.
    uint64_t key = PixelKey(o.points[0], o.points[1]);
    if (list->Find(key) >= 0)
        key = OutlineKeyCounter.fetch_add(1);
    lastOutlineKey = static_cast<int64_t>(key);
    if (!traceOuter) {
        Reverse(o.points, o.count);
        o.oriented = 1;
    }
    const bool stored = list->Insert(key, &o) != KeyedArray::kFailed;
    list->Unlock();
    // The list did not take the record, so the points are still owned here. The false result ends
    // the whole tracing.
    if (!stored)
        FreePoints(o.points);
    return stored;
}

// Scans the raster row by row for background pixels beside copper and follows the edge from each
// in both directions. False means a missing raster, no memory or an outline that could not be
// stored; outlines already added then stay in the list.
bool PlotContext::TraceRasterContours() {
    if (!UnpackRaster() || rasterWidth <= 0 || rasterHeight <= 0 || !EnsureVisitedBits())
        return false;
    if (tracePoints == nullptr ? !InitTracePoints() : !ResetTracePoints())
        return false;
    if (!outlines)
        outlines = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(TracedOutline)), 1, 1000);
    ClearOutlines();
    if (regionList)
        regionList->Clear();

    // This changes the plot's raster itself, not a copy, so lone copper pixels are gone for later
    // readers of these bits too.
    EraseIsolatedPixels(rasterBits, rasterWidth, rasterHeight, rasterStride);
    lastOutlineKey = 0;

    // The border pixels are left out because TraceStep stops there at once.
    for (int32_t y = 1; y <= rasterHeight - 2; ++y) {
        const uint8_t* row = rasterBits + static_cast<size_t>(y) * rasterStride;
        for (int32_t x = 1; x <= rasterWidth - 2; ++x) {
            const int32_t b = x >> 3;
            if ((x & 7) == 0 && row[b] == 0xFF) { // solid copper
                x += 7;
                continue;
            }
            if (PixelSet(rasterBits, rasterStride, x, y) || PixelSet(visitedBits, rasterStride, x, y))
                continue;
            // A cheap test that may let a pixel through whose byte holds copper further off; the
            // trace then finds no guide and stays at one point.
            if (NoCopperNear(rasterBits, rasterStride, x, y))
                continue;
            // An edge that does not close is met somewhere in its middle, so the first pass
            // follows one arm and the second the other. Pixels visited by the first pass stay
            // blocked for the second.
            for (int pass = 0; pass < 2; ++pass) {
                traceX = tracePrevX = x;
                traceY = tracePrevY = y;
                ResetTracePoints();
                while (pass == 0 ? TraceStepA() : TraceStepB()) {
                }
                if (tracePointCount >= 2) {
                    traceOuter = pass == 0 ? 1 : 0;
                    if (!AddTracedOutline(outlines.get()))
                        return false;
                } else if (tracePointCount == 1) {
                    // A run that went nowhere gives its pixel back, so that a later run may pass
                    // through it.
                    layer::ClearPixel(visitedBits, rasterStride, tracePoints[0], tracePoints[1]);
                }
            }
        }
    }
    return true;
}

// ---- raster views --------------------------------------------------------------------------------

namespace {

// Each thumbnail pixel shows the share of background in the raster block it covers: black for
// solid copper, 253 for none. With 1000 raster columns on 100 pixels, pixel 3 covers columns 30 to
// 39.
void RenderGrey(const uint8_t* bits, int32_t rasterWidth, int32_t rasterHeight, int32_t rasterStride,
                int32_t width, int32_t height, uint32_t* pixels) {
    std::memset(pixels, 0, static_cast<size_t>(width) * height * 4);
    const float sx = static_cast<float>(rasterWidth) / static_cast<float>(width);
    const float sy = static_cast<float>(rasterHeight) / static_cast<float>(height);
    auto start = [](int32_t i, float s, int32_t limit) {
        return std::min(static_cast<int32_t>(static_cast<float>(i) * s), limit);
    };
    auto end = [](int32_t i, float s, int32_t limit) {
        return std::min(static_cast<int32_t>(static_cast<double>(i + 1) * static_cast<double>(s)), limit);
    };
    for (int32_t i = 0; i < height; ++i) {
        const int32_t r0 = start(i, sy, rasterHeight);
        const int32_t r1 = end(i, sy, rasterHeight);
        if (r1 <= r0)
            continue;
        for (int32_t j = 0; j < width; ++j) {
            const int32_t c0 = start(j, sx, rasterWidth);
            const int32_t c1 = end(j, sx, rasterWidth);
            if (c1 <= c0)
                continue;
            int64_t clear = 0;
            for (int32_t r = r0; r < r1; ++r) {
                const uint8_t* row = bits + static_cast<size_t>(r) * rasterStride;
                int32_t c = c0;
                // Single pixels lead up to a byte boundary, whole bytes are then counted at once,
                // and single pixels finish: columns 5 to 19 are read as 5-7, the byte 8-15, and
                // 16-19.
                for (; c < c1 && (c & 7) != 0; ++c)
                    clear += PixelSet(bits, rasterStride, c, r) ? 0 : 1;
                for (; c + 8 <= c1; c += 8)
                    clear += 8 - std::popcount(row[c >> 3]);
                for (; c < c1; ++c)
                    clear += PixelSet(bits, rasterStride, c, r) ? 0 : 1;
            }
            if (clear > 0) {
                const auto area = static_cast<double>(r1 - r0) * (c1 - c0);
                // With 25 of 100 pixels clear this is 63.49, cut to 63, and the multiplication
                // spreads it to the three colour channels as 0x3F3F3F.
                const uint32_t g = static_cast<uint32_t>(static_cast<int64_t>(clear * 253.999 / area)) & 0xFF;
                pixels[static_cast<size_t>(i) * width + j] = g * 0x010101u;
            }
        }
    }
}

} // namespace

void PlotContext::RenderGreyThumbnail(int32_t width, int32_t height, uint32_t* pixels) const {
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    // The buffer may hold the bits that RasterForReading returns, so it must live until the
    // rendering is done. Without a raster the caller's pixels are left as they were.
    std::vector<uint8_t> unpacked;
    if (const uint8_t* bits = RasterForReading(unpacked))
        RenderGrey(bits, rasterWidth, rasterHeight, rasterStride, width, height, pixels);
}

// Returns a null image for an empty size or when memory runs out. When the raster cannot be read
// the image is black, because the buffer starts at zero.
QImage PlotContext::MakeThumbnail(int32_t width, int32_t height) const {
    if (width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    std::vector<uint32_t> pixels;
    try {
        pixels.assign(static_cast<size_t>(width) * height, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    RenderGreyThumbnail(width, height, pixels.data());
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + static_cast<size_t>(y) * width,
                    static_cast<size_t>(width) * 4);
    return image;
}

void PlotContext::ShowRasterPixels() {
    if (canvas == nullptr || rasterWidth <= 0 || rasterHeight <= 0)
        return;
    SetBrushColor(0xFFFFFF);
    // The fill goes straight to the canvas, so lines still in the buffer are drawn first and end
    // up under it.
    PolylineBuffer::FlushContinue();
    const ScreenPoint a = Place(0, 0);
    const ScreenPoint b = Place(rasterWidth, rasterHeight);
    // The view may place the raster's far corner left of or above its origin, so the corners are
    // put in order.
    canvas->FillRect({std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)},
                     0xFFFFFF);
    if (rasterViewSuppressed || visitedBits == nullptr)
        return;
    SetPenColor(0xFF0000);
    SetPenWidth(0);
    for (int32_t y = 0; y < rasterHeight; ++y) {
        const uint8_t* row = visitedBits + static_cast<size_t>(y) * rasterStride;
        for (int32_t x = 0; x < rasterWidth; ++x) {
            if ((x & 7) == 0 && row[x >> 3] == 0) {
                x += 7;
                continue;
            }
            if (!PixelSet(visitedBits, rasterStride, x, y))
                continue;
            const ScreenPoint p = Place(x, y);
            // A line from the pixel to itself draws a single dot.
            PolylineBuffer::MoveTo(p.x, p.y);
            PolylineBuffer::LineTo(p.x, p.y);
        }
    }
    PolylineBuffer::FlushContinue();
}
