/*
 * Works out the offset and angle between the project's holes and the holes the camera detects, and
 * hands the result to the main window by message. A worker thread started by StartAfrWorker
 * matches the detected holes collected so far, while a scan run by another thread moves the camera
 * over places rich in holes. The two meet in one AfrState through atomic flags and match numbers.
 * A fine pass stops the worker and instead centres the camera on chosen holes, one after another.
 * Either way the outcome goes into the result block under its mutex first and is then announced
 * with its token.
 */
#include "vision/AfrWorker.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "platform/Messages.h"
#include "vision/CameraConfig.h"
#include "vision/HoleDetectorWorker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

namespace {

// Pitch of the area scan's spiral in inch: how far each turn lies outside the one before.
constexpr double kAreaStepX = 0.09, kAreaStepY = 0.066;
constexpr double kLimitProbe = 0.06; // the soft-limit test point lies this far below and left
// Inch added on each side of the box around the usable holes, so that a box around one hole still
// has a width to divide into windows.
constexpr double kScanMargin = 0.05;
// How long the end of a scan waits for the worker's last match at most.
constexpr auto kLastMatchBound = std::chrono::seconds(60);

// One instance serves the worker thread and the threads that call the functions below. Only result
// is guarded by the mutex; the flags are atomic. The context has no lock: it is made before the
// thread starts and destroyed after the join, and in between the worker is the one that changes
// it.
struct AfrState {
    std::mutex resultMutex;
    AfrResultBlock result;
    std::thread worker;
    std::unique_ptr<AfrContext> context;
    // Stays true after WorkerLoop has ended by itself on an accepted result, until StopAfrWorker
    // joins the thread. It therefore means that there is a worker to stop, not that matching still
    // goes on.
    std::atomic<bool> workerRunning{false};
    std::atomic<bool> stopRequest{false}; // the main pass
    std::atomic<bool> workerExit{false};
    // Makes the worker idle without ending it; the fine pass sets it before it stops the worker,
    // so that no new match begins meanwhile.
    std::atomic<bool> hold{false};
    // Set once a result was applied, since the context still holds the project holes as they were
    // before; the worker takes the flag back with its next match.
    std::atomic<bool> reloadProjectHoles{false};
    std::atomic<bool> scanRunning{false};
    // Asks the moving scan to end, where stopRequest asks the matching to end. HandOver sets it
    // too, so a set flag can also mean success.
    std::atomic<bool> scanStopRequest{false};
    std::atomic<bool> accepted{false}; // the worker handed a result over
    // The end of a scan asks for a match over the holes as they stand: the worker numbers its
    // matches as they begin and tells the number of the last one done.
    std::atomic<bool> matchWanted{false};
    std::atomic<uint64_t> matchesBegun{0};
    std::atomic<uint64_t> lastMatchDone{0};
};

AfrState& State() {
    static AfrState state;
    return state;
}

// Rounds halves upward, also below zero: 2.5 gives 3 and -2.5 gives -2. A plain cast would cut
// toward zero and make the step around zero twice as wide.
int32_t RoundSteps(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A hook set in AfrHooks takes the place of the platform's message queue.
bool Post(uint32_t message, intptr_t w, intptr_t l) {
    const AfrHooks& h = GetAfrHooks();
    return h.postMessage ? h.postMessage(message, w, l) : platform::PostMainMessage(message, w, l);
}

void Tty(const std::string& text) {
    if (GetAfrHooks().tty) {
        GetAfrHooks().tty(text);
    }
}

// Without the hook there is no active side, and *side keeps its value; callers must not use it
// after false.
bool ActiveSide(int* side) {
    const AfrHooks& h = GetAfrHooks();
    return h.activeSide && h.activeSide(side);
}

std::vector<ProjectHole> ProjectHolesOf(int side) {
    const AfrHooks& h = GetAfrHooks();
    return h.projectHoles ? h.projectHoles(side) : std::vector<ProjectHole>{};
}

// A camera target in inch, tested at the probe point below and left of it, in machine steps.
bool Reachable(double x, double y) {
    // Without a limits hook every target counts as reachable.
    const AfrHooks& h = GetAfrHooks();
    if (!h.insideLimits) {
        return true;
    }
    // The camera sees the point (steps + offset) / resolution, so the offset is taken off again to
    // get the machine's own position. At 1000 steps an inch a target of x = 1.00 is tested at 940
    // steps less the offset.
    return h.insideLimits(RoundSteps((x - kLimitProbe) * MachineResolutionX) - CameraOffsetStepsX,
                          RoundSteps((y - kLimitProbe) * MachineResolutionY) - CameraOffsetStepsY);
}

// Both diameter bounds are inclusive. The scan layout and the choice of fine holes share this
// test, so a hole outside the bounds is neither aimed at nor measured.
bool Usable(const ProjectHole& h) {
    const HoleRegistrationSettings& s = RegistrationSettings();
    return h.diameter >= s.minHoleDiameter && h.diameter <= s.maxHoleDiameter;
}

std::string ResultLine(const char* prefix, const AfrOutcome& o) {
    // Offsets are kept in inch and the angle in radians; they are converted here for display
    // alone. An offset of 0.01 inch prints as 0.2540 with millimetres on, else as 0.01000.
    const bool mm = GetAfrHooks().millimetres && GetAfrHooks().millimetres();
    const double scale = mm ? 25.4 : 1.0;
    char text[160];
    std::snprintf(text, sizeof text,
                  mm ? "%s %.1f%% (%.4f,%.4f,%.4f\xC2\xB0)\n" : "%s %.1f%% (%.5f,%.5f,%.5f\xC2\xB0)\n",
                  prefix, o.quality, o.offsetX * scale, o.offsetY * scale, o.angle * 180 / std::numbers::pi);
    return text;
}

// An accepted main pass: the machine stopped, the result stored and handed over.
void HandOver(AfrState& s, const AfrOutcome& outcome) {
    // Both flags are read before anything is stopped, because the stopping below changes them and
    // the message at the end must tell how things stood.
    const bool scanning = s.scanRunning.load();
    const bool collecting = AfrHoles().collecting.load();
    SetPause(true);
    FlushMotion();
    if (scanning) {
        FlushMotion();
        // Waits at most 500 x 10 ms, or 5 s, for the scan to notice the request and clear
        // collecting. The bound keeps the worker from hanging when the scan does not get there.
        s.scanStopRequest = true;
        for (int i = 0; i < 500 && AfrHoles().collecting.load(); ++i) {
            Sleep(10);
        }
    }
    Sleep(10);
    FlushMotion();
    // Paused a second time because the scan releases the pause as it winds down. WorkerLoop lifts
    // this one when it ends.
    SetPause(true);
    // Stored before the message is posted, so that whoever receives the token finds the outcome
    // already in place.
    const int64_t token = StoreAfrResult(outcome);
    // undoPending lets one undo step be pushed for the context; further results of the same
    // context push none.
    if (s.context && s.context->undoPending) {
        if (GetAfrHooks().pushUndo) {
            GetAfrHooks().pushUndo();
        }
        s.context->undoPending = false;
    }
    Tty(ResultLine("AFR", outcome));
    // The last argument tells the receiver the origin: 1 for a result found during a collecting
    // scan, 3 for one found without it. The fine pass posts 2.
    Post(kUmAfrExecute, static_cast<intptr_t>(token), scanning && collecting ? 1 : 3);
}

// Matches again whenever there is something new to match, until a result is accepted or workerExit
// is set. An accepted result ends the thread, so the next search needs StopAfrWorker and
// StartAfrWorker.
void WorkerLoop() {
    AfrState& s = State();
    AfrHoles().collecting = true;
    while (!s.workerExit.load()) {
        // stopRequest alone just parks the thread here; it takes workerExit to leave the loop.
        if (s.hold.load() || s.stopRequest.load() || (GetAfrHooks().deskBusy && GetAfrHooks().deskBusy())) {
            Sleep(50);
            continue;
        }
        if (!s.context) {
            break;
        }
        // A match is due when a new hole came in, when the context has holes left to go through,
        // or when the end of a scan asked for one.
        if (!AfrHoles().newHoleSeen.load() && !s.context->MoreHoles() && !s.matchWanted.load()) {
            Sleep(20);
            continue;
        }
        // The request and newHoleSeen are cleared before the snapshot is taken. A hole that
        // arrives during the match sets the flag again and brings another match; clearing
        // afterwards would lose it.
        s.matchWanted = false;
        const uint64_t match = ++s.matchesBegun;
        AfrHoles().newHoleSeen = false;
        int side = 0;
        if (!ActiveSide(&side)) {
            Sleep(50);
            continue;
        }
        // The exchange stands first so that the reload flag is used up even when the side changed
        // as well; one Init covers both.
        if (s.reloadProjectHoles.exchange(false) || side != s.context->Side()) {
            // Init starts the context afresh, so the pending undo is carried across it by hand.
            // Otherwise a reload could change whether HandOver pushes an undo step.
            const bool undo = s.context->undoPending;
            s.context->Init(side, ProjectHolesOf(side));
            s.context->undoPending = undo;
        }
        AfrOutcome outcome;
        // MainPass runs only when CollectDetectedHoles returned true, and is given stopRequest so
        // that it can be told to end early.
        const bool accepted = s.context->CollectDetectedHoles(AfrHoles().Snapshot()) &&
                              s.context->MainPass(&outcome, &s.stopRequest);
        if (accepted) {
            HandOver(s, outcome);
            // accepted must be set before the match number is published. RunAfrPass, seeing the
            // number, then also sees the acceptance; the other way round it could post a failure
            // for a pass that succeeded.
            s.accepted = true;
            s.lastMatchDone = match;
            break;
        }
        s.lastMatchDone = match;
        // Rests up to 21 x 50 ms, about a second, and wakes early for an exit, a new hole or a
        // request.
        for (int i = 0;
             i < 21 && !s.workerExit.load() && !AfrHoles().newHoleSeen.load() && !s.matchWanted.load(); ++i) {
            Sleep(50);
        }
    }
    // Reached on every way out of the loop, so the pause left by HandOver ends here too.
    SetPause(false);
    AfrHoles().collecting = false;
}

// Scan, area scan and fine pass: the busy flag and the view refresh around them.
template <typename F> void Framed(AfrState& s, F run) {
    // The stop request is cleared after the busy flag is set: a request left over from before does
    // not end the new scan, and one made before this point is dropped.
    s.scanRunning = true;
    Post(kUmRefreshView, 0, 0);
    s.scanStopRequest = false;
    run();
    s.scanRunning = false;
    Post(kUmRefreshView, 0, 0);
}

bool ScanStopped(const AfrState& s) {
    return s.scanStopRequest.load() || IsEmStop();
}

void AreaScan(AfrState& s, double widthInch, double heightInch) {
    // The old value is kept because RunAfrPass calls this once per window with collecting already
    // on, and it has to stay on between the windows.
    const bool wasCollecting = AfrHoles().collecting.exchange(true);
    AfrHoles().pauseOnNewHole = true;
    const MachinePosition p = GetMachinePosition();
    const double rate = GetAfrHooks().frameRateFactor ? GetAfrHooks().frameRateFactor() : 1.0;
    // Mean resolution times the set feed and frame rate factor, over 60, at most 240000. With
    // 10000 steps an inch on both axes, a scan feed of 60 and a factor of 1 it is 10000.
    const int32_t feed =
        std::min<int32_t>(240000, static_cast<int32_t>((MachineResolutionX + MachineResolutionY) * 0.5 *
                                                       RegistrationSettings().scanFeed * rate / 60));
    for (const StepPoint& c :
         AreaScanCorners(widthInch, heightInch, p.x, p.y, MachineResolutionX, MachineResolutionY)) {
        // The corners are absolute and were all worked out from the position at the start, so
        // waiting here does not shift them. It lets the stop test below come right before the next
        // move instead of many queued moves ahead.
        WaitMachineIdle();
        const double cx = (c.x + CameraOffsetStepsX) / MachineResolutionX;
        const double cy = (c.y + CameraOffsetStepsY) / MachineResolutionY;
        // The first corner out of reach ends the spiral instead of being skipped, as later corners
        // lie further out still.
        if (!Reachable(cx, cy) || ScanStopped(s)) {
            break;
        }
        MoveAbsolute(c.x, c.y, GetMachinePosition().z, feed, false);
        WaitMachineIdle();
    }
    if (s.scanStopRequest.load()) {
        FlushMotion();
    }
    AfrHoles().pauseOnNewHole = false;
    SetPause(false);
    AfrHoles().collecting = wasCollecting;
}

// The reverse of the camera position worked out in RunAfrPass: inch to steps, less the camera
// offset. Z stays where it is.
void MoveCameraTo(double x, double y) {
    MoveAbsolute(RoundSteps(x * MachineResolutionX) - CameraOffsetStepsX,
                 RoundSteps(y * MachineResolutionY) - CameraOffsetStepsY, GetMachinePosition().z, 0, false);
}

} // namespace

// Handed out by reference to be filled in by the program. Each hook may stay empty: the code here
// tests it before the call and falls back to a default.
AfrHooks& GetAfrHooks() {
    static AfrHooks hooks;
    return hooks;
}

// Returns a copy made while the lock is held, so that outcome and token belong together.
AfrResultBlock AfrCurrentResult() {
    std::lock_guard lock(State().resultMutex);
    return State().result;
}

int64_t StoreAfrResult(const AfrOutcome& outcome) {
    AfrState& s = State();
    std::lock_guard lock(s.resultMutex);
    s.result.outcome = outcome;
    // The token is counted up from what the block holds: StartAfrWorker sets 1, so the first
    // result after it gets 2, and after AfrResultApplied the count goes on from 0.
    return ++s.result.token;
}

void AfrResultApplied() {
    AfrState& s = State();
    {
        std::lock_guard lock(s.resultMutex);
        s.result.token = 0;
    }
    s.reloadProjectHoles = true;
}

bool StartAfrWorker() {
    AfrState& s = State();
    int side = 0;
    // The second test also protects the thread object: assigning to a std::thread that was not
    // joined yet ends the program.
    if (!ActiveSide(&side) || s.workerRunning.load()) {
        return false;
    }
    // Context and flags must be ready before the thread exists, since WorkerLoop reads them at
    // once and leaves when there is no context.
    s.context = std::make_unique<AfrContext>();
    s.context->Init(side, ProjectHolesOf(side));
    s.workerExit = false;
    s.stopRequest = false;
    s.matchWanted = false;
    s.accepted = false;
    s.hold = false;
    s.reloadProjectHoles = false;
    AfrHoles().newHoleSeen = false;
    {
        std::lock_guard lock(s.resultMutex);
        s.result = AfrResultBlock{};
        s.result.token = 1;
    }
    AfrHoles().Clear();
    try {
        s.worker = std::thread(WorkerLoop);
    } catch (const std::system_error&) {
        // No thread could be started: the context goes again and workerRunning was never set, so a
        // later start can be tried.
        s.context.reset();
        return false;
    }
    s.workerRunning = true;
    Tty("AFR ON\n");
    char text[80];
    std::snprintf(text, sizeof text, "AFR %s %i/%i holes\n", side == 1 ? "BOTTOM" : "TOP",
                  s.context->UsableProjectCount(), s.context->ProjectCount());
    Tty(text);
    return true;
}

// Can be called when nothing runs; it then just clears the holes and flags. Never call it from the
// worker itself, which cannot join its own thread.
bool StopAfrWorker() {
    AfrState& s = State();
    s.stopRequest = true;
    // Both flags are needed: stopRequest to cut a running MainPass short, workerExit to end the
    // loop around it.
    s.workerExit = true;
    if (s.worker.joinable()) {
        s.worker.join();
        Tty("AFR OFF\n");
    }
    s.workerRunning = false;
    AfrHoles().pauseOnNewHole = false;
    // Only after the join, because the worker uses the context without a lock.
    s.context.reset();
    // Looked up before the list is cleared, so that the view is refreshed just when there were
    // holes to remove from it.
    const bool hadHoles = !AfrHoles().Snapshot().empty();
    AfrHoles().Clear();
    if (hadHoles) {
        Post(kUmRefreshView, 0, 0);
    }
    return true;
}

void RequestAfrStop() {
    // The scan polls this before each window and each corner, so a move already under way is not
    // cut off by the flag itself.
    State().scanStopRequest = true;
}

bool AfrStopRequested() {
    return State().scanRunning.load() && State().scanStopRequest.load();
}

bool IsAfrBusy() {
    return State().scanRunning.load();
}

bool IsAfrActive() {
    return State().scanRunning.load() || State().workerRunning.load();
}

bool IsAreaScanRunning() {
    // Reads the collecting flag, which WorkerLoop also sets when it starts. It can thus be true
    // while the camera stands still.
    return AfrHoles().collecting.load();
}

void RunAreaScan(double widthInch, double heightInch) {
    AfrState& s = State();
    Framed(s, [&] { AreaScan(s, widthInch, heightInch); });
    // AreaScan puts back the value it found, which may be true; a scan run on its own ends with
    // collecting off in any case.
    AfrHoles().collecting = false;
}

// Visits the planned windows one by one, then gives the worker time to judge what was found. It
// moves no holes and stores no result itself: success is reported by HandOver, and this function
// reports just the failure.
void RunAfrPass() {
    AfrState& s = State();
    int side = 0;
    if (!ActiveSide(&side)) {
        return;
    }
    AfrHoles().collecting = false;
    AfrHoles().Clear();
    const std::vector<ProjectHole> holes = ProjectHolesOf(side);
    if (holes.empty()) {
        return;
    }
    AfrHoles().collecting = true;
    AfrHoles().pauseOnNewHole = true;
    const MachinePosition p = GetMachinePosition();
    const double cameraX = (p.x + CameraOffsetStepsX) / MachineResolutionX;
    const double cameraY = (p.y + CameraOffsetStepsY) / MachineResolutionY;
    const std::vector<ScanPoint> points = LayoutScanPoints(holes, cameraX, cameraY, Reachable);
    bool stopped = false, emergency = false;
    Framed(s, [&] {
        SetPause(true);
        WaitMachineIdle();
        Sleep(150);
        WaitMachineIdle();
        SetPause(false);
        for (const ScanPoint& point : points) {
            // Once seen, an emergency stop is remembered: the rest of the points are passed over
            // without a move, even if the stop is released meanwhile. Reachable is asked again
            // since the layout shifted the points after testing the holes.
            emergency = emergency || IsEmStop();
            if (emergency || !Reachable(point.x, point.y)) {
                continue;
            }
            if (s.scanStopRequest.load()) {
                break;
            }
            SetPause(false);
            MoveCameraTo(point.x, point.y);
            SetPause(false);
            WaitMachineIdle();
            SetPause(false);
            WaitMachineIdle();
            AreaScan(s, point.width, point.height);
            SetPause(false);
        }
        SetPause(false);
        // Also true when the worker accepted a result and HandOver ended the scan. No failure is
        // posted then.
        stopped = s.scanStopRequest.load();
    });
    if (stopped) {
        FlushMotion();
    }
    SetPause(false);
    AfrHoles().collecting = false;
    AfrHoles().pauseOnNewHole = false;
    if (!stopped) {
        // The worker's answer on every hole the scan found, not the end of the scan, decides: a
        // slow worker (a loaded machine) may not have matched the last holes yet, nor holes whose
        // frames came late. It matches again, and again while holes still change.
        const auto start = std::chrono::steady_clock::now();
        uint64_t asked = 0;
        // Without a worker nobody could answer, so the wait is skipped.
        while (s.workerRunning.load() && !s.accepted.load() && !IsEmStop() &&
               std::chrono::steady_clock::now() - start < kLastMatchBound) {
            // Numbers, not a flag, tell a fresh answer from an old one. With 7 matches begun, 8 is
            // asked for: match 7 finishing does not count, as it may have taken its holes before
            // the last ones came.
            const bool answered = asked != 0 && s.lastMatchDone.load() >= asked;
            if (answered && !AfrHoles().newHoleSeen.load()) {
                break;
            }
            // Asks the first time, and again when an answer came but new holes turned up since.
            // While an answer is outstanding it just waits.
            if (asked == 0 || answered) {
                asked = s.matchesBegun.load() + 1;
                s.matchWanted = true;
            }
            DelayWithMessages(20);
        }
        if (!s.accepted.load()) {
            // Stopped by the operator, not failed: the window says which.
            Post(kUmAfrResult, 1, emergency || IsEmStop() ? 1 : 0);
        }
    }
}

// Measures chosen holes singly and combines them without the worker's matching. Returns true when
// a result was posted; any other end posts a failure, except a stop by the operator or a missing
// side.
bool RunAfrFinePass(int precision) {
    AfrState& s = State();
    s.hold = true;
    StopAfrWorker();
    int side = 0;
    if (!ActiveSide(&side)) {
        return false;
    }
    const std::vector<ProjectHole> holes = ProjectHolesOf(side);
    // StopAfrWorker destroyed the shared context, so a local one supplies the centre that the
    // rotation refers to.
    AfrContext context;
    context.Init(side, holes);
    bool posted = false, stopped = false, emergency = false;
    const auto start = std::chrono::steady_clock::now();
    int chosenCount = 0, keptCount = 0;
    Framed(s, [&] {
        const MachinePosition p = GetMachinePosition();
        const std::vector<int> chosen =
            ChooseFineHoles(holes, precision, (p.x + CameraOffsetStepsX) / MachineResolutionX,
                            (p.y + CameraOffsetStepsY) / MachineResolutionY, Reachable);
        chosenCount = static_cast<int>(chosen.size());
        // An angle needs two holes. Returning here leaves posted false, so the failure message
        // below still goes out.
        if (chosen.size() < 2) {
            return;
        }
        Tty("FAFR " + std::to_string(chosen.size()) + " holes\n");
        FlushMotion();
        Sleep(50);
        WaitMachineIdle();
        std::vector<FineMeasurement> kept;
        for (const int i : chosen) {
            emergency = IsEmStop();
            if (s.scanStopRequest.load() || emergency) {
                break;
            }
            const ProjectHole& h = holes[static_cast<size_t>(i)];
            MoveCameraTo(h.x, h.y);
            WaitMachineIdle();
            // Three tries a hole, and a failed centring uses one up. A hole that fails all three
            // is left out, which lowers the quality through keptCount over chosenCount.
            for (int attempt = 0; attempt < 3; ++attempt) {
                DetectedHole seen;
                if (!GetAfrHooks().centreOnHole || !GetAfrHooks().centreOnHole(&seen)) {
                    continue;
                }
                const double dx = std::abs(h.x - seen.x), dy = std::abs(h.y - seen.machineY);
                const double dd = std::abs(h.diameter - 2 * seen.radius);
                // Keeps out a neighbouring hole: the centre may be off by less than 0.025 inch,
                // the diameter by less than 0.005. For a 0.040 hole a measured radius of 0.021
                // passes (0.002 off), 0.023 does not (0.006 off).
                if (std::hypot(dx, dy) < 0.025 && dd < 0.005) {
                    // The centred measurement carries no roundness: every accepted one weighs 100 %.
                    kept.push_back({h, seen.x, seen.machineY, 2 * seen.radius, 100.0});
                    LogPrintf("[#%i] (%.5f,%.5f)(%.5f,%.5f) delta_mil(X%.2f,Y%.2f,D%.2f)\n", i, h.x, h.y,
                              seen.x, seen.machineY, dx * 1000, dy * 1000, dd * 1000);
                    break;
                }
            }
        }
        stopped = s.scanStopRequest.load();
        if (stopped) {
            FlushMotion();
            return;
        }
        // What an emergency stop cut short is no measurement to combine.
        emergency = emergency || IsEmStop();
        if (emergency) {
            return;
        }
        keptCount = static_cast<int>(kept.size());
        AfrOutcome outcome;
        if (!CombineFineMeasurements(kept, chosenCount, context.CentreX(), context.CentreY(), &outcome)) {
            Tty("FAFR FAIL\n");
            return;
        }
        // CombineFineMeasurements does not know the side, so it is filled in before the outcome is
        // stored.
        outcome.side = side;
        const int64_t token = StoreAfrResult(outcome);
        if (GetAfrHooks().pushUndo) {
            GetAfrHooks().pushUndo();
        }
        Post(kUmAfrExecute, static_cast<intptr_t>(token), 2);
        Tty(ResultLine("FAFR", outcome));
        posted = true;
    });
    LogPrintf("Fine Fiducial: %i ms (%i/%i)\n",
              static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count()),
              keptCount, chosenCount);
    if (!posted && !stopped) {
        Post(kUmAfrResult, 2, emergency || IsEmStop() ? 1 : 0);
    }
    s.hold = false;
    return posted;
}

