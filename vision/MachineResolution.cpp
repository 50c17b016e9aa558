/*
 * Finds the motor steps per inch of the X and Y axes by comparing the reported step position with
 * the linear encoders over a stroke. After host.prepare succeeds, a short stroke runs out and
 * back, then a long one out and back, and accepted values are published through Adopt. Each stroke
 * is sized with the global MachineResolutionX and MachineResolutionY, so the values adopted from
 * one stroke set the step counts of the next. The operator is asked about flash only when all four
 * strokes succeeded.
 */
#include "vision/MachineResolution.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Text.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "machine/link/SetupBlock.h"
#include "platform/MessageBox.h"
#include "vision/CameraConfig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Halves go up for both signs: 2.5 gives 3 and -2.5 gives -2.
int32_t Round(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Encoders and step position are read one after the other, so the axes must stand still for the
// readings to belong together.
void Settle() {
    Sleep(100);
    WaitForMachine(500, false);
    WaitServoInPosition();
    Sleep(100);
}

// The globals change before refreshView runs, so a redraw already sees the new values.
void Adopt(double rx, double ry, const MachineResolutionHost& host) {
    MachineResolutionX = rx;
    MachineResolutionY = ry;
    SetAxisResolutions(rx, ry);
    if (host.refreshView)
        host.refreshView();
}

constexpr const char* kResultText = "Machine Resolution:\r\nX-axis: %.3f spi\r\nY-axis: %.3f spi";
constexpr const char* kQuestionText =
    "Do you want to save the measured parameters to the flash memory?\r\n\r\n "
    "Machine Resolution:\r\n X-axis: %.3f spi\r\n Y-axis: %.3f spi";

} // namespace

bool MeasureResolutionStep(double dx, double dy, double* resX, double* resY) {
    DisableServoX();
    DisableServoY();
    Settle();
    const int32_t x0 = GetEncoderX(), y0 = GetEncoderY();
    const MachinePosition p0 = GetMachinePosition();
    const int32_t sx = Round(dx * MachineResolutionX), sy = Round(dy * MachineResolutionY);
    // Twice the X resolution, so 10000 steps per inch gives 20000; the cap takes effect above
    // 120000 steps per inch.
    const int32_t feed = std::min(static_cast<int32_t>(MachineResolutionX * 120 / 60), 240000);

    WaitForMachine(20, false);
    WaitServoInPosition();
    const MachinePosition first = GetMachinePosition();
    WaitForMachine(20, false);
    const MachinePosition second = GetMachinePosition();
    // Two readings of a machine at rest are equal and add nothing; any difference between them
    // goes into the move on all four axes.
    MoveRelative(sx + (first.x - second.x), sy + (first.y - second.y), first.z - second.z, first.a - second.a,
                 feed, true);
    WaitForMachine(200, false);
    IsEmStop();
    IsEmStop();
    Sleep(100);
    Settle();
    const MachinePosition p1 = GetMachinePosition();
    const int32_t x1 = GetEncoderX(), y1 = GetEncoderY();
    if (IsEmStop())
        return false;
    const uint8_t switches = GetControllerStatus().inputs & 0x0F;
    // One count of travel or less on either axis fails the stroke, which also keeps zero out of
    // the divisions below. All four low input bits must be set: 0x0F passes, 0x0E fails.
    if (std::abs(y1 - y0) <= 1 || std::abs(x1 - x0) <= 1 || std::abs(p1.y - p0.y) <= 1 ||
        std::abs(p1.x - p0.x) <= 1 || switches != 0x0F) {
        LogPrintf("MEASURED RES: FAIL\r\n");
        return false;
    }
    // Encoder counts over 1000 and 25.4 are inches: 10000 steps over 25400 counts give 10000 steps
    // per inch. On a return stroke both differences are negative and the sign cancels.
    const double rx = (p1.x - p0.x) / ((x1 - x0) / 1000.0 / 25.4);
    const double ry = (p1.y - p0.y) / ((y1 - y0) / 1000.0 / 25.4);
    LogPrintf("MEASURED RES: %.3f %.3f (spi) OK\r\n", rx, ry);
    *resX = rx;
    *resY = ry;
    // The outputs are already written when this test fails, so a caller may use them only on true.
    return rx > 1000 && ry > 1000;
}

bool CalibrateMachineResolution(const MachineResolutionHost& host) {
    if (!host.prepare())
        return false;
    double dx = 6.0, dy = 6.0, w = 0, h = 0;
    if (host.workingArea && host.workingArea(&w, &h)) {
        // Stays a tenth of an inch short of the area: 12 by 10 inches gives a stroke of 11.9 by
        // 9.9. Without a known area the stroke is 6 inches.
        dx = w - 0.1;
        dy = h - 0.1;
    }
    bool ok = false;
    // The lambda lets a failed stroke leave early while the report and the final homing below
    // still run.
    [&] {
        double rx = 0, ry = 0;
        if (!MeasureResolutionStep(1.0, 1.0, &rx, &ry))
            return;
        Adopt(rx, ry, host);
        // The short return stroke only has to succeed; its values are overwritten by the long
        // stroke.
        if (!MeasureResolutionStep(-1.0, -1.0, &rx, &ry))
            return;
        if (host.refreshView)
            host.refreshView();
        if (!MeasureResolutionStep(dx, dy, &rx, &ry))
            return;
        Adopt(rx, ry, host);
        if (!MeasureResolutionStep(-dx, -dy, &rx, &ry))
            return;
        // The globals still hold the outward long stroke, so this averages both directions: 10000
        // and 10010 become 10005.
        Adopt((rx + MachineResolutionX) * 0.5, (ry + MachineResolutionY) * 0.5, host);
        ok = true;
    }();
    // The operator always learns the outcome: a failed stroke is said so above the values kept.
    std::string result =
        FormatText(TranslateText("[S532]", kResultText).c_str(), MachineResolutionX, MachineResolutionY);
    if (!ok)
        result = "Machine Resolution Calibration - Failed!\r\n" + result;
    if (host.popup)
        host.popup(13001, 5000, result);
    LogPrintf("MEASURED RES FINAL: X:%.3f Y:%.3f (spi)\r\n", MachineResolutionX, MachineResolutionY);
    if (ok) {
        const std::string question = FormatText(TranslateText("[S531]", kQuestionText).c_str(),
                                                MachineResolutionX, MachineResolutionY);
        // The conditions run in order: only a yes reaches SetMachineResolution, and only its
        // success reaches the flash write. Z is passed on unchanged.
        if (platform::ShowMessageBox(question, "VkPNP -> Machine Resolution", platform::MsgButtons::YesNo,
                                     platform::MsgIcon::Question) == platform::MsgYes &&
            SetMachineResolution(MachineResolutionX, MachineResolutionY, MachineResolutionZ)) {
            BeginWaitCursor();
            const bool written = WriteSetupBlockToFlash(false);
            EndWaitCursor();
            if (!written)
                platform::ShowMessageBox("Write to flash error!", "VkPNP -> Fatal Error",
                                         platform::MsgButtons::Ok, platform::MsgIcon::Error);
        }
    }
    // Runs after a failed measurement too, so it stands apart from ok instead of being skipped by
    // it.
    const bool homed = host.prepare();
    return ok && homed;
}
