/*
 * Holds fixed-size records under 64-bit keys in one block, searches them by bisection and moves
 * the block to and from a checked file image. Small payloads lie inside the record; larger ones
 * lie in a second block, the side store, and the record holds their slot number. Insert, Append
 * and InsertAt all end in AddRecord, which makes room, shifts the tail and marks the change.
 * Insertions, deletions and lookups take no lock themselves, so threads that share a container
 * must bracket them with Lock and Unlock. SortedIntSet applies the same search to a plain vector
 * of integers.
 */
#include "base/KeyedArray.h"

#include "base/Files.h"
#include "base/Memory.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

// Keys, slot numbers and head fields are copied as raw bytes, so the host's byte order is the
// file's byte order.
static_assert(std::endian::native == std::endian::little, "the file form is little-endian");

namespace {

// Growth, Empty and the file form work out byte counts in 64 bits and compare them with this limit
// before the narrowing casts.
constexpr int64_t kMaxBlock = INT32_MAX;

void PutInt32(uint8_t* at, int32_t v) {
    std::memcpy(at, &v, 4);
}
int32_t GetInt32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

} // namespace

// ---- set-up and teardown -----------------------------------------------------------------------

KeyedArray::KeyedArray(uint32_t payloadSize, int32_t ascending, int32_t growthStep) {
    Init(payloadSize, ascending, growthStep);
}

KeyedArray::~KeyedArray() {
    // Free does nothing on a container that is not initialised, so FreeBlocks is called as well to
    // release whatever blocks it may still have.
    Free();
    FreeBlocks();
}

void KeyedArray::Init(uint32_t payloadSize, int32_t ascending, int32_t growthStep) {
    Free();
    FreeBlocks();
    // Must agree with the choice of recordSize_ below: it tells whether the bytes after the key
    // are the payload or a slot number.
    sideStoreFlag_ = payloadSize > 3 ? 1 : 0;
    lockNesting_ = 0;
    modified_ = 0;
    changeCounter_ = 0;
    initialised_ = 0;
    growthStep_ = growthStep < kMinGrowthStep   ? kMinGrowthStep
                  : growthStep > kMaxGrowthStep ? kMaxGrowthStep
                                                : growthStep;
    ascending_ = ascending;
    // A record is the 8-byte key plus the payload, or plus a 4-byte slot number. A 2-byte payload
    // gives 10 bytes; a 16-byte payload gives 12, with its 16 bytes in the side store.
    recordSize_ = payloadSize <= 3 ? payloadSize + 8 : 12;
    // The block has room for one record more than capacity_ says. EnsureRecordRoom relies on this
    // spare record, so each place that allocates the block must add it.
    records_ = static_cast<uint8_t*>(MemAlloc((kFirstCapacity + 1) * recordSize_ + 1));
    capacity_ = records_ ? kFirstCapacity : 0;
    count_ = 0;
    sideStoreCount_ = 0;
    sideStoreCapacity_ = 0;
    payloadSize_ = payloadSize;
    sideStore_ = nullptr;
    if (payloadSize != 0 && sideStoreFlag_) {
        const int64_t bytes = static_cast<int64_t>(kFirstCapacity + 1) * payloadSize;
        if (bytes <= kMaxBlock)
            sideStore_ = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes)));
        sideStoreCapacity_ = sideStore_ ? kFirstCapacity : 0;
    }
    initialised_ = 1;
}

void KeyedArray::FreeBlocks() {
    MemFreeAndNull(&records_);
    MemFreeAndNull(&sideStore_);
    count_ = capacity_ = 0;
    sideStoreCount_ = sideStoreCapacity_ = 0;
}

void KeyedArray::Free() {
    if (!initialised_)
        return;
    {
        // The guard adds a hold of its own to those counted in lockNesting_. The loop below gives
        // back only the counted ones, and the guard releases the last at the end of the block.
        std::lock_guard guard(lock_);
        FreeBlocks();
        initialised_ = 0;
        // Brackets still open on this thread (the nesting only changes under the lock, so any
        // nesting seen here is ours) would leave the mutex held for good.
        while (lockNesting_ > 0) {
            --lockNesting_;
            lock_.unlock();
        }
        lockOwner_ = std::thread::id();
    }
}

