#include "base/Speech.h"

#include "base/FloatingPoint.h"
#include "base/LibraryFunctions.h"
#include "base/Memory.h"
#include "platform/Clock.h"

#include <atomic>
#include <mutex>
#include <thread>

#ifdef VK_HAVE_ESPEAK_NG
#include <espeak-ng/speak_lib.h>
#endif

namespace {

constexpr uint32_t kStepMs = 10;
constexpr uint32_t kStartWaitMs = 1000;

std::mutex g_lock; // the slot and keep
std::string g_slot;
bool g_keep = false;

std::atomic<bool> g_initialised{false};
std::atomic<bool> g_started{false};
std::atomic<bool> g_ended{false};
std::atomic<bool> g_stop{false};
std::atomic<bool> g_failed{false};
std::atomic<bool> g_busy{false};
std::atomic<bool> g_running{false}; // a worker runs
std::atomic<uint32_t> g_aliveMark{0};
std::atomic<SpeechRetrieval*> g_retrieval{nullptr};
std::thread g_worker;

// Cuts a UTF-8 text to the slot size in characters, never inside a character.
std::string CutToSlot(const std::string& text) {
    int chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (chars == SpeechSlotChars)
            return text.substr(0, i);
        ++chars;
    }
    return text;
}

void MarkAlive(uint32_t ticks) {
    g_aliveMark = GetTicks2ms() + ticks;
}

// Joins a worker that has ended.
void ReapWorker() {
    if (g_worker.joinable() && !g_running)
        g_worker.join();
}

// Asks the worker to stop and waits, in 10 ms steps, until it has ended.
void StopWorkerAndWait() {
    if (g_running) {
        g_stop = true;
        while (g_running)
            platform::SleepMs(kStepMs);
    }
    ReapWorker();
}

#ifdef VK_HAVE_ESPEAK_NG
// The engine is one per process and stays loaded once started (it does not start reliably a second
// time); only the worker uses it, and one worker runs at a time.
std::mutex g_engineLock;
bool g_engineReady = false;
espeak_AUDIO_OUTPUT g_engineMode = AUDIO_OUTPUT_SYNCH_PLAYBACK;

// The engine's library with its sound output (PulseAudio, ALSA, the codecs of libsndfile) is some
// sixteen shared libraries: they load with the first text, not with the program.
struct EngineLibrary {
    // decltype leaves the functions unreferenced, so nothing links the library.
    decltype(&espeak_Initialize) initialize = nullptr;
    decltype(&espeak_SetSynthCallback) setSynthCallback = nullptr;
    decltype(&espeak_Synth) synth = nullptr;
    decltype(&espeak_Terminate) terminate = nullptr;
};

// Loaded once for the process and never closed (the engine stays started); null when it cannot be.
const EngineLibrary* Engine() {
    static const EngineLibrary library = LoadLibraryFunctions<EngineLibrary>(
        VK_ESPEAK_NG_SONAME, "Speech", "lacks the engine's functions", [](void* handle, EngineLibrary& l) {
            // clang-format off
            return platform::TakeFunctions(handle,
                "espeak_Initialize", l.initialize,
                "espeak_SetSynthCallback", l.setSynthCallback,
                "espeak_Synth", l.synth,
                "espeak_Terminate", l.terminate);
            // clang-format on
        });
    return library.initialize != nullptr ? &library : nullptr;
}

int SynthCallback(short* wav, int samples, espeak_EVENT* events) {
    if (g_stop)
        return 1; // abandons the rest of the text
    MarkAlive(25);
    SpeechRetrieval* sink = g_retrieval.load();
    if (sink == nullptr)
        return 0;
    for (espeak_EVENT* e = events; e != nullptr && e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_WORD)
            sink->OnWord(e->text_position, e->length);
    if (wav != nullptr && samples > 0)
        sink->OnSamples(
            std::span<const int16_t>(reinterpret_cast<const int16_t*>(wav), static_cast<size_t>(samples)));
    return 0;
}

bool OpenEngine() {
    const std::lock_guard guard(g_engineLock);
    const EngineLibrary* engine = Engine();
    if (engine == nullptr)
        return false;
    const espeak_AUDIO_OUTPUT mode =
        g_retrieval.load() != nullptr ? AUDIO_OUTPUT_SYNCHRONOUS : AUDIO_OUTPUT_SYNCH_PLAYBACK;
    if (g_engineReady && mode == g_engineMode)
        return true;
    if (g_engineReady)
        engine->terminate();
    g_engineReady = false;
    // DONT_EXIT: a missing voice data folder is an error, not the end of the process.
    if (engine->initialize(mode, 200, nullptr, espeakINITIALIZE_DONT_EXIT) <= 0) {
        LogPrintf("Speech: the espeak-ng engine did not start\r\n");
        return false;
    }
    engine->setSynthCallback(&SynthCallback);
    g_engineMode = mode;
    g_engineReady = true;
    return true;
}

