/*
 * Tests that messages posted from other threads reach a handler on the thread that owns the queue,
 * and that requests sent over a local socket arrive there through the server. The test thread owns
 * queue and server and pumps Qt's events, while clients block in threads of their own; joining a
 * client before pumping would leave each side waiting for the other. The server needs the instance
 * lock of its name before it listens, so the tests take the lock first and release it last.
 */
#include "platform/qt/MessageQueue.h"
#include "platform/Messages.h"
#include "platform/SingleInstance.h"
#include "platform/qt/InstanceServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Received {
    uint32_t message;
    intptr_t wParam;
    intptr_t lParam;
};

// Makes the application object on first use and reuses it afterwards, since Qt allows one per
// process.
QCoreApplication& App() {
    // QCoreApplication keeps references to argc and argv, so they are static to live as long as it
    // does.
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
    // Without a flag to wait for events, processEvents returns once nothing is pending, so a
    // condition set by another thread is noticed even when no Qt event comes with it.
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the last events before the limit still counts.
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
        // A post must return without waiting for its delivery: the poster is joined before any
        // event is processed, so a blocking post would hang here.
        poster.join();
        ASSERT_TRUE(PumpUntil([&] { return got.size() == 50; }));
        EXPECT_FALSE(wrongThread);
        // Post 7, for example, must come back as message 3138 with 7 and -7; the negative values
        // show that the sign survives.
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
    // Each flag starts at the opposite of what is expected, so a request that was never sent
    // cannot pass, the refused one included.
    std::atomic<bool> restoreOk{false}, openOk{false}, otherOk{true};
    std::thread client([&] {
        restoreOk = platform::SendInstanceRequest(channel, 3233, 0, 0);
        openOk = platform::SendInstanceRequest(channel, 3234, 0, 0xABCD);
        otherOk = platform::SendInstanceRequest(channel, 3300, 0, 0);
        // Set once, after all three calls have returned, so seeing 3 means that the flags are
        // final.
        answers = 3;
    });
    PumpUntil([&] { return answers == 3; });
    client.join();
    EXPECT_TRUE(restoreOk);
    EXPECT_TRUE(openOk);
    EXPECT_FALSE(otherOk);
    // An answer to the client does not prove that the handler has run, so the loop is pumped again
    // until both messages are in.
    PumpUntil([&] { return got.size() >= 2; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, 3233u);
    EXPECT_EQ(got[1].message, 3234u);
    EXPECT_EQ(got[1].lParam, 0xABCD);
    platform::ReleaseInstanceLock();
    std::filesystem::remove(platform::InstanceLockPath(name)); // the name is this process's own
}

// What a raw client gets back for `request` on the channel: the server's answers, then "<closed>"
// once the server has closed the connection (30 s at most). With `halfClose` the client says it
// has sent all after the request.
std::string RawExchange(const std::string& channel, const std::string& request, bool halfClose) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; copy writes no terminator, and the zeroed
    // address supplies it.
    channel.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return "<no connection>";
    }
    // The limit applies to each recv, so a server that neither answers nor closes cannot hang the
    // client thread.
    const timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
    // test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        // Ends only the sending side, so the answers can still be read.
        if (halfClose)
            shutdown(fd, SHUT_WR);
        char buffer[64];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        // Zero means that the server closed the connection; a time-out or an error gives -1 and
        // leaves the mark out, so the two cannot be confused.
        if (n == 0)
            got += "<closed>";
    }
    close(fd);
    return got;
}

TEST(InstanceServer, ChannelIsTheUsersOwnAndDropsClientsThatSendTooMuch) {
    App();
    platform::qt::MessageQueue queue([](uint32_t, intptr_t, intptr_t) {});
    const std::string name = "VkPNP_own_" + std::to_string(getpid());
    ASSERT_EQ(platform::AcquireInstanceLock(name), platform::InstanceLockResult::Acquired);
    const std::string channel = platform::InstanceChannelPath(name);
    {
        // A file left where the channel goes, as by a crashed instance.
        std::ofstream(channel) << "left";
        platform::qt::InstanceServer server({3233});
        ASSERT_TRUE(server.Listen(name));
        struct stat st {};
        ASSERT_EQ(stat(channel.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << (st.st_mode & 0777);

        struct Case {
            std::string request;
            bool halfClose;
            std::string answer;
        };
        // The server accepts 3233 alone, so the first request gets OK and then NO for 3300. The
        // 300 characters without a line end are sent with the client's side left open, so that
        // connection can close only by the server's own decision.
        const Case cases[] = {
            // Each complete line is answered, also when the client has ended its side already.
            {platform::FormatInstanceRequest(3233, 0, 1) + platform::FormatInstanceRequest(3300, 0, 0), true,
             "OK\nNO\n<closed>"},
            // More than a request's length without a line end, or a line that long.
            {std::string(300, '7'), false, "<closed>"},
            {std::string(300, '7') + "\n", true, "NO\n<closed>"},
        };
        for (const Case& c : cases) {
            std::atomic<bool> done{false};
            std::string got;
            std::thread client([&] {
                got = RawExchange(channel, c.request, c.halfClose);
                done = true;
            });
            EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
            // The flag only ends the pumping; the join makes sure that the client has finished
            // with the text before it is read.
            client.join();
            EXPECT_EQ(got, c.answer) << c.request.substr(0, 40);
        }
    }
    // The channel goes with the server.
    EXPECT_FALSE(std::filesystem::exists(channel));
    platform::ReleaseInstanceLock();
    std::filesystem::remove(platform::InstanceLockPath(name));
}

} // namespace