void KeyedArray::Lock() {
    if (!initialised_)
        return;
    lock_.lock();
    // Owner and nesting are written only after the mutex is held, so a waiting thread cannot
    // overwrite those of the holder. Nested calls on one thread each raise the count and need an
    // Unlock of their own.
    lockOwner_ = std::this_thread::get_id();
    ++lockNesting_;
}

void KeyedArray::Unlock() {
    // An Unlock without a matching Lock changes nothing: it must neither leave a section it does
    // not hold nor push the nesting below zero, which would make a later pair leave it held.
    if (!initialised_ || lockOwner_.load() != std::this_thread::get_id() || lockNesting_ <= 0)
        return;
    // The owner is cleared while the mutex is still held. Done after the unlock, it could wipe the
    // id of the thread that entered next.
    if (--lockNesting_ == 0)
        lockOwner_ = std::thread::id();
    lock_.unlock();
}

int32_t KeyedArray::IsValid(const KeyedArray* container) {
    return container ? container->initialised_ : 0;
}

// ---- records -----------------------------------------------------------------------------------

uint64_t KeyedArray::RecordKey(int32_t index) const {
    // Records of 8 to 12 bytes lie back to back, so a key may start at an address not aligned for
    // uint64_t; memcpy reads it correctly anywhere.
    uint64_t key;
    std::memcpy(&key, RecordPtr(index), 8);
    return key;
}

void KeyedArray::StoreKey(int32_t index, uint64_t key) {
    std::memcpy(RecordPtr(index), &key, 8);
}

uint8_t* KeyedArray::PayloadOf(int32_t index) const {
    uint8_t* record = RecordPtr(index);
    if (!sideStoreFlag_)
        return record + 8;
    const int32_t slot = GetInt32(record + 8);
    // A slot outside the side store yields null, which WritePayload ignores and GetAt reports as 0
    // when the caller wants the bytes.
    if (!sideStore_ || slot < 0 || slot >= sideStoreCapacity_)
        return nullptr;
    return sideStore_ + static_cast<size_t>(slot) * payloadSize_;
}

void KeyedArray::WritePayload(uint8_t* dest, const void* payload) const {
    if (!dest || payloadSize_ == 0)
        return;
    // Without a payload the bytes are zeroed, so a new record never shows what the block held
    // before.
    if (payload)
        std::memcpy(dest, payload, payloadSize_);
    else
        std::memset(dest, 0, payloadSize_);
}

bool KeyedArray::Before(uint64_t a, uint64_t b) const {
    return ascending_ ? a < b : a > b;
}

void KeyedArray::MarkChange() {
    // Saving clears modified_ but leaves changeCounter_ alone. The counter rises until Init sets
    // it back to 0, so a remembered value shows whether the contents may have changed since.
    modified_ = 1;
    ++changeCounter_;
}

// Returns the index of the key, or -(p + 1) where p is the position at which it belongs; Insert
// turns that back with -found - 1. The records must be in key order. With ascending keys 10, 20,
// 30, 40, a search for 25 tries 30, sets hi to 1, tries 20 twice and returns -3, so p is 2.
int32_t KeyedArray::Find(uint64_t key) const {
    if (!records_ || count_ <= 0)
        return -1;
    // The two end checks settle keys outside the stored range. They also ensure that the record at
    // lo never comes after the key, which the result for a missing key below depends on.
    if (Before(RecordKey(count_ - 1), key))
        return -(count_ + 1);
    if (Before(key, RecordKey(0)))
        return -1;
    int32_t lo = 0;
    int32_t hi = count_ - 1;
    int32_t mid = count_ / 2;
    for (;;) {
        const uint64_t k = RecordKey(mid);
        if (k == key)
            return mid;
        // One candidate is left and it comes before the key, so the key belongs at hi + 1, coded
        // as -(hi + 2).
        if (lo == hi)
            return -(hi + 2);
        if (Before(k, key))
            lo = mid;
        else
            hi = mid - 1;
        // Rounded up so that mid lies above lo while two candidates remain. Rounded down, lo = 0
        // and hi = 1 would give mid = 0 again and the loop would not end.
        mid = (lo + hi + 1) / 2;
    }
}

