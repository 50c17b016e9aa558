/*
 * Turns camera and mouse positions into shifts and rotations that bring the board under the
 * camera, and keeps the alignment that maps coordinates accordingly. MoveToCameraPosition has to
 * come first, since it stores the point that RotateToCameraPosition turns about. ShiftAlignment
 * and RotateAlignment add such results to a BoardAlignment, which Apply then uses on single
 * points. The functions only compute and update the structures passed in; moving the objects is
 * left to the caller. The rest derives marker records, popup menu states and moves from AFR
 * results.
 */
#include "project/FiducialTransforms.h"

#include "base/Memory.h"

#include <cmath>

// Takes the point relative to the centre, turns it and sets it down at the pivot. A positive angle
// turns clockwise with Y upwards: at 90 degrees, with centre and pivot at zero, (1, 0) becomes (0,
// -1). The differences are taken first because x is overwritten before y is computed.
void BoardAlignment::Apply(double& x, double& y) const {
    const double dx = x - centreX, dy = y - centreY;
    x = cosine * dx + sine * dy + pivotX;
    y = cosine * dy - sine * dx + pivotY;
}

GcodePlacement BoardAlignment::ToPlacement() const {
    GcodePlacement p;
    // Either flag, a shift or a turn, is enough to switch the placement on.
    p.enabled = flags != 0;
    p.ox = centreX;
    p.oy = centreY;
    p.tx = pivotX;
    p.ty = pivotY;
    p.c = cosine;
    p.s = sine;
    return p;
}

FiducialShift MoveToCameraPosition(FiducialState& s, double cameraX, double cameraY, double mouseX,
                                   double mouseY, bool hasObjects, double resolutionX, double resolutionY) {
    LogPrintf("MoveTo mouse(%.4f, %.4f) -> camera(%.4f, %.4f)\n", mouseX, mouseY, cameraX, cameraY);
    FiducialShift shift;
    shift.dX = cameraX - mouseX;
    shift.dY = cameraY - mouseY;
    if (hasObjects && !s.bottom) {
        shift.dY = -shift.dY; // object coordinates grow downwards
    }
    s.point1X = cameraX;
    s.point1Y = cameraY;
    s.state = 1;
    LogPrintf("MoveTo FP0(%.4f, %.4f) \n", s.point1X, s.point1Y);
    // Half a step on either axis is enough to move; at a resolution of 1000 that is 0.0005. Point
    // 1 is stored even when the shift is smaller.
    shift.move = std::abs(shift.dX) >= 0.5 / resolutionX || std::abs(shift.dY) >= 0.5 / resolutionY;
    return shift;
}

FiducialTurn RotateToCameraPosition(FiducialState& s, double cameraX, double cameraY, double mouseX,
                                    double mouseY, bool hasObjects, double resolutionX, double resolutionY,
                                    const DeskGeometry& desk) {
    FiducialTurn turn;
    // Without a first point there is no centre to turn about, so the default turn is returned.
    if (s.state == 0) {
        return turn;
    }
    if (std::abs(cameraX - mouseX) < 0.5 / resolutionX && std::abs(cameraY - mouseY) < 0.5 / resolutionY) {
        return turn;
    }
    s.point2X = cameraX;
    s.point2Y = cameraY;
    s.state = 2;
    const bool cameraAway =
        std::abs(cameraX - s.point1X) > 0.00001 || std::abs(cameraY - s.point1Y) > 0.00001;
    const bool mouseAway = std::abs(mouseX - s.point1X) > 0.00001 || std::abs(mouseY - s.point1Y) > 0.00001;
    // A direction needs two distinct points, so both positions must lie away from point 1. Point 2
    // and state 2 are already stored by now.
    if (!cameraAway || !mouseAway) {
        return turn;
    }
    // Camera direction minus mouse direction, seen from point 1. With point 1 at (0, 0), the mouse
    // at (1, 0) and the camera at (1, 1) this is 45 degrees, in radians. The difference is not
    // brought back into a half-turn range.
    turn.angle = std::atan2(cameraY - s.point1Y, cameraX - s.point1X) -
                 std::atan2(mouseY - s.point1Y, mouseX - s.point1X);
    const double r = desk.dotsPerInch;
    turn.centreXDots = s.point1X * r - desk.routeToolWidthDots;
    if (hasObjects && !s.bottom) {
        // Object coordinates grow downwards, so Y is measured back from the desk's extent. The
        // other branch keeps the direction of Y and reverses the angle instead.
        turn.centreYDots = desk.deskExtentYDots - s.point1Y * r - desk.routeToolWidthDots;
    } else {
        turn.centreYDots = s.point1Y * r + (2 * desk.centralLineC + desk.bottomMargin + desk.topMargin) * r -
                           desk.routeToolWidthDots;
        turn.angle = -turn.angle;
    }
    turn.turn = true;
    return turn;
}

