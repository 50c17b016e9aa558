#include "pnp/ComponentSeek.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "machine/link/MachineApi.h"
#include "platform/Clock.h"
#include "platform/Wakeups.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/FootprintOverlay.h"
#include "vision/FrameDeadline.h"
#include "vision/FrameGrabCallback.h"
#include "vision/ImageBuffer.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

bool SeekGuard = false;
bool SeekInProgress = false;
bool SearchRunning = false;
bool DetectObjectsDisplay = false;
int32_t FrameWaitMs = 2000;
ComponentImageSlot ComponentSlots[kComponentImageSlots];

namespace {

// Centring ends when the object lies within half a pixel of the frame centre.
constexpr double kCentredSquaredPixels = 0.25;
// How long past their time the waits and the centring go on for a slow camera, ticks.
constexpr uint32_t kWaitLastChanceTicks = MsToTicks(60000);
constexpr uint32_t kCentringLastChanceTicks = MsToTicks(120000);
// A frame may be under way when a wait begins: it shows what was before.
constexpr int32_t kFramesInFlight = 1;

bool ValidSlot(int slot) {
    return slot >= 0 && slot < kComponentImageSlots;
}

double NozzleDegrees(int32_t a) {
    return NormalizedA(a) * 360.0 / kStepsPerTurnA;
}

// A rotation of 0..25600 steps as the shorter turn; the tolerances compare the turn that is made.
int32_t ShorterTurn(int32_t dA) {
    if (dA > kStepsPerTurnA / 2)
        return dA - kStepsPerTurnA;
    if (dA < -kStepsPerTurnA / 2)
        return dA + kStepsPerTurnA;
    return dA;
}

struct FrameCentre {
    double x = 0, y = 0;
};

FrameCentre CurrentFrameCentre() {
    return {ActiveFrameWidth * 0.5, ActiveFrameHeight * 0.5};
}

// Pixel offset of a point from the frame centre in machine directions. Frames are stored top row
// first with the picture's up along machine +Y, so rows count against Y.
struct PixelOffset {
    double x = 0, y = 0;
};

PixelOffset OffsetFromCentre(const DetectedObject& o, const FrameCentre& c) {
    return {o.centreX - c.x, c.y - o.centreY};
}

// Whether the last look that moved turned the nozzle.
bool LastLookTurned = false;

int32_t PixelsToStepsX(double px) {
    return int32_t(std::floor(0.5 + StepsPerPixelX * px));
}

int32_t PixelsToStepsY(double py) {
    return int32_t(std::floor(0.5 + StepsPerPixelY * py));
}

bool ReferenceCentred() {
    VisionStore* store = TheVisionStore;
    if (!store)
        return false;
    VisionStoreLock lock(*store);
    const DetectedObject& r = store->reference;
    if (!r.alive)
        return false;
    const FrameCentre c = CurrentFrameCentre();
    const double dx = r.centreX - c.x, dy = r.centreY - c.y;
    return dx * dx + dy * dy <= kCentredSquaredPixels;
}

// The published frame was taken where the machine stands (true when that is not known).
bool PublishedFrameAtRest() {
    MachinePositionSteps f;
    if (!PublishedFramePosition(&f))
        return true;
    const MachinePosition p = GetMachinePosition();
    return f.x == p.x && f.y == p.y && f.z == p.z;
}

void SetDetectObjectsDisplay(bool on) {
    DetectObjectsDisplay = on;
    VisionFlags().detectObjects = on;
    Pnp().setDetectObjectsDisplay(on);
}

// The component's size on the desk, for the footprint overlay of the live picture.
void PlaceFootprintOverlay(const DetectedObject& o) {
    if (!TheFootprintOverlay)
        return;
    TheFootprintOverlay->SetPlacement(1, o.longSide * StepsPerPixelX / ResolutionX(),
                                      o.shortSide * StepsPerPixelY / ResolutionY(),
                                      NozzleSenseAngle(o.angle));
}

void RecordComponentSize(const DetectedObject& o) {
    PnpRun.ComponentSizeKnown = true;
    PnpRun.ComponentSize[0] = o.longSide;
    PnpRun.ComponentSize[1] = o.shortSide;
    LogPrintf("COMPONENT DIMENSIONS (%.1f, %.1f)\r\n", o.longSide, o.shortSide);
    PnpRun.ComponentSizePending = false;
}

// Shows a slot that holds a new image, or hides it and takes its overlay away.
void ShowOrHideSlot(int slot, bool imageMade, bool clearMarkers) {
    ComponentImageSlot& s = ComponentSlots[slot];
    const bool show = imageMade && PnpMode != 2;
    if (!show)
        s.overlay = false;
    if (clearMarkers)
        s.markers[0] = s.markers[1] = 0;
    Pnp().showComponentSlot(slot, show);
}

void HideSlot(int slot) {
    ComponentImageSlot& s = ComponentSlots[slot];
    s.overlay = false;
    s.markers[0] = s.markers[1] = 0;
    Pnp().showComponentSlot(slot, false);
}

// Turns a packed 24-bit image by 0, 90, 180 or 270 degrees; w and h become the turned size.
std::vector<uint8_t> TurnImage(int& w, int& h, const uint8_t* pixels, int degrees) {
    std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * 3);
    switch (degrees) {
    case 90:
        QuarterTurn90(w, h, pixels, out.data());
        std::swap(w, h);
        break;
    case 180:
        QuarterTurn180(w, h, pixels, out.data());
        break;
    case 270:
        QuarterTurn270(w, h, pixels, out.data());
        std::swap(w, h);
        break;
    default:
        std::copy(pixels, pixels + out.size(), out.begin());
    }
    return out;
}

