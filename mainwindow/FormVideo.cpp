/*
 * Runs the camera window: it switches between two camera slots, paints the live picture with its
 * overlays, and turns pointer, wheel and key input into machine moves, marks and view changes.
 * PaintVideoView draws a frame into an offscreen image, and paintEvent only copies that image to
 * the screen. A 25 ms timer measures the frame rate, finishes nozzle turns and steps the
 * calibration; it stops itself while no frames come and must be woken again. View and vision state
 * is shared with the rest of the program through CameraView() and VisionFlags(). Several steps
 * handle messages while they wait, so busy flags keep switches, moves and timer ticks from
 * nesting.
 */
#include "mainwindow/FormVideo.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "forms/TFormVideoControl.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/MessageMap.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "pnp/FootprintPreview.h"
#include "pnp/PnpRunState.h"
#include "pnp/ReelStrip.h"
#include "pnp/SelectedComponentMarks.h"
#include "project/MainSettings.h"
#include "vision/CameraConfig.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraSlots.h"
#include "vision/FootprintOverlay.h"
#include "vision/FrameDemand.h"
#include "vision/ImageBuffer.h"
#include "vision/LiveViewPainter.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

QPointer<TFormVideo> VideoWindow;
bool VideoRunning = false;
int32_t VideoMoveFeed = 20000;

// The position record of the machine API (the status module has a function of that name).
using MachineSteps = struct MachinePosition;

namespace {

int32_t ZFeedFast = 30000;
// Set when the window is closed while an autofocus still runs; CloseVideoWindowAfterProcedure then
// deletes the window and clears the flag.
bool CloseAfterProcedure = false;
// MoveBy falls back to this rate when its caller gives one below 1. The constructor replaces the
// value by one derived from the Z resolution.
int32_t ZFeedSlow = 3000;

// Halves go up, also below zero: 2.5 becomes 3 and -2.5 becomes -2.
int32_t RoundSteps(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

void PostMainCommand(MainCommandKind kind, intptr_t arg) {
    PostMainFormMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(kind), arg);
}

MachineSteps Position() {
    return GetMachinePosition();
}

// The Z the camera window never moves above, when known.
bool UpperZLimit(int32_t* z) {
    // On false, z is left untouched, so a caller has to test the result before using it.
    const MachineState& m = Machine();
    if (!m.zReferenceKnown)
        return false;
    *z = m.zReferenceSteps;
    return true;
}

// The focus index stays wanted while an autofocus runs, even after the window is hidden.
void SetShown(bool on) {
    CameraView().windowShown = on;
    VisionFlags().focusIndexWanted = on || CameraProcedures().autoFocusRunning();
}

struct SlotOffset {
    int32_t x = 0, y = 0;
};
SlotOffset OffsetSteps(int slot) {
    // The mask keeps the index at 0 or 1. The configured offset is turned into whole machine
    // steps, so it can be added to positions directly.
    const CameraSlotConfig& s = Cameras.slot[slot & 1];
    return {RoundSteps(s.offsetX * MachineResolutionX), RoundSteps(s.offsetY * MachineResolutionY)};
}

// The desk view's screen rotation turns the strip's points about the origin (the client size is
// zero), so the origin is the frame centre turned back.
void DrawReelStripInVideo(ReelStrip& strip, Canvas& canvas, double ppi, int32_t rotation, double cx,
                          double cy, double cameraX, double cameraY) {
    // One row for each quarter turn: a centre of (320, 240) gives (-240, 320) for rotation 1 and
    // (-320, -240) for rotation 2.
    const double origins[4][2] = {{cx, cy}, {-cy, cx}, {-cx, -cy}, {cy, -cx}};
    const double* o = origins[rotation & 3];
    StripView view = VideoStripView(o[0], o[1], ppi, ppi, cameraX, cameraY);
    view.thinPens = true;
    view.screenRotation = true;
    // The strip is drawn under a borrowed screen rotation, so the three globals are saved here and
    // put back after the drawing. ViewScale reads ScreenRotationMode too, and a value left behind
    // would change the scale of the camera view.
    const int32_t mode = ScreenRotationMode, w = ScreenRotationWidth, h = ScreenRotationHeight;
    ScreenRotationMode = rotation & 3;
    ScreenRotationWidth = ScreenRotationHeight = 0;
    strip.Draw(canvas, view, 0x0000FF, false, -1);
    ScreenRotationMode = mode;
    ScreenRotationWidth = w;
    ScreenRotationHeight = h;
}

// Makes one try at raising Z to the limit. An unknown limit or a plus end not yet found asks for
// the Z reference first; if the limit is still unknown after that, the try fails. A head already
// at or above the limit counts as success without a move, otherwise Z must stand exactly on the
// limit after the wait.
bool MoveToSafeZStep() {
    int32_t limit = 0;
    if (!UpperZLimit(&limit) || !Machine().zPlusFound) {
        RequestZReference();
        if (!UpperZLimit(&limit))
            return false;
    }
    if (IsEmStop())
        return false;
    const MachineSteps p = Position();
    if (p.z >= limit)
        return true;
    // Dividing by 60 turns a speed per minute into steps per second, capped at 240000: a speed of
    // 300 with 4000 steps per inch gives 20000.
    const double rate = std::min(GetPnpMoveSpeed() * AxisStepsPerInch(2) / 60, 240000.0);
    MoveAbsolute(p.x, p.y, limit, static_cast<int32_t>(rate), false);
    WaitForMachine(20, false);
    return Position().z == limit;
}

// Whether a camera holds the camera window (a calibration run or an autofocus).
bool ProcedureOrFocusRunning() {
    return CameraProcedures().procedureRunning() || CameraProcedures().autoFocusRunning();
}

} // namespace

