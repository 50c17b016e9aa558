/*
 * Measures how far the nozzle's turning centre lies off by letting the camera find one test
 * component before and after a half turn. RunNozzleCalibration drives it: two calls of
 * NozzleCalibrationPass, then on request the bottom-camera step. A pass chains seek,
 * CalibrationPick, half turn, CalibrationPlace and a second seek, and passes both centres to
 * ComputeRunout. The result builds up in the shared record JCPS, which the second pass reads for
 * its corrected pick point, so the passes must run in order. A false from any step ends the pass,
 * and the top-camera calibration then clears the record.
 */
#include "pnp/NozzleCalibration.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/Speech.h"
#include "base/Text.h"
#include "base/Units.h"
#include "machine/link/MachineApi.h"
#include "pnp/ComponentSeek.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRunState.h"
#include "vision/ImageBuffer.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

constexpr int kIconInformation = 13002;
constexpr int kFailureMs = 1500;
constexpr int kSuccessMs = 2000;
constexpr int kStyleYesNoQuestion = 36;
constexpr int kAnswerYes = 6;

// Set for the length of the bottom-camera step. The machine waits pump window messages, so a
// second command could arrive in the middle of it and is refused on this flag.
bool BottomStepRunning = false;

// The conversions of a printf format in order ("%%" skipped), to tell whether a translated format
// takes the same arguments as the built-in one.
std::vector<char> Conversions(const std::string& format) {
    // Flags, width, precision and length modifiers are skipped, so a translation may change "%.2f"
    // to "%.1f" and still match. For example "%5.1f%% of %i" gives {'f', 'd'}.
    std::vector<char> out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.lhzjt", format[j]) != nullptr)
            ++j;
        // A format ending inside a conversion yields '?', which matches none of the built-in
        // texts, so the caller falls back to English.
        if (j >= format.size())
            return {'?'};
        // %i and %d take the same argument, so both are stored as 'd'.
        if (format[j] != '%')
            out.push_back(format[j] == 'i' ? 'd' : format[j]);
        i = j;
    }
    return out;
}

// The translated text formatted with the arguments; a translation whose conversions differ from
// the built-in text's (a user's table) is not used as a format.
std::string FormatTranslated(const char* id, const char* english, ...) {
    std::string format = TranslateText(id, english);
    // The variable arguments are read by the types the format names; a reordered or different
    // conversion would read them wrongly. Order counts as well as number.
    if (Conversions(format) != Conversions(english))
        format = english;
    va_list args;
    va_start(args, english);
    std::string text = FormatTextV(format.c_str(), args);
    va_end(args);
    return text;
}

// Running speech is cut off even when speech is switched off, so an older message does not talk
// over the new result.
void SpeakResult(const std::string& text) {
    StopSpeech();
    if (Pnp().speechOn())
        Speak(text, false);
}

double Degrees(double radians) {
    return radians * 180.0 / M_PI;
}

} // namespace

void ReportCalibrationTooFar(const char* id, double d) {
    SpeakResult(NozzleCalibrationFailureSpeech(d));
    const double limit = kCalibrationLimitInch;
    Pnp().popup(
        FormatTranslated(id,
                         " Calibration of the nozzle (Top camera) - unsuccessful! \r\n distance: %.2f mil "
                         "(%.0f \302\265m) >  %.2f mil (%.0f \302\265m)",
                         d * 1000, d * 25400, limit * 1000, limit * 25400),
        kIconInformation, kFailureMs);
    JCPS = NozzleRunout{};
}

