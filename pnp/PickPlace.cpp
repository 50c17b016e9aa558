#include "pnp/PickPlace.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/Text.h"
#include "board/ProjectObject.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/MachineApi.h"
#include "pnp/ComponentSeek.h"
#include "pnp/MountStates.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraConfig.h"
#include "vision/FootprintOverlay.h"
#include "vision/FrameGrabCallback.h"
#include "vision/VisionStore.h"

#include <cmath>
#include <numeric>

BottomCameraCorrection BottomCorrection;
bool ShowComponentBody = false;

namespace {
// The part on the nozzle as the top camera saw it at a hand pick: its centre from the nozzle's
// axis (inch, on the desk as it was taken) and the nozzle's A (steps) then.
struct PartOnNozzle {
    bool seen = false;
    double dX = 0, dY = 0;
    int32_t takenA = 0;
};
PartOnNozzle HeldPartSeen;
// Where the last place's part went down (desk inch), when known.
struct PlacedPart {
    bool known = false;
    double x = 0, y = 0;
};
PlacedPart LastPlacedPart;
// How far the last pick came: one an emergency stop cut short tells by it where its part is.
enum class PickStage { None, Approach, Descent, Taken };
struct PickProgress {
    PickStage stage = PickStage::None;
    int32_t x = 0, y = 0; // the point the nozzle went down at, steps
    int32_t takenZ = 0;   // the nozzle's height when the suction came on
};
PickProgress LastPick;
} // namespace
CurrentComponent CurrentPnpComponent;
std::string LastComponentText;

// ---- pieces of the pick and place ---------------------------------------------------------------

bool ZReferenceUsable() {
    return Machine().zReferenceKnown && !Machine().busy;
}

// One Z move of a pick or place: waits for completion, then for the machine.
void MoveZ(int32_t dZ, int32_t rate) {
    MoveRelative(0, 0, dZ, 0, rate, true);
    WaitForMachine(20, false);
}

int32_t ZRate(double feedIpm) {
    return FeedToRate(feedIpm, ResolutionZ());
}

// The descent of a pick or place: fast down to the slow zone when the heights are known and the
// nozzle is above it, then slow to the nozzle height; without heights one slow five-inch move that
// the controller ends on contact.
void Descend(double slowHeight, double fastFeed, double slowFeed) {
    const int32_t z = GetMachinePosition().z;
    const int32_t nozzleZ = InchToStepsZ(PnpMotion.HeightJUKI);
    const int32_t d = TwoStageDescent ? nozzleZ - z : -InchToStepsZ(5.0);
    const int32_t f = InchToStepsZ(PnpMotion.HeightJUKI + slowHeight) - z;
    // Fast only from above the slow zone: inside it f is not below the nozzle and a fast part
    // would first lift the nozzle.
    if (TwoStageDescent && d < f && f < 0) {
        MoveZ(f, ZRate(fastFeed * FastFeedFactor()));
        WaitServoInPosition();
        MoveZ(d - f, ZRate(slowFeed * SlowFeedFactor()));
    } else {
        WaitServoInPosition();
        MoveZ(d, ZRate(slowFeed * SlowFeedFactor()));
    }
}

// The pump delay as a polling wait of at least that long.
void PumpDelay(const char* what, int32_t baseMs) {
    const int32_t ms = ScaledPumpDelay(baseMs);
    LogPrintf("%s Pump delay = %ims\r\n", what, ms);
    WaitForMachine(ms, true);
}

bool DescendAndTake() {
    const MachinePosition over = GetMachinePosition();
    PnpRun.PickupX = over.x;
    PnpRun.PickupY = over.y;

    BeginLimitOverride(kDescentMask);
    SetAuxOutput(2, 1);
    Descend(PnpMotion.PickHeightSlow, PnpMotion.BasePickSpeed, PnpMotion.BasePickSpeedSlow);
    EndLimitOverride();
    if (IsEmStop())
        return false;
    SetAuxOutput(1, 1);
    PumpDelay("Pick", PnpMotion.PumpDelayPick);
    WaitServoInPosition();
    return true;
}

bool DescendAndRelease() {
    BeginLimitOverride(kDescentMask);
    Descend(PnpMotion.PlaceHeightSlow, PnpMotion.BasePlaceSpeed, PnpMotion.BasePlaceSpeedSlow);
    WaitForMachine(20, false);
    EndLimitOverride();
    if (IsEmStop())
        return false;
    SetVacuum(false);
    SetShowComponentBody(false);
    WaitServoInPosition();
    PumpDelay("Place", PnpMotion.PumpDelayPlace);
    return true;
}

