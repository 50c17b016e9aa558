/*
 * Checks KeyedArray, a list of 64-bit keys with fixed-size payloads, and the smaller SortedIntSet.
 * Small payloads lie in the record beside the key and larger ones in a side store, so many tests
 * run with sizes on both sides of that border. Insert and Find work by key order, while Append and
 * InsertAt place records by position and can break that order. One test replays random operations
 * against std::map, and others compare the saved form with fixed bytes and feed damaged images to
 * the loaders. The last KeyedArray tests cover copying, moving, locking and use without
 * initialisation.
 */
#include "base/KeyedArray.h"
#include "base/Memory.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty vector, since
// its stream is at the end from the start.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file, so a shorter image leaves no tail of the one written to the same path
// before.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string TempPath(const char* name) {
    return ::testing::TempDir() + "keyed-" + name;
}

TEST(KeyedArray, SetUpClampsGrowthAndSizesRecords) {
    // An inline record is the 8-byte key plus the payload: 8 + 3 = 11. From 4 bytes on the payload
    // moves to the side store and the record stays at 12, for 4 and 230 alike. Steps of 3 and -5
    // become 10, and 2000000 is cut to 1000000.
    struct Case {
        uint32_t payload;
        int32_t step;
        int32_t wantStep;
        uint32_t wantRecord;
        bool side;
    };
    const Case cases[] = {
        {0, 3, 10, 8, false},  {3, 50, 50, 11, false},        {4, 2000000, 1000000, 12, true},
        {1, -5, 10, 9, false}, {230, 20000, 20000, 12, true},
    };
    for (const Case& c : cases) {
        KeyedArray a(c.payload, 1, c.step);
        EXPECT_EQ(a.GrowthStep(), c.wantStep);
        EXPECT_EQ(a.RecordSize(), c.wantRecord);
        EXPECT_EQ(a.HasSideStore(), c.side);
        EXPECT_EQ(a.Capacity(), 10) << "first capacity is 10 whatever the step";
        EXPECT_EQ(a.SideStoreCapacity(), c.side ? 10 : 0);
        EXPECT_EQ(a.Count(), 0);
        EXPECT_EQ(a.Initialised(), 1);
        EXPECT_EQ(a.Modified(), 0);
    }
}

TEST(KeyedArray, ShrinkToFitKeepsTheRecordsAndGrowsAgain) {
    // Sizes 0 and 3 are stored inline, 8 and 230 in the side store, so both layouts are shrunk and
    // grown again.
    for (const uint32_t payload : {0u, 3u, 8u, 230u}) {
        KeyedArray a(payload, 1, 1000);
        std::vector<uint8_t> bytes(payload);
        // Derives the payload from the key, so a record can be checked later without a second
        // copy. The calls share one buffer: each fill overwrites the last, which works because
        // Insert copies the bytes.
        const auto fill = [&](uint64_t key) {
            for (uint32_t i = 0; i < payload; ++i)
                bytes[i] = static_cast<uint8_t>(key * 7 + i);
            return bytes.data();
        };
        for (uint64_t key = 2; key <= 40; key += 2)
            ASSERT_NE(a.Insert(key, fill(key)), KeyedArray::kFailed);
        // Guards the test itself: 20 records with a step of 1000 must leave unused room, or
        // shrinking would prove nothing.
        ASSERT_GT(a.Capacity(), a.Count());
        a.ShrinkToFit();
        EXPECT_EQ(a.Capacity(), a.Count()) << "payload " << payload;
        if (a.HasSideStore())
            EXPECT_EQ(a.SideStoreCapacity(), a.SideStoreCount());
        // Records added afterwards grow the blocks again; every record reads back.
        for (uint64_t key = 1; key <= 41; key += 2)
            ASSERT_NE(a.Insert(key, fill(key)), KeyedArray::kFailed);
        // The 20 even keys and 21 odd ones make 1 to 41 without gaps, so index i must hold key i +
        // 1.
        ASSERT_EQ(a.Count(), 41);
        for (int32_t i = 0; i < a.Count(); ++i) {
            EXPECT_EQ(a.KeyAt(i), static_cast<uint64_t>(i + 1));
            if (payload > 0)
                EXPECT_EQ(std::memcmp(a.PayloadAt(i), fill(a.KeyAt(i)), payload), 0) << "key " << a.KeyAt(i);
        }
        a.ShrinkToFit();
        a.Clear();
        a.ShrinkToFit(); // an empty list keeps its room for one record
        ASSERT_NE(a.Append(1, fill(1)), KeyedArray::kFailed);
        EXPECT_EQ(a.Count(), 1);
    }
}

