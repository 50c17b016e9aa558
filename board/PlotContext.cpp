/*
 * Keeps the working state of one plotted layer: its raster, the growing buffers for trace points
 * and elements, and the numbers that take layer coordinates to the screen. Init releases what was
 * held, resets the fields and copies a bitmap if given one; a raster can also be adopted packed,
 * or as a paint function that runs when the pixels are first wanted. The raster then moves one
 * way, from pending paint to packed bytes to plain bytes in rasterBits. SetView turns placement,
 * shift and rotation into the offsets S and Sd use, so it must run before them and again after a
 * change of placement.
 */
#include "board/PlotContext.h"

#include "base/ColorMap.h"
#include "base/Memory.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "formats/GerberRaster.h"
#include "formats/PlotPrimitive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kTraceBufferBytes = 0x80000;

// 32 bytes for each pixel of width plus height, with kTraceBufferBytes as the floor: 0x4000 * 32
// is exactly 0x80000, so the two branches meet without a jump. A 10000 x 10000 raster gets 20000 *
// 32 = 640000 bytes. The sum is taken in 64 bits so that two large sides cannot overflow.
uint32_t TraceBufferBytesFor(int32_t width, int32_t height) {
    const int64_t sum = static_cast<int64_t>(width) + height;
    if (sum < 0x4000)
        return kTraceBufferBytes;
    return static_cast<uint32_t>(std::min<int64_t>(sum * 32, 0x7FFFFFFF));
}

} // namespace

bool IsGerberLayerKind(int32_t kind) {
    return kind >= 9 && kind <= 22;
}

// A chord spanning twice the angle h strays from the circle by radius * (1 - cos h), so
// acos((radius - tolerance) / radius) is the largest h allowed and pi / h the chords in a full
// turn. Radius 100 with tolerance 1 gives 22.2, plus 3 is 25.2, and clearing the low bit makes it
// 24. A result of 0 means the circle is too small to divide.
int32_t CircleSegmentCount(double radius, double tolerance, int32_t maxSegments) {
    if (radius <= ArcPrecision * 1.1)
        return 0;
    const double turns = kPi / std::acos((radius - tolerance) / radius) + 3.0;
    // Guard the conversion: a tolerance above the radius gives NaN, a tiny one a huge count.
    if (!(turns < 2147483647.0))
        return maxSegments;
    // The mask clears the lowest bit, so the count is even.
    const int32_t n = static_cast<int32_t>(turns) & 0x7FFFFFFE;
    if (n > maxSegments)
        return maxSegments;
    return std::max(n, 6);
}

// For v >= 0, the amount that brings v to the nearest whole dot: 2.3 gives -0.3 and 2.7 gives 0.3.
// For negative v the sign is turned round, so -2.3 also gives -0.3, except close to a half, where
// -2.5 gives 0.5. The 1e-6 makes a value that rounding error left just under a half go up like the
// half itself.
double SubDotCorrection(double v) {
    const double c = std::floor(v + 1e-6 + 0.5) - v;
    if (v >= 0)
        return c;
    return (c >= 0.499 && c <= 0.501) ? c : -c;
}

double GetDefaultFeedRate() {
    return 0.0;
}
double GetToolZOffset(int32_t /*tool*/) {
    return 0.0;
}
bool ProcessLayerGeometry(PlotContext* /*plot*/) {
    return true;
}

// ---- life cycle ---------------------------------------------------------------------------------

