#include "platform/SystemMemory.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

void ReturnFreeMemoryToSystem() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void KeepLargeBlocksSeparate() {
#ifdef __GLIBC__
    // glibc raises this bound to the largest mapped block freed so far (up to 32 MB): after the
    // first layer load the parsers' lists, rasters and pictures came from the arenas, and the
    // holes they left there stayed resident (some 30 MB with a large board open). A fixed bound
    // also keeps the arenas' trimming at its default.
    mallopt(M_MMAP_THRESHOLD, kSeparateBlockBytes);
#endif
}
