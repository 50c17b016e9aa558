#pragma once
// Autofocus of the top camera: a scan up through the Z range with the sharpest frame tracked (the
// scan move is cut once the sharpness has fallen well below its peak), then refinement passes of
// halving steps round the best Z. One synchronous run on the UI thread that pumps messages while
// the machine moves; the camera window's timer calls TrackBestFocus. The machine and window are
// reached through AutoFocusHost so the search runs headless as well.
#include "base/KeyedArray.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct AutoFocusHost {
    std::function<int32_t()> machineX;
    std::function<int32_t()> machineZ;
    std::function<bool()> machineBusy;
    std::function<bool()> bottomCameraActive;
    std::function<double()> framesPerSecond;
    // Relative Z move at a rate, waiting for its end while pumping (a flush ends it early).
    std::function<void(int32_t dz, int32_t rate)> moveZ;
    // The camera window's MoveBy in Z at its fast Z rate, waiting for the end when asked.
    std::function<void(int32_t dz, bool wait)> moveBy;
    std::function<void()> waitMachineIdle;
    // Dispatches one pending message; false when there was none.
    std::function<bool()> pumpOne;
    std::function<void(int ms)> sleepMs;
    std::function<uint32_t()> ticks2ms;
    std::function<void()> flushMotion;
    std::function<void(bool enabled)> setMainFormEnabled;
    // The Z of the top camera's focus height (false when not configured) and the move there.
    std::function<bool(int32_t* z)> topCameraFocusZ;
    std::function<bool()> moveZToTopCameraFocus;
    // The Z+ limit when known (the upper end of the scan).
    std::function<bool(int32_t* z)> upperZLimit;
    // Leaves an active Z+ switch before the run, an active Z- switch at the scan's lower end.
    std::function<void()> leaveUpperSwitch;
    std::function<void()> leaveLowerSwitch;
    // A frame was painted since the last call (clears the mark).
    std::function<bool()> takeFramePainted;
    // Frames the camera has published so far (unset: the waits follow the time alone).
    std::function<int32_t()> frameCount;
    std::function<void(bool on)> setTimerRunning;
    // Starts the resolution calibration of the active camera after a run.
    std::function<void()> startResolutionCalibration;
    std::function<void()> procedureEnded; // overlay markers forgotten, vision state back
};

struct FocusSample {
    int32_t z = 0;
    int32_t index = 0;
};

class AutoFocusRun {
public:
    explicit AutoFocusRun(AutoFocusHost host) : host_(std::move(host)) {}

    // The guards of the main window's focus commands: false while the machine is busy; otherwise
    // runs and answers whether an autofocus ran (X beyond 2.5 inch, top camera).
    bool RunAutoFocus();
    bool RunAutoFocusNearZ();
    // lowZ == highZ: the whole range. False when nothing ran.
    bool RunAutoFocusProcedure(int32_t lowZ, int32_t highZ);
    void TrackBestFocus();
    bool WaitForNextFocusIndex();
    void RequestStop();

    std::atomic<bool> running{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> trackingSuspended{true};
    std::atomic<bool> procedureRunning{false};
    int32_t bestFocusIndex = 0, bestFocusZ = 0;
    int32_t startFocusIndex = 0, startZ = 0;
    int32_t scanLowerZ = 0, scanUpperZ = 0, scanFeed = 0;
    int32_t focusSpeed = 0; // FocusSpeed[sps]; 0: the default from MachineResolutionZ

private:
    void AutoFocus(int32_t lowZ, int32_t highZ);
    void ScanFocusRange(int32_t lower, int32_t upper, int32_t feed);
    int32_t RefineFocus(int32_t step, int depth);
    int32_t AddSample(); // the sample's focus index
    void MoveByFresh(int32_t dz);
    int32_t Z() const { return host_.machineZ(); }

    // The widest Z gap between the frames the last scan tracked, its ends included.
    int32_t ScanLargestGap(int32_t lower, int32_t end) const;

    AutoFocusHost host_;
    KeyedArray samples_;
    std::vector<int32_t> scanFrameZ_;  // UI thread only, as the tracking
    uint32_t scanTicks_ = 0;           // the last scan's length (2 ms ticks)
    uint64_t trackedMeasurements_ = 0; // the focus measurements the tracking has looked at
};

// Z of the sharpest picture of the last autofocus that finished its refinement.
extern std::atomic<int32_t> LastAutoFocusZ;
int32_t DefaultFocusSpeed();
// How long a wait for a fresh focus index waits for a frame at a frame rate (2 ms ticks): some
// frame periods, at least 300 ms. While frames keep coming, the wait goes on for some frames.
uint32_t FreshIndexWaitTicks(double framesPerSecond);
// The scan rate for a base rate at a frame rate (steps per second): never more than the first
// refinement step between two frames.
int32_t FocusScanFeed(int32_t baseFeed, double framesPerSecond);

// ---- focus heights ------------------------------------------------------------------------------
// Z (steps) of the top camera's focus height: Z reference + height x Z resolution; false (z =
// 5 inch of steps) when the height is not configured.
bool GetTopCameraFocusZ(int32_t* z);
// Moves Z to the top camera's (or the second) focus height at a rate in inch per minute; false
// without a configured height, a found Z+ limit and a valid Z reference.
bool MoveZToTopCameraFocus(double inchPerMinute);
bool MoveZToBottomCameraFocus(double inchPerMinute);
// The autofocus run on the machine: the link's moves and waits, the frame pipeline's focus index;
// the window parts (frame rate, timer, main form) come from the camera window's host.
AutoFocusHost MachineAutoFocusHost(AutoFocusHost window);