// The new window registers itself as VideoWindow and takes the present machine position as its
// first top point. That gives a later switch from the bottom camera to the top one a place to
// return to, even if no top camera view came before it.
TFormVideo::TFormVideo(QWidget* panel, TFormCNC* mainWindow) : QWidget(panel), main_(mainWindow) {
    setObjectName(QStringLiteral("FormVideo"));
    setWindowTitle(QStringLiteral("VkCNC Video"));
    setMinimumSize(32, 32);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    VideoWindow = this;
    const double resZ = AxisStepsPerInch(2);
    ZFeedFast = static_cast<int32_t>(std::min(resZ * 30 / 60, 240000.0));
    ZFeedSlow = static_cast<int32_t>(std::min(resZ * 15 / 60, 240000.0));
    const MachineSteps p = Position();
    topPointX_ = p.x;
    topPointY_ = p.y;
    topPointZ_ = p.z;
    BuildPopupMenu();
    VisionFlags().framePainted = false;
    rateWindowStartMs_ = platform::SteadyMs();
    CameraView().framesPerSecond = 0;
    VideoRunning = false;
    CameraProcedures().requestAutoFocusStop();
    RecomputeViewScales();
    SetCursorShape(false);
    SetShown(true);
    TimerVideo = new QTimer(this);
    TimerVideo->setInterval(25);
    connect(TimerVideo, &QTimer::timeout, this, &TFormVideo::TimerVideoTimer);
    TimerVideo->start();
}

TFormVideo::~TFormVideo() {
    // FormClose and FormDestroy: the cameras stop with the window.
    closing_ = true;
    VideoRunning = false;
    SetShown(false);
    CaptureNotifyTarget* mine = CameraWindowNotifyTarget();
    // The notify target is cleared only if it is still this window's; a target that someone else
    // has set meanwhile stays in place.
    CaptureNotifyWindow.compare_exchange_strong(mine, nullptr);
    if (VideoWindow == this)
        VideoWindow = nullptr;
}

void TFormVideo::BuildPopupMenu() {
    TntPopupMenuVideoScreen = new QMenu(this);
    TntPopupMenuVideoScreen->setObjectName(QStringLiteral("TntPopupMenuVideoScreen"));
    Set1stPin1 = TntPopupMenuVideoScreen->addAction(QStringLiteral("Set 1st Pin"));
    Set1stPin1->setObjectName(QStringLiteral("Set1stPin1"));
    Set1stPin1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    Reset1stPin1 = TntPopupMenuVideoScreen->addAction(QStringLiteral("Reset 1st Pin"));
    Reset1stPin1->setObjectName(QStringLiteral("Reset1stPin1"));
    RotateVideoScreen901 = TntPopupMenuVideoScreen->addAction(QStringLiteral("Rotate Screen (CCW 90°)"));
    RotateVideoScreen901->setObjectName(QStringLiteral("RotateVideoScreen901"));
    RotateVideoScreen901->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
    CalibrateCameraResolutionXY1 =
        TntPopupMenuVideoScreen->addAction(QStringLiteral("Calibrate Camera Resolution X&&Y"));
    CalibrateCameraResolutionXY1->setObjectName(QStringLiteral("CalibrateCameraResolutionXY1"));
    CalibrateCameraResolutionXY1->setVisible(false);
    connect(TntPopupMenuVideoScreen, &QMenu::aboutToShow, this, &TFormVideo::TntPopupMenuVideoScreenPopup);
    connect(Set1stPin1, &QAction::triggered, this, [this] {
        // The point is the one stored when the menu was opened, in screen coordinates. The pin
        // therefore goes where the right click was, not where the menu entry was clicked.
        const QPoint p = mapFromGlobal(popupPoint_);
        SetFirstPinAt(p.x(), p.y());
    });
    connect(Reset1stPin1, &QAction::triggered, this, [] {
        if (TheFootprintOverlay)
            TheFootprintOverlay->ClearFirstPin();
    });
    connect(RotateVideoScreen901, &QAction::triggered, this,
            [] { PostMainCommand(MainCommandKind::RotateVideo, 0); });
    connect(CalibrateCameraResolutionXY1, &QAction::triggered, this,
            [] { CameraProcedures().startResolutionCalibration(IsBottomCameraActive()); });
}

void TFormVideo::TntPopupMenuVideoScreenPopup() {
    RotateVideoScreen901->setText(
        QStringLiteral("Rotate Screen CCW 90° [%1°]").arg(CameraView().screenRotation.load() * 90));
    Set1stPin1->setText(QStringLiteral("Set 1st Pin"));
    // The calibration entry appears only if Shift is down at the moment the menu opens; it is
    // hidden again at the next opening without Shift.
    const bool shift = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    CalibrateCameraResolutionXY1->setVisible(shift);
    const bool free = main_ == nullptr || !main_->IsMachineOrJobBusy();
    CalibrateCameraResolutionXY1->setEnabled(free);
    ShowGreyReason(*CalibrateCameraResolutionXY1, free ? QString() : QStringLiteral("the machine is busy"));
    const bool pinSet = TheFootprintOverlay && TheFootprintOverlay->firstPinSet != 0;
    Reset1stPin1->setEnabled(pinSet);
    ShowGreyReason(*Reset1stPin1, pinSet ? QString() : QStringLiteral("no first pin is set"));
    Reset1stPin1->setText(QStringLiteral("Reset 1st Pin"));
}

