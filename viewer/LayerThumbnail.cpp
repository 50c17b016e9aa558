/*
 * Paints one layer preview into an off-screen image and copies that to the widget in one step; the
 * source is asked anew at each paint, so no preview pointer is kept in between.
 */
#include "viewer/LayerThumbnail.h"

#include "base/ColorMap.h"
#include "board/QImageCanvas.h"
#include "viewer/FormPaintViewu.h"

#include <QPainter>

LayerThumbnail::LayerThumbnail(QWidget* parent, Source source) : QWidget(parent), source_(std::move(source)) {
    setObjectName("PaintBoxGerberViewSmall");
}

void LayerThumbnail::paintEvent(QPaintEvent*) {
    // A widget of size zero still gets a 1 x 1 image, as a null QImage cannot be painted on.
    QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(QImageCanvas::ToQColor(ColorMapColour("Desktop")));
    int32_t kind = 0;
    if (LayerPreview* p = source_ ? source_(kind) : nullptr; p != nullptr && p->loaded) {
        QImageCanvas canvas(image);
        p->Draw(&canvas, width(), height(), kind, nullptr,
                TFormPaintView::DrawFlags(TFormPaintView::kDrawModeFill));
        canvas.Finish();
    }
    QPainter(this).drawImage(0, 0, image);
}
