#pragma once
// Where the board really lies on the simulated desk: a shift and a turn the project does not know.
// The simulated camera shows the board's picture (taken from the project once) under that pose, so
// registration has something to find; moving project objects afterwards does not move the board.
#include "vision/SimulatedCamera.h"

struct SimBoardPose {
    double shiftX = 0, shiftY = 0; // inch
    double turnDeg = 0;            // counter-clockwise seen from above
    double aboutX = 0, aboutY = 0; // centre of the turn, inch
};

// Real desk point of a board point (inch).
void PoseBoardPoint(const SimBoardPose& pose, double x, double y, double* deskX, double* deskY);
// A renderer that draws `board` (the board's own picture renderer) under the pose.
SimDeskRenderer PosedBoardRenderer(SimDeskRenderer board, const SimBoardPose& pose);