void LiftAfterPlace(int32_t toZ) {
    BeginLimitOverride(kLiftMask);
    int32_t up = toZ - GetMachinePosition().z;
    const int32_t slow = InchToStepsZ(PnpMotion.PlaceHeightSlow);
    if (slow < up) {
        MoveZ(slow, ZRate(PnpMotion.BasePlaceSpeedSlow * SlowFeedFactor()));
        up -= slow;
    }
    MoveZ(up, ZRate(PnpMotion.BasePlaceSpeedUp * FastFeedFactor()));
    EndLimitOverride();
    WaitForMachine(20, false);
}

namespace {

constexpr int32_t kStyleError = 32;

bool Fail(const char* code) {
    LogPrintf("%s\r\n", code);
    return false;
}

// The picked component's picture under the camera it was seen with (slot 1 top, 2 bottom).
void ShowCurrentComponentImage() {
    DetectedObject object{};
    int32_t frameWidth = 0, frameHeight = 0;
    if (TheVisionStore != nullptr) {
        VisionStoreLock lock(*TheVisionStore);
        object = TheVisionStore->reference;
        frameWidth = TheVisionStore->frameWidth;
        frameHeight = TheVisionStore->frameHeight;
    }
    int slot = IsBottomCameraActive() ? 2 : 1;
    if (TheFootprintOverlay != nullptr) {
        if (!object.alive || !CanRunObjectDetection()) {
            object.alive = 1;
            object.centreX = frameWidth / 2.0;
            object.centreY = frameHeight / 2.0;
        }
        ComponentSlots[slot].quarterTurn = false;
        double angle = Wrap360(PnpRun.PendingRotation * 180 / M_PI);
        if (angle > 180)
            angle -= 360;
        object.angle = PictureSenseAngle(angle);
        if (StepsPerPixelX > 0 && StepsPerPixelY > 0) {
            object.longSide = TheFootprintOverlay->sizeX * ResolutionX() / StepsPerPixelX;
            object.shortSide = TheFootprintOverlay->sizeY * ResolutionY() / StepsPerPixelY;
        }
    } else if (!PnpRun.TemplateTaken) {
        slot = 0;
    }
    const bool shown = ShowComponentImage(object, slot);
    Pnp().showComponentSlot(slot, shown && PnpMode != 2);
    if (slot != 0)
        ComponentSlots[slot].markers[0] = ComponentSlots[slot].markers[1] = 0;
}

// Waits for the machine at rest and two fresh frames with an object, then starts the capture. The
// correction counts from here, as the main timer's next tick would make it; without a window no
// timer ticks, and the seek only turns the component with a correction to go on.
void SettleAndCapture() {
    SettleForFreshFrames(3000);
    StartBottomCameraCorrection();
    UpdateBottomCameraCorrection();
}

// The bottom camera measures where the component sits on the nozzle.
bool MeasureOnBottomCamera() {
    Pnp().activateCamera(1, true, PnpRun.PickupZ);
    SettleAndCapture();
    Pnp().refreshPnpSelection();
    SettleAndCapture();
    SeekInProgress = true;
    const bool found = SeekComponent(false);
    SeekInProgress = false;
    if (found) {
        WaitForMachine(20, false);
        // Taken from where the centring ended, not from the timer's last tick.
        UpdateBottomCameraCorrection();
    } else {
        LogPrintf("Component Correction Bottom Cam FAIL\r\n");
        // A centring that did not end measured nothing; a later place must not apply it.
        ClearBottomCameraCorrection();
    }
    BottomCorrection.capturing = false;
    Pnp().resetCameraAreaCache();
    return found;
}

bool AuxOutputOn(int index) {
    LinkLockGuard g;
    return Link().auxOutputs[index] != 0;
}

double KeepAngle(const ComponentRecord& record) {
    const double a = std::fmod(record.rotation, 360);
    LogPrintf("Component '%s' angle: %.5f deg\r\n", record.designator, a);
    CurrentPnpComponent.record = record;
    CurrentPnpComponent.angle = a;
    return a;
}

} // namespace

