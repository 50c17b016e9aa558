/*
 * Computes the skew correction angle from two measured diagonals and saves it, and homes the
 * paired X and A motors. ComputeSquareness works only on its arguments, so the caller passes in
 * the correction that CurrentSquarenessCorrection read; SaveSquarenessAngle repeats the
 * computation before it stores anything. HomeXA wraps HomeXASequence, which drives both motors
 * through SoftMoveXA_Ex2. The machine is reached partly through the shared hooks, which must be
 * set beforehand: an unset one makes the homing fail.
 */
#include "machine/ui/Squareness.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineSpeeds.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/ToolChanger.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<bool> HomeXAInProgress{false};

// A point in counts of 1e-8 inch, 64 bits wide so that a whole desk fits.
struct Counts {
    int64_t x, y;
};

// With the correction on, x gains a share of y, and y shrinks by cosA; y / ry * rx converts y
// steps to x steps. With rx = ry, sinA 0.01 and cosA 0.99995, the point (1, 2) inch becomes
// 102000000 and 199990000 counts. In 32 bits the range would end near 21.47 inch.
Counts ToCounts(double x, double y, const SquarenessCorrectionState& c) {
    Counts p{static_cast<int64_t>(std::trunc(x * 1e8)), static_cast<int64_t>(std::trunc(y * 1e8))};
    if (c.on) {
        const double yy = double(p.y);
        p = {static_cast<int64_t>(std::floor(yy / c.ry * c.sinA * c.rx + double(p.x) + 0.5)),
             static_cast<int64_t>(std::floor(yy * c.cosA + 0.5))};
    }
    return p;
}

} // namespace

SquarenessCorrectionState CurrentSquarenessCorrection() {
    SquarenessCorrectionState c;
    // Held until the return, so that the switch, the sine and cosine and both resolutions belong
    // to the same state.
    LinkLockGuard g;
    const LinkState& s = Link();
    c.on = s.encoder.square.on;
    c.sinA = s.encoder.square.sinT;
    c.cosA = s.encoder.square.cosT;
    c.rx = s.encoder.rx;
    c.ry = s.encoder.ry;
    return c;
}

SquarenessResult ComputeSquareness(const SquarenessPoints& p, const SquarenessCorrectionState& correction) {
    SquarenessResult r;
    std::string& log = r.log;
    log += FormatText("[a1] %.6f %.6f\r\n", p.xa1, p.ya1);
    log += FormatText("[a2] %.6f %.6f\r\n", p.xa2, p.ya2);
    log += FormatText("[b1] %.6f %.6f\r\n", p.xb1, p.yb1);
    log += FormatText("[b2] %.6f %.6f\r\n", p.xb2, p.yb2);
    const double dx1 = p.xa2 - p.xa1, dy1 = p.ya2 - p.ya1, d1 = std::sqrt(dx1 * dx1 + dy1 * dy1);
    const double dx2 = p.xb2 - p.xb1, dy2 = p.yb2 - p.yb1, d2 = std::sqrt(dx2 * dx2 + dy2 * dy2);
    const double dd = std::fabs(d1 - d2);
    log += FormatText("dx1 = %.6f, dy1 = %.6f, D1 = %.6f  %s\r\n", dx1, dy1, d1, d1 < 0.2 ? "err" : "");
    log += FormatText("dx2 = %.6f, dy2 = %.6f, D2 = %.6f  %s\r\n", dx2, dy2, d2, d2 < 0.2 ? "err" : "");
    log += FormatText("dD = %.6f (%.2f um)  %s\r\n", dd, dd * 25.4 * 1000, dd > 0.2 ? "err" : "");
    const Counts a1 = ToCounts(p.xa1, p.ya1, correction), a2 = ToCounts(p.xa2, p.ya2, correction);
    const Counts b1 = ToCounts(p.xb1, p.yb1, correction), b2 = ToCounts(p.xb2, p.yb2, correction);
    // The plausibility limits use the raw measured lengths; the corrected counts serve the angle
    // alone.
    bool invalid = dd > 0.2 || d2 < 0.2 || d1 < 0.2;
    double g = 0, ex1 = 0, ey1 = 0, ex2 = 0, ey2 = 0;
    if (!invalid) {
        ex1 = double(a2.x - a1.x) / 1e8;
        ey1 = double(a2.y - a1.y) / 1e8;
        ex2 = double(b2.x - b1.x) / 1e8;
        ey2 = double(b2.y - b1.y) / 1e8;
        // A skew with sine s changes a squared length to ex² + ey² + 2·ex·ey·s. Setting both
        // diagonals equal and solving for s gives the fraction below, with g as its divisor. g
        // vanishes when both products ex·ey agree, as for two parallel diagonals of the same
        // length, and that must be refused before the division.
        g = 2 * (ex2 * ey2 - ex1 * ey1);
        invalid = std::fabs(g) <= 1e-18;
    }
    if (invalid) {
        log += "err: invalid coordinates\r\n";
    } else {
        // Example: diagonals (4, 4) and (4.02, -4) give g = -64.16 and s = -0.1604 / -64.16 =
        // 0.0025. That is about 0.14324 degrees, and the text becomes "-0.143254".
        const double s = (ex1 * ex1 + ey1 * ey1 - ex2 * ex2 - ey2 * ey2) / g;
        // Outside this range asin has no result; the angle text then stays "-" and valid stays
        // false.
        if (std::fabs(s) <= 1) {
            const double angle = std::asin(s) * 180.0 / M_PI;
            // The sign is turned because the text is the correction, not the skew found. The value
            // is rounded to steps of 1/32767 degree. An angle beyond 60 degrees still gets its
            // text, but not valid.
            r.angleText = FormatText("%.6f", -std::floor(angle * 32767 + 0.5) / 32767);
            log += FormatText("calculated angle = %s  %s\r\n", r.angleText.c_str(),
                              std::fabs(angle) > 60 ? "err" : "");
            r.valid = std::fabs(angle) <= 60;
        }
    }
    log += "\r\n";
    return r;
}

