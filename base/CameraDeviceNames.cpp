/*
 * Finds a readable name for a capture device path by searching sysfs for the video node it belongs
 * to. GetCameraDeviceName reduces the path to its USB device part, builds a path for each node it
 * visits with SynthesiseVideoDevicePath, reduces that the same way and compares the two. Both
 * sides must keep passing through UsbDeviceKey, or stored paths stop matching. The remaining
 * functions are text helpers for ids and names.
 */
#include "base/CameraDeviceNames.h"

#include "base/Memory.h"
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Only read here, to number unnamed cameras; the enumeration has to keep it up to date.
std::atomic<int32_t> CameraCount{0};

namespace {

// Twelve characters: four of "\\?\", four of "usb#" and four of "vid_". The offsets of 4 in the
// two functions that search for it rely on these lengths.
constexpr std::string_view kUsbPrefix = "\\\\?\\usb#vid_";
constexpr const char* kVideoClass = "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

// A missing or unreadable file gives an empty string, which the callers take as "no such
// attribute".
std::string ReadSysLine(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, so a char above 0x7F must go through unsigned
    // char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The device part of a USB path: from "usb#" up to (not including) the '#' before '{'; empty
// when the path is not a USB path.
std::string UsbDeviceKey(std::string_view path) {
    // The prefix may stand anywhere, so leading text such as "@device:pnp:" does not end up in the
    // key.
    const int at = FindTextNoCase(path, kUsbPrefix);
    if (at < 0)
        return {};
    const std::size_t start = static_cast<std::size_t>(at) + 4; // after "\\?\"
    const std::size_t brace = path.find('{', start);
    if (brace == std::string_view::npos || brace == 0 || brace - 1 <= start)
        return {};
    // Stops one character short of the brace, dropping the '#'. A path with
    // "usb#vid_1234&pid_5678&mi_00#AB#{" gives "usb#vid_1234&pid_5678&mi_00#ab"; lower case makes
    // the comparison ignore case.
    return Lower(std::string(path.substr(start, brace - 1 - start)));
}

void TrimTrailingSpaces(std::string& text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

std::string Fallback() {
    return FormatText("Video Camera #%i", CameraCount.load() + 1);
}

} // namespace

std::string SynthesiseVideoDevicePath(const std::string& sysfsRoot, const std::string& node) {
    std::error_code ec;
    // Resolving the link leads to the USB interface's directory; its parent is the device, which
    // holds the vendor and product ids.
    const fs::path iface = fs::canonical(fs::path(sysfsRoot) / "class/video4linux" / node / "device", ec);
    if (!ec) {
        const fs::path usb = iface.parent_path();
        const std::string vid = ReadSysLine(usb / "idVendor");
        const std::string pid = ReadSysLine(usb / "idProduct");
        if (!vid.empty() && !pid.empty()) {
            std::string mi = ReadSysLine(iface / "bInterfaceNumber");
            if (mi.empty())
                mi = "00";
            std::string instance = ReadSysLine(usb / "serial");
            // Without a serial number the device's directory name tells two equal cameras apart,
            // but it depends on the port used.
            if (instance.empty())
                instance = usb.filename().string();
            return Lower("\\\\?\\usb#vid_" + vid + "&pid_" + pid + "&mi_" + mi + "#" + instance +
                         kVideoClass);
        }
    }
    // This form lacks the USB prefix, so UsbDeviceKey returns an empty key for it.
    return "\\\\?\\v4l2#" + node + kVideoClass;
}

bool ExtractUsbInstanceText(std::string_view devicePath, std::string* out) {
    out->clear();
    const int at = FindTextNoCase(devicePath, kUsbPrefix);
    if (at < 0)
        return false;
    // Steps back over "vid_" so that it is part of the result.
    const std::size_t vid = static_cast<std::size_t>(at) + kUsbPrefix.size() - 4;
    for (std::size_t i = vid; i + 1 < devicePath.size(); ++i)
        if (devicePath[i] == '#' && devicePath[i + 1] == '{') {
            *out = std::string(devicePath.substr(vid, std::min<std::size_t>(i + 1 - vid, 127)));
            return true;
        }
    return false;
}

bool GetCameraDeviceName(std::u16string_view devicePath, CameraDeviceName* out,
                         const std::string& sysfsRoot) {
    *out = CameraDeviceName{};
    std::string narrow;
    // Keeps the low byte of each character and at most 383 of them.
    for (std::size_t i = 0; i < devicePath.size() && i < 383; ++i)
        narrow.push_back(static_cast<char>(devicePath[i] & 0xFF));
    const std::string key = UsbDeviceKey(narrow);
    // For a path that is not USB the record stays empty, without even a made-up name.
    if (key.empty())
        return false;
    out->devicePath = narrow.substr(0, 159);

    std::error_code ec;
    // With the error code, a missing directory gives an empty loop instead of an exception.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(sysfsRoot) / "class/video4linux", ec)) {
        const std::string node = entry.path().filename().string();
        // The key is not empty here, so nodes without a USB path cannot match. The first matching
        // node ends the search.
        if (UsbDeviceKey(SynthesiseVideoDevicePath(sysfsRoot, node)) != key)
            continue;
        std::string name = ReadSysLine(entry.path() / "name");
        if (name.empty()) {
            const fs::path iface = fs::canonical(entry.path() / "device", ec);
            if (!ec)
                name = ReadSysLine(iface.parent_path() / "product");
        }
        KeepTextAfterSemicolon(name);
        // Cut before trimming, so that spaces left at the end by the cut go too.
        name = name.substr(0, 127);
        TrimTrailingSpaces(name);
        ExtractUsbInstanceText(narrow, &out->instanceText);
        // Also reached when nothing but spaces followed the semicolon.
        if (name.empty())
            name = Fallback();
        else
            LogPrintf("FRIENDLY NAME: %s %s\r\n", name.c_str(), out->instanceText.c_str());
        out->friendlyName = name;
        return true;
    }
    out->friendlyName = Fallback();
    return false;
}

bool DeviceIdPrefixFoundIn(std::string_view deviceId, std::u16string_view devicePath) {
    std::size_t end = deviceId.size();
    const std::size_t firstAmp = deviceId.find('&');
    if (firstAmp != std::string_view::npos) {
        const std::size_t second = deviceId.find('&', firstAmp + 1);
        if (second != std::string_view::npos)
            end = second;
    }
    // Without a '#', find returns the largest size_t and the minimum keeps end. For
    // "vid_1234&pid_5678&mi_00" the second '&' sets end to 17, long enough to be searched for.
    end = std::min(end, deviceId.find('#'));
    if (end < 15)
        return false;
    return FindAsciiInWideString(devicePath, deviceId.substr(0, end), false) >= 0;
}

bool KeepTextAfterSemicolon(std::string& text) {
    const std::size_t at = text.find(';');
    if (at == std::string::npos)
        return false;
    // Only the first semicolon counts: "a;b;c" becomes "b;c".
    text.erase(0, at + 1);
    return true;
}

bool WideEqualsNarrow(std::u16string_view wide, std::string_view narrow) {
    if (wide.size() != narrow.size())
        return false;
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (wide[i] != static_cast<unsigned char>(narrow[i]))
            return false;
    return true;
}
