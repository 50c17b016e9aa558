#pragma once
// The selected component's marks over the camera picture: its pin-1 pad (mark A) and its centre
// (mark B) as coloured dots, each joined by a thin line to the view point of its reference point.
// The offsets are taken in the list's own frame (Y down, as the list stores it) and turned back
// by the component's angle, so that they turn with the nozzle like the component's body.
#include "vision/CameraView.h"

#include <QColor>

#include <cstdint>

class QPainter;

struct ComponentMarks {
    double refX = 0, refY = 0;     // reference point, inch
    double markAX = 0, markAY = 0; // pin-1 pad
    double markBX = 0, markBY = 0; // centre
    double angleDeg = 0;           // the component's angle
    uint32_t columns = 0;          // columns of its list: both pad columns show A, both mid columns B
};

inline constexpr uint32_t kMarkAColumns = 0xC0;
inline constexpr uint32_t kMarkBColumns = 0x0C;
inline const QColor kMarkAColour{0xFF, 0x86, 0x20};
inline const QColor kMarkBColour{0xC6, 0xC6, 0x20};

// Screen point of a mark at (mx, my) for the reference point drawn at (cx, cy), with p screen
// pixels per inch and the view turned by thetaDeg; computed in single precision.
void ComponentMarkPoint(const ComponentMarks& marks, double mx, double my, double cx, double cy, double p,
                        double thetaDeg, double* x, double* y);
// Pen width of a mark's dot: A 0.01 inch, B 0.008 inch wide, at least one pixel.
int32_t ComponentMarkWidth(bool markA, double p);
// Draws the marks the columns allow; nothing for p <= 0.
void DrawComponentMarks(QPainter& painter, const ComponentMarks& marks, double cx, double cy, double p,
                        double thetaDeg);

// The nozzle's angle in degrees, 0 <= angle < 360, from its A position in steps.
inline double NozzleAngleDegrees(int32_t aSteps) {
    return ((aSteps % kAStepsPerTurn + kAStepsPerTurn) % kAStepsPerTurn) * 360.0 / kAStepsPerTurn;
}
