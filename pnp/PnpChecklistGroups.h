#pragma once
// The readiness checklist when a paste run is on offer beside the placing runs.
#include "pnp/PnpRunState.h"

#include <string>

// As PnpChecklistText; with a paste run offered as well, what only a placing run needs (a nozzle and
// its calibration) stands under a heading of its own: a paste run is not held up by it.
std::string PnpChecklistText(const PnpReadiness& r, bool pasteRunOffered);