bool KeyedArray::EnsureRecordRoom() {
    // Equality still passes because of the spare record: with capacity_ 100 the 101st record goes
    // in without growth, and the 102nd makes the block grow.
    if (count_ <= capacity_)
        return true;
    const int64_t bytes = (static_cast<int64_t>(capacity_) + growthStep_ + 1) * recordSize_ + 1;
    if (bytes > kMaxBlock)
        return false;
    // The result goes into a local first, so a failed reallocation leaves records_ and capacity_
    // as they were and the insertion simply fails.
    auto* grown = static_cast<uint8_t*>(MemRealloc(records_, static_cast<int32_t>(bytes)));
    if (!grown)
        return false;
    records_ = grown;
    capacity_ += growthStep_;
    return true;
}

bool KeyedArray::GrowSideStore() {
    if (!sideStoreFlag_ || payloadSize_ == 0)
        return false;
    const int64_t bytes = (static_cast<int64_t>(sideStoreCapacity_) + growthStep_ + 1) * payloadSize_;
    if (bytes > kMaxBlock)
        return false;
    auto* grown = static_cast<uint8_t*>(MemRealloc(sideStore_, static_cast<int32_t>(bytes)));
    if (!grown)
        return false;
    sideStore_ = grown;
    sideStoreCapacity_ += growthStep_;
    return true;
}

void KeyedArray::ShrinkToFit() {
    // Takes the mutex directly, not through Lock, so owner and nesting stay untouched. Payload
    // pointers handed out earlier must not be used afterwards, since either block may move.
    std::lock_guard guard(lock_);
    // Both blocks keep room for one record beyond the capacity, as the growth makes them.
    if (records_ != nullptr && capacity_ > count_) {
        const int64_t bytes = (static_cast<int64_t>(count_) + 1) * recordSize_ + 1;
        if (auto* shrunk = static_cast<uint8_t*>(MemRealloc(records_, static_cast<int32_t>(bytes)))) {
            records_ = shrunk;
            capacity_ = count_;
        }
    }
    if (sideStore_ != nullptr && payloadSize_ > 0 && sideStoreCapacity_ > sideStoreCount_) {
        const int64_t bytes = (static_cast<int64_t>(sideStoreCount_) + 1) * payloadSize_;
        if (auto* shrunk = static_cast<uint8_t*>(MemRealloc(sideStore_, static_cast<int32_t>(bytes)))) {
            sideStore_ = shrunk;
            // The side store is now full by its own count, so the next record with a large payload
            // makes it grow at once; the record block still has its spare.
            sideStoreCapacity_ = sideStoreCount_;
        }
    }
}

bool KeyedArray::EnsureSideSlot() {
    if (!sideStoreFlag_)
        return true;
    // Unlike the record block, the side store grows as soon as the count reaches the capacity; its
    // extra slot is not handed out.
    return sideStoreCount_ < sideStoreCapacity_ || GrowSideStore();
}

bool KeyedArray::AddRecord(int32_t p, uint64_t key, const void* payload) {
    // Room in both blocks is secured before anything moves, so a failure leaves the records, their
    // count and the slot count unchanged.
    if (!records_ || !EnsureRecordRoom() || !EnsureSideSlot())
        return false;
    if (p < count_)
        std::memmove(RecordPtr(p + 1), RecordPtr(p), static_cast<size_t>(count_ - p) * recordSize_);
    if (sideStoreFlag_) {
        // Slots are given out in order of arrival, not of key. A shift therefore moves only
        // 12-byte records, and each payload stays where it was written.
        const int32_t slot = sideStoreCount_++;
        WritePayload(sideStore_ + static_cast<size_t>(slot) * payloadSize_, payload);
        PutInt32(RecordPtr(p) + 8, slot);
    } else {
        WritePayload(RecordPtr(p) + 8, payload);
    }
    StoreKey(p, key);
    ++count_;
    MarkChange();
    return true;
}

int32_t KeyedArray::Insert(uint64_t key, const void* payload) {
    if (!records_)
        return kFailed;
    const int32_t found = Find(key);
    if (found >= 0) {
        // An existing key keeps its position and its slot; only the payload bytes are overwritten,
        // with zeros when payload is null.
        WritePayload(PayloadOf(found), payload);
        StoreKey(found, key);
        MarkChange();
        return kReplaced;
    }
    const int32_t p = -found - 1;
    // Worked out before AddRecord, which raises count_ and would make an append look like an
    // insertion.
    const int32_t result = p < count_ ? kInserted : kAppended;
    return AddRecord(p, key, payload) ? result : kFailed;
}

