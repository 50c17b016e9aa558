#pragma once
// The parts of the camera procedures' wiring that reach the frame pipeline and the capture object
// directly. Their headers name the video messages that the main window's message map names too,
// so they stay out of the window's own files.
struct StencilHost;

// The capture object's hooks: the stored lens calibration and image properties at every start,
// and the property form for its property pages.
void InstallCaptureCameraHooks();
void RemoveCaptureCameraHooks();
bool CameraUndistortionOn(int slot);
// Ends a distortion run's frame collection of the slot.
void EndCalibrationCollection(int slot);
// The camera's stencil through the host; the frame pipeline then searches its pattern size.
bool MakeCameraStencil(const StencilHost& host, int camera);
