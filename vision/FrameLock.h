#pragma once
// The frame lock: guards the live frame buffer of the active camera and every reallocation of it.
// It exists from start-up to shutdown; Lock/Unlock do nothing before it is created. Never held
// while the vision store's lock is taken.
#include <mutex>

void CreateFrameLock();
void DeleteFrameLock();
void LockVideoFrame();
void UnlockVideoFrame();

class FrameLockGuard {
public:
    FrameLockGuard() { LockVideoFrame(); }
    ~FrameLockGuard() { UnlockVideoFrame(); }
    FrameLockGuard(const FrameLockGuard&) = delete;
    FrameLockGuard& operator=(const FrameLockGuard&) = delete;
};
