/*
 * Lets camera offset, resolution and aspect correction be edited directly in the live globals,
 * with the values from construction kept as the way back. Edits arrive as text, are converted to
 * steps or factors and take effect at once. Save compares the final texts with the opening values
 * and, on a difference, updates the globals, the camera slot and the controller's block. Cancel
 * puts the opening values back and writes nothing to the controller.
 */
#include "vision/CameraSetupModel.h"

#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "machine/link/SetupBlock.h"
#include "vision/CameraConfig.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t Round(double v) {
    // Halves go upward for negative numbers too: 2.5 gives 3, -2.5 gives -2.
    return static_cast<int32_t>(std::floor(v + 0.5));
}

constexpr int kOffsetX = 76, kOffsetY = 80;

} // namespace

CameraSetupModel::CameraSetupModel(int frameWidth, bool millimetres)
    : openOffsetX_(CameraOffsetStepsX), openOffsetY_(CameraOffsetStepsY), openStepsX_(StepsPerPixelX),
      openStepsY_(StepsPerPixelY), openAspect_(AspectCorrectionFactor),
      minPpi_(Round(frameWidth * 200.0 / 640)), maxPpi_(Round(frameWidth * 15000.0 / 640)),
      millimetres_(millimetres) {}

double CameraSetupModel::R() const {
    return (MachineResolutionX + MachineResolutionY) * 0.5;
}

int CameraSetupModel::OpeningPpi() const {
    return Round(R() / openStepsX_);
}

std::string CameraSetupModel::OffsetText(int32_t steps) const {
    const double inch = steps / R();
    return millimetres_ ? FormatText("%.4f", inch * 25.4) : FormatText("%.5f", inch);
}

int32_t CameraSetupModel::OffsetSteps(const std::string& text) const {
    return Round(ParseIniDouble(text) * R() * (millimetres_ ? 1 / 25.4 : 1.0));
}

bool CameraSetupModel::SetOffsetX(int32_t steps) {
    if (steps == CameraOffsetStepsX)
        return false;
    CameraOffsetStepsX = steps;
    return true;
}

bool CameraSetupModel::SetOffsetY(int32_t steps) {
    if (steps == CameraOffsetStepsY)
        return false;
    CameraOffsetStepsY = steps;
    return true;
}

int32_t CameraSetupModel::JogStep() const {
    // At 100000 steps per inch this is 4 steps; at 10000 it would round to 0, and the lower bound
    // keeps the jog moving.
    return std::max(1, Round(R() * 0.00004));
}

bool CameraSetupModel::TypePpi(const std::string& text) {
    const int p = ParseIniInt(text);
    if (p < minPpi_ || p > maxPpi_)
        return false;
    const double s = R() / p;
    // The tolerance keeps retyping the same ppi from being reported as a change.
    if (std::fabs(s - StepsPerPixelX) < 5e-9)
        return false;
    StepsPerPixelX = StepsPerPixelY = s;
    return true;
}

double CameraSetupModel::TypeAspect(const std::string& text) {
    // The text is in percent: "103.5" becomes 1.035, and "150" is held at 1.2.
    AspectCorrectionFactor = std::clamp(ParseIniDouble(text) / 100, 0.8, 1.2);
    return AspectCorrectionFactor;
}

std::string CameraSetupModel::AspectText(double f) {
    return FormatText("%.2f", std::floor(f * 100 * 100 + 0.5) / 100);
}

std::string CameraSetupModel::AspectUp(const std::string& text) {
    const double f = ParseIniDouble(text) / 100;
    // One press adds 0.1 percent, so "100.00" becomes "100.10". A step may pass the limit, as
    // "119.95" gives "120.05"; the next press then returns "120.00". Exactly at the limit the
    // result is empty.
    if (f < 1.2)
        return AspectText(f + 0.001);
    return f > 1.2 ? AspectText(1.2) : std::string();
}

std::string CameraSetupModel::AspectDown(const std::string& text) {
    const double f = ParseIniDouble(text) / 100;
    if (f > 0.8)
        return AspectText(f - 0.001);
    return f < 0.8 ? AspectText(0.8) : std::string();
}

bool CameraSetupModel::Save(const std::string& offsetX, const std::string& offsetY,
                            const std::string& ppiText, bool* writeFailed) {
    *writeFailed = false;
    const int32_t x = OffsetSteps(offsetX), y = OffsetSteps(offsetY);
    const int ppi = std::clamp(ParseIniInt(ppiText), minPpi_, maxPpi_);
    // Compared with the opening values because the live ones may already have followed the typing.
    // The aspect factor has no text here; it was stored when typed.
    if (x == openOffsetX_ && y == openOffsetY_ && ppi == OpeningPpi() &&
        AspectCorrectionFactor == openAspect_)
        return false;
    StepsPerPixelX = StepsPerPixelY = R() / ppi;
    CameraOffsetStepsX = x;
    CameraOffsetStepsY = y;
    // The slot keeps them too, so a profile selected later derives the same values.
    CameraSlotConfig& top = Cameras.slot[0];
    top.offsetX = static_cast<float>(x / MachineResolutionX);
    top.offsetY = static_cast<float>(y / MachineResolutionY);
    *writeFailed = !StoreTopCameraSetup(top.offsetX, top.offsetY, ppi);
    // True even when the flash write failed: the new values stay in use, and only writeFailed
    // reports the failure.
    return true;
}

void CameraSetupModel::Cancel() {
    AspectCorrectionFactor = openAspect_;
    CameraOffsetStepsX = openOffsetX_;
    CameraOffsetStepsY = openOffsetY_;
    // Y apart: the top camera's resolution run measures the axes separately.
    StepsPerPixelX = openStepsX_;
    StepsPerPixelY = openStepsY_;
}

// The result keeps the order X-, X+, Y-, Y+ and only the places move. In mode 1 the X- button
// takes the place designed for Y-, and Y- the one designed for X+.
std::array<JogPlace, 4> CameraSetupModel::JogLayout(const std::array<JogPlace, 4>& d, int mode) {
    enum { Xm, Xp, Ym, Yp };
    switch (mode) {
    case 1:
        return {d[Ym], d[Yp], d[Xp], d[Xm]};
    case 2:
        return {d[Xp], d[Xm], d[Yp], d[Ym]};
    case 3:
        return {d[Yp], d[Ym], d[Xm], d[Xp]};
    default:
        return d;
    }
}

bool StoreTopCameraSetup(double offsetXInch, double offsetYInch, double ppi) {
    // Without a loaded block there is nothing to edit, so no flash write is attempted.
    if (!IsSetupBlockLoaded())
        return false;
    EditSetupBlock([&](MachineSetupBlock& b) {
        b.SetF32(SetupField::Camera0 + kOffsetX, static_cast<float>(offsetXInch));
        b.SetF32(SetupField::Camera0 + kOffsetY, static_cast<float>(offsetYInch));
        b.SetF32(SetupField::Camera0 + SetupField::CameraResolutionX, static_cast<float>(ppi));
        b.SetF32(SetupField::Camera0 + SetupField::CameraResolutionY, static_cast<float>(ppi));
    });
    BeginWaitCursor();
    // The result is held so that the wait cursor ends before returning, whether or not the write
    // worked.
    const bool written = WriteSetupBlockToFlash(false);
    EndWaitCursor();
    return written;
}