namespace {

// pass counts from 0 and is shown from 1. The offsets are shown with their sign turned round
// against the stored Ox and Oy, which the second pass subtracts from its pick point.
void ReportSuccess(int pass) {
    SpeakResult(NozzleCalibrationSuccessSpeech(JCPS.R));
    std::string text;
    if (IsMetricDisplay())
        text = FormatTranslated(
            "[S569]",
            " [Pass %i of 2]\r\n Calibration of the nozzle (Top camera) - successful! \r\n "
            "angle: %.3f\302\260 \r\n offset: (%.0f \302\265m, %.0f \302\265m) \r\n runout: %.0f "
            "\302\265m ",
            pass + 1, Degrees(JCPS.alfa), -JCPS.Ox * 25400, -JCPS.Oy * 25400, JCPS.R * 25400);
    else
        text =
            FormatTranslated("[S570]",
                             " [Pass %i of 2]\r\n Calibration of the nozzle (Top camera) - successful! \r\n "
                             "angle: %.3f\302\260 \r\n offset: (%.2f mil, %.2f mil) \r\n runout: %.2f mil",
                             pass + 1, Degrees(JCPS.alfa), -JCPS.Ox * 1000, -JCPS.Oy * 1000, JCPS.R * 1000);
    Pnp().popup(text, kIconInformation, kSuccessMs);
}

// SeekInProgress is up just while the seek runs and is taken down again whether or not the
// component was found.
bool Seek() {
    SeekInProgress = true;
    const bool found = SeekComponent(false);
    SeekInProgress = false;
    return found;
}

} // namespace

// R is in inches: 0.002 reads "51 microns" on a metric display and "2.0 mil" otherwise.
std::string NozzleCalibrationSuccessSpeech(double R) {
    return "Successful nozzle calibration!\r\n" + (IsMetricDisplay()
                                                       ? FormatText("Runout: %.0f microns", R * 25400)
                                                       : FormatText("Runout: %.1f mil", R * 1000));
}

std::string NozzleCalibrationFailureSpeech(double d) {
    return "Unsuccessful nozzle calibration!\r\n" + (IsMetricDisplay()
                                                         ? FormatText("Runout: %.0f milimeters", d * 25.4)
                                                         : FormatText("Distance: %.1f mils", d * 1000));
}

// The limit itself still passes. A NaN distance compares false and so is refused.
bool CalibrationDistanceAccepted(double dInch) {
    return dInch <= kCalibrationLimitInch;
}

// Fills the polar values and valid but leaves p0 and p1 of the record alone; the pass stores those
// itself, and the comparison between passes needs them.
void ComputeRunout(double p0x, double p0y, double p1x, double p1y, NozzleRunout& out) {
    PolarOffset o;
    ComputePolarOffset(PolarPoint{p0x, p0y}, PolarPoint{p1x, p1y}, &o);
    out.R = o.radius;
    out.alfa = o.angle;
    out.Ox = o.offsetX;
    out.Oy = o.offsetY;
    out.valid = o.valid != 0;
}

// Takes the component at x, y (inch) and ends with it lifted and the A axis turned back to 0. An
// unusable Z reference, a refused approach or a failed take returns false before the lift.
bool CalibrationPick(double x, double y, double liftInch) {
    WaitForMachine(20, false);
    // A servo that does not settle makes the position unreliable, so the machine is stopped before
    // anything is lowered.
    if (!WaitServoInPosition()) {
        DoEmStop(true);
        return false;
    }
    if (!ZReferenceUsable())
        return false;
    const MachinePosition start = GetMachinePosition();
    // The height is noted before the approach, which keeps Z unchanged.
    PnpRun.PickupZ = start.z;
    // Over the component with Z and A kept; a refused approach must not lower the nozzle elsewhere.
    if (!MoveRelativeAndWait(InchToStepsX(x) - start.x, InchToStepsY(y) - start.y, 0, 0,
                             MachineMaximumRate()))
        return false;
    WaitForMachine(20, false);
    // The reference is tested again because the descent itself may lose it.
    if (!DescendAndTake() || IsEmStop() || !Machine().zReferenceKnown)
        return false;

    // The override covers the lift and the turn after it. No return may be placed between Begin
    // and End, or the limits would stay overridden.
    BeginLimitOverride(kLiftMask);
    const int32_t a = GetMachinePosition().a;
    MoveZ(InchToStepsZ(liftInch), ZRate(PnpMotion.BasePickSpeedSlow * SlowFeedFactor()));
    MoveRelativeAndWait(0, 0, 0, -a, PnpRotationRate());
    EndLimitOverride();
    return !IsEmStop();
}

