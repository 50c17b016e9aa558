#pragma once
// Canvas on a QImage through Qt's raster engine, where the OR and XOR raster operations exist.
// The desk view draws into the image and blits it. Use Format_RGB32 images.
#include "board/Canvas.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>

#include <map>
#include <memory>
#include <vector>

class QImageCanvas final : public Canvas {
public:
    // The image must outlive the canvas; a painter stays open on it until the canvas is destroyed.
    explicit QImageCanvas(QImage& image);
    ~QImageCanvas() override;
    QImageCanvas(const QImageCanvas&) = delete;
    QImageCanvas& operator=(const QImageCanvas&) = delete;

    void SetPenColor(uint32_t colour) override;
    void SetPenWidth(int32_t width) override;
    void SetPenStyle(PenStyle style) override;
    void SetBrushColor(uint32_t colour) override;
    void SetRasterOp(RasterOp op) override;
    void SetClipRect(const ScreenRect& rect) override;
    void ClearClip() override;
    ScreenRect ClipBox() const override;
    bool OnlyClipBoxMatters() const override { return leaveOutUnseen_; }

    void Polyline(std::span<const ScreenPoint> points) override;
    void Polygon(std::span<const ScreenPoint> points) override;
    void LineTo(int32_t x, int32_t y) override;
    void FillRect(const ScreenRect& rect, uint32_t colour) override;
    void TextOut(int32_t x, int32_t y, std::string_view text, uint32_t colour) override;
    ScreenPoint TextExtent(std::string_view text) const override;

    // The Qt font of a canvas font: the face with the sans-serif family as fallback.
    static QFont ToQFont(const CanvasFont& font);

    // Ends painting so the image can be read; the next drawing call starts again.
    void Finish();

    static QColor ToQColor(uint32_t colour);

    // On (the default), solid wide pens, dots and clipped-away shapes are written straight into
    // the image rows; off, everything goes through QPainter (the reference the fast path is
    // checked against).
    void SetDirectDrawing(bool on) { direct_ = on; }
    // Bands DrawInBands splits the clip box into (at most; 1 does not split): one for each core by
    // default, taken in turn by the caller and workers shared by all canvases.
    void SetBands(int32_t bands) { bands_ = std::max(1, bands); }
    static int32_t DefaultBands();
    bool DrawInBands(const ScreenRect& area, const std::function<RowWork()>& work,
                     const std::function<void(Canvas&)>& draw) override;
    void FillEnclosedPixels(std::span<const uint32_t> colours, const ScreenRect& area) override;
    void DrawMonoRaster(const MonoRasterView& raster, const RasterPlacement& place, uint32_t colour) override;
    // On (the default), callers may leave out drawing wholly outside the clip box; off, they draw
    // everything (the reference the leaving out is checked against).
    void SetLeaveOutUnseen(bool on) { leaveOutUnseen_ = on; }

private:
    // One row's run of pixels [x0, x1).
    struct Span {
        int32_t y;
        int32_t x0;
        int32_t x1;
    };

    // Opens the painter when needed (and finds the rows it draws into).
    void Begin();
    // Begin, then pen, raster operation, clip and brush to the painter where they changed.
    void Prepare(bool withBrush);
    void DrawDot(const ScreenPoint& p);
    void DrawWideStroke(std::span<const ScreenPoint> points);
    bool CanWriteDirect() const;
    bool OutsideClip(std::span<const ScreenPoint> points, int32_t grow) const;
    const std::vector<Span>& DotMask(int32_t width);
    void AddSegmentSpans(ScreenPoint a, ScreenPoint b, double r, const ScreenRect& box);
    void AddDotSpans(ScreenPoint p, const std::vector<Span>& mask, const ScreenRect& box);
    void WriteSpans(uint32_t colour);
    void FillPolygonDirect(std::span<const ScreenPoint> points);
    // FillEnclosedPixels over the box (rows and columns, right and bottom exclusive).
    void FillEnclosedRows(const ScreenRect& box, std::span<const uint32_t> colours);

    QImage& image_;
    QPainter painter_;
    bool dirty_ = true;
    bool clipped_ = false;
    ScreenRect clip_;
    bool direct_ = true;
    bool leaveOutUnseen_ = true;
    // What the painter was last given, valid while it stays active.
    struct Applied {
        bool valid = false;
        uint32_t colour = 0;
        int32_t width = 0; // 0 for the cosmetic pen
        PenStyle style = PenStyle::Solid;
        RasterOp op = RasterOp::Copy;
        bool clipped = false;
        ScreenRect clip;
        bool brush = false; // a brush of brushColour, or none
        uint32_t brushColour = 0;
    } applied_;
    uchar* bits_ = nullptr; // the rows the painter draws into, while it is active
    qsizetype stride_ = 0;
    std::map<int32_t, const std::vector<Span>*> dotMasks_; // by pen width, centred on (0, 0): shared
    std::vector<Span> spans_;
    // A polygon edge over the rows top..bottom - 1: x at the upper end, x and twice y travelled.
    struct Edge {
        int32_t top;
        int32_t bottom;
        double x;
        double dx;
        double dy2;
    };
    std::vector<Edge> edges_;
    std::vector<uint32_t> active_;
    std::vector<double> crossings_;
    std::vector<QPoint> qpoints_;

    class BandWorkers;
    struct Band;
    int32_t bands_ = DefaultBands();
    bool band_ = false;                 // a band of another canvas: it reads and writes only its own rows
    std::vector<uint32_t> seamColours_; // of a band: the colours its first and last rows wait for
    ScreenRect seamBox_{};              // and the box they wait within
    std::vector<uint8_t> hits_;         // FillEnclosedRows' scratch
    std::vector<std::unique_ptr<Band>> bandCanvases_;
};
