/*
 * Carries out automatic fiducial registration for the main window: it starts passes on command,
 * turns and shifts the board by the result, and reports success or failure. InstallRegistration
 * connects the worker, the camera window and the program run to this code through hooks.
 * OnAfrCommand starts a pass, OnAfrExecute filters its result, and ApplyAfrResult moves the
 * objects and may post command 3 for a fine pass, which comes back the same way. MainRegistration
 * holds the state shared between these steps, while a locked cache lets the worker thread read the
 * project's holes and side.
 */
#include "mainwindow/Registration.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "project/MainSettings.h"
#include "project/Markers.h"
#include "project/PointTransform.h"
#include "vision/AfrWorker.h"
#include "vision/CameraConfig.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraSlots.h"
#include "vision/FrameDemand.h"
#include "vision/HoleDetectorWorker.h"
#include "vision/HoleRegistration.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

namespace {

// Gives the centroid of the holes, adding each one's share: x values 1 and 3 give 0.5 + 1.5 = 2.
// With no holes it returns false and leaves the outputs untouched, so callers must test the result
// first.
bool AverageHolePosition(const std::vector<ProjectHole>& holes, double* x, double* y) {
    if (holes.empty()) {
        return false;
    }
    *x = *y = 0;
    for (const ProjectHole& h : holes) {
        *x += h.x / static_cast<double>(holes.size());
        *y += h.y / static_cast<double>(holes.size());
    }
    return true;
}

// A start of 0 means no start was recorded and gives an empty text. A start at 1000 ms read at
// 3500 ms gives "2.5 sec".
std::string ElapsedText() {
    const int64_t start = MainRegistration().startMs;
    if (start == 0) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f sec", (platform::SteadyMs() - start) / 1000.0);
    return text;
}

// Without an application object this is false, so the callers fall back to the cached values
// instead of touching project objects.
bool OnUiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The round holes of a drill layer on a side, machine inch, shown or not.
void AppendDrillHoles(ProjectObject& o, int side, std::vector<ProjectHole>& holes) {
    if (!o.document || o.document->Drill() == nullptr) {
        return;
    }
    o.Refresh();
    // A drill layer's hits hang on its primary plot.
    PlotContext* plot = o.document->primaryPlot.get();
    // When the primary plot carries no drill data, the secondary plot is tried; having neither
    // adds no holes.
    if (plot == nullptr || plot->drill == nullptr) {
        plot = o.document->GetSecondaryPlot(false);
    }
    if (plot == nullptr) {
        return;
    }
    KeyedArray hits(sizeof(DrillHit), 1, 1000);
    plot->CollectDrillHits(side == 1, &hits);
    for (int32_t i = 0; i < hits.Count(); ++i) {
        DrillHit h;
        // Slots are left out because a single centre and diameter cannot describe them; for a
        // round hit the start point is the centre.
        if (hits.GetAt(i, &h) && !h.slot) {
            holes.push_back({h.diameter, h.startX, h.startY});
        }
    }
}

// The run's holes and active side as the UI thread last saw them: the registration worker asks
// from its own thread, where the project objects may not be touched.
struct ProjectHoleCache {
    // Guards both the hole lists and the side; take it for every access, as the UI thread writes
    // while the worker reads.
    std::mutex mutex;
    std::array<std::vector<ProjectHole>, 2> holes;
    // -1 stands for no known side, which CachedActiveSide reports as false.
    int side = -1;
};
ProjectHoleCache& HoleCache() {
    static ProjectHoleCache cache;
    return cache;
}

// On the UI thread the holes are collected afresh and stored; on another thread the last stored
// copy is returned. That copy stays empty until the UI thread has asked for the side, which is why
// RefreshHoleCache asks for both. A side other than 0 or 1 gives no holes.
std::vector<ProjectHole> CachedProjectHoles(int side) {
    if (side != 0 && side != 1) {
        return {};
    }
    if (OnUiThread()) {
        // Collected before the lock is taken, so a worker waits only for the copy and not for the
        // walk over the project.
        std::vector<ProjectHole> holes = RegistrationRunHoles(side);
        std::lock_guard lock(HoleCache().mutex);
        HoleCache().holes[static_cast<size_t>(side)] = holes;
        return holes;
    }
    std::lock_guard lock(HoleCache().mutex);
    return HoleCache().holes[static_cast<size_t>(side)];
}

bool CachedActiveSide(int* side) {
    if (OnUiThread()) {
        int s = 0;
        const bool known = GetActiveLayerSide(&s);
        // This lock ends with the block. The mutex is not recursive, so holding it on to the
        // second lock below would deadlock.
        std::lock_guard lock(HoleCache().mutex);
        HoleCache().side = known ? s : -1;
    }
    std::lock_guard lock(HoleCache().mutex);
    if (HoleCache().side < 0) {
        return false;
    }
    *side = HoleCache().side;
    return true;
}

// Both sides' holes and the side afresh, after the objects moved.
void RefreshHoleCache() {
    // The value itself is not used here: the call is made because, on the UI thread, it stores the
    // current side in the cache.
    int side = 0;
    CachedActiveSide(&side);
    CachedProjectHoles(0);
    CachedProjectHoles(1);
}

// Centring steps per frame time: 1 at 29 frames a second and more, up to 3 for slow cameras.
int CentringFrames() {
    // The rate is divided into 29 and rounded: 15 frames a second gives 1.93 and so 2 steps, 10
    // gives 2.9 and so 3. The floor of 7.5 also keeps a reported rate of 0 from dividing by zero.
    const double fps = ActiveCameraFrameRate();
    const double factor = std::max(7.5, fps) / 29;
    return std::clamp(static_cast<int>(std::floor(1 / factor + 0.5)), 1, 3);
}

// Set while a centring runs. The waits inside a centring handle messages, so the same command can
// arrive again before the first has finished; this flag turns it away.
bool centring = false;

// How long a centring waits for the detector to finish one frame at most: a slow camera delivers a
// 1080p frame in over a second and the detector takes as long again.
constexpr uint32_t kHoleFrameBoundMs = 30000;

// Waits, handling messages, until the hole detector has finished a frame copied after `tick`
// (2 ms ticks). False when the detector stops or gets no frames, the machine pauses or stops, the
// registration is told to stop, or no such frame comes within the bound.
bool WaitForHoleFrameAfter(uint32_t tick) {
    const uint32_t start = GetTicks2ms();
    // The signed difference keeps the comparison right when the tick counter wraps: a wanted tick
    // of 0xFFFFFFFF and a frame tick of 1 differ by 2, so the frame counts as newer. An equal tick
    // is not new enough.
    while (static_cast<int32_t>(GetHoleDetectorFrameTick() - tick) <= 0) {
        vision::WantFrames(); // a camera on demand keeps making frames meanwhile
        // The bound is in milliseconds and the ticks last 2 ms, so 30000 ms becomes 15000 ticks.
        // These tests are repeated on each turn because the message handling below can change any
        // of the states.
        if (!IsHoleDetectorEnabled() || !IsHoleDetectorReady() || IsPaused() || IsEmStop() ||
            AfrStopRequested() || GetTicks2ms() - start > kHoleFrameBoundMs / 2) {
            return false;
        }
        DelayWithMessages(20);
    }
    return true;
}

// The detector's holes with the top camera's frame on the desk, for the camera window's labels;
// nothing while the detector has no results.
bool CameraHoleLabels(HoleLabels* out) {
    // The scales are divisors further down, so a camera or machine that is not calibrated yet
    // gives no labels.
    if (!IsHoleDetectorReady() || StepsPerPixelX <= 0 || StepsPerPixelY <= 0 || MachineResolutionX <= 0 ||
        MachineResolutionY <= 0) {
        return false;
    }
    const struct MachinePosition p = GetMachinePosition();
    const double aspect = AspectCorrectionFactor > 0 ? AspectCorrectionFactor : 1.0;
    out->centreX = (p.x + CameraOffsetStepsX) / MachineResolutionX;
    out->centreY = (p.y + CameraOffsetStepsY) / MachineResolutionY;
    // Pixels become steps, then inches, and are halved: 1920 pixels at 0.5 steps each and 1000
    // steps per inch give 0.48 inch either side of the centre.
    out->halfWidth = ActiveFrameWidth.load() * StepsPerPixelX * 0.5 / MachineResolutionX;
    out->halfHeight = ActiveFrameHeight.load() * StepsPerPixelY * aspect * 0.5 / MachineResolutionY;
    out->pixelsPerInchX = MachineResolutionX / StepsPerPixelX;
    out->pixelsPerInchY = MachineResolutionY / StepsPerPixelY;
    out->holes.clear();
    for (const DetectedHole& h : SnapshotDetectedHoles()) {
        out->holes.push_back({h.x, h.machineY, h.radius, h.radiusPixels, h.roundness});
    }
    return true;
}

} // namespace

