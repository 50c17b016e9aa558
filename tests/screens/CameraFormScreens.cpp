// The camera forms on the simulated top camera, apart from the main window's headers (its
// message map names the video messages too).
#include "tests/screens/CameraFormScreens.h"

#include "forms/TFormBottomCameraCalibration.h"
#include "forms/TFormCameraSetup.h"
#include "forms/TFormVideoControl.h"
#include "vision/CameraConfig.h"
#include "vision/CameraFiles.h"
#include "vision/CaptureCamera.h"
#include "vision/SimulatedCamera.h"

bool ShootCameraForms(const std::function<void(QWidget& form, const std::string& name)>& shoot) {
    SetDefaultCameraConfig();
    {
        TFormCameraSetup setup(nullptr, 1920, false, 0);
        shoot(setup, "dialog-camera-setup");
        setup.reject();
    }
    SetCaptureBackend(std::make_shared<SimCameraBackend>());
    CaptureCamera camera;
    camera.Init(0, 0, nullptr, Cameras.slot[0].deviceId, 640, 480, false);
    bool ok = camera.Start() && ShowVideoControlForm(nullptr, &camera);
    if (ok) {
        shoot(*VideoControlForm(), "dialog-camera-properties");
        CloseVideoControlForm();
    }
    // The bottom-camera window stays open only while the bottom camera is active.
    Cameras.activeSlot = 1;
    ProfileHost().activeCapture = [&camera] { return &camera; };
    if (ok && ShowBottomCameraCalibrationForm(nullptr, 40, 40)) {
        shoot(*BottomCameraCalibrationForm(), "dialog-bottom-camera-calibration");
        BottomCameraCalibrationForm()->close();
    } else {
        ok = false;
    }
    ProfileHost() = CameraProfileHost{};
    Cameras.activeSlot = 0;
    camera.Destroy();
    SetCaptureBackend(nullptr);
    return ok;
}