void AbortCameraAutomation() {
    AfrState& s = State();
    // Read first, because the lines below clear these flags and the refresh at the end depends on
    // it.
    const bool active = s.scanRunning.load() || AfrHoles().collecting.load();
    if (active) {
        s.stopRequest = true;
        s.scanStopRequest = true;
        Sleep(20);
        if (AfrHoles().collecting.load()) {
            FlushMotion();
        }
        // Clearing this also ends the wait in HandOver, which the join in StopAfrWorker would
        // otherwise have to sit out.
        AfrHoles().collecting = false;
    }
    HoleDetectorOff();
    StopAfrWorker();
    if (active) {
        Post(kUmRefreshView, 0, 0);
    }
}

std::vector<StepPoint> AreaScanCorners(double widthInch, double heightInch, int32_t x, int32_t y,
                                       double resolutionX, double resolutionY) {
    // Whole pitches that fit each side; the sign of the size does not matter. The smaller number
    // gives the turns, the surplus of the longer side stretches each leg.
    const int nx = RoundSteps(std::abs(widthInch) / kAreaStepX);
    const int ny = RoundSteps(std::abs(heightInch) / kAreaStepY);
    int count;
    double extraX = 0, extraY = 0;
    if (nx < ny) {
        count = nx;
        extraY = (ny - nx) * kAreaStepY;
    } else {
        count = ny;
        extraX = (nx - ny) * kAreaStepX;
    }
    const int32_t tx = RoundSteps(kAreaStepX * resolutionX), ty = RoundSteps(kAreaStepY * resolutionY);
    const int32_t ex = RoundSteps(extraX * resolutionX), ey = RoundSteps(extraY * resolutionY);
    std::vector<StepPoint> corners;
    // Each round adds one leg in x and one in y, with the direction changing and the length
    // growing by a pitch. For 0.18 x 0.198 inch at 1000 steps from (0,0): nx 2, ny 3, tx 90, ty
    // 66, ex 0, ey 66. The corners are (0,0), (0,33), (90,33), (90,-99), (-90,-99), (-90,99),
    // (180,99), (180,-165).
    for (int k = 0; k <= count + 1; ++k) {
        const int32_t g = (k % 2 == 0) ? -1 : 1;
        x += g * (ex + k * tx) - (k == 0 ? ex : 0);
        corners.push_back({x, y});
        y += g * (-ey - k * ty) - (k == 0 ? ey / 2 : 0);
        corners.push_back({x, y});
    }
    return corners;
}

