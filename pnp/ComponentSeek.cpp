#include "pnp/ComponentSeek.h"

// Placeholder definitions until the seek is in.
bool SeekGuard = false;
bool SeekInProgress = false;
bool SearchRunning = false;
bool DetectObjectsDisplay = false;
int32_t FrameWaitMs = 2000;
ComponentImageSlot ComponentSlots[kComponentImageSlots];

void ClearComponentSlot(int slot) {
    if (slot >= 0 && slot < kComponentImageSlots)
        ComponentSlots[slot] = {};
}
bool WaitForFrames(int32_t, int32_t) {
    return false;
}
bool SeekObject_Ex(bool& moved, bool, bool, double) {
    moved = false;
    return false;
}
bool CentreOnComponent(bool) {
    return false;
}
bool SeekComponent(bool) {
    return false;
}
void CaptureComponentTemplate(int) {}
bool ShowComponentImage(const DetectedObject&, int) {
    return false;
}
bool SeekObjectAfterMove() {
    return false;
}
bool StartComponentSearch() {
    return false;
}
void SearchComponentAndTakeTemplate() {}
void AdjustActiveCamera(int) {}
