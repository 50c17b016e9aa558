#pragma once
// A fake xdg-open put first on PATH: it records its argument vector, NUL-separated, and nothing
// else. Next to it lies "tool.exe", which leaves a mark if anything ever runs a target.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

class FakeOpener {
public:
    FakeOpener() {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / ("vkpnp-opener-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(log());
        const std::string logDir = log().string();
        // Marks an inherited descriptor InheritableFd before it records the call.
        WriteScript(root_ / "bin" / "xdg-open",
                    "if [ -e /proc/$$/fd/" + std::to_string(InheritableFd) + " ]; then touch \"" + logDir +
                        "/INHERITED\"; fi\n" + "printf '%s\\0' \"$0\" \"$@\" > \"" + logDir +
                        "/call.tmp\"\nmv \"" + logDir + "/call.tmp\" \"" + logDir + "/call\"\n");
        WriteScript(root_ / "bin" / "tool.exe", "touch \"" + logDir + "/EXECUTED\"\n");
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakeOpener() {
        setenv("PATH", oldPath_.c_str(), 1);
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // PATH without any opener.
    void HideOpener() const { setenv("PATH", log().string().c_str(), 1); }

    // The argument vector of the next call (argv[0] without its folder); empty after 5 s without one.
    std::vector<std::string> WaitForCall() const {
        const std::filesystem::path call = log() / "call";
        for (int i = 0; i < 500 && !std::filesystem::exists(call); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(call, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        in.close();
        std::filesystem::remove(call);
        const std::string all = content.str();
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
            args.push_back(all.substr(start, nul - start));
        if (!args.empty())
            args[0] = std::filesystem::path(args[0]).filename().string();
        return args;
    }

    bool DescriptorWasInherited() const { return std::filesystem::exists(log() / "INHERITED"); }
    static constexpr int InheritableFd = 57;

    bool SomethingWasExecuted() const { return std::filesystem::exists(log() / "EXECUTED"); }

private:
    std::filesystem::path log() const { return root_ / "log"; }
    static void WriteScript(const std::filesystem::path& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::filesystem::path root_;
    std::string oldPath_;
};
