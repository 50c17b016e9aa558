#pragma once
// The CUPS filter's work: CUPS raster (1 bit) to the virtual printer's page stream, one document per
// page. Apart from the filter's main so that the raster reading can be tried on any input.
#include <cstdio>

// Reads the raster from fd and writes the stream to out, CUPS's messages ("PAGE:", "ERROR:", ...)
// to log. Returns the filter's exit status: 0 when every page was written and there was one.
int RasterToPageStream(int fd, std::FILE* out, std::FILE* log);