bool TFormVideo::StartCameras() {
    BeginWaitCursor();
    if (main_ != nullptr)
        main_->ShowPopupMessage(13008, 1500, QStringLiteral("Initializing the video cameras"));
    // Everything that depends on the frame size follows a successful start. After a failed start
    // VideoRunning keeps the value it had, and the caller learns of it only by the result.
    const bool ok = StartAllCameras(CameraWindowNotifyTarget());
    if (ok) {
        VideoRunning = true;
        if (!closing_)
            RecomputeViewScales();
        CameraProcedures().cameraFieldOfView(ActiveFrameWidth, ActiveFrameHeight);
    }
    EndWaitCursor();
    return ok;
}

void TFormVideo::RecomputeViewScales() {
    // Both the upright and the turned scale are computed, so a change of the screen rotation only
    // has to pick the other one. They depend on the window and frame size and must be computed
    // anew when either changes.
    CameraViewState& v = CameraView();
    ComputeVideoViewScales(ActiveFrameWidth, ActiveFrameHeight, width(), height(), &v.viewScale,
                           &v.viewScaleRotated);
}

// The scale that fits the frame into the window, times the user's zoom: a fit of 0.5 with zoom 2
// shows the frame at 1.0.
double TFormVideo::ViewScale() const {
    return GetVideoViewScale(ScreenRotationMode) * CameraView().zoom;
}

// ---- camera switch and moves --------------------------------------------------------------------

int TFormVideo::TrySelectCamera(int slot, bool move, int32_t z) {
    // A request that arrives while a switch is in progress is dropped, not queued. The result is 0
    // in both cases, so a caller can't tell from it whether the camera changed.
    if (selectGuard_)
        return 0;
    selectGuard_ = true;
    SelectCamera(slot, move, z);
    selectGuard_ = false;
    return 0;
}

// True means that camera 0 was active already. False tells that a switch was requested just now,
// without a move to the other camera's place; it doesn't mean failure.
bool TFormVideo::SelectCamera0() {
    if (Cameras.activeSlot == 0)
        return true;
    TrySelectCamera(0, false, kNoPosition);
    return false;
}

// The new camera is started first and waited for last, so its start-up overlaps the machine's
// travel. Between the two, the target is worked out from the old and new camera offsets. With move
// false the head doesn't travel to that target, but a switch still raises Z through MoveToSafeZ.
void TFormVideo::SelectCamera(int slot, bool move, int32_t z) {
    slot &= 1;
    BeginWaitCursor();
    CameraViewState& view = CameraView();
    const bool switching = Cameras.activeSlot != slot;
    if (switching) {
        // Resolution, offset and side of the camera being left are taken before activeSlot
        // changes; read later, they would describe the new camera.
        double oldResX = 0, oldResY = 0;
        const bool ok = GetActiveProfileResolution(&oldResX, &oldResY);
        const SlotOffset oldOffset = OffsetSteps(Cameras.activeSlot);
        const bool oldBottom = IsBottomCameraActive();
        if (main_ != nullptr)
            view.perCamera[oldBottom ? 1 : 0] = main_->CameraViewSettingsNow();
        Cameras.activeSlot = slot;
        if (main_ != nullptr)
            main_->UpdateCameraButtons();
        StartCameraAsync(slot);
        if (main_ != nullptr)
            main_->ApplyCameraViewSettings(view.perCamera[slot]);
        WaitForMachine(20, false);
        const bool bottom = IsBottomCameraActive();
        const SlotOffset newOffset = OffsetSteps(slot);
        MachineSteps p = Position();
        int32_t targetX = p.x, targetY = p.y, dz = 0;
        if (bottom) {
            if (!oldBottom) {
                // The top point is the place the camera looks at, not the head position: at 1000
                // with an offset of 200 it is 1200. The way back subtracts the offset again and
                // arrives at 1000. Going from one bottom camera to another leaves the point alone.
                topPointX_ = p.x + oldOffset.x;
                topPointY_ = p.y + oldOffset.y;
                topPointZ_ = z == kNoPosition ? p.z : z;
            }
            double newResX = 0, newResY = 0;
            if (ok && GetActiveProfileResolution(&newResX, &newResY)) {
                // The component picture is scaled by the ratio of the two resolutions: 1000 + 1000
                // before and 3000 + 3000 after give about 3. The 0.001 keeps the division defined
                // when the old sum is zero, and a ratio outside 0.2 to 5 leaves the former scale
                // in force.
                const double scale = (newResX + newResY + 0.001) / (oldResX + oldResY + 0.001);
                if (scale >= 0.2 && scale <= 5.0)
                    view.BottomCameraComponentScale = scale;
            }
            const bool safe = MoveToSafeZ();
            p = Position();
            if (safe) {
                double cx = 0, cy = 0;
                // The correction is taken whole or not at all: with 0.05 and 0.25 both become 0,
                // because one axis reaches 0.2 inch, and the head goes to the plain camera offset.
                if (!CameraProcedures().bottomCameraCorrection(&cx, &cy) || std::fabs(cx) >= 0.2 ||
                    std::fabs(cy) >= 0.2)
                    cx = cy = 0;
                targetX = RoundSteps(cx * MachineResolutionX) + newOffset.x;
                targetY = RoundSteps(cy * MachineResolutionY) + newOffset.y;
                // The head returns to the height at which the bottom camera was last left. Without
                // such a height dz is 0 and Z stays where the raise ended.
                dz = view.lastBottomViewZ == kNoPosition ? 0 : view.lastBottomViewZ - p.z;
                MachineLogPrintf("BOT CORR: %.3f %.3f", cx, cy);
            } else {
                // Without the safe height the target is the present place, so the head doesn't
                // travel in X and Y.
                targetX = p.x;
                targetY = p.y;
            }
        } else {
            if (oldBottom) {
                targetX = topPointX_ - newOffset.x;
                targetY = topPointY_ - newOffset.y;
                // This position was read before the raise below, so it holds the height the bottom
                // camera was really used at.
                view.lastBottomViewZ = p.z;
            } else {
                // Between two top cameras the difference of the offsets keeps the same spot in
                // view: at 1000 with offsets 200 and 50 the target is 1150, and both cameras look
                // at 1200.
                targetX = p.x + oldOffset.x - newOffset.x;
                targetY = p.y + oldOffset.y - newOffset.y;
            }
            MoveToSafeZ(); // its result is only logged
            p = Position();
            dz = topPointZ_ - p.z;
        }
        if (move) {
            WaitForMachine(20, false);
            // MoveBy takes distances, so the position is read again once the machine rests. Z
            // follows as a move of its own after X and Y have arrived.
            p = Position();
            MoveBy(targetX - p.x, targetY - p.y, 0, false, VideoMoveFeed);
            WaitForMachine(20, false);
            if (dz != 0) {
                MoveBy(0, 0, dz, false, VideoMoveFeed);
                WaitForMachine(20, false);
            }
        }
        update();
        int32_t code = 0;
        // The bottom camera's profile and the view scales are set only after the wait for the
        // camera start, because the scales are computed from the active frame size.
        WaitCameraStart(&code);
        if (bottom)
            CameraProcedures().applyBottomCameraProfile();
        RecomputeViewScales();
        update();
    }
    WaitForMachine(20, false);
    if (!IsBottomCameraActive()) {
        const MachineSteps p = Position();
        topPointX_ = p.x;
        topPointY_ = p.y;
    }
    PostMainCommand(MainCommandKind::RestartCameraView, move ? 1 : 0);
    if (main_ != nullptr)
        main_->UpdateCameraButtons();
    EndWaitCursor();
}