// One state for the whole process, so it outlives the window; UninstallRegistration therefore
// clears the fields that belong to a run by hand.
MainRegistrationState& MainRegistration() {
    static MainRegistrationState state;
    return state;
}

// Moves the objects by an offset in inches, turned into dots by the raster resolution: 0.1 inch at
// 1000 dpi is 100 dots. With an empty project in machine mode the alignment and fiducial take the
// shift instead, yet the result is still false, since it only tells whether an object moved.
bool ShiftBoard(double dX, double dY, bool onlySelected, bool machineMode) {
    ProjectObjectList.changeCount = ProjectObjectList.count == 0 ? 0 : ProjectObjectList.changeCount + 1;
    const double r = LiveViewState.RasterDpi;
    bool moved = false;
    for (ProjectObject* o : ProjectObjectList) {
        if (onlySelected && !o->selected) {
            continue;
        }
        o->SetPosition(o->x + dX * r, o->y + dY * r, false);
        moved = true;
    }
    // Refreshing waits until each object has its new position, and then covers the whole list,
    // including objects that were not selected.
    if (moved) {
        for (ProjectObject* o : ProjectObjectList) {
            o->Refresh();
        }
    }
    if (ProjectObjectList.count == 0 && machineMode) {
        ShiftAlignment(MainRegistration().alignment, MainRegistration().fiducial, dX, dY);
    }
    return moved;
}