// A miss returns -(position + 1), where position is the index the key would take. 15 belongs at
// index 1 and gives -2; 50 belongs at 4 and gives -5. The extra 1 keeps a miss at the front (-1)
// apart from a hit at index 0.
TEST(KeyedArray, FindReportsInsertionPositions) {
    KeyedArray a(0, 1, 10);
    EXPECT_EQ(a.Find(5), -1);
    for (uint64_t k : {10u, 20u, 30u, 40u})
        a.Insert(k, nullptr);
    EXPECT_EQ(a.Find(50), -5);
    EXPECT_EQ(a.Find(1), -1);
    EXPECT_EQ(a.Find(10), 0);
    EXPECT_EQ(a.Find(40), 3);
    EXPECT_EQ(a.Find(15), -2);
    EXPECT_EQ(a.Find(35), -4);
}

// Compared as signed numbers, the two keys with the top bit set would be negative and sort before
// 1.
TEST(KeyedArray, KeysCompareUnsigned) {
    KeyedArray a(0, 1, 10);
    a.Insert(0xFFFFFFFFFFFFFFFFull, nullptr);
    a.Insert(1, nullptr);
    a.Insert(0x8000000000000000ull, nullptr);
    ASSERT_EQ(a.Count(), 3);
    EXPECT_EQ(a.KeyAt(0), 1u);
    EXPECT_EQ(a.KeyAt(1), 0x8000000000000000ull);
    EXPECT_EQ(a.KeyAt(2), 0xFFFFFFFFFFFFFFFFull);
}

TEST(KeyedArray, InsertResultsAndDescendingOrder) {
    KeyedArray a(2, 1, 10);
    const uint8_t p[2] = {1, 2};
    EXPECT_EQ(a.Insert(5, p), KeyedArray::kAppended);
    EXPECT_EQ(a.Insert(9, p), KeyedArray::kAppended);
    // The return value tells where the key went: 1 lands in front of 5 and 9, so it is inserted
    // rather than appended. The second 5 replaces a payload, which leaves Count at 3 but still
    // counts as the fourth change.
    EXPECT_EQ(a.Insert(1, p), KeyedArray::kInserted);
    EXPECT_EQ(a.Insert(5, p), KeyedArray::kReplaced);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.ChangeCounter(), 4);
    EXPECT_EQ(a.Modified(), 1);

    // A second argument of 0 keeps keys in descending order, and Find's positions follow it: in 9,
    // 5, 1 the missing 7 belongs at index 1, giving -2, and 0 belongs at the end, giving -4.
    KeyedArray d(0, 0, 10);
    d.Insert(5, nullptr);
    d.Insert(9, nullptr);
    d.Insert(1, nullptr);
    EXPECT_EQ(d.KeyAt(0), 9u);
    EXPECT_EQ(d.KeyAt(1), 5u);
    EXPECT_EQ(d.KeyAt(2), 1u);
    EXPECT_EQ(d.Find(7), -2);
    EXPECT_EQ(d.Find(10), -1);
    EXPECT_EQ(d.Find(0), -4);
}

TEST(KeyedArray, GrowsOnlyWhenCountExceedsCapacity) {
    // The buffer holds one record more than Capacity reports. Key 11 fills that spare, and key 12
    // forces growth by the step: 10 + 25 = 35.
    KeyedArray a(1, 1, 25);
    for (uint64_t k = 1; k <= 11; ++k)
        a.Insert(k, nullptr);
    EXPECT_EQ(a.Capacity(), 10) << "the spare record takes the 11th insertion";
    a.Insert(12, nullptr);
    EXPECT_EQ(a.Capacity(), 35);
    for (uint64_t k = 1; k <= 12; ++k)
        EXPECT_EQ(a.Find(k), static_cast<int32_t>(k - 1));
}

