// The camera's field of view on the desk view: its rectangle follows the machine, and while the
// camera window runs with its panel hidden the live picture shows inside it, turned with the desk.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "board/DrawLayer.h"
#include "board/QImageCanvas.h"
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DetectedHoleMarkers.h"
#include "mainwindow/FormVideo.h"
#include "pnp/FootprintPreview.h"
#include "pnp/SelectedComponentMarks.h"
#include "project/MainSettings.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/CameraView.h"
#include "vision/FootprintOverlay.h"
#include "vision/HoleDetectorWorker.h"
#include "vision/ImageBuffer.h"
#include "vision/LiveViewPainter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

// The marker's right and bottom lie one past its last pixel, while a QRect built from two corners
// includes the second one, hence the minus one: left 100 and right 260 give a width of 160.
// Without a valid marker the result is a null rectangle, which intersects nothing.
QRect TFormCNC::CameraMarkerRect() const {
    const CameraMarker& m = cameraMarker_;
    return m.valid ? QRect(QPoint(m.left, m.top), QPoint(m.right - 1, m.bottom - 1)) : QRect();
}

// Asks for a repaint of the marker's present place with a border of one pixel. The rectangle is
// read from cameraMarker_, so a caller that changes the marker has to call this before the change
// for the old place and after it for the new one.
void TFormCNC::InvalidateCameraViewRect() {
    if (cameraMarker_.valid)
        ui->BoardView->update(CameraMarkerRect().adjusted(-1, -1, 1, 1));
}

// Takes the spindle's position in steps and adds the camera offset to find the middle of the field
// of view. The result is true when the marker took a new place on the screen; dropping it, or
// finding it unchanged, gives false.
bool TFormCNC::TrackCameraView(int32_t xSteps, int32_t ySteps) {
    if (!VideoWindow || cameraViewShown_ || MachineResolutionX <= 0 || MachineResolutionY <= 0) {
        // The old place must be invalidated before the marker is cleared: with an invalid marker
        // the call would do nothing and the last picture would stay on the desk.
        InvalidateCameraViewRect();
        cameraMarker_ = CameraMarker{};
        return false;
    }
    // Half the field of view in steps; a tiny one is a fixed 3 x 2 steps.
    const double aspect = AspectCorrectionFactor > 0 ? AspectCorrectionFactor : 1.0;
    // Half the frame's width in pixels times the steps per pixel, rounded to whole steps: 640
    // pixels at 0.5 steps per pixel give 160.
    int32_t hx = static_cast<int32_t>(std::floor(ActiveFrameWidth * 0.5 * StepsPerPixelX + 0.5));
    int32_t hy = static_cast<int32_t>(std::floor(ActiveFrameHeight * aspect * 0.5 * StepsPerPixelY + 0.5));
    // The width alone decides, and both halves are then replaced, so the rectangle keeps an extent
    // even when the scale is zero.
    if (hx < 4) {
        hx = 3;
        hy = 2;
    }
    const double cx = xSteps + CameraOffsetStepsX, cy = ySteps + CameraOffsetStepsY;
    const RotationFrame r =
        MakeRotationFrame(ScreenRotationMode, ui->BoardView->width(), ui->BoardView->height());
    const ViewPoint a =
        DeskToClient(LiveViewState, r, (cx - hx) / MachineResolutionX, (cy - hy) / MachineResolutionY);
    const ViewPoint b =
        DeskToClient(LiveViewState, r, (cx + hx) / MachineResolutionX, (cy + hy) / MachineResolutionY);
    CameraMarker next;
    next.valid = true;
    // The desk's turn and the direction of its Y axis can put either corner at the left or at the
    // top, so the edges are sorted after the conversion.
    next.left = static_cast<int>(std::lround(std::min(a.x, b.x)));
    next.right = static_cast<int>(std::lround(std::max(a.x, b.x)));
    next.top = static_cast<int>(std::lround(std::min(a.y, b.y)));
    next.bottom = static_cast<int>(std::lround(std::max(a.y, b.y)));
    const CameraMarker& m = cameraMarker_;
    // The comparison is made in whole pixels: a move too small to shift an edge on the screen
    // causes no repaint.
    if (m.valid && m.left == next.left && m.right == next.right && m.top == next.top &&
        m.bottom == next.bottom)
        return false;
    InvalidateCameraViewRect();
    cameraMarker_ = next;
    InvalidateCameraViewRect();
    return true;
}

