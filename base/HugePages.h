#pragma once
// Large blocks written from end to end take huge pages where the system offers them: far fewer
// page faults, which cost more than the writing itself.
#include <cstdint>

// Advises the whole 2 MB pages inside a block of at least 8 MB; smaller blocks are left alone.
// Only for blocks that keep their size: the advice splits the block's mapping, and realloc can then
// neither move nor shrink it in place, so every growth copies the whole block.
void AdviseHugePages(void* block, int64_t size);
