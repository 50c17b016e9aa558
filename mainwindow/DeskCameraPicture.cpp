// The camera's field of view on the desk view: its rectangle follows the machine, and while the
// camera window runs with its panel hidden the live picture shows inside it, turned with the desk.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/ViewTransform.h"
#include "pnp/FootprintPreview.h"
#include "pnp/SelectedComponentMarks.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/LiveViewPainter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

QRect TFormCNC::CameraMarkerRect() const {
    const CameraMarker& m = cameraMarker_;
    return m.valid ? QRect(QPoint(m.left, m.top), QPoint(m.right - 1, m.bottom - 1)) : QRect();
}

void TFormCNC::InvalidateCameraViewRect() {
    if (cameraMarker_.valid)
        ui->BoardView->update(CameraMarkerRect().adjusted(-1, -1, 1, 1));
}

bool TFormCNC::TrackCameraView(int32_t xSteps, int32_t ySteps) {
    if (!VideoWindow || cameraViewShown_ || MachineResolutionX <= 0 || MachineResolutionY <= 0) {
        InvalidateCameraViewRect();
        cameraMarker_ = CameraMarker{};
        return false;
    }
    // Half the field of view in steps; a tiny one is a fixed 3 x 2 steps.
    const double aspect = AspectCorrectionFactor > 0 ? AspectCorrectionFactor : 1.0;
    int32_t hx = static_cast<int32_t>(std::floor(ActiveFrameWidth * 0.5 * StepsPerPixelX + 0.5));
    int32_t hy = static_cast<int32_t>(std::floor(ActiveFrameHeight * aspect * 0.5 * StepsPerPixelY + 0.5));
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
    next.left = static_cast<int>(std::lround(std::min(a.x, b.x)));
    next.right = static_cast<int>(std::lround(std::max(a.x, b.x)));
    next.top = static_cast<int>(std::lround(std::min(a.y, b.y)));
    next.bottom = static_cast<int>(std::lround(std::max(a.y, b.y)));
    const CameraMarker& m = cameraMarker_;
    if (m.valid && m.left == next.left && m.right == next.right && m.top == next.top &&
        m.bottom == next.bottom)
        return false;
    InvalidateCameraViewRect();
    cameraMarker_ = next;
    InvalidateCameraViewRect();
    return true;
}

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
    painter.setClipRect(rect);
    UseActiveFrame([&](const LiveViewFrame& frame) {
        PaintFrameInRect(painter, rect, frame, ScreenRotationMode, markerTurnBuffer_);
    });
    // The selected component's footprint and marks over the picture, at the desk's scale (the
    // same in both directions).
    const RotationFrame r =
        MakeRotationFrame(ScreenRotationMode, ui->BoardView->width(), ui->BoardView->height());
    const ViewPoint o = DeskToClient(LiveViewState, r, 0, 0), e = DeskToClient(LiveViewState, r, 1, 0);
    const double ppi = std::hypot(e.x - o.x, e.y - o.y);
    const double nozzle = NozzleAngleDegrees(GetMachinePosition().a);
    DrawSelectedFootprintOverlay(painter, QRectF(rect), ppi, nozzle, false);
    ComponentMarks marks;
    if (SelectedComponentMarks(&marks)) {
        const QPointF c = QRectF(rect).center();
        DrawComponentMarks(painter, marks, c.x(), c.y(), ppi, -90.0 * ScreenRotationMode + nozzle);
    }
    painter.restore();
}
