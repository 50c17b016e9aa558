// Painting a parsed Gerber layer into a 1-bit raster with the apertures' stamps.
#include "base/Memory.h"
#include "formats/Gerber.h"
#include "geometry/BrushRaster.h"
#include "geometry/ScanFill.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <unordered_set>
#include <vector>

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;

// Line and flash ends: halves round down.
int32_t EndPixel(double v, double offset) {
    return PixelOf(std::ceil(v + offset - 0.5));
}
// Arc centres and radii: halves round up.
int32_t CentrePixel(double v, double offset) {
    return PixelOf(std::floor(v + offset + 0.5));
}

// Flashes of one aperture with one paint, one after another, only add to each other: a place where
// such a run has already painted the whole stamp needs nothing more. Files that flash a big
// aperture at the same places over and over draw each place once. The places kept are bounded.
class FlashRun {
public:
    // Whether the flash at (x, y) is already painted; a flash of another aperture or paint starts a
    // new run.
    bool Painted(const Aperture* ap, uint8_t paint, int32_t x, int32_t y) {
        if (ap != aperture_ || paint != paint_) {
            End();
            aperture_ = ap;
            paint_ = paint;
            return false;
        }
        return places_.contains(Key(x, y));
    }
    void Add(int32_t x, int32_t y) {
        if (places_.size() >= kMaxPlaces)
            places_.clear();
        try {
            places_.insert(Key(x, y));
        } catch (const std::bad_alloc&) {
            places_.clear(); // only a shortcut is lost
        }
    }
    // Anything else drawn may paint over the run's flashes.
    void End() {
        aperture_ = nullptr;
        places_.clear();
    }

private:
    static constexpr size_t kMaxPlaces = 65536;
    static uint64_t Key(int32_t x, int32_t y) { return uint64_t(uint32_t(x)) << 32 | uint32_t(y); }
    const Aperture* aperture_ = nullptr;
    uint8_t paint_ = 0;
    std::unordered_set<uint64_t> places_;
};

uint32_t TickMs() {
    return GetTicks2ms() * 2;
}

// Lights every unlit pixel of a 1-bit raster (most significant bit first) whose four neighbours
// are lit. Where two features drawn by different pixel rules meet (a round track end at a pour's
// staircase corner, two pads side by side) each can stop half a pixel short of the other and leave
// such a pixel, which would become an isolation cut inside copper. Only pixels enclosed on all four
// sides are lit, as found before any is, so no edge moves.
void FillEnclosedPixels(uint8_t* bits, int32_t stride, int32_t width, int32_t height) {
    if (!bits || width < 3 || height < 3 || stride < (width + 7) / 8)
        return;
    const size_t n = size_t(stride);
    std::vector<uint8_t> above(bits, bits + n), here(n);
    for (int32_t y = 1; y + 1 < height; ++y) {
        uint8_t* row = bits + size_t(y) * n;
        const uint8_t* below = row + n;
        here.assign(row, row + n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = here[i];
            const uint8_t left = uint8_t((c >> 1) | (i > 0 ? (here[i - 1] & 1) << 7 : 0));
            const uint8_t right = uint8_t((c << 1) | (i + 1 < n ? here[i + 1] >> 7 : 0));
            uint8_t fill = uint8_t(~c & left & right & above[i] & below[i]);
            if (!fill)
                continue;
            // Columns 1 .. width - 2 only: the raster's edge pixels enclose nothing.
            const int64_t x0 = int64_t(i) * 8;
            for (int32_t b = 0; b < 8; ++b)
                if (x0 + b < 1 || x0 + b > width - 2)
                    fill = uint8_t(fill & ~(0x80 >> b));
            row[i] = uint8_t(c | fill);
        }
        above.swap(here);
    }
}
} // namespace

void Gerber::DrawFailed(const char* text) {
    errorFlag = 1;
    if (errorText.empty())
        errorText = text;
}

