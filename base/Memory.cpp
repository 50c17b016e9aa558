/*
 * Hands out counted heap blocks and builds on them growing text buffers and a debug log, next to a
 * 2 ms clock, byte sums and shared locks. A block has a header right before the address the caller
 * gets, and freeing, resizing and size queries step back to it, so they take only pointers from
 * this allocator. Allocator errors go to the log, the log formats into such a block, and it reads
 * the clock to stay quiet for a while after a failed write.
 */
#include "base/Memory.h"

#include "platform/Clock.h"
#include "platform/LogSink.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The locks live for the whole process, so users on other threads (the speech worker at
// teardown) can never meet a deleted lock.
std::recursive_mutex& AllocLock() {
    // Recursive because MemFree and MemRealloc log their errors while holding it, and LogPrintf
    // allocates a block itself.
    static std::recursive_mutex m;
    return m;
}
std::recursive_mutex& TickLock() {
    static std::recursive_mutex m;
    return m;
}
std::recursive_mutex& LinkLock() {
    static std::recursive_mutex m;
    return m;
}
std::recursive_mutex& TraceLock() {
    static std::recursive_mutex m;
    return m;
}

// Sum of the blocks' total sizes, overhead included. This and the next three counters are guarded
// by AllocLock.
int64_t g_liveBytes = 0;
int32_t g_liveBlocks = 0;
// Never goes down, and counts calls that resize a block too, even failing ones.
int32_t g_allocationsMade = 0;
int32_t g_freeErrors = 0;
// Only reported and compared in MemOverLimit; CountedAlloc does not enforce it.
constexpr uint32_t kMemLimit = 0xFFFFFFFFu;
// Added to every request. It must not be less than sizeof(MemBlockHeader), because the caller's
// bytes begin right behind the header.
constexpr int64_t kOverhead = 56;
constexpr int kScratchSize = 4096;

// Pure address arithmetic: block must be the exact, non-null address the allocator gave out. The
// const is cast away so that queries on const blocks can share it.
MemBlockHeader* HeaderOf(const void* block) {
    return reinterpret_cast<MemBlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                             sizeof(MemBlockHeader));
}
bool HeaderValid(const MemBlockHeader* h) {
    return h->totalSize != 0 && h->magic == MemBlockMagic;
}

void (*g_beepHook)() = nullptr;

// Tick until which log writes are left out; 0 means no back-off. Log calls read it without a lock,
// hence atomic.
std::atomic<uint32_t> g_logDeadline{0};
// The back-off follows a line dropped at a full queue (a listener is there): the lines left out
// meanwhile are counted in the log.
std::atomic<bool> g_logBackOffCounts{false};

// Replaces the system clock when set. The tick variables are guarded by TickLock.
uint32_t (*g_tickSource)() = nullptr;
bool g_tickStarted = false;
uint32_t g_tickLast = 0;
uint32_t g_tickCount = 0;

} // namespace

// Tested by LogPrintf only; LogWrite and MailslotWrite send without it.
std::atomic<bool> LogEnabled{false};

namespace {

void* CountedAlloc(uint32_t size, bool zeroed) {
    std::lock_guard lock(AllocLock());
    // Widened to 64 bits before the addition, so a size near 4 GiB does not wrap. A request for
    // 100 bytes has a total of 156, and one for 0 bytes still gives a real block.
    const int64_t total = static_cast<int64_t>(size) + kOverhead;
    auto* h = static_cast<MemBlockHeader*>(zeroed ? std::calloc(1, static_cast<size_t>(total))
                                                  : std::malloc(static_cast<size_t>(total)));
    // Fails without a log line. LogPrintf allocates through here, so logging the failure would
    // call back into it.
    if (!h)
        return nullptr;
    h->totalSize = total;
    h->base = reinterpret_cast<int64_t>(h);
    h->magic = MemBlockMagic;
    g_liveBytes += total;
    ++g_liveBlocks;
    ++g_allocationsMade;
    // One header further on is the caller's address; HeaderOf undoes this step.
    return h + 1;
}

} // namespace