// Turns the objects about a centre given in dots, unlike ShiftBoard, which takes inches. With an
// empty project in machine mode the alignment is turned instead; the centre plays no part there
// and the result stays false.
bool RotateBoard(double angle, double centreXDots, double centreYDots, bool onlySelected, bool machineMode) {
    bool turned = false;
    for (ProjectObject* o : ProjectObjectList) {
        if (onlySelected && !o->selected) {
            continue;
        }
        o->Refresh();
        // The |= always calls RotateBy; a short-circuiting || would stop turning objects after the
        // first success.
        turned |= o->RotateBy(angle, centreXDots, centreYDots);
    }
    if (turned) {
        for (ProjectObject* o : ProjectObjectList) {
            o->Refresh();
        }
    }
    if (ProjectObjectList.count == 0 && machineMode) {
        RotateAlignment(MainRegistration().alignment, MainRegistration().fiducial, angle);
    }
    return turned;
}

// Goes by what is visible at this moment, whereas RegistrationRunHoles goes by the layers held
// when the run started.
std::vector<ProjectHole> CollectProjectHoles(int side) {
    std::vector<ProjectHole> holes;
    for (ProjectObject* o : ProjectObjectList) {
        if (o->visible) {
            AppendDrillHoles(*o, side, holes);
        }
    }
    return holes;
}

// Remembers the visible drill layers, so that hiding or showing a layer during a run does not
// change which holes are compared. It replaces the previous hold, and with no such layer the run
// has no project holes.
void HoldRegistrationLayers() {
    std::vector<const ProjectObject*>& held = MainRegistration().heldLayers;
    held.clear();
    for (const ProjectObject* o : ProjectObjectList) {
        if (o->visible && o->document && o->document->Drill() != nullptr) {
            held.push_back(o);
        }
    }
}

