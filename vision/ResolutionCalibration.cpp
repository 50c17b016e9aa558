/*
 * Measures a camera's pixels per inch by moving the machine a known number of steps and seeing how
 * far the picture shifts. StepRoutine is called repeatedly and advances an outer state per call: a
 * measured move out, a measured move back of twice the length, a plain move to the start, then
 * Finish. Within a measured move, MeasureStep advances its own subState, so waiting for frames
 * never blocks in a loop here. The top camera compares whole frames with a reference, while the
 * bottom camera follows an object near the frame centre. Accepted values take effect at once, and
 * Finish offers to store them.
 */
#include "vision/ResolutionCalibration.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Text.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineSpeeds.h"
#include "machine/link/SetupBlock.h"
#include "platform/MessageBox.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/FrameDeadline.h"
#include "vision/FrameGrabCallback.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t Round(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

constexpr const char* kCaption = "VkPNP -> Camera Resolution";
constexpr const char* kTimedOut = "\r\n\r\n No measurement was made in time.";

} // namespace

// Binds the routine to the real machine and cameras. The code below tests only machinePosition,
// framePosition and frameCount before calling them; a host built otherwise must set all the other
// members.
ResolutionCalibrationHost DefaultResolutionCalibrationHost() {
    ResolutionCalibrationHost h;
    h.bottomCameraActive = [] { return IsBottomCameraActive(); };
    h.ticks2ms = [] { return GetTicks2ms(); };
    h.frameWidth = [] { return ActiveFrameWidth.load(); };
    h.frameHeight = [] { return ActiveFrameHeight.load(); };
    h.takeReferenceFrame = [] { return TakeReferenceFrame(); };
    h.hasFrameAfterReference = [] { return HasFrameAfterReference(); };
    h.holdOffReferenceMeasure = [] { HoldOffReferenceMeasure(); };
    h.measureOffset = [](double* a, double* x, double* y, double* s, double* r) {
        return MeasureOffsetToReference(a, x, y, s, r);
    };
    // The outputs are written only on success. A 640 by 480 frame is searched around (320, 240).
    h.findObjectAtFrameCentre = [](double* x, double* y) {
        VisionStore* store = TheVisionStore;
        if (!store)
            return false;
        DetectedObject found{};
        if (!store->FindObjectNearPoint(ActiveFrameWidth * 0.5, ActiveFrameHeight * 0.5, 0, 0, &found, 0.5))
            return false;
        *x = found.centreX;
        *y = found.centreY;
        return true;
    };
    h.moveBy = [](int32_t dx, int32_t dy) {
        // The move's target is taken from the reported position: a move still under way (the
        // autofocus ends with one to the focus) would be undone by a target taken in its middle.
        WaitForMachine(20, false);
        MoveRelative(dx, dy, 0, 0, GetMotionParameters().cameraRate, false);
    };
    // Does nothing, but must be set because the measurements call it without a test.
    h.invalidate = [] {};
    h.machinePosition = [](int32_t* x, int32_t* y) {
        const MachinePosition p = GetMachinePosition();
        *x = p.x;
        *y = p.y;
        return true;
    };
    // This is the position belonging to the published frame, unlike machinePosition, which is the
    // current one; comparing the two shows whether a frame is up to date.
    h.framePosition = [](int32_t* x, int32_t* y) {
        MachinePositionSteps p;
        if (!PublishedFramePosition(&p))
            return false;
        *x = p.x;
        *y = p.y;
        return true;
    };
    h.frameCount = [] { return PublishedFrameCount(); };
    return h;
}

// Y travels less than X in proportion to the frame: at 640 by 480 it moves 0.75 of the X distance.
// The factor is applied after rounding, so moves of 1, -2 and 1 cancel exactly: 1000 - 2000 + 1000
// steps is 0.
void ResolutionCalibration::SetMoves(Routine& r, int factor) const {
    const double s = kResolutionCalibrationStepInch;
    const double w = host_.frameWidth(), h = host_.frameHeight();
    r.moveX = factor * Round(MachineResolutionX * s);
    r.moveY = factor * Round(h * s / w * MachineResolutionY);
}