namespace {

struct Box {
    double x0, y0, x1, y1;
};

// The best w x h window inside a cell: the most holes, then the centroid nearest the cell centre.
bool BestWindow(std::span<const ProjectHole> holes, const std::vector<uint8_t>& ok, const Box& cell, double w,
                double h, ScanPoint* out) {
    // Number of half-window steps that fit the cell. A cell 1.0 wide and a window of 0.5 give 4,
    // so windows start at 0, 0.2, 0.4, 0.6 and 0.8 of the cell.
    const int a = RoundSteps(2 * (cell.x1 - cell.x0) / w), b = RoundSteps(2 * (cell.y1 - cell.y0) / h);
    if (a < 0 || b < 0) {
        return false;
    }
    const double mx = (cell.x0 + cell.x1) / 2, my = (cell.y0 + cell.y1) / 2;
    int bestCount = -1;
    double bestDistance = 0;
    for (int i = 0; i <= a; ++i) {
        for (int j = 0; j <= b; ++j) {
            const double sx = cell.x0 + i * (cell.x1 - cell.x0) / (a + 1);
            const double sy = cell.y0 + j * (cell.y1 - cell.y0) / (b + 1);
            // A window starting near the far edge is cut off at the cell, so that holes of the
            // next cell are not counted twice.
            const double ex = std::min(sx + w, cell.x1), ey = std::min(sy + h, cell.y1);
            int count = 0;
            double cx = 0, cy = 0;
            for (size_t k = 0; k < holes.size(); ++k) {
                if (ok[k] && holes[k].x >= sx && holes[k].x <= ex && holes[k].y >= sy && holes[k].y <= ey) {
                    ++count;
                    cx += holes[k].x;
                    cy += holes[k].y;
                }
            }
            // An empty window has no centroid, and dividing by its count would fail; its middle
            // stands in.
            if (count > 0) {
                cx /= count;
                cy /= count;
            } else {
                cx = (sx + ex) / 2;
                cy = (sy + ey) / 2;
            }
            const double distance = std::hypot(cx - mx, cy - my);
            // Starting from -1, the first window is taken whatever it holds. At equal count and
            // distance the later window wins.
            if (count > bestCount || (count == bestCount && distance <= bestDistance)) {
                bestCount = count;
                bestDistance = distance;
                *out = ScanPoint{cx, cy, w, h, count};
            }
        }
    }
    return bestCount > 0;
}

} // namespace

