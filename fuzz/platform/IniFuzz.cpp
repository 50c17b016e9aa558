// Settings files are user-editable: any bytes must read and rewrite without harm.
#include "platform/Ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Empty until the first input has made the file, and kept afterwards so that each later input
// reuses the same name.
std::string scratchPath;

void RemoveScratch() {
    std::remove(scratchPath.c_str());
}

// One private scratch file per process, with an unguessable name, removed at exit.
const std::string& FuzzFilePath() {
    if (scratchPath.empty()) {
        std::string name = "/tmp/vk-ini-fuzz-XXXXXX";
        // mkstemp fills in the X characters of name in place and creates the file, so the name
        // must be copied to scratchPath after this call. The descriptor is closed because later
        // access is by name.
        const int fd = mkstemp(name.data());
        if (fd >= 0)
            close(fd);
        scratchPath = name;
        std::atexit(RemoveScratch);
    }
    return scratchPath;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = FuzzFilePath();
    // Mode "wb" truncates, so neither the previous input nor the edits below carry over.
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (const std::string& section : platform::IniGetSectionNames(file))
        for (const std::string& key : platform::IniGetSectionKeys(file, section))
            platform::IniParseInt(platform::IniGetString(file, section, key, ""));
    // The edits come after the read loop, which therefore sees the input's own sections and keys.
    platform::IniWriteString(file, "Settings", "Mutex", "1A2B");
    platform::IniWriteString(file, "New Section", "Key", "value");
    platform::IniDeleteKey(file, "Settings", "DumpTTY");
    platform::IniDeleteSection(file, "Window");
    platform::IniGetInt(file, "Settings", "Mutex", 0);
    return 0;
}
