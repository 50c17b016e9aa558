#pragma once
// The size of the computer's physical memory, and handing freed memory back to the system.
#include <cstdint>

// Bytes of physical memory; 0 when the system does not tell.
uint64_t PhysicalMemoryBytes();
// Returns the free pages the allocator still holds (in every thread's arena) to the system: for
// after a large job whose working memory has been freed.
void ReturnFreeMemoryToSystem();
// Has every block of kSeparateBlockBytes or more mapped on its own, so that it goes back to the
// system when freed: for the program's start, before any thread runs.
void KeepLargeBlocksSeparate();
inline constexpr int kSeparateBlockBytes = 256 * 1024;
