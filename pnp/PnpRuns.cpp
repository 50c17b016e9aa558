#include "pnp/PnpRuns.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/Text.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/LimitSwitches.h"
#include "machine/link/MachineApi.h"
#include "platform/Clock.h"
#include "pnp/ComponentSeek.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/RunReach.h"
#include "vision/CameraConfig.h"
#include "vision/FrameGrabCallback.h"
#include "vision/VisionStore.h"

#include <cmath>
#include <optional>
#include <string>

namespace {

// What one step asks of the frame around it.
enum class StepResult {
    Continue, // the step number was advanced (or kept); the run goes on
    Failed,   // end: a stop request still pending aborts the operation first
    Ended,    // end without the stop-request test (the camera went back over the last component)
};

// The faults a step ends its run with.
constexpr const char* kNotDetected = "component not detected on the nozzle";
constexpr const char* kNotReached = "the selected designator's component was not reached";
constexpr const char* kPlaceFailed = "the place failed";

// Why the run whose step executes ends, should it end; set by the frame around each step.
RunEnd* stepEnd = nullptr;

// The step ends the run for what; an emergency stop under it is told by the frame instead.
StepResult Fault(const std::string& what) {
    if (stepEnd != nullptr)
        stepEnd->Note(RunEndCause::Fault, what);
    return StepResult::Failed;
}

// The step ends the run because nothing is left to do.
StepResult Done() {
    if (stepEnd != nullptr)
        stepEnd->Note(RunEndCause::Done);
    return StepResult::Failed;
}

// Wait for the machine to finish its motion, without dwell.
void Wait() {
    WaitForMachine(0, false);
}

void WaitUnlessDirect() {
    if (!DirectMode)
        Wait();
}

bool MachineCanStep() {
    return Pnp().machineMode() && !IsEmStop();
}

// A part whose centre lies this near the point it was picked from is still there: wider than a
// strip taught a little beside its parts, narrower than the finest pitch of 2 mm.
constexpr double kPickLookRadiusInch = 1.5 / 25.4;

std::string PickName(const std::string& from) {
    return from.empty() ? "the pick" : "the pick from " + from;
}

// Whether the top camera can look at the pick: it delivers pictures and the bottom camera does not
// take its part.
bool TopCameraLooks() {
    return !Pnp().useBottomCamera() && TheVisionStore != nullptr && PublishedFrameCount() > 0;
}

// Where the top camera saw the part it is about to pick: the look after the pick goes back to that
// very point. Aimed from the pick's own position readings instead, a reading taken before the
// machine had come to rest would send the camera somewhere else, and bare desk there would count
// as a part lifted.
std::optional<CameraPointSteps> PartSeenFrom;

// The machine has no vacuum sensor: a pick counts when the bottom camera found the part on the
// nozzle (the pick fails otherwise), or when the top camera saw the part under it before the pick
// (LookBeforePick) and, brought back over the point it saw it from, sees it gone: only a frame taken
// at that point is judged. A part still there ends the run, the vacuum off and the part left where
// it lies; from names the place ("pocket 3"), empty for a loose part. Without a camera delivering
// pictures nothing can be seen, and the pick stands.
StepResult LookAfterPick(const std::string& from) {
    if (!TopCameraLooks())
        return StepResult::Continue;
    CameraPointSteps target;
    if (PartSeenFrom) {
        target = *PartSeenFrom;
    } else {
        double x = PnpRun.PickupX / ResolutionX(), y = PnpRun.PickupY / ResolutionY();
        if (JCPS.valid) {
            x += JCPS.Ox;
            y += JCPS.Oy;
        }
        target = {InchToStepsX(x) - CameraOffsetStepsX, InchToStepsY(y) - CameraOffsetStepsY};
    }
    PartSeenFrom.reset();
    double offX = 0, offY = 0;
    CentreLook look = CentreLook::NoPicture;
    // A move the controller took short or a reading from before the last one: tried again, and a
    // camera that still stands elsewhere judges nothing.
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        Wait();
        const MachinePosition p = GetMachinePosition();
        const int32_t dX = target.x - p.x, dY = target.y - p.y;
        if ((dX != 0 || dY != 0) && !MoveRelativeAndWait(dX, dY, 0, 0, MachineMaximumRate()))
            return Fault("the camera did not reach the pick");
        CameraPointSteps seenFrom;
        look = LookAtCameraCentre(kPickLookRadiusInch, offX, offY, &seenFrom);
        if (look == CentreLook::NoCamera || look == CentreLook::NoPicture || seenFrom == target)
            break;
        if (attempt == kTries)
            return Fault("the camera did not reach the pick");
    }
    if (look == CentreLook::Empty || look == CentreLook::NoCamera)
        return StepResult::Continue;
    AbortPnpOperation();
    if (look == CentreLook::NoPicture)
        return Fault(PickName(from) + ": the camera showed no picture to check it");
    return Fault(PickName(from) + " lifted nothing");
}

