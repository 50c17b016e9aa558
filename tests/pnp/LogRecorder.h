#pragma once
// The debug log collected from its channel on a thread of its own, so that the channel's short
// queue seldom fills.
#include "base/Memory.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

class LogRecorder {
public:
    LogRecorder() : listener_(LogChannelName) {
        SetTickSourceForTest(nullptr); // clears a back-off left by a line nobody heard
        LogEnabled = true;
        thread_ = std::thread([this] {
            while (!stop_)
                if (auto piece = listener_.Receive(20)) {
                    std::lock_guard g(lock_);
                    text_ += *piece;
                }
        });
    }
    ~LogRecorder() {
        LogEnabled = false;
        stop_ = true;
        thread_.join();
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    bool IsOpen() const { return listener_.IsOpen(); }
    std::string Text() {
        std::lock_guard g(lock_);
        return text_;
    }
    bool Has(const std::string& s) {
        std::lock_guard g(lock_);
        return text_.find(s) != std::string::npos;
    }
    std::string Since(size_t from) { return Text().substr(from); }

    // Everything logged before the call has arrived once the marker has: the lines of a process
    // arrive in the order they were written. A line dropped on the way fails the flush, naming
    // the count that arrived in its place.
    testing::AssertionResult Flush() {
        using Clock = std::chrono::steady_clock;
        const std::string marker = "--- marker " + std::to_string(++markers_) + " ---";
        const auto start = Clock::now();
        // Within a back-off the writers leave lines out; the marker goes once it has passed.
        while (LogPrintf("%s\r\n", marker.c_str()) == 0) {
            if (Clock::now() - start > kGuard)
                return testing::AssertionFailure()
                       << "waited 60 s for the log's back-off to let " << marker << " through";
            platform::SleepMs(5);
        }
        for (;;) {
            {
                std::lock_guard g(lock_);
                if (const size_t at = text_.find(marker, flushedTo_); at != std::string::npos) {
                    const size_t dropped = text_.find(kDropped, flushedTo_);
                    const size_t from = flushedTo_;
                    flushedTo_ = at + marker.size();
                    if (dropped < at) {
                        const size_t begin = text_.rfind("---", dropped);
                        const size_t end = text_.find('\n', dropped);
                        return testing::AssertionFailure()
                               << "the log dropped lines before " << marker << ": "
                               << text_.substr(begin, end - begin)
                               << " (log since the last marker: " << text_.substr(from, at - from) << ")";
                    }
                    return testing::AssertionSuccess();
                }
            }
            if (Clock::now() - start > kGuard)
                return testing::AssertionFailure() << "waited 60 s for " << marker << " to arrive";
            platform::SleepMs(5);
        }
    }

private:
    static constexpr auto kGuard = std::chrono::seconds(60);
    static constexpr const char* kDropped = " of the log dropped";

    platform::LogSinkListener listener_;
    std::mutex lock_;
    std::string text_;
    size_t flushedTo_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int markers_ = 0;
};