void* MemAlloc(uint32_t size) {
    return CountedAlloc(size, false);
}

void* MemAllocZeroed(uint32_t size) {
    return CountedAlloc(size, true);
}

bool MemFree(void* block) {
    if (!block)
        return true;
    std::lock_guard lock(AllocLock());
    MemBlockHeader* h = HeaderOf(block);
    // A block with a bad header is neither freed nor taken off the counts, since passing a foreign
    // address to free would damage the heap.
    if (!HeaderValid(h)) {
        ++g_freeErrors;
        LogPrintf("Memory allocation error: __farfree_ex2()\r\n");
        MessageBeepDefault();
        return false;
    }
    g_liveBytes -= h->totalSize;
    --g_liveBlocks;
    h->totalSize = 0;
    h->base = 0;
    h->magic = 0;
    std::free(h);
    return true;
}

void* MemRealloc(void* block, int32_t size) {
    if (!block)
        return MemAlloc(static_cast<uint32_t>(size));
    std::lock_guard lock(AllocLock());
    ++g_allocationsMade;
    MemBlockHeader* h = HeaderOf(block);
    if (h->magic != MemBlockMagic) {
        LogPrintf("Memory allocation error: __farrealloc()\r\n");
        MessageBeepDefault();
        return nullptr;
    }
    const int64_t oldTotal = h->totalSize;
    const int64_t total = static_cast<int64_t>(size) + kOverhead;
    // A negative size is handled like lack of memory. When this fails, the old block stays valid
    // and counted, and the caller still has to free it.
    auto* n = size < 0 ? nullptr : static_cast<MemBlockHeader*>(std::realloc(h, static_cast<size_t>(total)));
    if (!n) {
        LogPrintf("Out of memory (__farrealloc(%i)==NULL), %i blocks %i MB\n", static_cast<int>(total),
                  g_liveBlocks, static_cast<int>(g_liveBytes / (1 << 20)) + 1);
        return nullptr;
    }
    n->totalSize = total;
    // realloc may have moved the block, so the address kept in the header is renewed.
    n->base = reinterpret_cast<int64_t>(n);
    n->magic = MemBlockMagic;
    // Only the difference counts: from 100 to 300 bytes the total goes from 156 to 356 and 200 is
    // added. The number of blocks stays the same.
    g_liveBytes += total - oldTotal;
    return n + 1;
}

int64_t MemBlockSize(const void* block) {
    if (!block)
        return 0;
    const MemBlockHeader* h = HeaderOf(block);
    if (!HeaderValid(h) || h->totalSize <= static_cast<int64_t>(sizeof(MemBlockHeader)))
        return 0;
    // Subtracts the header alone, so whatever the overhead holds beyond it counts as usable. 100
    // requested bytes give 156 less the header size.
    return h->totalSize - static_cast<int64_t>(sizeof(MemBlockHeader));
}

void* MemEnsureSize(void* block, int64_t n) {
    if (!block)
        return MemAlloc(static_cast<uint32_t>(n + 128));
    // The strict comparison leaves at least one byte beyond n, enough for a terminator.
    if (HeaderOf(block)->totalSize != 0 && MemBlockSize(block) > n)
        return block;
    // A quarter extra spares a resize on each small step: n = 1000 asks for 1000 + 250 + 128 =
    // 1378. On null the old block is still alive, so the caller must not lose its pointer to it.
    return MemRealloc(block, static_cast<int32_t>(n + n / 4 + 128));
}

void MemFreeAndNull(void** variable) {
    if (!variable)
        return;
    // The result is dropped: the variable becomes null even if MemFree refuses the block.
    MemFree(*variable);
    *variable = nullptr;
}

char* StrDup(const char* text) {
    if (!text)
        return nullptr;
    const size_t len = std::strlen(text);
    // Leaves four bytes behind the terminator. The copy is a counted block and has to go back
    // through MemFree.
    auto* p = static_cast<char*>(MemAlloc(static_cast<uint32_t>(len + 5)));
    if (p)
        std::memcpy(p, text, len + 1);
    return p;
}