// False means refused, because a program runs or another MoveBy is still waiting; the flag is
// needed since messages are handled during the delay. True doesn't prove a move: without an
// initialised and connected machine the method only waits. It returns after the machine has come
// to rest, and on request after a new focus index too.
bool TFormVideo::MoveBy(int32_t dx, int32_t dy, int32_t dz, bool waitFocus, int32_t rate) {
    if (IsProgramRunning() || moveBusy_)
        return false;
    moveBusy_ = true;
    WaitForMachine(20, false);
    if (rate < 1)
        rate = ZFeedSlow;
    int32_t limit = 0;
    if (dz != 0 && UpperZLimit(&limit)) {
        const int32_t z = Position().z;
        // The Z part is cut to end on the limit: from 900 with a distance of 200 and a limit of
        // 1000, 100 remains. A start above the limit gives a negative distance, so the head goes
        // down to it.
        if (z + dz > limit)
            dz = limit - z;
    }
    if (Machine().initialised && IsMachineConnected())
        MoveRelative(dx, dy, dz, 0, rate, true);
    DelayWithMessages(20);
    WaitMachineIdle();
    if (waitFocus)
        CameraProcedures().waitForNextFocusIndex();
    moveBusy_ = false;
    return true;
}

// ---- the timer and the painter ------------------------------------------------------------------

void TFormVideo::TimerVideoTimer() {
    if (closing_ || timerBusy_)
        return;
    timerBusy_ = true;
    const MachineSteps p = Position();
    // If the machine rests short of the wanted angle, the remaining turn is sent. The target is
    // cleared first, so the next tick doesn't send the same turn again.
    if (aTarget_ != kNoPosition && !Machine().busy && p.a != aTarget_) {
        const int32_t delta = aTarget_ - p.a;
        aTarget_ = kNoPosition;
        if (main_ != nullptr)
            main_->MoveRelativeFromVideo(0, 0, 0, delta);
    }
    const int64_t now = platform::SteadyMs();
    if (now - rateWindowStartMs_ > 1500) {
        // Reading and zeroing the counter is one atomic step, so a frame counted at the same
        // moment isn't lost. The rate uses the time really elapsed: 45 frames in 1510 ms give 29.8
        // per second.
        const int32_t frames = VisionFlags().cameraWindowFrameCounter.exchange(0);
        // A camera that makes frames on demand shows a scene at rest without new ones: no frames
        // while nobody asks for them is no slower camera, so the rate it delivered at stands.
        if (frames > 0 || vision::FramesWanted())
            CameraView().framesPerSecond = static_cast<float>(frames * 1000.0 / (now - rateWindowStartMs_));
        rateWindowStartMs_ = now;
        framesResting_ = frames == 0;
    }
    if (VideoRunning || CameraView().windowShown) {
        CameraProcedures().trackBestFocus();
        if (!closing_)
            RecomputeViewScales();
        CameraProcedures().resolutionCalibrationStep(0);
        CameraProcedures().resolutionCalibrationStep(1);
    }
    // With the frames at rest, no nozzle turn and no calibration there is nothing to step: the
    // timer waits for the next frame or start (WakeTimer).
    if (framesResting_ && aTarget_ == kNoPosition && !CameraProcedures().resolutionCalibrationRunning())
        TimerVideo->stop();
    timerBusy_ = false;
}

void TFormVideo::SetTimerRunning(bool on) {
    // The hold has to be changed before WakeTimer is called, which does nothing while it is set.
    // After a call with false, new frames can't restart the timer until a call with true.
    timerHeld_ = !on;
    if (on)
        WakeTimer();
    else
        TimerVideo->stop();
}

void TFormVideo::WakeTimer() {
    // A timer the autofocus holds stays stopped: its refinement takes the frames itself.
    if (closing_ || timerHeld_ || TimerVideo->isActive())
        return;
    // The frame-rate window begins now: the time at rest holds no frames to count.
    rateWindowStartMs_ = platform::SteadyMs();
    // Without this reset the first tick would still find the frames at rest and could stop the
    // timer again before its 1500 ms window had passed.
    framesResting_ = false;
    TimerVideo->start();
}