bool FindItemComponent(const DesignatorItem& item, ComponentRecord& record, int32_t& columnFlags,
                       ComponentRecord* stored) {
    for (ProjectObject* o : ProjectObjectList) {
        if (o->pnpOptions != item.objectId || o->visible == 0 || !o->document || !o->document->primaryPlot)
            continue;
        const ComponentListReader* list = ListOfObject(*o);
        if (list == nullptr || int64_t(list->listId) != item.listId)
            continue;
        o->Refresh();
        if (GetPnpComponentRecord(*o->document->primaryPlot, item.designator.c_str(), item.row, &record,
                                  PnpSide == 'B', &columnFlags, stored))
            return true;
    }
    return false;
}

// ---- shared state --------------------------------------------------------------------------------

void ClearBottomCameraCorrection() {
    BottomCorrection.valid = false;
    BottomCorrection.dX = BottomCorrection.dY = BottomCorrection.dA = 0;
}

void StartBottomCameraCorrection() {
    const MachinePosition p = GetMachinePosition();
    BottomCorrection.dX = BottomCorrection.dY = BottomCorrection.dA = 0;
    BottomCorrection.startX = p.x;
    BottomCorrection.startY = p.y;
    BottomCorrection.startA = p.a;
    BottomCorrection.capturing = true;
}

void UpdateBottomCameraCorrection() {
    if (!BottomCorrection.capturing)
        return;
    const MachinePosition p = GetMachinePosition();
    // The centring moved the nozzle against the component's offset: the offset is the way back.
    BottomCorrection.dX = (BottomCorrection.startX - p.x) / ResolutionX();
    BottomCorrection.dY = (BottomCorrection.startY - p.y) / ResolutionY();
    BottomCorrection.dA = p.a - BottomCorrection.startA;
    BottomCorrection.valid = true;
}

void SetShowComponentBody(bool on) {
    if (ShowComponentBody == on)
        return;
    ShowComponentBody = on;
    Pnp().updateComponentDisplayButtons();
}

void SetVacuum(bool on) {
    // Output 2, then output 1; both take the state before either is sent, so what the controller
    // gets does not hang on how soon the link thread sends the first.
    SetAuxOutputs({2, 1}, on ? 1 : 0);
}

bool IsVacuumOn() {
    // Output 1 is the first byte, output 2 the third.
    return AuxOutputOn(0) || AuxOutputOn(2);
}

// ---- pick and place ------------------------------------------------------------------------------

namespace {
// The machine at rest with the servo settled and A within one turn; start is where it stands and
// (x, y) the top camera's point there. False when the servo does not settle.
bool SettleUnderCamera(MachinePosition& start, double& x, double& y) {
    WaitForMachine(20, false);
    if (!WaitServoInPosition())
        return false;
    WaitForMachine(20, false);
    NormalizeAAxis();
    start = GetMachinePosition();
    CameraPointOf(start, x, y);
    return true;
}
} // namespace

bool PickComponent(bool stayAtPick, const std::string& from) {
    BeginMachineOperation();
    MachinePosition start;
    double x = 0, y = 0;
    if (!SettleUnderCamera(start, x, y)) {
        EndMachineOperation();
        return false;
    }
    if (JCPS.valid) {
        x -= JCPS.Ox;
        y -= JCPS.Oy;
    }
    BeginMachineOperation();
    const bool picked = PickComponent_Ex(x, y);
    EndMachineOperation();
    if (!picked) {
        AbortFailedPick(from);
    } else if (!Pnp().useBottomCamera() && !stayAtPick && PnpRun.LimitSwitch.empty()) {
        // The camera comes back over the pick point; nobody waits for it.
        const MachinePosition p = GetMachinePosition();
        MoveRelative(start.x - p.x, start.y - p.y, start.z - p.z, 0, MachineMaximumRate(), false);
    }
    SetShowComponentBody(picked);
    Pnp().requestRepaint();
    EndMachineOperation();
    return picked;
}

