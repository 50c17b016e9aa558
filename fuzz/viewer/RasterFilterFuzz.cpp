// The CUPS filter reads whatever raster the print system hands it: any bytes must end in a stream
// or an error status, within the memory the pages' headers can honestly ask for.
#include "viewer/cups/RasterFilter.h"

#include <cups/raster.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// libcups takes a line buffer of the header's bytes per line while it reads the header, before the
// filter sees it: a first header asking for gigabytes tries libcups's allocation, not the filter.
bool HugeFirstLine(const uint8_t* data, size_t size) {
    constexpr size_t at = 4 + offsetof(cups_page_header2_t, cupsBytesPerLine);
    if (size < at + 4)
        return false;
    uint32_t n = 0;
    std::memcpy(&n, data + at, sizeof n);
    // A stream starting "RaS" is big-endian.
    if (std::memcmp(data, "RaS", 3) == 0)
        n = __builtin_bswap32(n);
    return n > (64u << 20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (HugeFirstLine(data, size))
        return 0;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    const int fd = memfd_create("raster", 0);
    if (fd < 0 || sink == nullptr)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    lseek(fd, 0, SEEK_SET);
    RasterToPageStream(fd, sink, sink);
    close(fd);
    return 0;
}