// Draws from the bottom up: desk pixels, live frame, detected holes, component body, selected
// footprint, marks and footprint overlay. It relies on the rectangle TrackCameraView stored last
// and does not read a new one.
void TFormCNC::PaintCameraPicture(QPainter& painter, const QRect& clip) {
    if (!cameraMarker_.valid || !VideoWindow || cameraViewShown_)
        return;
    const QRect rect = CameraMarkerRect();
    if (!rect.intersects(clip) || rect.width() <= 1 || rect.height() <= 1)
        return;
    // Too small to show a picture: white.
    if (rect.width() < 5 || rect.height() < 5) {
        painter.fillRect(rect, Qt::white);
        return;
    }
    painter.save();
    // Keeps the body, footprint and marks, which may be larger than the field of view, from
    // spilling over the desk; the restore at the end lifts the clip.
    painter.setClipRect(rect);
    // The picture and the detected holes are composed over the desk's pixels, then shown at once.
    QImage inside = ui->BoardView->Picture().copy(rect).convertToFormat(QImage::Format_RGB32);
    // The frame's painter lives inside the callback, so it has ended before the hole markers are
    // drawn into the same image.
    const bool capturing = UseActiveFrame([&](const LiveViewFrame& frame) {
        QPainter framePainter(&inside);
        PaintFrameInRect(framePainter, inside.rect(), frame, ScreenRotationMode, markerTurnBuffer_);
    });
    const RotationFrame r =
        MakeRotationFrame(ScreenRotationMode, ui->BoardView->width(), ui->BoardView->height());
    if (capturing) {
        const std::vector<DetectedHole> holes = SnapshotDetectedHoles();
        DrawDetectedHoleMarkers(inside, rect.topLeft(), LiveViewState, r, holes, rect.height(),
                                CurrentSettings.UnitsMm != 0);
    }
    painter.drawImage(rect.topLeft(), inside);
    // The component's body, the selected component's footprint and marks and the footprint
    // overlay over the picture, at the desk's scale (the same in both directions).
    const ViewPoint o = DeskToClient(LiveViewState, r, 0, 0), e = DeskToClient(LiveViewState, r, 1, 0);
    // Pixels per inch, measured between two desk points one inch apart. The hypotenuse keeps it
    // right under a turned desk, where the inch along X may run down the screen.
    const double ppi = std::hypot(e.x - o.x, e.y - o.y);
    const double nozzle = NozzleAngleDegrees(GetMachinePosition().a);
    // Degrees: with the desk turned once and the nozzle at 30 the angle is -60.
    const double viewAngle = -90.0 * ScreenRotationMode + nozzle;
    const QPointF c = QRectF(rect).center();
    PaintComponentBodyInRect(painter, rect, viewAngle);
    DrawSelectedFootprintOverlay(painter, QRectF(rect), ppi, nozzle, false);
    ComponentMarks marks;
    if (SelectedComponentMarks(&marks))
        DrawComponentMarks(painter, marks, c.x(), c.y(), ppi, viewAngle);
    if (TheFootprintOverlay) {
        // Drawn unturned into a layer of the rectangle's size: the angle carries the desk's turn.
        QImage layer(rect.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this fill the untouched parts of the
        // layer would cover the picture with garbage.
        layer.fill(Qt::transparent);
        {
            QImageCanvas canvas(layer);
            canvas.SetBands(1);
            // The centre is given in the layer's own coordinates, hence the rectangle's corner is
            // subtracted.
            TheFootprintOverlay->Draw(&canvas, ppi, ppi, viewAngle, c.x() - rect.x(), c.y() - rect.y(), 0);
        }
        painter.drawImage(rect.topLeft(), layer);
    }
    painter.restore();
}

void TFormCNC::PaintComponentBodyInRect(QPainter& painter, const QRect& rect, double viewAngle) {
    if (!ShowComponentBodyNow() || ActiveFrameWidth <= 0 || ActiveFrameHeight <= 0)
        return;
    UpdateTurnedComponentImages(6, viewAngle, 1e-6);
    const int choice = ComponentImageChoice();
    // The same base index 6 goes to UpdateTurnedComponentImages above; the two have to be changed
    // together.
    const ImageBuffer* image = ComponentImages[static_cast<size_t>(6 + choice)].get();
    if (image == nullptr || image->valid == 0)
        return;
    // The rectangle before the desk's turn holds the frame's width across.
    const bool across = (ScreenRotationMode & 1) != 0;
    // Rectangle sides in the frame's own directions: on a desk turned by 90 degrees a rectangle
    // 120 wide and 160 high gives a frame width of 160.
    const double frameW = across ? rect.height() : rect.width();
    const double frameH = across ? rect.width() : rect.height();
    const double k =
        ComponentImageScale(choice, IsBottomCameraActive(), CameraView().BottomCameraComponentScale);
    const double aspect = AspectCorrectionFactor > 0 ? AspectCorrectionFactor : 1.0;
    // Image pixels become screen pixels by the frame's own scale: 100 pixels of a 640 wide frame
    // shown 320 wide make 50, times k. The swap below turns the size back to the screen's
    // directions.
    double iw = image->width * (frameW / ActiveFrameWidth * k);
    double ih = image->height * aspect * (frameH / ActiveFrameHeight * k);
    if (across)
        std::swap(iw, ih);
    const QPointF c = QRectF(rect).center();
    const QRect target(static_cast<int>(std::lround(c.x() - iw / 2)),
                       static_cast<int>(std::lround(c.y() - ih / 2)), static_cast<int>(std::lround(iw)),
                       static_cast<int>(std::lround(ih)));
    DrawComponentImage(painter, *image, target, CameraView().componentAlpha);
}