// The clockwise quarter turn (0, 90, 180, 270) that shows the cut-out, laid along the picture's X,
// as the nozzle sees it: turned by its angle from the nozzle, rounded to a quarter.
int ImageQuarterTurn(double nozzleDegrees, double objectAngle) {
    const double f = Wrap360(NozzleSenseAngle(objectAngle) - nozzleDegrees);
    for (int k = 0; k <= 360; k += 90)
        if (std::fabs(k - f) <= 45.0)
            return k % 360;
    return 0;
}

std::string SlotLabel(int slot, double score) {
    switch (slot) {
    case 0:
        return TranslateText("[S621]", "Template Component (top)");
    case 1: {
        std::string text = TranslateText("[S622]", "Current Component (top)");
        if (score > 0.01) {
            char percent[32];
            std::snprintf(percent, sizeof percent, " %.1f%%", std::min(100.0, score * 100.0));
            text += percent;
        }
        return text;
    }
    default:
        return "Current Component (bottom):";
    }
}

bool ShowComponentImageTurned(const DetectedObject& object, int slot, bool quarterTurn) {
    VisionStore* store = TheVisionStore;
    if (!ValidSlot(slot) || !ComponentImages[slot] || !object.alive || !store)
        return false;
    const double nozzle = NozzleDegrees(GetMachinePosition().a);
    // The template image is what the capture thread matches against, under the store's lock.
    VisionStoreLock lock(*store);
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    if (!CopyStoredFrame(&w, &h, &pixels))
        return false;
    const ObjectBox box{object.angle, object.longSide, object.shortSide, object.centreX, object.centreY};
    if (!Exp_CopyBitmapObjectRGB(&w, &h, pixels.data(), &box))
        return false;
    const int turn = ImageQuarterTurn(nozzle, object.angle);
    const std::vector<uint8_t> upright = TurnImage(w, h, pixels.data(), turn);
    ComponentImageSlot& s = ComponentSlots[slot];
    s.image = CreateDibFromPixels(w, h, upright.data());
    s.quarterTurn = quarterTurn;
    ComponentImages[slot]->SetSquareImage(w, h, 24, upright.data(), object.longSide, object.shortSide,
                                          slot == 0);
    s.isTemplate = slot == 0;
    s.matchValue = 0;
    s.orientationReference = object.matchValue;
    s.angleOffset =
        (object.matchValue > -65536.0 ? object.matchValue : -0.0) - NozzleSenseAngle(object.angle);
    s.hasImage = !s.image.isNull();
    s.label = SlotLabel(slot, object.matchScore);
    ++s.repaintRequests;
    return true;
}

