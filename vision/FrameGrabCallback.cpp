#include "vision/FrameGrabCallback.h"

#include "vision/FocusIndex.h"

#include "base/Memory.h"
#include "imaging/ScreenWarp.h"
#include "platform/Messages.h"
#include "platform/Wakeups.h"
#include "vision/CameraConfig.h"
#include "vision/CameraGamma.h"
#include "vision/CameraSlots.h"
#include "vision/CaptureCamera.h"
#include "vision/FootprintOverlay.h"
#include "vision/FrameLock.h"
#include "vision/ImageBuffer.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

std::atomic<int32_t> FramesSinceStart{0};
std::atomic<int32_t> FramesSinceCollect{0};
CameraCalibrationStateRecord CameraCalibrationState[2];
std::atomic<int32_t> CalibrationPatternColumns[2] = {24, 24};
std::atomic<int32_t> CalibrationPatternRows[2] = {14, 14};
std::atomic<double> ScreenRotationAngle[2] = {-0.6, 0.0};

namespace {

// The fine rotation per camera index (0 top, 1 bottom): a new matrix only when the angle moves by
// more than 0.001 degree, as the library keeps its per-frame rotation, or when the frame size
// changes (a matrix kept from another size would turn the frame about the wrong centre).
struct FineRotation {
    std::mutex lock; // a camera switch can overlap two capture threads on one index
    bool hasMatrix = false;
    double angle = 0.0;
    double matrix[6] = {};
    int w = 0, h = 0;
    bool fast = false;
    imaging::ScreenWarp warp;
};
std::array<FineRotation, 2> fineRotation;

// Rows warped at a time before they are turned: few enough to stay in the cache, and enough that
// the turned band writes long pieces of the destination rows.
constexpr int kBandRows = 64;

std::mutex subtractorMutex;
BackgroundSubtractorHandle backgroundSubtractor{};
bool backgroundSubtractorMade = false;

// Copies h rows of rowBytes, reversing their order when asked.
void CopyRows(const uint8_t* src, uint8_t* dst, int h, int64_t rowBytes, bool reverse) {
    if (!reverse) {
        std::memcpy(dst, src, static_cast<std::size_t>(rowBytes * h));
        return;
    }
    for (int64_t r = 0; r < h; ++r)
        std::memcpy(dst + (h - 1 - r) * rowBytes, src + r * rowBytes, static_cast<std::size_t>(rowBytes));
}

// Pixel sizes from other layers (expected sizes, the footprint) become ints without overflow.
int32_t ToPixels(double v) {
    if (!(v > -2147483648.0))
        return INT32_MIN;
    return v < 2147483647.0 ? static_cast<int32_t>(v) : INT32_MAX;
}

bool FramePositionNow(MachinePositionSteps* position) {
    const auto hook = VisionHooks().machinePosition;
    if (!hook)
        return false;
    *position = hook();
    return true;
}

} // namespace

int64_t CaptureBufferBytes(int captureWidth, int captureHeight) {
    const int64_t w = (static_cast<int64_t>(std::max(captureWidth, 0)) + 31) / 32 * 32;
    const int64_t h = (static_cast<int64_t>(std::max(captureHeight, 0)) + 31) / 32 * 32;
    return w * h * 3;
}

VideoFrameGrabCallback::VideoFrameGrabCallback(int rotation_, int slot_, CaptureNotifyTarget* notify_,
                                               int captureWidth_, int captureHeight_)
    : rotation(rotation_ == 90 || rotation_ == 180 || rotation_ == 270 ? rotation_ : 0), slot(slot_),
      notify(notify_), captureWidth(captureWidth_), captureHeight(captureHeight_) {
    const bool turned = rotation == 90 || rotation == 270;
    outputWidth = turned ? captureHeight : captureWidth;
    outputHeight = turned ? captureWidth : captureHeight;
    // The buffers (some 30 MB for a full-HD camera) are taken with the first frame, on the
    // capture thread: a camera started with the main window does not hold the window back.
    requiredBufferSize = CaptureBufferBytes(captureWidth, captureHeight);
}

VideoFrameGrabCallback::~VideoFrameGrabCallback() {
    LockVideoFrame();
    UnlockVideoFrame();
    FreeList(greyBuffer);
    {
        FrameLockGuard lock;
        for (auto* buffer : {&frameBuffer, &undistortBuffer, &rotateBuffer, &displayBuffer, &referenceFrame})
            FreeList(*buffer);
    }
    LogPrintf("VIDEO: %i x %i\n", captureWidth, captureHeight);
}

