#include "platform/qt/MessageQueue.h"
#include "platform/Messages.h"
#include "platform/SingleInstance.h"
#include "platform/qt/InstanceServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Received {
    uint32_t message;
    intptr_t wParam;
    intptr_t lParam;
};

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv); // lives for the whole test program
    return *QCoreApplication::instance();
}

template <class Pred> bool PumpUntil(Pred done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(MessageQueue, DeliversPostsFromOtherThreadsInOrderOnTheOwnerThread) {
    App();
    std::vector<Received> got;
    const auto owner = std::this_thread::get_id();
    bool wrongThread = false;
    EXPECT_FALSE(platform::PostMainMessage(3233, 0, 0)); // nobody takes messages yet
    {
        platform::qt::MessageQueue queue([&](uint32_t m, intptr_t w, intptr_t l) {
            wrongThread = wrongThread || std::this_thread::get_id() != owner;
            got.push_back({m, w, l});
        });
        std::thread poster([] {
            for (int i = 0; i < 50; ++i)
                EXPECT_TRUE(platform::PostMainMessage(3131 + i, i, -i));
        });
        poster.join();
        ASSERT_TRUE(PumpUntil([&] { return got.size() == 50; }));
        EXPECT_FALSE(wrongThread);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(got[i].message, static_cast<uint32_t>(3131 + i));
            EXPECT_EQ(got[i].wParam, i);
            EXPECT_EQ(got[i].lParam, -i);
        }
    }
    EXPECT_FALSE(platform::PostMainMessage(3233, 0, 0)); // the queue is gone
}

TEST(InstanceServer, PassesAcceptedRequestsAndRefusesOthers) {
    App();
    std::vector<Received> got;
    platform::qt::MessageQueue queue([&](uint32_t m, intptr_t w, intptr_t l) { got.push_back({m, w, l}); });
    const std::string name = "VkPNP_srv_" + std::to_string(getpid());
    platform::qt::InstanceServer server({3233, 3234});
    EXPECT_FALSE(server.Listen(name)); // not without the instance lock
    ASSERT_EQ(platform::AcquireInstanceLock(name), platform::InstanceLockResult::Acquired);
    ASSERT_TRUE(server.Listen(name));

    const std::string channel = platform::InstanceChannelPath(name);
    std::atomic<int> answers{0};
    std::atomic<bool> restoreOk{false}, openOk{false}, otherOk{true};
    std::thread client([&] {
        restoreOk = platform::SendInstanceRequest(channel, 3233, 0, 0);
        openOk = platform::SendInstanceRequest(channel, 3234, 0, 0xABCD);
        otherOk = platform::SendInstanceRequest(channel, 3300, 0, 0);
        answers = 3;
    });
    PumpUntil([&] { return answers == 3; });
    client.join();
    EXPECT_TRUE(restoreOk);
    EXPECT_TRUE(openOk);
    EXPECT_FALSE(otherOk);
    PumpUntil([&] { return got.size() >= 2; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, 3233u);
    EXPECT_EQ(got[1].message, 3234u);
    EXPECT_EQ(got[1].lParam, 0xABCD);
    platform::ReleaseInstanceLock();
    std::filesystem::remove(platform::InstanceLockPath(name)); // the name is this process's own
}

} // namespace
