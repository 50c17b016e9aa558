#pragma once
// The benchmarks' allocation count: bench/AllocationCounter.cpp replaces the global operator new
// of the benchmark program it is linked into and counts every allocation, and apart those of
// 64 KiB and more.
#include <atomic>
#include <cstdint>

std::atomic<int64_t>& AllocationCount();
std::atomic<int64_t>& LargeAllocationCount();