std::vector<ProjectHole> RegistrationRunHoles(int side) {
    const std::vector<const ProjectObject*>& held = MainRegistration().heldLayers;
    std::vector<ProjectHole> holes;
    // Only objects still in the project are read: a held one taken out is passed over.
    for (ProjectObject* o : ProjectObjectList) {
        // Held pointers are only compared with those in the list and never followed, because the
        // object behind one may be gone.
        if (std::find(held.begin(), held.end(), o) != held.end()) {
            AppendDrillHoles(*o, side, holes);
        }
    }
    return holes;
}

// The worker alone is not enough: it is stopped while a result is applied, and a fine pass may
// still be waiting in the message queue. The two flags cover those gaps.
bool IsRegistrationRunOn() {
    const MainRegistrationState& st = MainRegistration();
    return IsAfrActive() || st.applying || st.fineContinues;
}

// Without a current object the kind is 0, which belongs to no side, so the result is false and the
// output is left as it was.
bool GetActiveLayerSide(int* side) {
    return LayerKindSide(ProjectObjectList.currentObject ? ProjectObjectList.currentObject->kind : 0, side);
}

// The kind is matched as one whole value, not as a mask: 16 is side 0 and 32 is side 1, but 5 (1
// and 4 together) matches nothing. An unmatched kind returns false without writing the side.
bool LayerKindSide(int32_t kind, int* side) {
    switch (kind) {
    case 1:
    case 4:
    case 16:
    case 128:
    case 512:
    case 0x20000:
        *side = 0;
        return true;
    case 2:
    case 8:
    case 32:
    case 256:
    case 1024:
    case 0x40000:
        *side = 1;
        return true;
    default:
        return false;
    }
}

// Several hooks keep a reference to the window, so UninstallRegistration has to run before the
// window is destroyed.
void InstallRegistration(TFormCNC& window) {
    AfrHooks& h = GetAfrHooks();
    // Without an active layer of a side the registration works on the window's current side.
    h.activeSide = [&window](int* side) {
        if (!CachedActiveSide(side)) {
            *side = window.WorkSide() == 'B' ? 1 : 0;
        }
        return true;
    };
    h.projectHoles = [](int side) { return CachedProjectHoles(side); };
    h.centreOnHole = [&window](DetectedHole* seen) {
        // The camera has just arrived: the detector's results must come from a frame taken here.
        return WaitForHoleFrameAfter(GetTicks2ms()) && CenterOnHoleStep(window, false, seen);
    };
    h.insideLimits = [&window](int32_t x, int32_t y) { return window.InsideDeskLimits(x, y); };
    h.postMessage = [](uint32_t m, intptr_t w, intptr_t l) { return platform::PostMainMessage(m, w, l); };
    h.pushUndo = [&window] { window.BoardView()->Editor().undo.Push(18); };
    h.deskBusy = [&window] { return window.IsBusy(); };
    h.frameRateFactor = [] { return GetFrameRateFactor(); };
    h.tty = [](const std::string& text) { TtyPrintf("%s", text.c_str()); };
    h.millimetres = [] { return CurrentSettings.UnitsMm != 0; };
    // The usable hole sizes follow the camera's field of view, known once the cameras run.
    CameraProcedures().cameraFieldOfView = [](int frameWidth, int frameHeight) {
        if (frameWidth > 0 && frameHeight > 0 && MachineResolutionX > 0 && MachineResolutionY > 0) {
            SetAfrDiameterLimits(frameWidth, frameHeight, StepsPerPixelX, StepsPerPixelY, MachineResolutionX,
                                 MachineResolutionY);
        }
    };
    // The camera window's hole and registration commands reach this window's registration.
    CameraProcedureHooks& camera = CameraProcedures();
    camera.holeDetectorEnabled = [] { return IsHoleDetectorEnabled(); };
    camera.hasCentredHole = [] {
        double dx = 0, dy = 0;
        return GetCentredHoleOffset(&dx, &dy);
    };
    camera.moveToHoleCenter = [&window] { MoveToHoleCenter(window); };
    camera.startAreaScan = [] {
        // The start time is taken at the click, so the time reported at the end includes the wait
        // in the message queue.
        MainRegistration().startMs = platform::SteadyMs();
        platform::PostMainMessage(kUmAfrCommand, 4, 0);
    };
    camera.abortCameraAutomation = [] { AbortCameraAutomation(); };
    camera.registrationBusy = [] { return IsAfrBusy(); };
    camera.detectedHoles = [](HoleLabels* out) { return CameraHoleLabels(out); };
    InstallHoleDetectorHooks();
    // The alignment is read at each call, so a program run gets the placement as it stands then
    // and not as it was at installation.
    GetProgramRunHooks().placement = [] { return MainRegistration().alignment.ToPlacement(); };
    LoadDefaultMarkers();
}