std::vector<ScanPoint> LayoutScanPoints(std::span<const ProjectHole> holes, double cameraX, double cameraY,
                                        const std::function<bool(double x, double y)>& reachable) {
    std::vector<uint8_t> ok(holes.size(), 0);
    // Starts inside out so that the first hole sets all four edges. If no hole is usable and
    // reachable it stays that way, which the test below recognises.
    Box area{1e300, 1e300, -1e300, -1e300};
    for (size_t i = 0; i < holes.size(); ++i) {
        if (Usable(holes[i]) && reachable(holes[i].x, holes[i].y)) {
            ok[i] = 1;
            area = {std::min(area.x0, holes[i].x), std::min(area.y0, holes[i].y),
                    std::max(area.x1, holes[i].x), std::max(area.y1, holes[i].y)};
        }
    }
    if (area.x0 > area.x1) {
        return {};
    }
    area = {area.x0 - kScanMargin, area.y0 - kScanMargin, area.x1 + kScanMargin, area.y1 + kScanMargin};
    // From the camera to the middle of the hole pattern. Taken off every point, it lays the plan
    // around where the camera stands: with the middle at x = 5 and the camera at 4, a window at
    // 5.2 is visited at 4.2. The operator's starting position therefore matters.
    const double sx = (area.x0 + area.x1) / 2 - cameraX, sy = (area.y0 + area.y1) / 2 - cameraY;
    const double window = RegistrationSettings().scanWindow;
    const double width = area.x1 - area.x0, height = area.y1 - area.y0;
    // One or two windows each way. With a window of 1.0 a width of 1.4 gives one, widened to 1.4
    // to cover everything; a width of 1.6 gives two cells of 0.8 with a window of 1.0 each.
    const int nx = std::clamp(RoundSteps(width / window), 1, 2),
              ny = std::clamp(RoundSteps(height / window), 1, 2);
    const double w = nx == 1 ? std::max(window, width) : window,
                 h = ny == 1 ? std::max(window, height) : window;
    std::vector<ScanPoint> points;
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            const Box cell{area.x0 + i * width / nx, area.y0 + j * height / ny,
                           area.x0 + (i + 1) * width / nx, area.y0 + (j + 1) * height / ny};
            ScanPoint p;
            if (BestWindow(holes, ok, cell, w, h, &p)) {
                p.x -= sx;
                p.y -= sy;
                points.push_back(p);
            }
        }
    }
    // Two holes at a distance no other pair has: worth a look of their own.
    double maxDistance = 0;
    int twins = 0;
    size_t endA = 0, endB = 0;
    const float tolerance = RegistrationSettings().distanceTolerance;
    for (size_t i = 0; i < holes.size(); ++i) {
        // Tested at the shifted place, because that is where the camera would go for this hole.
        if (!Usable(holes[i]) || !reachable(holes[i].x - sx, holes[i].y - sy)) {
            continue;
        }
        for (size_t j = i + 1; j < holes.size(); ++j) {
            if (!Usable(holes[j]) || !reachable(holes[j].x - sx, holes[j].y - sy)) {
                continue;
            }
            const double d = std::hypot(holes[i].x - holes[j].x, holes[i].y - holes[j].y);
            if (d > maxDistance) {
                maxDistance = d;
                twins = 0;
                endA = i;
                endB = j;
            } else if (maxDistance - d <= tolerance) {
                ++twins;
            }
        }
    }
    // Windows with the most holes come first, so that the worker may accept a result before the
    // rest is scanned. Equal counts keep their order.
    std::stable_sort(points.begin(), points.end(),
                     [](const ScanPoint& a, const ScanPoint& b) { return a.holes > b.holes; });
    // Appended after the sort and so visited last. The tolerance test also rules out the case of
    // no pair at all, where both indices are still 0.
    if (twins == 0 && maxDistance > tolerance) {
        LogPrintf("UNIQUE MAX DISTANCE %f\n", maxDistance);
        points.push_back({holes[endA].x - sx, holes[endA].y - sy, w, h, 1});
        points.push_back({holes[endB].x - sx, holes[endB].y - sy, w, h, 1});
    }
    std::vector<ScanPoint> kept;
    for (size_t i = 0; i < points.size(); ++i) {
        bool close = false;
        for (size_t j = 0; j < points.size() && !close; ++j) {
            close = j != i && std::abs(points[i].x - points[j].x) < points[i].width / 2 &&
                    std::abs(points[i].y - points[j].y) < points[i].height / 2;
        }
        if (!close) {
            kept.push_back(points[i]);
        }
    }
    return kept;
}

