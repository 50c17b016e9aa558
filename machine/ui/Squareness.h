#pragma once
// Squareness calibration: the skew angle of the gantry from the two measured diagonals of a square
// test pattern, with the log of every intermediate value; and the X/A homing of machines whose X
// carriage has two motors.
#include <cstdint>
#include <functional>
#include <string>

struct SquarenessPoints {
    double xa1 = 0, ya1 = 0, xa2 = 0, ya2 = 0, xb1 = 0, yb1 = 0, xb2 = 0, yb2 = 0; // inch
};

// The correction in force when the points were measured (the link's squareness transform).
struct SquarenessCorrectionState {
    bool on = false;
    double sinA = 0, cosA = 1;
    double rx = 10000, ry = 10000; // steps per inch
};
SquarenessCorrectionState CurrentSquarenessCorrection();

struct SquarenessResult {
    bool valid = false;
    std::string angleText = "-"; // the shown correction ("%.6f") or "-"
    std::string log;             // the console lines
};
// Recomputes from the points; valid when the diagonals are long enough, agree within 0.2 inch
// and the angle lies within 60 degrees.
SquarenessResult ComputeSquareness(const SquarenessPoints& p, const SquarenessCorrectionState& correction);

// A coordinate as the dialog shows it ("%.3f" mm or "%.6f" inch) and a typed text back in inch.
std::string SquarenessCoordinateText(double inch, bool metric);
double SquarenessCoordinateValue(const std::string& text, bool metric);

// The measured points kept while the program runs.
SquarenessPoints& MeasuredSquarenessPoints();

enum class SquarenessSave { Invalid, Unchanged, Written, FlashError };
// Save: recompute (invalid: beep), store the angle in the block and, when it changed, write the
// flash. The measured points are cleared once nothing is left to do (unchanged or written); a
// failed write keeps them for another try.
SquarenessSave SaveSquarenessAngle(const SquarenessPoints& points,
                                   const SquarenessCorrectionState& correction);

// ---- X/A homing ----------------------------------------------------------------------------------
struct XAMoveRequest {
    int32_t xSteps = 0, xRate = 0;
    bool xDirection = false;
    int32_t aSteps = 0, aRate = 0;
    bool aDirection = false;
    uint8_t xMark = 0, aMark = 0;
    char tag[5] = "MOVE";
};
// The step rates of a paired move from the given rate and the two step counts.
void XAMoveRates(int32_t x, int32_t a, int32_t rate, int32_t& xRate, int32_t& aRate);

struct HomeXAHooks {
    std::function<bool()> homeXYAndFocusHeight;
    std::function<bool()> homeXGuarded;
    // The main window's paired move command; empty (refused) unless set.
    std::function<bool(const XAMoveRequest&)> sendXAMove;
    std::function<bool()> xaMoveDone;
    int deltaXAum = 0; // "DeltaXA[um]"
};
HomeXAHooks& GetHomeXAHooks();
// True while HomeXA runs (the message panel shows it).
bool IsHomeXAInProgress();
bool SoftMoveXA_Ex2(int32_t x, int32_t a, int32_t rate, bool direction, int32_t timeoutMs);
bool HomeXA(bool showInfo);
