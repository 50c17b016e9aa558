#pragma once
// The three pick-and-place runs as step machines: free-style (components lying loose in a pick-up
// area, found by the top camera), single-step (one cycle for the component under the camera) and
// reel-type (components from the pockets of a reel strip). Each step function performs one step
// and returns; the main timer drives them. UI thread only: the machine waits inside a step pump
// window messages, so ticks and clicks arrive inside a step and each run's InStep turns them away.
#include "pnp/PnpRunState.h"

#include <cstdint>
#include <string>

// One step each; true while the run goes on (or a step of it was already executing).
bool StepFreeStylePNP();
bool StepSingleStepPNP();
bool StepReelTypePNP();

// A start button's press: nothing while a machine operation is counted; a run that is active is
// asked to stop, an idle one starts (its step 0 runs at once).
void StartOrStopRun(PnpRunKind kind);
// "Stop", "Stop P&&P", leaving machine mode: the first running run (free-style, single-step,
// reel-type) is asked to stop, the control named as the cause, and a feed hold let go so that it
// ends (after putting down the part in hand). False when no run is active.
bool StopFirstRunningRun(const char* control);
// Main-window command 20: start the free-style run when asked and idle, else ask it to stop.
void FreeStyleRunCommand(intptr_t start);
// The main timer's part: one step of each active run that is not inside a step, in the order
// free-style, single-step, reel-type. True when a run goes on and none is inside a step: its next
// step is due at once (the machine stands until it comes).
bool ServeRunSteps();
// Whether any of the three runs is active.
bool IsAnyPnpRunActive();

// Components per hour: round(n x 3600 / t), 0 when t <= 1 ms.
int32_t PlacementRateOf(uint32_t elapsedMs, int32_t placed);