// Holds when the frame was taken at the current position, to the step. If either position is
// unavailable it answers true, so a host without positions is not held up.
bool ResolutionCalibration::FrameAtRest() const {
    int32_t x = 0, y = 0, fx = 0, fy = 0;
    if (!host_.machinePosition || !host_.framePosition || !host_.machinePosition(&x, &y) ||
        !host_.framePosition(&fx, &fy))
        return true;
    return fx == x && fy == y;
}

// Compares with the target computed in MeasureStep and not with the current position, which would
// also match a frame from a stop elsewhere. An unknown target or frame position passes.
bool ResolutionCalibration::FrameAtTarget(const Routine& r) const {
    int32_t fx = 0, fy = 0;
    if (!r.targetKnown || !host_.framePosition || !host_.framePosition(&fx, &fy))
        return true;
    return fx == r.targetX && fy == r.targetY;
}

// Any change of the count since SetDeadline will do; without a counter every frame is accepted.
bool ResolutionCalibration::FrameSinceStart(const Routine& r) const {
    return !host_.frameCount || host_.frameCount() != r.startFrames;
}

// Called once per run, so the deadline spans both measured moves and all waiting between them. The
// frame count noted here is what FrameSinceStart compares with.
void ResolutionCalibration::SetDeadline(Routine& r, uint32_t ticks) const {
    r.deadline = StartFrameDeadline(host_.ticks2ms(), ticks, FrameCount(), 0, 30000);
    r.startFrames = host_.frameCount ? host_.frameCount() : 0;
}

bool ResolutionCalibration::PastDeadline(const Routine& r) const {
    return FrameDeadlinePassed(r.deadline, host_.ticks2ms(), FrameCount());
}

// An empty value tells the deadline code that the host counts no frames, which a plain 0 could
// not.
std::optional<int32_t> ResolutionCalibration::FrameCount() const {
    return host_.frameCount ? std::optional<int32_t>(host_.frameCount()) : std::nullopt;
}

// Pixels divided by inches moved: a shift of 100 pixels over 1000 steps at 10000 steps per inch is
// 1000 per inch. The absolute value makes the direction of the move irrelevant. A zero move gives
// 0, which the range test rejects.
bool ResolutionCalibration::Ppi(const Routine& r, double dx, double dy, double* ppiX, double* ppiY) const {
    *ppiX = std::abs(r.moveX) > 0.001 ? std::fabs(dx * MachineResolutionX / r.moveX) : 0;
    LogPrintf("ppiX: %.4f\r\n", *ppiX);
    *ppiY = std::abs(r.moveY) > 0.001 ? std::fabs(dy * MachineResolutionY / r.moveY) : 0;
    LogPrintf("ppiY: %.4f\r\n", *ppiY);
    // Written as a negated pass condition so that a NaN fails as well.
    if (!(*ppiX > 100 && *ppiX < 5000 && *ppiY > 100 && *ppiY < 5000))
        return false;
    // Both axes must agree within 5 percent of Y: 1000 against 960 differs by 4.17 and passes,
    // 1000 against 950 by 5.26 and fails.
    const double error = std::fabs((*ppiX - *ppiY) / *ppiY * 100);
    LogPrintf("error_pct = %f\r\n", error);
    if (!(error < 5))
        return false;
    LogPrintf("ppiXY: %.4f\r\n", (*ppiX + *ppiY) * 0.5);
    return true;
}

