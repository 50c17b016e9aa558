#include "board/QImageCanvas.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QPoint>
#include <vector>

namespace {

QPainter::CompositionMode ToComposition(RasterOp op) {
    switch (op) {
    case RasterOp::Merge:
        return QPainter::RasterOp_SourceOrDestination;
    case RasterOp::Xor:
        return QPainter::RasterOp_SourceXorDestination;
    case RasterOp::NotXor:
        return QPainter::RasterOp_NotSourceXorDestination;
    case RasterOp::Copy:
        break;
    }
    return QPainter::CompositionMode_Source;
}

Qt::PenStyle ToQtStyle(PenStyle style) {
    switch (style) {
    case PenStyle::Dash:
        return Qt::DashLine;
    case PenStyle::Dot:
        return Qt::DotLine;
    case PenStyle::DashDot:
        return Qt::DashDotLine;
    case PenStyle::DashDotDot:
        return Qt::DashDotDotLine;
    case PenStyle::Clear:
        return Qt::NoPen;
    case PenStyle::Solid:
        break;
    }
    return Qt::SolidLine;
}

bool AllEqual(std::span<const ScreenPoint> points) {
    for (const ScreenPoint& p : points)
        if (!(p == points[0]))
            return false;
    return true;
}

} // namespace

QColor QImageCanvas::ToQColor(uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

QImageCanvas::QImageCanvas(QImage& image) : image_(image) {}

QImageCanvas::~QImageCanvas() {
    Finish();
}

void QImageCanvas::Finish() {
    if (painter_.isActive())
        painter_.end();
    dirty_ = true;
}

void QImageCanvas::SetPenColor(uint32_t colour) {
    Canvas::SetPenColor(colour);
    dirty_ = true;
}
void QImageCanvas::SetPenWidth(int32_t width) {
    Canvas::SetPenWidth(width);
    dirty_ = true;
}
void QImageCanvas::SetPenStyle(PenStyle style) {
    Canvas::SetPenStyle(style);
    dirty_ = true;
}
void QImageCanvas::SetBrushColor(uint32_t colour) {
    Canvas::SetBrushColor(colour);
    dirty_ = true;
}
void QImageCanvas::SetRasterOp(RasterOp op) {
    Canvas::SetRasterOp(op);
    dirty_ = true;
}

void QImageCanvas::SetClipRect(const ScreenRect& rect) {
    clipped_ = true;
    clip_ = rect;
    dirty_ = true;
}

void QImageCanvas::ClearClip() {
    clipped_ = false;
    dirty_ = true;
}

ScreenRect QImageCanvas::ClipBox() const {
    const ScreenRect all{0, 0, image_.width(), image_.height()};
    if (!clipped_)
        return all;
    ScreenRect r;
    r.left = std::max(all.left, std::min(clip_.left, clip_.right));
    r.right = std::min(all.right, std::max(clip_.left, clip_.right));
    r.top = std::max(all.top, std::min(clip_.top, clip_.bottom));
    r.bottom = std::min(all.bottom, std::max(clip_.top, clip_.bottom));
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// Pen, brush, raster operation and clip go to the painter only when something changed.
void QImageCanvas::Prepare(bool withBrush) {
    if (!painter_.isActive()) {
        painter_.begin(&image_);
        painter_.setRenderHint(QPainter::Antialiasing, false);
        dirty_ = true;
    }
    if (dirty_) {
        const int32_t width = PenWidth();
        QPen pen(ToQColor(PenColor()));
        pen.setStyle(ToQtStyle(GetPenStyle()));
        if (width <= 1) {
            pen.setWidth(0); // cosmetic one-pixel pen
            pen.setCapStyle(Qt::FlatCap);
        } else {
            pen.setWidth(width);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
        }
        painter_.setPen(pen);
        painter_.setCompositionMode(ToComposition(GetRasterOp()));
        if (clipped_)
            painter_.setClipRect(
                QRect(clip_.left, clip_.top, clip_.right - clip_.left, clip_.bottom - clip_.top));
        else
            painter_.setClipping(false);
        dirty_ = false;
    }
    painter_.setBrush(withBrush ? QBrush(ToQColor(BrushColor())) : QBrush(Qt::NoBrush));
}

// A zero-length line: one pixel for a thin pen, a round dot of the pen's width otherwise.
void QImageCanvas::DrawDot(const ScreenPoint& p) {
    if (GetPenStyle() == PenStyle::Clear)
        return;
    const int32_t width = PenWidth();
    if (width <= 1) {
        painter_.drawPoint(p.x, p.y);
        return;
    }
    QPainterPath dot;
    const double r = width / 2.0;
    dot.addEllipse(QPointF(p.x, p.y), r, r);
    painter_.fillPath(dot, ToQColor(PenColor()));
}

// Wide solid pens are drawn as the filled outline of the stroke: the raster engine's own wide
// lines are off by up to a pixel, while path fills take exactly the pixels whose centres lie
// inside. One fill per call, so XOR does not cancel where segments overlap.
void QImageCanvas::DrawWideStroke(std::span<const ScreenPoint> points) {
    QPainterPath line;
    line.moveTo(points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i)
        line.lineTo(points[i].x, points[i].y);
    QPainterPathStroker stroker;
    stroker.setWidth(PenWidth());
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath outline = stroker.createStroke(line);
    outline.setFillRule(Qt::WindingFill);
    painter_.fillPath(outline, ToQColor(PenColor()));
}

void QImageCanvas::Polyline(std::span<const ScreenPoint> points) {
    if (points.size() < 2)
        return;
    Prepare(false);
    if (AllEqual(points)) {
        DrawDot(points[0]);
        return;
    }
    if (PenWidth() > 1 && GetPenStyle() == PenStyle::Solid) {
        DrawWideStroke(points);
        return;
    }
    static_assert(sizeof(ScreenPoint) == sizeof(int32_t) * 2);
    std::vector<QPoint> q(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        q[i] = QPoint(points[i].x, points[i].y);
    painter_.drawPolyline(q.data(), static_cast<int>(q.size()));
}

void QImageCanvas::Polygon(std::span<const ScreenPoint> points) {
    if (points.size() < 2)
        return;
    Prepare(true);
    std::vector<QPoint> q(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        q[i] = QPoint(points[i].x, points[i].y);
    painter_.drawPolygon(q.data(), static_cast<int>(q.size()), Qt::OddEvenFill);
}

void QImageCanvas::LineTo(int32_t x, int32_t y) {
    const ScreenPoint line[2] = {current_, {x, y}};
    Polyline(line);
    current_ = {x, y};
}

void QImageCanvas::FillRect(const ScreenRect& rect, uint32_t colour) {
    Prepare(false);
    painter_.setCompositionMode(QPainter::CompositionMode_Source);
    painter_.fillRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
                      ToQColor(colour));
    painter_.setCompositionMode(ToComposition(GetRasterOp()));
}

QFont QImageCanvas::ToQFont(const CanvasFont& font) {
    QFont f(QString::fromStdString(font.face));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(std::max(font.height, 1));
    return f;
}

void QImageCanvas::TextOut(int32_t x, int32_t y, std::string_view text, uint32_t colour) {
    Prepare(false);
    const QFont f = ToQFont(Font());
    painter_.save();
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setFont(f);
    painter_.setPen(ToQColor(colour));
    painter_.translate(x, y);
    painter_.rotate(-Font().angle); // counter-clockwise on a Y-down screen
    painter_.drawText(QPointF(0, QFontMetrics(f).ascent()),
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    painter_.restore();
    dirty_ = true;
}

ScreenPoint QImageCanvas::TextExtent(std::string_view text) const {
    const QFontMetrics m(ToQFont(Font()));
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return {m.horizontalAdvance(s), m.height()};
}
