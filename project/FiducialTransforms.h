#pragma once
// Registering the real board against the board image on two fiducials: the shift that brings
// fiducial 1 under the camera, the turn about it that brings fiducial 2 there too, and, for a
// project without objects (a program run directly), the same correction kept as a board alignment
// that the program run applies to every programmed X and Y. Also the thumbtacks at the camera,
// spindle or mouse, and the item states of the desk view's popup menu.
#include "gcode/run/ProgramRun.h"
#include "project/Markers.h"
#include "vision/HoleRegistration.h"

#include <cstdint>

struct BoardAlignment {
    int32_t flags = 0; // bit 0 offset applied, bit 1 rotation applied
    double offsetX = 0, offsetY = 0;
    double angle = 0;
    double centreX = 0, centreY = 0;
    double pivotX = 0, pivotY = 0;
    double sine = 0, cosine = 1;

    void Reset() { *this = BoardAlignment{}; }
    void Apply(double& x, double& y) const;
    GcodePlacement ToPlacement() const;
};

struct FiducialState {
    bool bottom = false; // side of the registration
    int state = 0;       // 0 nothing, 1 point 1, 2 point 2 registered
    double point1X = 0, point1Y = 0, point2X = 0, point2Y = 0;
    // A side change between the steps starts again.
    void TakeSide(bool sideBottom) {
        if (sideBottom != bottom) {
            state = 0;
        }
        bottom = sideBottom;
    }
};

// Inch, machine axes (Y up) for the camera and the mouse point.
struct FiducialShift {
    bool move = false; // more than half a motor step
    double dX = 0, dY = 0;
};
FiducialShift MoveToCameraPosition(FiducialState& s, double cameraX, double cameraY, double mouseX,
                                   double mouseY, bool hasObjects, double resolutionX, double resolutionY);

struct DeskGeometry {
    double dotsPerInch = 1000;     // raster resolution R
    double routeToolWidthDots = 0; // of the view state
    double deskExtentYDots = 0;
    double centralLineC = 0; // the stored negated central-line offset, inch
    double bottomMargin = 0, topMargin = 0;
};
struct FiducialTurn {
    bool turn = false;
    double angle = 0; // radians, for the objects
    double centreXDots = 0, centreYDots = 0;
};
FiducialTurn RotateToCameraPosition(FiducialState& s, double cameraX, double cameraY, double mouseX,
                                    double mouseY, bool hasObjects, double resolutionX, double resolutionY,
                                    const DeskGeometry& desk);

// The alignment of a project without objects after a shift or a turn.
void ShiftAlignment(BoardAlignment& a, const FiducialState& s, double dX, double dY);
void RotateAlignment(BoardAlignment& a, const FiducialState& s, double angle);

// A yellow thumbtack at a machine position in steps.
MarkerRecord ThumbtackAtSteps(double xSteps, double ySteps, double resolutionX, double resolutionY);

// The desk view popup's items that follow the registration state.
struct DeskPopupInputs {
    bool machineMode = false, busy = false, cameraOn = false, objectsExist = false;
    bool registrationMode = false, serviceMode = false;
    int fiducialState = 0;
    bool cameraAtPopupPoint = false, cameraAwayFromPoint1 = false;
    bool drillHolesVisible = false, passRunning = false, areaScanRunning = false;
    int32_t alignmentFlags = 0;
    bool bottomCameraActive = false, footprintShown = false;
    double popupToCameraInch = 0;
};
struct DeskPopupStates {
    bool addTackSpindle = false, addTackCamera = false;
    bool moveToCamera = false, rotateToCamera = false;
    bool registrationModeEnabled = false, registrationModeChecked = false;
    bool resetCoordinatesVisible = false;
    bool afrEnabled = false, executeAfr = false, assistedAfr = false, assistedChecked = false,
         fineAfr = false;
    bool set1stPin = false, reset1stPin = false;
    bool specialVisible = false;
    // Why Set 1st Pin is grey where the machine's being busy is not the reason (null: no such).
    const char* set1stPinGrey = nullptr;
};
DeskPopupStates ComputeDeskPopupStates(const DeskPopupInputs& in);

// How the main window applies a registration result: the project moves by (dX, dY) and turns by
// angle (the desk view's Y grows downwards on the top side).
struct AfrMove {
    double dX = 0, dY = 0, angle = 0;
};
AfrMove AfrResultToMove(const AfrOutcome& o);
