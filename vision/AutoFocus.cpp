#include "vision/AutoFocus.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineSpeeds.h"
#include "vision/CameraConfig.h"
#include "vision/FocusIndex.h"
#include "vision/FrameDemand.h"
#include "vision/FrameGrabCallback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

std::atomic<int32_t> LastAutoFocusZ{static_cast<int32_t>(0xC0000000u)};

namespace {

constexpr double kScanTopInch = 0.984251968503937; // 25 mm
constexpr double kFirstStepInch = 0.008;
constexpr double kLastStepInch = 0.0026666666666666666; // 1/375 inch
constexpr double kNearBandInch = 0.1968503937007874;    // 5 mm
// A focus index the scan takes for the sharp band: past it the scan is cut once the index falls.
constexpr int32_t kClearPeakIndex = 301;

int32_t Round(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

int32_t RateFor(double inchPerMinute) {
    return std::min(static_cast<int32_t>(MachineResolutionZ * inchPerMinute / 60), 240000);
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int32_t DefaultFocusSpeed() {
    return RateFor(10);
}

uint32_t FreshIndexWaitTicks(double fps) {
    constexpr double kFramePeriods = 8, kShortestMs = 300, kLongestMs = 3000;
    const double ms = fps > 0 ? std::clamp(kFramePeriods * 1000 / fps, kShortestMs, kLongestMs) : kShortestMs;
    return static_cast<uint32_t>(ms / 2);
}

int32_t FocusScanFeed(int32_t baseFeed, double fps) {
    int32_t feed = baseFeed;
    if (fps > 9.0)
        feed = std::min(Round(feed * fps / 9), RateFor(18));
    else if (fps <= 6.0)
        feed = Round(feed * fps / 9);
    feed = std::max(feed, RateFor(5));
    // Frames farther apart than the refinement's first step may all miss the sharp band, and the
    // scan's best frame is then a blurred one too far from the focus for the refinement to reach
    // it: a slow camera (a loaded machine draws a frame or two a second) slows the scan. An unknown
    // frame rate leaves the rate as it is.
    if (fps > 0.0)
        feed = std::min(
            feed, std::max(1, static_cast<int32_t>(fps * (Round(MachineResolutionZ * kFirstStepInch) + 1))));
    return feed;
}

bool AutoFocusRun::RunAutoFocus() {
    if (host_.machineBusy())
        return false;
    return RunAutoFocusProcedure(0, 0);
}

bool AutoFocusRun::RunAutoFocusNearZ() {
    if (host_.machineBusy())
        return false;
    const int32_t band = Round(MachineResolutionZ * kNearBandInch);
    const int32_t z = Z();
    return RunAutoFocusProcedure(z - band, z + band);
}

void AutoFocusRun::RequestStop() {
    stopRequest = true;
    if (host_.flushMotion)
        host_.flushMotion();
}

bool AutoFocusRun::RunAutoFocusProcedure(int32_t lowZ, int32_t highZ) {
    if (procedureRunning || running)
        return false;
    if (host_.bottomCameraActive() || host_.machineX() <= Round(MachineResolutionX * 2.5))
        return false;
    procedureRunning = true;
    if (host_.leaveUpperSwitch)
        host_.leaveUpperSwitch();
    AutoFocus(lowZ, highZ);
    if (host_.startResolutionCalibration)
        host_.startResolutionCalibration();
    if (host_.procedureEnded)
        host_.procedureEnded();
    procedureRunning = false;
    return true;
}

void AutoFocusRun::TrackBestFocus() {
    const bool painted = host_.takeFramePainted();
    // Every frame measured since the last look, not only the last one: a busy UI thread looks less
    // often than the camera measures, and the sharp frame may be one it never painted.
    const std::vector<FocusMeasurement> measured = FocusMeasurementsSince(trackedMeasurements_);
    if (trackingSuspended || (!painted && measured.empty()))
        return;
    for (const auto& [z, index] : measured) {
        LogPrintf("z = %i fi = %i\n", z, index);
        scanFrameZ_.push_back(z);
        if (index > bestFocusIndex) {
            bestFocusIndex = index;
            bestFocusZ = z;
            LogPrintf("  BEST z = %i fi = %i\n", z, index);
        } else if (bestFocusIndex >= kClearPeakIndex && running && host_.framesPerSecond() >= 2.0 &&
                   bestFocusIndex * 0.4 > index) {
            host_.flushMotion();
            break;
        }
    }
}

bool AutoFocusRun::WaitForNextFocusIndex() {
    // Frames that may pass without a fresh index before the wait gives up (the machine did not
    // come to rest where it reports).
    constexpr int32_t kFrameBudget = 12;
    host_.sleepMs(10);
    FocusIndexCount = -1;
    // Fresh: two frames measured since the reset, the last one taken where the machine stands now
    // (a frame begun before a move ended carries the Z it was taken at). The wait follows the
    // frames: it ends when none came for some frame periods (a stalled camera), however slowly a
    // loaded machine delivers them.
    const auto fresh = [this] { return FocusIndexCount > 0 && LastFocusMeasurement().z == Z(); };
    // Counting frames asks for them: a camera on demand keeps making them while this waits.
    const auto frames = [this] {
        vision::WantFrames();
        return host_.frameCount ? host_.frameCount() : 0;
    };
    const uint32_t limit = FreshIndexWaitTicks(host_.framesPerSecond());
    const int32_t firstFrame = frames();
    int32_t lastFrame = firstFrame;
    uint32_t lastFrameTick = host_.ticks2ms();
    TrackBestFocus();
    if (stopRequest)
        return fresh();
    while (!fresh()) {
        const uint32_t now = host_.ticks2ms();
        if (const int32_t n = frames(); n != lastFrame) {
            lastFrame = n;
            lastFrameTick = now;
        }
        if (now - lastFrameTick > limit || lastFrame - firstFrame > kFrameBudget)
            break;
        if (!host_.pumpOne())
            host_.sleepMs(2);
        TrackBestFocus();
        if (stopRequest)
            break;
    }
    return fresh();
}

void AutoFocusRun::MoveByFresh(int32_t dz) {
    host_.moveBy(dz, true);
    WaitForNextFocusIndex();
}

int32_t AutoFocusRun::AddSample() {
    const FocusMeasurement m = LastFocusMeasurement();
    const FocusSample s{m.z, m.index};
    samples_.Insert(static_cast<uint64_t>(static_cast<uint32_t>(s.index)), &s);
    LogPrintf(" \tadd (Z=%6i, fi=%4i)\n", s.z, s.index);
    return s.index;
}

void AutoFocusRun::AutoFocus(int32_t lowZ, int32_t highZ) {
    if (host_.machineBusy())
        return;
    host_.moveZToTopCameraFocus();
    const int64_t t0 = NowMs();
    LogPrintf("\n===================\n");
    host_.setMainFormEnabled(false);
    const int32_t s0 = Round(MachineResolutionZ * kFirstStepInch);
    running = true;
    stopRequest = false;
    trackingSuspended = true;
    host_.setTimerRunning(false);
    startFocusIndex = FocusIndex;
    startZ = Z();
    host_.setTimerRunning(true);
    const int32_t u0 = Round(kScanTopInch * MachineResolutionZ);
    int32_t limit = 0;
    const bool limitKnown = host_.upperZLimit && host_.upperZLimit(&limit);
    scanUpperZ = limitKnown ? limit : u0;
    scanLowerZ = limitKnown ? limit - u0 : 0;
    const int32_t baseFeed = focusSpeed > 0 ? focusSpeed : DefaultFocusSpeed();
    scanFeed = FocusScanFeed(baseFeed, host_.framesPerSecond());
    [&] {
        if (lowZ != highZ) {
            scanLowerZ = std::max(scanLowerZ, lowZ);
            scanUpperZ = std::min(scanUpperZ, highZ);
            if (scanUpperZ <= 0)
                return;
        }
        if (stopRequest)
            return;
        samples_.Init(sizeof(FocusSample), 1, 100);
        WaitForNextFocusIndex();
        if (stopRequest)
            return;
        AddSample();
        if (stopRequest)
            return;
        ScanFocusRange(scanLowerZ, std::max(scanUpperZ, 0), scanFeed);
        // A camera slower than the rate it was measured at leaves frames farther apart than the
        // first refinement step, and the sharp band may lie between two of them: without a clear
        // peak the scan runs again at the rate its frames came at, as the measured rate set the
        // first.
        for (int again = 0; again < 2 && !stopRequest && scanFeed > 1 && bestFocusIndex < kClearPeakIndex;
             ++again) {
            const int32_t gap = ScanLargestGap(scanLowerZ, Z());
            if (gap <= s0 + 1)
                break;
            const double seconds = scanTicks_ * 0.002;
            const double fps = seconds > 0 ? static_cast<double>(scanFrameZ_.size()) / seconds : 0;
            const int32_t slower = fps > 0 ? FocusScanFeed(baseFeed, fps) : 0;
            scanFeed = std::max(1, slower > 0 && slower < scanFeed ? slower : scanFeed / 2);
            LogPrintf("frames %i steps apart: scan again at %i sps\n", gap, scanFeed);
            ScanFocusRange(scanLowerZ, std::max(scanUpperZ, 0), scanFeed);
        }
        if (stopRequest)
            return;
        host_.setTimerRunning(false);
        WaitForNextFocusIndex();
        if (stopRequest)
            return;
        AddSample();
        const int32_t z = RefineFocus(-(s0 + 1), 0);
        if (stopRequest)
            return;
        LastAutoFocusZ = z;
        if (z > 0 && z != Z())
            host_.moveBy(z - Z(), false);
    }();
    samples_.Free();
    LogPrintf("autofocus time: %i ms\n\n", static_cast<int>(NowMs() - t0));
    host_.setTimerRunning(true);
    running = false;
    host_.setMainFormEnabled(true);
}

void AutoFocusRun::ScanFocusRange(int32_t lower, int32_t upper, int32_t feed) {
    host_.waitMachineIdle();
    host_.moveZ(lower - Z(), RateFor(5));
    host_.waitMachineIdle();
    if (host_.leaveLowerSwitch)
        host_.leaveLowerSwitch();
    if (stopRequest)
        return;
    host_.waitMachineIdle();
    bestFocusIndex = 0;
    scanFrameZ_.clear();
    // Frames measured before the scan (on the way to its start) are not of it.
    FocusMeasurementsSince(trackedMeasurements_);
    const uint32_t start = host_.ticks2ms();
    trackingSuspended = false;
    host_.moveZ(upper - Z(), feed);
    if (stopRequest) {
        trackingSuspended = true;
        return;
    }
    host_.waitMachineIdle();
    trackingSuspended = true;
    scanTicks_ = host_.ticks2ms() - start;
}

int32_t AutoFocusRun::ScanLargestGap(int32_t lower, int32_t end) const {
    // Frames may arrive late or carry a Z from before the scan began: what counts is where the
    // scan has pictures, whenever they came.
    std::vector<int32_t> zs{lower, end};
    for (const int32_t z : scanFrameZ_)
        if (z > lower && z < end)
            zs.push_back(z);
    std::sort(zs.begin(), zs.end());
    int32_t gap = 0;
    for (std::size_t i = 1; i < zs.size(); ++i)
        gap = std::max(gap, zs[i] - zs[i - 1]);
    return gap;
}

int32_t AutoFocusRun::RefineFocus(int32_t step, int depth) {
    LogPrintf("AutoFocus StepZ=%i, depth=%i CurZ=%i best_focus_z=%i\n", step, depth, Z(), bestFocusZ);
    if (std::abs(step) <= Round(MachineResolutionZ * kLastStepInch))
        return bestFocusZ;
    int32_t start = 0, n = 0;
    if (depth == 0) {
        start = bestFocusZ - (7 * step) / 2;
        n = 6;
    } else {
        start = bestFocusZ - ((2 * depth + 4) * step) / 2;
        n = 2 * depth + 3;
    }
    MoveByFresh(start - Z());
    WaitForNextFocusIndex();
    if (depth > 0) {
        samples_.Clear();
        AddSample();
    }
    int32_t limit = 0;
    const bool limitKnown = host_.upperZLimit && host_.upperZLimit(&limit);
    int32_t prev = -1, extensions = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t z = Z();
        if (limitKnown ? (z >= limit || z < scanLowerZ) : (z < scanLowerZ || z > scanUpperZ)) {
            LogPrintf(limitKnown ? "BREAK1\r\n" : "BREAK2\r\n");
            break;
        }
        MoveByFresh(step);
        const int32_t index = AddSample();
        if (index > prev) {
            if (i == n - 1 && extensions > 3)
                break;
            if (i == n - 1) {
                ++extensions;
                ++n;
            }
            prev = index;
        }
        if (stopRequest)
            break;
    }
    if (samples_.Count() > 0) {
        FocusSample best;
        samples_.GetAt(samples_.Count() - 1, &best);
        bestFocusZ = best.z;
        LogPrintf("    BEST FOCUS Z=%i FI:%i\n", best.z, best.index);
        return RefineFocus(step / 2, depth + 1);
    }
    LogPrintf("return CurZ=%i\n", Z());
    return bestFocusZ;
}

namespace {

bool FocusTarget(bool second, int32_t* z) {
    double height = 0;
    if (!(second ? GetSecondFocusHeight(height) : GetCameraFocusHeight(height)))
        return false;
    if (!Machine().zPlusFound || !Machine().zReferenceKnown)
        return false;
    *z = Machine().zReferenceSteps + static_cast<int32_t>(height * MachineResolutionZ);
    return true;
}

bool MoveZToFocus(bool second, double inchPerMinute) {
    int32_t target = 0;
    if (!FocusTarget(second, &target))
        return false;
    const MachinePosition p = GetMachinePosition();
    if (p.z == target)
        return true;
    const int32_t rate = std::min(static_cast<int32_t>(inchPerMinute * MachineResolutionZ / 60), 240000);
    MoveAbsolute(p.x, p.y, target, rate, false);
    return true;
}

} // namespace

bool GetTopCameraFocusZ(int32_t* z) {
    *z = static_cast<int32_t>(MachineResolutionZ * 5.0);
    double height = 0;
    if (!GetCameraFocusHeight(height))
        return false;
    *z = static_cast<int32_t>(height * MachineResolutionZ) + Machine().zReferenceSteps;
    return true;
}

bool MoveZToTopCameraFocus(double inchPerMinute) {
    return MoveZToFocus(false, inchPerMinute);
}

bool MoveZToBottomCameraFocus(double inchPerMinute) {
    return MoveZToFocus(true, inchPerMinute);
}

AutoFocusHost MachineAutoFocusHost(AutoFocusHost h) {
    h.machineX = [] { return GetMachinePosition().x; };
    h.machineZ = [] { return GetMachinePosition().z; };
    if (!h.machineBusy)
        h.machineBusy = [] { return Machine().busy.load(); };
    if (!h.bottomCameraActive)
        h.bottomCameraActive = [] { return IsBottomCameraActive(); };
    h.moveZ = [](int32_t dz, int32_t rate) { MoveLinear(0, 0, dz, rate, false, false); };
    h.moveBy = [](int32_t dz, bool wait) {
        MoveRelative(0, 0, dz, 0, GetMotionParameters().zFastRate, wait);
    };
    h.waitMachineIdle = [] { WaitMachineIdle(); };
    h.pumpOne = [] { return PumpOneMessage(); };
    h.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    h.ticks2ms = [] { return GetTicks2ms(); };
    h.flushMotion = [] { FlushMotion(); };
    h.topCameraFocusZ = [](int32_t* z) { return GetTopCameraFocusZ(z); };
    if (!h.upperZLimit)
        h.upperZLimit = [](int32_t* z) {
            if (!Machine().zPlusSwitchKnown)
                return false;
            *z = Machine().zPlusSwitchSteps;
            return true;
        };
    if (!h.takeFramePainted)
        h.takeFramePainted = [] { return TakeFramePaintedFlag(); };
    if (!h.frameCount)
        h.frameCount = [] { return PublishedFrameCount(); };
    return h;
}