// The top camera, over the point of the pick, sees a part there before the nozzle goes down: a
// place that is empty after the pick proves a part was lifted only if it was full before. An empty
// place ends the run before the pick, nothing counted and the strip as it was (the pocket may be
// empty, or the strip not where it was taught). from as for LookAfterPick. With the bottom camera
// the part is looked for on the nozzle instead.
StepResult LookBeforePick(const std::string& from) {
    PartSeenFrom.reset();
    if (!TopCameraLooks())
        return StepResult::Continue;
    double offX = 0, offY = 0;
    CameraPointSteps seenFrom;
    const CentreLook look = LookAtCameraCentre(kPickLookRadiusInch, offX, offY, &seenFrom);
    if (look == CentreLook::Part)
        PartSeenFrom = seenFrom;
    if (look == CentreLook::Part || look == CentreLook::NoCamera)
        return StepResult::Continue;
    if (look == CentreLook::NoPicture)
        return Fault(PickName(from) + ": the camera showed no picture to check it");
    return Fault(from.empty() ? "the camera sees no part to pick under it" : from + " is empty");
}

// Wait, the servos, and two frames taken after the detected objects were cleared.
void WaitForFreshFrames() {
    Wait();
    SettleForFreshFrames(FrameWaitMs);
}

bool SeekWithFlag() {
    SeekInProgress = true;
    const bool found = SeekComponent(false);
    SeekInProgress = false;
    return found;
}

// A loose part lies at the angle the camera sees it at: the pick takes the angle the nozzle stands
// at for the part's, so the camera centres on the part under it and the nozzle turns to it first.
// Otherwise the part would go down turned by whatever angle the part before (or a Stop) left the
// nozzle at. Nothing under the camera ends the run before the pick, as LookBeforePick; without a
// camera delivering pictures nothing can be seen, and the nozzle's angle stands.
StepResult LineUpWithLoosePart() {
    if (const StepResult seen = LookBeforePick({}); seen != StepResult::Continue)
        return seen;
    if (!TopCameraLooks())
        return StepResult::Continue;
    WaitForFreshFrames();
    // The look above saw something at the centre: what failed is the centring on a whole part.
    if (!SeekWithFlag())
        return Fault("the camera sees something under it but no whole part it can centre on");
    return StepResult::Continue;
}

// Moves X and Y back to the start, Z and A as they are.
void ReturnToXY(int32_t x, int32_t y) {
    const MachinePosition p = GetMachinePosition();
    if (x != p.x || y != p.y)
        MoveRelativeAndWait(x - p.x, y - p.y, 0, 0, 0);
}

bool PositionReached(int32_t x, int32_t y) {
    WaitMachineSettled();
    return WaitForPosition(x, y);
}

void ShowRate() {
    Pnp().showPlacementRate(PnpRun.PlacementRate);
}

// The statistics line; its rate becomes the placement rate. Logged when something was placed, or
// always when asked.
void LogStatistics(uint32_t startTick, int32_t placed, bool always = false) {
    const uint32_t elapsed = platform::SystemTickMs() - startTick;
    PnpRun.PlacementRate = PlacementRateOf(elapsed, placed);
    if (placed >= 1 || always)
        LogPrintf(" t = %.1fs,  nComponent = %i,  %icph\r\n", elapsed * 0.001, placed, PnpRun.PlacementRate);
}

// A translated text with its "%i" filled; the text may come from a user's table, so it is never
// used as a format.
std::string WithNumber(std::string text, int32_t n) {
    const size_t at = text.find("%i");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(n));
    return text;
}

