/*
 * Small accessors that copy calibration counters and pattern sizes out of the vision globals and
 * pass a property page request to the active capture, returning false when there is none.
 */
#include "tests/mainwindow/CameraPipelineProbe.h"

#include "vision/CameraSlots.h"
#include "vision/CaptureCamera.h"
#include "vision/FrameGrabCallback.h"

CalibrationCollectProbe ProbeCalibrationCollect(int slot) {
    // Only the low bit picks the entry, so slot 2 reads entry 0.
    const CameraCalibrationStateRecord& s = CameraCalibrationState[slot & 1];
    return {s.successCount.load(), s.failureCount.load(), s.collect.load() != 0};
}

int32_t ProbePatternColumns(int camera) {
    return CalibrationPatternColumns[camera & 1];
}

int32_t ProbePatternRows(int camera) {
    return CalibrationPatternRows[camera & 1];
}

bool ProbeShowPropertyPages(void* owner) {
    CaptureCamera* capture = ActiveCapture;
    return capture != nullptr && capture->ShowPropertyPages(owner);
}