void PlotContext::ResetFields() {
    // Overwrites without freeing, so Release must come first: ClearUndoStack, for one, takes the
    // number of levels to free from undoDepth, which is zeroed here. The heap buffers such as
    // rasterBits and tracePoints are left to Release. Defaults other than zero matter too: rotCos
    // 1 with rotSin 0 is no rotation, and the image scales of 1 change nothing.
    originX = originY = 0;
    mode = 0;
    hasBitmap = false;
    rasterWidth = rasterHeight = rasterStride = 0;
    rasterSize = 0;
    canvas = nullptr;
    placeX = placeY = 0;
    traceX = traceY = traceStartX = traceStartY = tracePrevX = tracePrevY = 0;
    traceMaxX = traceMinX = traceMaxY = traceMinY = 0;
    tracePointBytes = tracePointCapacity = 0;
    tracePointCount = 0;
    allocFailed = 0;
    layerKind = 0;
    toolDiameter = 0;
    clipEnabled = 0;
    std::fill(std::begin(clipRect), std::end(clipRect), 0);
    segmentPoints = nullptr;
    shiftX = shiftY = baseOriginX = baseOriginY = 0;
    screenOffsetX = screenOffsetY = screenOffsetYMirrored = 0;
    screenFarX = screenFarY = screenFarYMirrored = 0;
    farX = farY = placedX = placedY = 0;
    scrollX = scrollY = screenBaseX = screenBaseY = 0;
    view = ViewState{};
    rubOutIndex = -1;
    rubOutWidth = 0;
    rubOutStep = 100.0;
    lastOutlineKey = 0;
    traceOuter = 0;
    linesProcessed = rasterViewSuppressed = 0;
    elementCapacity = elementLength = 0;
    elementCount = pendingRunCount = 0;
    lastElementOffset = 0;
    lastRunValid = 0;
    fileName.clear();
    shortName.clear();
    showArcRadii = 0;
    drill = nullptr;
    pnpList = nullptr;
    rotated = 0;
    rotCos = 1.0;
    rotSin = rotAngle = rotCentreX = rotCentreY = 0;
    rotCentreIntX = rotCentreIntY = 0;
    mirrorY = machineBottom = 0;
    deskYBase = extentX = extentY = 0;
    imageScaleMode = 0;
    imageScaleX = imageScaleY = 1.0;
    imageDpiX = imageDpiY = 1000.0;
    dispenseLayer = shrinkFlashes = 0;
    flashShrink = 0;
    boardLeft = boardTop = boardRight = boardBottom = 0;
    textMirrored = 0;
    textMirrorBase = 0;
    distanceClampCount = 0;
    pitchX = pitchY = 0;
    dispenserData = nullptr;
    writerAperture = writerDCode = -1;
    gerberWriter.Reset();
    gerberWriter.exportMode = 0;
    gerberWriter.mirrorFlags = 0;
    contourViews.clear();
    std::fill(std::begin(editRect), std::end(editRect), 0.0);
    undoDepth = editCount = editSpare = 0;
    editMarkOutside = 0;
    dispenserFlag = 0;
    dispenserIndex = -1;
    positiveImage = 1;
    altColours = 0;
}