void* MemDup(const void* bytes, int64_t n) {
    if (!bytes || n < 0)
        return nullptr;
    // The four bytes behind the copy are not set. n = 0 gives a block, not null.
    void* p = MemAlloc(static_cast<uint32_t>(n + 4));
    if (p)
        std::memcpy(p, bytes, static_cast<size_t>(n));
    return p;
}

int64_t MemLiveBytes() {
    std::lock_guard lock(AllocLock());
    return g_liveBytes;
}
int32_t MemLiveBlocks() {
    std::lock_guard lock(AllocLock());
    return g_liveBlocks;
}
int32_t MemAllocationsMade() {
    std::lock_guard lock(AllocLock());
    return g_allocationsMade;
}
int32_t MemFreeErrors() {
    std::lock_guard lock(AllocLock());
    return g_freeErrors;
}
uint32_t MemLimit() {
    return kMemLimit;
}
bool MemOverLimit() {
    return MemLiveBytes() > static_cast<int64_t>(kMemLimit);
}

// ---- memory budget -----------------------------------------------------------------------------

namespace {
constexpr int64_t kMegabyte = int64_t(1) << 20;
// A terabyte: anything above it would overflow the byte count long before it mattered.
constexpr int64_t kMostBudgetMB = int64_t(1) << 20;
std::atomic<int64_t> g_budgetBytes{MemoryBudgetDefaultMB * kMegabyte};
} // namespace

int64_t MemoryBudgetBytes() {
    return g_budgetBytes.load();
}

void SetMemoryBudgetMB(int64_t megabytes) {
    if (megabytes < 1)
        megabytes = MemoryBudgetDefaultMB;
    // Capped before the multiplication, so the product is at most 2^40.
    g_budgetBytes = std::min(megabytes, kMostBudgetMB) * kMegabyte;
}

bool FitsMemoryBudget(int64_t bytes) {
    // Weighs this one size against the whole budget; live blocks are not taken off. A negative
    // size never fits, and one equal to the budget does.
    return bytes >= 0 && bytes <= g_budgetBytes.load();
}

std::string MemoryBudgetRefusal(std::string_view what, int64_t bytes) {
    // Rounded up, so a refusal never reads "512 MB, more than the budget of 512 MB".
    const int64_t needMB = bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0);
    char text[160];
    std::snprintf(text, sizeof text,
                  " needs %lld MB, more than the memory budget of %lld MB (setting \"%s\")",
                  static_cast<long long>(needMB), static_cast<long long>(g_budgetBytes.load() / kMegabyte),
                  MemoryBudgetKey);
    // what is joined outside the fixed array, so a long name is not cut.
    return std::string(what) + text;
}

// ---- grow buffers ------------------------------------------------------------------------------

int32_t GrowBufferWrite(char** buffer, int32_t offset, const void* bytes, int32_t count) {
    // A result of 0 means that nothing was written and *buffer is as before, also when growing
    // fails below.
    if (!buffer || !bytes || count <= 0)
        return 0;
    char* block = *buffer;
    if (!block) {
        block = static_cast<char*>(MemAlloc(static_cast<uint32_t>(count) + 4096));
        if (!block)
            return 0;
        block[0] = 0;
        // The first write starts the block, whatever offset was passed.
        offset = 0;
    } else {
        if (offset < 0)
            return 0;
        // The 16 spare bytes cover the terminator. 100 bytes at offset 5000 need 5116, and growing
        // then asks for 5116 + 1279 + 128 = 6523.
        const int32_t need = offset + count + 16;
        if (MemBlockSize(block) <= need || HeaderOf(block)->totalSize == 0) {
            char* grown = static_cast<char*>(MemRealloc(block, need + need / 4 + 128));
            if (!grown)
                return 0;
            block = grown;
        }
    }
    *buffer = block;
    std::memmove(block + offset, bytes, static_cast<size_t>(count));
    // Lets TextLength find the end with strlen; it is not part of the returned count. After a
    // write in the middle, the text therefore ends behind the new bytes.
    block[offset + count] = 0;
    return count;
}