// Speaks one text to its end or to a stop; false when the engine refused it. Both output modes
// return from the call only when the text has been synthesised (and played).
bool SpeakWithEngine(const std::string& text) {
    return Engine()->synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                           nullptr) == EE_OK;
}

// Loads the library on the caller's thread, before the worker's start is timed: the start wait is
// for the engine, not for mapping its libraries.
void PrepareEngine() {
    Engine();
}
#else
void PrepareEngine() {}
bool OpenEngine() {
    LogPrintf("Speech: built without espeak-ng\r\n");
    return false;
}
bool SpeakWithEngine(const std::string&) {
    return false;
}
#endif

void SpeechThreadProc() {
    g_started = false;
    g_ended = false;
    ResetFloatingPointMode();
    MarkAlive(25);
    if (!OpenEngine()) {
        g_failed = true;
    } else {
        for (;;) {
            if (g_stop)
                break;
            std::string text;
            {
                const std::lock_guard guard(g_lock);
                text = g_slot;
            }
            g_started = true;
            if (text.empty())
                break;
            if (SpeakWithEngine(text))
                g_failed = false;
            else
                g_failed = true;
            MarkAlive(35);
            bool again;
            {
                const std::lock_guard guard(g_lock);
                again = g_keep && !g_stop;
            }
            if (!again)
                break;
        }
    }
    {
        const std::lock_guard guard(g_lock);
        g_keep = false;
        g_slot.clear();
    }
    MarkAlive(5);
    // Ended first: a Speak waiting for the start sees an ended worker, not a vanished one.
    g_ended = true;
    g_running = false;
}

// A worker left running when the process ends is stopped rather than left to std::terminate.
struct WorkerGuard {
    ~WorkerGuard() {
        {
            const std::lock_guard guard(g_lock);
            g_keep = false;
        }
        StopWorkerAndWait();
    }
} g_workerGuard;

} // namespace

bool InitSpeech() {
    if (g_initialised)
        return true;
    {
        const std::lock_guard guard(g_lock);
        g_slot.clear();
        g_keep = false;
    }
    g_started = false;
    g_ended = false;
    g_stop = false;
    g_failed = false;
    g_busy = false;
    g_initialised = true;
    return true;
}

bool ShutdownSpeech() {
    if (!g_initialised)
        return true;
    {
        const std::lock_guard guard(g_lock);
        g_keep = false;
    }
    StopWorkerAndWait();
    g_initialised = false;
    return true;
}

bool StopSpeech() {
    if (!g_initialised)
        return false;
    {
        const std::lock_guard guard(g_lock);
        g_keep = false;
    }
    if (!g_running) {
        ReapWorker();
        return false;
    }
    StopWorkerAndWait();
    return true;
}

bool Speak(const std::string& text, bool keep) {
    if (!g_initialised || g_busy.exchange(true))
        return false;
    struct ClearBusy {
        ~ClearBusy() { g_busy = false; }
    } clearBusy;
    const std::string cut = CutToSlot(text);
    // What was said stays in the debug log: the operator may have had the sound off.
    if (!cut.empty())
        LogPrintf("Speak: %s\r\n", cut.c_str());
    if (keep) {
        const std::lock_guard guard(g_lock);
        g_keep = true;
        if (g_running) {
            // The running worker says the new slot after its current text.
            g_slot = cut;
            return true;
        }
    } else {
        {
            const std::lock_guard guard(g_lock);
            g_keep = false;
        }
        StopWorkerAndWait();
        if (g_running)
            return false;
    }
    if (!cut.empty())
        PrepareEngine();
    const uint32_t begin = platform::SystemTickMs();
    g_failed = false;
    {
        const std::lock_guard guard(g_lock);
        g_slot = cut;
    }
    if (!cut.empty()) {
        ReapWorker();
        g_stop = false;
        g_started = false;
        g_ended = false;
        MarkAlive(25);
        g_running = true;
        try {
            g_worker = std::thread(SpeechThreadProc);
        } catch (const std::system_error&) {
            g_running = false;
        }
        platform::SleepMs(kStepMs);
        while (!g_started && !g_ended && g_running && platform::SystemTickMs() - begin < kStartWaitMs)
            platform::SleepMs(kStepMs);
        if (g_started || g_ended)
            return true;
    }
    const std::lock_guard guard(g_lock);
    g_failed = true;
    g_slot.clear();
    return false;
}

bool IsSpeaking() {
    return g_running;
}

void SpeechLock() {
    if (g_initialised)
        g_lock.lock();
}

void SpeechUnlock() {
    if (g_initialised)
        g_lock.unlock();
}

bool LastSpeechFailed() {
    return g_failed;
}

bool IsSpeechReady() {
    return g_initialised;
}

bool IsSpeechIdleFor(int ms) {
    if (g_running)
        return false;
    return static_cast<uint32_t>((ms + 1) / 2) + g_aliveMark.load() < GetTicks2ms();
}

void SetSpeechRetrieval(SpeechRetrieval* retrieval) {
    g_retrieval = retrieval;
}
