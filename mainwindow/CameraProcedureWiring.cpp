/*
 * Connects the capture object's hook table to the stored calibration, the image properties and the
 * property form, and reads or resets per-camera calibration state. Installing fills the table;
 * removing puts a default one in its place. Slot numbers are reduced with & 1, so slot 3 lands on
 * entry 1.
 */
#include "mainwindow/CameraProcedureWiring.h"

#include "forms/TFormVideoControl.h"
#include "vision/CalibrationStencil.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProperties.h"
#include "vision/CaptureCamera.h"
#include "vision/FrameGrabCallback.h"

#include <QWidget>

void InstallCaptureCameraHooks() {
    CaptureCameraHooks& capture = CaptureHooks();
    capture.loadCameraCalibration = [](int slot) { LoadCameraCalibration(slot); };
    capture.applyCameraProperties = [](CaptureCamera* camera) {
        if (camera != nullptr && camera->slot >= 0)
            LoadAndApplyCameraPropertySettings(camera->slot, camera);
    };
    capture.showPropertyForm = [](CaptureCamera* camera, void* owner) {
        return ShowVideoControlForm(static_cast<QWidget*>(owner), camera);
    };
}

void RemoveCaptureCameraHooks() {
    CaptureHooks() = CaptureCameraHooks{};
}

bool CameraUndistortionOn(int slot) {
    return CameraCalibrationState[slot & 1].undistort != 0;
}

void EndCalibrationCollection(int slot) {
    CameraCalibrationState[slot & 1].collect = 0;
    CameraCalibrationState[slot & 1].collectRequest = 0;
}

bool MakeCameraStencil(const StencilHost& host, int camera) {
    camera &= 1;
    int32_t columns = CalibrationPatternColumns[camera], rows = CalibrationPatternRows[camera];
    if (!MakeCalibrationStencil(host, camera, &columns, &rows))
        return false;
    // The pattern size goes through local copies and is written back only on success, so a failed
    // stencil leaves the old size standing.
    CalibrationPatternColumns[camera] = columns;
    CalibrationPatternRows[camera] = rows;
    return true;
}