// Counterpart of CalibrationPick. The Z reference is needed twice: before the move, and after the
// release as the height given to LiftAfterPlace.
bool CalibrationPlace(double x, double y) {
    if (!ZReferenceUsable())
        return false;
    const MachinePosition start = GetMachinePosition();
    if (!MoveRelativeAndWait(InchToStepsX(x) - start.x, InchToStepsY(y) - start.y, 0, 0,
                             MachineMaximumRate()) ||
        IsEmStop())
        return false;

    if (!DescendAndRelease() || IsEmStop() || !Machine().zReferenceKnown)
        return false;
    LiftAfterPlace(Machine().zReferenceSteps);
    return !IsEmStop();
}

// One measurement. pass is 0 or 1; pass 1 relies on Ox, Oy and valid left in JCPS by pass 0.
bool NozzleCalibrationPass(int pass) {
    WaitForMachine(20, false);
    NormalizeAAxis();
    PnpRun.PendingRotation = 0;
    // The second pass clears R alone, because wiping the whole record would lose the offset it is
    // about to apply.
    if (pass == 0)
        JCPS = NozzleRunout{};
    else
        JCPS.R = 0;

    if (!Seek())
        return false;
    const MachinePosition seen = GetMachinePosition();
    double p0x = 0, p0y = 0;
    CameraPointOf(seen, p0x, p0y);
    JCPS.p0[0] = p0x;
    JCPS.p0[1] = p0y;
    // A is turned to 0 before the pick, so that the half turn starts from a known angle.
    if (!MoveRelativeAndWait(0, 0, 0, -seen.a, PnpRotationRate()))
        return false;

    // Read after the turn and kept: the pick point comes from it, and the second seek starts from
    // it.
    const MachinePosition back = GetMachinePosition();
    double qx = 0, qy = 0;
    CameraPointOf(back, qx, qy);
    // With Ox = 0.002 a point at x = 1.000 is picked at 0.998.
    if (pass == 1 && JCPS.valid) {
        qx -= JCPS.Ox;
        qy -= JCPS.Oy;
    }
    if (!CalibrationPick(qx, qy, kCalibrationLiftInch))
        return false;
    const int32_t a = GetMachinePosition().a;
    // Turns by the remainder, so A ends at 12800 whatever the pick left: from 0 it turns 12800,
    // from 40 it turns 12760.
    MoveRelativeAndWait(0, 0, 0, int32_t(std::floor(kCalibrationHalfTurnA - a + 0.5)), PnpRotationRate());
    const MachinePosition turned = GetMachinePosition();
    // The current position converted from steps to inches, so the component goes down where the
    // nozzle already stands and the half turn accounts for its displacement.
    if (!CalibrationPlace(turned.x / ResolutionX(), turned.y / ResolutionY()))
        return false;
    if (!MoveToAndWait(back.x, back.y, back.z, 0, MachineMaximumRate()))
        return false;
    WaitForMachine(20, false);

    if (!Seek())
        return false;
    double p1x = 0, p1y = 0;
    GetCameraPositionInch(p1x, p1y);
    JCPS.p1[0] = p1x;
    JCPS.p1[1] = p1y;
    ComputeRunout(p0x, p0y, p1x, p1y, JCPS);
    // Finds at (2.000, 3.000) and (2.003, 3.004) are 0.005 inch apart and pass; a distance of 0.5
    // inch exceeds the limit of about 0.394.
    const double d = std::hypot(p1x - p0x, p1y - p0y);
    if (!CalibrationDistanceAccepted(d)) {
        ReportCalibrationTooFar("[S568]", d);
        return false;
    }
    ReportSuccess(pass);
    return true;
}

namespace {

// An emergency stop is the operator's, not a calibration that failed: said as such, never silently.
void ReportEmergencyStop() {
    SpeakResult("Nozzle calibration stopped!\r\n");
    Pnp().popup(" Calibration of the nozzle (Top camera) - stopped by EMERGENCY STOP", kIconInformation,
                kFailureMs);
}

} // namespace