int32_t KeyedArray::Append(uint64_t key, const void* payload) {
    // The key is not compared with the last one. The caller must supply keys in the container's
    // order and without duplicates if Find is to work on them.
    return AddRecord(count_, key, payload) ? kAppended : kFailed;
}

int32_t KeyedArray::InsertAt(int32_t index, const void* payload) {
    // An index equal to count_ is allowed and appends.
    if (!records_ || index < 0 || index > count_)
        return kFailed;
    // Lists built by position grow in larger steps once they are big.
    if (count_ > capacity_ && growthStep_ < count_ / 5)
        growthStep_ = count_ / 5 + 10;
    const int32_t result = index < count_ ? kInserted : kAppended;
    // The position at insertion serves as the key and is not renumbered when later records shift
    // it, so lists built this way are to be read by index.
    return AddRecord(index, static_cast<uint64_t>(index), payload) ? result : kFailed;
}

void KeyedArray::Empty() {
    // The old block is replaced by one for growthStep_ records, so a container that had grown
    // large gives its memory back. If the allocation fails, records_ is null and insertions return
    // kFailed.
    MemFreeAndNull(&records_);
    const int64_t bytes = (static_cast<int64_t>(growthStep_) + 1) * recordSize_ + 1;
    records_ = bytes <= kMaxBlock ? static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes))) : nullptr;
    capacity_ = records_ ? growthStep_ : 0;
    count_ = 0;
    modified_ = 0;
    ++changeCounter_;
}

void KeyedArray::Reset() {
    // Takes no lock, unlike Clear; the caller must hold it when other threads use the container.
    if (initialised_)
        Empty();
}

void KeyedArray::Clear() {
    if (!initialised_)
        return;
    std::lock_guard guard(lock_);
    Empty();
}

int32_t KeyedArray::DeleteRange(int32_t index, int32_t n) {
    // The sum is formed in 64 bits, so a large index plus a large n cannot wrap round and pass the
    // check.
    if (!records_ || index < 0 || n < 0 || static_cast<int64_t>(index) + n > count_)
        return 0;
    const int32_t tail = count_ - index - n;
    if (n > 0 && tail > 0)
        std::memmove(RecordPtr(index), RecordPtr(index + n), static_cast<size_t>(tail) * recordSize_);
    count_ -= n;
    // Deleting the last records swaps in a fresh block, which ends the life of payload pointers
    // into the old one. With n = 0 an already empty container keeps its block.
    if (n > 0 && count_ == 0)
        Empty();
    // Must come after Empty, which clears modified_; the deletion would otherwise not count as an
    // unsaved change.
    MarkChange();
    return 1;
}

int32_t KeyedArray::DeleteAt(int32_t index) {
    if (!records_ || index < 0 || index >= count_)
        return 0;
    return DeleteRange(index, 1);
}

int32_t KeyedArray::DeleteKey(uint64_t key) {
    const int32_t found = Find(key);
    return found >= 0 ? DeleteAt(found) : 0;
}

int32_t KeyedArray::Lookup(uint64_t key, void* out) const {
    const int32_t found = Find(key);
    return found >= 0 ? GetAt(found, out) : 0;
}

int32_t KeyedArray::GetAt(int32_t index, void* out) const {
    if (!records_ || index < 0 || index >= count_)
        return 0;
    const uint8_t* payload = PayloadOf(index);
    // With a null out the call only tests whether the index exists, and Lookup in the same way
    // whether the key does.
    if (out && payloadSize_ > 0) {
        if (!payload)
            return 0;
        std::memcpy(out, payload, payloadSize_);
    }
    return 1;
}

int32_t KeyedArray::PutAt(int32_t index, const void* payload) {
    if (!records_ || index < 0 || index >= count_)
        return 0;
    WritePayload(PayloadOf(index), payload);
    MarkChange();
    return 1;
}

uint64_t KeyedArray::KeyAt(int32_t index) const {
    if (!records_ || index < 0 || index >= count_)
        return 0;
    return RecordKey(index);
}

void* KeyedArray::FindPayload(uint64_t key) {
    const int32_t found = Find(key);
    // The pointer leads straight into a block and holds only until an insertion, deletion, shrink
    // or load moves or replaces the data. Writing through it does not mark a change; PutAt does.
    return found >= 0 ? PayloadAt(found) : nullptr;
}

void* KeyedArray::PayloadAt(int32_t index) {
    return const_cast<void*>(static_cast<const KeyedArray*>(this)->PayloadAt(index));
}

