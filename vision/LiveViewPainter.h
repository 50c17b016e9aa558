#pragma once
// The live view painter: the newest frame scaled and turned for the camera window, with its
// overlays, composed in one off-screen image that the window then shows in one piece. Also the
// frame inside the camera's rectangle of the desk view. Headless: the caller hands in the frame,
// the target image and what to draw; nothing here reads widgets.
#include "vision/CameraViewOverlays.h"
#include "vision/ComponentMarks.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <vector>

class FootprintOverlay;
class ImageBuffer;
class VisionStore;

// A published frame: packed 24-bit rows (blue, green, red), first row on top.
struct LiveViewFrame {
    const uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
};

// The detected holes to label and where the frame lies on the desk (inch).
struct HoleLabels {
    std::vector<HoleLabelSource> holes;
    double centreX = 0, centreY = 0; // camera position
    double halfWidth = 0, halfHeight = 0;
    double pixelsPerInchX = 1, pixelsPerInchY = 1; // of the frame
};

struct LiveViewParams {
    int32_t rotation = 0;           // quarter turns counter-clockwise, 0..3
    double scale = 1.0;             // screen pixels per frame pixel, zoom included
    double aspect = 1.0;            // aspect correction of the frame's rows
    uint32_t background = 0x202020; // QRgb
    bool bottom = false;
    // Overlays; those with nothing to show are left out.
    bool overlays = true;
    double pixelsPerInch = 0; // on the screen
    double nozzleAngleDeg = 0;
    double gridSpacing = 100.0;
    const ImageBuffer* componentImage = nullptr; // its display bitmap, black transparent
    double componentScale = 1.0;
    double componentAlpha = 0.5;
    FootprintOverlay* footprint = nullptr;
    // The selected component's footprint, drawn into the frame's rectangle at pixelsPerInch and
    // turned by angleDeg.
    std::function<void(QPainter& painter, const QRectF& frameRect, double pixelsPerInch, double angleDeg)>
        selectedFootprint;
    const ComponentMarks* componentMarks = nullptr; // the selected component's, at the view centre
    VisionStore* store = nullptr;
    bool scoreLabelsPaused = false;
    PlacementCorrectionView correction;
    std::function<void(Canvas& canvas, double scale, int32_t rotation, double cx, double cy)> reelStrip;
    const MeasuringLine* ruler = nullptr;
    const HoleLabels* holes = nullptr;
    bool metric = true;
    int32_t objectCount = -1; // "Components:" beside the camera's name when >= 0
};

// The rectangle the frame takes in a client area for the rotation and scale.
QRect LiveViewFrameRect(int clientWidth, int clientHeight, int frameWidth, int frameHeight, int32_t rotation,
                        double scale, double aspect);

// Paints into target (Format_RGB32, the client's size). turnBuffer is the frame-size scratch
// buffer for turned frames, kept by the caller between frames. Returns the frame's rectangle;
// an empty one when there is no frame (the background and overlays are drawn all the same).
QRect PaintLiveView(QImage& target, const LiveViewFrame& frame, std::vector<uint8_t>& turnBuffer,
                    const LiveViewParams& params);
// The two halves: the background and the frame (the part that reads the frame, under the frame
// lock), then the overlays over the frame's rectangle (drawn is empty without a frame).
QRect PaintLiveViewFrame(QImage& target, const LiveViewFrame& frame, std::vector<uint8_t>& turnBuffer,
                         const LiveViewParams& params);
void PaintLiveViewOverlays(QImage& target, const QRect& drawn, int32_t frameWidth, int32_t frameHeight,
                           const LiveViewParams& params);

// The frame turned by `rotation` quarter turns, stretched into rect (the desk's camera rectangle).
void PaintFrameInRect(QPainter& painter, const QRect& rect, const LiveViewFrame& frame, int32_t rotation,
                      std::vector<uint8_t>& turnBuffer);

// The component image into rect, black transparent; below full opacity (alpha < 1) blended.
void DrawComponentImage(QPainter& painter, const ImageBuffer& image, const QRect& rect, double alpha);

// The top (slot 1) and bottom (slot 2) component images turned for a view, in slots `first` and
// `first` + 1: remade only when the view's angle moved by more than `tolerance` degrees.
void UpdateTurnedComponentImages(int first, double angleDeg, double tolerance);

// How much larger the chosen component image (0 top, 1 bottom) shows in the active camera's
// picture: the bottom camera sees a component larger by its component scale.
double ComponentImageScale(int choice, bool bottomCamera, double bottomCameraComponentScale);

// The frame as an upright image of its own (a copy), for the clipboard.
QImage FrameImage(const LiveViewFrame& frame);

// View point of a hole's centre for the labels; false when the hole is outside the frame.
bool HoleLabelPoint(const HoleLabels& labels, const HoleLabelSource& hole, const QRect& frameRect,
                    int clientWidth, int clientHeight, int32_t rotation, double scale, double* x, double* y);