void ShiftAlignment(BoardAlignment& a, const FiducialState& s, double dX, double dY) {
    // Until the first turn, the centre is point 1 less the offset and the pivot is point 1, so an
    // unturned Apply just adds the offset: with point 1 at 5 and an offset of 0.2, the centre is
    // 4.8 and 3 maps to 3.2.
    if ((a.flags & 2) == 0) {
        a.offsetX += dX;
        a.offsetY += dY;
        a.centreX = s.point1X - a.offsetX;
        a.centreY = s.point1Y - a.offsetY;
        a.pivotX = s.point1X;
        a.pivotY = s.point1Y;
    } else {
        // After a turn the shift is rotated backwards before it comes off the centre. Apply
        // rotates it forwards again, so mapped points move by exactly dX and dY.
        const double rX = a.cosine * dX - a.sine * dY, rY = a.cosine * dY + a.sine * dX;
        a.offsetX += rX;
        a.offsetY += rY;
        a.centreX -= rX;
        a.centreY -= rY;
    }
    a.flags |= 1;
}

void RotateAlignment(BoardAlignment& a, const FiducialState& s, double angle) {
    // Sine and cosine are computed anew from the summed angle, so repeated turns do not pile up
    // rounding errors in them.
    a.angle += angle;
    a.sine = std::sin(a.angle);
    a.cosine = std::cos(a.angle);
    // Only the first turn sets centre and pivot; later ones keep them, as shifts made since are
    // held in the centre.
    if ((a.flags & 2) == 0) {
        a.centreX = s.point1X - a.offsetX;
        a.centreY = s.point1Y - a.offsetY;
        a.pivotX = s.point1X;
        a.pivotY = s.point1Y;
    }
    a.flags |= 2;
}

MarkerRecord ThumbtackAtSteps(double xSteps, double ySteps, double resolutionX, double resolutionY) {
    MarkerRecord m;
    // Steps become ten-thousandths of the resolution's unit, rounded to nearest: 2500 steps at
    // 1000 give 25000.
    m.x = static_cast<int32_t>(std::floor(xSteps / resolutionX * 10000 + 0.5));
    m.y = static_cast<int32_t>(std::floor(ySteps / resolutionY * 10000 + 0.5));
    m.color = 0x0000FFFF;
    m.type = kThumbtack;
    m.visible = 1;
    // A twentieth of the mean resolution, cut to a whole number: 1000 on both axes gives 50.
    m.size = static_cast<int32_t>((resolutionX + resolutionY) * 0.5 * 0.05);
    return m;
}

DeskPopupStates ComputeDeskPopupStates(const DeskPopupInputs& in) {
    DeskPopupStates s;
    s.specialVisible = in.serviceMode;
    s.addTackSpindle = in.machineMode;
    s.addTackCamera = in.machineMode && in.cameraOn;
    s.moveToCamera = in.registrationMode && in.cameraOn;
    // Builds on moveToCamera, so that field must be set first. It also needs a stored first point
    // and a camera away from it.
    s.rotateToCamera =
        s.moveToCamera && in.fiducialState > 0 && !in.cameraAtPopupPoint && in.cameraAwayFromPoint1;
    s.registrationModeEnabled = in.cameraOn && in.objectsExist;
    s.registrationModeChecked = in.registrationMode;
    s.resetCoordinatesVisible = in.alignmentFlags != 0;
    s.afrEnabled = in.drillHolesVisible && !in.busy && in.cameraOn && in.machineMode;
    s.executeAfr = !in.busy && !in.passRunning;
    s.assistedAfr = s.executeAfr;
    s.assistedChecked = in.areaScanRunning;
    s.fineAfr = !in.busy && !in.passRunning && !in.areaScanRunning;
    s.set1stPin = in.machineMode && !in.busy && !in.bottomCameraActive && in.popupToCameraInch >= 0.001 &&
                  in.popupToCameraInch <= 2.0;
    // The pin is set by its direction from the camera's centre, on the top camera's picture.
    if (in.machineMode && !in.busy && !s.set1stPin)
        s.set1stPinGrey = in.bottomCameraActive
                              ? "the first pin marks the top camera's picture: the bottom camera is on"
                          : in.popupToCameraInch < 0.001
                              ? "right-click beside the camera's centre, not on it, to set the first pin"
                              : "right-click within 2 in of the camera's centre to set the first pin";
    s.reset1stPin = in.footprintShown;
    return s;
}

AfrMove AfrResultToMove(const AfrOutcome& o) {
    AfrMove m;
    m.dX = o.offsetX;
    // Side 1 takes the result as it is; otherwise Y and the angle are mirrored together, so (0.1,
    // 0.2) with angle 3 becomes (0.1, -0.2) with angle -3.
    if (o.side == 1) {
        m.dY = o.offsetY;
        m.angle = o.angle;
    } else {
        m.dY = -o.offsetY;
        m.angle = -o.angle;
    }
    return m;
}
