#pragma once
// Readable names of video capture devices. Devices are known by paths of the form
// "\\?\usb#vid_xxxx&pid_yyyy&mi_ii#<instance>#{class}\global" (optionally after "@device:pnp:"),
// which the capture side synthesises from sysfs so that camera ids stored in the controller's
// set-up block keep matching. The name comes from the same sysfs tree: the video4linux node's
// name, else the USB device's product text.
#include <atomic>
#include <string>
#include <string_view>

struct CameraDeviceName {
    std::string devicePath;   // at most 159 characters
    std::string friendlyName; // at most 127 characters, trailing spaces removed
    std::string instanceText; // from "vid_" up to and including the '#' before '{'
};

// Video capture devices the camera enumeration has found so far; names the unnamed ones.
extern std::atomic<int32_t> CameraCount;

// The synthesised path of a video4linux node ("video0") under sysfsRoot ("/sys" normally).
std::string SynthesiseVideoDevicePath(const std::string& sysfsRoot, const std::string& node);

// Fills the record from the path. True when a name was found or made up for a USB path whose
// device is present; false (name "Video Camera #n" when the path was a USB path) otherwise.
bool GetCameraDeviceName(std::u16string_view devicePath, CameraDeviceName* out,
                         const std::string& sysfsRoot = "/sys");
// The text from "vid_" up to and including the first '#' followed by '{'; false when missing.
bool ExtractUsbInstanceText(std::string_view devicePath, std::string* out);
// The id up to its second '&' or first '#' must be at least 15 characters and occur in the path
// (ASCII case ignored).
bool DeviceIdPrefixFoundIn(std::string_view deviceId, std::u16string_view devicePath);
// Replaces the text by what follows its first ';'; false when there is none.
bool KeepTextAfterSemicolon(std::string& text);
bool WideEqualsNarrow(std::u16string_view wide, std::string_view narrow);
