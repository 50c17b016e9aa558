/*
 * Splits rows into bands by adding up the work row by row, cutting the running total at equal
 * fractions, and then moving each cut as far as the minimum band height demands.
 */
#include "board/Canvas.h"

#include <cmath>

std::vector<int32_t> BandBorders(int32_t top, int32_t bottom, int32_t n, int32_t fewest,
                                 const RowWork& work) {
    const int32_t rows = std::max(0, bottom - top);
    fewest = std::max(1, fewest);
    // 100 rows with fewest = 30 hold at most 3 bands, whatever n asks for; too few rows for even
    // one still give one band.
    n = std::clamp(n, 1, std::max(1, rows / fewest));
    std::vector<int32_t> borders(static_cast<size_t>(n) + 1, top);
    borders.back() = top + rows;
    // The work above each row's end; work that is not a finite number above 0 weighs nothing.
    const double base = std::isfinite(work.base) && work.base > 0 ? work.base : 0.0;
    std::vector<double> above(static_cast<size_t>(rows) + 1, 0.0);
    for (int32_t r = 0; r < rows; ++r) {
        const int64_t k = int64_t{top} + r - work.top;
        double w = base;
        if (k >= 0 && k < static_cast<int64_t>(work.rows.size())) {
            const double v = work.rows[static_cast<size_t>(k)];
            if (std::isfinite(v) && v > 0)
                w += v;
        }
        above[static_cast<size_t>(r) + 1] = above[static_cast<size_t>(r)] + w;
    }
    const double total = above.back();
    for (int32_t k = 1; k < n; ++k) {
        int32_t r = static_cast<int32_t>(int64_t{rows} * k / n);
        if (total > 0) {
            const double target = total * k / n;
            // The first row border at which the running total reaches the target. Row works 1, 1,
            // 1, 5 with n = 2 give a target of 4 and r = 4, which the clamp below pulls back to 3
            // when fewest is 1.
            r = static_cast<int32_t>(std::lower_bound(above.begin(), above.end(), target) - above.begin());
        }
        // Room for this band and every band below it.
        const int32_t lowest = borders[static_cast<size_t>(k) - 1] - top + fewest;
        const int32_t highest = rows - (n - k) * fewest;
        // The lower limit cannot pass the upper one, as std::clamp requires, because n * fewest is
        // at most rows whenever this loop runs.
        borders[static_cast<size_t>(k)] = top + std::clamp(r, lowest, highest);
    }
    return borders;
}