// All five buffers get the required size or none changes: a pipeline step never writes a frame
// into a buffer of an older, smaller size. The new buffers are filled outside the frame lock, so
// that readers of the published frame do not wait for it.
bool VideoFrameGrabCallback::EnsureBuffers() {
    const auto size = static_cast<std::size_t>(requiredBufferSize);
    {
        FrameLockGuard lock;
        if (frameBuffer.size() == size && undistortBuffer.size() == size && rotateBuffer.size() == size &&
            displayBuffer.size() == size && referenceFrame.size() == size)
            return true;
    }
    std::vector<uint8_t> fresh[5];
    try {
        for (auto& b : fresh)
            b.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    FrameLockGuard lock;
    frameBuffer.swap(fresh[0]);
    undistortBuffer.swap(fresh[1]);
    rotateBuffer.swap(fresh[2]);
    displayBuffer.swap(fresh[3]);
    referenceFrame.swap(fresh[4]);
    referenceCounter = 0;
    return true;
}

// Fine rotation and quarter turn. Small angles are warped a band of rows at a time and each band
// turned straight into rotateBuffer while it is still in the cache: one pass over the frame, and the
// capture buffer is left as it came. Larger angles take OpenCV's warp in place (the same matrix
// about the frame centre), then the turn.
// Returns the turned frame: rotateBuffer, or the capture buffer when it needs neither.
const uint8_t* VideoFrameGrabCallback::StraightenFrame(int camera, double angle, uint8_t* buffer) {
    const int64_t stride = static_cast<int64_t>(captureWidth) * 3;
    if (std::fabs(angle) >= 0.001) {
        FineRotation& fine = fineRotation[static_cast<std::size_t>(camera & 1)];
        std::unique_lock guard(fine.lock);
        if (!fine.hasMatrix || std::fabs(angle - fine.angle) > 0.001 || fine.w != captureWidth ||
            fine.h != captureHeight) {
            imaging::RotationMatrix2D(static_cast<float>(captureWidth * 0.5),
                                      static_cast<float>(captureHeight * 0.5), angle, 1.0, fine.matrix);
            fine.hasMatrix = true;
            fine.angle = angle;
            fine.w = captureWidth;
            fine.h = captureHeight;
            fine.fast = fine.warp.Prepare(captureWidth, captureHeight, fine.matrix);
        }
        if (fine.fast) {
            if (rotation == 0) {
                fine.warp.RunRows(buffer, 0, captureHeight, rotateBuffer.data());
                return rotateBuffer.data();
            }
            const auto bandBytes = static_cast<std::size_t>(stride * kBandRows);
            if (bandBuffer.size() != bandBytes)
                bandBuffer.assign(bandBytes, 0);
            for (int y0 = 0; y0 < captureHeight; y0 += kBandRows) {
                const int y1 = std::min(y0 + kBandRows, captureHeight);
                fine.warp.RunRows(buffer, y0, y1, bandBuffer.data());
                QuarterTurnTile(rotation, captureWidth, captureHeight, y0, y1, 0, captureWidth,
                                bandBuffer.data(), stride, rotateBuffer.data());
            }
            return rotateBuffer.data();
        }
        const double matrixAngle = fine.angle;
        guard.unlock();
        Exp_RotateImageRGB(captureWidth, captureHeight, buffer, matrixAngle, 1.0, captureWidth * 0.5,
                           captureHeight * 0.5);
    }
    if (rotation == 0)
        return buffer;
    QuarterTurnTile(rotation, captureWidth, captureHeight, 0, captureHeight, 0, captureWidth, buffer, stride,
                    rotateBuffer.data());
    return rotateBuffer.data();
}

// source is the turned frame: rotateBuffer, or the capture buffer when there is no turn. A frame
// finished in a buffer of our own is published by swapping it with frameBuffer (same size, same
// zero padding), which saves a full-frame copy; readers only see frameBuffer under the frame lock.
void VideoFrameGrabCallback::Publish(const uint8_t* source, const MachinePositionSteps* position) {
    const int64_t rowBytes = static_cast<int64_t>(outputWidth) * 3;
    const bool flip = FlipFrameRows;
    const int calibrationSlot = slot & 1;
    // The frame and its position change together for the readers.
    const auto tag = [&] {
        framePositionKnown = position != nullptr;
        framePosition = position ? *position : MachinePositionSteps{};
    };
    if (CameraCalibrationState[calibrationSlot].undistort && !undistortBuffer.empty()) {
        CopyRows(source, undistortBuffer.data(), outputHeight, rowBytes, flip);
        Exp_CameraCalibrationUndistort(outputWidth, outputHeight, undistortBuffer.data(), calibrationSlot,
                                       false);
        FrameLockGuard lock;
        frameBuffer.swap(undistortBuffer);
        tag();
    } else if (!flip && source == rotateBuffer.data()) {
        FrameLockGuard lock;
        frameBuffer.swap(rotateBuffer);
        tag();
    } else {
        FrameLockGuard lock;
        CopyRows(source, frameBuffer.data(), outputHeight, rowBytes, flip);
        tag();
    }
}

// The focus index of the camera's own picture: measured before the detection may draw its debug
// outlines into the frame, whose sharp edges would read as sharp focus at every height.
void VideoFrameGrabCallback::MeasureFocus(const MachinePositionSteps* position) {
    const std::size_t pixels = static_cast<std::size_t>(outputWidth) * outputHeight;
    if (greyBuffer.size() != pixels + 8) {
        try {
            greyBuffer.assign(pixels + 8, 0);
        } catch (const std::bad_alloc&) {
            greyBuffer.clear();
            return;
        }
    }
    greyWidth = outputWidth;
    greyHeight = outputHeight;
    if (VisionHooks().computeFocusIndex)
        VisionHooks().computeFocusIndex(frameBuffer.data(), outputWidth, outputHeight, greyBuffer.data());
    else if (position)
        ComputeFocusIndexAtZ(frameBuffer.data(), outputWidth, outputHeight, greyBuffer.data(), position->z);
    else
        ComputeFocusIndex(frameBuffer.data(), outputWidth, outputHeight, greyBuffer.data());
}

int VideoFrameGrabCallback::BufferCB(double, uint8_t* buffer, int64_t length) {
    // Where the machine stood for this frame, read before the processing: a frame tagged later
    // carries a position the machine reached after the picture was taken.
    MachinePositionSteps position;
    const bool positionKnown = TakeCapturePosition(&position) || FramePositionNow(&position);
    if (!ActiveCapture.load() || !buffer || length != static_cast<int64_t>(captureWidth) * captureHeight * 3)
        return 0;
    if (busy.exchange(true)) {
        ++conflicts;
        LogPrintf("BufferCB conflict!\r\n");
        return 0;
    }
    const bool ready = EnsureBuffers();
    const bool bottom = IsBottomCameraActive();
    if (ready) {
        const uint8_t* turned = StraightenFrame(bottom ? 1 : 0, ScreenRotationAngle[bottom ? 1 : 0], buffer);
        Publish(turned, positionKnown ? &position : nullptr);
        ++frameCounter;
        platform::WakeWaiters(); // the waits for frames
        if (VisionFlags().focusIndexWanted)
            MeasureFocus(positionKnown ? &position : nullptr);

        const VisionHostHooks& hooks = VisionHooks();
        if (hooks.holeDetectorOn && hooks.offerHoleDetectorFrame && hooks.holeDetectorOn()) {
            hooks.offerHoleDetectorFrame(frameBuffer.data(), static_cast<int>(frameBuffer.size()),
                                         outputWidth, outputHeight,
                                         positionKnown ? position : MachinePositionSteps{},
                                         hooks.machineIdleReady && hooks.machineIdleReady(),
                                         hooks.machinePaused && hooks.machinePaused());
        }

        const int active = Cameras.activeSlot & 1;
        CameraCalibrationStateRecord& calibration = CameraCalibrationState[active];
        if (calibration.collect) {
            bool inUse = false, calibrated = false;
            int successes = 0;
            if (positionKnown &&
                (!lastCollectTagKnown || position.x != lastCollectTag.x || position.y != lastCollectTag.y)) {
                lastCollectTag = position;
                lastCollectTagKnown = true;
                ++calibration.viewMoves;
            }
            if (Exp_GetCameraCalibrationStatus(active, &inUse, &calibrated, &successes)) {
                calibration.successCount = successes;
                const bool takenThere =
                    !calibration.collectAtKnown || !positionKnown ||
                    (position.x == calibration.collectX && position.y == calibration.collectY);
                if (!(inUse && calibrated) && calibration.collectRequest && FramesSinceCollect >= 2 &&
                    takenThere) {
                    int columns = CalibrationPatternColumns[active], rows = CalibrationPatternRows[active];
                    if (outputWidth < outputHeight)
                        std::swap(columns, rows);
                    calibration.collecting = true;
                    const bool found = Exp_CameraCalibrationCollectData(
                        outputWidth, outputHeight, frameBuffer.data(), active, columns, rows);
                    calibration.collecting = false;
                    if (found) {
                        calibration.failureCount = 0;
                        FramesSinceCollect = 0;
                    } else {
                        ++calibration.failureCount;
                    }
                    calibration.collectRequest = 0;
                }
            }
            ++FramesSinceCollect;
            OfferFrameToStore();
        } else if (CanRunObjectDetection()) {
            RunDetection(bottom);
        } else {
            OfferFrameToStore();
        }
    }

    ++FramesSinceStart;
    platform::PostMainMessage(UM_VIDEO_FRAME, 0, 0);
    ++VisionFlags().cameraWindowFrameCounter;

    busy = false;
    return 0;
}

void VideoFrameGrabCallback::OfferFrameToStore() {
    if (TheVisionStore)
        TheVisionStore->StoreFrame(frameBuffer.data(), static_cast<int>(frameBuffer.size()), outputWidth,
                                   outputHeight);
}

void VideoFrameGrabCallback::RunDetection(bool bottom) {
    const VisionHostFlags& flags = VisionFlags();
    if (flags.backgroundRemover && bottom) {
        std::lock_guard g(subtractorMutex);
        if (!backgroundSubtractorMade)
            backgroundSubtractorMade =
                Exp_CreateBackgroundSubtractor(1, 50, 64.0, true, &backgroundSubtractor);
        if (backgroundSubtractorMade)
            Exp_BackgroundSubtractorApply(&backgroundSubtractor, outputWidth, outputHeight,
                                          frameBuffer.data(), VisionVacuumOn() ? 0.0 : -1.0);
    }
    VisionStore* store = TheVisionStore;
    if (!store)
        return;
    if (flags.dispenserMode && !flags.dispenserDotDetection) {
        {
            VisionStoreLock lock(*store);
            store->objects.clear();
        }
        OfferFrameToStore();
        return;
    }
    VisionStoreLock lock(*store);
    ContourDetectParams params = MakeDetectionParams(outputWidth, outputHeight, bottom);
    OfferFrameToStore();
    DetectedObjectList list{};
    list.drawFlags = flags.debugDrawFlags;
    uint64_t reserved = 0;
    const auto* gamma = GetActiveGammaTable();
    Exp_DetectObjectsContoursRGB(outputWidth, outputHeight, frameBuffer.data(), &params,
                                 gamma ? const_cast<void*>(static_cast<const void*>(gamma->data())) : nullptr,
                                 &list, &reserved);
    store->UpdateObjects(&list);
    Exp_FreeDOCS(&list);
}

ContourDetectParams MakeDetectionParams(int outputWidth, int outputHeight, bool bottom) {
    const VisionHostFlags& flags = VisionFlags();
    ContourDetectParams p{};
    const double R = MeanCameraResolution;
    const double m = std::min(outputWidth, outputHeight) - 8;
    double a, b;
    if (flags.dispenserMode)
        a = b = (0.04 / 25.4) * R * 0.8;
    else if (!bottom) {
        a = 0.04 * R * 0.8;
        b = 0.02 * R * 0.8;
    } else {
        a = 0.02 * R * 0.8;
        b = 0.01 * R * 0.8;
    }
    p.sideAMin = a;
    p.sideBMin = b;
    p.sideAMax = p.sideBMax = m;
    p.maxArea = m * m;
    double base = std::max(20.0, a * b);
    // The sides an object may have around a known size: from f times it to it over f.
    const auto around = [&](double longSide, double shortSide, double f) {
        p.sideAMin = f * longSide;
        p.sideAMax = longSide / f;
        p.sideBMin = f * shortSide;
        p.sideBMax = shortSide / f;
        p.maxArea = (longSide / f) * (shortSide / f);
        base = std::max(20.0, f * longSide * f * shortSide);
    };
    if (flags.expectedSizeSet) {
        const double s0 = flags.expectedSizePx[0], s1 = flags.expectedSizePx[1];
        around(std::max(s0, s1), std::min(s0, s1), 0.8);
    } else if (flags.useReelSize && flags.reelLengthMm >= 0.1 && flags.reelWidthMm >= 0.1) {
        around(flags.reelLengthMm / 25.4 * R, flags.reelWidthMm / 25.4 * R, 0.75);
    }
    p.threshold = flags.edgeThreshold;
    p.maxValue = 255.0;
    p.minPerimeter = ToPixels(std::max(16.0, 2 * (p.sideAMin + p.sideBMin - 4)));
    p.flags = flags.greenFilter ? 1 : 0;
    p.removeNested = 1;
    if (bottom && !flags.bottomResolutionCalibration && TheFootprintOverlay) {
        const double resX = MachineResolutionX / StepsPerPixelX, resY = MachineResolutionY / StepsPerPixelY;
        const double F = resX * TheFootprintOverlay->sizeX, G = resY * TheFootprintOverlay->sizeY;
        const int D = ToPixels(std::sqrt(F * F + G * G) + 2.0);
        p.roiWidth = outputWidth > D ? D : outputWidth - 2;
        p.roiHeight = outputHeight > D ? D : outputHeight - 2;
        p.roiX = (outputWidth - p.roiWidth) / 2;
        p.roiY = (outputHeight - p.roiHeight) / 2;
        p.sideAMin = ToPixels(G * 0.5);
        p.sideAMax = ToPixels(2 * G);
        p.sideBMin = ToPixels(F * 0.5);
        p.sideBMax = ToPixels(2 * F);
        p.minPerimeter = ToPixels(std::max(16.0, 2 * (p.sideBMin + p.sideAMin - 4)));
        p.maxArea = p.sideBMax * p.sideAMax;
        base = p.sideBMin * p.sideAMin;
    }
    p.minArea = 0.5 * base;
    return p;
}

bool CanRunObjectDetection() {
    const VisionHostFlags& flags = VisionFlags();
    return TheVisionStore && FramesSinceStart > 5 && !VisionMachineCommandBusy() && !flags.detectionOff &&
           (IsBottomCameraActive() || !VisionVacuumOn());
}

// ---- reference frames -----------------------------------------------------------------------

namespace {
VideoFrameGrabCallback* ActiveCallback() {
    CaptureCamera* capture = ActiveCapture;
    return capture ? capture->callback.get() : nullptr;
}
} // namespace

bool TakeReferenceFrame() {
    FrameLockGuard lock;
    VideoFrameGrabCallback* cb = ActiveCallback();
    if (!cb || cb->frameBuffer.empty() || cb->referenceFrame.size() < cb->frameBuffer.size() ||
        cb->frameCounter == 0)
        return false;
    std::memcpy(cb->referenceFrame.data(), cb->frameBuffer.data(), cb->frameBuffer.size());
    cb->referenceCounter = cb->frameCounter.load();
    LogPrintf("StaticVideoFrameTempCounter = %i\r\n", cb->referenceCounter.load());
    return true;
}

bool HasFrameAfterReference() {
    FrameLockGuard lock;
    VideoFrameGrabCallback* cb = ActiveCallback();
    return cb && cb->frameCounter != 0 && cb->referenceCounter != 0 &&
           cb->referenceCounter < cb->frameCounter;
}

void HoldOffReferenceMeasure() {
    FrameLockGuard lock;
    if (VideoFrameGrabCallback* cb = ActiveCallback())
        cb->referenceCounter = cb->frameCounter + 5;
}

bool MeasureOffsetToReference(double* angle, double* x, double* y, double* scale, double* response) {
    FrameLockGuard lock;
    VideoFrameGrabCallback* cb = ActiveCallback();
    if (!cb || cb->referenceFrame.empty() || cb->referenceFrame.size() < cb->frameBuffer.size() ||
        cb->frameBuffer.empty() || !(cb->referenceCounter < cb->frameCounter))
        return false;
    *angle = *x = *y = *scale = *response = 0;
    const uint32_t t0 = GetTicks2ms();
    const bool ok = Exp_CalcImageOffsetRGB(cb->outputWidth, cb->outputHeight, cb->frameBuffer.data(),
                                           cb->referenceFrame.data(), angle, x, y, scale, response);
    *x -= cb->outputWidth * 0.5;
    *y -= cb->outputHeight * 0.5;
    const int ms = static_cast<int>((GetTicks2ms() - t0) * 2);
    if (ok)
        LogPrintf("DETECTOR: result=%i Angle:%f, (%f,%f), Scale:%f %ims Response:%f\r\n", 1, *angle, *x, *y,
                  *scale, ms, *response);
    else
        LogPrintf("DETECTOR: FAIL %ims\r\n", ms);
    return ok;
}

bool PublishedFramePosition(MachinePositionSteps* position) {
    FrameLockGuard lock;
    VideoFrameGrabCallback* cb = ActiveCallback();
    if (!cb || cb->frameCounter == 0 || !cb->framePositionKnown)
        return false;
    *position = cb->framePosition;
    return true;
}

int32_t PublishedFrameCount() {
    FrameLockGuard lock;
    VideoFrameGrabCallback* cb = ActiveCallback();
    return cb ? cb->frameCounter.load() : 0;
}

bool TakeFramePaintedFlag() {
    if (!CaptureNotifyWindow.load())
        return false;
    return VisionFlags().framePainted.exchange(false);
}
