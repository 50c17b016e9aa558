#pragma once
// The drawing surface of the desk view and the layer engine: GDI-like state (pen colour, width and
// style, brush colour, raster operation, clip box) and a handful of drawing calls in integer
// screen pixels. Backends: QImageCanvas (QPainter on a QImage, the real one) and RecordingCanvas
// (logs the calls for tests).
//
// Rules every backend keeps: a pen width of 0 or 1 is a cosmetic one-pixel pen; wider pens have
// round caps and joins, so a zero-length line is a round dot of the pen's width; polygons fill
// even-odd with the brush and are outlined with the pen unless the pen style is PenStyle::Clear.
// Colours are 0x00BBGGRR (red in the low byte).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ScreenPoint {
    int32_t x;
    int32_t y;
    bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0; // exclusive
    int32_t bottom = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The estimated work of drawing each row, for sharing rows out between bands: rows[k] is the work
// of row top + k beyond the base every row has (a row outside them weighs the base only).
struct RowWork {
    int32_t top = 0;
    std::span<const float> rows;
    double base = 1;
};

// Rows [top, bottom) shared out between n bands of about equal work, each band at least fewest
// rows high (fewer bands where the rows do not hold n of them): the borders of the bands, top
// first and bottom last. Without any work the rows are shared out evenly.
std::vector<int32_t> BandBorders(int32_t top, int32_t bottom, int32_t n, int32_t fewest, const RowWork& work);

// Grows `total` to cover `r`; the first rectangle taken (any == false) becomes the total.
inline void UniteScreenRect(ScreenRect& total, const ScreenRect& r, bool& any) {
    if (!any) {
        total = r;
        any = true;
        return;
    }
    total.left = std::min(total.left, r.left);
    total.top = std::min(total.top, r.top);
    total.right = std::max(total.right, r.right);
    total.bottom = std::max(total.bottom, r.bottom);
}

// The part of a that lies in b (empty: right <= left or bottom <= top).
inline ScreenRect IntersectScreenRect(const ScreenRect& a, const ScreenRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// A 1-bit raster (rows of stride bytes, leftmost pixel in the high bit) and which bit value is ink.
struct MonoRasterView {
    const uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    bool inkIsSet = true;
};

// Where a raster lands: the screen point of raster point (u, v) is origin + u * stepU + v * stepV,
// pixel (i, j) covering u in [i, i + 1) and v in [j, j + 1); whole screen coordinates are pixel
// centres.
struct RasterPlacement {
    double originX = 0, originY = 0;
    double stepUX = 1, stepUY = 0;
    double stepVX = 0, stepVY = 1;
};

// Pixel combination of pens and brushes: copy, OR (merge), XOR and NOT XOR with the destination.
enum class RasterOp : uint8_t { Copy, Merge, Xor, NotXor };

// A text font: face (a missing face falls back to the sans-serif family), cell height in pixels and
// the angle of the base line in degrees, counter-clockwise on the screen.
struct CanvasFont {
    std::string face;
    int32_t height = 13;
    double angle = 0;
};

// Numbered as the pen styles of the layer engine's cache (5 is the invisible pen).
enum class PenStyle : uint8_t { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Clear = 5 };

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void SetPenColor(uint32_t colour) { penColor_ = colour; }
    virtual void SetPenWidth(int32_t width) { penWidth_ = width < 0 ? 0 : width; }
    virtual void SetPenStyle(PenStyle style) { penStyle_ = style; }
    virtual void SetBrushColor(uint32_t colour) { brushColor_ = colour; }
    virtual void SetRasterOp(RasterOp op) { rasterOp_ = op; }
    // Drawing outside the rectangle is suppressed; ClearClip allows the whole surface again.
    virtual void SetClipRect(const ScreenRect& rect) = 0;
    virtual void ClearClip() = 0;

    uint32_t PenColor() const { return penColor_; }
    int32_t PenWidth() const { return penWidth_; }
    PenStyle GetPenStyle() const { return penStyle_; }
    uint32_t BrushColor() const { return brushColor_; }
    RasterOp GetRasterOp() const { return rasterOp_; }
    // The rectangle drawing can reach (the clip rectangle, or the whole surface).
    virtual ScreenRect ClipBox() const = 0;
    // True when drawing that lies wholly outside ClipBox() leaves no trace at all, so callers may
    // leave it out (a recording canvas keeps every call).
    virtual bool OnlyClipBoxMatters() const { return false; }
    // Runs draw once for each horizontal band of the clip box's part of area (the rectangle the
    // drawing keeps within), at the same time on worker threads, each with a canvas of its own
    // clipped to its band's rows and set up with this one's pens, brush and raster operation;
    // false (draw not run) when this canvas does not split. A drawing of pixel operations done in
    // the same order in every band makes the picture one drawing over the whole box makes; this
    // canvas's own state is left as it was. The bands share out the rows by their work, asked for
    // only when the canvas splits.
    virtual bool DrawInBands(const ScreenRect& /*area*/, const std::function<RowWork()>& /*work*/,
                             const std::function<void(Canvas&)>& /*draw*/) {
        return false;
    }

    // Connected line through the points with the pen; nothing for fewer than 2 points.
    virtual void Polyline(std::span<const ScreenPoint> points) = 0;
    // Closed polygon: brush fill (even-odd), pen outline.
    virtual void Polygon(std::span<const ScreenPoint> points) = 0;
    // Current-position line drawing: LineTo draws from the current position and moves it.
    virtual void MoveTo(int32_t x, int32_t y) { current_ = {x, y}; }
    virtual void LineTo(int32_t x, int32_t y) = 0;
    // Fills a rectangle (right and bottom exclusive) with a colour, raster operation Copy.
    virtual void FillRect(const ScreenRect& rect, uint32_t colour) = 0;

    virtual void SetFont(const CanvasFont& font) { font_ = font; }
    const CanvasFont& Font() const { return font_; }
    // Text in the font without background; (x, y) is the top-left corner of the text's cell, which
    // turns about that point with the font's angle.
    virtual void TextOut(int32_t /*x*/, int32_t /*y*/, std::string_view /*text*/, uint32_t /*colour*/) {}
    // Width and height of the text's cell in the font (unturned); the base canvas estimates.
    virtual ScreenPoint TextExtent(std::string_view text) const {
        return {static_cast<int32_t>(text.size()) * font_.height * 3 / 5, font_.height};
    }

    // Paints the screen pixels of the clip box whose place in the raster is ink (any of a few
    // samples spread over the pixel, so thin ink survives a smaller scale) in the colour, with
    // the raster operation; the rest stays as it was.
    virtual void DrawMonoRaster(const MonoRasterView& /*raster*/, const RasterPlacement& /*place*/,
                                uint32_t /*colour*/) {}

    // Lights each pixel of the clip box's part of area (the rectangle a layer drew within, so what
    // others drew elsewhere stays as it is) enclosed on all four sides by one of the colours (and
    // not that colour itself) in it: shapes drawn by different pixel rules can each stop half a
    // pixel short of the other where they meet. No edge moves. A band leaves its first and last
    // rows to the canvas that split the bands, which does them once every band has drawn.
    virtual void FillEnclosedPixels(std::span<const uint32_t> /*colours*/, const ScreenRect& /*area*/) {}

protected:
    ScreenPoint current_{0, 0};

private:
    uint32_t penColor_ = 0;
    int32_t penWidth_ = 0;
    PenStyle penStyle_ = PenStyle::Solid;
    uint32_t brushColor_ = 0xFFFFFF;
    RasterOp rasterOp_ = RasterOp::Copy;
    CanvasFont font_;
};
