#pragma once
// The per-frame pipeline of a capture object, run on the capture thread for every frame: fine
// rotation, quarter turn, row order, optional undistortion, publication into the frame buffer
// under the frame lock, the hole detector hand-over, then either a calibration pattern capture or
// object detection into the vision store, and the frame message to the main window.
#include "imaging/VkOCV64.h"
#include "vision/VisionHost.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CaptureNotifyTarget;

// Process-wide values of the pipeline (written by the capture thread, read by the UI thread).
extern std::atomic<int32_t> FramesSinceStart;
extern std::atomic<int32_t> FramesSinceCollect;
struct CameraCalibrationStateRecord {
    std::atomic<uint8_t> collect{0};
    std::atomic<uint8_t> undistort{0};
    std::atomic<uint8_t> collectRequest{0};
    std::atomic<int32_t> successCount{0};
    std::atomic<int32_t> failureCount{0};
    // Where the machine rests for the pending request: only a frame taken there serves it, so a
    // frame drawn before or during the move never enters the calibration.
    std::atomic<bool> collectAtKnown{false};
    std::atomic<int32_t> collectX{0}, collectY{0};
    // Set while the pipeline works on a served frame: finding the pattern can take long on a
    // loaded machine, and a wait for the next frame must not take that for a stopped camera.
    std::atomic<bool> collecting{false};
    // Counts the collecting frames whose position differs from the frame's before: while it rises
    // the camera's view still moves (a lagging camera catching up with the machine), and a wait for
    // a frame at the rest position goes on.
    std::atomic<uint32_t> viewMoves{0};
};
extern CameraCalibrationStateRecord CameraCalibrationState[2];
extern std::atomic<int32_t> CalibrationPatternColumns[2];
extern std::atomic<int32_t> CalibrationPatternRows[2];
// Fine rotation per camera, degrees: 0 top, 1 bottom.
extern std::atomic<double> ScreenRotationAngle[2];

inline constexpr uint32_t UM_VIDEO_FRAME = 3294;

// Bytes of each frame-size buffer: width and height rounded up to multiples of 32, 3 bytes a pixel.
int64_t CaptureBufferBytes(int captureWidth, int captureHeight);

class VideoFrameGrabCallback {
public:
    VideoFrameGrabCallback(int rotation, int slot, CaptureNotifyTarget* notify, int captureWidth,
                           int captureHeight);
    ~VideoFrameGrabCallback();
    VideoFrameGrabCallback(const VideoFrameGrabCallback&) = delete;
    VideoFrameGrabCallback& operator=(const VideoFrameGrabCallback&) = delete;

    // One frame of captureWidth x captureHeight packed 24-bit pixels; a fine rotation beyond the
    // small angles may change it in place. Always 0.
    int BufferCB(double sampleTime, uint8_t* buffer, int64_t length);

    // The published frame and the reference frame; read under the frame lock. The frame-size
    // buffers are empty until the first frame.
    int32_t rotation = 0;
    std::atomic<bool> busy{false};
    int32_t slot = 0;
    CaptureNotifyTarget* notify = nullptr;
    int64_t requiredBufferSize = 0;
    int32_t captureWidth = 0, captureHeight = 0;
    int32_t outputWidth = 0, outputHeight = 0;
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> undistortBuffer;
    std::vector<uint8_t> rotateBuffer;
    std::vector<uint16_t> greyBuffer;
    int32_t greyWidth = 0, greyHeight = 0;
    std::atomic<int32_t> frameCounter{0};
    std::vector<uint8_t> displayBuffer; // the live view painter composes into it
    std::vector<uint8_t> referenceFrame;
    std::atomic<int32_t> referenceCounter{0};
    // Where the machine stood for the published frame, when known; under the frame lock.
    MachinePositionSteps framePosition{};
    bool framePositionKnown = false;
    std::atomic<int32_t> conflicts{0}; // frames dropped because the previous one was still running

private:
    std::vector<uint8_t> bandBuffer; // rows between the fine rotation and the quarter turn
    // The position of the last frame handed to the lens calibration (the capture thread's own).
    MachinePositionSteps lastCollectTag{};
    bool lastCollectTagKnown = false;

    bool EnsureBuffers();
    const uint8_t* StraightenFrame(int camera, double angle, uint8_t* buffer);
    void Publish(const uint8_t* source, const MachinePositionSteps* position);
    void MeasureFocus(const MachinePositionSteps* position);
    void RunDetection(bool bottom);
    void FillDetectionParams(ContourDetectParams& params, bool bottom) const;
    void OfferFrameToStore();
};

// The frame-pipeline conditions for object detection.
bool CanRunObjectDetection();

// Reference frames on the active capture (false without one).
bool TakeReferenceFrame();
bool HasFrameAfterReference();
void HoldOffReferenceMeasure();
bool MeasureOffsetToReference(double* angle, double* x, double* y, double* scale, double* response);
// Where the machine stood for the active capture's published frame; false when not known.
bool PublishedFramePosition(MachinePositionSteps* position);
// Frames the active capture has published (0 without one).
int32_t PublishedFrameCount();
bool TakeFramePaintedFlag();

// Detection parameters of a frame (exposed for tests).
ContourDetectParams MakeDetectionParams(int outputWidth, int outputHeight, bool bottom);
