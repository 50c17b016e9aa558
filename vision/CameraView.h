#pragma once
// The camera window's process-wide view state and the arithmetic of its view: the scale of the
// frame in the window, the mapping of a window point to frame axes for each quarter turn, the zoom
// and the wheel's settings, the nozzle turn toward a point, the click-to-move distance, the
// first-pin marker and the cursor readout. Plain functions over plain values, so the window (in
// the main window's layer) stays thin and the rules test headless.
#include <atomic>
#include <cstdint>

inline constexpr int32_t kNoPosition = int32_t(0xC0000000u);
inline constexpr int32_t kAStepsPerTurn = 25600;

// Values shared with the capture thread are atomics; the rest belong to the UI thread.
struct CameraViewState {
    double zoom = 1.0;      // 1..8
    double viewScale = 1.0; // screen pixels per frame pixel, upright frame
    double viewScaleRotated = 1.0;
    std::atomic<int32_t> screenRotation{0}; // quarter turns of the camera view, 0..3
    float framesPerSecond = 0;
    double componentAlpha = 0.5;               // opacity of the component body image, 0.05..1
    double BottomCameraComponentScale = 0.395; // 0.2..5
    std::atomic<int32_t> copyFrameRequest{0};  // 2 asks the painter for a copy; 0 done, -1 failed
    std::atomic<bool> windowShown{false};
    // The point marked with Space, and the ruler's state.
    struct Marked {
        bool marked = false;
        int32_t viewX = 0, viewY = 0, lastX = 0, lastY = 0;
        int32_t machineX = 0, machineY = 0;
        double inchX = 0, inchY = 0;
    } markedPoint;
    bool spaceHeld = false;
    double cursorInchX = 0, cursorInchY = 0;
    // Green filter and edge mode kept per camera (0 top, 1 bottom) across switches.
    struct Settings {
        bool greenFilter = false;
        int32_t edgeMode = 2;
    } perCamera[2];
    int32_t lastBottomViewZ = kNoPosition;
};
CameraViewState& CameraView();

// The scales of a frame fitted into a client area, upright and quarter-turned.
void ComputeVideoViewScales(int frameWidth, int frameHeight, int clientWidth, int clientHeight,
                            double* upright, double* rotated);
// Screen pixels per frame pixel before the zoom for the desk view's screen rotation mode.
double GetVideoViewScale(int32_t screenRotationMode);

// Zoom + delta kept within 1..8; false when unchanged. *smaller tells whether it got smaller.
bool ChangeVideoZoom(double delta, bool* smaller);
bool CanZoomIn();
bool CanZoomOut();

// A window offset from the view centre in frame axes for a quarter-turn count.
struct FrameOffset {
    double x = 0, y = 0;
};
FrameOffset ViewOffsetToFrameAxes(double dx, double dy, int32_t rotation);

// The wheel over the camera window: which setting one turn of `delta` (120 a notch) changes.
enum class WheelKeys : uint8_t { None, A, B, Q };
struct WheelResult {
    bool zoomChanged = false, zoomSmaller = false;
    bool resolutionChanged = false;
    bool logScale = false; // the component scale is to be logged
};
// Resolution of the bottom camera for the Q key; null when not wanted. Returns false when the
// camera configuration refuses the new values.
struct WheelResolution {
    bool (*get)(float* x, float* y) = nullptr;
    bool (*set)(float x, float y) = nullptr;
};
WheelResult ApplyVideoWheel(int delta, WheelKeys key, bool bottomCamera, const WheelResolution& resolution);

// A-axis steps to turn the nozzle toward a window point (shortest way round, ties kept).
int32_t NozzleDeltaToPoint(double x, double y, int width, int height, int32_t rotation, int32_t machineA);

// The click-to-move distance in steps of a window point: the frame-axis offset scaled to steps,
// negated for the bottom camera, Y pointing up.
struct StepDelta {
    int32_t x = 0, y = 0;
};
StepDelta ClickMoveSteps(double x, double y, int width, int height, int32_t rotation, double scale,
                         bool bottom, double stepsPerPixelX, double stepsPerPixelY);

// The first-pin marker of a window point: radius (inch) and angle (degrees) when 0.001..2 inch from
// the centre; false (marker to clear) otherwise.
bool FirstPinFromPoint(double x, double y, int width, int height, int32_t rotation, double scale,
                       int32_t machineA, double stepsPerPixelX, double stepsPerPixelY, double resolutionX,
                       double resolutionY, double* radius, double* angleDeg);

// The machine position in inch under a window point; the top camera's offset for either camera.
struct InchPoint {
    double x = 0, y = 0;
};
InchPoint CursorReadout(double x, double y, int width, int height, int32_t rotation, double scale,
                        int32_t machineX, int32_t machineY, int32_t offsetStepsX, int32_t offsetStepsY,
                        double stepsPerPixelX, double stepsPerPixelY, double resolutionX, double resolutionY);
