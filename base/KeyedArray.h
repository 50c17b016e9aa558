#pragma once
// The general sorted container: fixed-size records, each an unsigned 64-bit key followed by a payload.
// Payloads of up to three bytes sit inside the record; larger ones live in a side store whose slot
// number the record holds, so inserting in the middle of a large list moves at most 12 bytes per record.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KeyedArray {
public:
    // Results of Insert / InsertAt / Append.
    static constexpr int32_t kFailed = 0;
    static constexpr int32_t kInserted = 1;
    static constexpr int32_t kAppended = 2;
    static constexpr int32_t kReplaced = 3;

    static constexpr int32_t kFirstCapacity = 10;
    static constexpr int32_t kMinGrowthStep = 10;
    static constexpr int32_t kMaxGrowthStep = 1000000;
    static constexpr int32_t kFileHeadSize = 24;
    static constexpr int32_t kFileVersion = 1;

    // An empty shell that is not initialised; Init sets it up.
    KeyedArray() = default;
    KeyedArray(uint32_t payloadSize, int32_t ascending, int32_t growthStep);
    ~KeyedArray();
    KeyedArray(const KeyedArray&) = delete;
    KeyedArray& operator=(const KeyedArray&) = delete;

    // Sets the container up (an earlier set-up is freed first).
    void Init(uint32_t payloadSize, int32_t ascending, int32_t growthStep);
    void Free();

    // Re-entrant lock for users that share a container between threads. Unlock does nothing on a
    // thread that does not hold the lock.
    void Lock();
    void Unlock();

    static int32_t IsValid(const KeyedArray* container);

    int32_t Find(uint64_t key) const;
    int32_t Insert(uint64_t key, const void* payload);
    int32_t Append(uint64_t key, const void* payload);
    int32_t InsertAt(int32_t index, const void* payload);
    int32_t DeleteKey(uint64_t key);
    int32_t DeleteAt(int32_t index);
    int32_t DeleteRange(int32_t index, int32_t n);
    void Reset();
    void Clear();

    int32_t Lookup(uint64_t key, void* out) const;
    int32_t GetAt(int32_t index, void* out) const;
    int32_t PutAt(int32_t index, const void* payload);
    uint64_t KeyAt(int32_t index) const;
    // Pointers into the container; valid until the next operation that moves or grows a buffer.
    void* FindPayload(uint64_t key);
    void* PayloadAt(int32_t index);
    const void* PayloadAt(int32_t index) const;

    bool GrowSideStore();
    // Gives back the room beyond the records held (the next addition grows it again); for a list
    // that is complete. The records stay where their index says; payload pointers may move.
    void ShrinkToFit();

    // File form: 24-byte head {count, byte-sum, record size, ascending, 1, 0} and the records as in
    // memory. Containers with a side store are refused: their slot numbers mean nothing elsewhere.
    int32_t SaveToFile(const char* path, int32_t lock);
    int32_t LoadFromFile(const char* path, int32_t lock);
    // Writes the file form at offset 0 of a grow buffer (a counted block, see base/Memory.h).
    int32_t SaveToBuffer(char** growBuffer, int32_t* outLength, int32_t lock);
    int32_t LoadFromMemory(const void* bytes, int64_t size, int32_t lock);

    static std::unique_ptr<KeyedArray> Clone(const KeyedArray* source);
    // Moves source's records into a new container without copying them; source is left empty.
    static std::unique_ptr<KeyedArray> TakeOver(KeyedArray& source);

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    int32_t GrowthStep() const { return growthStep_; }
    // Records added per growth from now on (kept to kMinGrowthStep .. kMaxGrowthStep).
    void SetGrowthStep(int32_t step) {
        growthStep_ = step < kMinGrowthStep ? kMinGrowthStep : step > kMaxGrowthStep ? kMaxGrowthStep : step;
    }
    uint32_t RecordSize() const { return recordSize_; }
    uint32_t PayloadSize() const { return payloadSize_; }
    int32_t Ascending() const { return ascending_; }
    int32_t Initialised() const { return initialised_; }
    int32_t Modified() const { return modified_; }
    int32_t ChangeCounter() const { return changeCounter_; }
    int32_t LockNesting() const { return lockNesting_; }
    bool HasSideStore() const { return sideStoreFlag_ != 0; }
    int32_t SideStoreCount() const { return sideStoreCount_; }
    int32_t SideStoreCapacity() const { return sideStoreCapacity_; }
    bool HasRecordBuffer() const { return records_ != nullptr; }

private:
    uint8_t* RecordPtr(int32_t index) const { return records_ + static_cast<size_t>(index) * recordSize_; }
    uint64_t RecordKey(int32_t index) const;
    void StoreKey(int32_t index, uint64_t key);
    uint8_t* PayloadOf(int32_t index) const;
    void WritePayload(uint8_t* dest, const void* payload) const;
    bool Before(uint64_t a, uint64_t b) const; // a sorts before b
    bool EnsureRecordRoom();
    bool EnsureSideSlot();
    // Adds one record at p (records from p on move up); key and payload are written. Both
    // allocations happen before anything moves.
    bool AddRecord(int32_t p, uint64_t key, const void* payload);
    void MarkChange();
    void Empty();
    void FreeBlocks();
    int32_t LoadImage(const uint8_t* bytes, int64_t size);
    int32_t LoadFromFileUnlocked(const char* path);
    int32_t SaveToFileUnlocked(const char* path);

    uint8_t* records_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t growthStep_ = 0;
    uint32_t recordSize_ = 8;
    int32_t initialised_ = 0;
    int32_t ascending_ = 1;
    int32_t modified_ = 0;
    int32_t changeCounter_ = 0;
    std::recursive_mutex lock_;
    // Changed only by the thread that holds the lock; atomic so that other threads may test them.
    std::atomic<int32_t> lockNesting_{0};
    std::atomic<std::thread::id> lockOwner_{};
    uint8_t sideStoreFlag_ = 0;
    int32_t sideStoreCount_ = 0;
    int32_t sideStoreCapacity_ = 0;
    uint32_t payloadSize_ = 0;
    uint8_t* sideStore_ = nullptr;
};

// Holds a container's lock for a scope.
class KeyedArrayLock {
public:
    explicit KeyedArrayLock(KeyedArray& container) : container_(container) { container_.Lock(); }
    ~KeyedArrayLock() { container_.Unlock(); }
    KeyedArrayLock(const KeyedArrayLock&) = delete;
    KeyedArrayLock& operator=(const KeyedArrayLock&) = delete;

private:
    KeyedArray& container_;
};

// A fixed-capacity ascending set of distinct signed 32-bit values; full sets drop new values.
class SortedIntSet {
public:
    SortedIntSet() = default;
    explicit SortedIntSet(int32_t capacity) { Init(capacity); }
    void Init(int32_t capacity);
    void Free();
    int32_t Find(int32_t value) const;
    void Insert(int32_t value);
    int32_t DeleteValue(int32_t value);
    int32_t DeleteAt(int32_t index);

    int32_t Count() const { return static_cast<int32_t>(values_.size()); }
    int32_t Capacity() const { return capacity_; }
    int32_t At(int32_t index) const { return values_[static_cast<size_t>(index)]; }
    const std::vector<int32_t>& Values() const { return values_; }

private:
    std::vector<int32_t> values_;
    int32_t capacity_ = 0;
};