std::string SquarenessCoordinateText(double inch, bool metric) {
    // printf rounds already: a further half step would move every shown value up by one digit.
    return metric ? FormatText("%.3f", inch * 25.4) : FormatText("%.6f", inch);
}

double SquarenessCoordinateValue(const std::string& text, bool metric) {
    // Only the first 127 characters are parsed. A metric text carries three decimals, so reading
    // back a shown value returns it rounded to 0.001 mm.
    const double v = ParseIniDouble(std::string_view(text).substr(0, 127));
    return metric ? v / 25.4 : v;
}

SquarenessPoints& MeasuredSquarenessPoints() {
    static SquarenessPoints points;
    return points;
}

SquarenessSave SaveSquarenessAngle(const SquarenessPoints& points,
                                   const SquarenessCorrectionState& correction) {
    const SquarenessResult r = ComputeSquareness(points, correction);
    if (!r.valid) {
        PlayBeep(0);
        return SquarenessSave::Invalid;
    }
    // Parses the shown text, so the stored angle is the rounded one the user saw, narrowed to
    // float.
    const float angle = static_cast<float>(ParseIniDouble(std::string_view(r.angleText).substr(0, 255)));
    if (!SetSetupBlockAngle(angle)) {
        // points may refer to this same object, so it must not be read after the clearing.
        MeasuredSquarenessPoints() = {};
        return SquarenessSave::Unchanged;
    }
    BeginWaitCursor();
    const bool ok = WriteSetupBlockToFlash(false);
    EndWaitCursor();
    if (!ok)
        return SquarenessSave::FlashError;
    MeasuredSquarenessPoints() = {};
    return SquarenessSave::Written;
}

// ---- X/A homing ----------------------------------------------------------------------------------

void XAMoveRates(int32_t x, int32_t a, int32_t rate, int32_t& xRate, int32_t& aRate) {
    // The motor with the longer way gets the higher rate so that both finish together, limited to
    // 1.25 times; the other keeps the given rate. At rate 1000, x 1100 and a 1000 give xRate 1100;
    // x 900 and a 1000 give aRate 1111; x 2000 and a 1000 stop at xRate 1250.
    xRate = aRate = rate;
    if (x == a || x == 0)
        return;
    // a = 0 would divide by zero; the 2.0 stands for a large ratio and leads to the 1.25 limit.
    const double r = a == 0 ? 2.0 : std::fabs(double(x)) / std::fabs(double(a));
    if (r >= 1.25)
        xRate = static_cast<int32_t>(std::floor(rate * 1.25 + 0.5));
    else if (r <= 0.8)
        aRate = static_cast<int32_t>(std::floor(rate / 0.8 + 0.5));
    else if (r >= 1.0)
        xRate = static_cast<int32_t>(std::floor(rate * r + 0.5));
    else
        aRate = static_cast<int32_t>(std::floor(rate / r + 0.5));
}

HomeXAHooks& GetHomeXAHooks() {
    static HomeXAHooks hooks;
    return hooks;
}

bool IsHomeXAInProgress() {
    return HomeXAInProgress.load();
}