TEST(KeyedArray, CountPlusOneKeysOverwriteAfterDeletion) {
    KeyedArray a(4, 1, 10);
    for (int32_t v = 0; v < 3; ++v)
        a.Insert(static_cast<uint64_t>(a.Count() + 1), &v);
    // Leaves keys 2 and 3, so Count() + 1 is 3 again and the next insertion overwrites a live
    // record. Numbering new records by count is therefore sound only while nothing is deleted.
    ASSERT_EQ(a.DeleteAt(0), 1);
    const int32_t v = 99;
    EXPECT_EQ(a.Insert(static_cast<uint64_t>(a.Count() + 1), &v), KeyedArray::kReplaced);
    int32_t out = 0;
    ASSERT_EQ(a.Lookup(3, &out), 1);
    EXPECT_EQ(out, 99);
}

TEST(KeyedArray, DeletingTheLastRecordReallocates) {
    KeyedArray a(0, 1, 30);
    a.Insert(7, nullptr);
    // Taken before both deletions. Together they raise the counter by 2, although one record is
    // removed and key 8 is not found.
    const int32_t changes = a.ChangeCounter();
    EXPECT_EQ(a.DeleteKey(8), 0);
    EXPECT_EQ(a.DeleteKey(7), 1);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 30) << "fresh buffer of growth step + 1 records";
    EXPECT_EQ(a.Modified(), 1);
    EXPECT_EQ(a.ChangeCounter(), changes + 2);

    a.Insert(1, nullptr);
    a.Insert(2, nullptr);
    // Unlike the deletion above, which leaves Modified at 1, Reset empties the list and also
    // clears that flag.
    a.Reset();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Modified(), 0);
    a.Insert(1, nullptr);
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Insert(4, nullptr), KeyedArray::kAppended);
}

TEST(KeyedArray, SideStoreSlotsAreNeverReused) {
    struct Payload {
        int32_t a;
        double b;
    };
    KeyedArray s(sizeof(Payload), 1, 10);
    // Each insertion takes a new side-store slot. After 30 insertions, 15 deletions and 10 more
    // insertions there are 25 records but 40 used slots, so a list with much turnover keeps
    // growing its side store.
    for (int32_t i = 0; i < 30; ++i) {
        const Payload p{i, i * 0.5};
        ASSERT_GT(s.Insert(static_cast<uint64_t>(i), &p), 0);
    }
    for (int32_t i = 0; i < 30; i += 2)
        ASSERT_EQ(s.DeleteKey(static_cast<uint64_t>(i)), 1);
    for (int32_t i = 100; i < 110; ++i) {
        const Payload p{i, i * 0.5};
        ASSERT_GT(s.Insert(static_cast<uint64_t>(i), &p), 0);
    }
    EXPECT_EQ(s.Count(), 25);
    EXPECT_EQ(s.SideStoreCount(), 40);
    EXPECT_GE(s.SideStoreCapacity(), 40);
    for (int32_t i = 0; i < s.Count(); ++i) {
        Payload p{};
        ASSERT_EQ(s.GetAt(i, &p), 1);
        EXPECT_EQ(static_cast<uint64_t>(p.a), s.KeyAt(i));
        EXPECT_EQ(p.b, p.a * 0.5);
        EXPECT_EQ(std::memcmp(s.PayloadAt(i), &p, sizeof p), 0);
    }
    // FindPayload returns a pointer to the stored payload, or null for a missing key; key 0 went
    // with the even ones.
    auto* found = static_cast<Payload*>(s.FindPayload(101));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->a, 101);
    EXPECT_EQ(s.FindPayload(0), nullptr);
    const int32_t slots = s.SideStoreCapacity();
    // Adds one growth step of slots, here 10, without adding a record.
    EXPECT_TRUE(s.GrowSideStore());
    EXPECT_EQ(s.SideStoreCapacity(), slots + 10);
}

