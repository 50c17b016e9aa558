#pragma once
// Automatic fiducial registration around the hole matching: the worker that re-runs the matching
// whenever the hole detector reports a new or moved hole, the scan pass over the areas with
// project holes, the spiral area scan, the fine pass that measures chosen holes one by one, and the
// hand-over of an accepted result to the main window (a private message with the result's token).
#include "vision/HoleRegistration.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr uint32_t kUmAfrExecute = 3338;
// A pass that ended without a registration: wParam 1 the scan pass, 2 the fine pass; lParam 1 when
// an emergency stop ended it.
inline constexpr uint32_t kUmAfrResult = 3341;
inline constexpr uint32_t kUmRefreshView = 3328;

// What the registration reads of the main window and the pick-and-place side.
struct AfrHooks {
    std::function<bool(int* side)> activeSide;
    std::function<std::vector<ProjectHole>(int side)> projectHoles;
    std::function<bool(uint32_t message, intptr_t wParam, intptr_t lParam)> postMessage;
    std::function<void()> pushUndo; // undo snapshot before the first accepted result
    std::function<void(const std::string& text)> tty;
    std::function<bool()> deskBusy;
    std::function<bool()> millimetres;
    // The fine pass's measurement at the current camera position: centres the camera on the hole
    // and reads it (machine inch); false when no hole was found.
    std::function<bool(DetectedHole* hole)> centreOnHole;
    // Whether the camera may be sent to a machine position (steps): inside the desk's soft limits.
    std::function<bool(int32_t x, int32_t y)> insideLimits;
    // The camera's frame rate against 29 frames a second (at least 7.5): a slow camera is scanned
    // slower.
    std::function<double()> frameRateFactor;
};
AfrHooks& GetAfrHooks();

// The accepted result the main window applies.
struct AfrResultBlock {
    int64_t token = 0; // 1 at worker start, +1 per accepted result, 0 once applied
    AfrOutcome outcome;
};
AfrResultBlock AfrCurrentResult();
// Stores an accepted result under the next token, which it returns.
int64_t StoreAfrResult(const AfrOutcome& outcome);
// The main window applied the result: token 0, project holes reloaded on the next pass.
void AfrResultApplied();

bool StartAfrWorker();
bool StopAfrWorker();
void RequestAfrStop();
// A running scan, area scan or fine pass was told to stop (waits inside it end early).
bool AfrStopRequested();
bool IsAfrBusy();
bool IsAfrActive();
bool IsAreaScanRunning();
// Scan pass: camera over the windows holding project holes, an area scan at each.
void RunAfrPass();
void RunAreaScan(double widthInch, double heightInch);
bool RunAfrFinePass(int precision);
void AbortCameraAutomation();

// ---- the passes' geometry (machine steps and inch) ----------------------------------------------
struct StepPoint {
    int32_t x = 0, y = 0;
};
// The corners of the rectangular spiral of an area scan started at (x, y).
std::vector<StepPoint> AreaScanCorners(double widthInch, double heightInch, int32_t x, int32_t y,
                                       double resolutionX, double resolutionY);

struct ScanPoint {
    double x = 0, y = 0;          // camera target, inch
    double width = 0, height = 0; // area scan window, inch
    int holes = 0;
};
// Scan points over the usable, reachable project holes, laid out around the camera position
// (inch) on the assumption that the camera stands over the centre of the hole area.
std::vector<ScanPoint> LayoutScanPoints(std::span<const ProjectHole> holes, double cameraX, double cameraY,
                                        const std::function<bool(double x, double y)>& reachable);

// A hole of the fine pass: the project hole and its measurement; weight in per cent.
struct FineMeasurement {
    ProjectHole project;
    double x = 0, y = 0, diameter = 0;
    double weight = 100;
};
// The fine pass's choice of holes to visit (indices), ordered as a nearest-neighbour tour from the
// camera position.
std::vector<int> ChooseFineHoles(std::span<const ProjectHole> holes, int precision, double cameraX,
                                 double cameraY, const std::function<bool(double x, double y)>& reachable);
// Pair solutions of the measured holes, each weighing (wi + wj) x distance; false when they weigh
// nothing.
bool CombineFineMeasurements(std::span<const FineMeasurement> kept, int chosen, double c0x, double c0y,
                             AfrOutcome* outcome);
