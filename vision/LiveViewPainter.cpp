/*
 * Draws a camera frame into a target image, turned by quarter turns and scaled about the centre,
 * and then the overlays on top of it. PaintLiveView runs both halves in order: PaintLiveViewFrame
 * fills the background, draws the frame and returns its rectangle, which PaintLiveViewOverlays
 * takes as its reference. TurnedFrame wraps the frame's pixels or the caller's turn buffer, so
 * both must stay unchanged until drawing is done. UpdateTurnedComponentImages prepares turned
 * component pictures in the ComponentImages table. LiveViewFrameRect and HoleLabelPoint have to
 * agree on how a rotation swaps the frame's sides.
 */
#include "vision/LiveViewPainter.h"

#include "vision/FootprintOverlay.h"
#include "vision/ImageBuffer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The frame as the viewer sees it after `rotation` counter-clockwise quarter turns; rows first on
// top, so a counter-clockwise turn is the 270-degree (clockwise) quarter turn's opposite.
QImage TurnedFrame(const LiveViewFrame& f, int32_t rotation, std::vector<uint8_t>& buffer) {
    // Keeps the low two bits, so 5 acts as 1 and -1 as 3.
    rotation &= 3;
    const size_t bytes = static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 3;
    // The row length is passed explicitly because the rows are packed, whereas QImage would
    // otherwise assume rows aligned to 4 bytes.
    if (rotation == 0)
        return QImage(f.pixels, f.width, f.height, f.width * 3, QImage::Format_BGR888);
    // The buffer only grows, so frames of a steady size cause no further allocation.
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    switch (rotation) {
    case 1:
        // One counter-clockwise quarter turn equals 270 degrees clockwise.
        QuarterTurn270(f.width, f.height, f.pixels, buffer.data());
        break;
    case 2:
        QuarterTurn180(f.width, f.height, f.pixels, buffer.data());
        break;
    default:
        QuarterTurn90(f.width, f.height, f.pixels, buffer.data());
        break;
    }
    if (rotation == 2)
        return QImage(buffer.data(), f.width, f.height, f.width * 3, QImage::Format_BGR888);
    // Odd turns swap the sides: a 640 x 480 frame comes back 480 wide and 640 high.
    return QImage(buffer.data(), f.height, f.width, f.height * 3, QImage::Format_BGR888);
}

// Nearest-neighbour scaling of packed 24-bit rows (blue, green, red) into the RGB32 target's
// rectangle, clipped to the target: what QPainter's unsmoothed drawImage shows, without the full
// format conversion of the source it makes first. Pixel i of the rectangle takes source column
// floor((i + 0.5) * w / width), so an unscaled frame is copied as it is.
void ScaleFrameInto(QImage& target, const QRect& rect, const QImage& source, std::vector<int32_t>& columns) {
    const QRect clip = rect.intersected(target.rect());
    if (clip.isEmpty())
        return;
    const int w = source.width(), h = source.height();
    columns.resize(static_cast<size_t>(clip.width()));
    // The byte offset of each source column is worked out once and reused for all rows. With 4
    // source pixels over 8 target pixels, i = 3 gives 3.5 * 4 / 8 = 1.75, so column 1 at offset 3.
    // Positions count from rect, not clip, so a rectangle starting at -10 begins with its tenth
    // pixel. The min guards against rounding past the last column.
    for (int i = 0; i < clip.width(); ++i)
        columns[static_cast<size_t>(i)] =
            3 * std::min(w - 1, static_cast<int>((clip.x() + i - rect.x() + 0.5) * w / rect.width()));
    const uchar* bits = source.constBits();
    const qsizetype stride = source.bytesPerLine();
    // QRect::bottom() is the last row inside the rectangle, hence the <=.
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        const int sy = std::min(h - 1, static_cast<int>((y - rect.y() + 0.5) * h / rect.height()));
        const uchar* row = bits + sy * stride;
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y)) + clip.x();
        for (int i = 0; i < clip.width(); ++i) {
            const uchar* px = row + columns[static_cast<size_t>(i)];
            // Full alpha is written so the pixel is opaque in an ARGB32 target as well.
            out[i] = 0xFF000000u | (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
        }
    }
}

bool HasFrame(const LiveViewFrame& f) {
    return f.pixels != nullptr && f.width > 0 && f.height > 0;
}

} // namespace

