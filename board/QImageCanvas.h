#pragma once
// Canvas on a QImage through Qt's raster engine, where the OR and XOR raster operations exist.
// The desk view draws into the image and blits it. Use Format_RGB32 images.
#include "board/Canvas.h"

#include <QFont>
#include <QImage>
#include <QPainter>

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

private:
    void Prepare(bool withBrush);
    void DrawDot(const ScreenPoint& p);
    void DrawWideStroke(std::span<const ScreenPoint> points);

    QImage& image_;
    QPainter painter_;
    bool dirty_ = true;
    bool clipped_ = false;
    ScreenRect clip_;
};
