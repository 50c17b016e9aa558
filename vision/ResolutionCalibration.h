#pragma once
// The camera resolution runs: how many pixels one inch of machine travel covers, measured by
// moving the machine under the active camera. The top camera compares whole frames before and
// after a known move and keeps X and Y apart; the bottom camera follows the object nearest the
// frame centre and keeps their mean. Each routine is a state machine stepped by the camera
// window's timer; the results go into the active resolution profile and, on the operator's Yes,
// into the controller's set-up block.
#include "vision/FrameDeadline.h"

#include <cstdint>
#include <functional>
#include <optional>

struct ResolutionCalibrationHost {
    std::function<bool()> bottomCameraActive;
    std::function<uint32_t()> ticks2ms;
    std::function<int32_t()> frameWidth, frameHeight; // of the active camera's frames
    std::function<bool()> takeReferenceFrame;
    std::function<bool()> hasFrameAfterReference;
    std::function<void()> holdOffReferenceMeasure;
    std::function<bool(double* angle, double* x, double* y, double* scale, double* response)> measureOffset;
    // The object nearest the frame centre, its centre in pixels.
    std::function<bool(double* x, double* y)> findObjectAtFrameCentre;
    // A relative move at the camera window's move rate, without waiting.
    std::function<void(int32_t dx, int32_t dy)> moveBy;
    std::function<void()> invalidate;
    // Where the machine stands, and where it stood for the published frame (false when not known):
    // the frames compared are taken at rest, the second one where the move ended.
    std::function<bool(int32_t* x, int32_t* y)> machinePosition;
    std::function<bool(int32_t* x, int32_t* y)> framePosition;
    // Frames published by the active camera so far: a slow camera gets a later deadline.
    std::function<int32_t()> frameCount;
};
// The frame pipeline's reference frames, the camera slots' frame size, the link's moves, the
// vision store's objects; the window parts do nothing.
ResolutionCalibrationHost DefaultResolutionCalibrationHost();

inline constexpr double kResolutionCalibrationStepInch = 0.1182;

class ResolutionCalibration {
public:
    explicit ResolutionCalibration(ResolutionCalibrationHost host) : host_(std::move(host)) {}

    // One step of a routine; true when it is idle afterwards. A routine starts when stepped idle.
    bool StepTopResolutionCalibration();
    bool StepBottomResolutionCalibration();
    bool MeasureTopResolutionStep();
    bool MeasureBottomResolutionStep();
    bool TopRunning() const { return top_.state != 0; }
    bool BottomRunning() const { return bottom_.state != 0; }
    int TopResults() const { return top_.results; }
    int BottomResults() const { return bottom_.results; }

private:
    struct Routine {
        int32_t state = 0, subState = 0;
        int32_t moveX = 0, moveY = 0;
        int32_t targetX = 0, targetY = 0; // where the measurement's move ends
        bool targetKnown = false;
        double referenceX = 0, referenceY = 0;
        int32_t results = 0;
        FrameDeadline deadline;
        int32_t startFrames = 0; // frame count when the routine started
        uint32_t savedDebugFlags = 0;
        int32_t passes = 0;
    };
    bool StepRoutine(Routine& r, bool bottom);
    bool MeasureStep(Routine& r, bool bottom);
    // The sub-sequence's measurement; false to try again on the next step.
    bool MeasureTopShift(Routine& r);
    bool MeasureBottomShift(Routine& r);
    void SetMoves(Routine& r, int factor) const;
    // The published frame was taken where the machine stands now / at the move's end (true when
    // the positions are not known).
    bool FrameAtRest() const;
    bool FrameAtTarget(const Routine& r) const;
    // A frame was published since the routine started (drawn without the debug outlines).
    bool FrameSinceStart(const Routine& r) const;
    void SetDeadline(Routine& r, uint32_t ticks) const;
    bool PastDeadline(const Routine& r) const;
    std::optional<int32_t> FrameCount() const;
    void Finish(Routine& r, int camera);
    // "Failed!" for the camera, with a reason after it (may be empty).
    static void ReportFailure(int camera, const char* reason);
    // The ppi of a shift (pixels) over the routine's move; false when out of range or not square.
    bool Ppi(const Routine& r, double dx, double dy, double* ppiX, double* ppiY) const;

    ResolutionCalibrationHost host_;
    Routine top_, bottom_;
};
