/*
 * Answers each accounting call with a constant or one of two atomic flags, which any thread may
 * read; only SuspendToolUsageCounting and ResumeToolUsageCounting ever change what a caller sees.
 */
#include "mainwindow/ToolUsage.h"

#include <atomic>

namespace {
std::atomic<bool> enabled{false};
std::atomic<bool> suspended{false};
} // namespace

namespace ToolUsage {

bool Refresh() {
    enabled = false;
    return enabled;
}

bool CreateQueue() {
    return false;
}

bool Reset() {
    return true;
}

bool Queue(uint32_t, double, int, int) {
    return false;
}

bool Complete(uint32_t) {
    return false;
}

bool Enabled() {
    return enabled;
}

bool Suspended() {
    return suspended;
}

} // namespace ToolUsage

void SuspendToolUsageCounting() {
    suspended = true;
}

void ResumeToolUsageCounting() {
    suspended = false;
}
