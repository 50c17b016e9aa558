#include "vision/DistortionCalibration.h"

#include "base/Memory.h"
#include "base/Text.h"
#include "imaging/VkOCV64.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineSpeeds.h"
#include "machine/link/SetupBlock.h"
#include "vision/CameraConfig.h"
#include "vision/CameraFiles.h"
#include "vision/CameraSlots.h"
#include "vision/FrameDemand.h"
#include "vision/FrameGrabCallback.h"
#include "vision/VisionHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

std::atomic<bool> XYMoveIssued{false};

namespace {

constexpr double kOneMillimetreInch = 0.03937007874015748;
// A wait for a calibration frame fails when this many frames came after the machine came to rest
// and the camera's view stopped moving without one taken at its position.
constexpr int32_t kFrameWaitBudget = 30;
// However long the view goes on moving, a wait gives up after this many frames.
constexpr int32_t kFrameWaitCeiling = 20 * kFrameWaitBudget;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CameraCalibrationStateRecord& Slot() {
    return CameraCalibrationState[Cameras.activeSlot & 1];
}

} // namespace

DistortionCalibrationHost DefaultDistortionCalibrationHost() {
    DistortionCalibrationHost h;
    h.machinePosition = [](int32_t* x, int32_t* y, int32_t* a) {
        const MachinePosition p = GetMachinePosition();
        *x = p.x;
        *y = p.y;
        *a = p.a;
    };
    h.moveRelative = [](int32_t dx, int32_t dy, int32_t dz, int32_t da) {
        const int32_t r = MoveRelative(dx, dy, dz, da, GetMotionParameters().cameraRate, true);
        if (r > 0 && (dx != 0 || dy != 0))
            XYMoveIssued = true;
    };
    h.waitForMachine = [](int ms) { WaitForMachine(ms, false); };
    h.waitServoInPosition = [] { WaitServoInPosition(); };
    h.emergencyStop = [] { return IsEmStop(); };
    h.frameWidth = [] { return ActiveFrameWidth.load(); };
    h.frameHeight = [] { return ActiveFrameHeight.load(); };
    h.frameCount = [] { return FramesSinceStart.load(); };
    h.popup = [](int, int, const std::string& text) { LogPrintf("%s\r\n", text.c_str()); };
    return h;
}

bool StoreCalibrationInSetupBlock(int camera) {
    constexpr int kEntries = 108, kEntryBytes = 108, kEntryCount = 8, kTail = 92;
    constexpr int kWidth = 104, kPresentFlag = 8;
    float matrices[23] = {};
    if (!Exp_GetCameraCalibrationMatrixs(camera, matrices, matrices + 9, matrices + 18) ||
        !IsSetupBlockLoaded())
        return false;
    const int record = camera == 0 ? SetupField::Camera0 : SetupField::Camera1;
    bool changed = false;
    EditSetupBlock([&](MachineSetupBlock& b) {
        uint8_t entry[kEntryBytes] = {};
        std::memcpy(entry, matrices, sizeof matrices);
        // Resolution X and Y and the angle, then the capture width and height, as the record has them.
        std::memcpy(entry + kTail, &b.bytes[record + SetupField::CameraResolutionX], 12);
        std::memcpy(entry + kTail + 12, &b.bytes[record + kWidth], 4);
        const auto size = [&](int i) {
            uint16_t wh[2];
            std::memcpy(wh, &b.bytes[record + kEntries + i * kEntryBytes + kTail + 12], 4);
            return std::pair<int, int>(wh[0], wh[1]);
        };
        uint16_t own[2];
        std::memcpy(own, entry + kTail + 12, 4);
        int slot = -1;
        for (int i = 0; i < kEntryCount && slot < 0; ++i)
            if (size(i) == std::pair<int, int>(own[0], own[1]))
                slot = i;
        for (int i = 0; i < kEntryCount && slot < 0; ++i) {
            const auto [w, h] = size(i);
            if (w < 320 || w > 4096 || h < 240 || h > 4096)
                slot = i;
        }
        uint8_t* at = &b.bytes[record + kEntries + std::max(slot, 0) * kEntryBytes];
        if (std::memcmp(at, entry, kEntryBytes) != 0) {
            std::memcpy(at, entry, kEntryBytes);
            b.bytes[record + SetupField::CameraFlags] |= kPresentFlag;
            changed = true;
        }
    });
    return !changed || WriteSetupBlockToFlash(false);
}