bool SoftMoveXA_Ex2(int32_t x, int32_t a, int32_t rate, bool direction, int32_t timeoutMs) {
    LogPrintf("SoftMoveXA_Ex2 (%i, %i, %isps, %i, %ims)", x, a, rate, direction ? 1 : 0, timeoutMs);
    bool accepted = true;
    // With both counts zero no command is sent, yet the wait for the done report below still runs.
    if (x != 0 || a != 0) {
        XAMoveRequest request;
        XAMoveRates(x, a, rate, request.xRate, request.aRate);
        request.xSteps = x;
        request.aSteps = a;
        request.xDirection = request.aDirection = direction;
        request.xMark = x != 0 ? 0x20 : 0;
        request.aMark = a != 0 ? 0x80 : 0;
        const HomeXAHooks& h = GetHomeXAHooks();
        // An empty hook is tested first because calling an empty std::function throws; it counts
        // as a refused move, which returns false without polling.
        accepted = h.sendXAMove && h.sendXAMove(request);
        DelayWithMessages(20);
        if (accepted)
            DelayWithMessages(100);
    }
    bool done = false;
    if (accepted) {
        const uint32_t start = platform::SystemTickMs();
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. The done report is asked before the time, so it is read at least once even
        // with a time-out of 0.
        const auto& isDone = GetHomeXAHooks().xaMoveDone;
        // Without a done report the wait runs into its time-out.
        while (!(done = isDone && isDone()) && int32_t(platform::SystemTickMs() - start) < timeoutMs)
            DelayWithMessages(5);
    }
    LogPrintf(" = %s\n", done ? "OK" : "FAIL");
    return done;
}

namespace {

// Converts inches per minute to steps per second, using the mean of the first two resolutions: at
// 10000 steps per inch, 6 gives 1000.
int32_t RateFor(double ipm) {
    const MotionSettings m = GetMotionSettings();
    return static_cast<int32_t>(std::floor((m.resolution[0] + m.resolution[1]) * 0.5 * ipm / 60 + 0.5));
}

// Returns early on any failed step and leaves homingCounter at 1; HomeXA resets it for every exit.
bool HomeXASequence(bool showInfo) {
    const HomeXAHooks& h = GetHomeXAHooks();
    if (!h.homeXYAndFocusHeight || !h.homeXYAndFocusHeight())
        return false;
    Machine().homingCounter = 1;
    Machine().stopRequested = false;
    const MotionSettings m = GetMotionSettings();
    const double rx = m.resolution[0], ry = m.resolution[1];
    const struct MachinePosition at = GetMachinePosition();
    MoveAndVerifyWithRetry(static_cast<int32_t>(std::trunc(-5.0 * rx)), at.y, at.z,
                           std::min(static_cast<int32_t>(std::trunc((rx + ry) * 0.5 * 30 / 60)), 240000), 20);
    const double backIpm[3] = {4, 1, 0.5};
    // Each pass moves off in the positive direction and returns more slowly. At 10000 steps per
    // inch the ways off are 2362, 393 and 393 steps. The return asks for a full inch, but in the
    // last pass 15 s at 0.5 inch per minute cover just 0.125 inch, so the done report has to come
    // well before the whole way is run.
    for (int pass = 0; pass < 3; ++pass) {
        const int32_t d =
            static_cast<int32_t>(std::trunc((pass == 0 ? 0.2362204724409449 : 0.03937007874015748) * rx));
        if (!SoftMoveXA_Ex2(d, d, RateFor(pass == 0 ? 6 : 2), d < 0, 15000))
            return false;
        const int32_t e = static_cast<int32_t>(std::trunc(-rx));
        if (!SoftMoveXA_Ex2(e, e, RateFor(backIpm[pass]), true, 15000))
            return false;
    }
    if (showInfo)
        LogPrintf("X/A homing: switches found\n");
    DelayWithMessages(50);
    const int32_t base = static_cast<int32_t>(std::trunc(0.1968503937007874 * rx));
    // Micrometres to steps, rounded. The motors then differ by exactly delta, and neither moves
    // less than base: at 10000 steps per inch, 127 um gives 50, so x 2018 and a 1968; -127 um
    // gives x 1968 and a 2018.
    const int32_t delta = static_cast<int32_t>(std::floor(h.deltaXAum * rx / 25400 + 0.5));
    if (!SoftMoveXA_Ex2(base + std::max(delta, 0), base - std::min(delta, 0), RateFor(5), false, 15000))
        return false;
    if (showInfo)
        LogPrintf("X/A homing: offset applied\n");
    DelayWithMessages(50);
    Machine().homingCounter = 0;
    return h.homeXGuarded && h.homeXGuarded();
}

} // namespace

bool HomeXA(bool showInfo) {
    HomeXAInProgress = true;
    BeginWaitCursor();
    const bool ok = HomeXASequence(showInfo);
    EndWaitCursor();
    HomeXAInProgress = false;
    // Repeated here because a failed sequence returns before its own reset.
    Machine().homingCounter = 0;
    return ok;
}