bool TFormVideo::TimerRunning() const {
    return TimerVideo->isActive();
}

// Collects all drawing parameters first, then paints frame and overlays into the offscreen image
// and asks for a repaint. The overlays are painted even if no frame was at hand; the result then
// is false.
bool TFormVideo::PaintVideoView() {
    if (!VideoRunning || closing_ || width() <= 0 || height() <= 0)
        return false;
    CameraViewState& view = CameraView();
    const bool bottom = IsBottomCameraActive();
    if (offscreen_.size() != size())
        offscreen_ = QImage(size(), QImage::Format_RGB32);
    const MachineSteps pos = Position();
    // The component pictures are turned against the screen rotation, and for the top camera by the
    // nozzle angle as well: one quarter turn and a nozzle at 30 degrees give -60 for the top
    // camera and -90 for the bottom one.
    const double nozzle = NozzleAngleDegrees(pos.a);
    UpdateTurnedComponentImages(
        4, bottom ? -90.0 * view.screenRotation : -90.0 * view.screenRotation + nozzle, 0.001);
    LiveViewParams p;
    p.rotation = view.screenRotation;
    p.scale = ViewScale();
    p.aspect = AspectCorrectionFactor > 0 ? AspectCorrectionFactor : 1.0;
    p.bottom = bottom;
    p.pixelsPerInch = MachineResolutionX / StepsPerPixelX * p.scale;
    p.nozzleAngleDeg = nozzle;
    p.componentAlpha = view.componentAlpha;
    if (main_ != nullptr && main_->ShowComponentBodyNow()) {
        const int choice = main_->ComponentImageChoice();
        const ImageBuffer* image = ComponentImages[static_cast<size_t>(4 + choice)].get();
        if (image != nullptr && image->valid != 0) {
            p.componentImage = image;
            p.componentScale = ComponentImageScale(choice, bottom, view.BottomCameraComponentScale);
        }
    }
    p.footprint = TheFootprintOverlay.get();
    if (SelectedFootprint.data)
        p.selectedFootprint = [](QPainter& painter, const QRectF& rect, double ppi, double angle) {
            DrawSelectedFootprintOverlay(painter, rect, ppi, angle, true);
        };
    ComponentMarks marks;
    if (SelectedComponentMarks(&marks))
        p.componentMarks = &marks;
    if (Machine().homingCounter == 0)
        p.store = TheVisionStore;
    p.scoreLabelsPaused = VisionFlags().visionPaused[0] || VisionFlags().visionPaused[1];
    p.metric = CurrentSettings.UnitsMm != 0;
    const double camX = (pos.x + CameraOffsetStepsX) / MachineResolutionX;
    const double camY = (pos.y + CameraOffsetStepsY) / MachineResolutionY;
    // The parameters keep only pointers to the ruler, the marks and the holes. These stand at
    // method level, not inside their conditions, so that they live until the overlays are painted.
    MeasuringLine ruler;
    if (view.spaceHeld) {
        ruler = {view.markedPoint.inchX,
                 view.markedPoint.inchY,
                 view.cursorInchX,
                 view.cursorInchY,
                 camX,
                 camY,
                 MachineResolutionX / StepsPerPixelX,
                 MachineResolutionY / StepsPerPixelY,
                 p.metric};
        p.ruler = &ruler;
    }
    // The reel strip of a reel-type job over the top camera's picture, turned with the view.
    ReelStrip* strip = main_ != nullptr ? main_->CurrentReelStrip() : nullptr;
    if (PnpMode == 2 && !bottom && strip != nullptr && strip->HasPockets())
        p.reelStrip = [strip, camX, camY](Canvas& canvas, double ppi, int32_t rotation, double cx,
                                          double cy) {
            DrawReelStripInVideo(*strip, canvas, ppi, rotation, cx, cy, camX, camY);
        };
    HoleLabels holes;
    if (CameraProcedures().detectedHoles(&holes))
        p.holes = &holes;
    if (TheVisionStore != nullptr && ObjectDetectionRuns()) {
        // The lock covers just the reading of the count and is released at the end of this block,
        // before any painting begins.
        VisionStoreLock lock(*TheVisionStore);
        p.objectCount = static_cast<int32_t>(TheVisionStore->objects.size());
    }
    QRect drawn;
    int32_t fw = 0, fh = 0;
    const bool painted = UseActiveFrame([&](const LiveViewFrame& frame) {
        fw = frame.width;
        fh = frame.height;
        // The copy is taken before anything is drawn, so the clipboard gets the picture without
        // overlays. A request of 2 is waiting, 0 is served and -1 has failed; CopyFrameToClipboard
        // waits for this change.
        if (view.copyFrameRequest == 2) {
            const QImage copy = FrameImage(frame);
            if (!copy.isNull())
                QApplication::clipboard()->setImage(copy);
            view.copyFrameRequest = copy.isNull() ? -1 : 0;
        }
        drawn = PaintLiveViewFrame(offscreen_, frame, turnBuffer_, p);
    });
    PaintLiveViewOverlays(offscreen_, drawn, fw, fh, p);
    update();
    VisionFlags().framePainted = true;
    return painted;
}

// The window is declared opaque to Qt, so each pixel has to be painted here. After a resize the
// offscreen image no longer fits, and the window stays black until the next PaintVideoView.
void TFormVideo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (offscreen_.size() == size())
        painter.drawImage(0, 0, offscreen_);
    else
        painter.fillRect(rect(), Qt::black);
}

