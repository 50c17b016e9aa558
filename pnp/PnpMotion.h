#pragma once
// The moves every pick-and-place operation is made of, with the conventions they share: A
// normalised into one turn before work starts, relative moves aimed from the position read before
// the move, the rotation still owed to the nozzle, and the nozzle's runout record. UI thread only;
// the waits pump window messages, so the callers guard against re-entry themselves.
#include <cstdint>
#include <span>

struct MachinePosition;

// Nozzle runout measured by the nozzle calibration; kept in memory only.
struct NozzleRunout {
    bool valid = false;
    double R = 0;                          // runout radius, inch
    double alfa = 0;                       // phase, radian
    double Ox = 0, Oy = 0;                 // rotation centre's offset from the camera-to-nozzle offset, inch
    double p0[2] = {0, 0}, p1[2] = {0, 0}; // measured centres of the two passes, inch
};
extern NozzleRunout JCPS;
void ResetNozzleCalibration();
bool IsNozzleCalibrated();

// ---- rates ---------------------------------------------------------------------------------------
// Degrees per minute: 0.9 x the machine's maximum A speed.
double GetPnpRotationSpeed();
// Steps per second of every PNP rotation, at most 240000.
int32_t PnpRotationRate();
// The largest of the X, Y, Z and A maximum rates / of X, Y and Z (steps per second).
int32_t MachineMaximumRate();
int32_t MachineMaximumXYZRate();
// Steps per inch of the machine's axes (the set-up block's, 10000 before it is read).
double ResolutionX();
double ResolutionY();
double ResolutionZ();
// floor(inch x resolution + 0.5).
int32_t InchToStepsX(double inch);
int32_t InchToStepsY(double inch);
int32_t InchToStepsZ(double inch);
// The desk point (inch) the top camera looks at with the machine at p, and at the machine's
// position now.
void CameraPointOf(const struct MachinePosition& p, double& x, double& y);
void GetCameraPositionInch(double& x, double& y);
// Angles kept in 0..360 (46080 = 128 turns keeps any machine angle positive before the modulo).
double Wrap360(double degrees);
// floor(degrees x 25600 / 360 + 0.5).
int32_t DegreesToStepsA(double degrees);

// ---- moves ---------------------------------------------------------------------------------------
// Rewrites A into 0..25599 without motion when it is outside. True unless in emergency stop.
bool NormalizeAAxis();
// Relative move aimed from the position read first (a position that still settled between two
// readings is accounted for); dA wrapped once into -25599..25599; rate 0 = the default rate; then
// the machine wait with settleMs. True unless the machine is in emergency stop.
// While a run works, an XY move that ends on a limit switch notes it (RunMetLimitSwitch) and gives
// false, and no XY move is made once one is noted: the head stays where the switch stopped it.
bool MoveRelativeAndWait(int32_t dX, int32_t dY, int32_t dZ, int32_t dA, int32_t rate, int settleMs = 20);
bool MoveToAndWait(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, int settleMs = 20);
// While a run works: whether a limit switch is closed (or was noted), noted in PnpRun.LimitSwitch.
bool RunMetLimitSwitch();
// Up to 33 checks that X and Y are within 5 steps of the target; false after the last, or at once
// in emergency stop or on a stop request. Never moves.
bool WaitForPosition(int32_t x, int32_t y);
// WaitForMachine(20), the servos in position (an emergency stop when they are not), WaitForMachine.
bool WaitMachineSettled();
// Radians in A steps (halves up).
int32_t RadiansToStepsA(double radians);
// The A position (0..25599) that turns the nozzle to an angle in degrees.
int32_t AngleTargetStepsA(double degrees);
// The A position (0..25599) of the nozzle along a pocket of a strip running in the direction
// stripAngle (radians, desk Y up): the angle its part lies at, 0 for a strip up the desk.
int32_t PocketTargetStepsA(double stripAngle);
// A plus the rotation still owed, in steps (halves up).
int32_t GetCorrectedAPosition();
// Turns the nozzle back by the owed rotation and clears it.
void ApplyPendingRotation();
// The switch-overriding Z lift before XY homing ("HomeZ+").
void RaiseZBeforeHoming();
void ForgetZHomed();
bool IsZHomedCached();
// The nozzle to where the top camera looks (Z homing with the camera) and back.
bool MoveNozzleToCameraPoint();
void ReturnFromCameraPoint();

// ---- nozzle holders --------------------------------------------------------------------------------
inline constexpr uint32_t kNozzleHolderTag = 0x92A158CDu;
struct NozzleHolderGeometry {
    int32_t count = 0;
    float x1 = 0, xn = 0, y1 = 0, yn = 0;
    float placeDZ = 0, pickDZ = 0;
    float irDX = 0, irDY = 0;
    float spindleCheckX = 0, spindleCheckY = 0, spindleCheckDZ = 0;
    uint32_t tag = 0;
};
// The 52 bytes of the set-up block's holder section (little-endian).
NozzleHolderGeometry ParseNozzleHolderGeometry(std::span<const uint8_t> bytes);
extern NozzleHolderGeometry HolderGeometry;
bool IsNozzleHolderGeometryValid();

struct NozzleHolder {
    double x = 0, y = 0; // inch
    int32_t state = -1;  // -1 unknown
};
// Entry 0 is the spindle, 1..32 the holders.
inline constexpr int kNozzleHolderEntries = 33;
extern NozzleHolder NozzleHolders[kNozzleHolderEntries];
extern int32_t NozzleHolderCount;
extern int32_t NozzleHolderTableChanges;
// Lays the holders out on the line from holder 1 to holder n and posts the holder notice.
void RebuildNozzleHolderPositions();
