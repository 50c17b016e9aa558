#include "platform/LogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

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
