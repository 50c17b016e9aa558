#pragma once
// What the pick-and-place runs share on the main window: the run state of the three run state
// machines, the machine-operation counter that keeps a second machine action from starting, the
// motion parameters scaled by the speed level, and the guards that decide which run may start and
// what the readiness checklist tells the operator.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int32_t kPositionNotSet = int32_t(0xC0000000u);
inline constexpr int32_t kStepsPerTurnA = 25600;

// Why a run ended, as its end line says it.
enum class RunEndCause { None, Done, Stopped, EmergencyStop, LimitSwitch, Fault };
struct RunEnd {
    RunEndCause cause = RunEndCause::None;
    // Stopped: the control the operator stopped it with; LimitSwitch: the switches tripped;
    // Fault: what failed.
    std::string detail;
    // The designator the run stood at (the first it had not placed); empty when done.
    std::string at;
    // The first cause noted stands, except that an emergency stop or a limit switch ends the run
    // whatever was asked or went wrong before.
    void Note(RunEndCause c, std::string text = {});
};
// "done", "stopped by Stop at C4", "stopped by EMERGENCY STOP at C4", "stopped by the limit switch
// X- at C4", or the fault ("ended at C4: the place failed").
std::string RunEndText(const RunEnd& end);

struct PnpRunState {
    struct FreeStyle {
        int32_t Step = 0;
        bool InStep = false, StopRequested = false;
        int32_t PlacedCount = 0;
        uint32_t StartTick = 0;
        int32_t StartX = 0, StartY = 0, StartZ = 0, StartA = 0;
        int32_t NotFound = 0;
        bool DirectThisCycle = false;
        RunEnd End;
    } FreeStyleRun;
    struct SingleStep {
        int32_t Step = 0;
        bool InStep = false, StopRequested = false;
        int32_t StartX = 0, StartY = 0;
        uint32_t StartTick = 0;
        bool Placed = false;
        RunEnd End;
    } SingleStepRun;
    struct Reel {
        int32_t Step = 0;
        bool InStep = false, StopRequested = false;
        int32_t PocketIndex = 0, PlacedCount = 0;
        // The strip's index of the current pocket, and whether its pick marked it used there.
        int32_t PocketNumber = -1;
        bool PocketMarked = false;
        uint32_t StartTick = 0;
        double PocketX = 0, PocketY = 0, PocketAngle = 0;
        RunEnd End;
    } ReelRun;
    int32_t PlacementRate = 0;
    // A run's pick lifted a part that is not yet placed: a stop lets the cycle place it first.
    bool PartInHand = false;
    // The focused designator was placed and the next not yet selected.
    bool FocusPlaced = false;
    // The limit switches an XY move of the running run's head closed: the run ends on them.
    std::string LimitSwitch;
    bool DetectionPaused = false;
    bool TemplateTaken = false;
    double ComponentSize[2] = {0, 0};
    bool ComponentSizeKnown = false, ComponentSizePending = false;
    double PendingRotation = 0;
    int32_t PickupX = kPositionNotSet, PickupY = kPositionNotSet, PickupZ = kPositionNotSet;
    int32_t LastPlaceX = 0, LastPlaceY = 0, LastPlaceA = 0;
    int32_t NextComponentX = kPositionNotSet, NextComponentY = kPositionNotSet;
    int32_t NextComponentZ = kPositionNotSet, NextComponentA = 0;
};
extern PnpRunState PnpRun;

// -1 no PNP panel, 0 setup, 1 free style, 2 reel type, 3 manual.
extern int32_t PnpMode;
extern bool DirectMode;
extern bool CalibrationRunning;
extern bool TwoStageDescent;

// ---- machine-operation counter -------------------------------------------------------------------
// Each request for a refresh of the window's controls is counted here; the main timer serves it.
extern int32_t PnpControlRefreshRequests;
void BeginMachineOperation();
// Returns the old value; the counter never goes below 0.
int32_t EndMachineOperation();
bool IsMachineOperationActive();
void ResetMachineOperations();

