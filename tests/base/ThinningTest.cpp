/*
 * Tests the thinning of 1-bit images down to thin lines. Small shapes are drawn as text, packed
 * into a Bitmap, thinned and turned back into text, so that a failure prints as a picture. The two
 * deletion passes are also run directly on arrays with one byte per pixel. When OpenCV's ximgproc
 * is available, random shapes are compared with a Guo-Hall reference as well.
 */
#include "base/Thinning.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#if VK_HAVE_XIMGPROC
#include "tests/base/GuoHallReference.h"
#endif

namespace {

// A 1-bit image drawn from text rows: '#' is foreground (a clear bit), anything else background.
struct Bitmap {
    // Sizes are in pixels, stride in bytes. These must stay declared before bits, whose
    // initialiser uses stride: members are initialised in order of declaration.
    int32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bits;

    // Rows are padded to whole groups of 4 bytes: 13 pixels take (13 + 31) / 32 * 4 = 4 bytes, 33
    // take 8. Filling with 0xFF makes the new image all background.
    Bitmap(int32_t w, int32_t h)
        : width(w), height(h), stride((w + 31) / 32 * 4), bits(size_t(stride * h), 0xFF) {}
    // Needs at least one row, and no row may be shorter than the first, which sets the width.
    explicit Bitmap(const std::vector<std::string>& rows)
        : Bitmap(int32_t(rows[0].size()), int32_t(rows.size())) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (rows[size_t(y)][size_t(x)] == '#')
                    Set(x, y);
    }
    // The leftmost pixel is the highest bit of its byte. For x = 10 the mask is 0x80 >> 2 = 0x20
    // in byte 1, and clearing it makes the pixel foreground. There is no bounds check, so callers
    // must keep x and y inside the image.
    void Set(int32_t x, int32_t y) { bits[size_t(y * stride + x / 8)] &= uint8_t(~(0x80 >> (x % 8))); }
    bool IsForeground(int32_t x, int32_t y) const {
        return !(bits[size_t(y * stride + x / 8)] & (0x80 >> (x % 8)));
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (int32_t y = 0; y < height; ++y) {
            std::string line;
            for (int32_t x = 0; x < width; ++x)
                line += IsForeground(x, y) ? '#' : '.';
            out.push_back(line);
        }
        return out;
    }
    // The result has the same width and therefore the same stride as the source, so one stride
    // serves both buffers. ThinBitmap takes the height before the width.
    Bitmap Thinned() const {
        Bitmap out(width, height);
        std::fill(out.bits.begin(), out.bits.end(), 0x5A); // whatever the destination held
        EXPECT_TRUE(ThinBitmap(bits.data(), out.bits.data(), height, width, stride));
        return out;
    }
};

} // namespace

TEST(Thinning, SmallShapes) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"20 x 5 rectangle: its middle row, two pixels short of each end",
         {"......................", ".####################.", ".####################.",
          ".####################.", ".####################.", ".####################.",
          "......................"},
         {"......................", "......................", "......................",
          "...################...", "......................", "......................",
          "......................"}},
        {"single pixel", {"...", ".#.", "..."}, {"...", ".#.", "..."}},
        {"one-pixel line", {"........", ".######.", "........"}, {"........", ".######.", "........"}},
        {"diagonal", {"#...", ".#..", "..#.", "...#"}, {"#...", ".#..", "..#.", "...#"}},
        {"nothing", {".........", "........."}, {".........", "........."}},
        {"shape at every edge, 13 wide",
         {"#############", "#############", "#############"},
         {".............", ".###########.", "............."}},
    };
    // For a width of 13 the padding loop looks at bits 13 to 15 of the second byte; the remaining
    // stride bytes are not examined.
    for (const Case& c : cases) {
        const Bitmap in(c.in);
        const std::vector<uint8_t> before = in.bits;
        const Bitmap out = in.Thinned();
        EXPECT_EQ(out.Rows(), c.out) << c.name;
        EXPECT_EQ(in.bits, before) << "the source is not changed";
        // The partial last byte is written too: every padding bit reads as background.
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = out.width; x < ((out.width + 7) / 8) * 8; ++x)
                EXPECT_TRUE(out.bits[size_t(y * out.stride + x / 8)] & (0x80 >> (x % 8))) << c.name;
    }
    // Nine pixels need two bytes, so a stride of 1 is refused. In the second call the stride would
    // do for 8 pixels, but the height is 0.
    uint8_t one = 0;
    EXPECT_FALSE(ThinBitmap(&one, &one, 1, 9, 1)) << "a stride too short for the width";
    EXPECT_FALSE(ThinBitmap(&one, &one, 0, 8, 1));
}