void TFormVideo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    RecomputeViewScales();
}

void TFormVideo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!HasActiveCamera())
        StartCameras();
    VideoRunning = HasActiveCamera();
    // Cameras started before the window (the simulated ones) report to it from now on: the focus
    // tracking takes painted frames only while a window is notified.
    if (VideoRunning) {
        CaptureNotifyWindow = CameraWindowNotifyTarget();
        // Their frame size sets the hole sizes the registration looks for, as a start here would.
        CameraProcedures().cameraFieldOfView(ActiveFrameWidth, ActiveFrameHeight);
    }
    if (VideoRunning)
        TakePaintedFrameFlag();
    SetShown(true);
    ++showCount_;
}

// Hiding ends the painting and asks a running autofocus to stop, with its motion halted at once.
// No camera is stopped here, so the next show event can go on with an active one.
void TFormVideo::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    VideoRunning = false;
    SetShown(false);
    CameraProcedures().requestAutoFocusStop();
    if (CameraProcedures().autoFocusRunning())
        StopMotion();
}

// ---- pointer and keys ---------------------------------------------------------------------------

void TFormVideo::SetCursorShape(bool ctrlHeld) {
    // The test for the arrow lets the constructor's call through: a new widget has the arrow
    // cursor, and the Ctrl state alone might look unchanged.
    if (ctrlHeld == cursorCtrl_ && cursor().shape() != Qt::ArrowCursor)
        return;
    cursorCtrl_ = ctrlHeld;
    setCursor(ctrlHeld ? Qt::PointingHandCursor : Qt::CrossCursor);
}

void TFormVideo::UpdateCursorReadout(int x, int y) {
    CameraViewState& v = CameraView();
    const MachineSteps p = Position();
    const SlotOffset top = OffsetSteps(0); // the top camera's offset for either camera
    const InchPoint c =
        CursorReadout(x, y, width(), height(), v.screenRotation, ViewScale(), p.x, p.y, top.x, top.y,
                      StepsPerPixelX, StepsPerPixelY, MachineResolutionX, MachineResolutionY);
    v.cursorInchX = c.x;
    v.cursorInchY = c.y;
    PostMainCommand(MainCommandKind::CursorReadout, 0);
}

void TFormVideo::MarkPoint(int x, int y) {
    CameraViewState& v = CameraView();
    const MachineSteps p = Position();
    v.markedPoint.marked = true;
    v.markedPoint.viewX = v.markedPoint.lastX = x;
    v.markedPoint.viewY = v.markedPoint.lastY = y;
    v.markedPoint.machineX = p.x;
    v.markedPoint.machineY = p.y;
    UpdateCursorReadout(x, y);
    // The start of the measuring line is set only when Space was not yet held, so it stays put
    // while the pointer moves on. The readout above must come first, since the start is copied
    // from its result.
    if (!v.spaceHeld) {
        v.markedPoint.inchX = v.cursorInchX;
        v.markedPoint.inchY = v.cursorInchY;
    }
    v.spaceHeld = KeyHeld(Qt::Key_Space);
}

void TFormVideo::RotateNozzleToPoint(int x, int y, bool ctrlHeld) {
    // The nozzle is a run's while it works: the click says why once, a drag says nothing more.
    if (!ctrlHeld || (main_ != nullptr && main_->RefusesCommand("CameraNozzleToPoint", nullptr)))
        return;
    const MachineSteps p = Position();
    const int32_t delta = NozzleDeltaToPoint(x, y, width(), height(), CameraView().screenRotation, p.a);
    MachineLogPrintf("deltaA = %i", delta);
    if (delta == 0) {
        aTarget_ = kNoPosition;
        return;
    }
    // The target is an absolute angle, while the move below is relative. At 100 with a delta of 40
    // it is 140; should the machine come to rest at 130, the timer sends the missing 10.
    aTarget_ = p.a + delta;
    WakeTimer(); // it turns the nozzle on to the target once the move in progress ends
    if (main_ != nullptr)
        main_->MoveRelativeFromVideo(0, 0, 0, delta);
}

// The pin is stored as a distance and an angle, worked out with the present nozzle position. A
// point that yields no pin clears the one set before and returns false.
bool TFormVideo::SetFirstPinAt(double x, double y) {
    if (!TheFootprintOverlay)
        return false;
    double r = 0, angle = 0;
    if (FirstPinFromPoint(x, y, width(), height(), CameraView().screenRotation, ViewScale(), Position().a,
                          StepsPerPixelX, StepsPerPixelY, MachineResolutionX, MachineResolutionY, &r,
                          &angle)) {
        TheFootprintOverlay->SetFirstPin(r, angle);
        return true;
    }
    TheFootprintOverlay->ClearFirstPin();
    return false;
}

bool TFormVideo::SetFirstPinAtCursor() {
    if (IsBottomCameraActive())
        return false;
    const QPoint p = mapFromGlobal(QCursor::pos());
    return SetFirstPinAt(p.x(), p.y());
}

bool TFormVideo::SetFirstPinByKey() {
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    // With the pointer outside the window the last pointer position seen inside it serves instead.
    // Unlike SetFirstPinAtCursor, this also works with the bottom camera.
    const QPoint at = rect().contains(mouse) ? mouse : lastMouse_;
    return SetFirstPinAt(at.x(), at.y());
}