// Returns the trace buffer when a bitmap was loaded. Null does not by itself mean failure: without
// a bitmap the context is still set up, and a raster can be handed over later through one of the
// adopting methods. The name, dispenser data and raster limits are optional.
int32_t* PlotContext::Init(int32_t plotMode, double x, double y, const MonoRows* bitmap, double shiftXDots,
                           double shiftYDots, const PrimitiveList* sourcePrimitives, const char* name,
                           void* dispenser, const GerberRaster* raster) {
    Release();
    ResetFields();
    if (name != nullptr) {
        fileName.assign(name, strnlen(name, 260));
        // The colon counts as a separator as well, so "C:top.gbr" gives "top.gbr". With no
        // separator the whole name is used.
        const size_t slash = fileName.find_last_of("/\\:");
        shortName = fileName.substr(slash == std::string::npos ? 0 : slash + 1, 255);
    }
    dispenserData = dispenser;
    if (raster != nullptr) {
        const double dpi = LiveViewState.RasterDpi;
        boardLeft = raster->minX / dpi;
        boardTop = raster->minY / dpi;
        boardRight = raster->maxX / dpi;
        boardBottom = raster->maxY / dpi;
        positiveImage = raster->IsPositiveImage() ? 1 : 0;
    }
    originX = baseOriginX = x;
    originY = baseOriginY = y;
    mode = plotMode;
    shiftX = shiftXDots;
    shiftY = shiftYDots;
    outlines = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(TracedOutline)), 1, 1000);
    primitives.reset();
    // The context works on its own copy of the primitives. If memory runs out the pointer stays
    // null and Init carries on without them.
    if (sourcePrimitives != nullptr) {
        try {
            primitives = std::make_unique<PrimitiveList>(*sourcePrimitives);
        } catch (const std::bad_alloc&) {
        }
    }
    deskYBase = -(DeskMarginBottom + DeskMarginTop);
    if (bitmap == nullptr)
        return nullptr;

    // Set before the bitmap is checked, so it stays true for a bitmap that is then refused;
    // HasRaster tells whether there are pixels.
    hasBitmap = true;
    // Multiplied in 64 bits and then held to what rasterSize can store. The bitmap must really
    // contain that many bytes, because the copy below reads all of them.
    const int64_t bytes = static_cast<int64_t>(bitmap->height) * bitmap->stride;
    if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->stride <= 0 || bytes > 0xFFFFFFFFLL ||
        static_cast<int64_t>(bitmap->bits.size()) < bytes) {
        return nullptr;
    }
    rasterWidth = bitmap->width;
    rasterHeight = bitmap->height;
    rasterStride = bitmap->stride;
    rasterSize = static_cast<uint32_t>(bytes);
    DropDeferredRaster();
    rasterBits = static_cast<uint8_t*>(MemAlloc(rasterSize));
    if (rasterBits == nullptr)
        return nullptr;
    std::memcpy(rasterBits, bitmap->bits.data(), rasterSize);
    // A raster without a trace buffer is not kept; InitTracePoints has already set allocFailed.
    if (!InitTracePoints()) {
        MemFreeAndNull(reinterpret_cast<void**>(&rasterBits));
        return nullptr;
    }
    return tracePoints;
}

// Frees the buffers and lists, but leaves most plain fields, such as the raster dimensions, at
// their old values; Init follows it with ResetFields. drill and pnpList are only set to null, not
// freed. ClearContours and ClearOutlines run while the lists they belong to still exist.
void PlotContext::Release() {
    FreeDispenserDots();
    FreeDispenserLines();
    dispenserState.Reset();
    ClearUndoStack();
    primitives.reset();
    boxes_.clear();
    regionEdgeCount_ = 0;
    boxBlocks_.clear();
    edgeRuns_.clear();
    boxesFirst_ = nullptr;
    boxesCount_ = boxesChange_ = -1;
    drill = nullptr;
    ClearContours();
    contours.reset();
    pathList.reset();
    markList.reset();
    FreeElementBuffer();
    DeleteBitmap();
    MemFreeAndNull(reinterpret_cast<void**>(&edgeBits));
    ClearOutlines();
    outlines.reset();
    regionList.reset();
    holeList.reset();
    MemFreeAndNull(reinterpret_cast<void**>(&rasterBits));
    packedRaster.Clear();
    DropDeferredRaster();
    MemFreeAndNull(reinterpret_cast<void**>(&visitedBits));
    MemFreeAndNull(reinterpret_cast<void**>(&tracePoints));
    tracePointCapacity = tracePointBytes = 0;
    arcList.reset();
    segmentList.reset();
    gcode.Reset();
    vectorText.Reset();
    pnpList = nullptr;
}

// Allocates nothing itself: it takes over bits, which must come from the base/Memory.h allocator
// because it is later freed with MemFreeAndNull. Passing the current rasterBits is allowed and
// only changes the dimensions. hasBitmap and the trace buffer stay as they are.
bool PlotContext::AllocateRaster(int32_t width, int32_t height, int32_t stride, uint8_t* bits) {
    rasterWidth = width;
    rasterHeight = height;
    rasterStride = stride;
    rasterSize = static_cast<uint32_t>(static_cast<int64_t>(height) * stride);
    // The map is as large as the raster it was made for, and EnsureVisitedBits keeps an existing
    // one without checking its size, so it has to go when the dimensions change.
    MemFreeAndNull(reinterpret_cast<void**>(&visitedBits));
    if (bits == nullptr)
        return false;
    if (rasterBits != bits)
        MemFreeAndNull(reinterpret_cast<void**>(&rasterBits));
    rasterBits = bits;
    packedRaster.Clear();
    DropDeferredRaster();
    return true;
}