// The run's end line, with how many parts it placed (the rate alone does not tell) and why it
// ended.
void EndPopup(std::string text, int32_t placed, const RunEnd& end) {
    // One line as every run's: a text (or a user's translation) broken over lines is joined with
    // two blanks where it broke.
    for (size_t at = text.find_first_of("\r\n"); at != std::string::npos;
         at = text.find_first_of("\r\n", at)) {
        size_t from = at, to = text.find_first_not_of("\r\n", at);
        to = to == std::string::npos ? text.size() : to;
        while (from > 0 && text[from - 1] == ' ')
            --from;
        while (to < text.size() && text[to] == ' ')
            ++to;
        text.replace(from, to - from, from == 0 ? "" : "  ");
        at = from == 0 ? 0 : from + 2;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    text += "  Placed: " + std::to_string(placed) + " - " + RunEndText(end);
    Pnp().popup(text, 13002, 2000);
}

bool PanelPrepares(bool centreCamera) {
    return Pnp().panelExists() && Pnp().prepareSelectedComponent(centreCamera);
}

bool PanelSelectsNext() {
    PnpRun.FocusPlaced = false;
    return Pnp().panelExists() && Pnp().selectNextNotMounted();
}

// Where the part in hand was lifted from ("pocket 3"); empty for a loose part.
std::string PartFrom;

// The pick lifted a part: from here a stop lets the cycle place it before the run ends.
void PartPicked(const std::string& from = {}) {
    PnpRun.PartInHand = true;
    PartFrom = from;
}

std::string PointText(int32_t x, int32_t y) {
    return FormatText("X %.3f, Y %.3f in", x / ResolutionX(), y / ResolutionY());
}

// A run that ends with a part on the nozzle puts it back where the pick lifted it: it is never
// carried off to the start or let go over the board. Where the machine cannot, the console says
// where the part is and what the vacuum does.
void SettlePartInHand() {
    if (!PnpRun.PartInHand)
        return;
    const std::string from = PartFrom.empty()
                                 ? "the part lifted at " + PointText(PnpRun.PickupX, PnpRun.PickupY)
                                 : "the part lifted from " + PartFrom;
    // A head a limit switch stopped moves no further: the part stays where it is.
    if (PnpRun.LimitSwitch.empty() && PutBackPartInHand()) {
        if (!PartFrom.empty() && PnpRun.ReelRun.PocketMarked &&
            Pnp().markPocketFull(PnpRun.ReelRun.PocketNumber))
            PnpRun.ReelRun.PocketMarked = false;
        Pnp().popup(" Not placed: " + from + " is put back there ", 13002, 4000);
    } else {
        const MachinePosition p = GetMachinePosition();
        const std::string at = PointText(p.x, p.y);
        Pnp().popup(IsVacuumOn() ? " Not placed: " + from + " is still on the nozzle at " + at +
                                       " - Vacuum is on: it holds the part "
                                 : " Not placed: " + from + " is let go at " + at + " - Vacuum is off ",
                    13001, 4000);
    }
    PnpRun.PartInHand = false;
    PartFrom.clear();
}

// The part in hand reached the focused designator, which is marked mounted.
void PartPlaced() {
    Pnp().setSelectedState(2);
    PnpRun.PartInHand = false;
    PnpRun.FocusPlaced = true;
}

// The common exit of a step call.
bool ExitStep(bool& inStep, int32_t step) {
    inStep = false;
    if (step == 0)
        ResetMachineOperations();
    Pnp().updateControlStates();
    return step != 0;
}

// The end of every step 0: the clock starts and the rate shows 0.
StepResult Started(uint32_t& startTick, int32_t& step) {
    PnpRun.PartInHand = false;
    PnpRun.LimitSwitch.clear();
    PnpRun.FocusPlaced = false;
    startTick = platform::SystemTickMs();
    PnpRun.PlacementRate = 0;
    ShowRate();
    step = 1;
    return StepResult::Continue;
}

// Step 1 of the single-step and reel-type runs.
StepResult BeginCycle(bool& stopRequested, int32_t& step) {
    stopRequested = false;
    BeginMachineOperation();
    WaitUnlessDirect();
    step = 2;
    return StepResult::Continue;
}

// Only a place that succeeded marks its component mounted.
StepResult Placed(int32_t& placedCount, int32_t& step) {
    PartPlaced();
    ++placedCount;
    WaitUnlessDirect();
    step = 6;
    return StepResult::Continue;
}

// Step 6 of the free-style and reel-type runs: the next designator, or else the camera back over
// the last component reached.
StepResult SelectNextOrGoBack(int32_t& step) {
    if (PanelSelectsNext()) {
        WaitUnlessDirect();
        step = 7;
        return StepResult::Continue;
    }
    if (stepEnd != nullptr)
        stepEnd->Note(RunEndCause::Done);
    if (Pnp().panelExists() && Pnp().moveToLastComponent())
        return StepResult::Ended;
    return StepResult::Failed;
}

// ---- free-style ----------------------------------------------------------------------------------

StepResult FreeStyleReturnToPickup() {
    auto& r = PnpRun.FreeStyleRun;
    Wait();
    WaitServoInPosition();
    ReturnToXY(r.StartX, r.StartY);
    Wait();
    const MachinePosition p = GetMachinePosition();
    MoveRelativeAndWait(0, 0, r.StartZ - p.z, r.StartA - p.a, 0);
    PnpRun.DetectionPaused = false;
    if (!PositionReached(r.StartX, r.StartY)) {
        const MachinePosition c = GetMachinePosition();
        LogPrintf("FREESTYLE PNP ERROR PNPZone(%i,%i,%i), Cur(%i, %i, %i)\r\n", r.StartX, r.StartY, r.StartZ,
                  c.x, c.y, c.z);
        return Fault("the head missed the pick-up area on its way back");
    }
    Wait();
    LogStatistics(r.StartTick, r.PlacedCount);
    ShowRate();
    r.Step = 2;
    return StepResult::Continue;
}

StepResult FreeStyleStep() {
    auto& r = PnpRun.FreeStyleRun;
    switch (r.Step) {
    case 0: {
        PnpRun.TemplateTaken = false;
        r.StopRequested = false;
        r.End = {};
        BeginMachineOperation();
        r.NotFound = 0;
        r.PlacedCount = 0;
        const MachinePosition p = GetMachinePosition();
        r.StartX = p.x;
        r.StartY = p.y;
        r.StartZ = p.z;
        PnpRun.DetectionPaused = false;
        Pnp().requestRepaint();
        return Started(r.StartTick, r.Step);
    }
    case 1:
        r.StopRequested = false;
        // The first part before its picture is taken: the later ones are sought in step 2.
        if (const StepResult seen = LineUpWithLoosePart(); seen != StepResult::Continue)
            return seen;
        if (TheVisionStore != nullptr) {
            VisionStoreLock lock(*TheVisionStore);
            if (TheVisionStore->reference.alive)
                PnpRun.TemplateTaken = true;
        }
        if (r.PlacedCount == 0) {
            if (Pnp().useBottomCamera()) {
                CaptureComponentTemplate(2);
            } else {
                CaptureComponentTemplate(0);
                CaptureComponentTemplate(1);
                DetectObjectsDisplay = true;
                Pnp().setDetectObjectsDisplay(true);
            }
        }
        r.Step = 2;
        return StepResult::Continue;
    case 2:
        WaitForFreshFrames();
        if (r.PlacedCount > 0 && !SeekWithFlag()) {
            r.NotFound = 1;
            return Done();
        }
        if (PnpRun.NextComponentX != kPositionNotSet && PnpRun.NextComponentY != kPositionNotSet) {
            r.StartX = PnpRun.NextComponentX;
            r.StartY = PnpRun.NextComponentY;
            r.StartA = PnpRun.NextComponentA;
        }
        if (r.PlacedCount == 0 && !PnpRun.TemplateTaken && TheVisionStore != nullptr) {
            VisionStoreLock lock(*TheVisionStore);
            PnpRun.ComponentSize[0] = TheVisionStore->reference.longSide;
            PnpRun.ComponentSize[1] = TheVisionStore->reference.shortSide;
            PnpRun.ComponentSizeKnown = true;
            Pnp().setCheckComponentDimensions(true);
        }
        WaitUnlessDirect();
        r.Step = 3;
        return StepResult::Continue;
    case 3:
        r.DirectThisCycle = DirectMode;
        if (const StepResult seen = LookBeforePick({}); seen != StepResult::Continue)
            return seen;
        if (!PickComponent(r.DirectThisCycle))
            return Fault(kNotDetected);
        if (const StepResult seen = LookAfterPick({}); seen != StepResult::Continue)
            return seen;
        PartPicked();
        PnpRun.TemplateTaken = true;
        r.Step = 4;
        return StepResult::Continue;
    case 4:
        PnpRun.DetectionPaused = true;
        if (!PanelPrepares(!r.DirectThisCycle)) {
            LogPrintf("END OR ERROR 4\r\n");
            return Fault(kNotReached);
        }
        WaitUnlessDirect();
        r.Step = 5;
        return StepResult::Continue;
    case 5: {
        bool placed;
        if (r.DirectThisCycle) {
            // The panel left the nozzle itself over the target.
            Wait();
            NormalizeAAxis();
            const MachinePosition p = GetMachinePosition();
            placed = PlaceComponentAt(p.x / ResolutionX(), p.y / ResolutionY());
            PnpRun.PendingRotation = 0;
            Pnp().requestRepaint();
        } else {
            placed = PlaceComponent();
        }
        if (!placed)
            return Fault(kPlaceFailed);
        return Placed(r.PlacedCount, r.Step);
    }
    case 6:
        return SelectNextOrGoBack(r.Step);
    case 7:
        return FreeStyleReturnToPickup();
    default:
        return Done();
    }
}

// zReturn false: the camera was sent back over the last component, and stays there.
void EndFreeStyle(bool zReturn) {
    auto& r = PnpRun.FreeStyleRun;
    if (zReturn) {
        Wait();
        WaitServoInPosition();
        const MachinePosition p = GetMachinePosition();
        if (r.StartZ != p.z)
            MoveRelative(0, 0, r.StartZ - p.z, 0, 0, true);
        Wait();
    }
    PnpRun.TemplateTaken = false;
    ApplyPendingRotation();
    PnpRun.ComponentSizeKnown = false;
    r.Step = 0;
    LogStatistics(r.StartTick, r.PlacedCount);
    ShowRate();
    if (r.NotFound == 1)
        EndPopup(TranslateText("[S560]", " Component not found! \r\n Free Style Pick&&Place END ! "),
                 r.PlacedCount, r.End);
    else if (PnpRun.PlacementRate < 1)
        EndPopup(TranslateText("[S562]", " Free Style Pick&&Place END !"), r.PlacedCount, r.End);
    else
        EndPopup(WithNumber(TranslateText("[S561]", " Free Style Pick&&Place END ! \r\n Speed: %i cph"),
                            PnpRun.PlacementRate),
                 r.PlacedCount, r.End);
    Pnp().resetCameraAreaCache();
}

// ---- single-step ---------------------------------------------------------------------------------

StepResult SingleStepStep() {
    auto& r = PnpRun.SingleStepRun;
    switch (r.Step) {
    case 0: {
        r.StopRequested = false;
        r.End = {};
        BeginMachineOperation();
        const MachinePosition p = GetMachinePosition();
        r.StartX = p.x;
        r.StartY = p.y;
        r.Placed = false;
        return Started(r.StartTick, r.Step);
    }
    case 1:
        return BeginCycle(r.StopRequested, r.Step);
    case 2:
        if (const StepResult seen = LineUpWithLoosePart(); seen != StepResult::Continue)
            return seen;
        if (!PickComponent(false))
            return Fault(kNotDetected);
        if (const StepResult seen = LookAfterPick({}); seen != StepResult::Continue)
            return seen;
        PartPicked();
        r.Step = 3;
        return StepResult::Continue;
    case 3:
        PnpRun.DetectionPaused = true;
        if (!PanelPrepares(true)) {
            LogPrintf("END OR ERROR 3\r\n");
            return Fault(kNotReached);
        }
        WaitUnlessDirect();
        r.Step = 4;
        return StepResult::Continue;
    case 4:
        if (!PlaceComponent())
            return Fault(kPlaceFailed);
        PartPlaced();
        r.Placed = true;
        WaitUnlessDirect();
        r.Step = 5;
        return StepResult::Continue;
    case 5:
        if (PanelSelectsNext()) {
            WaitUnlessDirect();
            r.Step = 6;
            return StepResult::Continue;
        }
        if (Pnp().panelExists())
            Pnp().moveToLastComponent();
        return Done();
    case 6:
        PnpRun.DetectionPaused = false;
        ReturnToXY(r.StartX, r.StartY);
        if (!PositionReached(r.StartX, r.StartY)) {
            const MachinePosition c = GetMachinePosition();
            LogPrintf("SINGLESTEP PNP ERROR PNPZone(%i,%i), Cur(%i,%i,)\r\n", r.StartX, r.StartY, c.x, c.y);
            return Fault("the head missed its start on its way back");
        }
        WaitUnlessDirect();
        r.Step = 7;
        return StepResult::Continue;
    case 7:
        // Only centres the camera on the next component for the next press.
        WaitForFreshFrames();
        SeekWithFlag();
        r.Step = 8;
        return StepResult::Continue;
    default:
        return Done();
    }
}

void EndSingleStep() {
    auto& r = PnpRun.SingleStepRun;
    ApplyPendingRotation();
    r.Step = 0;
    // One cycle per press: the line is logged for that one component, also after a failure.
    LogStatistics(r.StartTick, 1, true);
    ShowRate();
    EndPopup(TranslateText("[S563]", " Pick&&Place END ! "), r.Placed ? 1 : 0, r.End);
    Pnp().resetCameraAreaCache();
    EndMachineOperation();
}

// ---- reel-type -----------------------------------------------------------------------------------

StepResult ReelError(int code, const char* what) {
    LogPrintf("ReelTypePNP ERR=%i\r\n", code);
    return Fault(what);
}

// The strip holds no further full pocket.
StepResult NoPocket() {
    return ReelError(3, "the strip is empty: lay a new strip (Set 1)");
}

// The next full pocket of the strip; none left (every pocket of the strip's count used) ends the
// run before a pick.
bool TakePocket() {
    auto& r = PnpRun.ReelRun;
    double x = 0, y = 0, angle = 0;
    r.PocketNumber = Pnp().getFreePocket(r.PocketIndex, x, y, angle);
    r.PocketMarked = false;
    if (r.PocketNumber < 0)
        return false;
    r.PocketX = x;
    r.PocketY = y;
    r.PocketAngle = angle;
    return true;
}

// The pocket the run picks from, counted from 1 at the strip's first.
std::string PocketName() {
    return "pocket " + std::to_string(PnpRun.ReelRun.PocketNumber + 1);
}

// The part left its pocket: the strip marks it used, so the next pick (this run's or the next
// run's) and the first-pocket move go to the next full one.
void PocketEmptied() {
    auto& r = PnpRun.ReelRun;
    r.PocketMarked = Pnp().markPocketUsed(r.PocketNumber);
}

// Moves by the difference to (x, y) in steps and the nozzle along the pocket, when anything
// differs. The pick takes the angle it stands at for the part's: so a part goes down at its own
// angle whatever angle the nozzle held before.
void MoveToPocket(int32_t x, int32_t y, int32_t rate) {
    const MachinePosition p = GetMachinePosition();
    const int32_t dX = x - p.x, dY = y - p.y;
    const int32_t dA = WrapDeltaA(PocketTargetStepsA(PnpRun.ReelRun.PocketAngle) - p.a);
    if (dX != 0 || dY != 0 || dA != 0)
        MoveRelativeAndWait(dX, dY, 0, dA, rate);
}

StepResult ReelStep() {
    auto& r = PnpRun.ReelRun;
    switch (r.Step) {
    case 0:
        r.StopRequested = false;
        r.End = {};
        BeginMachineOperation();
        for (int slot = 0; slot < kComponentImageSlots; ++slot)
            Pnp().showComponentSlot(slot, false);
        Pnp().showCameraView(true);
        r.PocketX = r.PocketY = r.PocketAngle = 0;
        r.PocketIndex = 0;
        Pnp().setFirstPocketReached(false);
        Wait();
        NormalizeAAxis();
        PnpRun.DetectionPaused = true;
        Pnp().requestRepaint();
        r.PlacedCount = 0;
        return Started(r.StartTick, r.Step);
    case 1:
        return BeginCycle(r.StopRequested, r.Step);
    case 2:
        if (!TakePocket())
            return NoPocket();
        LogPrintf("COMPONENT (%.3f,%.3f)\r\n", r.PocketX, r.PocketY);
        if (DirectMode) {
            r.Step = 102;
            return StepResult::Continue;
        }
        // The top camera over the pocket.
        MoveToPocket(InchToStepsX(r.PocketX) - CameraOffsetStepsX,
                     InchToStepsY(r.PocketY) - CameraOffsetStepsY, 0);
        Wait();
        r.Step = 3;
        return StepResult::Continue;
    case 3:
        PnpRun.DetectionPaused = false;
        if (const StepResult seen = LookBeforePick(PocketName()); seen != StepResult::Continue)
            return seen;
        if (!PickComponent(false, PocketName()))
            return ReelError(1, kNotDetected);
        if (const StepResult seen = LookAfterPick(PocketName()); seen != StepResult::Continue)
            return seen;
        PocketEmptied();
        PartPicked(PocketName());
        r.Step = 4;
        return StepResult::Continue;
    case 4:
        PnpRun.DetectionPaused = true;
        if (!PanelPrepares(true))
            return ReelError(4, kNotReached);
        WaitUnlessDirect();
        r.Step = 5;
        return StepResult::Continue;
    case 5:
        if (!PlaceComponent())
            return ReelError(5, kPlaceFailed);
        return Placed(r.PlacedCount, r.Step);
    case 6:
        return SelectNextOrGoBack(r.Step);
    case 7:
    case 107:
        // A pocket the strip marked used is no longer among the free ones.
        if (!r.PocketMarked)
            ++r.PocketIndex;
        if (r.Step == 7)
            WaitUnlessDirect();
        LogStatistics(r.StartTick, r.PlacedCount);
        ShowRate();
        r.Step = 2;
        return StepResult::Continue;
    case 102:
        if (!TakePocket())
            return NoPocket();
        if (!DirectMode) {
            r.Step = 2;
            return StepResult::Continue;
        }
        if (TopCameraLooks()) {
            // The camera looks into the pocket on the way: the nozzle goes there only for a part.
            MoveToPocket(InchToStepsX(r.PocketX) - CameraOffsetStepsX,
                         InchToStepsY(r.PocketY) - CameraOffsetStepsY, MachineMaximumRate());
            if (const StepResult seen = LookBeforePick(PocketName()); seen != StepResult::Continue)
                return seen;
        }
        if (JCPS.valid) {
            // The nozzle's rotation centre, not the camera offset, goes over the pocket.
            r.PocketX -= JCPS.Ox;
            r.PocketY -= JCPS.Oy;
        }
        MoveToPocket(InchToStepsX(r.PocketX), InchToStepsY(r.PocketY), MachineMaximumRate());
        r.Step = 103;
        return StepResult::Continue;
    case 103: {
        BeginMachineOperation();
        const bool picked = PickComponent_Ex(r.PocketX, r.PocketY);
        EndMachineOperation();
        if (!picked) {
            AbortFailedPick(PocketName());
            return ReelError(101, kNotDetected);
        }
        if (const StepResult seen = LookAfterPick(PocketName()); seen != StepResult::Continue)
            return seen;
        PocketEmptied();
        PartPicked(PocketName());
        r.Step = 104;
        return StepResult::Continue;
    }
    case 104:
        PnpRun.DetectionPaused = true;
        if (!PanelPrepares(false))
            return ReelError(104, kNotReached);
        r.Step = 105;
        return StepResult::Continue;
    case 105: {
        const MachinePosition p = GetMachinePosition();
        if (!PlaceComponentAt(p.x / ResolutionX(), p.y / ResolutionY()))
            return ReelError(105, kPlaceFailed);
        PartPlaced();
        ++r.PlacedCount;
        r.Step = 106;
        return StepResult::Continue;
    }
    case 106:
        if (!PanelSelectsNext()) {
            // The last designator placed: the run is done.
            LogPrintf("ReelTypePNP ERR=%i\r\n", 106);
            return Done();
        }
        r.Step = 107;
        return StepResult::Continue;
    default:
        return Done();
    }
}

void EndReelType() {
    auto& r = PnpRun.ReelRun;
    if (!Pnp().useBottomCamera())
        Pnp().moveZToTopCameraFocus();
    ApplyPendingRotation();
    r.Step = 0;
    LogStatistics(r.StartTick, r.PlacedCount);
    ShowRate();
    if (PnpRun.PlacementRate < 1)
        EndPopup(TranslateText("[S565]", " Reel Type Pick&&Place END ! "), r.PlacedCount, r.End);
    else
        EndPopup(WithNumber(TranslateText("[S564]", " Reel Type Pick&&Place END !  Speed: %i cph"),
                            PnpRun.PlacementRate),
                 r.PlacedCount, r.End);
    Pnp().resetCameraAreaCache();
    Pnp().showCameraView(false);
    EndMachineOperation();
}

// ---- the common frame ------------------------------------------------------------------------------

struct RunFrame {
    const char* name;
    int32_t& step;
    bool& inStep;
    bool& stopRequested;
    RunEnd& why;
    StepResult (*execute)();
    // The end sequence; zReturn false when the step ended without the stop-request test.
    void (*end)(bool zReturn);
};

// The cause of an end the step did not name: what stopped the machine, or else the run is done;
// and the designator it stood at.
void SettleEndCause(RunEnd& why) {
    if (!PnpRun.LimitSwitch.empty()) {
        why.Note(RunEndCause::LimitSwitch, PnpRun.LimitSwitch);
    } else if (IsEmStop()) {
        const std::string switches = TrippedLimitSwitches();
        if (switches.empty())
            why.Note(RunEndCause::EmergencyStop);
        else
            why.Note(RunEndCause::LimitSwitch, switches);
    } else if (!Pnp().machineMode()) {
        why.Note(RunEndCause::Stopped, "leaving CNC Mode");
    }
    why.Note(RunEndCause::Done);
    // The line names the first designator not placed: past one placed just before the end.
    if (PnpRun.FocusPlaced && why.cause != RunEndCause::Done)
        PanelSelectsNext();
    PnpRun.FocusPlaced = false;
    why.at = why.cause == RunEndCause::Done ? std::string() : Pnp().focusedDesignator();
}

bool RunOneStep(const RunFrame& f) {
    // Tested first by every run: a call inside a step that ended the run would end it twice.
    if (f.inStep)
        return true;
    // Under a feed hold every step (the stop's abort too) would wait for a machine that does not
    // move, inside this tick; the run waits between steps instead, until the hold ends or an
    // emergency stop ends the run.
    if ((Machine().paused || IsPaused()) && !IsEmStop())
        return true;
    bool end = false, zReturn = true, abort = false;
    // A stop ends the run between cycles: a part in hand is placed and counted first, never let go
    // over the board.
    if (f.stopRequested && !PnpRun.PartInHand) {
        f.inStep = true;
        abort = true;
        end = true;
    } else if (!MachineCanStep()) {
        f.inStep = true;
        abort = f.stopRequested;
        end = true;
    } else {
        f.inStep = true;
        LogPrintf("%s=%i\r\n", f.name, f.step);
        // A step pumps messages: another run's step may come and go inside it.
        RunEnd* const outer = stepEnd;
        stepEnd = &f.why;
        const StepResult result = f.execute();
        stepEnd = outer;
        switch (result) {
        case StepResult::Continue:
            // A switch the step's head met ends the run there, before the next step moves.
            end = !PnpRun.LimitSwitch.empty();
            break;
        case StepResult::Failed:
            abort = f.stopRequested;
            end = true;
            break;
        case StepResult::Ended:
            end = true;
            zReturn = false;
            break;
        }
    }
    if (end) {
        // Before the abort, which lets go of the vacuum wherever the nozzle stands.
        SettlePartInHand();
        if (abort)
            AbortPnpOperation();
        SettleEndCause(f.why);
        f.end(zReturn);
        PnpRun.LimitSwitch.clear();
    }
    return ExitStep(f.inStep, f.step);
}

} // namespace