bool TFormVideo::CopyFrameToClipboard() {
    BeginWaitCursor();
    CameraViewState& v = CameraView();
    v.copyFrameRequest = 2;
    // The next frame message's paint serves the request; 1000 ticks of 2 ms at most.
    const int64_t deadline = platform::SteadyMs() + 2000;
    while (v.copyFrameRequest == 2 && platform::SteadyMs() < deadline) {
        vision::WantFrames(); // a camera on demand has no new frame of a scene at rest otherwise
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EndWaitCursor();
    // A request that ran out of time is withdrawn, or a later paint would still replace the
    // clipboard's content.
    if (v.copyFrameRequest == 2)
        v.copyFrameRequest = -1;
    return v.copyFrameRequest == 0;
}

bool TFormVideo::ConfirmClickMove(int32_t dx, int32_t dy) {
    if (main_ == nullptr)
        return false;
    const char* command = "Camera click";
    // Homed by the offer, the head stands elsewhere and the clicked point has left the picture.
    const bool homed = Machine().homed;
    // Homing state and position are both read before ConfirmRunStart, which may home the machine.
    // It also stands first in the condition, so the offer is made to an unhomed machine although
    // the click itself is then dropped.
    const MachineSteps p = Position();
    return main_->ConfirmRunStart(command) && homed && main_->ConfirmTravelReach(command, p.x + dx, p.y + dy);
}

void TFormVideo::mousePressEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x()), y = static_cast<int>(event->position().y());
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    lastMouse_ = {x, y};
    // A new press drops a nozzle turn that the timer still had to finish. The button is kept as 1
    // for left, 2 for right and 3 for others, with 0 for none.
    aTarget_ = kNoPosition;
    mouseButton_ = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::RightButton ? 2 : 3;
    bool moved = false;
    const MachineStatusView status = ReadMachineStatus();
    if (status.connected && status.idle && !status.emergencyStop) {
        if (Machine().homingCounter == 0 && !CameraProcedures().registrationBusy() && mouseButton_ == 2 &&
            !IsEmStop() && !Machine().busy && !CameraProcedures().autoFocusRunning() && ctrl) {
            const StepDelta d =
                ClickMoveSteps(x, y, width(), height(), CameraView().screenRotation, ViewScale(),
                               IsBottomCameraActive(), StepsPerPixelX, StepsPerPixelY);
            if ((d.x != 0 || d.y != 0) && ConfirmClickMove(d.x, d.y))
                MoveBy(d.x, d.y, 0, false, VideoMoveFeed);
            // Set even when the distance was zero or the move was declined, so that Ctrl with the
            // right button doesn't open the menu afterwards.
            moved = true;
        } else if (TheFootprintOverlay) {
            int32_t corner = 0;
            if (TheFootprintOverlay->HitCorner(x, y, 1, &corner)) {
                draggingCorner_ = true;
                draggedCorner_ = corner;
            }
        }
    }
    UpdateCursorReadout(x, y);
    // After a refusal the button counts as not pressed, so the drag that follows doesn't ask again
    // with each pointer move.
    if (mouseButton_ == 1 && ctrl && main_ != nullptr &&
        main_->RefusesCommand("CameraNozzleToPoint", "Ctrl+click on the camera picture"))
        mouseButton_ = 0;
    if (mouseButton_ == 1)
        RotateNozzleToPoint(x, y, ctrl);
    if (mouseButton_ == 2 && !moved && (main_ == nullptr || !main_->IsMachineOrJobBusy())) {
        popupPoint_ = event->globalPosition().toPoint();
        TntPopupMenuVideoScreen->popup(popupPoint_);
    }
}

void TFormVideo::mouseMoveEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x()), y = static_cast<int>(event->position().y());
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    lastMouse_ = {x, y};
    // The pointer on the picture: the measuring line and the marks follow it in the frames.
    vision::WantFrames();
    if (mouseButton_ == 1)
        RotateNozzleToPoint(x, y, ctrl);
    UpdateCursorReadout(x, y);
    SetCursorShape(ctrl);
    // Letting go of Space is noticed here, so the measuring line ends with the first pointer move
    // after it.
    if (!KeyHeld(Qt::Key_Space))
        CameraView().spaceHeld = false;
    if (draggingCorner_ && TheFootprintOverlay && TheFootprintOverlay->DragCorner(x, y, 1, draggedCorner_))
        PaintVideoView();
}

void TFormVideo::mouseReleaseEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x()), y = static_cast<int>(event->position().y());
    if (mouseButton_ == 1)
        RotateNozzleToPoint(x, y, event->modifiers().testFlag(Qt::ControlModifier));
    // The turn to the release point has been sent above; clearing the target keeps the timer from
    // sending a further one.
    aTarget_ = kNoPosition;
    CameraView().markedPoint.marked = false;
    mouseButton_ = 0;
    draggingCorner_ = false;
}

void TFormVideo::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    WheelKeys key = WheelKeys::None;
    // If several of these keys are held, A wins over B and B over Q.
    if (KeyHeld(Qt::Key_A))
        key = WheelKeys::A;
    else if (KeyHeld(Qt::Key_B))
        key = WheelKeys::B;
    else if (KeyHeld(Qt::Key_Q))
        key = WheelKeys::Q;
    const bool bottom = IsBottomCameraActive();
    WheelResolution resolution{&GetActiveCameraResolution, &SetActiveCameraResolution};
    const WheelResult r = ApplyVideoWheel(delta, key, bottom, resolution);
    if (r.logScale)
        MachineLogPrintf("BottomCameraComponentScale = %.3f", CameraView().BottomCameraComponentScale);
    if (r.resolutionChanged) {
        float rx = 0, ry = 0;
        GetActiveCameraResolution(&rx, &ry);
        // The steps for each pixel follow the changed resolution at once, because painting and
        // click moves are computed from them: 4000 steps and 800 pixels per inch make 5.
        StepsPerPixelX = MachineResolutionX / rx;
        StepsPerPixelY = MachineResolutionY / ry;
        MeanCameraResolution = (static_cast<double>(rx) + ry) * 0.5;
        MachineLogPrintf("bottom cam res: %f, %f ppi (_delta:%f)", rx, ry, delta / 120.0 / 20.0 * 100);
    }
    if (r.zoomChanged) {
        if (r.zoomSmaller)
            update();
        PostMainCommand(MainCommandKind::VideoScale, 0);
    }
    // The event is accepted whatever the wheel did, so Qt doesn't pass it on to the parent widget.
    event->accept();
}