const void* KeyedArray::PayloadAt(int32_t index) const {
    if (!records_ || index < 0 || index >= count_)
        return nullptr;
    return PayloadOf(index);
}

// ---- file form ---------------------------------------------------------------------------------

namespace {

void FillHead(uint8_t* head, int32_t count, const uint8_t* records, int64_t bytes, uint32_t recordSize,
              int32_t ascending) {
    // Six 4-byte fields: count, byte sum of the records, record size, sort order, version and a
    // zero. LoadImage compares the first five, so a change to the layout must be made in both
    // places.
    PutInt32(head + 0, count);
    PutInt32(head + 4, ByteSum(records, bytes));
    PutInt32(head + 8, static_cast<int32_t>(recordSize));
    PutInt32(head + 12, ascending);
    PutInt32(head + 16, KeyedArray::kFileVersion);
    PutInt32(head + 20, 0);
}

// Runs op under the container's lock when asked and the container is set up.
template <class Op> int32_t MaybeLocked(KeyedArray& a, int32_t lock, Op op) {
    if (lock && KeyedArray::IsValid(&a)) {
        KeyedArrayLock guard(a);
        return op();
    }
    return op();
}

} // namespace

int32_t KeyedArray::SaveToFileUnlocked(const char* path) {
    // Containers with a side store are refused, because their records hold slot numbers and the
    // payloads would be missing from the file.
    if (!records_ || sideStoreFlag_ || !path)
        return 0;
    const FileHandle f = FileOpen(path, FileModeCreate | FileModeWrite);
    if (f == InvalidFileHandle)
        return 0;
    const int64_t bytes = static_cast<int64_t>(count_) * recordSize_;
    uint8_t head[kFileHeadSize];
    FillHead(head, count_, records_, bytes, recordSize_, ascending_);
    if (!FileWriteAll(f, head, sizeof head) || (bytes > 0 && !FileWriteAll(f, records_, bytes))) {
        // After a failed write or close the file is deleted, so no partial image stays behind
        // under this name.
        FileClose(f);
        DeleteFileForced(path);
        return 0;
    }
    modified_ = 0;
    if (FileClose(f) != 0) {
        DeleteFileForced(path);
        return 0;
    }
    return 1;
}

int32_t KeyedArray::SaveToFile(const char* path, int32_t lock) {
    return MaybeLocked(*this, lock, [&] { return SaveToFileUnlocked(path); });
}

int32_t KeyedArray::SaveToBuffer(char** growBuffer, int32_t* outLength, int32_t lock) {
    return MaybeLocked(*this, lock, [&]() -> int32_t {
        // Set first, so every failure below reports length 0. A refusal before the first write
        // leaves the caller's buffer alone; a short write frees it and sets it to null.
        if (outLength)
            *outLength = 0;
        if (!records_ || sideStoreFlag_ || !growBuffer)
            return 0;
        const int64_t bytes = static_cast<int64_t>(count_) * recordSize_;
        if (bytes + kFileHeadSize > kMaxBlock)
            return 0;
        uint8_t head[kFileHeadSize];
        FillHead(head, count_, records_, bytes, recordSize_, ascending_);
        int64_t written = GrowBufferWrite(growBuffer, 0, head, kFileHeadSize);
        if (written == kFileHeadSize && bytes > 0)
            written += GrowBufferWrite(growBuffer, kFileHeadSize, records_, static_cast<int32_t>(bytes));
        modified_ = 0;
        if (written != kFileHeadSize + bytes) {
            MemFreeAndNull(growBuffer);
            return 0;
        }
        if (outLength)
            *outLength = static_cast<int32_t>(written);
        return 1;
    });
}

