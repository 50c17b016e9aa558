// Sharing a layer's rows out between bands by the work of drawing them: bands of about equal
// work, never thinner than the fewest rows, covering the rows exactly once in order.
#include "board/Canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct BorderCase {
    const char* name;
    int32_t top, bottom, n, fewest;
    int32_t workTop;         // the row of the first work value
    std::vector<float> work; // per row from workTop
    double base;             // of every row
    std::vector<int32_t> expected;
};

} // namespace

TEST(BandBorders, ShareTheRowsOutByWork) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Work on rows [from, to) of value v, from row 0.
    const auto rowsOf = [](int32_t size, int32_t from, int32_t to, float v) {
        std::vector<float> w(static_cast<size_t>(size), 0.0f);
        for (int32_t r = from; r < to; ++r)
            w[static_cast<size_t>(r)] = v;
        return w;
    };
    const BorderCase cases[] = {
        {"no work: even", 0, 100, 4, 10, 0, {}, 1.0, {0, 25, 50, 75, 100}},
        {"no work, no base: even", 10, 110, 4, 10, 0, {}, 0.0, {10, 35, 60, 85, 110}},
        {"work in the lower half", 0, 200, 4, 8, 0, rowsOf(200, 100, 200, 1), 0.0, {0, 125, 150, 175, 200}},
        {"base under the work", 0, 200, 2, 8, 0, rowsOf(200, 100, 200, 2), 1.0, {0, 134, 200}},
        {"work from a row above", 50, 150, 2, 8, 0, rowsOf(200, 100, 150, 1), 0.0, {50, 125, 150}},
        {"work from a row inside", 0, 100, 2, 8, 60, rowsOf(20, 0, 20, 1), 0.0, {0, 70, 100}},
        // The bands after a busy row keep the fewest rows; those before one leave room for them.
        {"one busy row", 0, 1000, 4, 16, 0, rowsOf(1000, 500, 501, 1e6f), 1.0, {0, 501, 517, 533, 1000}},
        {"busy last rows", 0, 200, 4, 16, 0, rowsOf(200, 190, 200, 1000), 0.0, {0, 152, 168, 184, 200}},
        {"busy first row", 0, 100, 4, 10, 0, rowsOf(100, 0, 1, 50), 0.0, {0, 10, 20, 30, 100}},
        {"rows for 2 bands", 0, 40, 8, 16, 0, {}, 1.0, {0, 20, 40}},
        {"rows for 1 band", 5, 20, 4, 16, 0, {}, 1.0, {5, 20}},
        {"no rows", 7, 7, 4, 16, 0, {}, 1.0, {7, 7}},
        // Values that are not numbers or below 0 weigh nothing.
        {"not numbers", 0, 100, 4, 10, 0, {nan, inf, -inf, -5.0f, nan, -1e30f}, 1.0, {0, 25, 50, 75, 100}},
        {"one band asked for", 0, 100, 1, 10, 0, rowsOf(100, 0, 50, 3), 1.0, {0, 100}},
    };
    for (const BorderCase& c : cases) {
        const RowWork work{c.workTop, c.work, c.base};
        const std::vector<int32_t> borders = BandBorders(c.top, c.bottom, c.n, c.fewest, work);
        EXPECT_EQ(borders, c.expected) << c.name;
        // Every band in order and, where the rows hold more than one, at least the fewest rows.
        ASSERT_GE(borders.size(), 2u) << c.name;
        for (size_t k = 1; k < borders.size(); ++k)
            if (borders.size() > 2)
                EXPECT_GE(borders[k] - borders[k - 1], c.fewest) << c.name << ", band " << k - 1;
            else
                EXPECT_GE(borders[k], borders[k - 1]) << c.name;
    }
}
