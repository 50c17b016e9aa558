#pragma once
// The pick-and-place and motion parameters the machine keeps in its set-up block: pick and place
// speeds, heights and pump delays, the axes' speed limits and servo coefficients, and the Z
// heights (zero, safe position, the two cameras' focus). Each value of a block read from the
// machine is taken over only inside its accepted range; a refused one keeps the value before.
//
// The link thread reads the block; the values are taken over on the UI thread, which alone
// reads and writes them: the link thread leaves the block with PostSetupBlockPnpParameters and the
// main timer takes it over with ApplyPendingSetupBlockPnpParameters.
#include "machine/link/SetupBlock.h"

// A height the block did not give.
inline constexpr double kHeightNotSet = -1.23456e78;

struct MachineMotionLimits {
    double MaxSpeedX = 660, MaxSpeedY = 813, MaxSpeedZ = 813; // ipm
    double MaxSpeedA = 64800, MaxRotationSpeedA = 21600;      // degrees per minute
    double ServoCoefficientX = 1.0, ServoCoefficientY = 1.0;
};
extern MachineMotionLimits MotionLimits;

struct MachineZHeights {
    double ZeroOffset = kHeightNotSet;        // Z offset of Z = 0, inch
    double SafeOffset = kHeightNotSet;        // Z offset of the safe position, inch
    double TopCameraFocus = kHeightNotSet;    // inch
    double BottomCameraFocus = kHeightNotSet; // inch
    // All four were taken over at least once; stays set while the program runs.
    bool Valid = false;
};
extern MachineZHeights ZHeights;

// Takes over the block's values at offsets 2122 (pick and place), 2234 (motion) and 2294 (heights)
// into PnpMotion, MotionLimits and ZHeights. UI thread.
void ApplySetupBlockPnpParameters(const MachineSetupBlock& block);

// For the link thread: keeps a copy of the block for the UI thread (the latest one wins).
void PostSetupBlockPnpParameters(const MachineSetupBlock& block);
// UI thread: applies a block left by the link thread; true when there was one. applied receives
// the block, for the other users of its fields on this thread.
bool ApplyPendingSetupBlockPnpParameters(MachineSetupBlock* applied = nullptr);
