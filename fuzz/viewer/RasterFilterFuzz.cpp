// The CUPS filter reads whatever raster the print system hands it: any bytes must end in a stream
// or an error status, within the memory the pages' headers can honestly ask for.
#include "viewer/cups/RasterFilter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