TEST(KeyedArray, AppendInsertAtAndRanges) {
    KeyedArray a(1, 1, 10);
    const uint8_t x = 'x';
    const uint8_t y = 'y';
    EXPECT_EQ(a.Append(50, &x), KeyedArray::kAppended);
    EXPECT_EQ(a.Append(10, &x), KeyedArray::kAppended) << "no order check";
    // InsertAt uses the position as the key, so 1 goes between 50 and 10. A position equal to
    // Count appends and a greater one fails: with four records, 5 is refused.
    EXPECT_EQ(a.InsertAt(1, &y), KeyedArray::kInserted);
    EXPECT_EQ(a.InsertAt(3, &y), KeyedArray::kAppended);
    EXPECT_EQ(a.InsertAt(5, &y), KeyedArray::kFailed);
    EXPECT_EQ(a.InsertAt(-1, &y), KeyedArray::kFailed);
    ASSERT_EQ(a.Count(), 4);
    // These keys are out of order, so the rest of the test addresses records by index and does not
    // use Find.
    const uint64_t keys[] = {50, 1, 10, 3};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(a.KeyAt(i), keys[i]);
    uint8_t out = 0;
    EXPECT_EQ(a.GetAt(1, &out), 1);
    EXPECT_EQ(out, 'y');
    EXPECT_EQ(a.PutAt(1, &x), 1);
    EXPECT_EQ(a.GetAt(1, &out), 1);
    EXPECT_EQ(out, 'x');
    EXPECT_EQ(a.PutAt(4, &x), 0);
    EXPECT_EQ(a.GetAt(4, &out), 0);
    // Out of range gives 0, which is also a valid key, so a caller has to check the index against
    // Count.
    EXPECT_EQ(a.KeyAt(4), 0u);
    EXPECT_EQ(a.PayloadAt(-1), nullptr);

    // The second argument is a number of records, not an end index. Four records from index 1
    // would pass the end of a four-record list, so the call is refused whole rather than
    // shortened.
    EXPECT_EQ(a.DeleteRange(1, 4), 0);
    EXPECT_EQ(a.DeleteRange(1, -1), 0);
    // Removes indexes 1 and 2, which leaves keys 50 and 3.
    EXPECT_EQ(a.DeleteRange(1, 2), 1);
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.KeyAt(1), 3u);
    EXPECT_EQ(a.DeleteAt(2), 0);
    EXPECT_EQ(a.DeleteRange(0, 2), 1);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 10);
}

TEST(KeyedArray, InsertAtRaisesGrowthStepForBigLists) {
    KeyedArray a(0, 1, 10);
    // Inserting at Count() appends with the position as key, so keys 0 to 199 come out in order.
    // Growing by 10 each time would mean many reallocations; the list raises its own step instead.
    for (int32_t i = 0; i < 200; ++i)
        ASSERT_GT(a.InsertAt(a.Count(), nullptr), 0);
    EXPECT_GT(a.GrowthStep(), 10);
    // The 1 is the spare record, which may be in use while Count is one above Capacity.
    EXPECT_GE(a.Capacity() + 1, a.Count());
    for (int32_t i = 0; i < 200; ++i)
        ASSERT_EQ(a.KeyAt(i), static_cast<uint64_t>(i));
}