// Picks holes spread over the board and over the drill sizes, then orders them for a short way.
// The result holds indices into holes, without duplicates, and is empty when nothing is usable and
// reachable.
std::vector<int> ChooseFineHoles(std::span<const ProjectHole> holes, int precision, double cameraX,
                                 double cameraY, const std::function<bool(double x, double y)>& reachable) {
    precision = std::clamp(precision, 0, 3);
    LogPrintf("FiducialPrecision: %i\n", precision);
    std::vector<int> chosen;
    std::vector<uint8_t> taken(holes.size(), 0);
    if (holes.empty()) {
        return chosen;
    }
    Box box{1e300, 1e300, -1e300, -1e300};
    std::vector<int> classes;
    for (const ProjectHole& h : holes) {
        box = {std::min(box.x0, h.x), std::min(box.y0, h.y), std::max(box.x1, h.x), std::max(box.y1, h.y)};
        if (Usable(h)) {
            // Sorts diameters into classes 0.002 inch wide: 0.0400 and 0.0405 both give 20, 0.0415
            // gives 21.
            classes.push_back(RoundSteps(h.diameter * 500));
        }
    }
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    if (precision == 3) {
        for (size_t i = 0; i < holes.size(); ++i) {
            if (Usable(holes[i]) && reachable(holes[i].x, holes[i].y)) {
                chosen.push_back(static_cast<int>(i));
            }
        }
    } else {
        const int n = 3 + precision;
        const int limit = precision == 0 ? 18 : (precision == 1 ? 32 : 50);
        // The corners of the board come first, then a grid of 3, 4 or 5 nodes a side. Four nodes
        // give at most four holes a class, so the first cap is never reached; 3 classes make it
        // 16. The second limit counts the corner holes too.
        const std::pair<int, int> grids[2] = {{2, 4 * static_cast<int>(classes.size()) + 4}, {n, limit}};
        for (const auto& [size, cap] : grids) {
            const double stepX = (box.x1 - box.x0) / (size - 1), stepY = (box.y1 - box.y0) / (size - 1);
            // Half the diagonal of one mesh: a hole further away belongs to another node. Size is
            // at least 2, so the divisions above are sound even for a board of one hole, where
            // reach is 0.
            const double reach = 0.5 * std::hypot(stepX, stepY);
            // Classes were sorted upward, so this runs from the largest diameter down, and the big
            // holes get their places before the limit is reached.
            for (auto c = classes.rbegin(); c != classes.rend(); ++c) {
                for (int gx = 0; gx < size && static_cast<int>(chosen.size()) <= cap; ++gx) {
                    for (int gy = 0; gy < size && static_cast<int>(chosen.size()) <= cap; ++gy) {
                        const double nodeX = box.x0 + gx * stepX, nodeY = box.y0 + gy * stepY;
                        int best = -1;
                        double bestDistance = reach;
                        for (size_t i = 0; i < holes.size(); ++i) {
                            const ProjectHole& h = holes[i];
                            // taken holds over both grids and all nodes, so that a hole near two
                            // nodes is measured once.
                            if (taken[i] || !Usable(h) || RoundSteps(h.diameter * 500) != *c ||
                                !reachable(h.x, h.y)) {
                                continue;
                            }
                            const double d = std::hypot(h.x - nodeX, h.y - nodeY);
                            if (d <= bestDistance) {
                                bestDistance = d;
                                best = static_cast<int>(i);
                            }
                        }
                        if (best >= 0) {
                            taken[static_cast<size_t>(best)] = 1;
                            chosen.push_back(best);
                        }
                    }
                }
            }
        }
    }
    // Nearest-neighbour tour from the camera.
    std::vector<int> tour;
    double x = cameraX, y = cameraY;
    // Each step goes to the hole nearest the last one and removes it from chosen, which ends the
    // loop. From x = 0, holes at 3, 1 and 2 are visited as 1, 2, 3.
    while (!chosen.empty()) {
        auto next = std::min_element(chosen.begin(), chosen.end(), [&](int a, int b) {
            return std::hypot(holes[a].x - x, holes[a].y - y) < std::hypot(holes[b].x - x, holes[b].y - y);
        });
        tour.push_back(*next);
        x = holes[*next].x;
        y = holes[*next].y;
        chosen.erase(next);
    }
    return tour;
}