TEST(Thinning, PassesOnlyDelete) {
    // A 4 x 3 block inside its border.
    const int32_t rows = 5, columns = 6;
    // The passes work on one byte per pixel, with 1 as foreground, the reverse of the bit sense in
    // Bitmap.
    std::vector<uint8_t> in(size_t(rows * columns), 0);
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 5; ++x)
            in[size_t(y * columns + x)] = 1;
    // The fill value 7 is above any input value, so a byte that a pass failed to write would break
    // the comparison below.
    std::vector<uint8_t> a(in.size(), 7), b(in.size(), 7);
    // Both passes get the same input instead of running one after the other; only then does
    // comparing a with b show that they delete different pixels.
    const int64_t deletedA = ThinPassA(in.data(), a.data(), rows, columns);
    const int64_t deletedB = ThinPassB(in.data(), b.data(), rows, columns);
    EXPECT_GT(deletedA, 0);
    EXPECT_GT(deletedB, 0);
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_LE(a[i], in[i]);
        EXPECT_LE(b[i], in[i]);
    }
    EXPECT_NE(a, b) << "the two sub-iterations take different sides";
}

#if VK_HAVE_XIMGPROC
TEST(Thinning, EqualsOpenCvGuoHallOnRandomShapes) {
    // The fixed seed lets a failing trial be repeated with the same build.
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 60; ++trial) {
        // Widths run from 9 to 128 and heights from 5 to 94, so many rows end within a byte.
        const int32_t w = 9 + int32_t(rng() % 120), h = 5 + int32_t(rng() % 90);
        Bitmap in(w, h);
        // Discs, bars and noise, overlapping and touching the edges.
        const int shapes = 1 + int(rng() % 8);
        for (int s = 0; s < shapes; ++s) {
            const int32_t cx = int32_t(rng() % uint32_t(w)), cy = int32_t(rng() % uint32_t(h));
            const int32_t rx = 1 + int32_t(rng() % 20), ry = 1 + int32_t(rng() % 20);
            // A disc is an ellipse with radii rx and ry. Its equation is multiplied out to stay in
            // whole numbers, and with radii up to 20 the products fit easily in 32 bits.
            const bool disc = rng() % 2;
            // The centre lies inside the image but the shape may stick out, so the loops are
            // clamped to the edges before Set is called.
            for (int32_t y = std::max(0, cy - ry); y <= std::min(h - 1, cy + ry); ++y)
                for (int32_t x = std::max(0, cx - rx); x <= std::min(w - 1, cx + rx); ++x)
                    if (!disc ||
                        (x - cx) * (x - cx) * ry * ry + (y - cy) * (y - cy) * rx * rx <= rx * rx * ry * ry)
                        in.Set(x, y);
        }
        for (int n = int(rng() % 40); n > 0; --n)
            in.Set(int32_t(rng() % uint32_t(w)), int32_t(rng() % uint32_t(h)));
        const Bitmap out = in.Thinned();
        EXPECT_EQ(ForegroundOf(out.bits.data(), h, w, out.stride),
                  GuoHallReference(in.bits.data(), h, w, in.stride))
            << "trial " << trial << " (" << w << " x " << h << ")";
    }
}
#else
// Keeps the same test name when the reference is not built, so the run reports a skip instead of
// silently lacking the test.
TEST(Thinning, EqualsOpenCvGuoHallOnRandomShapes) {
    GTEST_SKIP() << "OpenCV contrib's ximgproc (libopencv-contrib-dev) is missing";
}
#endif
