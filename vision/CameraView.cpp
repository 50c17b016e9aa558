/*
 * Turns window points and wheel movement into zoom, machine steps, angles and inches. The point
 * functions start from the offset to the middle of the window, undo the quarter turns and, where a
 * distance is needed, divide by the scale. They use only their arguments, so the caller supplies
 * the scale and machine position, while the zoom and wheel functions and GetVideoViewScale work on
 * the shared CameraView state.
 */
#include "vision/CameraView.h"

#include "board/ScreenRotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kMinZoom = 1.0, kMaxZoom = 8.0;

} // namespace

CameraViewState& CameraView() {
    static CameraViewState state;
    return state;
}

void ComputeVideoViewScales(int frameWidth, int frameHeight, int clientWidth, int clientHeight,
                            double* upright, double* rotated) {
    if (frameWidth <= 0 || frameHeight <= 0 || clientWidth <= 0 || clientHeight <= 0)
        return; // a window without area keeps the scales it had
    // The larger frame-to-window ratio decides, so the whole frame fits. A 640x480 frame in a
    // 320x480 window gives max(2, 1) and scale 0.5 upright, or max(1.5, 1.33) and scale 0.67
    // quarter-turned.
    const double fw = frameWidth, fh = frameHeight, cw = clientWidth, ch = clientHeight;
    *upright = 1.0 / std::max(fw / cw, fh / ch);
    *rotated = 1.0 / std::max(fh / cw, fw / ch);
}

double GetVideoViewScale(int32_t screenRotationMode) {
    const CameraViewState& v = CameraView();
    return (screenRotationMode == 1 || screenRotationMode == 3) ? v.viewScaleRotated : v.viewScale;
}

bool ChangeVideoZoom(double delta, bool* smaller) {
    CameraViewState& v = CameraView();
    const double zoom = std::clamp(v.zoom + delta, kMinZoom, kMaxZoom);
    if (smaller)
        *smaller = zoom < v.zoom;
    // At a limit the clamp returns the limit itself, so the exact comparison works: 8 plus 0.1 is
    // 8 again, no change.
    if (zoom == v.zoom)
        return false;
    v.zoom = zoom;
    return true;
}

bool CanZoomIn() {
    return CameraView().zoom < kMaxZoom;
}

bool CanZoomOut() {
    return CameraView().zoom > kMinZoom;
}

FrameOffset ViewOffsetToFrameAxes(double dx, double dy, int32_t rotation) {
    FrameOffset f;
    ScreenOffsetToView(rotation & 3, dx, dy, &f.x, &f.y);
    return f;
}

WheelResult ApplyVideoWheel(int delta, WheelKeys key, bool bottomCamera, const WheelResolution& resolution) {
    CameraViewState& v = CameraView();
    WheelResult r;
    const double d = delta / 120.0 / 20.0; // a notch is 0.05
    if (key == WheelKeys::A) {
        if (d != 0)
            v.componentAlpha = std::clamp(v.componentAlpha + d, 0.05, 1.0);
        r.logScale = bottomCamera;
        return r;
    }
    if (key == WheelKeys::B) {
        if (d != 0)
            v.BottomCameraComponentScale += d / 30.0;
        v.BottomCameraComponentScale = std::clamp(v.BottomCameraComponentScale, 0.2, 5.0);
        r.logScale = true;
        return r;
    }
    if (key == WheelKeys::Q && bottomCamera) {
        float x = 0, y = 0;
        if (d == 0 || resolution.get == nullptr || resolution.set == nullptr || !resolution.get(&x, &y))
            return r;
        x += static_cast<float>(d * 100);
        y += static_cast<float>(d * 100);
        // Both axes move by 5 a notch. A step that would leave the range is refused, not clamped:
        // 4998 stays 4998.
        if (x > 100 && x < 5000 && y > 100 && y < 5000 && resolution.set(x, y))
            r.resolutionChanged = true;
        return r;
    }
    // Q without the bottom camera ends up here too. A notch is 0.05 / 0.75, so 15 notches change
    // the zoom by 1.
    r.zoomChanged = ChangeVideoZoom(d / 0.75, &r.zoomSmaller);
    return r;
}