void UninstallRegistration() {
    // Automation is stopped while the hooks are still in place; after that they can be taken away.
    AbortCameraAutomation();
    // A fine pass asked for and not yet begun goes with the window, and so does the run's hold.
    MainRegistration().fineContinues = false;
    MainRegistration().heldLayers.clear();
    GetAfrHooks() = AfrHooks{};
    // A default-made set supplies the idle values. Only the hooks set by InstallRegistration are
    // put back, so other entries in the shared set keep theirs.
    const CameraProcedureHooks idle;
    CameraProcedureHooks& camera = CameraProcedures();
    camera.holeDetectorEnabled = idle.holeDetectorEnabled;
    camera.hasCentredHole = idle.hasCentredHole;
    camera.moveToHoleCenter = idle.moveToHoleCenter;
    camera.startAreaScan = idle.startAreaScan;
    camera.abortCameraAutomation = idle.abortCameraAutomation;
    camera.registrationBusy = idle.registrationBusy;
    camera.detectedHoles = idle.detectedHoles;
    camera.cameraFieldOfView = idle.cameraFieldOfView;
    GetProgramRunHooks().placement = nullptr;
    Markers().Release(false);
    FreePointTransform();
}

void OnAfrExecute(TFormCNC& window, intptr_t token, intptr_t kind) {
    // A result counts only if its token is the worker's current one and not 0. The applying test
    // turns away a result message that arrives while an earlier one is still being applied, for
    // instance during the question box.
    if (MainRegistration().applying || token == 0 || token != AfrCurrentResult().token) {
        return; // a stale result
    }
    ApplyAfrResult(window, static_cast<int>(kind));
}

