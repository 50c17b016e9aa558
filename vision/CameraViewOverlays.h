#pragma once
// Drawings over the live camera picture: the camera's name, the last placement correction, the
// scale cross, the score labels of recognised objects, the measuring line and the hole markers.
// Lines that must come off again are drawn NOT-XOR and texts as inverted bitmaps, so drawing the
// same overlay twice gives back the picture underneath.
#include "board/QImageCanvas.h"
#include "imaging/VkOCV64.h"

#include <QImage>

#include <string>

class VisionStore;

// The correction angle folded to the nearest quarter turn, within +-45 degrees.
double FoldCorrectionAngle(double angleDeg);
// Font heights of the correction block and of the score labels; drawn only within the bounds.
int32_t CorrectionFontHeight(double sx);
bool CorrectionFontHeightDrawn(int32_t h);
int32_t ScoreLabelFontHeight(double zoomX);
bool ScoreLabelFontHeightDrawn(int32_t h);
// An object gets a score label when alive, a candidate and scored at least 0.5.
bool ScoreLabelShown(const DetectedObject& object);
// 0x00BBGGRR colour of a label: brighter green the clearer the best template rotation won.
uint32_t ScoreLabelColour(double matchExtra);
std::string ScoreLabelText(double matchScore);

void DrawCameraLabel(Canvas& canvas, bool bottom, const ScreenRect& view, int32_t objectCount);

struct PlacementCorrectionView {
    bool shown = false;
    double dx = 0, dy = 0; // inch
    double angle = 0;      // degrees
    std::string reference; // empty: no second block
    std::string second;
    double secondAngle = 0;
};
void DrawPlacementCorrection(Canvas& canvas, double sx, double sy, double ax, double ay,
                             const PlacementCorrectionView& correction, bool metric);

// The cross with its ticks every `spacing` units (none while too dense or spacing >= 20).
void DrawScaleCross(Canvas& canvas, double cx, double cy, double scale, double angleRad, double spacing);

// Where the painter puts the frame: screen pixels per frame pixel, the view's rotation in degrees
// and the screen point of the frame centre.
struct PainterGeometry {
    double zoomX = 1, zoomY = 1;
    double viewAngle = 0;
    double offsetX = 0, offsetY = 0;
    int32_t captureWidth = 0, captureHeight = 0;
};
// Screen point of a frame point with the view turned by thetaRad.
void MapFramePoint(const PainterGeometry& g, double thetaRad, double px, double py, double* x, double* y);

void PaintObjectScoreLabels(VisionStore* store, Canvas& canvas, const PainterGeometry& g, bool paused,
                            bool bottomCamera);

struct MeasuringLine {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;         // desk inch
    double cameraX = 0, cameraY = 0;               // inch
    double pixelsPerInchX = 1, pixelsPerInchY = 1; // of the frame
    bool metric = true;
};
// The four lines of the measuring text (length, X, Y, angle), CR LF between them.
std::string MeasuringLineText(double dx, double dy, bool metric);
// Draws the line and its text; canvas paints on image.
void PaintMeasuringLine(QImage& image, QImageCanvas& canvas, const PainterGeometry& g,
                        const MeasuringLine& line, const ScreenRect& clip);

struct HoleLabelSource {
    double x = 0, machineY = 0; // inch
    double radius = 0;          // inch
    double radiusPixels = 0;
    double roundness = 0;
};
std::string FormatHoleLabel(const HoleLabelSource& hole, bool metric);
// Cross NOT-XOR and the text ORed beside it.
void DrawHoleMarker(QImage& image, QImageCanvas& canvas, double x, double y, double r,
                    const std::string& text);

// The text as a white-on-black bitmap in the program's fixed 8 x 16 style; characters 1..4 are
// the length, degree, angle and diameter marks. Lines split at LF (a CR before it is dropped).
QImage CreateTextBitmap(const std::string& text);
// Combines a white-on-black bitmap into the image at (x, y): XOR, or OR. No other painter may be
// open on the image.
void BlitTextBitmap(QImage& image, const QImage& bitmap, int32_t x, int32_t y, bool orInstead);
