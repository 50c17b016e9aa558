// A ".CGIC" profile of any bytes must read, match file names and write back without harm.
#include "viewer/ImportProfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string scratchPath;

void RemoveScratch() {
    std::remove(scratchPath.c_str());
}

const std::string& FuzzFilePath() {
    if (scratchPath.empty()) {
        std::string name = "/tmp/vk-cgic-fuzz-XXXXXX";
        // The finished name exists only after mkstemp has replaced the X characters, hence the
        // copy into scratchPath below.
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
    // Truncation drops the profile that the previous input's write left here. An input of size 0
    // still gives an empty file to read.
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    ImportProfilePatterns patterns;
    ImportNumberFormat format;
    ReadImportProfile(file, patterns, format);
    // Matching runs before RemoveCommonPrefix, so it sees the pattern lists as they were read,
    // while the write below gets them after that call.
    for (const std::string& list : patterns.slot)
        PatternListMatches(list, "/board/board.GTL");
    RemoveCommonPrefix(patterns);
    WriteImportProfile(file, patterns, format);
    return 0;
}