// Refused arguments leave the context untouched. The packed data's own size is not compared with
// height * stride here; a mismatch shows up later, when unpacking fails. If only the trace buffer
// cannot be had, the result is false but the raster stays adopted.
bool PlotContext::AdoptPackedRaster(int32_t width, int32_t height, int32_t stride, PackedRaster packed) {
    const int64_t bytes = static_cast<int64_t>(height) * stride;
    if (packed.Empty() || width <= 0 || height <= 0 || stride <= 0 || bytes > 0xFFFFFFFFLL)
        return false;
    MemFreeAndNull(reinterpret_cast<void**>(&rasterBits));
    MemFreeAndNull(reinterpret_cast<void**>(&visitedBits));
    hasBitmap = true;
    rasterWidth = width;
    rasterHeight = height;
    rasterStride = stride;
    rasterSize = static_cast<uint32_t>(bytes);
    packedRaster = std::move(packed);
    DropDeferredRaster();
    return InitTracePoints();
}

// Stores the function without running it; PaintPendingRaster calls it when the pixels are needed.
// It should therefore yield a raster of height * stride bytes, since unpacking checks for that
// size, and whatever it refers to must live until then.
bool PlotContext::AdoptDeferredRaster(int32_t width, int32_t height, int32_t stride,
                                      std::function<PackedRaster()> paint) {
    const int64_t bytes = static_cast<int64_t>(height) * stride;
    if (!paint || width <= 0 || height <= 0 || stride <= 0 || bytes > 0xFFFFFFFFLL)
        return false;
    MemFreeAndNull(reinterpret_cast<void**>(&rasterBits));
    MemFreeAndNull(reinterpret_cast<void**>(&visitedBits));
    packedRaster.Clear();
    hasBitmap = true;
    rasterWidth = width;
    rasterHeight = height;
    rasterStride = stride;
    rasterSize = static_cast<uint32_t>(bytes);
    deferredRaster_ = std::make_shared<DeferredPaint>();
    deferredRaster_->paint = std::move(paint);
    return InitTracePoints();
}

void PlotContext::PaintPendingRaster() const {
    // The local copy keeps the lock and the function alive should deferredRaster_ be dropped while
    // painting.
    const std::shared_ptr<DeferredPaint> deferred = deferredRaster_;
    if (!deferred)
        return;
    // A second caller waits here until the paint is done, then finds the function gone and returns
    // with packedRaster already filled.
    std::lock_guard guard(deferred->lock);
    if (!deferred->paint)
        return;
    PackedRaster painted = deferred->paint();
    // Cleared only after the call, so the paint runs once and what it captured is let go; if it
    // throws, it stays pending and can be tried again.
    deferred->paint = nullptr;
    // Plain bytes take precedence, so a paint that ends after they are in place is thrown away.
    if (rasterBits == nullptr)
        packedRaster = std::move(painted);
}

// Answers without painting: a pending paint counts as a raster even though its result is not known
// yet. Because it takes the same lock, it waits while a paint is running.
bool PlotContext::HasRaster() const {
    if (rasterBits != nullptr)
        return true;
    if (const std::shared_ptr<DeferredPaint> deferred = deferredRaster_) {
        std::lock_guard guard(deferred->lock);
        if (deferred->paint)
            return true;
    }
    return !packedRaster.Empty();
}

