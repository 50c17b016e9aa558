/*
 * Checks how a start detects another running instance, using a lock file whose name comes from a
 * suffix in the settings. Each test runs in a private environment, optionally stores a suffix,
 * then asks for the check and looks at the lock, the settings and the captured message boxes. The
 * instance state is process-wide, so the fixture resets it before and after every test.
 */
#include "base/SingleInstance.h"
#include "tests/app/TestEnv.h"

#include "base/Settings.h"
#include "platform/MessageBox.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A private settings file and runtime folder, and message boxes answered by the test.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace();
        ResetSingleInstanceForTest();
        previous_ = platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                                          platform::MsgButtons, platform::MsgIcon icon) {
            boxes_.push_back(caption + "|" + text);
            lastIcon_ = icon;
            return static_cast<int>(platform::MsgOk);
        });
    }
    void TearDown() override {
        // The reset comes before the environment is dropped, so it still runs with the private
        // folders in place.
        platform::SetMessageBoxHandler(previous_);
        ResetSingleInstanceForTest();
        env_.reset();
    }
    // Holds the instance lock of a name as another process would.
    int HoldLock(const std::string& name) {
        // An flock belongs to the open file, not the process, so this second open conflicts with
        // the code under test just as a foreign process would. The caller must close the returned
        // descriptor to release the lock.
        const int fd = open(platform::InstanceLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    }
    std::optional<TempUserEnv> env_;
    std::vector<std::string> boxes_;
    platform::MsgIcon lastIcon_ = platform::MsgIcon::None;
    platform::MessageBoxHandler previous_;
};

TEST_F(SingleInstanceTest, FirstStartStoresAHexSuffixAndHoldsTheInstance) {
    // False means that no other instance was found; as a side effect, a missing suffix is created
    // and stored.
    EXPECT_FALSE(CheckSingleInstance());
    std::string suffix;
    ASSERT_TRUE(ReadMainIniString("Settings", "Mutex", suffix));
    EXPECT_FALSE(suffix.empty());
    EXPECT_EQ(suffix.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(GetInstanceMutexName(), "VkPNP_" + suffix);
    EXPECT_TRUE(platform::HoldsInstanceLock());
    EXPECT_FALSE(CreateInstanceMutex(true)); // the first result stays
    ReleaseInstanceMutex();
    EXPECT_FALSE(platform::HoldsInstanceLock());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(SingleInstanceTest, NullSuffixTurnsTheCheckOffWithoutTakingAnything) {
    WriteMainIniString("Settings", "Mutex", "Null-anything");
    EXPECT_FALSE(CheckSingleInstance());
    EXPECT_FALSE(platform::HoldsInstanceLock());
    std::string suffix;
    ReadMainIniString("Settings", "Mutex", suffix);
    EXPECT_EQ(suffix, "Null-anything");
    // Even an unlocked leftover lock file would fail this.
    EXPECT_TRUE(std::filesystem::is_empty(env_->Root() / "run"));
}

TEST_F(SingleInstanceTest, InstanceWithoutWindowGivesTheWarning) {
    WriteMainIniString("Settings", "Mutex", "AB-12");
    // The lock must be taken under the derived name: the hyphen in the suffix AB-12 becomes an
    // underscore.
    const int other = HoldLock("VkPNP_AB_12");
    EXPECT_TRUE(CheckSingleInstance());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0],
              "VkCNC Warning|Another Instance of 'VkPNP' is already running\n(mutex: \"VkPNP_AB_12\")");
    EXPECT_EQ(lastIcon_, platform::MsgIcon::Error);
    EXPECT_TRUE(CreateInstanceMutex(true)); // reported again on request
    EXPECT_EQ(boxes_.size(), 2u);
    // The lock holder here has no window, so the search comes back empty although the instance
    // counts as running.
    EXPECT_TRUE(FindRunningMainWindow().empty());
    close(other);
}

} // namespace
