#include "platform/LogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A burst of lines larger than a datagram queue holds arrives whole while the listener reads;
// without a listener a line is refused at once.
TEST(LogSink, BurstArrivesWholeWhileTheListenerReads) {
    const std::string name = "vk_logsink_test_" + std::to_string(getpid());
    EXPECT_FALSE(platform::LogSinkSend(name, "x", 1));

    platform::LogSinkListener listener(name);
    ASSERT_TRUE(listener.IsOpen());
    std::atomic<bool> stop{false};
    std::string received;
    std::thread reader([&] {
        while (!stop)
            if (auto piece = listener.Receive(20))
                received += *piece;
    });
    constexpr int kLines = 200;
    int sent = 0;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        sent += platform::LogSinkSend(name, line.data(), line.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    reader.join();
    EXPECT_EQ(sent, kLines);
    EXPECT_NE(received.find("line 0\n"), std::string::npos);
    EXPECT_NE(received.find("line 199\n"), std::string::npos);
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), kLines);
}

namespace {

// What a thread of this process is blocked in: its system call number, or -1 while it runs.
long SystemCallOf(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    in >> first;
    if (first.empty() || first == "running")
        return -1;
    return std::strtol(first.c_str(), nullptr, 10);
}

bool InPoll(pid_t tid) {
    const long call = SystemCallOf(tid);
    return call == SYS_poll || call == SYS_ppoll;
}

bool Blocked(pid_t tid) {
    const long call = SystemCallOf(tid);
    return call == SYS_poll || call == SYS_ppoll || call == SYS_futex;
}

// A hang guard: waits for the condition, saying what it waited for when it does not come.
template <typename F> void WaitFor(const char* what, F done) {
    for (int waited = 0; !done(); waited += 1) {
        ASSERT_LT(waited, 60000) << "waited 60 s for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Fills the listener's queue with datagrams "fill\n" past the channel; returns how many went in.
int FillQueue(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = platform::LogSinkPath(name);
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return 0;
    int n = 0;
    while (send(fd, "fill\n", 5, MSG_DONTWAIT) == 5)
        ++n;
    close(fd);
    return n;
}

// "--- N lines of the log dropped ..." read from the front of a datagram; 0 when it is no such line.
std::size_t DroppedCount(const std::string& piece) {
    std::size_t n = 0;
    if (std::sscanf(piece.c_str(), "--- %zu line", &n) == 1 && piece.find("dropped") != std::string::npos)
        return n;
    return 0;
}

} // namespace

// A line that waits for room in a full queue is not passed by lines written while it waits: the
// first datagram after the queue's old contents is that line, or the count of lines dropped.
TEST(LogSink, LineWaitingForRoomIsNotPassedByLaterLines) {
    const std::string name = "vk_logsink_order_" + std::to_string(getpid());
    platform::LogSinkListener listener(name);
    ASSERT_TRUE(listener.IsOpen());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int filled = FillQueue(name);
        ASSERT_GT(filled, 0);
        std::atomic<pid_t> firstTid{0};
        std::thread first([&] {
            firstTid = static_cast<pid_t>(syscall(SYS_gettid));
            platform::LogSinkSend(name, "first\n", 6);
        });
        WaitFor("the first writer to wait for room", [&] { return firstTid != 0 && InPoll(firstTid); });
        constexpr int kLater = 8;
        std::vector<std::thread> later;
        std::vector<std::atomic<pid_t>> laterTids(kLater);
        for (int i = 0; i < kLater; ++i)
            later.emplace_back([&, i] {
                laterTids[i] = static_cast<pid_t>(syscall(SYS_gettid));
                const std::string line = "later " + std::to_string(i) + "\n";
                platform::LogSinkSend(name, line.data(), line.size());
            });
        for (int i = 0; i < kLater; ++i)
            WaitFor("a later writer to block", [&] { return laterTids[i] != 0 && Blocked(laterTids[i]); });

        std::vector<std::string> got;
        for (int i = 0; i < filled; ++i) {
            auto piece = listener.Receive(60000);
            ASSERT_TRUE(piece.has_value()) << "waited 60 s for the queue's old datagrams";
            ASSERT_EQ(*piece, "fill\n");
        }
        first.join();
        for (std::thread& t : later)
            t.join();
        ASSERT_TRUE(platform::LogSinkSend(name, "end\n", 4));
        for (;;) {
            auto piece = listener.Receive(60000);
            ASSERT_TRUE(piece.has_value()) << "waited 60 s for the end line";
            if (*piece == "end\n")
                break;
            got.push_back(*piece);
        }
        ASSERT_FALSE(got.empty()) << "neither the lines nor a count of dropped lines arrived";
        EXPECT_TRUE(got.front() == "first\n" || DroppedCount(got.front()) > 0) << got.front();
        std::size_t accounted = 0;
        for (const std::string& piece : got)
            accounted += DroppedCount(piece) > 0 ? DroppedCount(piece) : 1;
        EXPECT_EQ(accounted, static_cast<std::size_t>(kLater + 1));
    }
}

// Many threads write while the listener stops reading at times: each thread's lines arrive in
// their order, and every line arrives or is counted in a line that says how many were dropped.
TEST(LogSink, LinesDroppedAtAFullQueueAreCounted) {
    const std::string name = "vk_logsink_drop_" + std::to_string(getpid());
    platform::LogSinkListener listener(name);
    ASSERT_TRUE(listener.IsOpen());
    constexpr int kThreads = 8, kLines = 150, kStalls = 3;
    std::atomic<int> refused{0}, writing{kThreads};
    int endRefused = 0;
    std::string received;
    std::thread reader([&] {
        // Stops reading until a writer has given up, three times, then reads on to the end line.
        for (int stall = 0; stall < kStalls && writing > 0; ++stall) {
            const int before = refused;
            while (refused == before && writing > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int i = 0; i < 30; ++i)
                if (auto piece = listener.Receive(5))
                    received += *piece;
        }
        while (received.find("end\n") == std::string::npos)
            if (auto piece = listener.Receive(60000))
                received += *piece;
            else
                break;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "t" + std::to_string(t) + " " + std::to_string(i) + "\n";
                if (!platform::LogSinkSend(name, line.data(), line.size()))
                    ++refused;
            }
            --writing;
        });
    for (std::thread& t : writers)
        t.join();
    while (!platform::LogSinkSend(name, "end\n", 4))
        ++endRefused;
    reader.join();

    EXPECT_GT(refused, 0) << "the listener's stalls dropped nothing";
    std::vector<int> last(kThreads, -1);
    std::size_t lines = 0, dropped = 0;
    std::istringstream in(received);
    for (std::string line; std::getline(in, line);) {
        if (line == "end")
            break;
        if (const std::size_t n = DroppedCount(line); n > 0) {
            dropped += n;
            continue;
        }
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_GT(i, last[t]) << "thread " << t << "'s lines out of order";
        last[t] = i;
        ++lines;
    }
    EXPECT_EQ(dropped, static_cast<std::size_t>(refused + endRefused));
    EXPECT_EQ(lines + dropped, static_cast<std::size_t>(kThreads * kLines + endRefused));
}