// Random operations against std::map, for inline and side-stored payloads in both orders.
TEST(KeyedArray, BehavesLikeStdMap) {
    for (uint32_t payloadSize : {0u, 2u, 3u, 4u, 17u}) {
        for (int32_t ascending : {1, 0}) {
            SCOPED_TRACE("payload " + std::to_string(payloadSize) + " ascending " +
                         std::to_string(ascending));
            // The seed is fixed for each size and order, so a failure repeats with the same
            // operations.
            std::mt19937_64 rng(payloadSize * 7 + ascending);
            KeyedArray a(payloadSize, ascending, 13);
            std::map<uint64_t, std::vector<uint8_t>> ref;
            const auto randomKey = [&] {
                // Small range for collisions, occasionally the top of the range.
                const uint64_t k = rng() % 400;
                return rng() % 10 == 0 ? ~k : k;
            };
            for (int32_t step = 0; step < 6000; ++step) {
                const uint64_t key = randomKey();
                std::vector<uint8_t> payload(payloadSize);
                for (auto& b : payload)
                    b = static_cast<uint8_t>(rng());
                // Half of the steps insert, a quarter delete and a quarter look up, so the lists
                // fill up while still shrinking now and then.
                switch (rng() % 4) {
                case 0:
                case 1: {
                    // Both flags must be worked out before ref is updated, since they describe the
                    // state Insert sees. The key is appended when it passes the last one in
                    // container order: above the largest when ascending, below the smallest when
                    // descending.
                    const bool existed = ref.count(key) != 0;
                    const bool last =
                        !existed &&
                        (ref.empty() || (ascending ? key > ref.rbegin()->first : key < ref.begin()->first));
                    const int32_t want = existed ? KeyedArray::kReplaced
                                         : last  ? KeyedArray::kAppended
                                                 : KeyedArray::kInserted;
                    ASSERT_EQ(a.Insert(key, payload.data()), want);
                    ref[key] = payload;
                    break;
                }
                case 2:
                    ASSERT_EQ(a.DeleteKey(key), ref.erase(key) ? 1 : 0);
                    break;
                default: {
                    // One byte longer than the payload, with a marker in the last place that shows
                    // a copy running too far.
                    std::vector<uint8_t> out(payloadSize + 1, 0xEE);
                    const auto it = ref.find(key);
                    ASSERT_EQ(a.Lookup(key, out.data()), it != ref.end() ? 1 : 0);
                    if (it != ref.end()) {
                        ASSERT_TRUE(std::equal(it->second.begin(), it->second.end(), out.begin()));
                    }
                    EXPECT_EQ(out[payloadSize], 0xEE) << "copies exactly the payload size";
                    // Position among the keys in container order.
                    int32_t p = 0;
                    // Counts the keys that come before this one in the container. That is the
                    // index on a hit, and -(p + 1) on a miss.
                    for (const auto& [k, v] : ref)
                        p += ascending ? k < key : k > key;
                    ASSERT_EQ(a.Find(key), it != ref.end() ? p : -(p + 1));
                }
                }
                ASSERT_EQ(a.Count(), static_cast<int32_t>(ref.size()));
            }
            // The map runs upwards, so a descending container is walked from its last index to its
            // first.
            int32_t i = ascending ? 0 : a.Count() - 1;
            for (const auto& [k, v] : ref) {
                ASSERT_EQ(a.KeyAt(i), k);
                if (payloadSize > 0) {
                    ASSERT_EQ(std::memcmp(a.PayloadAt(i), v.data(), payloadSize), 0);
                }
                i += ascending ? 1 : -1;
            }
        }
    }
}

// The file head is part of the project format: {count, byte-sum, record size, ascending, 1, 0}.
TEST(KeyedArray, FileFormMatchesGoldenBytes) {
    KeyedArray a(2, 1, 10);
    const uint8_t high[2] = {0xAA, 0xBB};
    const uint8_t low[2] = {0x01, 0x02};
    // Inserted before key 1 on purpose: the file must hold the records in key order, not in order
    // of insertion.
    a.Insert(0x0102030405060708ull, high);
    a.Insert(1, low);
    // Head fields are 4 bytes and keys 8, lowest byte first. The sum covers the records and not
    // the head: 1 + 1 + 2 = 4 for key 1, and 36 + 170 + 187 = 393 for the other, together 397.
    const std::vector<uint8_t> golden = {
        0x02, 0x00, 0x00, 0x00, 0x8D, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, // count, sum 397, size
        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // ascending, 1, 0
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,             // key 1
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB,             // key 0x0102..08
    };
    const std::string path = TempPath("golden.bin");
    ASSERT_EQ(a.SaveToFile(path.c_str(), 1), 1);
    EXPECT_EQ(a.Modified(), 0);
    EXPECT_EQ(ReadFile(path), golden);

    char* buffer = nullptr;
    int32_t length = -1;
    // SaveToBuffer allocates the buffer and the caller has to release it, here with
    // MemFreeAndNull. Its bytes equal those of the file.
    ASSERT_EQ(a.SaveToBuffer(&buffer, &length, 0), 1);
    ASSERT_EQ(length, static_cast<int32_t>(golden.size()));
    EXPECT_EQ(std::memcmp(buffer, golden.data(), golden.size()), 0);
    MemFreeAndNull(&buffer);

    KeyedArray b(2, 1, 10);
    ASSERT_EQ(b.LoadFromFile(("file://" + path).c_str(), 1), 1);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(b.Capacity(), 2);
    EXPECT_EQ(b.Modified(), 0);
    uint8_t out[2] = {};
    ASSERT_EQ(b.Lookup(0x0102030405060708ull, out), 1);
    EXPECT_EQ(out[1], 0xBB);
    // Loading sets Capacity to the record count, 2. The third record fits the spare place and the
    // fourth makes the list grow, so both paths are tried on a loaded buffer.
    EXPECT_EQ(b.Insert(5, low), KeyedArray::kInserted) << "loaded buffer has its spare record";
    EXPECT_EQ(b.Insert(6, low), KeyedArray::kInserted);

    KeyedArray c(2, 1, 10);
    ASSERT_EQ(c.LoadFromMemory(golden.data(), static_cast<int64_t>(golden.size()), 0), 1);
    EXPECT_EQ(c.KeyAt(1), 0x0102030405060708ull);
    std::remove(path.c_str());
}