bool PickComponent_Ex(double x, double y) {
    LastPick = {};
    WaitForMachine(20, false);
    if (!WaitServoInPosition()) {
        DoEmStop(true);
        return false;
    }
    if (!ZReferenceUsable())
        return Fail("PickComponent_Ex ERR=1");
    const MachinePosition start = GetMachinePosition();
    PnpRun.PickupZ = start.z;
    ClearBottomCameraCorrection();
    HeldPartSeen = {};
    const int32_t a0 = start.a;
    PnpRun.PendingRotation = a0 * 2 * M_PI / kStepsPerTurnA;
    ShowCurrentComponentImage();

    const int32_t tx = InchToStepsX(x), ty = InchToStepsY(y);
    LastPick = {PickStage::Approach, tx, ty, 0};
    // Over the component with the nozzle turned to 0 in one move.
    // A refused approach would lower the nozzle somewhere else.
    if (!MoveRelativeAndWait(tx - start.x, ty - start.y, 0, -start.a, MachineMaximumRate()))
        return false;
    LastPick.stage = PickStage::Descent;
    if (!DescendAndTake())
        return Fail("PickComponent_Ex ERR=2");
    LastPick.stage = PickStage::Taken;
    LastPick.takenZ = GetMachinePosition().z;
    if (IsEmStop())
        return Fail("PickComponent_Ex ERR=3");
    if (!Machine().zReferenceKnown)
        return Fail("PickComponent_Ex ERR=4");

    BeginLimitOverride(kLiftMask);
    const MachinePosition down = GetMachinePosition();
    HeldPartSeen.takenA = down.a;
    int32_t lift = Machine().zReferenceSteps - down.z;
    // Turns the component back by the angle at which it was seen.
    const int32_t turn = -(a0 + down.a);
    const int32_t slow = InchToStepsZ(PnpMotion.PickHeightSlow);
    if (slow < lift) {
        MoveZ(slow, ZRate(PnpMotion.BasePickSpeedSlow * SlowFeedFactor()));
        lift -= slow;
    }
    const int32_t fastUp = ZRate(PnpMotion.BasePickSpeedUp * FastFeedFactor());
    if (SpeedLevel >= 3) {
        MoveRelativeAndWait(0, 0, lift, turn, fastUp);
    } else {
        MoveZ(lift, fastUp);
        MoveRelativeAndWait(0, 0, 0, turn, PnpRotationRate());
    }
    EndLimitOverride();
    if (IsEmStop())
        return Fail("PickComponent_Ex ERR=5");
    if (!Pnp().useBottomCamera())
        return true;
    return MeasureOnBottomCamera();
}

bool PlaceComponent(std::pair<double, double>* at) {
    MachinePosition start;
    double x = 0, y = 0;
    if (!SettleUnderCamera(start, x, y)) {
        DoEmStop(true);
        return false;
    }
    if (at != nullptr)
        *at = {x, y};
    const bool placed = PlaceComponentAt(x, y);
    if (placed) {
        const int32_t owed = RadiansToStepsA(PnpRun.PendingRotation);
        PnpRun.PendingRotation = 0;
        const MachinePosition p = GetMachinePosition();
        MoveRelativeAndWait(start.x - p.x, start.y - p.y, start.z - p.z, start.a + owed - p.a,
                            MachineMaximumXYZRate());
        Pnp().moveZToTopCameraFocus();
    }
    PnpRun.PendingRotation = 0;
    Pnp().requestRepaint();
    return placed;
}

bool PlaceComponentAt(double x, double y) {
    BeginMachineOperation();
    const bool placed = PlaceComponent_Ex(x, y);
    EndMachineOperation();
    ClearBottomCameraCorrection();
    for (int slot : {1, 2}) {
        ComponentSlots[slot].overlay = false;
        Pnp().showComponentSlot(slot, false);
    }
    return placed;
}