int32_t NozzleDeltaToPoint(double x, double y, int width, int height, int32_t rotation, int32_t machineA) {
    double dx = x - width * 0.5, dy = y - height * 0.5;
    rotation &= 3;
    // Together with the subtraction below, this half turn adds 90 degrees for rotation 1 and takes
    // 90 off for rotation 3.
    if (rotation == 1 || rotation == 3) {
        dx = -dx;
        dy = -dy;
    }
    constexpr double twoPi = 2 * std::numbers::pi;
    const double angle = std::fmod(std::atan2(dy, dx) - rotation * std::numbers::pi / 2 + twoPi, twoPi);
    // The angle can still be negative, down to -90 degrees at rotation 3, so a full turn is added
    // before the remainder to keep the target in 0..25599.
    const int64_t target =
        static_cast<int64_t>(std::floor(angle / twoPi * kAStepsPerTurn + kAStepsPerTurn + 0.5)) %
        kAStepsPerTurn;
    const int64_t current =
        ((static_cast<int64_t>(machineA) + 256000000) % kAStepsPerTurn + kAStepsPerTurn) % kAStepsPerTurn;
    int64_t delta = target - current;
    // With A at 25000 and the point straight to the right at rotation 0, the target is 0 and delta
    // is -25000; one turn more gives 600, which wins.
    for (const int64_t other : {delta - kAStepsPerTurn, delta + kAStepsPerTurn})
        if (std::llabs(other) < std::llabs(delta))
            delta = other;
    return static_cast<int32_t>(delta);
}

StepDelta ClickMoveSteps(double x, double y, int width, int height, int32_t rotation, double scale,
                         bool bottom, double stepsPerPixelX, double stepsPerPixelY) {
    FrameOffset f = ViewOffsetToFrameAxes(x - width * 0.5, y - height * 0.5, rotation);
    if (bottom) {
        f.x = -f.x;
        f.y = -f.y;
    }
    if (scale <= 0)
        return {};
    // An f.x of 100 at 2 steps per pixel and scale 0.5 is 400 steps.
    return {static_cast<int32_t>(std::floor(f.x * stepsPerPixelX / scale + 0.5)),
            -static_cast<int32_t>(std::floor(f.y * stepsPerPixelY / scale + 0.5))};
}

// The angle is 0 along positive frame X, plus the A position in degrees: 0.0140625 is 360 / 25600,
// so 6400 steps add 90. The sum is not folded into one turn, and both outputs keep their old
// values on false.
bool FirstPinFromPoint(double x, double y, int width, int height, int32_t rotation, double scale,
                       int32_t machineA, double stepsPerPixelX, double stepsPerPixelY, double resolutionX,
                       double resolutionY, double* radius, double* angleDeg) {
    if (scale <= 0 || resolutionX <= 0 || resolutionY <= 0)
        return false;
    const FrameOffset f = ViewOffsetToFrameAxes(x - width * 0.5, y - height * 0.5, rotation);
    const double X = f.x * stepsPerPixelX / scale / resolutionX;
    const double Y = f.y * stepsPerPixelY / scale / resolutionY;
    const double r = std::sqrt(X * X + Y * Y);
    if (r < 0.001 || r > 2.0)
        return false;
    *radius = r;
    *angleDeg =
        std::atan2(X, Y) * 180.0 / std::numbers::pi - 90.0 + std::fmod(machineA * 0.0140625 + 46080, 360.0);
    return true;
}

InchPoint CursorReadout(double x, double y, int width, int height, int32_t rotation, double scale,
                        int32_t machineX, int32_t machineY, int32_t offsetStepsX, int32_t offsetStepsY,
                        double stepsPerPixelX, double stepsPerPixelY, double resolutionX,
                        double resolutionY) {
    // Screen pixels per inch: 1000 steps per inch, 2 steps per pixel and scale 0.5 give 250, so
    // 125 pixels are half an inch.
    const double kx = resolutionX / stepsPerPixelX * scale, ky = resolutionY / stepsPerPixelY * scale;
    const int32_t dx = static_cast<int32_t>(x - width * 0.5);
    const int32_t up = static_cast<int32_t>(-(y - height * 0.5));
    double u = dx, v = up;
    // Undoes the quarter turn with up as positive: at rotation 1, a point 10 pixels right of the
    // centre becomes u = 0, v = -10.
    switch (rotation & 3) {
    case 1:
        u = up;
        v = -dx;
        break;
    case 2:
        u = -dx;
        v = -up;
        break;
    case 3:
        u = -up;
        v = dx;
        break;
    default:
        break;
    }
    return {(static_cast<double>(machineX) + offsetStepsX) / resolutionX + u / kx,
            (static_cast<double>(machineY) + offsetStepsY) / resolutionY + v / ky};
}