TEST(KeyedArray, BadFilesLoadAsEmpty) {
    KeyedArray a(1, 1, 10);
    const uint8_t v = 3;
    a.Insert(1, &v);
    a.Insert(2, &v);
    char* buffer = nullptr;
    int32_t length = 0;
    ASSERT_EQ(a.SaveToBuffer(&buffer, &length, 0), 1);
    const std::vector<uint8_t> good(buffer, buffer + length);
    MemFreeAndNull(&buffer);

    // The intact image is a 24-byte head and two 9-byte records, 42 bytes. Offsets 0 to 16 fall in
    // the head and 30 inside the first key, where a changed byte no longer matches the sum.
    // Cutting off 18 bytes leaves the head alone.
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        int truncate;
    };
    const Case cases[] = {
        {"byte-sum", 4, 0x77, 0}, {"record size", 8, 10, 0}, {"order flag", 12, 0, 0},
        {"version", 16, 2, 0},    {"count", 0, 3, 0},        {"record bytes", 30, 0x55, 0},
        {"short file", 0, 0, 1},  {"head only", 0, 0, 18},
    };
    const std::string path = TempPath("bad.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        if (c.truncate)
            bytes.resize(bytes.size() - static_cast<size_t>(c.truncate));
        else
            bytes[c.offset] = c.value;
        WriteFile(path, bytes);
        KeyedArray b(1, 1, 10);
        // Gives the container a record to lose, so the checks show that a failed load empties it
        // rather than keeping the old content.
        b.Insert(9, &v);
        const int32_t changes = b.ChangeCounter();
        EXPECT_EQ(b.LoadFromFile(path.c_str(), 0), 0);
        EXPECT_EQ(b.Count(), 0);
        EXPECT_EQ(b.ChangeCounter(), changes + 2);
        EXPECT_EQ(b.Insert(4, &v), KeyedArray::kAppended) << "still usable";
        KeyedArray m(1, 1, 10);
        EXPECT_EQ(m.LoadFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()), 1), 0);
    }
    // The empty container writes a bare head, which does not load.
    KeyedArray empty(1, 1, 10);
    // Saving an empty list succeeds, yet loading it returns 0 just as for a damaged file, so the
    // return value cannot tell the two apart.
    ASSERT_EQ(empty.SaveToFile(path.c_str(), 0), 1);
    EXPECT_EQ(ReadFile(path).size(), 24u);
    KeyedArray b(1, 1, 10);
    b.Insert(9, &v);
    EXPECT_EQ(b.LoadFromFile(path.c_str(), 0), 0);
    EXPECT_EQ(b.Count(), 0);
    // A file that cannot be opened leaves the container alone.
    KeyedArray c(1, 1, 10);
    c.Insert(9, &v);
    // Here the old record stays, unlike after a file that opens but is rejected.
    EXPECT_EQ(c.LoadFromFile((path + ".missing").c_str(), 0), 0);
    EXPECT_EQ(c.Count(), 1);
    std::remove(path.c_str());
}

