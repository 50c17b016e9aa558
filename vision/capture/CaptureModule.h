#pragma once
// The camera reader module (libVkCapture.so): OpenCV's V4L2 reader behind a C interface. The
// program loads it on the first real camera, so that a start without one does not load OpenCV's
// video I/O and the couple of hundred libraries it brings.
#include <cstdint>

extern "C" {

struct VkCaptureStream;

// Opens the V4L2 device node; width, height and frame rate are requests (0 keeps the device's).
// Null when the device cannot be opened.
VkCaptureStream* VkCaptureOpen(const char* device, int32_t width, int32_t height, double frameRate);
// The next frame as continuous 24-bit BGR, valid until the next read or the close; false when the
// device is lost. Frames of another pixel layout are skipped (pixels null, bytes 0, true).
bool VkCaptureRead(VkCaptureStream* stream, uint8_t** pixels, int32_t* bytes);
void VkCaptureClose(VkCaptureStream* stream);
}

// The module's file name, found through the program's library path.
inline constexpr const char* kCaptureModuleName = "libVkCapture.so";
