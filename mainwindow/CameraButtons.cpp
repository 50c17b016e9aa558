/*
 * Works out which camera panel buttons are down, enabled or visible from the shared switch record
 * and the facts the caller passes in. Functions that take the record by reference may also correct
 * it first, so a switch that does not fit the present images or profile is put right before the
 * button states are read from it. The angle and undistortion functions work on per-camera state
 * and reduce the slot number to 0 or 1 by its lowest bit.
 */
#include "mainwindow/CameraButtons.h"

#include "machine/link/MachineHooks.h"
#include "vision/FrameGrabCallback.h"

#include <algorithm>

CameraSwitches& Switches() {
    static CameraSwitches switches;
    return switches;
}

ComponentDisplayButtons UpdateComponentDisplayButtons(CameraSwitches& s, bool topBody, bool bottomBody) {
    ComponentDisplayButtons b;
    b.bodyDown = s.ShowComponentBody;
    if (!topBody && !bottomBody) {
        s.ShowBottomSide = false;
        b.bodyEnabled = false;
        b.transparencyEnabled = false;
        b.sideDown = s.ShowBottomSide;
        return b;
    }
    if (topBody && bottomBody) {
        b.sideEnabled = true;
    } else {
        // With one image the side is no choice: bottom only gives true, top only gives false, and
        // the button is locked there.
        s.ShowBottomSide = bottomBody;
        b.sideEnabled = false;
    }
    b.bodyEnabled = true;
    b.transparencyEnabled = s.ShowComponentBody;
    b.sideDown = s.ShowBottomSide;
    return b;
}

CameraFilterButtons UpdateCameraFilterButtons(bool bottomCamera, bool machineMode, int pnpMode,
                                              bool registrationMode, bool nozzleCalibration,
                                              bool machineOperation) {
    CameraFilterButtons b;
    const bool manualBottom = bottomCamera && machineMode && pnpMode == 3;
    b.greenVisible = manualBottom;
    b.undistortVisible =
        bottomCamera ? manualBottom : !registrationMode && !nozzleCalibration && !machineOperation;
    return b;
}

BottomCameraBoxes UpdateBottomCameraCheckBoxes(CameraSwitches& s) {
    if (!s.BottomProfilePresent)
        s.UseBottomCamera = false;
    return {s.UseBottomCamera, s.BottomProfilePresent};
}

EdgeModeButtons UpdateEdgeModeButtons(CameraSwitches& s) {
    if (s.EdgeMode == 2)
        return {false, true};
    s.EdgeMode = 1;
    return {true, false};
}

CameraSelectButtons UpdateCameraSelectButtons(bool camerasOn, bool windowExists, int32_t activeSlot,
                                              int32_t debugViewFlags) {
    CameraSelectButtons b;
    const bool on = camerasOn || windowExists;
    b.topDown = on && activeSlot == 0;
    b.bottomDown = on && activeSlot == 1;
    for (int i = 0; i < 3; ++i)
        b.debugDown[i] = (debugViewFlags >> i) & 1;
    return b;
}

double TransparencyFromSlider(int position, int maximum) {
    if (maximum <= 0)
        return 1.0;
    // Position 50 of 100 gives 0.5; position 0 gives 0.05, so the image never vanishes completely.
    return std::clamp(static_cast<double>(position) / maximum, 0.05, 1.0);
}

double CameraCorrectionAngle(int camera) {
    return ScreenRotationAngle[camera & 1].load();
}

bool StepCameraCorrectionAngle(int camera, int direction) {
    // The limit is tested before the step is added. From 0, 354 steps give 4.978125, which is
    // still below it, so step 355 is taken to 4.9921875 and the next one is refused.
    constexpr double kStep = 0.0140625, kLimit = 4.9859375;
    std::atomic<double>& angle = ScreenRotationAngle[camera & 1];
    if (direction > 0 && angle < kLimit)
        angle = angle + kStep;
    else if (direction < 0 && angle > -kLimit)
        angle = angle - kStep;
    else
        return false;
    MachineLogPrintf("CameraAngleCorrection[%i] = %.5f deg", camera & 1, angle.load());
    return true;
}

void SetCameraUndistortion(int slot, bool on) {
    CameraCalibrationState[slot & 1].undistort = on ? 1 : 0;
}
