#pragma once
// Worker threads with a chosen stack size and a best-effort priority: time-critical asks for the
// real-time class, the raised levels below it for a lower nice value. Both need privileges most
// users lack; the thread then runs at normal priority.
#include <atomic>
#include <cstddef>
#include <functional>
#include <pthread.h>

namespace platform {

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

class Thread {
public:
    Thread() = default;
    ~Thread(); // joins a thread still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread. stackSize 0 takes the system default; smaller sizes than the
    // system minimum are raised to it. False when the thread could not be started.
    bool Start(std::function<void()> body, std::size_t stackSize = 0,
               ThreadPriority priority = ThreadPriority::Normal);
    // Waits for the thread to end; nothing when none was started.
    void Join();
    bool Joinable() const { return started_; }
    // True when the requested priority was granted (Normal is always granted); for the levels
    // inside the normal class known once the thread has begun.
    bool PriorityGranted() const { return priorityGranted_; }

private:
    static void* Run(void* self);
    pthread_t handle_{};
    bool started_ = false;
    ThreadPriority priority_ = ThreadPriority::Normal;
    bool realTime_ = false;
    std::atomic<bool> priorityGranted_{false};
    std::function<void()> body_;
};

} // namespace platform