int32_t PlacementRateOf(uint32_t elapsedMs, int32_t placed) {
    const double t = elapsedMs * 0.001;
    if (t <= 0.001)
        return 0;
    return int32_t(std::lround(placed * 3600.0 / t));
}

bool StepFreeStylePNP() {
    auto& r = PnpRun.FreeStyleRun;
    return RunOneStep(
        {"StepFreeStylePNP", r.Step, r.InStep, r.StopRequested, r.End, FreeStyleStep, EndFreeStyle});
}

bool StepSingleStepPNP() {
    auto& r = PnpRun.SingleStepRun;
    return RunOneStep({"StepSingleStepPNP", r.Step, r.InStep, r.StopRequested, r.End, SingleStepStep,
                       [](bool) { EndSingleStep(); }});
}

bool StepReelTypePNP() {
    auto& r = PnpRun.ReelRun;
    return RunOneStep(
        {"StepReelTypePNP", r.Step, r.InStep, r.StopRequested, r.End, ReelStep, [](bool) { EndReelType(); }});
}

namespace {

// A run's state as the start and stop commands see it.
struct RunHandle {
    int32_t& step;
    bool& stopRequested;
    RunEnd& why;
    bool (*stepFunction)();
    // The start button's caption.
    const char* name;
};

RunHandle HandleOf(PnpRunKind kind) {
    switch (kind) {
    case PnpRunKind::FreeStyle:
        break;
    case PnpRunKind::SingleStep: {
        auto& r = PnpRun.SingleStepRun;
        return {r.Step, r.StopRequested, r.End, StepSingleStepPNP, "Single step"};
    }
    case PnpRunKind::ReelType: {
        auto& r = PnpRun.ReelRun;
        return {r.Step, r.StopRequested, r.End, StepReelTypePNP, "Run reel-type"};
    }
    }
    auto& r = PnpRun.FreeStyleRun;
    return {r.Step, r.StopRequested, r.End, StepFreeStylePNP, "Run free-style"};
}

// The run is asked to stop by the control named: its next step puts down the part in hand and ends
// it. A feed hold is let go, so that it does: held, the run would wait for the Pause that
// resumes it.
void RequestStop(const RunHandle& run, const char* control) {
    run.stopRequested = true;
    run.why.Note(RunEndCause::Stopped, control);
    if (Machine().paused || IsPaused())
        SetPause(false);
    Pnp().resetCameraAreaCache();
}

} // namespace