// Gives the caller plain bytes while the context keeps its raster packed. On failure out is empty,
// since a failed UnpackInto may have written part of it.
bool PlotContext::CopyRasterBytes(std::vector<uint8_t>& out) const {
    out.clear();
    PaintPendingRaster();
    if (rasterBits != nullptr) {
        out.assign(rasterBits, rasterBits + rasterSize);
        return true;
    }
    if (packedRaster.Empty())
        return false;
    out.resize(rasterSize);
    if (!packedRaster.UnpackInto(out.data(), rasterSize)) {
        out.clear();
        return false;
    }
    return true;
}

// The result points either into the context or into scratch, so the caller must not free it and
// must keep scratch unchanged while reading. A packed raster is unpacked again at each call; for
// repeated access UnpackRaster is cheaper.
const uint8_t* PlotContext::RasterForReading(std::vector<uint8_t>& scratch) const {
    if (rasterBits != nullptr)
        return rasterBits;
    return CopyRasterBytes(scratch) ? scratch.data() : nullptr;
}

// Switches the context itself to plain bytes, for code that works on rasterBits directly. The
// packed form is dropped only once the block exists, so after a failed allocation the pixels are
// still there for another attempt.
bool PlotContext::UnpackRaster() {
    if (rasterBits == nullptr)
        PaintPendingRaster();
    if (rasterBits == nullptr && !packedRaster.Empty()) {
        rasterBits = packedRaster.Unpack(rasterSize);
        if (rasterBits != nullptr)
            packedRaster.Clear();
    }
    return rasterBits != nullptr;
}

// May unpack the raster as a side effect. A map that already exists is returned with its marks;
// only a new one is sure to be zero.
bool PlotContext::EnsureVisitedBits() {
    // Only a trace marks pixels visited and most layers are never traced: the map, as large as
    // the raster, is made by the first trace.
    if (visitedBits == nullptr && UnpackRaster() && rasterSize > 0)
        visitedBits = static_cast<uint8_t*>(MemAllocZeroed(rasterSize));
    return visitedBits != nullptr;
}

// With x 1000 and shiftX 2.3, placedX becomes 999.7, so that adding the shift lands on the whole
// dot 1002. SetView copies the placed values into farX and farY, so the screen fields follow at
// its next call.
void PlotContext::SetPlacement(double x, double y) {
    placeX = x;
    placeY = y;
    placedX = x + SubDotCorrection(shiftX);
    placedY = y + SubDotCorrection(shiftY);
}

void PlotContext::SetRubOutSettings(double width, double step) {
    rubOutIndex = -1;
    rubOutWidth = width;
    rubOutStep = step;
}

// Drops only the flag and reports whether it was set; the pixels are freed separately.
bool PlotContext::DeleteBitmap() {
    const bool had = hasBitmap;
    hasBitmap = false;
    return had;
}

void PlotContext::ClearUndoStack() {
    // The min keeps the loop inside the array if undoDepth exceeds the number of levels.
    for (int32_t i = 0; i < std::min(undoDepth, kUndoLevels); ++i) {
        undoStack[i].primitives.reset();
        undoStack[i].hits.reset();
    }
    undoDepth = 0;
}

void PlotContext::FreeDispenserDots() {
    for (auto& dots : dispenserDots)
        dots.reset();
}

// Each line record owns its points through a raw pointer that the list does not free, so they go
// first. The type check comes before that, because records of another kind have no such pointer to
// read.
void PlotContext::FreeDispenserLines() {
    if (layer::Holds<DispenserLine>(dispenseList.get())) {
        DispenserLine line;
        for (int32_t i = 0; i < dispenseList->Count(); ++i)
            if (dispenseList->GetAt(i, &line))
                MemFree(line.points);
    }
    dispenseList.reset();
}

// ---- buffers ------------------------------------------------------------------------------------

bool PlotContext::InitTracePoints() {
    // Needs rasterWidth and rasterHeight set already, as the size comes from them. The block may
    // move, so pointers into the old buffer are no longer valid.
    tracePointBytes = 0;
    tracePointCount = 0;
    tracePointCapacity = TraceBufferBytesFor(rasterWidth, rasterHeight);
    void* block = MemEnsureSize(tracePoints, tracePointCapacity);
    if (block == nullptr) {
        tracePointCapacity = 0;
        allocFailed = 1;
        return false;
    }
    tracePoints = static_cast<int32_t*>(block);
    return true;
}

