#pragma once
// The main window's camera switches (read by the frame pipeline and the painter with the next
// frame) and the rules that keep the camera panel's buttons in step with them. Plain data and
// functions; the window applies the results to its widgets.
#include <cstdint>

struct CameraSwitches {
    int32_t DebugViewFlags = 7; // bits 0..2: contours, boxes, orientation lines
    bool DetectObjectsDisplay = false;
    bool GreenFilter = false;
    bool BackgroundRemover = false;
    int32_t EdgeMode = 2; // 1 Otsu, 2 Triangle (0, a fixed level, becomes 1 on refresh)
    bool ShowComponentBody = false;
    bool ShowBottomSide = false;
    double ComponentTransparency = 0.5;
    int32_t TopLightLevel = 255, BottomLightLevel = 255;
    bool UseBottomCamera = false;
    bool BottomProfilePresent = false;
};
CameraSwitches& Switches();

struct ComponentDisplayButtons {
    bool bodyDown = false, bodyEnabled = false;
    bool sideDown = false, sideEnabled = false;
    bool transparencyEnabled = false;
};
// Which sides of the component have a body image decides what the side button may do.
ComponentDisplayButtons UpdateComponentDisplayButtons(CameraSwitches& s, bool topBody, bool bottomBody);

struct CameraFilterButtons {
    bool greenVisible = false, undistortVisible = false;
};
CameraFilterButtons UpdateCameraFilterButtons(bool bottomCamera, bool machineMode, int pnpMode,
                                              bool registrationMode, bool nozzleCalibration,
                                              bool machineOperation);

struct BottomCameraBoxes {
    bool checked = false, enabled = false;
};
BottomCameraBoxes UpdateBottomCameraCheckBoxes(CameraSwitches& s);

struct EdgeModeButtons {
    bool m1Down = false, m2Down = false;
};
EdgeModeButtons UpdateEdgeModeButtons(CameraSwitches& s);

struct CameraSelectButtons {
    bool topDown = false, bottomDown = false;
    bool debugDown[3] = {};
};
CameraSelectButtons UpdateCameraSelectButtons(bool camerasOn, bool windowExists, int32_t activeSlot,
                                              int32_t debugViewFlags);

// The transparency track bar's position as the component image's opacity, 0.05..1.
double TransparencyFromSlider(int position, int maximum);

// The active camera's fine rotation (degrees) and its step by the camera settings form: +1
// clockwise, -1 counter-clockwise, refused beyond +-4.9859375. True when it changed.
double CameraCorrectionAngle(int camera);
bool StepCameraCorrectionAngle(int camera, int direction);
// The undistortion of a camera slot's frames.
void SetCameraUndistortion(int slot, bool on);
