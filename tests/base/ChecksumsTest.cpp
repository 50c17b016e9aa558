/*
 * Checks the checksum and byte comparison helpers against fixed values, and the CRC-32 forms
 * against zlib as an independent reference. The generators have fixed seeds, so a failure repeats
 * with the same data.
 */
#include "base/Checksums.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <zlib.h>

namespace {

TEST(Checksums, CheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(Crc32(digits, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(digits, 0), 0u);
    EXPECT_EQ(Crc16Arc(digits, 9), 0xBB3D);
    // A negative length counts as no data.
    EXPECT_EQ(Crc16Arc(digits, -1), 0);
    const unsigned char five[] = {1, 0, 0, 0, 5};
    // The first four bytes are the little-endian word 1, and the odd byte left over adds 5.
    EXPECT_EQ(SumWords32(five, 5), 6u);
    std::vector<unsigned char> big(65537, 1);
    // The sum 65537 wraps at 16 bits to 1.
    EXPECT_EQ(SumBytes16(big.data(), int64_t(big.size())), 1u);
}

TEST(Checksums, CrcFormsAgreeWithZlib) {
    std::mt19937 rng(3);
    std::vector<unsigned char> data(5000);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    const uint32_t z = uint32_t(crc32(0, data.data(), uInt(data.size())));
    EXPECT_EQ(Crc32(data.data(), int64_t(data.size())), z);
    EXPECT_EQ(Crc32Update(Crc32Update(0, data.data(), 1000), data.data() + 1000, 4000), z);
    // The bitwise form works on the bare register, so the caller does the inversion before and
    // after.
    EXPECT_EQ(~Crc32UpdateBitwise(0xFFFFFFFFu, data.data(), int64_t(data.size())), z);
}

// Long runs take the folding path: every length and alignment around its 16- and 64-byte steps.
TEST(Checksums, LongCrcAgreesWithZlibAtEveryLengthAndAlignment) {
    std::mt19937 rng(5);
    std::vector<unsigned char> data(1 << 16);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    for (size_t offset = 0; offset < 17; ++offset)
        for (size_t n = 0; n < 300; ++n) {
            // Two lengths in three go on from a random earlier CRC, not from 0.
            const uint32_t seed = n % 3 == 0 ? 0 : uint32_t(rng());
            ASSERT_EQ(Crc32Update(seed, data.data() + offset, int64_t(n)),
                      uint32_t(crc32(seed, data.data() + offset, uInt(n))))
                << offset << " " << n;
        }
    EXPECT_EQ(Crc32(data.data(), int64_t(data.size())), uint32_t(crc32(0, data.data(), uInt(data.size()))));
}

TEST(Checksums, ByteComparison) {
    EXPECT_TRUE(BytesEqual("abc", "abd", 2));
    EXPECT_FALSE(BytesMatch("abc", "abd", 3));
}

} // namespace
