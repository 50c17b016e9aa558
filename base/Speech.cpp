#include "base/Speech.h"

#include "base/FloatingPoint.h"
#include "base/Memory.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct SpeechState {
    std::mutex lock;
    std::condition_variable wake;
    std::string slot;      // guarded by lock
    bool keep = false;     // guarded by lock
    bool speaking = false; // guarded by lock: the worker holds a text
    bool quit = false;     // guarded by lock
    uint64_t handed = 0;   // guarded by lock: texts handed over
    uint64_t taken = 0;    // guarded by lock: texts the worker has taken
    std::thread worker;

    // A worker still running when the process ends (no ShutdownSpeech) is stopped here rather than
    // left to std::thread's terminate.
    ~SpeechState() {
        if (!worker.joinable())
            return;
        {
            std::lock_guard guard(lock);
            quit = true;
        }
        wake.notify_all();
        worker.join();
    }

    bool Pending() const { return !slot.empty() && handed != taken; }
    bool Active() const { return speaking || keep || Pending(); }
};

SpeechState g_speech;
std::atomic<bool> g_initialised{false};
std::atomic<bool> g_failed{false};
std::atomic<bool> g_busy{false};
std::atomic<uint32_t> g_aliveMark{0};

// Cuts a UTF-8 text to the slot size without splitting a character.
std::string CutToSlot(const std::string& text) {
    if (text.size() <= static_cast<size_t>(SpeechSlotChars))
        return text;
    size_t end = static_cast<size_t>(SpeechSlotChars);
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void SpeechWorker() {
    ResetFloatingPointMode();
    std::unique_lock guard(g_speech.lock);
    for (;;) {
        g_speech.wake.wait(guard, [] { return g_speech.quit || g_speech.Pending(); });
        if (g_speech.quit)
            break;
        g_speech.taken = g_speech.handed;
        g_speech.speaking = true;
        const std::string text = g_speech.slot;
        guard.unlock();
        g_aliveMark = GetTicks2ms() + 25;
        // No voice engine yet: the attempt fails, as on a system without one.
        LogPrintf("Speak: %s\r\n", text.c_str());
        g_failed = true;
        g_aliveMark = GetTicks2ms() + 5;
        guard.lock();
        g_speech.speaking = false;
        // Keep mode would say the slot again; without an engine it is said once per hand-over.
        if (!g_speech.keep && !g_speech.Pending())
            g_speech.slot.clear();
        g_speech.wake.notify_all();
    }
    g_speech.slot.clear();
    g_speech.keep = false;
    g_speech.speaking = false;
    g_speech.wake.notify_all();
}

} // namespace

bool InitSpeech() {
    if (g_initialised)
        return true;
    {
        std::lock_guard guard(g_speech.lock);
        g_speech.slot.clear();
        g_speech.keep = false;
        g_speech.speaking = false;
        g_speech.quit = false;
    }
    g_failed = false;
    g_busy = false;
    g_speech.worker = std::thread(SpeechWorker);
    g_initialised = true;
    return true;
}

bool ShutdownSpeech() {
    if (!g_initialised)
        return true;
    {
        std::lock_guard guard(g_speech.lock);
        g_speech.keep = false;
        g_speech.quit = true;
    }
    g_speech.wake.notify_all();
    if (g_speech.worker.joinable())
        g_speech.worker.join();
    g_initialised = false;
    return true;
}

bool StopSpeech() {
    if (!g_initialised)
        return false;
    std::unique_lock guard(g_speech.lock);
    const bool active = g_speech.Active();
    g_speech.keep = false;
    g_speech.slot.clear();
    g_speech.wake.notify_all();
    g_speech.wake.wait(guard, [] { return !g_speech.speaking; });
    return active;
}

bool Speak(const std::string& text, bool keep) {
    if (!g_initialised || g_busy.exchange(true))
        return false;
    const std::string cut = CutToSlot(text);
    bool ok = true;
    {
        std::unique_lock guard(g_speech.lock);
        if (!keep) {
            // Replace mode: the old text ends first.
            g_speech.keep = false;
            g_speech.slot.clear();
            g_speech.wake.notify_all();
            g_speech.wake.wait(guard, [] { return !g_speech.speaking; });
        }
        if (cut.empty()) {
            g_failed = true;
            g_speech.slot.clear();
            ok = false;
        } else {
            g_failed = false;
            g_speech.keep = keep;
            g_speech.slot = cut;
            ++g_speech.handed;
        }
    }
    g_speech.wake.notify_all();
    g_busy = false;
    return ok;
}

bool IsSpeaking() {
    std::lock_guard guard(g_speech.lock);
    return g_speech.Active();
}

bool LastSpeechFailed() {
    return g_failed;
}

bool IsSpeechReady() {
    return g_initialised;
}

bool IsSpeechIdleFor(int ms) {
    if (IsSpeaking())
        return false;
    return MsToTicks(static_cast<uint32_t>(ms)) + g_aliveMark.load() < GetTicks2ms();
}