void DrawComponentImage(QPainter& painter, const ImageBuffer& image, const QRect& rect, double alpha) {
    if (image.valid == 0 || image.bitmap.isNull())
        return;
    painter.save();
    // Black is transparent in the bitmap; below full opacity the image is blended as a whole.
    const auto a = static_cast<uint8_t>(static_cast<int>(alpha * 255));
    // Expects alpha between 0 and 1: 0.5 becomes 127 of 255, and 1.0 needs no opacity change. The
    // save and restore around it keep the caller's painter settings intact.
    if (a != 255)
        painter.setOpacity(a / 255.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, image.bitmap);
    painter.restore();
}

// Fills slots first and first + 1 from slots 1 and 2, so first = 4 writes slots 4 and 5. The
// source slots aren't changed.
void UpdateTurnedComponentImages(int first, double angleDeg, double tolerance) {
    for (int k = 0; k < 2; ++k) {
        const ImageBuffer* src = ComponentImages[static_cast<size_t>(1 + k)].get();
        ImageBuffer* dst = ComponentImages[static_cast<size_t>(first + k)].get();
        if (src == nullptr || dst == nullptr)
            continue;
        // Clearing displayAngle along with valid makes the slot get redrawn once the source is
        // usable again.
        if (src->valid == 0) {
            dst->valid = 0;
            dst->displayAngle = kNoDisplayAngle;
            continue;
        }
        // Skips the costly turn while the angle has hardly moved. A new source picture alone
        // doesn't cause a redraw; that takes valid 0 or a different displayAngle in the
        // destination.
        if (dst->valid != 0 && std::fabs(dst->displayAngle - angleDeg) <= tolerance)
            continue;
        // Each turn starts from a fresh copy of the source, so resampling losses don't add up.
        // After a failed copy the slot stays invalid and is tried again on the next call.
        if (!dst->CopyFrom(src))
            continue;
        const double sourceAngle = src->displayAngle == kNoDisplayAngle ? 0.0 : src->displayAngle;
        // 46080 is 128 full turns and keeps the operand of fmod positive: -30 becomes 46050 and
        // then 330.
        dst->RotateInPlace(std::fmod(sourceAngle + angleDeg + 46080, 360.0), 1.0, dst->width * 0.5,
                           dst->height * 0.5);
        // Has to follow the rotation, because the bitmap is built from the turned pixels.
        dst->MakeAlphaBitmap();
        dst->displayAngle = angleDeg;
        dst->valid = 1;
    }
}

// With a scale of 2, choice 1 gives 0.5 away from the bottom camera, choice 0 gives 2 on it, and
// the other combinations give 1.
double ComponentImageScale(int choice, bool bottomCamera, double bottomCameraComponentScale) {
    if (bottomCameraComponentScale <= 0)
        return 1.0;
    if (choice == 1 && !bottomCamera)
        return 1.0 / bottomCameraComponentScale;
    if (choice == 0 && bottomCamera)
        return bottomCameraComponentScale;
    return 1.0;
}

// Places the scaled frame in the middle of the client area; aspect stretches only the frame's own
// height. A frame larger than the area gets negative corners.
QRect LiveViewFrameRect(int clientWidth, int clientHeight, int frameWidth, int frameHeight, int32_t rotation,
                        double scale, double aspect) {
    const auto dw = static_cast<int>(std::floor(frameWidth * scale + 0.5));
    const auto dh = static_cast<int>(std::floor(frameHeight * aspect * scale + 0.5));
    const double cx = clientWidth / 2.0, cy = clientHeight / 2.0;
    // For 640 x 480 at scale 0.5 in an 800 x 600 area, an upright frame lies at (240, 180) sized
    // 320 x 240, and a quarter-turned one at (280, 140) sized 240 x 320.
    if ((rotation & 1) == 0)
        return {static_cast<int>(cx - dw / 2.0), static_cast<int>(cy - dh / 2.0), dw, dh};
    return {static_cast<int>(cx - dh / 2.0), static_cast<int>(cy - dw / 2.0), dh, dw};
}

