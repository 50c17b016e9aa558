#pragma once
// The limit switches as the last status reports them.
#include <string>

// The limit switches (X-, X+, Y-, Y+, Z+) tripped, as "X- Y+"; empty when none is.
std::string TrippedLimitSwitches();