// Checks and takes a memory image of the file form; the container is emptied when it is unusable.
int32_t KeyedArray::LoadImage(const uint8_t* bytes, int64_t size) {
    // The division rounds down, and the size check below then rejects a partial record: 25 bytes
    // after the head with 10-byte records give n = 2 and 20 bytes, which does not match. An image
    // without records is refused as well.
    const int64_t n = size >= kFileHeadSize ? (size - kFileHeadSize) / recordSize_ : 0;
    const int64_t recordBytes = n * recordSize_;
    bool ok = bytes && size >= kFileHeadSize && kFileHeadSize + recordBytes == size && recordBytes != 0 &&
              (n + 1) * recordSize_ + 1 <= kMaxBlock;
    uint8_t* block = nullptr;
    if (ok) {
        // One record more than n, so that capacity_ = n keeps the spare-record rule for the next
        // insertion.
        block = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>((n + 1) * recordSize_ + 1)));
        ok = block != nullptr;
    }
    if (ok) {
        std::memcpy(block, bytes + kFileHeadSize, static_cast<size_t>(recordBytes));
        // The sum is taken over the copy, and records_ is replaced only after all five head fields
        // match this container's own settings.
        ok = GetInt32(bytes + 4) == ByteSum(block, recordBytes) &&
             GetInt32(bytes + 8) == static_cast<int32_t>(recordSize_) &&
             GetInt32(bytes + 16) == kFileVersion && GetInt32(bytes + 12) == ascending_ &&
             GetInt32(bytes + 0) == n;
    }
    if (!ok) {
        MemFreeAndNull(&block);
        Empty();
        ++changeCounter_;
        return 0;
    }
    MemFreeAndNull(&records_);
    records_ = block;
    count_ = capacity_ = static_cast<int32_t>(n);
    initialised_ = 1;
    modified_ = 0;
    ++changeCounter_;
    return 1;
}

int32_t KeyedArray::LoadFromFileUnlocked(const char* path) {
    // A refusal here or a file that cannot be opened leaves the contents alone; from the length
    // check on, a failure empties the container.
    if (!records_ || sideStoreFlag_ || !path)
        return 0;
    const FileHandle f = FileOpen(path, FileModeRead);
    if (f == InvalidFileHandle)
        return 0;
    const int64_t length = GetFileSizeByName(path);
    std::vector<uint8_t> image;
    bool readOk = length >= 0;
    // Only a file of exactly head + whole records is worth reading.
    if (readOk && length >= kFileHeadSize && (length - kFileHeadSize) % recordSize_ == 0 &&
        length <= kMaxBlock) {
        image.resize(static_cast<size_t>(length));
        readOk = FileRead(f, image.data(), static_cast<int32_t>(length)) == length;
    }
    const bool closed = FileClose(f) == 0;
    if (!readOk) {
        Empty();
        ++changeCounter_;
        return 0;
    }
    // A file of unsuitable length was not read, so null goes in and LoadImage takes its emptying
    // path.
    const int32_t result = LoadImage(image.empty() ? nullptr : image.data(), length);
    return result && closed ? 1 : 0;
}

int32_t KeyedArray::LoadFromFile(const char* path, int32_t lock) {
    return MaybeLocked(*this, lock, [&] { return LoadFromFileUnlocked(path); });
}

int32_t KeyedArray::LoadFromMemory(const void* bytes, int64_t size, int32_t lock) {
    return MaybeLocked(*this, lock, [&]() -> int32_t {
        if (!records_ || sideStoreFlag_)
            return 0;
        // The bytes are copied, so the caller keeps its buffer and may release it afterwards.
        return LoadImage(static_cast<const uint8_t*>(bytes), size);
    });
}

// ---- clone -------------------------------------------------------------------------------------

std::unique_ptr<KeyedArray> KeyedArray::Clone(const KeyedArray* source) {
    // The source is read without its lock; the caller must keep other threads from changing it
    // meanwhile.
    if (!source)
        return nullptr;
    auto clone = std::make_unique<KeyedArray>(source->payloadSize_, source->ascending_, source->growthStep_);
    // The blocks made by the constructor have the first capacity, so they are dropped for blocks
    // of the source's size.
    MemFreeAndNull(&clone->records_);
    MemFreeAndNull(&clone->sideStore_);
    if (source->records_) {
        const int64_t bytes = (static_cast<int64_t>(source->capacity_) + 1) * source->recordSize_ + 1;
        clone->records_ = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes)));
        if (clone->records_)
            std::memcpy(clone->records_, source->records_,
                        static_cast<size_t>(source->count_) * source->recordSize_);
    }
    const bool gotRecords = clone->records_ != nullptr;
    clone->count_ = gotRecords ? source->count_ : 0;
    clone->capacity_ = gotRecords ? source->capacity_ : 0;
    // Copied again because the constructor limits the step, while InsertAt may have raised the
    // source's beyond that limit.
    clone->growthStep_ = source->growthStep_;
    clone->recordSize_ = source->recordSize_;
    clone->sideStoreFlag_ = source->sideStoreFlag_;
    clone->payloadSize_ = source->payloadSize_;
    clone->sideStoreCount_ = 0;
    clone->sideStoreCapacity_ = 0;
    if (source->sideStore_ && source->payloadSize_ > 0) {
        // The copied records keep their slot numbers, so the side store must be copied slot for
        // slot, unused slots of deleted records included.
        const int32_t slots = std::max(source->sideStoreCount_, source->sideStoreCapacity_);
        const size_t bytes = static_cast<size_t>(slots) * source->payloadSize_;
        clone->sideStore_ =
            static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes + source->payloadSize_)));
        if (clone->sideStore_) {
            // Only the slots in use: the room after them was never written.
            std::memcpy(clone->sideStore_, source->sideStore_,
                        static_cast<size_t>(source->sideStoreCount_) * source->payloadSize_);
            clone->sideStoreCount_ = source->sideStoreCount_;
            clone->sideStoreCapacity_ = slots;
        }
    }
    clone->modified_ = 0;
    clone->changeCounter_ = 0;
    return clone;
}

