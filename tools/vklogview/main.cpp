// Listens on the debug-log channel and prints every piece as it arrives, until interrupted.
// Usage: vklogview [channel]   (default VK2kRAS, the program's and VkOCV64's channel)
#include "platform/LogSink.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    const std::string channel = argc > 1 ? argv[1] : "VK2kRAS";
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    platform::LogSinkListener listener(channel);
    if (!listener.IsOpen()) {
        std::fprintf(stderr, "vklogview: cannot listen on %s\n", platform::LogSinkPath(channel).c_str());
        return 1;
    }
    std::fprintf(stderr, "vklogview: listening on %s\n", platform::LogSinkPath(channel).c_str());
    while (!g_stop) {
        if (const auto piece = listener.Receive(250)) {
            std::fwrite(piece->data(), 1, piece->size(), stdout);
            std::fflush(stdout);
        }
    }
    return 0;
}
