/*
 * Tests that a thread runs its body and is joined by Join or by its destructor, and that message
 * boxes are answered by a replaceable handler. The handler belongs to the whole process, so both
 * message box tests keep the previous one and put it back at their end.
 */
#include "platform/Thread.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(Thread, RunsWithSmallStackAndAnyPriority) {
    for (const auto priority : {platform::ThreadPriority::Normal, platform::ThreadPriority::AboveNormal,
                                platform::ThreadPriority::Highest, platform::ThreadPriority::TimeCritical}) {
        std::atomic<int> ran{0};
        platform::Thread thread;
        // Real-time classes are refused without privileges; the thread must still run.
        ASSERT_TRUE(thread.Start([&] { ran = 1; }, 1000, priority));
        EXPECT_TRUE(thread.Joinable());
        thread.Join();
        EXPECT_FALSE(thread.Joinable());
        // Read after Join, so the value shows that the body ran to its end and not just that Start
        // succeeded.
        EXPECT_EQ(ran, 1);
    }
}

TEST(Thread, DestructorJoinsAndEmptyBodyIsRefused) {
    std::atomic<bool> done{false};
    {
        platform::Thread thread;
        // The refusal must leave the object usable, because the next Start on it has to succeed.
        EXPECT_FALSE(thread.Start(nullptr));
        ASSERT_TRUE(thread.Start([&] { done = true; }, 128000, platform::ThreadPriority::TimeCritical));
        EXPECT_FALSE(thread.Start([] {})); // one thread per object
    }
    // Nothing called Join, so this holds only if the destructor at the end of the block waited for
    // the body.
    EXPECT_TRUE(done);
}

TEST(MessageBox, InjectedHandlerAnswersAndPreviousIsRestored) {
    std::string seenText, seenCaption;
    auto previous = platform::SetMessageBoxHandler(
        [&](const std::string& text, const std::string& caption, platform::MsgButtons, platform::MsgIcon) {
            seenText = text;
            seenCaption = caption;
            return static_cast<int>(platform::MsgNo);
        });
    EXPECT_EQ(platform::ShowMessageBox("Go?", "VkPNP -> Warning!", platform::MsgButtons::YesNo,
                                       platform::MsgIcon::Question),
              platform::MsgNo);
    EXPECT_EQ(seenText, "Go?");
    EXPECT_EQ(seenCaption, "VkPNP -> Warning!");
    // The handler refers to the two local strings, so it must be taken out before they go.
    platform::SetMessageBoxHandler(previous);
}

TEST(MessageBox, WithoutHandlerTheFirstButtonAnswers) {
    auto previous = platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(platform::ShowMessageBox("t", "c", platform::MsgButtons::YesNoCancel), platform::MsgYes);
    EXPECT_EQ(platform::ShowMessageBox("t", "c", platform::MsgButtons::OkCancel), platform::MsgOk);
    EXPECT_EQ(platform::ShowMessageBox("t", "c", platform::MsgButtons::RetryCancel), platform::MsgRetry);
    platform::SetMessageBoxHandler(previous);
}

} // namespace