std::unique_ptr<KeyedArray> KeyedArray::TakeOver(KeyedArray& source) {
    auto taken = std::make_unique<KeyedArray>(source.payloadSize_, source.ascending_, source.growthStep_);
    {
        std::lock_guard guard(source.lock_);
        // Freed before the swap, so the source receives null pointers. The records change hands
        // without being copied, whatever their number.
        taken->FreeBlocks();
        std::swap(taken->records_, source.records_);
        std::swap(taken->sideStore_, source.sideStore_);
        taken->count_ = source.count_;
        taken->capacity_ = source.capacity_;
        taken->recordSize_ = source.recordSize_;
        taken->sideStoreFlag_ = source.sideStoreFlag_;
        taken->sideStoreCount_ = source.sideStoreCount_;
        taken->sideStoreCapacity_ = source.sideStoreCapacity_;
    }
    // Gives the source new empty blocks and resets its counters. Init goes through Free, so Lock
    // brackets this thread still holds on the source are released, and a later Unlock for them
    // changes nothing.
    source.Init(source.payloadSize_, source.ascending_, source.growthStep_);
    return taken;
}

// ---- SortedIntSet ------------------------------------------------------------------------------

void SortedIntSet::Init(int32_t capacity) {
    // A fixed limit, not a starting size: the set does not grow beyond it, and a capacity of 0 or
    // less makes a set that accepts nothing.
    capacity_ = capacity > 0 ? capacity : 0;
    values_.clear();
    values_.reserve(static_cast<size_t>(capacity_));
}

void SortedIntSet::Free() {
    values_.clear();
    values_.shrink_to_fit();
    // With the limit at 0, Insert adds nothing until Init is called again.
    capacity_ = 0;
}

// Gives the same result form as KeyedArray::Find, for ascending values. With 5 and 9 stored, a
// search for 7 tries 9, then 5, and returns -2, so Insert places it at index 1.
int32_t SortedIntSet::Find(int32_t value) const {
    const int32_t count = Count();
    if (count <= 0)
        return -1;
    if (value > values_.back())
        return -(count + 1);
    if (value < values_.front())
        return -1;
    int32_t lo = 0;
    int32_t hi = count - 1;
    int32_t mid = count / 2;
    for (;;) {
        const int32_t v = values_[static_cast<size_t>(mid)];
        if (v == value)
            return mid;
        if (lo == hi)
            return -(hi + 2);
        if (v < value)
            lo = mid;
        else
            hi = mid - 1;
        mid = (lo + hi + 1) / 2;
    }
}

void SortedIntSet::Insert(int32_t value) {
    const int32_t found = Find(value);
    // A value already present and a value that finds the set full are both dropped without a sign
    // to the caller.
    if (found >= 0 || Count() >= capacity_)
        return;
    values_.insert(values_.begin() + (-found - 1), value);
}

int32_t SortedIntSet::DeleteAt(int32_t index) {
    if (index < 0 || index >= Count())
        return 0;
    // Erasing closes the gap, so the values stay sorted for Find and later indexes drop by one.
    values_.erase(values_.begin() + index);
    return 1;
}

int32_t SortedIntSet::DeleteValue(int32_t value) {
    const int32_t found = Find(value);
    return found >= 0 ? DeleteAt(found) : 0;
}