// Does at most one subState per call, in numeric order although case 5 stands before case 4. A
// condition not yet met leaves subState alone, so the next call tries again. True means the step
// is over, not that it gave a result; r.results tells that. The caller sets subState to 1 and the
// moves beforehand.
bool ResolutionCalibration::MeasureStep(Routine& r, bool bottom) {
    switch (r.subState) {
    case 1:
        // A frame from before the start may carry the detection's debug outlines, which the
        // comparison would take for picture content.
        if (FrameSinceStart(r) && FrameAtRest() && host_.takeReferenceFrame())
            ++r.subState;
        break;
    case 2:
        if (host_.hasFrameAfterReference())
            ++r.subState;
        break;
    case 3: {
        // The bottom camera follows an object: without one there is nothing to measure.
        if (bottom && !host_.findObjectAtFrameCentre(&r.referenceX, &r.referenceY)) {
            r.subState = 0;
            return false;
        }
        int32_t x = 0, y = 0;
        // Read before the move is issued; afterwards the position could be anywhere along the way.
        r.targetKnown = host_.machinePosition && host_.machinePosition(&x, &y);
        r.targetX = x + r.moveX;
        r.targetY = y + r.moveY;
        host_.moveBy(r.moveX, r.moveY);
        ++r.subState;
        break;
    }
    case 5:
        // The comparison frame shows the machine where the move ended, not on its way there.
        if (host_.hasFrameAfterReference() && FrameAtTarget(r))
            ++r.subState;
        break;
    case 4:
        host_.holdOffReferenceMeasure();
        ++r.subState;
        break;
    case 6:
        // A measurement that is not available yet keeps subState at 6 and is repeated on the next
        // call, until the run's deadline.
        if (bottom ? MeasureBottomShift(r) : MeasureTopShift(r))
            ++r.subState;
        break;
    default:
        r.subState = 0;
    }
    if (r.subState > 6)
        r.subState = 0;
    return r.subState == 0;
}

// False means no offset yet and asks for another try. A shift that Ppi rejects still returns true:
// the step ends, but r.results stays as it was.
bool ResolutionCalibration::MeasureTopShift(Routine& r) {
    double angle = 0, dx = 0, dy = 0, scale = 0, response = 0;
    if (!host_.measureOffset(&angle, &dx, &dy, &scale, &response))
        return false;
    double ppiX = 0, ppiY = 0;
    if (Ppi(r, dx, dy, &ppiX, &ppiY)) {
        const float fx = static_cast<float>(ppiX), fy = static_cast<float>(ppiY);
        SetActiveCameraResolution(fx, fy);
        // Kept in step with the resolution set above: 10000 steps per inch at 1000 pixels per inch
        // is 10 steps per pixel.
        StepsPerPixelX = MachineResolutionX / fx;
        StepsPerPixelY = MachineResolutionY / fy;
        host_.invalidate();
        ++r.results;
        LogPrintf("TopXYAutoCalibrateProcResult = %i\r\n", r.results);
    }
    LogPrintf("Response: %f\r\n", response);
    return true;
}

// The shift is the object's position now minus the one stored before the move, so the same object
// has to be found both times. Losing it returns false and retries.
bool ResolutionCalibration::MeasureBottomShift(Routine& r) {
    double x = 0, y = 0;
    if (!host_.findObjectAtFrameCentre(&x, &y))
        return false;
    double ppiX = 0, ppiY = 0;
    if (Ppi(r, x - r.referenceX, y - r.referenceY, &ppiX, &ppiY)) {
        // Both axes get the mean, unlike the top camera, which keeps them apart: 1000 and 980
        // become 990 for both.
        const float mean = static_cast<float>((ppiX + ppiY) * 0.5);
        SetActiveCameraResolution(mean, mean);
        StepsPerPixelX = MachineResolutionX / mean;
        StepsPerPixelY = MachineResolutionY / mean;
        ++r.results;
        host_.invalidate();
    }
    return true;
}

// Works on the same Routine as StepTopResolutionCalibration, so the two must not be interleaved.
// With subState 0 it returns true at once.
bool ResolutionCalibration::MeasureTopResolutionStep() {
    return MeasureStep(top_, false);
}

bool ResolutionCalibration::MeasureBottomResolutionStep() {
    return MeasureStep(bottom_, true);
}

// The reason follows the exclamation mark directly, so it has to bring its own line breaks, as
// kTimedOut does.
void ResolutionCalibration::ReportFailure(int camera, const char* reason) {
    platform::ShowMessageBox(
        FormatText("%s Camera Resolution Calibration - Failed!%s", camera == 0 ? "Top" : "Bottom", reason),
        kCaption, platform::MsgButtons::Ok, platform::MsgIcon::Error);
}

