// CUPS filter: CUPS raster (1 bit) to the virtual printer's page stream, one document per page.
// Arguments: job user title copies options [file].
#include "viewer/cups/RasterFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: rastertovkcnc job user title copies options [file]\n", stderr);
        return 1;
    }
    const int fd = argc == 7 ? ::open(argv[6], O_RDONLY) : 0;
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: Unable to open raster file\n");
        return 1;
    }
    const int status = RasterToPageStream(fd, stdout, stderr);
    if (fd != 0) {
        ::close(fd);
    }
    return status;
}