bool PlaceComponent_Ex(double x, double y) {
    LastPlacedPart = {};
    const PartOnNozzle seen = HeldPartSeen;
    if (!ZReferenceUsable())
        return Fail("PlaceComponent_Ex ERR=1");
    const MachinePosition start = GetMachinePosition();
    // The bottom camera's correction puts the part itself on the point.
    const bool corrected = BottomCorrection.valid;
    const int32_t z0 = start.z;
    int32_t dX = 0, dY = 0;
    if (BottomCorrection.valid) {
        // The bottom camera's position was taken with the nozzle at A 0, and it measured the
        // component's offset from the axis as it hangs now: that offset replaces the angle's runout.
        GetNozzleOffsetCorrection(0, dX, dY);
        dX -= int32_t(std::trunc(BottomCorrection.dX * ResolutionX()));
        dY -= int32_t(std::trunc(BottomCorrection.dY * ResolutionY()));
    } else {
        GetNozzleOffsetCorrection(start.a * 2 * M_PI / kStepsPerTurnA, dX, dY);
    }
    const int32_t tx = InchToStepsX(x) + dX, ty = InchToStepsY(y) + dY;
    if (!MoveRelativeAndWait(tx - start.x, ty - start.y, 0, 0, MachineMaximumRate()) || IsEmStop())
        return false;

    if (!DescendAndRelease())
        return Fail("PlaceComponent_Ex ERR=2");
    HeldPartSeen = {};
    if (IsEmStop())
        return Fail("PlaceComponent_Ex ERR=3");
    if (!Machine().zReferenceKnown)
        return Fail("PlaceComponent_Ex ERR=4");
    LiftAfterPlace(z0);
    const MachinePosition end = GetMachinePosition();
    PnpRun.LastPlaceX = end.x;
    PnpRun.LastPlaceY = end.y;
    PnpRun.LastPlaceA = end.a;
    if (corrected) {
        LastPlacedPart = {true, x, y};
    } else if (seen.seen) {
        // The axis stood where the nozzle went down; the part's offset turned with the nozzle (a
        // positive A step turns it clockwise seen from above).
        const double turn = -double(end.a - seen.takenA) * 2 * M_PI / kStepsPerTurnA;
        const double c = std::cos(turn), s = std::sin(turn);
        double ax = end.x / ResolutionX(), ay = end.y / ResolutionY();
        if (JCPS.valid) {
            ax += JCPS.Ox;
            ay += JCPS.Oy;
        }
        LastPlacedPart = {true, ax + seen.dX * c - seen.dY * s, ay + seen.dX * s + seen.dY * c};
    }
    if (IsEmStop())
        return Fail("PlaceComponent_Ex ERR=5");
    return true;
}

void NotePartSeenAtPick(double dX, double dY) {
    HeldPartSeen.seen = true;
    HeldPartSeen.dX = dX;
    HeldPartSeen.dY = dY;
}

bool PlacedPartPoint(double& x, double& y) {
    if (!LastPlacedPart.known)
        return false;
    x = LastPlacedPart.x;
    y = LastPlacedPart.y;
    return true;
}

void GetNozzleOffsetCorrection(double angle, int32_t& dX, int32_t& dY) {
    if (!JCPS.valid) {
        dX = dY = 0;
        LogPrintf("Juki corr: undef\r\n");
        return;
    }
    const double cX = JCPS.Ox - JCPS.R * std::sin(angle - JCPS.alfa);
    const double cY = JCPS.Oy - JCPS.R * std::cos(angle - JCPS.alfa);
    LogPrintf(
        "Juki corr PLACE: (%.1fmil, %.1fmil) (JCPS.R=%.2fmil JCPS.alfa=%.4f Angle=%.4f, JCPS.Ox=%.2fmil, "
        "JCPS.Oy=%.2fmil)\r\n",
        cX * 1000, cY * 1000, JCPS.R * 1000, JCPS.alfa * 180 / M_PI, angle * 180 / M_PI, JCPS.Ox * 1000,
        JCPS.Oy * 1000);
    dX = -int32_t(std::trunc(cX * ResolutionX()));
    dY = -int32_t(std::trunc(cY * ResolutionY()));
}

void AbortFailedPick(const std::string& from) {
    AbortPnpOperation();
    // A pick that an emergency stop cut short found nothing wrong with the part: where the part is
    // now is what the operator needs.
    if (IsEmStop())
        Pnp().popup(StoppedPickText(from), 13001, 4000);
    else
        Pnp().messageBox(TranslateText("[S631]", "Component not detected!"), "VkPNP -> Error!", kStyleError);
}

std::string StoppedPickText(const std::string& from) {
    const MachinePosition p = GetMachinePosition();
    const std::string point =
        FormatText("X %.3f, Y %.3f in", LastPick.x / ResolutionX(), LastPick.y / ResolutionY());
    const std::string in = (from.empty() ? "at " : "in ") + (from.empty() ? point : from);
    const std::string head = "EMERGENCY STOP in the pick: ";
    if (LastPick.stage != PickStage::Taken)
        return head + "the nozzle took nothing - the part is left " + in;
    // The suction came on down at the part: the vacuum now holds it or let it go, down there or
    // as high as the lift had come.
    const double aboveMm = (p.z - LastPick.takenZ) / ResolutionZ() * 25.4;
    const bool down = aboveMm < 0.05;
    const std::string where = down ? (IsVacuumOn() ? "down " : "") + in
                                   : FormatText("%.1f mm above ", aboveMm) + (from.empty() ? point : from);
    return head + (IsVacuumOn() ? "the part is on the nozzle " + where + " - Vacuum is on: it holds the part"
                                : "the part is let go " + where + " - Vacuum is off");
}

