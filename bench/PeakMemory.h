#pragma once
// The benchmarks' memory measure.
#include <sys/resource.h>

#include <fstream>
#include <string>

// Peak resident set of the process so far, in megabytes (ru_maxrss is in kilobytes on Linux).
inline double PeakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A "Name:  <n> kB" line of /proc/<pid>/status in megabytes; 0 when not readable.
inline double ProcStatusMegabytes(const std::string& pid, const char* name) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    return 0.0;
}

// Resident set of the process now, in megabytes.
inline double ResidentMegabytes() {
    return ProcStatusMegabytes("self", "VmRSS");
}
