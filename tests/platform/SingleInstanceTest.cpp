/*
 * Tests the request line as it is formatted and parsed back, the lock that one holder at a time
 * can have, and the channel whose path depends on the display variables. The lock test and the
 * last test put the process id in their names, so test processes running side by side do not meet
 * on one file. The display test changes the environment of the whole process and restores it
 * before it returns.
 */
#include "platform/SingleInstance.h"
#include "platform/LogSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(InstanceRequest, FormatsAndParsesBack) {
    const std::string line = platform::FormatInstanceRequest(3234, 0, 0x7FFFFFFF);
    EXPECT_EQ(line, "VKMSG 3234 0 2147483647\n");
    uint32_t message = 0;
    // Starts at 1 because the expected value is 0; a parser that never wrote it would otherwise
    // pass.
    intptr_t w = 1;
    intptr_t l = 0;
    ASSERT_TRUE(platform::ParseInstanceRequest(line, message, w, l));
    EXPECT_EQ(message, 3234u);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(l, 0x7FFFFFFF);
}

TEST(InstanceRequest, RejectsMalformedLines) {
    uint32_t message = 0;
    intptr_t w = 0;
    intptr_t l = 0;
    // The entries cover too few fields, text after the third number, a wrong first word, a
    // negative message, a message above the uint32_t limit of 4294967295, and letters for numbers.
    for (const char* line : {"", "VKMSG", "VKMSG 3233 0", "VKMSG 3233 0 0 junk", "XKMSG 3233 0 0",
                             "VKMSG -1 0 0", "VKMSG 99999999999 0 0", "VKMSG a b c"})
        EXPECT_FALSE(platform::ParseInstanceRequest(line, message, w, l)) << line;
}

TEST(InstanceLock, SecondHolderIsRefusedUntilReleased) {
    const std::string name = "VkPNP_test_" + std::to_string(getpid());
    // Another open file description holding the lock stands for another process.
    const std::string path = platform::InstanceLockPath(name);
    const int other = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(platform::AcquireInstanceLock(name), platform::InstanceLockResult::HeldElsewhere);
    EXPECT_FALSE(platform::HoldsInstanceLock());
    // Closing the only descriptor of that open file drops its flock, so the name is free for the
    // acquire below.
    close(other);

    EXPECT_EQ(platform::AcquireInstanceLock(name), platform::InstanceLockResult::Acquired);
    EXPECT_TRUE(platform::HoldsInstanceLock());
    // flock conflicts between separate opens even inside one process, so this second open shows
    // whether the lock is held: refused now, granted after the release.
    const int probe = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
    platform::ReleaseInstanceLock();
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    unlink(path.c_str());
}

// Two displays of one user have two channels: a start on one never reaches a window on the other.
TEST(InstanceChannel, OneChannelPerDisplay) {
    // Puts a variable back when the test leaves, also on a failed check. The optional keeps a
    // variable that was unset apart from one set to an empty text.
    struct Env {
        const char* name;
        std::optional<std::string> saved;
        explicit Env(const char* n) : name(n) {
            if (const char* v = std::getenv(n))
                saved = v;
        }
        ~Env() {
            if (saved)
                setenv(name, saved->c_str(), 1);
            else
                unsetenv(name);
        }
    } display("DISPLAY"), wayland("WAYLAND_DISPLAY");
    // Cleared first, as a desktop session may have set it, so that the paths below differ by
    // DISPLAY alone.
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":5", 1);
    const std::string five = platform::InstanceChannelPath("VkPNP_x");
    setenv("DISPLAY", "localhost:10.0", 1);
    const std::string remote = platform::InstanceChannelPath("VkPNP_x");
    setenv("DISPLAY", ":5", 1);
    EXPECT_EQ(platform::InstanceChannelPath("VkPNP_x"), five);
    EXPECT_NE(remote, five);
    // The search starts behind the folder and its separator, so the channel must be one file
    // directly in the runtime folder.
    EXPECT_EQ(remote.find('/', platform::RuntimeFolder().size() + 1), std::string::npos) << remote;
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_NE(platform::InstanceChannelPath("VkPNP_x"), five);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(platform::InstanceChannelPath("VkPNP_x"), platform::RuntimeFolder() + "/VkPNP_x.sock");
}

TEST(InstanceChannel, NobodyServingIsUnreachable) {
    const std::string path = platform::InstanceChannelPath("VkPNP_nobody_" + std::to_string(getpid()));
    EXPECT_FALSE(platform::InstanceChannelReachable(path));
    EXPECT_FALSE(platform::SendInstanceRequest(path, 3233, 0, 0, 100));
}

} // namespace
