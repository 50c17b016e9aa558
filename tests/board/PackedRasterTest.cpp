// A layer raster packed while unread reads back byte for byte, whatever its runs and rows, and
// refuses to unpack to another size.
#include "board/PackedRaster.h"
#include "base/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Filled(size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}

std::vector<uint8_t> Noise(size_t n) {
    std::mt19937 random(11);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// Rows of a board: background, traces, pads, changing every 20 or 25 rows; runs of every length
// round the repeat threshold.
std::vector<uint8_t> BoardRows() {
    std::vector<uint8_t> out;
    for (int row = 0; row < 200; ++row)
        for (int x = 0; x < 128; ++x)
            out.push_back(x < 3 + row / 20 % 7 ? 0xFF
                                               : (x % 17 == row / 25 % 17 ? 0x0F : (x > 100 ? 0x00 : 0xFF)));
    return out;
}

std::vector<uint8_t> Unpacked(const PackedRaster& packed, size_t size) {
    uint8_t* bits = packed.Unpack(static_cast<uint32_t>(size));
    if (bits == nullptr)
        return {};
    std::vector<uint8_t> out(bits, bits + size);
    MemFreeAndNull(&bits);
    return out;
}

TEST(PackedRaster, ReadsBackEveryKindOfRun) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bits;
        uint32_t stride;
        double most; // of its size the packed form takes at most (0: no bound)
    };
    const Case cases[] = {
        {"one byte", {0x5A}, 4, 0},
        {"blank", Filled(100000, 0xFF), 400, 0.001},
        {"copper", Filled(70000, 0x00), 1, 0.001},
        {"three equal then others", {7, 7, 7, 1, 2, 2, 2, 2, 3}, 4, 0},
        {"repeat at the end", {1, 2, 3, 9, 9, 9, 9, 9}, 3, 0},
        {"rows of one", {1, 2, 3, 9, 9, 9, 9, 9}, 1, 0},
        {"noise", Noise(5000), 64, 1.01},
        {"board rows", BoardRows(), 128, 0.1},
        {"short last row", BoardRows(), 136, 0.5},
        {"run longer than a varint byte", Filled(1 << 20, 0xAA), 1 << 20, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackedRaster packed;
        ASSERT_TRUE(packed.Pack(c.bits.data(), static_cast<uint32_t>(c.bits.size()), c.stride));
        EXPECT_FALSE(packed.Empty());
        EXPECT_EQ(Unpacked(packed, c.bits.size()), c.bits);
        if (c.most > 0)
            EXPECT_LE(static_cast<double>(packed.Length()), c.most * static_cast<double>(c.bits.size()));
        EXPECT_EQ(packed.Unpack(static_cast<uint32_t>(c.bits.size()) + 1), nullptr) << "another size";
        packed.Clear();
        EXPECT_TRUE(packed.Empty());
        EXPECT_EQ(packed.Unpack(static_cast<uint32_t>(c.bits.size())), nullptr);
    }
    PackedRaster none;
    EXPECT_FALSE(none.Pack(nullptr, 10, 4));
    const uint8_t byte = 1;
    EXPECT_FALSE(none.Pack(&byte, 0, 4));
    EXPECT_FALSE(none.Pack(&byte, 1, 0));
    EXPECT_TRUE(none.Empty());
}

} // namespace