void Gerber::StampLine(Aperture* ap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t paint) {
    ap->PlotStampAlong(x0, y0, x1, y1, paint);
}

void Gerber::RegionBookkeeping(const DrawNode& node, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               std::span<const IntPoint32> arc, int32_t paint, uint8_t* bits,
                               int32_t stride) {
    if (node.region == 0) {
        if (!regionEdges_.empty())
            FillRegion(bits, stride);
        regionEdges_.clear();
        return;
    }
    if (node.region == kRegionNewPolygon && !regionEdges_.empty()) {
        FillRegion(bits, stride);
        regionEdges_.clear();
    }
    auto add = [this](RegionEdge e) {
        try {
            regionEdges_.push_back(e);
        } catch (const std::bad_alloc&) {
            DrawFailed("out of memory for the edges of a region");
        }
    };
    if (node.type != kNodeArc) {
        add({x0, y0, x1, y1, paint});
        return;
    }
    // The arc's edges join the very pixels its stamp lights, so fill and outline meet.
    if (arc.empty())
        return;
    const bool clockwise = node.direction == 1;
    const size_t n = arc.size();
    IntPoint32 p = clockwise ? arc.front() : arc.back();
    for (size_t i = 1; i < n; ++i) {
        const IntPoint32 q = clockwise ? arc[i] : arc[n - 1 - i];
        if (q.x != p.x || q.y != p.y) {
            add({p.x, p.y, q.x, q.y, paint});
            p = q;
        }
    }
}

void Gerber::FillRegion(uint8_t* bits, int32_t stride) {
    if (regionEdges_.size() < 2 || !bits)
        return;
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (const RegionEdge& e : regionEdges_) {
        minX = std::min({minX, int64_t(e.x0), int64_t(e.x1)});
        maxX = std::max({maxX, int64_t(e.x0), int64_t(e.x1)});
        minY = std::min({minY, int64_t(e.y0), int64_t(e.y1)});
        maxY = std::max({maxY, int64_t(e.y0), int64_t(e.y1)});
    }
    // Only the part inside the raster is filled: the local buffer covers the box clipped to it.
    const int64_t clipMinX = std::max<int64_t>(minX, 0), clipMinY = std::max<int64_t>(minY, 0);
    const int64_t clipMaxX = std::min<int64_t>(maxX, rasterWidth_),
                  clipMaxY = std::min<int64_t>(maxY, rasterHeight_);
    if (clipMaxX < clipMinX || clipMaxY < clipMinY)
        return;
    const int64_t x0 = clipMinX & ~int64_t(7);
    const int64_t w = clipMaxX - x0, h = clipMaxY - clipMinY;
    const int64_t rowBytes = ((w + 47) / 32) * 4;
    std::vector<uint8_t> local;
    std::vector<IntPoint32> pts;
    try {
        local.assign(size_t(rowBytes * (h + 4)), 0);
        pts.reserve(regionEdges_.size() + 1);
    } catch (const std::bad_alloc&) {
        DrawFailed("out of memory for the fill of a region");
        return;
    }
    for (const RegionEdge& e : regionEdges_)
        pts.push_back({int32_t(e.x0 - x0), int32_t(e.y0 - clipMinY)});
    // A contour left open (its last edge ends away from the first start) keeps its last corner.
    const RegionEdge& last = regionEdges_.back();
    if (last.x1 != regionEdges_.front().x0 || last.y1 != regionEdges_.front().y0)
        pts.push_back({int32_t(last.x1 - x0), int32_t(last.y1 - clipMinY)});
    // The fill holds the region's edges, so it meets the traced outline without a gap.
    FillPolygonBitsWithBoundary(local.data(), int32_t(rowBytes), int32_t(w + 8), int32_t(h + 2), pts.data(),
                                int32_t(pts.size()));
    const bool set = regionEdges_.front().paint == 1;
    const int64_t firstByte = x0 / 8;
    for (int64_t r = 0; r < h + 2; ++r) {
        const int64_t y = clipMinY + r;
        if (y < 0 || y >= rasterHeight_)
            continue;
        uint8_t* row = bits + y * stride;
        const uint8_t* src = local.data() + r * rowBytes;
        const int64_t n = std::min<int64_t>(rowBytes, stride - firstByte);
        for (int64_t i = 0; i < n; ++i)
            row[firstByte + i] =
                set ? uint8_t(row[firstByte + i] | src[i]) : uint8_t(row[firstByte + i] & ~src[i]);
    }
}