void StartOrStopRun(PnpRunKind kind) {
    if (IsMachineOperationActive())
        return;
    const RunHandle run = HandleOf(kind);
    // Asked before the operation is counted: the homing it may offer is a machine operation too.
    if (run.step == 0 && !Pnp().confirmRunStart(run.name)) {
        Pnp().updateControlStates();
        return;
    }
    // The run as a whole, once the machine is homed: nothing it would drive into or carry off.
    if (const std::string why = run.step == 0 ? PnpRunStartRefusal(kind, run.name) : std::string();
        !why.empty()) {
        Pnp().popup(" " + why + " ", 13001, 4000);
        Pnp().updateControlStates();
        return;
    }
    BeginMachineOperation();
    if (run.step != 0) {
        RequestStop(run, run.name);
    } else {
        run.stopRequested = false;
        run.stepFunction();
    }
    EndMachineOperation();
    Pnp().requestRepaint();
    Pnp().updateControlStates();
}

bool StopFirstRunningRun(const char* control) {
    for (const PnpRunKind kind : {PnpRunKind::FreeStyle, PnpRunKind::SingleStep, PnpRunKind::ReelType}) {
        const RunHandle run = HandleOf(kind);
        if (run.step > 0) {
            RequestStop(run, control);
            return true;
        }
    }
    return false;
}

void FreeStyleRunCommand(intptr_t start) {
    if (start != 0 && PnpRun.FreeStyleRun.Step == 0) {
        StartOrStopRun(PnpRunKind::FreeStyle);
        return;
    }
    RequestStop(HandleOf(PnpRunKind::FreeStyle), "Run free-style");
}

bool ServeRunSteps() {
    if (PnpRun.FreeStyleRun.Step > 0 && !PnpRun.FreeStyleRun.InStep)
        StepFreeStylePNP();
    if (PnpRun.SingleStepRun.Step > 0 && !PnpRun.SingleStepRun.InStep)
        StepSingleStepPNP();
    if (PnpRun.ReelRun.Step > 0 && !PnpRun.ReelRun.InStep)
        StepReelTypePNP();
    const bool inStep = PnpRun.FreeStyleRun.InStep || PnpRun.SingleStepRun.InStep || PnpRun.ReelRun.InStep;
    return IsAnyPnpRunActive() && !inStep;
}

bool IsAnyPnpRunActive() {
    return PnpRun.FreeStyleRun.Step > 0 || PnpRun.SingleStepRun.Step > 0 || PnpRun.ReelRun.Step > 0;
}