bool WaitForCalibrationFrame(const DistortionCalibrationHost& host) {
    host.waitForMachine(33);
    host.waitServoInPosition();
    host.waitForMachine(33);
    CameraCalibrationStateRecord& slot = Slot();
    if (!slot.collect)
        return false;
    // The request names where the machine stands; the frame pipeline serves it only with a frame
    // taken there, so a camera whose frames lag the move (a loaded machine) cannot hand in a frame
    // from before the move or from its middle. While the position still changes, the request
    // follows it.
    // Counting frames asks for them: a camera on demand keeps making them while this waits.
    const auto frames = [&host] {
        vision::WantFrames();
        return host.frameCount ? host.frameCount() : 0;
    };
    const auto aimAtPosition = [&host, &slot] {
        int32_t x = 0, y = 0, a = 0;
        // The position the pipeline tags frames with, where it has one.
        if (const auto tagged = VisionHooks().machinePosition) {
            const MachinePositionSteps p = tagged();
            x = p.x;
            y = p.y;
        } else {
            host.machinePosition(&x, &y, &a);
        }
        if (slot.collectAtKnown && slot.collectX == x && slot.collectY == y)
            return false;
        slot.collectX = x;
        slot.collectY = y;
        slot.collectAtKnown = true;
        return true;
    };
    slot.collectAtKnown = false;
    aimAtPosition();
    FramesSinceCollect = 0;
    XYMoveIssued = false;
    slot.collectRequest = 1;
    LogPrintf("NEXT FRAME: %i\r\n", slot.successCount.load());
    const int32_t waitStart = frames();
    int32_t firstFrame = waitStart;
    int32_t lastFrame = firstFrame;
    int64_t lastFrameMs = NowMs();
    uint32_t viewMoves = slot.viewMoves;
    while (slot.collectRequest) {
        host.waitForMachine(10);
        if (host.emergencyStop() || !slot.collect) {
            slot.collectRequest = 0;
            return false;
        }
        const int64_t now = NowMs();
        if (slot.collecting)
            lastFrameMs = now; // the pipeline is busy with a frame, the camera has not stopped
        if (const int32_t n = frames(); n != lastFrame) {
            lastFrame = n;
            lastFrameMs = now;
        }
        // A camera whose frames lag the machine shows the move for as long as it lags: the budget
        // counts from its last frame of a new place.
        const uint32_t moves = slot.viewMoves;
        if (aimAtPosition() || moves != viewMoves)
            firstFrame = lastFrame;
        viewMoves = moves;
        const bool stopped = now - lastFrameMs > host.frameWaitLimitMs;
        const bool spent = !slot.collecting && (lastFrame - firstFrame > kFrameWaitBudget ||
                                                lastFrame - waitStart > kFrameWaitCeiling);
        // A frame may have served the request since the loop looked.
        if ((stopped || spent) && slot.collectRequest.exchange(0) != 0)
            return false;
    }
    return true;
}

bool CalculateCameraCalibration(const DistortionCalibrationHost& host) {
    const int s = Cameras.activeSlot & 1;
    CameraCalibrationStateRecord& slot = Slot();
    const int32_t stepX = static_cast<int32_t>(MachineResolutionX * kOneMillimetreInch);
    const int32_t stepY = static_cast<int32_t>(MachineResolutionY * kOneMillimetreInch);
    int32_t x0 = 0, y0 = 0, a0 = 0;
    host.machinePosition(&x0, &y0, &a0);
    XYMoveIssued = true;
    // A wait that ends without a frame taken at the stop (the camera stopped or its frames never
    // showed the machine there) ends the run: matrices from frames of other places are wrong.
    bool framesTaken = WaitForCalibrationFrame(host);
    for (int n = 1; n <= 9 && framesTaken; ++n) {
        LogPrintf("NNN=%i\r\n", n);
        const int32_t sign = (n & 1) ? -1 : 1;
        for (int i = 0; i < n && framesTaken; ++i) {
            host.moveRelative(sign * stepX, 0, 0, 0);
            framesTaken = WaitForCalibrationFrame(host);
        }
        for (int i = 0; i < n && framesTaken; ++i) {
            host.moveRelative(0, sign * stepY, 0, 0);
            framesTaken = WaitForCalibrationFrame(host);
        }
        if (slot.failureCount >= 4 * n + 1) {
            LogPrintf("BREAK\r\n");
            break;
        }
        if (host.emergencyStop())
            break;
    }
    int32_t x = 0, y = 0, a = 0;
    host.machinePosition(&x, &y, &a);
    host.moveRelative(x0 - x, y0 - y, 0, a0 - a);
    // The wait returns with its request served or withdrawn: the frame thread adds no frame while
    // the matrices are calculated.
    if (framesTaken)
        framesTaken = WaitForCalibrationFrame(host);
    if (host.emergencyStop() || !slot.collect)
        return true;
    if (!framesTaken) {
        slot.collect = 0;
        LogPrintf("CALC CANCELLED: no frame taken at the stop\r\n");
        host.popup(13002, 4000,
                   " The calibration of the camera distortions stopped: the camera gave no frame "
                   "taken where the machine stood.\r\n\r\n No calibration was stored.");
        return false;
    }
    if (slot.successCount <= 0)
        return true;

    slot.collect = 0;
    const int64_t t0 = NowMs();
    LogPrintf("CALC START\r\n");
    const int n = slot.successCount;
    host.popup(
        13002, 1000,
        FormatText(
            " The calculation of the calibration matrices has started (%i frames)...\r\n\r\n Estimated "
            "calculation time: ~ %.0f sec!\r\n\r\n Please, Wait!",
            n, std::pow(n * 0.03125, 3) * 4.7));
    Exp_CameraCalibrationCalculateMatrix(host.frameWidth(), host.frameHeight(), s);
    bool inUse = false, calibrated = false;
    int successes = 0;
    const bool status = Exp_GetCameraCalibrationStatus(s, &inUse, &calibrated, &successes);
    slot.successCount = successes;
    if (status && calibrated) {
        SaveCameraCalibration(s);
        StoreCalibrationInSetupBlock(s % 2);
    }
    const int64_t elapsed = NowMs() - t0;
    LogPrintf("CALC END %ims\r\n", static_cast<int>(elapsed));
    host.popup(13002, 2000,
               FormatText(" Finished calculating the calibration matrices (%i frames; %.3fsec)...",
                          slot.successCount.load(), elapsed / 1000.0));
    return true;
}

bool RunCameraDistortionCalibration(const DistortionCalibrationHost& host) {
    const int s = Cameras.activeSlot & 1;
    Exp_ResetCameraCalibrationMatrixs(s);
    CameraCalibrationStateRecord& slot = Slot();
    slot.successCount = 0;
    slot.collect = 1;
    slot.collectRequest = 1;
    return CalculateCameraCalibration(host);
}