int32_t GrowBufferWriteText(char** buffer, int32_t offset, const char* text) {
    if (!text)
        return 0;
    return GrowBufferWrite(buffer, offset, text, static_cast<int32_t>(std::strlen(text)));
}

namespace {
// The end is the first NUL. Data with zero bytes inside would be overwritten from there by the
// next append, so it needs GrowBufferWrite with an offset the caller tracks.
int32_t TextLength(char* const* buffer) {
    return (buffer && *buffer) ? static_cast<int32_t>(std::strlen(*buffer)) : 0;
}

// Formats into a counted 4 KiB scratch block; longer results are cut (never overrun).
char* FormatScratch(const char* format, va_list args, int32_t* length) {
    char* scratch = static_cast<char*>(MemAlloc(kScratchSize + 32));
    if (!scratch)
        return nullptr;
    // vsnprintf returns the length the full text would have: for 5000 characters the stored length
    // becomes 4095. An error gives 0.
    const int n = std::vsnprintf(scratch, kScratchSize, format, args);
    *length = n < 0 ? 0 : std::min(n, kScratchSize - 1);
    return scratch;
}

int32_t WriteFormatted(char** buffer, int32_t offset, const char* format, va_list args) {
    int32_t len = 0;
    char* scratch = FormatScratch(format, args, &len);
    if (!scratch)
        return 0;
    // An empty result writes nothing and does not create the buffer.
    const int32_t written = len > 0 ? GrowBufferWrite(buffer, offset, scratch, len) : 0;
    MemFree(scratch);
    return written;
}
} // namespace

int32_t GrowBufferAppendText(char** buffer, const char* text) {
    return GrowBufferWriteText(buffer, TextLength(buffer), text);
}

int32_t GrowBufferAppend(char** buffer, const void* bytes, int32_t count) {
    if (!bytes)
        return 0;
    return GrowBufferWrite(buffer, TextLength(buffer), bytes, count);
}

int32_t GrowBufferWritef(char** buffer, int32_t offset, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = WriteFormatted(buffer, offset, format, args);
    va_end(args);
    return n;
}

int32_t GrowBufferAppendf(char** buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = WriteFormatted(buffer, TextLength(buffer), format, args);
    va_end(args);
    return n;
}

// ---- debug log ---------------------------------------------------------------------------------

namespace {
bool InBackOff(const char* channel) {
    const uint32_t deadline = g_logDeadline.load(std::memory_order_relaxed);
    // The deadline tick itself still belongs to the back-off.
    if (deadline == 0 || GetTicks2ms() > deadline)
        return false;
    if (g_logBackOffCounts.load(std::memory_order_relaxed))
        platform::LogSinkCountDropped(channel, 1);
    return true;
}

// The deadline is shared by the log and MailslotWrite: a failure on one channel silences the
// others too, and a sent write ends the back-off for them all.
bool Written(platform::LogSinkResult result) {
    if (result == platform::LogSinkResult::Sent) {
        g_logDeadline.store(0, std::memory_order_relaxed);
        return true;
    }
    g_logBackOffCounts.store(result == platform::LogSinkResult::Dropped, std::memory_order_relaxed);
    const uint32_t deadline = GetTicks2ms() + LogBackOffTicks;
    // 0 stands for no back-off, so a deadline that wraps round to 0 is stored as 1.
    g_logDeadline.store(deadline == 0 ? 1 : deadline, std::memory_order_relaxed);
    return false;
}
} // namespace

int32_t LogPrintf(const char* format, ...) {
    // Tested before formatting, so a line that is left out costs no allocation.
    if (!LogEnabled.load(std::memory_order_relaxed) || InBackOff(LogChannelName))
        return 0;
    va_list args;
    va_start(args, format);
    int32_t len = 0;
    char* scratch = FormatScratch(format, args, &len);
    va_end(args);
    if (!scratch)
        return 0;
    LogWrite(scratch, len);
    MemFree(scratch);
    return len;
}

