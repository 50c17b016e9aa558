/*
 * Defines the shared stop flag, which starts out cleared.
 */
#include "base/StopFlag.h"

std::atomic<bool> GlobalStopFlag{false};
