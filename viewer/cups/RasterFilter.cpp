#include "viewer/cups/RasterFilter.h"

#include "viewer/PrintStreamWriter.h"

#include <cups/raster.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

bool Flush(std::string& out, std::FILE* file) {
    const bool ok = out.empty() || std::fwrite(out.data(), 1, out.size(), file) == out.size();
    out.clear();
    return ok;
}

} // namespace

int RasterToPageStream(int fd, std::FILE* stream, std::FILE* log) {
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    int pages = 0;
    int status = 0;
    std::string out;
    while (status == 0 && cupsRasterReadHeader2(raster, &header) != 0) {
        const int dpi = static_cast<int>(header.HWResolution[0]);
        PrintStreamWriter writer;
        // A line holds exactly the page's width in bits: a header that says otherwise would make
        // the lines read shorter than the width written (or ask for any amount of memory).
        const size_t used = (size_t(header.cupsWidth) + 7) / 8;
        if (header.cupsBitsPerPixel != 1 || header.HWResolution[1] != header.HWResolution[0] ||
            header.cupsBytesPerLine != used ||
            !writer.BeginPage(out, dpi, static_cast<int32_t>(header.cupsWidth),
                              static_cast<int32_t>(header.cupsHeight))) {
            std::fprintf(log, "ERROR: Unsupported page: %u bits, %ux%u dpi, %ux%u pixels, %u bytes a line\n",
                         header.cupsBitsPerPixel, header.HWResolution[0], header.HWResolution[1],
                         header.cupsWidth, header.cupsHeight, header.cupsBytesPerLine);
            status = 1;
            break;
        }
        // In the white colour spaces a set bit is paper.
        // The colour space is an enumeration filled from the file: read as a number, since a value
        // outside the enumeration is no value of its type.
        uint32_t space = 0;
        static_assert(sizeof space == sizeof header.cupsColorSpace);
        std::memcpy(&space, &header.cupsColorSpace, sizeof space);
        const bool invert = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
        const unsigned tailBits = header.cupsWidth % 8;
        const uint8_t tailMask = tailBits == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - tailBits));
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        std::fprintf(log, "INFO: Page %d, %u dpi\n", pages + 1, header.HWResolution[0]);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0) {
                std::fputs("ERROR: Raster data ended early\n", log);
                status = 1;
                break;
            }
            bool ink = false;
            for (size_t i = 0; i < used; ++i) {
                if (invert) {
                    line[i] = static_cast<uint8_t>(~line[i]);
                }
                if (i + 1 == used) {
                    line[i] &= tailMask;
                }
                ink = ink || line[i] != 0;
            }
            if (ink) {
                writer.Row(out, static_cast<int32_t>(y), std::span<const uint8_t>(line.data(), used));
            }
            if (out.size() > (1u << 20) && !Flush(out, stream)) {
                status = 1;
                break;
            }
        }
        if (status != 0) {
            break;
        }
        writer.EndPage(out);
        if (!Flush(out, stream)) {
            status = 1;
            break;
        }
        std::fflush(stream);
        std::fprintf(log, "PAGE: %d %d\n", ++pages, header.NumCopies > 0 ? header.NumCopies : 1);
    }
    cupsRasterClose(raster);
    if (status == 0 && pages == 0) {
        std::fputs("ERROR: No pages found\n", log);
        status = 1;
    }
    return status;
}