QRect PaintLiveViewFrame(QImage& target, const LiveViewFrame& frame, std::vector<uint8_t>& turnBuffer,
                         const LiveViewParams& p) {
    target.fill(p.background);
    // Without a frame the background remains and the empty rectangle tells the caller so.
    if (!HasFrame(frame))
        return {};
    const int32_t rotation = p.rotation & 3;
    const QRect drawn = LiveViewFrameRect(target.width(), target.height(), frame.width, frame.height,
                                          rotation, p.scale, p.aspect);
    // The upright frame is wrapped, not copied; a turned one costs one copy into the buffer.
    thread_local std::vector<int32_t> columns;
    // ScaleFrameInto writes 32-bit pixels straight into the rows, so other formats have to go
    // through QPainter below.
    if (target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32) {
        ScaleFrameInto(target, drawn, TurnedFrame(frame, rotation, turnBuffer), columns);
        return drawn;
    }
    QPainter painter(&target);
    painter.setClipRect(drawn);
    painter.drawImage(drawn, TurnedFrame(frame, rotation, turnBuffer));
    return drawn;
}

QRect PaintLiveView(QImage& target, const LiveViewFrame& frame, std::vector<uint8_t>& turnBuffer,
                    const LiveViewParams& p) {
    const QRect drawn = PaintLiveViewFrame(target, frame, turnBuffer, p);
    if (p.overlays)
        PaintLiveViewOverlays(target, drawn, frame.width, frame.height, p);
    return drawn;
}

void PaintLiveViewOverlays(QImage& target, const QRect& drawn, int32_t frameWidth, int32_t frameHeight,
                           const LiveViewParams& p) {
    const int W = target.width(), H = target.height();
    const double cx = W / 2.0, cy = H / 2.0;
    const int32_t rotation = p.rotation & 3;
    // Without a drawn frame the overlays are laid out over the whole target.
    const QRect frameRect = drawn.isEmpty() ? QRect(0, 0, W, H) : drawn;
    const double fcx = frameRect.x() + frameRect.width() / 2.0,
                 fcy = frameRect.y() + frameRect.height() / 2.0;
    const double viewAngle = -90.0 * rotation;
    const double a = p.nozzleAngleDeg;

    if (p.componentImage != nullptr && p.componentImage->valid != 0) {
        const auto iw =
            static_cast<int>(std::floor(p.componentImage->width * p.scale * p.componentScale + 0.5));
        const auto ih = static_cast<int>(
            std::floor(p.componentImage->height * p.aspect * p.scale * p.componentScale + 0.5));
        // The component picture is centred on the target, not on the frame rectangle, and comes
        // first so that the later overlays lie on top.
        const auto ix = static_cast<int>(std::floor(cx + 0.5)), iy = static_cast<int>(std::floor(cy + 0.5));
        QPainter painter(&target);
        DrawComponentImage(painter, *p.componentImage, QRect(ix - iw / 2, iy - ih / 2, iw, ih),
                           p.componentAlpha);
    }
    if (p.selectedFootprint && p.pixelsPerInch > 0) {
        // The painter lives only inside this block, since Qt allows one active QPainter per image
        // at a time.
        QPainter painter(&target);
        p.selectedFootprint(painter, QRectF(frameRect), p.pixelsPerInch, a + viewAngle);
    }
    if (p.componentMarks != nullptr && p.pixelsPerInch > 0) {
        QPainter painter(&target);
        DrawComponentMarks(painter, *p.componentMarks, cx, cy, p.pixelsPerInch, viewAngle + a);
    }
    QImageCanvas canvas(target);
    canvas.SetBands(1); // a handful of lines: no worker threads for them
    canvas.SetPenColor(0x0000FF);
    canvas.SetPenWidth(0);
    // A scale of 0 or less means no usable pixels per inch, so the cross and the footprint are
    // left out.
    if (p.pixelsPerInch > 0)
        DrawScaleCross(canvas, cx, cy, p.pixelsPerInch, (a + viewAngle) * std::numbers::pi / 180,
                       p.gridSpacing);
    canvas.SetPenColor(0xFF0000);
    if (p.footprint != nullptr && p.pixelsPerInch > 0)
        p.footprint->Draw(&canvas, p.pixelsPerInch, p.pixelsPerInch, viewAngle + a, fcx, fcy, 1);
    const PainterGeometry geometry{p.scale, p.scale, viewAngle, fcx, fcy, frameWidth, frameHeight};
    PaintObjectScoreLabels(p.store, canvas, geometry, p.scoreLabelsPaused, p.bottom);
    if (p.bottom)
        DrawPlacementCorrection(canvas, p.scale, p.scale, fcx, fcy, p.correction, p.metric);
    // Here pixelsPerInch isn't tested first, so the callback has to cope with 0.
    if (p.reelStrip && !p.bottom)
        p.reelStrip(canvas, p.pixelsPerInch, rotation, fcx, fcy);
    if (p.ruler != nullptr) {
        // QRect::right() is the last column inside, so 1 is added to get the outer edge: x = 10
        // and width 100 give 109 + 1 = 110. The clip holds for the ruler alone.
        canvas.SetClipRect(
            {frameRect.left(), frameRect.top(), frameRect.right() + 1, frameRect.bottom() + 1});
        PaintMeasuringLine(
            target, canvas, geometry, *p.ruler,
            {frameRect.left(), frameRect.top(), frameRect.right() + 1, frameRect.bottom() + 1});
        canvas.ClearClip();
    }
    // Runs from the last hole to the first, so where markers overlap, the earlier entry ends up on
    // top.
    if (p.holes != nullptr)
        for (auto it = p.holes->holes.rbegin(); it != p.holes->holes.rend(); ++it) {
            double x = 0, y = 0;
            if (HoleLabelPoint(*p.holes, *it, frameRect, W, H, rotation, p.scale, &x, &y))
                DrawHoleMarker(target, canvas, x, y, it->radiusPixels * p.scale,
                               FormatHoleLabel(*it, p.metric));
        }
    DrawCameraLabel(canvas, p.bottom, {0, 0, W, H}, p.objectCount);
    canvas.Finish();
}

