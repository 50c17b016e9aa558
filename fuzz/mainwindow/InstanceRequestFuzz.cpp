// A second start hands its project over through the instance socket and a request file in the work
// folder; any local process can write either. The input is both: the bytes a client sends (cut
// into lines as the server does) and the request file's contents.
#include "mainwindow/HandOver.h"
#include "platform/SingleInstance.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

void ParseLines(std::string_view stream) {
    size_t end;
    while ((end = stream.find('\n')) != std::string_view::npos) {
        const std::string_view line = stream.substr(0, end + 1);
        stream.remove_prefix(end + 1);
        uint32_t message = 0;
        intptr_t wParam = 0, lParam = 0;
        if (!platform::ParseInstanceRequest(line, message, wParam, lParam))
            continue;
        // What was taken goes out again as a request that reads back the same.
        uint32_t m = 0;
        intptr_t w = 0, l = 0;
        if (!platform::ParseInstanceRequest(platform::FormatInstanceRequest(message, wParam, lParam), m, w,
                                            l) ||
            m != message || w != wParam || l != lParam)
            std::abort();
    }
}

void ReadRequestFile(std::string_view bytes) {
    static const std::string path = "/tmp/vk_fuzz_instance_" + std::to_string(getpid()) + ".opn";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::string name = ReadOpenRequestFile(path);
    std::remove(path.c_str());
    // The name is what precedes the first zero within the request's size, or nothing.
    const size_t zero = bytes.substr(0, 64 * 1024).find('\0');
    const std::string_view expected =
        zero == std::string_view::npos ? std::string_view() : bytes.substr(0, zero);
    if (name != expected)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ParseLines(bytes);
    ReadRequestFile(bytes);
    if (CommandLineOpenValue(bytes).size() > MaxProjectPathChars)
        std::abort();
    return 0;
}
