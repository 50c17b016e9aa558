#pragma once
// Takes the speech engine's samples and word starts in place of the sound card.
#include "base/Speech.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SpeechRecorder : public SpeechRetrieval {
public:
    explicit SpeechRecorder(int msPerChunk = 0) : msPerChunk_(msPerChunk) { SetSpeechRetrieval(this); }
    ~SpeechRecorder() override { SetSpeechRetrieval(nullptr); }

    void OnSamples(std::span<const int16_t> samples) override {
        inside_ = true;
        {
            const std::lock_guard g(lock_);
            samples_ += samples.size();
        }
        // Paces the engine like a sound card would, so a stop can land mid-text.
        if (msPerChunk_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(msPerChunk_));
        inside_ = false;
    }
    void OnWord(int position, int) override {
        // The engine closes some texts with a word event at position 0.
        if (position <= 0)
            return;
        const std::lock_guard g(lock_);
        words_.push_back(position);
    }

    size_t Samples() {
        const std::lock_guard g(lock_);
        return samples_;
    }
    std::vector<int> Words() {
        const std::lock_guard g(lock_);
        return words_;
    }
    void Clear() {
        const std::lock_guard g(lock_);
        samples_ = 0;
        words_.clear();
    }
    bool Inside() const { return inside_; }

private:
    int msPerChunk_;
    std::mutex lock_;
    size_t samples_ = 0;
    std::vector<int> words_;
    std::atomic<bool> inside_{false};
};

inline bool WaitForSpeech(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
