#pragma once
// Keeping the machine in the desk view: which point the view follows (the spindle, the dispenser's
// needle or the camera) and how far the view scrolls to bring it in. Headless; the window supplies
// the positions and applies the scroll.
#include "board/ViewTransform.h"

#include <cstdint>

struct MachineInViewInputs {
    bool centre = false;         // asked to centre the camera ("Scroll camera in view")
    bool chaseCamera = false;    // the chase-camera mode is on
    bool needleTracking = false; // a dispenser is fitted and a dispensing mode (1 or 2) is on
    bool needleRunning = false;  // a dispensing run is active or a program runs unpaused
    bool cameraRectValid = false;
    double spindleX = 0, spindleY = 0;           // machine steps
    double cameraX = 0, cameraY = 0;             // machine steps
    double needleOffsetX = 0, needleOffsetY = 0; // needle to spindle, inch
    double resolutionX = 1, resolutionY = 1;     // steps per inch
};

struct MachineInViewTarget {
    double x = 0, y = 0;   // machine steps
    bool toCentre = false; // put it at the view's centre (else only when near an edge)
};

MachineInViewTarget ChooseMachineInViewTarget(const MachineInViewInputs& in);

// Client pixels the view must move its content by (to be passed, negated, to a pan): zero along an
// axis where the point lies more than 10 pixels inside the client area unless `toCentre`.
struct ScrollDelta {
    int32_t dx = 0, dy = 0;
};
ScrollDelta ScrollToBringIntoView(ViewPoint point, int32_t clientWidth, int32_t clientHeight, bool toCentre);