bool Gerber::StrokeRegionOutline() {
    if (regionEdges_.size() < 2 || !brush_)
        return false;
    const size_t n = regionEdges_.size();
    for (size_t i = 0; i < n; ++i) {
        const RegionEdge& a = regionEdges_[i];
        const RegionEdge& b = regionEdges_[(i + 1) % n];
        brush_->StampLine(a.x0 + outlineShiftX_, a.y0 + outlineShiftY_, b.x0 + outlineShiftX_,
                          b.y0 + outlineShiftY_);
    }
    return true;
}

void Gerber::DrawPass(int32_t pass, uint8_t* bits, int32_t stride, double offX, double offY) {
    regionEdges_.clear();
    FlashRun flashes;
    for (const DrawNode& node : draws_) {
        Aperture* ap = node.aperture;
        if (!ap)
            continue;
        if (!ap->stampBuilt) {
            ap->SetRaster(bits, stride, rasterWidth_, rasterHeight_);
            ap->BuildStamp(false);
            ap->stampBuilt = 1;
        }
        if (ap->status != 0)
            continue;
        const uint8_t paint = (node.clear != 0) != (positiveImage != 0) ? 1 : 0;
        const uint8_t stampPaint = strokeInversion_ ? uint8_t(!paint) : paint;
        const bool skipStamp = node.region != 0 && stampPaint == 0;
        // A pending region is filled by the bookkeeping below, over the run's flashes.
        const bool flash =
            node.type == kNodeFlash && node.region == 0 && !skipStamp && (pass != 0 || regionEdges_.empty());
        if (!flash)
            flashes.End();
        if (node.type == kNodeLine || node.type == kNodeFlash) {
            const int32_t x0 = EndPixel(node.a, offX), y0 = EndPixel(node.b, offY);
            const int32_t x1 = EndPixel(node.c, offX), y1 = EndPixel(node.d, offY);
            if (pass == 0)
                RegionBookkeeping(node, x0, y0, x1, y1, {}, paint, bits, stride);
            if (flash && x0 == x1 && y0 == y1) {
                if (flashes.Painted(ap, stampPaint, x0, y0)) {
                    ap->SkipPlot(x0, y0, stampPaint);
                    continue;
                }
                const bool whole = ap->PlotsAllSpans(x0, y0, stampPaint);
                ap->PlotStamp(x0, y0, stampPaint);
                if (whole)
                    flashes.Add(x0, y0);
            } else if (!skipStamp) {
                flashes.End();
                StampLine(ap, x0, y0, x1, y1, stampPaint);
            }
        } else if (node.type == kNodeArc) {
            const int32_t cx = CentrePixel(node.a, offX), cy = CentrePixel(node.b, offY);
            const int32_t radius = PixelOf(std::floor(node.e + 0.5));
            if (radius < 0)
                continue;
            const double end = std::min(node.d, node.c + 2 * kTwoPi);
            if (pass == 0 && radius <= 1) {
                // Too small to bend a region's edge, but a region it starts (or a stroke between
                // regions) still closes the pending region, so that two regions never share one
                // polygon.
                if (node.region != 1 && !regionEdges_.empty()) {
                    FillRegion(bits, stride);
                    regionEdges_.clear();
                }
            } else if (pass == 0 && node.region != 0) {
                // A region edge runs through every stamp point and on to the arc's end.
                arcPoints_.clear();
                try {
                    StepArcPixels(cx, cy, radius, node.c, end, [&](int32_t x, int32_t y) {
                        arcPoints_.push_back({x, y});
                    });
                    arcPoints_.push_back(ArcPixelAt(cx, cy, radius, end));
                } catch (const std::bad_alloc&) {
                    arcPoints_.clear();
                    DrawFailed("out of memory for the edges of a region");
                }
                RegionBookkeeping(node, 0, 0, 0, 0, arcPoints_, paint, bits, stride);
            } else if (pass == 0) {
                RegionBookkeeping(node, 0, 0, 0, 0, {}, paint, bits, stride);
            }
            // A stroke this small still plots its stamp: a thick aperture drawn round a tiny
            // circle (a pin-one dot) would otherwise vanish. A region's outline leaves it out with
            // its edge, so as not to stray from the polygon's straight edge.
            if (skipStamp || (radius <= 1 && node.region != 0))
                continue;
            StampPath path(*ap, stampPaint, pathRows_);
            StepArcPixels(cx, cy, radius, node.c, end, [&](int32_t x, int32_t y) { path.Add(x, y); });
            path.Finish();
        } else {
            DrawFailed("a draw node of unknown type");
            break;
        }
    }
    if (!regionEdges_.empty())
        FillRegion(bits, stride);
    regionEdges_.clear();
    regionEdges_.shrink_to_fit();
    arcPoints_.clear();
    arcPoints_.shrink_to_fit();
    pathRows_ = {};
}

