#pragma once
// The limit switches as the last status reports them.
#include <string>

// The limit switches (X-, X+, Y-, Y+, Z+) tripped, as "X- Y+"; empty when none is.
std::string TrippedLimitSwitches();
// The same after a fresh status, polled here unless the run thread owns the link (it polls
// itself): what a move of the head just closed.
std::string PolledLimitSwitches();
