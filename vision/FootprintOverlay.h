#pragma once
// The outline of the component being handled, drawn as a rotated rectangle over the live camera
// picture (view 1) and over the camera rectangle of the desk view (view 0). The operator stretches
// it by dragging a corner and may mark the first pin. UI thread only; the frame pipeline reads the
// size without a lock.
#include <atomic>
#include <cstdint>
#include <memory>

class Canvas;

class FootprintOverlay {
public:
    void Init();
    void SetPlacement(uint8_t view, double sizeXInch, double sizeYInch, double angleDeg);
    void SetFirstPin(double radius, double angleDeg);
    bool ClearFirstPin();
    bool HitCorner(int32_t x, int32_t y, uint8_t view, int32_t* corner) const;
    bool DragCorner(int32_t x, int32_t y, uint8_t view, int32_t corner);
    // Draws on canvas as mapped, in no screen rotation: a turned view passes its turn in the angle.
    // Keeps the view's corners and centre for HitCorner and DragCorner (also without a canvas).
    void Draw(Canvas* canvas, double sx, double sy, double angleDeg, double cx, double cy, uint8_t view);

    // Screen point of a component-frame point (inch) in a view drawn with these values.
    static void MapToScreen(double px, double py, double sx, double sy, double angleDeg, double cx, double cy,
                            double* X, double* Y);

    uint8_t placed = 0;
    std::atomic<double> sizeX{0.2}; // inch
    std::atomic<double> sizeY{0.1};
    double angle = 0;
    double sinAngle = 0, cosAngle = 1;
    double cornerX[2][4] = {};
    double cornerY[2][4] = {};
    double centreX[2] = {}, centreY[2] = {};
    double viewAngle[2] = {};
    double scaleX = 1.0, scaleY = 1.0;
    uint8_t firstPinSet = 0;
    double firstPinRadius = 0;
    double firstPinAngle = 0;
};

extern std::unique_ptr<FootprintOverlay> TheFootprintOverlay;
bool CreateFootprintOverlay();
bool FreeFootprintOverlay();
bool IsFootprintOverlayShown();
