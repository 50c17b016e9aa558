#include "mainwindow/DeskView.h"

#include "board/ColorMap.h"
#include "board/DrawLayer.h"
#include "board/QImageCanvas.h"
#include "board/ViewState.h"
#include "mainwindow/ViewTransform.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace {

ScreenPoint ToScreen(ViewPoint p) {
    return {static_cast<int32_t>(std::floor(p.x + 0.5)), static_cast<int32_t>(std::floor(p.y + 0.5))};
}

// A desk rectangle in inch as a closed view polygon.
std::array<ScreenPoint, 5> DeskRect(const ViewState& v, double x0, double y0, double x1, double y1) {
    return {ToScreen(DeskToView(v, x0, y0)), ToScreen(DeskToView(v, x1, y0)), ToScreen(DeskToView(v, x1, y1)),
            ToScreen(DeskToView(v, x0, y1)), ToScreen(DeskToView(v, x0, y0))};
}

uint32_t Blend(uint32_t a, uint32_t b, int percentB) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = (a >> shift) & 0xFF;
        const int cb = (b >> shift) & 0xFF;
        out |= static_cast<uint32_t>((ca * (100 - percentB) + cb * percentB) / 100) << shift;
    }
    return out;
}

} // namespace

DeskView::DeskView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 150);
}

DeskView::~DeskView() = default;

void DeskView::InvalidateDesk() {
    valid_ = false;
    update();
}

void DeskView::SetSpindleMarker(QPoint client) {
    if (client == marker_)
        return;
    const QRect old(marker_ - QPoint(12, 12), QSize(25, 25));
    marker_ = client;
    update(old);
    update(QRect(marker_ - QPoint(12, 12), QSize(25, 25)));
}

void DeskView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The rotation origins follow the client size.
    ScreenRotationWidth = width();
    ScreenRotationHeight = height();
    valid_ = false;
    emit resized(width(), height());
}

void DeskView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        emit wheelZoom(steps, event->position().toPoint());
    event->accept();
}

void DeskView::RenderDesk() {
    const uint32_t background = ColorMapColour("Desktop");
    const uint32_t border = ColorMapColour("Border");
    QImageCanvas canvas(picture_);
    canvas.FillRect({0, 0, picture_.width(), picture_.height()}, background);

    ViewState& v = LiveViewState;
    ::Canvas* saved = DrawCanvas;
    DrawCanvas = &canvas;
    const double usableW = GetDeskUsableWidth();
    const double usableH = GetDeskUsableHeight();
    // The whole desk picture, margins included, a shade lighter than the background.
    const auto whole =
        DeskRect(v, -DeskMarginLeft, -DeskMarginBottom, usableW + DeskMarginRight, usableH + DeskMarginTop);
    canvas.SetPenStyle(PenStyle::Clear);
    canvas.SetBrushColor(Blend(background, 0x404040, 30));
    DrawScreenPolygon(&canvas, whole.data(), static_cast<int32_t>(whole.size()));
    // The working area and an inch grid over it.
    const auto area = DeskRect(v, 0, 0, usableW, usableH);
    canvas.SetBrushColor(Blend(background, 0x505050, 45));
    DrawScreenPolygon(&canvas, area.data(), static_cast<int32_t>(area.size()));
    canvas.SetPenStyle(PenStyle::Solid);
    canvas.SetPenWidth(1);
    canvas.SetPenColor(Blend(background, border, 35));
    for (int i = 1; i < usableW; ++i) {
        const ScreenPoint line[2] = {ToScreen(DeskToView(v, i, 0)), ToScreen(DeskToView(v, i, usableH))};
        DrawScreenPolyline(&canvas, line, 2);
    }
    for (int i = 1; i < usableH; ++i) {
        const ScreenPoint line[2] = {ToScreen(DeskToView(v, 0, i)), ToScreen(DeskToView(v, usableW, i))};
        DrawScreenPolyline(&canvas, line, 2);
    }
    canvas.SetPenColor(border);
    DrawScreenPolyline(&canvas, area.data(), static_cast<int32_t>(area.size()));
    // The machine origin.
    canvas.SetPenWidth(2);
    canvas.SetPenColor(0x00C0FF);
    const ScreenPoint o = ToScreen(DeskToView(v, 0, 0));
    const ScreenPoint ox[2] = {o, {o.x + 24, o.y}};
    const ScreenPoint oy[2] = {o, {o.x, o.y - 24}};
    canvas.SetPenColor(0x4040FF);
    DrawScreenPolyline(&canvas, ox, 2);
    canvas.SetPenColor(0x40C040);
    DrawScreenPolyline(&canvas, oy, 2);

    if (drawLayers)
        drawLayers();
    canvas.Finish();
    DrawCanvas = saved;
}

void DeskView::PaintOverlays(QPainter& painter) {
    if (marker_.x() < 0 || marker_.y() < 0)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 80, 80), 2));
    painter.drawEllipse(marker_, 7, 7);
    painter.drawLine(marker_ - QPoint(11, 0), marker_ + QPoint(11, 0));
    painter.drawLine(marker_ - QPoint(0, 11), marker_ + QPoint(0, 11));
}

void DeskView::paintEvent(QPaintEvent* event) {
    if (picture_.size() != size()) {
        picture_ = QImage(size(), QImage::Format_RGB32);
        valid_ = false;
    }
    if (!valid_ && !picture_.isNull()) {
        RenderDesk();
        valid_ = true;
    }
    QPainter painter(this);
    painter.drawImage(event->rect(), picture_, event->rect());
    PaintOverlays(painter);
}
