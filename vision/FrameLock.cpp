#include "vision/FrameLock.h"

#include <atomic>

namespace {
// Recursive: the slot manager destroys capture objects inside the lock, and their teardown enters
// it once more to wait out a frame still being copied.
std::recursive_mutex frameMutex;
std::atomic<bool> frameLockExists{false};
// Entries of this thread, so an unlock after the lock was deleted releases what was really taken.
thread_local int heldDepth = 0;
} // namespace

void CreateFrameLock() {
    frameLockExists = true;
}

void DeleteFrameLock() {
    frameLockExists = false;
}

void LockVideoFrame() {
    if (!frameLockExists)
        return;
    frameMutex.lock();
    ++heldDepth;
}

void UnlockVideoFrame() {
    if (heldDepth == 0)
        return;
    --heldDepth;
    frameMutex.unlock();
}
