#pragma once
// What the camera window asks of the camera procedures that live beside it: autofocus and focus
// heights, the resolution calibrations, the top camera's profiles, the bottom camera's profile,
// the hole detector and the fiducial registration. Each hook answers "idle" or "nothing" until
// its procedure installs itself, so the window runs without them.
#include "vision/LiveViewPainter.h"

#include <cstdint>
#include <functional>

struct CameraProcedureHooks {
    // Autofocus: running, the stop request, the tracking of the best focus on every window tick,
    // and the wait for a fresh focus index after a move.
    std::function<bool()> autoFocusRunning = [] { return false; };
    std::function<void()> requestAutoFocusStop = [] {};
    std::function<void()> trackBestFocus = [] {};
    std::function<void()> waitForNextFocusIndex = [] {};
    // A camera procedure (calibration run) holds the camera window.
    std::function<bool()> procedureRunning = [] { return false; };
    // One step of each resolution calibration per window tick (0 top, 1 bottom).
    std::function<void(int camera)> resolutionCalibrationStep = [](int) {};
    std::function<void(bool bottom)> startResolutionCalibration = [](bool) {};
    std::function<bool()> resolutionCalibrationRunning = [] { return false; };
    // The top camera's profile: 0 "LightBox", 1 "PCB"; true when it was applied.
    std::function<bool(int index)> selectTopCameraProfile = [](int) { return false; };
    // The bottom camera's profile "Default.BCP" loaded and applied; false when there is none.
    std::function<bool()> applyBottomCameraProfile = [] { return false; };
    // The bottom camera's correction (inch) of the profile, when one is loaded.
    std::function<bool(double* x, double* y)> bottomCameraCorrection = [](double*, double*) { return false; };
    // Hole detector and fiducial registration.
    std::function<bool()> holeDetectorEnabled = [] { return false; };
    std::function<bool()> hasCentredHole = [] { return false; };
    std::function<void()> moveToHoleCenter = [] {};
    std::function<void()> startAreaScan = [] {};
    std::function<void()> abortCameraAutomation = [] {};
    std::function<bool()> registrationBusy = [] { return false; };
    // The field of view the registration searches, after the cameras started.
    std::function<void(int frameWidth, int frameHeight)> cameraFieldOfView = [](int, int) {};
    // The detected holes with the camera position, for the labels; none without the detector.
    std::function<bool(HoleLabels* out)> detectedHoles = [](HoleLabels*) { return false; };
};
CameraProcedureHooks& CameraProcedures();
