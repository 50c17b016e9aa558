/*
 * Packs memory blocks, unpacks them again and checks that damaged, cut or oversized data is
 * refused. Pack and Unpack wrap the calls that hand out raw blocks: they copy the result into a
 * vector and free the block, so that most tests need not care about ownership. The packed form is
 * a raw deflate stream followed by eight bytes, the CRC-32 and the length of the data, which is
 * why it can be swapped with gzip once a header is added or removed.
 */
#include "base/Deflate.h"
#include "base/LittleEndian.h"
#include "base/Memory.h"
#include "base/PackedBlob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

std::vector<unsigned char> Pack(const std::vector<unsigned char>& in) {
    void* p = nullptr;
    int32_t n = 0;
    EXPECT_EQ(PackMemory(in.data(), static_cast<int32_t>(in.size()), &p, &n), 1);
    std::vector<unsigned char> out(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + n);
    MemFreeAndNull(&p);
    return out;
}

// Returns false on a refusal and leaves *out as it was. A refused call must also hand out no
// block, as nobody would free it.
bool Unpack(const std::vector<unsigned char>& packed, std::vector<unsigned char>* out,
            int64_t limit = UnpackDefaultLimit) {
    void* p = nullptr;
    int32_t n = -1;
    const int rc = UnpackMemory(packed.data(), static_cast<int32_t>(packed.size()), &p, &n, limit);
    if (rc != 1) {
        EXPECT_EQ(p, nullptr);
        return false;
    }
    out->assign(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + n);
    MemFreeAndNull(&p);
    return true;
}

std::vector<unsigned char> Sample(size_t n, bool random) {
    std::vector<unsigned char> v(n);
    // The fixed seed gives the same bytes on each run, so sizes and failures can be repeated.
    std::mt19937 rng(42);
    for (size_t i = 0; i < n; ++i)
        v[i] = random ? static_cast<unsigned char>(rng())
                      : static_cast<unsigned char>("G01 X12.5 Y3\r\n"[i % 14]);
    return v;
}

TEST(Deflate, RoundTripsAcrossSizes) {
    // 65535 is the most that one stored deflate block can hold, so 65535 and 65536 lie on either
    // side of that step.
    for (size_t n : {size_t{1}, size_t{100}, size_t{65535}, size_t{65536}, size_t{300000}}) {
        for (bool random : {false, true}) {
            const auto in = Sample(n, random);
            std::vector<unsigned char> out;
            ASSERT_TRUE(Unpack(Pack(in), &out)) << n;
            EXPECT_EQ(out, in);
        }
    }
}

TEST(Deflate, IncompressibleInputCostsLittleMoreThanItsSize) {
    const auto in = Sample(100000, true);
    const auto packed = Pack(in);
    EXPECT_GE(packed.size(), in.size() + 8);
    // Random bytes do not shrink. Beyond the 8 bytes of the trailer, 64 bytes are left for the
    // heads of the deflate blocks.
    EXPECT_LT(packed.size(), in.size() + 8 + 64);
}

TEST(Deflate, EmptyInputUnpacksToNullWithResultOne) {
    const auto packed = Pack({});
    // Starts as a non-null value, so the check below proves that the call itself sets it to null.
    void* p = reinterpret_cast<void*>(1);
    int32_t n = -1;
    EXPECT_EQ(UnpackMemory(packed.data(), static_cast<int32_t>(packed.size()), &p, &n), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0);
}

TEST(Deflate, DamageIsRejected) {
    const auto in = Sample(5000, false);
    const auto packed = Pack(in);
    std::vector<unsigned char> out;
    // Flips one bit in each of the eight trailer bytes, first the CRC, then the length.
    for (size_t i = packed.size() - 8; i < packed.size(); ++i) {
        auto bad = packed;
        bad[i] ^= 0x01;
        EXPECT_FALSE(Unpack(bad, &out)) << "trailer byte " << i;
    }
    // Cuts at 1, 8, 15 and so on, which reaches the stream as well as the trailer in reasonable
    // time.
    for (size_t cut = 1; cut < packed.size(); cut += 7) {
        std::vector<unsigned char> shortened(packed.begin(), packed.begin() + static_cast<long>(cut));
        EXPECT_FALSE(Unpack(shortened, &out)) << "cut at " << cut;
    }
    auto longer = packed;
    // Extra bytes are accepted, so the trailer has to be looked for where the deflate stream ends
    // and not at the end of the input.
    longer.push_back(0x55);
    longer.push_back(0xAA);
    EXPECT_TRUE(Unpack(longer, &out));
    auto wrongLength = packed;
    // The low byte of the length: 5000 is 0x1388, so 0x88 becomes 0x89 and the trailer claims
    // 5001. The CRC still fits, so the length has to be checked by itself.
    wrongLength[wrongLength.size() - 4] += 1;
    EXPECT_FALSE(Unpack(wrongLength, &out));
}

TEST(Deflate, OutputIsCappedAtTheLimit) {
    // 8 MB of zeros packs into some 36 KB; a caller that expects 1000 bytes must not get 8 MB.
    const std::vector<unsigned char> zeros(8 << 20, 0);
    const auto packed = Pack(zeros);
    ASSERT_LT(packed.size(), 64000u);
    std::vector<unsigned char> out;
    EXPECT_FALSE(Unpack(packed, &out, 1000));
    // The limit is inclusive: data of exactly that size still passes.
    EXPECT_TRUE(Unpack(packed, &out, zeros.size()));
    EXPECT_EQ(out.size(), zeros.size());
}

