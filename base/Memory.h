#pragma once
// Counted allocator, grow buffers, the debug log, the 2 ms tick clock, two checksums and the
// process-wide locks shared with the controller link and the machine panel.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- counted allocator -------------------------------------------------------------------------
// Each block carries a checked 24-byte head in front of it and 32 spare bytes behind the request.
struct MemBlockHeader {
    int64_t totalSize; // request + 56
    int64_t base;      // address of the system block (the head itself)
    int64_t magic;     // MemBlockMagic while live, 0 after a free
};
static_assert(sizeof(MemBlockHeader) == 24);
inline constexpr int64_t MemBlockMagic = 0x3289138a;

void* MemAlloc(uint32_t size);
// A block of zeros. A large one comes straight from the system's zero pages, which cost nothing
// until written: cheaper than MemAlloc and memset for a map most of which stays untouched.
void* MemAllocZeroed(uint32_t size);
bool MemFree(void* block);
void* MemRealloc(void* block, int32_t size);
int64_t MemBlockSize(const void* block);
void* MemEnsureSize(void* block, int64_t n);
void MemFreeAndNull(void** variable);
template <class T> void MemFreeAndNull(T** variable) {
    void* p = *variable;
    MemFreeAndNull(&p);
    *variable = nullptr;
}
// Empties the list and gives its room back: assigning {} to a vector only empties it, keeping the
// room. For a large list done with while the work goes on.
template <class T> void FreeList(std::vector<T>& list) {
    std::vector<T>().swap(list);
}
char* StrDup(const char* text);
void* MemDup(const void* bytes, int64_t n);

// Counters of the allocator (process-wide).
int64_t MemLiveBytes();
int32_t MemLiveBlocks();
int32_t MemAllocationsMade();
int32_t MemFreeErrors();
uint32_t MemLimit();
bool MemOverLimit();

// ---- memory budget -----------------------------------------------------------------------------
// The most one raster, primitive list or unpacked blob made from outside input may take: a larger
// one is refused before it is allocated, so a small hostile file cannot claim gigabytes. The main
// settings' key "MemoryBudgetMB" of section "Settings" sets it (LoadMemoryBudget at start-up).
inline constexpr const char* MemoryBudgetKey = "MemoryBudgetMB";
inline constexpr int64_t MemoryBudgetDefaultMB = 512;
int64_t MemoryBudgetBytes();
// Values below 1 MB restore the default.
void SetMemoryBudgetMB(int64_t megabytes);
bool FitsMemoryBudget(int64_t bytes);
// "<what> needs N MB, more than the memory budget of M MB (setting "MemoryBudgetMB")".
std::string MemoryBudgetRefusal(std::string_view what, int64_t bytes);

// ---- grow buffers ------------------------------------------------------------------------------
// A grow buffer is a pointer variable holding null or one counted block, always zero-terminated.
int32_t GrowBufferWrite(char** buffer, int32_t offset, const void* bytes, int32_t count);
int32_t GrowBufferWriteText(char** buffer, int32_t offset, const char* text);
int32_t GrowBufferAppendText(char** buffer, const char* text);
int32_t GrowBufferAppend(char** buffer, const void* bytes, int32_t count);
int32_t GrowBufferWritef(char** buffer, int32_t offset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t GrowBufferAppendf(char** buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- debug log ---------------------------------------------------------------------------------
inline constexpr const char* LogChannelName = "VK2kRAS";
inline constexpr int LogPieceSize = 368;
inline constexpr uint32_t LogBackOffTicks = 1250; // 2.5 s
extern std::atomic<bool> LogEnabled;

int32_t LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t LogWrite(const char* text, int32_t length);
bool MailslotWrite(const char* name, const void* bytes, int32_t count);

// ---- clock -------------------------------------------------------------------------------------
// Monotonic count of 2 ms units; every time-out of the program is expressed in it.
uint32_t GetTicks2ms();
// Milliseconds to ticks, rounding up as the time-outs of the program do.
constexpr uint32_t MsToTicks(uint32_t ms) {
    return (ms + 1) / 2;
}
// Replaces the system millisecond source (tests); null restores it. Resets the clock state.
void SetTickSourceForTest(uint32_t (*source)());

// ---- checksums ---------------------------------------------------------------------------------
uint32_t ComputeAdditiveChecksum(const void* bytes, int64_t n);
int32_t ByteSum(const void* bytes, int64_t n);

// ---- beep --------------------------------------------------------------------------------------
// The default message beep; the UI layer installs the real one.
void MessageBeepDefault();
void SetBeepHook(void (*hook)());

// ---- shared locks (recursive) ------------------------------------------------------------------
void EnterLinkLock();
void LeaveLinkLock();
void EnterTraceLock();
void LeaveTraceLock();
