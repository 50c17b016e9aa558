#pragma once
// The lens-distortion run: the active camera walks a square spiral of 1 mm steps over the
// calibration stencil while the frame pipeline collects the dot grid at every stop; the image
// library then computes the camera matrices, which go into the settings.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Set whenever a move with an X or Y component has been sent; cleared when a calibration frame is
// requested, so a frame is only taken after the machine has really moved.
extern std::atomic<bool> XYMoveIssued;

struct DistortionCalibrationHost {
    std::function<void(int32_t* x, int32_t* y, int32_t* a)> machinePosition;
    // A relative move from the camera window, waiting for its end (sets XYMoveIssued).
    std::function<void(int32_t dx, int32_t dy, int32_t dz, int32_t da)> moveRelative;
    std::function<void(int ms)> waitForMachine;
    std::function<void()> waitServoInPosition;
    std::function<bool()> emergencyStop;
    std::function<int32_t()> frameWidth, frameHeight;
    // Frames the pipeline has handled so far: the waits for a calibration frame follow them.
    std::function<int32_t()> frameCount;
    std::function<void(int icon, int ms, const std::string& text)> popup;
    // A wait for a calibration frame fails when the pipeline handled no frame for this long (the
    // camera stopped); time the pipeline spends on a served frame does not count.
    int frameWaitLimitMs = 30000;
};
// The link's moves and waits, the camera slots' frame size; popups go to the log.
DistortionCalibrationHost DefaultDistortionCalibrationHost();

// Asks the frame pipeline for a calibration frame taken where the machine rests after its move
// and waits until one is served. False (the request withdrawn) in emergency stop, when collecting
// ended, or when no such frame came.
bool WaitForCalibrationFrame(const DistortionCalibrationHost& host);
// The library's matrices of a camera as a calibration entry of its camera record in the set-up
// block (with the record's resolution, angle and capture size), written to the flash when it
// changed. The entry of the record's capture size is replaced, else the first free one, else the
// first. False without matrices or a loaded block, or when the write failed.
bool StoreCalibrationInSetupBlock(int camera);
// False, with a message and nothing stored, when a stop gave no frame taken there.
bool CalculateCameraCalibration(const DistortionCalibrationHost& host);
bool RunCameraDistortionCalibration(const DistortionCalibrationHost& host);