// Rewinds the buffer for a new trace without allocating, so InitTracePoints must have succeeded
// before.
bool PlotContext::ResetTracePoints() {
    tracePointBytes = 0;
    tracePointCount = 0;
    if (tracePoints == nullptr) {
        tracePointCapacity = 0;
        allocFailed = 1;
        return false;
    }
    return true;
}

// The block gets 16 bytes more than the capacity recorded: from 524288 the capacity becomes
// 1081344 and the block 1081360 bytes. The size is worked out in 64 bits so that doubling cannot
// wrap.
bool PlotContext::GrowTracePoints() {
    const uint64_t wanted = static_cast<uint64_t>(tracePointCapacity) * 2 + 32784;
    void* block = wanted <= 0xFFFFFFFFu ? MemEnsureSize(tracePoints, static_cast<uint32_t>(wanted)) : nullptr;
    if (block == nullptr) {
        allocFailed = 1;
        // Gives up the last two int32 values, so the count of bytes steps back from the full end
        // of the buffer.
        if (tracePointBytes >= 8)
            tracePointBytes -= 8;
        return false;
    }
    tracePoints = static_cast<int32_t*>(block);
    tracePointCapacity = tracePointCapacity * 2 + 0x8000;
    return true;
}

// Forgets the contents but keeps the memory and its capacity for reuse.
void PlotContext::ResetElementBuffer(bool clearLastRun) {
    lastElementOffset = elementLength = 0;
    elementCount = pendingRunCount = 0;
    if (clearLastRun)
        lastRunValid = 0;
}

void PlotContext::FreeElementBuffer() {
    MemFreeAndNull(reinterpret_cast<void**>(&elementBuffer));
    lastElementOffset = elementLength = 0;
    elementCount = pendingRunCount = 0;
}

// elementCapacity leaves out kElementSlack, so the block extends that far beyond the recorded
// limit. It is zeroed first so that a failed allocation leaves no capacity to write into.
// elementLength and pendingRunCount are not touched here; ResetElementBuffer clears them.
bool PlotContext::PrepareElementBuffer() {
    lastRunValid = 0;
    lastElementOffset = 0;
    elementCount = 0;
    elementCapacity = 0;
    void* block = MemEnsureSize(elementBuffer, kElementChunk + kElementSlack);
    if (block == nullptr) {
        allocFailed = 1;
        return false;
    }
    elementBuffer = static_cast<uint8_t*>(block);
    elementCapacity = kElementChunk;
    return true;
}

// Grows by one fixed chunk. On failure the recorded capacity stays as it was.
bool PlotContext::GrowElementBuffer() {
    void* block = MemEnsureSize(elementBuffer, elementCapacity + kElementChunk + kElementSlack);
    if (block == nullptr) {
        allocFailed = 1;
        return false;
    }
    elementBuffer = static_cast<uint8_t*>(block);
    elementCapacity += kElementChunk;
    return true;
}

