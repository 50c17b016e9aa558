#pragma once
// The size of the computer's physical memory.
#include <cstdint>

// Bytes of physical memory; 0 when the system does not tell.
uint64_t PhysicalMemoryBytes();