// Bytes after the trailer make the trailer's length useless as a size: the block grows, and
// reaches the limit exactly rather than stopping short of it.
TEST(Deflate, GrowsToExactlyTheLimit) {
    const auto in = Sample(1000000, true);
    auto packed = Pack(in);
    // The last four bytes now read as length 0, though the data has a million bytes.
    packed.insert(packed.end(), 4, 0);
    std::vector<unsigned char> out;
    ASSERT_TRUE(Unpack(packed, &out, int64_t(in.size())));
    EXPECT_EQ(out, in);
    EXPECT_FALSE(Unpack(packed, &out, int64_t(in.size()) - 1));
}

TEST(Deflate, ExactLengthMustMatch) {
    const auto in = Sample(70000, false);
    const auto packed = Pack(in);
    const auto n = int32_t(in.size());
    struct Case {
        int32_t length;
        int64_t limit;
        bool ok;
    };
    // The length must fit in both directions, and the limit holds even when the length is right: n
    // with limit n passes, n with limit n - 1 does not.
    for (const Case& c : {Case{n, UnpackDefaultLimit, true}, Case{n - 1, UnpackDefaultLimit, false},
                          Case{n + 1, UnpackDefaultLimit, false}, Case{0, UnpackDefaultLimit, false},
                          Case{n, n, true}, Case{n, n - 1, false}}) {
        void* p = nullptr;
        int32_t got = -1;
        const int rc = UnpackMemoryExact(packed.data(), int32_t(packed.size()), c.length, &p, &got, c.limit);
        EXPECT_EQ(rc, c.ok ? 1 : 0) << c.length << " " << c.limit;
        if (rc == 1) {
            EXPECT_EQ(got, n);
            EXPECT_EQ(std::memcmp(p, in.data(), in.size()), 0);
        } else {
            EXPECT_EQ(p, nullptr);
        }
        MemFreeAndNull(&p);
    }
}

// A blob whose head claims far more than its packed bytes can hold is refused before any block is
// taken, as is one above the caller's limit.
TEST(Deflate, BlobClaimingTooMuchIsRefusedBeforeAllocating) {
    const auto in = Sample(5000, false);
    auto blob = MakePackedBlob(in.data(), int32_t(in.size()));
    ASSERT_FALSE(blob.empty());
    void* p = nullptr;
    int32_t n = 0;
    for (uint32_t claim : {0x7FFFFFF0u, 0x40000000u, uint32_t(in.size()) + 1, uint32_t(in.size()) - 1}) {
        // The head of the blob is the unpacked length as a little-endian word, here replaced by a
        // false one.
        StoreLe32(blob.data(), claim);
        const int32_t before = MemAllocationsMade();
        EXPECT_EQ(UnpackPackedBlob(blob.data(), int64_t(blob.size()), &p, &n), 0) << claim;
        EXPECT_EQ(p, nullptr);
        // Claims one off the true length look plausible and may cost a block before they fail, so
        // the allocation count is compared for the huge ones only.
        if (claim >= 0x40000000u) {
            EXPECT_EQ(MemAllocationsMade(), before) << claim;
        }
    }
    // With the true length back in place, the limit is the only reason left for a refusal.
    StoreLe32(blob.data(), uint32_t(in.size()));
    EXPECT_EQ(UnpackPackedBlob(blob.data(), int64_t(blob.size()), &p, &n, int64_t(in.size()) - 1), 0);
    ASSERT_EQ(UnpackPackedBlob(blob.data(), int64_t(blob.size()), &p, &n, int64_t(in.size())), 1);
    EXPECT_EQ(n, int32_t(in.size()));
    MemFreeAndNull(&p);
}

// The packed form is a gzip member without its header: gzip and zlib must read ours, and we theirs.
TEST(Deflate, InteroperatesWithGzip) {
    const auto in = Sample(20000, false);
    auto packed = Pack(in);
    // The fixed ten bytes of a gzip header. The flags byte is 0, so the deflate stream follows at
    // once.
    const std::vector<unsigned char> header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    std::vector<unsigned char> member = header;
    member.insert(member.end(), packed.begin(), packed.end());
    const std::string path = testing::TempDir() + "/vk_deflate.gz";
    {
        // The inner block closes the stream, and so writes out its buffer, before gzopen reads the
        // file.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(member.data()), static_cast<long>(member.size()));
    }
    gzFile gz = gzopen(path.c_str(), "rb");
    ASSERT_NE(gz, nullptr);
    // Ten bytes more than needed, so that output that is too long shows up in the comparison.
    std::vector<unsigned char> back(in.size() + 10);
    const int got = gzread(gz, back.data(), static_cast<unsigned>(back.size()));
    gzclose(gz);
    // gzread returns -1 on failure, which as a size_t would be a huge size.
    back.resize(static_cast<size_t>(std::max(got, 0)));
    EXPECT_EQ(back, in);

    gz = gzopen(path.c_str(), "wb6");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, in.data(), static_cast<unsigned>(in.size()));
    // Closing writes the rest of the stream and the trailer, so it has to come before the file is
    // read back.
    gzclose(gz);
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> gzBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 18 bytes are the header and trailer alone, 10 + 8.
    ASSERT_GT(gzBytes.size(), 18u);
    ASSERT_EQ(gzBytes[3], 0); // no optional header fields
    // Skipping ten bytes is right only because the flags were found to be 0.
    std::vector<unsigned char> body(gzBytes.begin() + 10, gzBytes.end());
    std::vector<unsigned char> out;
    ASSERT_TRUE(Unpack(body, &out));
    EXPECT_EQ(out, in);
    std::remove(path.c_str());
}

} // namespace