TEST(KeyedArray, SideStoreContainersAreNotSaved) {
    KeyedArray s(8, 1, 10);
    const uint64_t v = 1;
    s.Insert(1, &v);
    const std::string path = TempPath("side.bin");
    EXPECT_EQ(s.SaveToFile(path.c_str(), 0), 0);
    // A 24-byte head plus one record of 12 bytes, the record size of a list with a side store.
    const std::vector<uint8_t> image(24 + 12, 0);
    EXPECT_EQ(s.LoadFromMemory(image.data(), 36, 0), 0);
    // The refusal leaves the existing record in place, whereas a rejected image in an inline list
    // empties it.
    EXPECT_EQ(s.Count(), 1);
}

TEST(KeyedArray, CloneIsIndependent) {
    EXPECT_EQ(KeyedArray::Clone(nullptr), nullptr);
    KeyedArray s(16, 0, 40);
    for (uint64_t k = 0; k < 25; ++k) {
        const uint64_t p[2] = {k, k * k};
        s.Insert(k, p);
    }
    // Makes the record count (24) differ from the used slots (25), so the clone is seen to keep
    // the side store as it is, unused slot included.
    s.DeleteKey(3);
    auto c = KeyedArray::Clone(&s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Count(), s.Count());
    EXPECT_EQ(c->Capacity(), s.Capacity());
    EXPECT_EQ(c->GrowthStep(), 40);
    EXPECT_EQ(c->Ascending(), 0);
    EXPECT_EQ(c->SideStoreCount(), s.SideStoreCount());
    // A clone starts with a clean history, although its source has been changed 26 times.
    EXPECT_EQ(c->Modified(), 0);
    EXPECT_EQ(c->ChangeCounter(), 0);
    for (int32_t i = 0; i < s.Count(); ++i) {
        EXPECT_EQ(c->KeyAt(i), s.KeyAt(i));
        EXPECT_EQ(std::memcmp(c->PayloadAt(i), s.PayloadAt(i), 16), 0);
        // Equal bytes at different addresses: each list owns its own payloads.
        EXPECT_NE(c->PayloadAt(i), s.PayloadAt(i));
    }
    const uint64_t p[2] = {7, 7};
    c->Insert(100, p);
    EXPECT_EQ(s.Find(100), -1);
}

TEST(KeyedArray, TakeOverMovesTheRecordsAndLeavesAnEmptyList) {
    KeyedArray s(16, 0, 40);
    for (uint64_t k = 0; k < 25; ++k) {
        const uint64_t p[2] = {k, k * k};
        s.Insert(k, p);
    }
    s.DeleteKey(3);
    // Taken before the move. The same address afterwards shows that the side store itself changed
    // hands, so payload pointers obtained from the source now point into the new list.
    const void* firstPayload = s.PayloadAt(0);
    auto t = KeyedArray::TakeOver(s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Count(), 24);
    EXPECT_EQ(t->PayloadAt(0), firstPayload); // moved, not copied
    EXPECT_EQ(t->GrowthStep(), 40);
    EXPECT_EQ(t->Ascending(), 0);
    for (int32_t i = 0; i < t->Count(); ++i) {
        const auto* p = static_cast<const uint64_t*>(t->PayloadAt(i));
        EXPECT_EQ(p[1], t->KeyAt(i) * t->KeyAt(i));
    }
    // The source stays a working, empty list of the same kind.
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.Initialised(), 1);
    const uint64_t p[2] = {5, 25};
    EXPECT_EQ(s.Insert(5, p), KeyedArray::kAppended);
    EXPECT_EQ(s.Count(), 1);
    EXPECT_EQ(t->Count(), 24);
}