void AbortPnpOperation() {
    WaitForMachine(20, false);
    WaitServoInPosition();
    if (IsBottomCameraActive()) {
        Pnp().activateCamera(0, true, kPositionNotSet);
        WaitForMachine(20, false);
        WaitServoInPosition();
    }
    SetVacuum(false);
    HeldPartSeen = {};
    PnpRun.PartInHand = false;
    PnpRun.TemplateTaken = false;
    ApplyPendingRotation();
    PnpRun.ComponentSizeKnown = false;
    SetShowComponentBody(false);
    BackToPickup();
    if (!IsBottomCameraActive())
        Pnp().moveZToTopCameraFocus();
}

void BackToPickup() {
    if (PnpRun.PickupX == kPositionNotSet || PnpRun.PickupY == kPositionNotSet) {
        const std::vector<std::pair<double, double>> points = Pnp().markedCameraPoints();
        if (points.size() < 3)
            return;
        double sx = 0, sy = 0;
        for (const auto& [px, py] : points) {
            sx += px;
            sy += py;
        }
        PnpRun.PickupX = int32_t(sx / double(points.size()) * ResolutionX());
        PnpRun.PickupY = int32_t(sy / double(points.size()) * ResolutionY());
    }
    BeginMachineOperation();
    WaitForMachine(20, false);
    if (Pnp().moveToSafeZ()) {
        const MachinePosition p = GetMachinePosition();
        MoveRelativeAndWait(PnpRun.PickupX - CameraOffsetStepsX - p.x,
                            PnpRun.PickupY - CameraOffsetStepsY - p.y, 0, 0, 0);
        if (!IsBottomCameraActive())
            Pnp().moveZToTopCameraFocus();
    }
    EndMachineOperation();
    Pnp().requestRepaint();
}

bool PutBackPartInHand() {
    if (!PnpRun.PartInHand || PnpRun.PickupX == kPositionNotSet || PnpRun.PickupY == kPositionNotSet ||
        IsEmStop() || !Pnp().machineMode() || !IsVacuumOn() || !ZReferenceUsable())
        return false;
    BeginMachineOperation();
    WaitForMachine(20, false);
    bool back = WaitServoInPosition() && Pnp().moveToSafeZ() && !IsEmStop();
    if (back) {
        // The pick went down with the nozzle at A 0: the part goes down at that angle again.
        const MachinePosition p = GetMachinePosition();
        back = MoveRelativeAndWait(PnpRun.PickupX - p.x, PnpRun.PickupY - p.y, 0, WrapDeltaA(-p.a),
                                   MachineMaximumRate()) &&
               !IsEmStop();
    }
    const int32_t z0 = GetMachinePosition().z;
    back = back && DescendAndRelease();
    if (back) {
        LiftAfterPlace(z0);
        back = !IsEmStop();
    }
    EndMachineOperation();
    ClearBottomCameraCorrection();
    if (!IsVacuumOn()) {
        PnpRun.PartInHand = false;
        HeldPartSeen = {};
    }
    Pnp().requestRepaint();
    return back;
}

// ---- moving to a component -----------------------------------------------------------------------

bool ComponentPoint(const ComponentRecord& record, int32_t flags, double& x, double& y) {
    if ((flags & 0x30) == 0x30) {
        x = record.refX;
        y = record.refY;
    } else if ((flags & 0x0C) == 0x0C) {
        x = record.midX;
        y = record.midY;
    } else {
        return false;
    }
    return true;
}

bool ComponentPlaceOfItem(std::string_view itemText, double& x, double& y) {
    DesignatorItem item;
    ComponentRecord record{};
    int32_t flags = 0;
    return ParseDesignatorItem(itemText, item) && FindItemComponent(item, record, flags, nullptr) &&
           ComponentPoint(record, flags, x, y);
}

