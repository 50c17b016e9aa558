#pragma once
// The nozzle's runout measured with the top camera: a test component is found, picked where it was
// found, turned half a turn and set down, and found again; half the displacement is the offset of
// the turning centre. Two passes, the second picking at the corrected point. UI thread only; the
// machine waits pump window messages.
#include "pnp/PnpMotion.h"

#include <string>

// The pick lift of the test pick and the half turn.
inline constexpr double kCalibrationLiftInch = 0.3152;
inline constexpr int32_t kCalibrationHalfTurnA = 12800;
// The largest accepted displacement between the two finds.
inline constexpr double kCalibrationLimitInch = 10.0 / 25.4;

// Whether a displacement (inch) between two finds is within the limit.
bool CalibrationDistanceAccepted(double dInch);
// R, alfa, Ox, Oy of the record from the two centres (inch), and valid (the polar offset of the
// two finds).
void ComputeRunout(double p0x, double p0y, double p1x, double p1y, NozzleRunout& out);

bool CalibrationPick(double x, double y, double liftInch);
bool CalibrationPlace(double x, double y);
bool NozzleCalibrationPass(int pass);
// Both passes and the consistency test between them; JCPS is cleared on failure.
bool CalibrateNozzleTopCamera();
// The optional bottom-camera step; the component goes back to where it was.
bool CalibrateNozzleBottomCamera();
// "Nozzle Calibration": the top-camera calibration, then the offer of the bottom-camera step.
// False when refused or failed.
bool RunNozzleCalibration();

// A displacement (inch) beyond the limit: spoken, shown with the identifier's text and the record
// cleared.
void ReportCalibrationTooFar(const char* id, double dInch);
// The spoken texts of the results.
std::string NozzleCalibrationSuccessSpeech(double R);
std::string NozzleCalibrationFailureSpeech(double d);
