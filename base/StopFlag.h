#pragma once
#include <atomic>

// The one process-wide stop request: long geometric and file operations poll it and
// return failure with empty output when it is set.
extern std::atomic<bool> GlobalStopFlag;