void Gerber::StrokeOutlines(double offX, double offY) {
    const uint32_t start = TickMs();
    brush_->SetBrushDiameter(int32_t(std::floor(std::min(grow_, 1e6))));
    int32_t stroked = 0;
    const int32_t n = primitives_.Count();
    for (int32_t i = 0; i < n; ++i) {
        const PlotPrimitive& shape = primitives_.ShapeOf(primitives_.RecordAt(i));
        if (shape.kind != kApOutline || !shape.vertices || shape.vertexCount < 1)
            continue;
        const PlotPrimitive record = primitives_.At(i);
        const PlotPrimitive* p = &record;
        auto px = [&](int32_t k) { return PixelOf(std::floor(p->vertices[2 * k] + p->x + offX + 0.5)); };
        auto py = [&](int32_t k) { return PixelOf(std::floor(p->vertices[2 * k + 1] + p->y + offY + 0.5)); };
        for (int32_t k = 0; k < p->vertexCount; ++k)
            brush_->StampLine(px(k), py(k), px(k + 1), py(k + 1));
        brush_->StampLine(px(p->vertexCount), py(p->vertexCount), px(0), py(0));
        ++stroked;
    }
    if (stroked)
        LogPrintf("AMSO %i items (%ims)\n", stroked, int32_t(TickMs() - start));
}

void Gerber::Draw(uint8_t* bits, int32_t stride, double offsetX, double offsetY, int32_t width,
                  int32_t height, int64_t byteSize) {
    rasterWidth_ = width;
    rasterHeight_ = height;
    rasterBytes_ = byteSize;
    const uint32_t start = TickMs();
    LogPrintf("Gerber::Draw START\r\n");
    try {
        brush_ = std::make_unique<BrushRaster>(bits, width, height, stride, uint32_t(byteSize));
    } catch (const std::bad_alloc&) {
        LogPrintf("Gerber::Draw END (OUT OF MEMORY)\r\n");
        DrawFailed("out of memory for the drawing");
        return;
    }
    DrawPass(0, bits, stride, offsetX, offsetY);
    if (grow_ >= 1.0 && strokeInversion_ && !errorFlag)
        DrawPass(1, bits, stride, offsetX, offsetY);
    if (grow_ > 1.5)
        StrokeOutlines(offsetX, offsetY);
    FillEnclosedPixels(bits, stride, width, height);
    LogPrintf("Gerber::Draw %i ms\r\n", int32_t(TickMs() - start));
}
