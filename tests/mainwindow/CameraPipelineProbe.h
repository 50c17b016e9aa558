#pragma once
// What the camera procedure tests read of the frame pipeline and the capture object, from a file
// of its own: their headers name the video messages the main window's message map names too.
#include <cstdint>

struct CalibrationCollectProbe {
    int32_t successes = 0, failures = 0;
    bool collecting = false;
};
CalibrationCollectProbe ProbeCalibrationCollect(int slot);
int32_t ProbePatternColumns(int camera);
int32_t ProbePatternRows(int camera);
// The active capture's property pages (the capture hook opens the property form).
bool ProbeShowPropertyPages(void* owner);