// Applies one result: turn, compensating shift, message, then the next pass. Kind 1 goes on to a
// fine pass at once, kind 3 asks first, and kind 2 is the result of a fine pass itself.
void ApplyAfrResult(TFormCNC& window, int kind) {
    MainRegistrationState& st = MainRegistration();
    if (IsEmStop()) {
        // An emergency stop after the worker handed its result over still ends the run: nothing
        // moves, no fine pass follows.
        StopAfrWorker();
        AfrResultApplied();
        st.fineContinues = false;
        OnAfrFailed(window, kind == 2 ? 2 : 1, true);
        return;
    }
    // Stays set until the very end, so that IsRegistrationRunOn remains true and OnAfrExecute
    // refuses further results although the worker is stopped.
    st.applying = true;
    // Copied by value, so stopping the worker and marking the result as applied cannot change the
    // numbers used below.
    const AfrOutcome result = AfrCurrentResult().outcome;
    const AfrMove move = AfrResultToMove(result);
    const double pi = std::numbers::pi;
    LogPrintf("AUTO FIDUCIAL move(%f, %f), angle:%f, quality:%f items:%i center(%f, %f)\n", move.dX, move.dY,
              move.angle * 180 / pi, result.quality, result.matched, result.centreX, result.centreY);
    StopAfrWorker();
    double dX = move.dX, dY = move.dY;
    bool applied = false;
    if (move.angle != 0) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // Has to be measured before the turn; the difference from the average afterwards is the
        // shift the turn caused.
        const bool before = AverageHolePosition(RegistrationRunHoles(result.side), &x0, &y0);
        const double r = LiveViewState.RasterDpi;
        // Side 0 has its Y flipped against the desk height: on a desk 12 high, a centre at 5
        // becomes 7. Side 1 uses the value as it is.
        const double cy = result.side == 1 ? result.centreY : LiveViewState.DeskHeight - result.centreY;
        RotateBoard(move.angle, result.centreX * r - LiveViewState.WorldOffsetX,
                    cy * r - LiveViewState.WorldOffsetY, false, window.MachineMode());
        if (before && AverageHolePosition(RegistrationRunHoles(result.side), &x1, &y1)) {
            // The turn about an approximate centre also shifted the holes: the move cancels it.
            const double ex = x1 - x0, ey = result.side == 1 ? -(y1 - y0) : y1 - y0;
            LogPrintf("extra_move (%f, %f) old(%f, %f) new (%f, %f)\n", -ex, ey, x0, y0, x1, y1);
            dX -= ex;
            dY += ey;
            applied = true;
        }
    }
    if (dX != 0 || dY != 0) {
        ShiftBoard(dX, dY, false, window.MachineMode());
        applied = true;
    }
    if (applied) {
        char title[128];
        if (kind == 2 && result.quality < 50 && !st.secondFinePass) {
            std::snprintf(title, sizeof title,
                          "Fine Auto Fiducial Registration Pass 1 of 2 (Quality: %.2f%%)", result.quality);
        } else {
            std::snprintf(title, sizeof title,
                          kind == 2 ? "Fine Auto Fiducial Registration (Quality: %.2f%%)"
                                    : "Auto Fiducial Registration (Quality: %.2f%%)",
                          result.quality);
        }
        char text[320];
        // Adding 0.0 turns a negative zero into a plain one, so the message does not show
        // "-0.00000". The degree sign is written as UTF-8 bytes, hence fromUtf8 below.
        std::snprintf(text, sizeof text,
                      "%s\nAll objects are moved (dX%.5f, dY%.5f) && rotated on %.4f\xC2\xB0!", title,
                      result.offsetX + 0.0, -result.offsetY + 0.0, move.angle * 180 / pi + 0.0);
        window.ShowPopupMessage(13001, 5000, QString::fromUtf8(text));
        AfrResultApplied();
        window.BoardView()->InvalidateDesk();
        if (kind == 1 || kind == 3) {
            st.secondFinePass = false;
            const bool ask = kind == 3;
            // Kind 1 counts as yes without asking. For kind 3 a set askFinePass answers in place
            // of the message box.
            const bool yes =
                !ask ||
                (st.askFinePass ? st.askFinePass()
                                : ShowMachineMessageBox(&window,
                                                        QStringLiteral("Do you want to execute \"Fine Auto "
                                                                       "Fiducial Registration\"?"),
                                                        QStringLiteral("VkPNP -> Auto Fiducial Registration"),
                                                        0, 36) == 6);
            if (yes) {
                // Set before posting: it keeps the run marked as on while the message waits, and
                // tells OnAfrCommand to keep the held layers.
                st.fineContinues = true;
                platform::PostMainMessage(kUmAfrCommand, 3, st.fineParameter);
            }
        } else if (kind == 2) {
            // A fine pass below 50% is repeated once with the parameter raised by one. With 40%
            // and then 45% the second result is reported as failed; exactly 50% passes. The flag
            // is cleared when the next kind 1 or 3 result is applied.
            if (result.quality < 50 && !st.secondFinePass) {
                st.secondFinePass = true;
                st.fineContinues = true;
                platform::PostMainMessage(kUmAfrCommand, 3, st.fineParameter + 1);
            } else {
                if (result.quality < 50) {
                    char fail[96];
                    std::snprintf(fail, sizeof fail,
                                  "Auto Fiducial Registration (Quality: %.2f%% < 50%%) Failed!",
                                  result.quality);
                    window.ShowPopupMessage(13003, 5000, QString::fromUtf8(fail));
                }
                AbortCameraAutomation();
                char line[96];
                std::snprintf(line, sizeof line, "AFR %s (%.1f%%) %s\n", result.quality >= 50 ? "OK" : "FAIL",
                              result.quality, ElapsedText().c_str());
                // The finished line contains a percent sign, so it is passed as an argument and
                // not as the format.
                LogPrintf("%s", line);
            }
        }
    }
    // The objects may have moved, and the worker reads only the cache, so it would otherwise
    // compare against the old positions.
    RefreshHoleCache();
    SetPause(false);
    st.applying = false;
}

