#pragma once
// Fiducial registration on the main window: the registration commands turned into the worker's
// passes, a registration result applied to the project objects (or kept as the board alignment
// of a project without objects), the project's holes for the worker, and the four-point desk
// calibration's menu commands.
#include "project/FiducialTransforms.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TFormCNC;
class ProjectObject;

inline constexpr uint32_t kUmAfrCommand = 3339;

struct MainRegistrationState {
    BoardAlignment alignment;
    FiducialState fiducial;
    int64_t startMs = 0; // start of the current registration, 0 when none
    bool applying = false;
    bool secondFinePass = false;
    bool fineContinues = false; // the fine pass next asked for continues the run
    int fineParameter = 1;
    // The drill layers the run registers by: those shown as it started. Compared with the
    // project's objects, never read through (one may have been taken out since).
    std::vector<const ProjectObject*> heldLayers;
    // "Do you want to execute Fine Auto Fiducial Registration?"; the default asks in a message box.
    std::function<bool()> askFinePass;
};
MainRegistrationState& MainRegistration();

// Moves every object (or only the selected ones) by (dX, dY) inch in object coordinates; without
// objects in machine mode the board alignment takes the shift. True when objects moved.
bool ShiftBoard(double dX, double dY, bool onlySelected, bool machineMode);
// Turns the objects about a centre in dots; without objects the board alignment takes the turn.
bool RotateBoard(double angle, double centreXDots, double centreYDots, bool onlySelected, bool machineMode);
// The round drill holes of the visible objects on a side, machine inch.
std::vector<ProjectHole> CollectProjectHoles(int side);
// A registration run starts: the drill layers shown now are the ones it registers by.
void HoldRegistrationLayers();
// The round drill holes on a side of the layers the run holds, shown or not: a tick in the Objects
// panel during the run changes only what the desk shows.
std::vector<ProjectHole> RegistrationRunHoles(int side);
// A registration run works from the board on the desk: it scans or matches, applies its result, or
// the fine pass that goes on with it is on its way.
bool IsRegistrationRunOn();
// Side of the active layer: 0 top, 1 bottom; false for layers of no side.
bool GetActiveLayerSide(int* side);
// Side of a layer of that kind (the object's `kind`): 0 top, 1 bottom; false for layers of no side.
bool LayerKindSide(int32_t kind, int* side);

// Hooks of the registration worker, the hole detector and the program run's placement.
void InstallRegistration(TFormCNC& window);
void UninstallRegistration();
// The private messages of the registration (execute, command, result).
void OnAfrExecute(TFormCNC& window, intptr_t token, intptr_t kind);
void OnAfrCommand(TFormCNC& window, int command, int parameter);
void OnAfrFailed(TFormCNC& window, int code, bool emergencyStop);
// Applies the worker's current result: kind 1 assisted, 2 fine pass, 3 execute.
void ApplyAfrResult(TFormCNC& window, int kind);

// Camera centring on one hole with the hole detector: the hole nearest the camera centre (within
// 0.05 inch) as an offset from the camera, inch; the move by it; one centring step (move, then wait
// for a frame taken after it that shows the hole centred) and the camera window's two-step command.
bool GetCentredHoleOffset(double* dx, double* dy, DetectedHole* hole = nullptr);
bool MoveToDetectedHole(TFormCNC& window);
bool CenterOnHoleStep(TFormCNC& window, bool guard, DetectedHole* seen = nullptr);
void MoveToHoleCenter(TFormCNC& window);
// The camera window's "Auto Hole Detector": toggles the detector; switching it off also stops
// the registration's camera automation.
void ToggleAutoHoleDetector();

// "4 points calinration" -> "Add Point" and "Clear"; the text shown to the operator.
std::string Add4PointsCalibration(double machineXInch, double machineYInch, double deskXInch,
                                  double deskYInch);
void Clear4PointsCalibration();