// One round of waiting for frames: dispatches a message, or blocks until a frame or another wake
// comes after seen, at most until the wait's time is up. A wait inside a message that this very
// pump dispatched dispatches nothing.
void PumpWhileWaitingForFrames(uint32_t seen, const FrameDeadline& end) {
    // Frames wake the waits; the bound only covers a camera that stops without a word.
    constexpr int32_t kBoundTicks = 10;
    const int32_t left = int32_t(end.deadline - GetTicks2ms());
    const uint32_t ms = uint32_t(left > 1 ? std::min(left, kBoundTicks) * 2 - 1 : kBoundTicks * 2);
    static bool pumping = false;
    if (pumping) {
        WaitForWakeOrEvent(seen, ms, false);
        return;
    }
    pumping = true;
    if (!PumpOneMessage())
        WaitForWakeOrEvent(seen, ms);
    pumping = false;
}

} // namespace

double NozzleSenseAngle(double pictureDegrees) {
    return -pictureDegrees;
}

void ClearComponentSlot(int slot) {
    if (ValidSlot(slot))
        ComponentSlots[slot] = {};
}

ComponentImageFit FitComponentImage(int clientWidth, int imageWidth, int imageHeight) {
    ComponentImageFit fit;
    if (clientWidth <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return fit;
    const double aspect = double(imageWidth) / imageHeight;
    if (aspect >= 1.0) {
        fit.width = std::max(0, clientWidth - 32);
        fit.panelClientHeight = int(std::lround(fit.width / aspect));
        fit.x = 16;
        fit.height = fit.panelClientHeight;
    } else {
        fit.panelClientHeight = clientWidth;
        fit.height = clientWidth;
        fit.width = int(std::lround(aspect * clientWidth));
        fit.x = (clientWidth - fit.width) / 2;
    }
    return fit;
}

bool WaitForFrames(int32_t timeMs, int32_t frames) {
    // A camera slower than the time allows for is waited for: the frames count as well.
    const FrameDeadline end = StartCameraWait(timeMs, frames + kFramesInFlight, kWaitLastChanceTicks);
    for (;;) {
        const uint32_t seen = platform::WakeCount();
        VisionStore* store = TheVisionStore;
        if (!store)
            return false;
        {
            VisionStoreLock lock(*store);
            if (store->updateCount >= frames && !store->objects.empty())
                return true;
        }
        if (IsEmStop() || CameraWaitOver(end))
            return false;
        PumpWhileWaitingForFrames(seen, end);
    }
}

bool SettleForFreshFrames(int32_t timeMs) {
    WaitForMachine(20, false);
    WaitServoInPosition();
    // The frame under way when the motion ended may show the machine moving: its objects, and
    // those the store keeps of the frames before, would be taken for what the camera sees now.
    const FrameDeadline end = StartCameraWait(timeMs, 1 + kFramesInFlight, kWaitLastChanceTicks);
    for (;;) {
        const uint32_t seen = platform::WakeCount();
        if (PublishedFrameAtRest() || IsEmStop() || CameraWaitOver(end))
            break;
        PumpWhileWaitingForFrames(seen, end);
    }
    if (VisionStore* store = TheVisionStore)
        store->ForgetDetectedObjects();
    return WaitForFrames(timeMs, 2);
}

bool SeekObject_Ex(bool& moved, bool noMove, bool useTemplate, double maxDistance) {
    moved = false;
    if (!noMove)
        LastLookTurned = false;
    const double resX = ResolutionX(), resY = ResolutionY();
    const int32_t tolX = InchToStepsX(0.005 / 25.4);
    const int32_t tolY = InchToStepsY(0.005 / 25.4);
    const bool bottom = IsBottomCameraActive();
    if (!bottom) {
        PnpRun.NextComponentX = PnpRun.NextComponentY = PnpRun.NextComponentZ = kPositionNotSet;
        PnpRun.NextComponentA = 0;
    }
    VisionStore* store = TheVisionStore;
    if (!store) {
        LogPrintf("!!!SeekObject_Ex %s\r\n", "FALSE");
        return false;
    }
    const FrameCentre centre = CurrentFrameCentre();
    DetectedObject best{}, second{};
    {
        VisionStoreLock lock(*store);
        const ImageBuffer* templ = useTemplate ? ComponentImages[0].get() : nullptr;
        if (!store->FindBestObject(centre.x, centre.y, 0.0, 0.0, &best, &second, templ,
                                   kTemplateMatchThreshold, !useTemplate))
            return false;
        store->reference = best;
    }
    const MachinePosition pos = GetMachinePosition();
    const double nozzle = NozzleDegrees(pos.a);

    PixelOffset p = OffsetFromCentre(best, centre);
    if (bottom)
        p = {-p.x, -p.y};
    int32_t dX = PixelsToStepsX(p.x);
    int32_t dY = PixelsToStepsY(p.y);
    const double distance = std::hypot(dX / resX, dY / resY);
    if (distance > maxDistance)
        return false;

    int32_t dA = 0;
    if (!bottom) {
        // A match says the object looks like the template turned that many quarters clockwise, so
        // the nozzle follows it round by as much.
        dA = DegreesToStepsA(Wrap360(NozzleSenseAngle(best.angle) - nozzle + best.matchValue));
    } else if (distance < 0.05 / 25.4 && BottomCorrection.valid && !CurrentPnpComponent.Empty()) {
        // The list's angle decides the quarter turn the component sits at; only the small
        // remainder is turned.
        const double diff = CurrentPnpComponent.angle - NozzleSenseAngle(best.angle);
        for (int c = -360; c <= 360; c += 90)
            if (std::fabs(c - diff) < 15.0) {
                dA = DegreesToStepsA(Wrap360(-(c - diff)));
                break;
            }
    }
    dA = ShorterTurn(dA);

    if (!bottom && second.alive && second.longSide > 0.0001 && second.shortSide > 0.0001) {
        const PixelOffset q = OffsetFromCentre(second, centre);
        PnpRun.NextComponentX = pos.x + PixelsToStepsX(q.x);
        PnpRun.NextComponentY = pos.y + PixelsToStepsY(q.y);
        PnpRun.NextComponentZ = pos.z;
        PnpRun.NextComponentA =
            pos.a + DegreesToStepsA(Wrap360(NozzleSenseAngle(second.angle) - nozzle + second.matchValue));
    }

    ShowComponentImage(best, bottom ? 2 : 1);

    // The bottom camera turns first: the offset it sees changes with the turn.
    if (bottom && std::abs(dA) > 356)
        dX = dY = 0;
    if (std::abs(dX) < tolX && std::abs(dY) < tolY && std::abs(dA) < 4)
        return true;
    moved = true;
    if (!noMove) {
        LastLookTurned = dA != 0;
        MoveRelativeAndWait(dX, dY, 0, dA, MachineMaximumRate());
        WaitForMachine(20, false);
    }
    return true;
}

bool CentreOnComponent(bool useTemplate) {
    if (!Pnp().machineMode() || !ComponentImages[0])
        return false;
    // The time is counted in frames too (see WaitForFrames).
    const FrameDeadline deadline = StartCameraWait(5000, 0, kCentringLastChanceTicks);
    bool moved = false;
    const bool withTemplate = useTemplate && ComponentImages[0]->valid;
    if (!SeekObject_Ex(moved, false, withTemplate, 5.0) || !Pnp().machineMode() || !TheVisionStore)
        return false;
    if (!moved)
        return true;

    const auto expired = [&deadline] { return CameraWaitOver(deadline); };
    const int32_t level = std::clamp(SpeedLevel, 1, 3);
    const int32_t passLimit = 17 - 2 * level;
    const int32_t stillLimit = 17 - level;

    SettleForFreshFrames(FrameWaitMs);
    for (int32_t pass = 0;; ++pass) {
        if (expired())
            return false;
        bool movingLook = pass == 0;
        bool settleBeforeNext = false;
        int32_t stillLooks = 0;
        for (bool firstLook = true;; firstLook = false) {
            if (!firstLook && expired())
                return false;
            if (!movingLook) {
                const bool found = SeekObject_Ex(moved, true, true, 0.2);
                if ((found && !moved) || ReferenceCentred()) {
                    movingLook = true;
                    continue;
                }
                movingLook = stillLooks >= stillLimit;
                WaitForFrames(FrameWaitMs, stillLooks + 3);
                ++stillLooks;
                continue;
            }
            if (!SeekObject_Ex(moved, false, true, 0.2)) {
                SettleForFreshFrames(FrameWaitMs);
                break;
            }
            // Over the bottom camera the component hangs off the nozzle's axis, so a turn moves it
            // away from the centre it was seen at: the centring goes on.
            if (ReferenceCentred() && !(LastLookTurned && IsBottomCameraActive()))
                return true;
            settleBeforeNext = true;
            break;
        }
        if (pass >= passLimit || !Pnp().machineMode())
            return false;
        if (settleBeforeNext)
            SettleForFreshFrames(FrameWaitMs);
    }
}

bool SeekComponent(bool updateOverlay) {
    if (SeekGuard)
        return false;
    SeekGuard = true;
    WaitForMachine(20, false);
    NormalizeAAxis();
    if (!SettleForFreshFrames(2000))
        LogPrintf("WAIT UNTIL OBJECT FAIL\r\n");

    const bool display = DetectObjectsDisplay;
    SetDetectObjectsDisplay(false);
    const bool centred = CentreOnComponent(updateOverlay);
    SetDetectObjectsDisplay(display);
    ++PnpControlRefreshRequests;

    const int slot = IsBottomCameraActive() ? 2 : 1;
    bool shown = false;
    if (VisionStore* store = centred ? TheVisionStore : nullptr) {
        VisionStoreLock lock(*store);
        const DetectedObject reference = store->reference;
        if (PnpRun.ComponentSizePending)
            RecordComponentSize(reference);
        shown = ShowComponentImage(reference, slot);
        if (updateOverlay)
            PlaceFootprintOverlay(reference);
    }
    ShowOrHideSlot(slot, shown, true);
    SeekGuard = false;
    return shown;
}

void CaptureComponentTemplate(int slot) {
    VisionStore* store = TheVisionStore;
    if (!ValidSlot(slot) || !store)
        return;
    DetectedObject o;
    {
        VisionStoreLock lock(*store);
        if (!store->reference.alive)
            return;
        o = store->reference;
    }
    const double nozzle = NozzleDegrees(GetMachinePosition().a);
    // An object lying across the nozzle is described the other way round: sides swapped and a
    // quarter turn added, so its long side follows the nozzle.
    double angle = NozzleSenseAngle(o.angle);
    const int m = int(std::floor(Wrap360(angle - nozzle) / 90.0 + 0.5));
    const bool quarterTurn = m == 1 || m == 3;
    if (quarterTurn) {
        std::swap(o.longSide, o.shortSide);
        angle = Wrap360(m * 90.0 + angle);
        o.angle = Wrap360(PictureSenseAngle(angle));
    }
    double reference = std::floor(Wrap360(angle - nozzle) / 90.0 + 0.5) * 90.0;
    if (reference >= 360.0)
        reference = 0.0;
    o.matchValue = reference;

    bool shown = false;
    {
        VisionStoreLock lock(*store);
        if (slot == 0)
            RecordComponentSize(o);
        shown = ShowComponentImageTurned(o, slot, quarterTurn);
        PlaceFootprintOverlay(o);
    }
    ShowOrHideSlot(slot, shown, slot != 0);
}

bool ShowComponentImage(const DetectedObject& object, int slot) {
    return ShowComponentImageTurned(object, slot, false);
}

CentreLook LookAtCameraCentre(double radiusInch, double& dX, double& dY, CameraPointSteps* seenFrom) {
    dX = dY = 0;
    if (TheVisionStore == nullptr || PublishedFrameCount() == 0 || IsBottomCameraActive())
        return CentreLook::NoCamera;
    WaitForMachine(20, false);
    WaitServoInPosition();
    // A frame taken at rest, and the one after it: the store holds the first by then. Only frames
    // taken from now on count: the last one before may have been taken at this very place before
    // the scene changed (the look before a pick, the part since lifted), and would pass for one
    // taken at rest; so may the one in flight now.
    const int32_t lookStart = PublishedFrameCount() + kFramesInFlight;
    const FrameDeadline end = StartCameraWait(FrameWaitMs, 2 + kFramesInFlight, kWaitLastChanceTicks);
    int32_t restFrame = -1;
    for (;;) {
        const uint32_t seen = platform::WakeCount();
        if (PublishedFrameCount() > lookStart && PublishedFrameAtRest()) {
            if (restFrame < 0)
                restFrame = PublishedFrameCount();
            else if (PublishedFrameCount() > restFrame)
                break;
        }
        if (IsEmStop() || CameraWaitOver(end))
            return CentreLook::NoPicture;
        PumpWhileWaitingForFrames(seen, end);
    }
    if (seenFrom) {
        MachinePositionSteps f;
        if (!PublishedFramePosition(&f)) {
            const MachinePosition p = GetMachinePosition();
            f = {p.x, p.y, p.z};
        }
        *seenFrom = {f.x, f.y};
    }
    int w = 0, h = 0;
    std::vector<uint8_t> frame;
    if (!CopyStoredFrame(&w, &h, &frame) || StepsPerPixelX <= 0 || StepsPerPixelY <= 0)
        return CentreLook::NoPicture;
    ContourDetectParams params = MakeDetectionParams(w, h, false);
    DetectedObjectList list{};
    uint64_t reserved = 0;
    if (!Exp_DetectObjectsContoursRGB(w, h, frame.data(), &params, nullptr, &list, &reserved))
        list.count = 0;
    const FrameCentre c = CurrentFrameCentre();
    const double inchX = StepsPerPixelX / ResolutionX(), inchY = StepsPerPixelY / ResolutionY();
    double best = radiusInch;
    bool found = false;
    for (int32_t i = 0; i < list.count; ++i) {
        const PixelOffset o = OffsetFromCentre(list.items[i], c);
        const double d = std::hypot(o.x * inchX, o.y * inchY);
        if (d <= best) {
            best = d;
            dX = o.x * inchX;
            dY = o.y * inchY;
            found = true;
        }
    }
    Exp_FreeDOCS(&list);
    return found ? CentreLook::Part : CentreLook::Empty;
}

bool SeekObjectAfterMove() {
    WaitForMachine(250, false);
    WaitServoInPosition();
    if (!SettleForFreshFrames(1000))
        LogPrintf("WAIT UNTIL OBJECT FAIL\r\n");
    bool moved = false;
    return SeekObject_Ex(moved, false, true, 3.0 / 25.4);
}

bool StartComponentSearch() {
    SearchRunning = true;
    Pnp().showCameraView(true);
    BeginMachineOperation();
    PnpRun.ComponentSizeKnown = false;
    PnpRun.TemplateTaken = false;
    SetDetectObjectsDisplay(false);
    for (int slot = 0; slot < kComponentImageSlots; ++slot)
        HideSlot(slot);
    SeekInProgress = true;
    const bool found = SeekComponent(true);
    SeekInProgress = false;
    EndMachineOperation();
    SearchRunning = false;
    return found;
}

void SearchComponentAndTakeTemplate() {
    if (IsMachineOperationActive())
        return;
    StartComponentSearch();
    if (IsBottomCameraActive()) {
        CaptureComponentTemplate(2);
    } else {
        CaptureComponentTemplate(0);
        CaptureComponentTemplate(1);
        SetDetectObjectsDisplay(true);
    }
    ++PnpControlRefreshRequests;
}

void AdjustActiveCamera(int kind) {
    if (!Pnp().machineMode() || !Pnp().cameraWindowOpen())
        return;
    constexpr double kAngleStep = 0.0140625;
    constexpr double kAngleLimit = 4.9859375;
    const int camera = IsBottomCameraActive() ? 1 : 0;
    const double angle = ScreenRotationAngle[camera];
    switch (kind) {
    case 0:
        AdjustActiveCameraResolution(-0.5);
        return;
    case 1:
        AdjustActiveCameraResolution(0.5);
        return;
    case 2:
        if (angle >= kAngleLimit)
            return;
        ScreenRotationAngle[camera] = angle + kAngleStep;
        break;
    case 3:
        if (angle <= -kAngleLimit)
            return;
        ScreenRotationAngle[camera] = angle - kAngleStep;
        break;
    default:
        return;
    }
    LogPrintf("CameraAngleCorrection[%i] = %.5f deg\r\n", camera, ScreenRotationAngle[camera].load());
}