// ---- motion parameters -------------------------------------------------------------------------
struct PnpMotionParameters {
    double BasePickSpeed = 271, BasePickSpeedSlow = 20, BasePickSpeedUp = 271;
    double PickHeightSlow = 5.0 / 25.4;
    int32_t PumpDelayPick = 150;
    double BasePlaceSpeed = 271, BasePlaceSpeedSlow = 20, BasePlaceSpeedUp = 271;
    double PlaceHeightSlow = 5.0 / 25.4;
    int32_t PumpDelayPlace = 150;
    double BaseTraverseSpeed = 271;
    double HeightJUKI = 0.0394;
};
extern PnpMotionParameters PnpMotion;
// 1 slow, 2 normal, 3 fast.
extern int32_t SpeedLevel;

double FastFeedFactor();
double SlowFeedFactor();
int32_t ScaledPumpDelay(int32_t baseMs);
double GetPnpMoveSpeed();
// trunc(feed x steps per inch / 60), at most 240000.
int32_t FeedToRate(double feedIpm, double stepsPerInch);
// dA wrapped once into -25599 .. 25599.
int32_t WrapDeltaA(int32_t dA);
// A normalised into 0 .. 25599.
int32_t NormalizedA(int32_t a);

// ---- guards ------------------------------------------------------------------------------------
enum class PnpRunKind { FreeStyle, SingleStep, ReelType };

// The job the machine is being readied for: the checklist lists only what its run needs.
enum class MachineJob { Placing, Dispensing, Milling };

// What tells the job at hand; the pages the window shows do not.
struct MachineJobSigns {
    int workMode = 0; // 0 placement, else a dispensing side
    // The job loaded or started last: a program put into the editor or run (milling), a placement
    // list shown or a placement run started (placing). None before the first.
    std::optional<MachineJob> lastJob;
    int components = 0;
};
// Dispensing in a dispensing work mode; else the job loaded or started last, running or stopped;
// before any, placing when there is something to place and milling when not.
MachineJob JobAtHand(const MachineJobSigns& s);

// What the guards look at.
struct PnpReadiness {
    bool machineMode = true;
    MachineJob job = MachineJob::Placing;
    bool emergencyStop = false;
    bool homed = true;
    bool camerasOn = true;
    // Nozzle state of the spindle: -1 unknown, 0 no nozzle, 1 a nozzle, other values a fault;
    // nozzleReadable false when the holder geometry or table is missing.
    int32_t nozzleState = 1;
    bool nozzleReadable = true;
    bool twoStageDescent = true;
    bool projectHasObjects = true;
    bool fiducialsRegistered = true;
    bool nozzleCalibrated = true;
    bool panelExists = true;
    // The designator list: a focused item, how many are selected, the focused item's state.
    bool focusedDesignator = true;
    int32_t selectedDesignators = 1;
    int32_t focusedState = 1;
    bool machineOperationActive = false;
    // Reel-type run only: the reel-type mode is chosen, and its strip holds a full pocket (the run
    // goes to the first one itself).
    bool reelTypeMode = true;
    bool reelFullPocket = true;
    // The last Set 1 saw no part where it was to teach the strip: its pockets may lie beside the
    // parts until a Set 1 teaches it.
    bool reelStripTaught = true;
    bool runActive = false;
};

// The panel's run test: calibrated nozzle, one focused and selected designator that is not
// mounted and lies inside the machining windows.
bool CanRunComponent(const PnpReadiness& r);

struct PnpStartDecision {
    bool allowed = false;
    std::string refusal; // empty when allowed
};
// Whether the run's start button may start (or, while the run is active, stop) the run.
PnpStartDecision CheckPnpStart(PnpRunKind kind, const PnpReadiness& r);

// One line of the readiness checklist: its text (id and English, "%i" for the number) and whether
// a run needs it done or it is advice only.
struct PnpChecklistItem {
    const char* id;
    const char* english;
    bool neededForRun;
};
// The checklist's lines for the job in their order; none when everything is ready or the machine
// mode is off.
std::vector<PnpChecklistItem> PnpChecklist(const PnpReadiness& r);
// The readiness checklist before a run: numbered lines joined by CR LF; empty when everything is
// ready or the machine mode is off.
std::string PnpWarnings(const PnpReadiness& r);
// The checklist as the window shows it: what a run needs, then the advice, each under its heading
// and numbered on through both.
std::string PnpChecklistText(const PnpReadiness& r);