TEST(KeyedArray, LockIsReentrantAndUnmatchedUnlockIsHarmless) {
    KeyedArray a(0, 1, 10);
    a.Unlock();
    EXPECT_EQ(a.LockNesting(), 0);
    a.Lock();
    a.Lock();
    EXPECT_EQ(a.LockNesting(), 2);
    a.Clear(); // takes the lock itself; re-entrant for the owner
    a.Unlock();
    a.Unlock();
    // One Unlock more than there were Locks; the nesting stops at 0 instead of going negative.
    a.Unlock();
    EXPECT_EQ(a.LockNesting(), 0);

    // Another thread can take it now: nothing was left held.
    std::atomic<bool> done{false};
    std::thread t([&] {
        KeyedArrayLock guard(a);
        a.Insert(1, nullptr);
        done = true;
    });
    // If the lock were still held, the thread would wait in its guard and this join would never
    // return.
    t.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(a.Count(), 1);

    // An Unlock from a thread that does not hold the lock leaves it held.
    a.Lock();
    // Joined at once, so the foreign Unlock has finished before the nesting is read.
    std::thread([&] { a.Unlock(); }).join();
    EXPECT_EQ(a.LockNesting(), 1);
    a.Unlock();
    EXPECT_EQ(a.LockNesting(), 0);

    // Lock held across Free does not outlive the container.
    a.Lock();
    a.Free();
    EXPECT_EQ(a.Initialised(), 0);
    EXPECT_EQ(KeyedArray::IsValid(&a), 0);
    EXPECT_EQ(KeyedArray::IsValid(nullptr), 0);
    EXPECT_EQ(a.Insert(1, nullptr), KeyedArray::kFailed);
    // The same answer as for an empty list, so Find alone does not reveal that the container has
    // been freed.
    EXPECT_EQ(a.Find(1), -1);
    // Freeing twice is allowed.
    a.Free();
}

TEST(KeyedArray, UninitialisedShellAnswersEmpty) {
    // The default constructor sets up no storage. Until Init is called, insertions and deletions
    // return 0 and lookups by key return null.
    KeyedArray a;
    EXPECT_EQ(a.Insert(1, nullptr), 0);
    EXPECT_EQ(a.Append(1, nullptr), 0);
    EXPECT_EQ(a.InsertAt(0, nullptr), 0);
    EXPECT_EQ(a.DeleteAt(0), 0);
    EXPECT_EQ(a.FindPayload(1), nullptr);
    a.Init(4, 1, 10);
    const int32_t v = 5;
    EXPECT_EQ(a.Insert(1, &v), KeyedArray::kAppended);
}

TEST(SortedIntSet, KeepsDistinctAscendingValuesUpToCapacity) {
    SortedIntSet s(2);
    s.Insert(7);
    s.Insert(3);
    // The set is full with 7 and 3, so 5 is dropped even though it would sort between them: the
    // values that came first stay.
    s.Insert(5);
    ASSERT_EQ(s.Count(), 2);
    EXPECT_EQ(s.At(0), 3);
    EXPECT_EQ(s.At(1), 7);

    SortedIntSet t(10);
    EXPECT_EQ(t.Find(1), -1);
    // The second 5 is ignored, so five insertions leave four values.
    for (int32_t v : {5, -3, 9, 5, 0})
        t.Insert(v);
    EXPECT_EQ(t.Values(), (std::vector<int32_t>{-3, 0, 5, 9}));
    // Misses are coded as in KeyedArray: 10 would go to index 4, giving -5, and 1 to index 2,
    // giving -3.
    EXPECT_EQ(t.Find(10), -5);
    EXPECT_EQ(t.Find(-4), -1);
    EXPECT_EQ(t.Find(1), -3);
    EXPECT_EQ(t.Find(9), 3);
    EXPECT_EQ(t.DeleteValue(0), 1);
    EXPECT_EQ(t.DeleteValue(0), 0);
    // Three values remain after 0 is deleted, so index 3 is just past the end and nothing is
    // removed.
    EXPECT_EQ(t.DeleteAt(3), 0);
    EXPECT_EQ(t.DeleteAt(0), 1);
    EXPECT_EQ(t.Values(), (std::vector<int32_t>{5, 9}));
    t.Free();
    EXPECT_EQ(t.Count(), 0);
    // After Free the set stays empty: the insertion is ignored without any report.
    t.Insert(1);
    EXPECT_EQ(t.Count(), 0);
}

} // namespace