// Starts the pass for a command, after stopping any worker still running. Command 1 only readies
// the detector and worker, 2 also runs the main pass, 3 runs a fine pass and 4 an area scan; other
// values start no pass.
void OnAfrCommand(TFormCNC& window, int command, int parameter) {
    StopAfrWorker();
    if (IsMessagePumpBusy()) {
        // Reached from inside a wait's dispatch: the command runs later from the main loop.
        platform::PostMainMessage(kUmAfrCommand, command, parameter);
        return;
    }
    // A run registers by the drill layers shown as it starts, its fine pass after the main one
    // by the same.
    if (!(command == 3 && std::exchange(MainRegistration().fineContinues, false))) {
        HoldRegistrationLayers();
    }
    SetPause(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The cameras may have started before the camera window: the usable hole sizes follow the
    // frame the detector will see.
    if (ActiveCapture.load() != nullptr) {
        CameraProcedures().cameraFieldOfView(ActiveFrameWidth, ActiveFrameHeight);
    }
    MainRegistration().fineParameter = command == 3 ? parameter : MainRegistration().fineParameter;
    switch (command) {
    case 1:
        HoleDetectorOn();
        StartAfrWorker();
        platform::PostMainMessage(kUmRefreshView, 0, 0);
        break;
    case 2:
        HoleDetectorOn();
        StartAfrWorker();
        RunAfrPass();
        break;
    case 3:
        HoleDetectorOn();
        RunAfrFinePass(parameter);
        break;
    case 4:
        HoleDetectorOn();
        StartAfrWorker();
        RunAreaScan(10.0, 10.0);
        break;
    default:
        break;
    }
    SetPause(false);
    window.UpdateMachineButtons();
}

void OnAfrFailed(TFormCNC& window, int code, bool emergencyStop) {
    // An emergency stop is the operator's, not a registration that failed.
    const QString end =
        emergencyStop ? QStringLiteral(" stopped by EMERGENCY STOP") : QStringLiteral(" Failed!");
    // Code 1 ends the automation and writes the log line with quality and time; code 2 only shows
    // a message, and other codes do nothing.
    if (code == 1) {
        AbortCameraAutomation();
        window.ShowPopupMessage(13003, 5000, QStringLiteral("Auto Fiducial Registration") + end);
        LogPrintf("AFR %s (%.1f%%) %s\n", emergencyStop ? "EMERGENCY STOP" : "FAIL",
                  AfrCurrentResult().outcome.quality, ElapsedText().c_str());
    } else if (code == 2) {
        window.ShowPopupMessage(13003, 5000, QStringLiteral("Fine Auto Fiducial Registration") + end);
    }
}

// Finds the detected hole nearest to the camera centre and gives the offset from camera to hole in
// inches, so moving by it centres the hole. When nothing is near enough it returns false and
// writes none of the outputs.
bool GetCentredHoleOffset(double* dx, double* dy, DetectedHole* hole) {
    double camX = 0, camY = 0;
    const struct MachinePosition p = GetMachinePosition();
    camX = (p.x + CameraOffsetStepsX) / MachineResolutionX;
    camY = (p.y + CameraOffsetStepsY) / MachineResolutionY;
    constexpr double kNear = 0.05;
    double best = kNear;
    bool found = false;
    for (const DetectedHole& h : SnapshotDetectedHoles()) {
        const double d = std::hypot(h.x - camX, h.machineY - camY);
        // The limit is strict and shrinks with each match: of holes 0.04 and 0.03 inch away the
        // second wins, and one exactly 0.05 away is not taken.
        if (d < best) {
            best = d;
            *dx = h.x - camX;
            *dy = h.machineY - camY;
            if (hole != nullptr) {
                *hole = h;
            }
            found = true;
        }
    }
    return found;
}

bool MoveToDetectedHole(TFormCNC& window) {
    if (!window.MachineMode() || IsEmStop() || IsPaused()) {
        return false;
    }
    double dx = 0, dy = 0;
    if (!GetCentredHoleOffset(&dx, &dy)) {
        return false;
    }
    const struct MachinePosition p = GetMachinePosition();
    // Offsets are rounded to the nearest step: 0.0123 inch at 1000 steps per inch is 12.3 and
    // moves 12. The height is kept as it is.
    MoveAbsolute(p.x + static_cast<int32_t>(std::floor(dx * MachineResolutionX + 0.5)),
                 p.y + static_cast<int32_t>(std::floor(dy * MachineResolutionY + 0.5)), p.z, 0, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WaitMachineIdle();
    // True says that the move was sent and waited for, not that the hole is centred;
    // CenterOnHoleStep looks again for that.
    return true;
}

// Moves to the nearest hole once and confirms it in a fresh frame. With guard it takes the
// centring flag itself; MoveToHoleCenter already holds the flag and passes false, since it would
// otherwise be refused. `seen` is written only when a hole is found.
bool CenterOnHoleStep(TFormCNC& window, bool guard, DetectedHole* seen) {
    const int n = CentringFrames();
    if (guard) {
        if (centring) {
            return false;
        }
        centring = true;
    }
    bool found = false;
    if (MoveToDetectedHole(window)) {
        WaitMachineIdle();
        if (IsMessagePumpBusy()) {
            WaitMachineIdle();
        }
        // Only frames copied n x 100 ms after the machine stood show the hole where it now is (a
        // camera hands frames over late); the slower the camera, the more frames it may take.
        uint32_t after = GetTicks2ms() + static_cast<uint32_t>(n * 50);
        for (int frame = 0; frame < n + 1 && !found && WaitForHoleFrameAfter(after); ++frame) {
            // The next turn must wait for a frame newer than this one, or it would look at the
            // same results again.
            after = GetHoleDetectorFrameTick();
            double dx = 0, dy = 0;
            DetectedHole hole;
            if (GetCentredHoleOffset(&dx, &dy, &hole)) {
                if (seen != nullptr) {
                    *seen = hole;
                }
                found = true;
            }
        }
    }
    if (guard) {
        centring = false;
    }
    return found;
}

void MoveToHoleCenter(TFormCNC& window) {
    if (IsPaused() || centring) {
        return;
    }
    centring = true;
    // The second step takes out the offset left by the first, and runs only if the hole was seen
    // again after the first move.
    if (CenterOnHoleStep(window, false)) {
        CenterOnHoleStep(window, false);
    }
    centring = false;
}

void ToggleAutoHoleDetector() {
    if (IsHoleDetectorEnabled()) {
        HoleDetectorOff();
        // Automation depends on the detector's results, so it is ended together with the detector.
        AbortCameraAutomation();
    } else {
        HoleDetectorOn();
    }
}

std::string Add4PointsCalibration(double machineXInch, double machineYInch, double deskXInch,
                                  double deskYInch) {
    const int n = AddCalibrationPoint(machineXInch, machineYInch, deskXInch, deskYInch);
    // A negative number means the point was not taken; whether a transform exists decides which of
    // the two reasons is shown. A second point gives "4 points: 2", and only the fourth adds the
    // ready note.
    if (n < 0) {
        return GetPointTransform() ? "4 points: all points set" : "4 points: no transform";
    }
    return "4 points: " + std::to_string(n) + (n == 4 ? " (transform ready)" : "");
}

void Clear4PointsCalibration() {
    FreePointTransform();
}
