#pragma once
// Runs the NumPy check script over a file of cases; the test skips when Python or NumPy is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct MotionCheckResult {
    int exitCode = -1;
    std::string output;
};

inline std::filesystem::path MotionCheckFile(const char* name) {
    return std::filesystem::temp_directory_path() /
           ("vk-motion-" + std::string(name) + "-" + std::to_string(getpid()) + ".txt");
}

// mode "pose" or "limits". Exit code 77: NumPy is missing; 127: no such interpreter.
inline MotionCheckResult RunMotionCheckWith(const char* python, const char* mode,
                                            const std::filesystem::path& file) {
    const std::string command = std::string(python) + " '" + VK_SOURCE_DIR +
                                "/tests/gcode/motion_check.py' " + mode + " '" + file.string() + "' 2>&1";
    MotionCheckResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get()))
        result.output += buffer;
    const int status = pclose(pipe.release());
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The first Python that has NumPy: the one on the path, else the system's own (where the
// distribution's NumPy package lives when the path leads to another Python).
inline MotionCheckResult RunMotionCheck(const char* mode, const std::filesystem::path& file) {
    MotionCheckResult result = RunMotionCheckWith("python3", mode, file);
    if (result.exitCode == 77 || result.exitCode == 127)
        result = RunMotionCheckWith("/usr/bin/python3", mode, file);
    return result;
}

// Skips the calling test when the script cannot run; otherwise expects agreement. The case file is
// removed afterwards unless VK_KEEP_MOTION_CHECK is set (to look at a disagreement by hand).
#define EXPECT_MOTION_CHECK_AGREES(mode, file)                                                               \
    do {                                                                                                     \
        const MotionCheckResult check_ = RunMotionCheck(mode, file);                                         \
        if (!std::getenv("VK_KEEP_MOTION_CHECK"))                                                            \
            std::filesystem::remove(file);                                                                   \
        if (check_.exitCode == 77 || check_.exitCode == 127)                                                 \
            GTEST_SKIP() << "python3 with NumPy is needed: " << check_.output;                               \
        EXPECT_EQ(check_.exitCode, 0) << check_.output;                                                      \
    } while (0)