// Solves the transform for each pair of measured holes and averages the answers by weight. False
// leaves *outcome untouched.
bool CombineFineMeasurements(std::span<const FineMeasurement> kept, int chosen, double c0x, double c0y,
                             AfrOutcome* outcome) {
    double sumC = 0, sumAngle = 0, sumX = 0, sumY = 0, sumDistance = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        for (size_t j = i + 1; j < kept.size(); ++j) {
            const FineMeasurement& a = kept[i];
            const FineMeasurement& b = kept[j];
            PairMatch m{static_cast<float>(a.project.x),
                        static_cast<float>(a.project.y),
                        static_cast<float>(b.project.x),
                        static_cast<float>(b.project.y),
                        static_cast<float>(a.project.diameter),
                        static_cast<float>(b.project.diameter),
                        static_cast<float>(a.x),
                        static_cast<float>(a.y),
                        static_cast<float>(b.x),
                        static_cast<float>(b.y),
                        static_cast<float>(a.diameter),
                        static_cast<float>(b.diameter)};
            if (!SolvePairTransform(m, c0x, c0y)) {
                continue;
            }
            const double distance = std::hypot(a.project.x - b.project.x, a.project.y - b.project.y);
            // Distant pairs count more, because the same error in a hole's position turns a long
            // line by a smaller angle than a short one.
            const double c = (a.weight + b.weight) * distance;
            sumC += c;
            sumAngle += c * m.angle;
            sumX += c * m.offsetX;
            sumY += c * m.offsetY;
            sumDistance += distance;
        }
    }
    // Covers fewer than two holes and no solvable pair, where the divisions below would be by
    // zero.
    if (sumC <= 0.0001 || chosen <= 0) {
        return false;
    }
    outcome->angle = sumAngle / sumC;
    outcome->offsetX = sumX / sumC;
    outcome->offsetY = sumY / sumC;
    outcome->centreX = c0x;
    outcome->centreY = c0y;
    // Half the sum of weights per distance is the mean weight of a hole, which is then scaled by
    // the share of holes found. With every weight 100 and 4 of 5 holes kept it is 0.5 x 200 x 4 /
    // 5 = 80 per cent.
    outcome->quality = 0.5 * sumC / sumDistance * static_cast<double>(kept.size()) / chosen;
    outcome->matched = static_cast<int32_t>(kept.size());
    LogPrintf("offset_mil (%f, %f) angle: %f\n", outcome->offsetX * 1000, outcome->offsetY * 1000,
              outcome->angle * 180 / std::numbers::pi);
    return true;
}