bool CalibrateNozzleTopCamera() {
    if (!NozzleCalibrationPass(0)) {
        JCPS = NozzleRunout{};
        if (IsEmStop())
            ReportEmergencyStop();
        return false;
    }
    // Saved now because the second pass overwrites the offset and p0.
    const double ox = JCPS.Ox, oy = JCPS.Oy;
    const double p0x = JCPS.p0[0], p0y = JCPS.p0[1];
    if (!NozzleCalibrationPass(1)) {
        JCPS = NozzleRunout{};
        if (IsEmStop()) {
            ReportEmergencyStop();
            return false;
        }
        SpeakResult("Unsuccessful nozzle calibration!\r\n");
        Pnp().popup(TranslateText("[S567]", " Calibration of the nozzle (Top camera) - unsuccessful!"),
                    kIconInformation, kFailureMs);
        return false;
    }
    // The final record combines the first pass's offset with the second pass's R and alfa.
    JCPS.Ox = ox;
    JCPS.Oy = oy;
    // Compares where each pass first found the component; a large shift means the two measurements
    // do not agree.
    const double d = std::hypot(JCPS.p0[0] - p0x, JCPS.p0[1] - p0y);
    if (CalibrationDistanceAccepted(d))
        return true;
    ReportCalibrationTooFar("[S566]", d);
    return false;
}

bool CalibrateNozzleBottomCamera() {
    if (BottomStepRunning || IsMachineOperationActive())
        return false;
    BottomStepRunning = true;
    BeginMachineOperation();
    const MachinePosition start = GetMachinePosition();
    // Raised and later lowered by the same amount instead of being restored, so the setting in
    // force before is kept.
    FrameWaitMs += 1000;
    const bool saved = Pnp().runBottomCameraCalibration();
    Pnp().activateCamera(0, false, kPositionNotSet);
    // X and Y go back first and Z after that, each from a freshly read position. The component is
    // then set down whether or not the camera step saved a result.
    MachinePosition p = GetMachinePosition();
    MoveRelativeAndWait(start.x - p.x, start.y - p.y, 0, 0, MachineMaximumRate());
    p = GetMachinePosition();
    MoveRelativeAndWait(0, 0, start.z - p.z, 0, ZRate(PnpMotion.BaseTraverseSpeed * FastFeedFactor()));
    PlaceComponent();
    FrameWaitMs -= 1000;
    EndMachineOperation();
    BottomStepRunning = false;
    return saved;
}

namespace {

// The last look turns the nozzle to the test part's angle: turned straight again, the A readout
// and the camera picture's cross show the nozzle as the runs take it up. An emergency stop moves
// nothing.
void TurnNozzleStraight() {
    if (IsEmStop() || !NormalizeAAxis())
        return;
    if (const int32_t a = GetMachinePosition().a; a != 0)
        MoveRelativeAndWait(0, 0, 0, -a, PnpRotationRate());
}

} // namespace

// Returns the top-camera result; declining the bottom-camera step, or its failing, does not change
// it.
bool RunNozzleCalibration() {
    if (IsMachineOperationActive())
        return false;
    Pnp().leaveFiducialRegistration();
    BeginMachineOperation();
    PnpRun.TemplateTaken = false;
    CalibrationRunning = true;
    PnpRun.ComponentSizeKnown = false;
    PnpRun.ComponentSizePending = true;
    const bool calibrated = CalibrateNozzleTopCamera();
    TurnNozzleStraight();
    PnpRun.ComponentSizeKnown = false;
    PnpRun.ComponentSizePending = false;
    CalibrationRunning = false;
    // Must end before the question, since CalibrateNozzleBottomCamera refuses to start while an
    // operation is active and opens its own.
    EndMachineOperation();
    if (calibrated && JCPS.valid &&
        Pnp().messageBox(
            TranslateText("[S530]", "Do you want to calibrate the nozzle to work with the bottom camera?"),
            "VkPNP -> Bottom Camera!", kStyleYesNoQuestion) == kAnswerYes)
        CalibrateNozzleBottomCamera();
    Pnp().resetCameraAreaCache();
    Pnp().updateControlStates();
    return calibrated && JCPS.valid;
}
