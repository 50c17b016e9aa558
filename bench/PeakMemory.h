#pragma once
// The benchmarks' memory measure.
#include <sys/resource.h>

// Peak resident set of the process so far, in megabytes (ru_maxrss is in kilobytes on Linux).
inline double PeakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}