bool NearestComponentPlace(const std::vector<ComponentRecord>& records, double x, double y,
                           std::string& itemText, double& distanceInch) {
    bool found = false;
    for (const ComponentRecord& r : records) {
        const std::string text = DesignatorItemText(r);
        double px = 0, py = 0;
        if (!ComponentPlaceOfItem(text, px, py))
            continue;
        const double d = std::hypot(px - x, py - y);
        if (!found || d < distanceInch) {
            found = true;
            itemText = text;
            distanceInch = d;
        }
    }
    return found;
}

bool LoadComponentOfItem(std::string_view itemText) {
    CurrentPnpComponent.Clear();
    DesignatorItem item;
    if (itemText.empty() || !ParseDesignatorItem(itemText, item))
        return false;
    ComponentRecord record{}, stored{};
    int32_t flags = 0;
    if (!FindItemComponent(item, record, flags, &stored))
        return false;
    KeepAngle(record);
    CurrentPnpComponent.columnFlags = flags;
    CurrentPnpComponent.stored = stored;
    return true;
}

bool MoveToComponentPosition(bool centreCamera, std::string_view itemText) {
    CurrentPnpComponent.record = {};
    DesignatorItem item;
    ComponentRecord record{};
    int32_t flags = 0;
    bool found = ParseDesignatorItem(itemText, item) && FindItemComponent(item, record, flags, nullptr);
    if (!WaitMachineSettled())
        return false;
    const bool machineMode = Pnp().machineMode();
    if (found && machineMode && IsBottomCameraActive()) {
        found = Pnp().activateCamera(0, false, kPositionNotSet);
        if (!WaitMachineSettled())
            return false;
    }
    if (!found || !machineMode)
        return false;

    BeginMachineOperation();
    const auto fail = [] {
        EndMachineOperation();
        return false;
    };
    if (!WaitMachineSettled())
        return fail();
    double x = 0, y = 0;
    if (!ComponentPoint(record, flags, x, y)) {
        EndMachineOperation();
        return true;
    }
    const double angle = KeepAngle(record);

    NormalizeAAxis();
    int32_t dA = AngleTargetStepsA(angle) - GetCorrectedAPosition();
    if (dA >= 12801)
        dA -= kStepsPerTurnA;
    else if (dA < -12800)
        dA += kStepsPerTurnA;
    // The place applies the bottom camera's measurement; turning now would spoil it.
    if (BottomCorrection.valid)
        dA = 0;

    const MachinePosition before = GetMachinePosition();
    int32_t dX = InchToStepsX(x) - before.x, dY = InchToStepsY(y) - before.y, dZ = 0;
    if (centreCamera) {
        dX -= CameraOffsetStepsX;
        dY -= CameraOffsetStepsY;
        const int32_t focusZ = Pnp().topCameraFocusZ();
        if (focusZ != kPositionNotSet)
            dZ = focusZ - before.z;
    }
    if (!WaitMachineSettled())
        return fail();
    // A switch that stopped the head short ends the run at once; it is not waited for.
    if (!MoveRelativeAndWait(dX, dY, 0, dA, 0, 20) && !PnpRun.LimitSwitch.empty())
        return fail();
    if (!WaitMachineSettled() || !WaitForPosition(before.x + dX, before.y + dY))
        return fail();
    if (dZ != 0)
        MoveRelativeAndWait(0, 0, dZ, 0, FeedToRate(GetPnpMoveSpeed(), ResolutionZ()), 10);
    if (!WaitMachineSettled())
        return fail();
    EndMachineOperation();
    return true;
}

bool PrepareComponent(bool centreCamera, std::string_view focusedItemText) {
    if (focusedItemText.empty()) {
        CurrentPnpComponent.record = {};
        return false;
    }
    const std::string text(focusedItemText.substr(0, 254));
    const bool reached = MoveToComponentPosition(centreCamera, text);
    LastComponentText = reached ? text : std::string();
    return reached;
}

bool MoveToLastComponent() {
    if (IsBottomCameraActive() || LastComponentText.empty())
        return false;
    return MoveToComponentPosition(true, LastComponentText);
}

bool TurnNozzleToCurrentComponent() {
    if (CurrentPnpComponent.Empty())
        return false;
    NormalizeAAxis();
    // Not reduced to the shorter way here: the move wraps it once.
    const int32_t dA = AngleTargetStepsA(CurrentPnpComponent.angle) - GetCorrectedAPosition();
    return MoveRelativeAndWait(0, 0, 0, dA, PnpRotationRate(), 30);
}
