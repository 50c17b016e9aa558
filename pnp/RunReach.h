#pragma once
// A placing run checked as a whole before its first move: what it would drive into (a place or a
// pocket outside the machine's travel, a limit switch it stands on) or carry off (a part already
// on the nozzle). Also what a move of the layers leaves outside the travel.
#include "pnp/PnpRunState.h"

#include <string>

// Why the named run of this kind, started now, may not move; empty when it may. The first place or
// pocket it would visit outside the travel (for the camera over it or the nozzle over it) is named.
std::string PnpRunStartRefusal(PnpRunKind kind, const std::string& run);

// The console's note after the layers moved: how many of the placement list's components (of the
// side shown) now lie outside the travel, and the first of them; empty when none does or the travel
// is not known.
std::string PlacementsOutsideTravelNote();