// Sets a frame of w pixels, where 0 means a single pixel line. It works on plain bytes only, so a
// packed raster has to go through UnpackRaster first or nothing is drawn.
void PlotContext::FillRasterBorder(int32_t w) {
    if (rasterBits == nullptr || rasterWidth <= 0 || rasterHeight <= 0)
        return;
    auto setPixel = [&](int32_t x, int32_t y) {
        // The leftmost pixel of a byte is its highest bit.
        rasterBits[static_cast<size_t>(y) * rasterStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    };
    if (w == 0) {
        for (int32_t x = 0; x < rasterWidth; ++x) {
            setPixel(x, 0);
            setPixel(x, rasterHeight - 1);
        }
        for (int32_t y = 0; y < rasterHeight; ++y) {
            setPixel(0, y);
            setPixel(rasterWidth - 1, y);
        }
        return;
    }
    if (w < 0)
        return;
    if (rasterHeight >= w) {
        std::memset(rasterBits, 0xFF, static_cast<size_t>(w) * rasterStride);
        std::memset(rasterBits + static_cast<size_t>(rasterHeight - w) * rasterStride, 0xFF,
                    static_cast<size_t>(w) * rasterStride);
    }
    // When w reaches rasterHeight - w, the top and bottom bands already cover the rows between
    // them and no sides are left to fill.
    if (rasterWidth < w || w >= rasterHeight - w)
        return;
    const int32_t bytes = w / 8;
    const int32_t bits = w % 8;
    // Keeps the side bands from writing beyond the row.
    if (bytes + (bits ? 1 : 0) > rasterStride)
        return;
    for (int32_t y = w; y < rasterHeight - w; ++y) {
        uint8_t* row = rasterBits + static_cast<size_t>(y) * rasterStride;
        std::memset(row, 0xFF, static_cast<size_t>(bytes));
        // For w = 11 there is one full byte and 3 bits: 0xFF00 >> 3 ends in 0xE0, the three
        // leftmost pixels of the next byte. The right side mirrors this with 0x07, the three
        // rightmost.
        if (bits)
            row[bytes] |= static_cast<uint8_t>(0xFF00 >> bits);
        std::memset(row + rasterStride - bytes, 0xFF, static_cast<size_t>(bytes));
        if (bits)
            row[rasterStride - bytes - 1] |= static_cast<uint8_t>((1u << bits) - 1);
    }
}

// ---- layer-to-screen transform ------------------------------------------------------------------

void PlotContext::SetView(const ViewState& source, int32_t kind) {
    layerKind = kind;
    if (IsGerberLayerKind(kind)) {
        const uint32_t colour = KindColour(kind);
        StrokeColours[0] = StrokeColours[1] = colour;
        FlashColours[0] = FlashColours[1] = colour;
    } else {
        UpdateLayerPalettes();
    }

    // A private copy: the changes to offsets, tool sizes and scales below do not reach the
    // caller's view.
    view = source;
    canvas = view.Canvas;
    scrollX = view.ScrollX;
    scrollY = view.ScrollY;
    screenBaseX = static_cast<int32_t>(scrollX + view.OriginX);
    screenBaseY = static_cast<int32_t>(view.OriginY + scrollY);

    // Starts again from the unrotated values, because the turn below works in place; otherwise
    // every call would rotate the layer further.
    originX = baseOriginX;
    originY = baseOriginY;
    farX = placedX;
    farY = placedY;

    const double c = rotCos;
    const double s = rotSin;
    auto turn = [&](double& x, double& y) {
        // Held in nx because the next line still needs the old x.
        const double nx = c * x + s * y;
        y = c * y - s * x;
        x = nx;
    };
    if (mode == kPlotToolPath || mode == kPlotPlain) {
        if (mode == kPlotPlain && imageScaleMode != 1) {
            // Done before toolDiameter is set, which picks up the cut tool through RouteToolDots.
            view.RouteToolDots = view.CutToolDots;
            view.RouteToolMil = view.CutToolMil;
        }
    }
    if (rotated) {
        // originX and originY are turned next, but the raster branch needs them unturned: it
        // rotates about the point (m, m) instead of the origin.
        const double plainX = originX;
        const double plainY = originY;
        turn(originX, originY);
        turn(farX, farY);
        if (mode == kPlotRaster && vectorText.object != nullptr) {
            const double m = view.RouteToolMil;
            view.WorldOffsetX += c * (plainX - m) + s * (plainY - m) + m;
            view.WorldOffsetY += c * (plainY - m) - s * (plainX - m) + m;
        } else {
            view.WorldOffsetX += originX;
            view.WorldOffsetY += originY;
        }
    } else {
        view.WorldOffsetX += originX;
        view.WorldOffsetY += originY;
    }

    pitchX = pitchY = 10000.0 / LiveViewState.RasterDpi;
    if (dispenseLayer) {
        view.RouteToolDots = view.StencilToolDots;
        toolDiameter = view.StencilToolDots;
    } else {
        toolDiameter = view.RouteToolDots;
    }

    const double mirrorBase = ExtendedDeskHeight * view.RasterDpi + view.ExtDeskHeightDots;
    // The 0.5 turns the truncation in S into rounding for coordinates that are not negative.
    screenOffsetX = screenBaseX + view.WorldOffsetX * view.ScaleX + 0.5;
    screenOffsetY = screenBaseY + view.WorldOffsetY * view.ScaleY + 0.5;
    screenOffsetYMirrored =
        (mirrorBase - view.WorldOffsetY) * view.ScaleY + 0.5 + view.ScrollY - view.OriginY;

    if (MachineModeActive) {
        mirrorY = view.SideShown == 1 ? 1 : 0;
        // The drill hook runs last, so it can override the side shown; it is optional and may be
        // null.
        if (drill != nullptr && ApplyDrillMirrorSetting != nullptr)
            ApplyDrillMirrorSetting(&mirrorY);
    } else {
        mirrorY = 0;
    }
    deskYBase = -2.0 * DeskYReference - (DeskMarginBottom + DeskMarginTop);

    extentX = farX - originX;
    extentY = farY - originY;
    screenFarX = (farX - originX) * view.ScaleX + screenOffsetX;
    screenFarY = (farY - originY) * view.ScaleY + screenOffsetY;
    screenFarYMirrored = view.ScrollY + (mirrorBase - ((farY - originY) + view.WorldOffsetY)) * view.ScaleY -
                         view.OriginY + 0.5;
    if (vectorText.object != nullptr) {
        extentX = shiftX;
        extentY = shiftY;
    }
    // Has to stay after the screen offsets: they use the plain view scale, so the image is
    // stretched from its placed origin and the origin itself does not move.
    if (imageScaleMode == 1) {
        view.ScaleX *= imageScaleX;
        view.ScaleY *= imageScaleY;
    }
}

// The shift is added before scaling. With no shift, ScaleX 0.1 and screenOffsetX 100.5, x = 57
// gives 106.2 and so pixel 106, where Sd returns 105.7. When mirrored, y counts back from
// screenOffsetYMirrored.
ScreenPoint PlotContext::S(double x, double y) const {
    const auto sx = static_cast<int32_t>((x + shiftX) * view.ScaleX + screenOffsetX);
    const auto sy = mirrorY ? static_cast<int32_t>(screenOffsetYMirrored - (y + shiftY) * view.ScaleY)
                            : static_cast<int32_t>((y + shiftY) * view.ScaleY + screenOffsetY);
    return {sx, sy};
}

// The screen offsets carry +0.5 so that S can truncate; the arc drawing rounds Sd itself, so the
// half pixel is taken off here, or arcs would sit half a pixel off the lines they join.
void PlotContext::Sd(double x, double y, double& sx, double& sy) const {
    sx = (x + shiftX) * view.ScaleX + screenOffsetX - 0.5;
    sy = mirrorY ? screenOffsetYMirrored - 0.5 - (y + shiftY) * view.ScaleY
                 : (y + shiftY) * view.ScaleY + screenOffsetY - 0.5;
}

// Turns by rotCos and rotSin whether or not rotated is set; Rotate does that check. With cosine 0
// and sine 1 about (10, 10), the point (12, 10) goes to (10, 8), the same direction as the turn in
// SetView.
void PlotContext::TurnAbout(double& x, double& y, double cx, double cy) const {
    const double dx = x - cx;
    const double dy = y - cy;
    x = cx + rotCos * dx + rotSin * dy;
    y = cy + rotCos * dy - rotSin * dx;
}

void PlotContext::Rotate(double& x, double& y) const {
    if (rotated)
        TurnAbout(x, y, rotCentreX, rotCentreY);
}