// Stretches the frame to fill rect, whatever its proportions; the caller's painter settings decide
// on smoothing.
void PaintFrameInRect(QPainter& painter, const QRect& rect, const LiveViewFrame& frame, int32_t rotation,
                      std::vector<uint8_t>& turnBuffer) {
    if (!HasFrame(frame) || rect.isEmpty())
        return;
    painter.drawImage(rect, TurnedFrame(frame, rotation, turnBuffer));
}

QImage FrameImage(const LiveViewFrame& frame) {
    if (!HasFrame(frame))
        return QImage();
    // The copy detaches the image from frame.pixels, so it stays usable after the camera buffer is
    // reused.
    return QImage(frame.pixels, frame.width, frame.height, frame.width * 3, QImage::Format_BGR888).copy();
}

// Converts a hole's machine position into a point on the screen. When it returns false, x and y
// are untouched.
bool HoleLabelPoint(const HoleLabels& l, const HoleLabelSource& h, const QRect& frameRect, int clientWidth,
                    int clientHeight, int32_t rotation, double scale, double* x, double* y) {
    const double left = l.centreX - l.halfWidth, bottom = l.centreY - l.halfHeight;
    // Holes on the edge of the view are left out. Written as a negated test, it also turns away
    // NaN coordinates.
    if (!(left < h.x && h.x < l.centreX + l.halfWidth && bottom < h.machineY &&
          h.machineY < l.centreY + l.halfHeight))
        return false;
    // Undoes the swap made by LiveViewFrameRect, so dw and dh are the sides of the unturned frame
    // on screen.
    const int dw = (rotation & 1) ? frameRect.height() : frameRect.width();
    const int dh = (rotation & 1) ? frameRect.width() : frameRect.height();
    const double mx = clientWidth * 0.5, my = clientHeight * 0.5;
    double ox = mx - dw / 2, oy = my - dh / 2;
    // ox and oy are where the frame's original top left corner ends up: bottom left after one
    // counter-clockwise turn, bottom right after two, top right after three.
    switch (rotation & 3) {
    case 1:
        ox = mx - dh / 2;
        oy = my + dw / 2;
        break;
    case 2:
        ox = mx + dw / 2;
        oy = my + dh / 2;
        break;
    case 3:
        ox = mx + dh / 2;
        oy = my - dw / 2;
        break;
    default:
        break;
    }
    const double px = (h.x - left) * l.pixelsPerInchX * scale;
    // Machine Y grows upwards and screen Y downwards, so the distance is taken from the frame's
    // lower edge.
    const double py = dh - (h.machineY - bottom) * l.pixelsPerInchY * scale;
    // The frame's axes turn with it. With one turn, an 800 x 600 area and dw = 320, dh = 240, the
    // corner is (280, 460); px = 100 and py = 50 then give (330, 360).
    switch (rotation & 3) {
    case 1:
        *x = ox + py;
        *y = oy - px;
        break;
    case 2:
        *x = ox - px;
        *y = oy - py;
        break;
    case 3:
        *x = ox - py;
        *y = oy + px;
        break;
    default:
        *x = ox + px;
        *y = oy + py;
        break;
    }
    return true;
}
