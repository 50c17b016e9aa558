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
