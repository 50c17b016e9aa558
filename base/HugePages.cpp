/*
 * Rounds a block's start up and its end down to 2 MB borders and passes the range between to
 * madvise.
 */
#include "base/HugePages.h"

#include <sys/mman.h>

void AdviseHugePages(void* block, int64_t size) {
    constexpr uintptr_t kHuge = 2u << 20;
    if (block == nullptr || size < int64_t(4 * kHuge))
        return;
    // A start at 3 MB becomes 4 MB.
    const auto begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + uintptr_t(size)) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