// The debug flags and state are restored first, so each early return below leaves them in order.
void ResolutionCalibration::Finish(Routine& r, int camera) {
    VisionFlags().debugDrawFlags = r.savedDebugFlags;
    r.state = 0;
    const char* name = camera == 0 ? "Top" : "Bottom";
    // A run has two measured moves and both must have been accepted. The values offered below are
    // the active profile's, which the second and longer move set last.
    if (r.results < 2) {
        ReportFailure(camera, "");
        return;
    }
    double x = 0, y = 0;
    if (!GetActiveProfileResolution(&x, &y))
        return;
    const std::string text =
        FormatText("Do you want to save the measured parameters to the flash memory?\r\n\r\n "
                   "%s Camera Resolution:\r\n X-axis: %.3f dpi\r\n Y-axis: %.3f dpi",
                   name, x, y);
    if (platform::ShowMessageBox(text, kCaption, platform::MsgButtons::YesNo, platform::MsgIcon::Question) !=
        platform::MsgYes)
        return;
    // Flash is written only after the set-up accepts the values; the camera's present rotation
    // angle is passed along with them.
    if (!SetCameraCalibration(camera, static_cast<float>(ScreenRotationAngle[camera].load()),
                              static_cast<float>(x), static_cast<float>(y)))
        return;
    BeginWaitCursor();
    const bool written = WriteSetupBlockToFlash(false);
    EndWaitCursor();
    if (!written)
        platform::ShowMessageBox("Write to flash error!", "VkPNP -> Fatal Error", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Error);
}

bool ResolutionCalibration::StepTopResolutionCalibration() {
    return StepRoutine(top_, false);
}

bool ResolutionCalibration::StepBottomResolutionCalibration() {
    return StepRoutine(bottom_, true);
}

// The top run works on any camera until a switch ends it, alternating its back move's direction;
// the bottom run only steps while the bottom camera is active, always moving back the same way.
bool ResolutionCalibration::StepRoutine(Routine& r, bool bottom) {
    const int camera = bottom ? 1 : 0;
    if (!bottom || host_.bottomCameraActive()) {
        const double s = kResolutionCalibrationStepInch;
        switch (r.state) {
        case 0:
            r.savedDebugFlags = VisionFlags().debugDrawFlags;
            // The top camera compares whole frames, which the debug outlines would spoil.
            if (!bottom)
                VisionFlags().debugDrawFlags = 0;
            SetDeadline(r, bottom ? 30000 : 3000);
            r.results = 0;
            LogPrintf("%s Cam Video Calibration Steps: %.3f %.3f\r\n", bottom ? "Bottom" : "Top", s,
                      host_.frameHeight() * s / host_.frameWidth());
            r.passes = 0;
            [[fallthrough]];
        case 1:
            // The result of MeasureStep can be ignored here: from subState 1 it can only stay or
            // reach 2, never finish.
            r.subState = 1;
            SetMoves(r, 1);
            MeasureStep(r, bottom);
            r.state = 2;
            break;
        case 2:
            if (MeasureStep(r, bottom))
                r.state = 3;
            break;
        case 3:
            r.subState = 1;
            SetMoves(r, !bottom && (r.passes & 1) ? 2 : -2);
            MeasureStep(r, bottom);
            r.state = 4;
            break;
        case 4:
            if (MeasureStep(r, bottom)) {
                r.state = 5;
                ++r.passes;
            }
            break;
        case 5:
            // When both measured moves were made, 1 and -2 leave the axes one step length off, and
            // this brings them back to the start.
            SetMoves(r, 1);
            host_.moveBy(r.moveX, r.moveY);
            r.state = 6;
            break;
        default:
            Finish(r, camera);
        }
    }
    // A camera switch ends the run quietly; a run out of time says so.
    const bool wrongCamera = host_.bottomCameraActive() != bottom;
    // Checked after the step, so a run that Finish has just ended is not reported as timed out.
    if (wrongCamera || (r.state != 0 && PastDeadline(r))) {
        const bool timedOut = r.state != 0 && !wrongCamera;
        if (bottom || r.state != 0)
            VisionFlags().debugDrawFlags = r.savedDebugFlags;
        // Clearing both states makes the next call start a new run from the beginning.
        r.state = r.subState = 0;
        if (timedOut)
            ReportFailure(camera, kTimedOut);
        return false;
    }
    return r.state == 0;
}
