/*
 * Keeps one unowned pointer to the current host and, while it is null, answers with a static host
 * built on first use.
 */
#include "gcode/run/GcodeRunHost.h"

namespace {
class DefaultHost final : public GcodeRunHost {
public:
    GcodeMotionParameters MotionParameters() const override { return {}; }
    GcodeProgramSettings Settings() const override { return {}; }
    void SetMaxSPS(int32_t stepsPerSecond) override { maxSps_ = stepsPerSecond; }
    int32_t MaxSPS() const { return maxSps_; }

private:
    int32_t maxSps_ = 0;
};

DefaultHost& BuiltInHost() {
    static DefaultHost host;
    return host;
}

GcodeRunHost* currentHost = nullptr;
} // namespace

GcodeRunHost& CurrentGcodeRunHost() {
    return currentHost ? *currentHost : BuiltInHost();
}

void SetGcodeRunHost(GcodeRunHost* host) {
    currentHost = host;
}

// Reads the built-in host even while another is current, so rates given to that other host do not
// show here.
int32_t DefaultHostMaxSPS() {
    return BuiltInHost().MaxSPS();
}