int32_t LogWrite(const char* text, int32_t length) {
    if (!text || InBackOff(LogChannelName))
        return 0;
    // A length of 0 asks for measuring, and then text must end in NUL; with another length it need
    // not.
    if (length == 0)
        length = static_cast<int32_t>(std::strlen(text));
    // The pieces of one line go as one write, so that no other line comes between them.
    Written(platform::LogSinkWrite(LogChannelName, std::string_view(text, static_cast<size_t>(length)),
                                   static_cast<size_t>(LogPieceSize)));
    // Returned whatever became of the write; the outcome lives on only in the back-off state.
    return length;
}

bool MailslotWrite(const char* name, const void* bytes, int32_t count) {
    if (!name || !bytes || count < 0 || InBackOff(name))
        return false;
    // The piece size is the whole message, so it is not split; the minimum of 1 serves an empty
    // message.
    return Written(platform::LogSinkWrite(
        name, std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(count)),
        std::max<size_t>(static_cast<size_t>(count), 1)));
}

// ---- clock -------------------------------------------------------------------------------------

uint32_t GetTicks2ms() {
    // Reading the clock and updating the count must stay together: an older reading that came in
    // late from another thread would look like a wrap.
    std::lock_guard lock(TickLock());
    const uint32_t ms = g_tickSource ? g_tickSource() : platform::SystemTickMs();
    // Halving leaves the range 0 to 0x7FFFFFFF, so t starts over at 0x80000000.
    const uint32_t t = ms / 2;
    if (!g_tickStarted) {
        g_tickStarted = true;
        g_tickLast = t;
        g_tickCount = t;
        return t;
    }
    // Adding differences lets the count run on through the full 32 bits. With the last reading
    // 0x7FFFFFFF and t = 1 the wrap branch adds 2. The clock must be read at least once per wrap,
    // about 49 days, or a whole round is lost.
    if (t >= g_tickLast)
        g_tickCount += t - g_tickLast;
    else
        g_tickCount += t + 0x80000000u - g_tickLast; // the millisecond count wrapped
    g_tickLast = t;
    return g_tickCount;
}

void SetTickSourceForTest(uint32_t (*source)()) {
    std::lock_guard lock(TickLock());
    g_tickSource = source;
    // The next call starts afresh from the new source. The log deadline came from the old clock
    // and cannot be compared with it, so it is cleared.
    g_tickStarted = false;
    g_logDeadline.store(0);
}

// ---- checksums ---------------------------------------------------------------------------------

uint32_t ComputeAdditiveChecksum(const void* bytes, int64_t n) {
    // Wraps modulo 2^32. A zero byte adds 0xFF00 and a byte of 1 adds 0xFE01, so the length counts
    // but the order of the bytes does not. A null pointer gives 0.
    uint32_t sum = 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int64_t i = 0; p && i < n; ++i)
        sum += (static_cast<uint32_t>(p[i]) * 257u) ^ 0xFF00u;
    return sum;
}

int32_t ByteSum(const void* bytes, int64_t n) {
    // Summed unsigned so that overflow wraps; a large sum can come back negative. Zero bytes leave
    // no trace in it.
    uint32_t sum = 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int64_t i = 0; p && i < n; ++i)
        sum += p[i];
    return static_cast<int32_t>(sum);
}

// ---- beep and locks ----------------------------------------------------------------------------

void MessageBeepDefault() {
    if (g_beepHook)
        g_beepHook();
}
void SetBeepHook(void (*hook)()) {
    g_beepHook = hook;
}

void EnterLinkLock() {
    // Each entry needs its own LeaveLinkLock on the same thread; nested entries are allowed
    // because the lock is recursive.
    LinkLock().lock();
}
void LeaveLinkLock() {
    LinkLock().unlock();
}
void EnterTraceLock() {
    TraceLock().lock();
}
void LeaveTraceLock() {
    TraceLock().unlock();
}