void TFormVideo::keyPressEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat())
        heldKeys_.insert(event->key());
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    const QPoint at = rect().contains(mouse) ? mouse : lastMouse_;
    const int key = event->key();
    if (ctrl && (key == Qt::Key_B || key == Qt::Key_C)) {
        if (!CopyFrameToClipboard())
            QApplication::beep();
    } else if (ctrl && key == Qt::Key_F) {
        SetFirstPinByKey();
    } else if (ctrl && key == Qt::Key_H) {
        if (main_ != nullptr && main_->RefusesCommand("CameraToHoleCentre", "Ctrl+H"))
            return;
        const MachineStatusView m = ReadMachineStatus();
        if (isEnabled() && CameraProcedures().holeDetectorEnabled() && !ProcedureOrFocusRunning() &&
            CameraProcedures().hasCentredHole() && !m.paused && !IsEmStop())
            CameraProcedures().moveToHoleCenter();
    } else if (ctrl && key == Qt::Key_T) {
        if (CurrentSettings.ServiceMode &&
            (main_ == nullptr || !main_->RefusesCommand("CameraAreaScan", "Ctrl+T")))
            CameraProcedures().startAreaScan();
    } else if (key == Qt::Key_Space) {
        // A refusal has to return before MarkPoint, so that neither a mark is set nor the nozzle
        // turned. The cursor is updated here because the common line at the end is skipped.
        if (ctrl && main_ != nullptr && main_->RefusesCommand("CameraNozzleToPoint", "Ctrl+Space")) {
            SetCursorShape(ctrl);
            return;
        }
        // While Space stays down, its repeated key events come through here too. The mark is set
        // only the first time, but with Ctrl the nozzle goes on following the pointer.
        if (!CameraView().spaceHeld)
            MarkPoint(at.x(), at.y());
        RotateNozzleToPoint(at.x(), at.y(), ctrl);
    } else {
        QWidget::keyPressEvent(event);
    }
    SetCursorShape(ctrl);
}

void TFormVideo::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat())
        heldKeys_.erase(event->key());
    SetCursorShape(event->modifiers().testFlag(Qt::ControlModifier));
    // Letting go of a key ends a nozzle drag even if the left button is still down; turning goes
    // on only after a new press.
    mouseButton_ = 0;
}

void TFormVideo::focusOutEvent(QFocusEvent* event) {
    // Without the focus the release events go elsewhere, and a key let go there would count as
    // held for good.
    heldKeys_.clear();
    QWidget::focusOutEvent(event);
}

// ---- process-wide -------------------------------------------------------------------------------

void CloseVideoWindow() {
    // Painting, automation and autofocus are stopped before the window is hidden and the cameras
    // go. The window itself outlives an autofocus that is still running: it is then only hidden,
    // and its deletion is left to CloseVideoWindowAfterProcedure.
    BeginWaitCursor();
    VideoRunning = false;
    CameraProcedures().abortCameraAutomation();
    if (TFormVideo* w = VideoWindow) {
        CameraProcedures().requestAutoFocusStop();
        if (CameraProcedures().autoFocusRunning())
            StopMotion();
        w->hide();
        // The camera controls work on the camera: closed before it goes.
        CloseVideoControlForm();
        StopAllCameras();
        if (CameraProcedures().autoFocusRunning()) {
            CloseAfterProcedure = true;
        } else {
            // The pointer is cleared before the deletion, so code that runs during it finds no
            // window instead of one half destroyed.
            VideoWindow = nullptr;
            delete w;
        }
    }
    EndWaitCursor();
}

// Does nothing unless a close was put off. The deletion waits for the event loop, so the call is
// allowed from code that was itself started by the window.
void CloseVideoWindowAfterProcedure() {
    if (!CloseAfterProcedure)
        return;
    CloseAfterProcedure = false;
    if (TFormVideo* w = VideoWindow) {
        VideoWindow = nullptr;
        w->deleteLater();
    }
}

// True says only that a window exists; the switch itself may have been dropped because another was
// in progress.
bool ActivateCamera0(bool move) {
    if (!VideoWindow)
        return false;
    VideoWindow->TrySelectCamera(0, move, kNoPosition);
    return true;
}

// The z given here is not a target for this move: it is kept as the height to go back to when a
// top camera is selected again.
bool ActivateCamera1(int32_t z) {
    if (!VideoWindow)
        return false;
    VideoWindow->TrySelectCamera(1, true, z);
    return true;
}

bool MoveToSafeZ() {
    // The second try runs only if the first one failed, for example because Z came to rest short
    // of the limit.
    const bool ok = MoveToSafeZStep() || MoveToSafeZStep();
    MachineLogPrintf("Move2SafeZ = %i", ok ? 1 : 0);
    return ok;
}

bool IsCameraProcedureRunning() {
    return ProcedureOrFocusRunning();
}

double GetFrameRateFactor() {
    // A rate of 29 frames gives 1, and rates under 7.5 count as 7.5, so a camera without frames
    // gives about 0.26 and never zero. There is no upper bound: 58 frames give 2.
    return std::max(7.5, static_cast<double>(CameraView().framesPerSecond)) / 29;
}

bool CloseVideoSourceDialog() {
    return false;
}
