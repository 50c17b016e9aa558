#pragma once
// Large blocks written from end to end take huge pages where the system offers them: far fewer
// page faults, which cost more than the writing itself.
#include <cstdint>

// Advises the whole 2 MB pages inside a block of at least 8 MB; smaller blocks are left alone.
void AdviseHugePages(void* block, int64_t size);
