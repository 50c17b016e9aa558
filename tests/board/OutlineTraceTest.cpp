// Tracing of 1-bit rasters into outlines: hand-made rasters and the sample corpus layers, checked
// for closed runs on background pixels next to copper and, by orientation, against the islands and
// holes that OpenCV's findContours (RETR_CCOMP) finds on the same raster.
#include "BoardTestEnv.h"
#include "MonoRowsMask.h"
#include "board/PlotContext.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A raster drawn from text: '#' copper, anything else background.
MonoRows RowsFromText(const std::vector<std::string>& lines) {
    MonoRows rows;
    rows.height = static_cast<int32_t>(lines.size());
    rows.width = static_cast<int32_t>(lines.empty() ? 0 : lines[0].size());
    rows.stride = (rows.width + 31) / 32 * 4;
    rows.bits.assign(static_cast<size_t>(rows.stride) * rows.height, 0);
    for (int32_t y = 0; y < rows.height; ++y)
        for (int32_t x = 0; x < rows.width; ++x)
            if (lines[y][x] == '#')
                rows.bits[static_cast<size_t>(y) * rows.stride + x / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
    return rows;
}

// Closes every one-pixel gap: a background pixel between two copper pixels across it (in a row, a
// column or a diagonal) becomes copper, until none is left. A background pixel belongs to one
// outline only, so where two copper edges are one pixel apart the first outline takes the gap and
// the second stays open; with the gaps closed every outline must come round.
cv::Mat CloseOnePixelGaps(cv::Mat m) {
    const cv::Rect inner(1, 1, m.cols - 2, m.rows - 2);
    for (int pass = 0; pass < 32; ++pass) {
        auto at = [&](int dx, int dy) { return m(inner + cv::Point(dx, dy)); };
        cv::Mat across = (at(-1, 0) & at(1, 0)) | (at(0, -1) & at(0, 1)) | (at(-1, -1) & at(1, 1)) |
                         (at(1, -1) & at(-1, 1));
        cv::Mat fill = across & ~m(inner);
        if (cv::countNonZero(fill) == 0)
            break;
        m(inner) |= fill;
    }
    return m;
}

struct Counts {
    int islands = 0;
    int holes = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << c.islands << " islands, " << c.holes << " holes";
}

// findContours after the single pixels are erased as the tracer erases them (copper pixels
// without a neighbour in the four directions, away from the two-pixel frame).
Counts OpenCvCounts(const cv::Mat& copper) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::Mat work = copper.clone();
    cv::findContours(work, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    Counts c;
    for (const cv::Vec4i& h : hierarchy)
        (h[3] < 0 ? c.islands : c.holes) += 1;
    return c;
}

// Twice the signed area of an outline's polygon (pixel centres, Y down).
double SignedArea2(const TracedOutline& o) {
    double a = 0;
    for (int32_t i = 0; i < o.count; ++i) {
        const int32_t j = (i + 1) % o.count;
        a += static_cast<double>(o.points[2 * i]) * o.points[2 * j + 1] -
             static_cast<double>(o.points[2 * j]) * o.points[2 * i + 1];
    }
    return a;
}

struct TraceResult {
    Counts counts;
    int open = 0;
    int offEdge = 0; // points that are copper, or background without copper among their 8 neighbours
    std::vector<TracedOutline> outlines;
};

TraceResult Trace(PlotContext& plot, const MonoRows& rows) {
    TraceResult r;
    EXPECT_TRUE(plot.TraceRasterContours());
    const int32_t w = plot.rasterWidth, h = plot.rasterHeight;
    auto copper = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < w && y < h &&
               (plot.rasterBits[static_cast<size_t>(y) * plot.rasterStride + x / 8] & (0x80 >> (x % 8)));
    };
    (void)rows;
    for (int32_t i = 0; i < plot.outlines->Count(); ++i) {
        TracedOutline o;
        plot.outlines->GetAt(i, &o);
        r.outlines.push_back(o);
        EXPECT_EQ(o.oriented, 1);
        if (!o.closed)
            ++r.open;
        for (int32_t k = 0; k < o.count; ++k) {
            const int32_t x = o.points[2 * k], y = o.points[2 * k + 1];
            bool nearCopper = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    nearCopper = nearCopper || copper(x + dx, y + dy);
            if (copper(x, y) || !nearCopper)
                ++r.offEdge;
        }
        if (o.closed)
            (SignedArea2(o) > 0 ? r.counts.islands : r.counts.holes) += 1;
    }
    return r;
}

} // namespace

// Counts of the raster as the tracer left it (single copper pixels erased). A background pixel
// whose four neighbours are copper is a hole of its own to findContours (background there is
// 4-connected), while no outline can run inside it: such pinholes count as copper.
Counts OpenCvCountsOf(const PlotContext& plot) {
    MonoRows after;
    after.width = plot.rasterWidth;
    after.height = plot.rasterHeight;
    after.stride = plot.rasterStride;
    after.bits.assign(plot.rasterBits, plot.rasterBits + plot.rasterSize);
    cv::Mat m = MaskOfMonoRows(after);
    for (int y = 1; y + 1 < m.rows; ++y)
        for (int x = 1; x + 1 < m.cols; ++x)
            if (!m.at<uint8_t>(y, x) && m.at<uint8_t>(y - 1, x) && m.at<uint8_t>(y + 1, x) &&
                m.at<uint8_t>(y, x - 1) && m.at<uint8_t>(y, x + 1))
                m.at<uint8_t>(y, x) = 255;
    return OpenCvCounts(m);
}

TEST(OutlineTrace, HandMadeRastersMatchOpenCv) {
    // Copper is kept two pixels from the raster's edge and features two pixels apart: a background
    // pixel belongs to one outline only, so a one-pixel gap is used up by the first outline there.
    const std::vector<std::vector<std::string>> cases = {
        // a 10 x 10 square
        {"..............", "..............", "..##########..", "..##########..", "..##########..",
         "..##########..", "..##########..", "..##########..", "..##########..", "..##########..",
         "..##########..", "..##########..", "..............", ".............."},
        // a ring with a hole holding an island
        {"................", "................", "..############..", "..#..........#..", "..#..........#..",
         "..#...####...#..", "..#...####...#..", "..#...####...#..", "..#..........#..", "..#..........#..",
         "..############..", "................", "................"},
        // two pads joined by a track, a plus, an L, a line, a pad, a one-pixel island and two squares
        // meeting at a corner
        {"........................", "........................", "..###......###..........",
         "..###......###......#...", "..############......#...", "..###......###....#####.",
         "..###......###......#...", "....................#...", "........................",
         "..#.........#...........", "..#.........#......#....", "..#####.....#...........",
         "............#...###.....", "................###.....", "...##...........###.....",
         "...##...................", "........................", "......##................",
         "......##................", "........##..............", "........##..............",
         "........................", "........................"},
        // nested holes: frame, hole, frame, hole, island
        {"........................", "........................", "..####################..",
         "..#..................#..", "..#..................#..", "..#...############...#..",
         "..#...#..........#...#..", "..#...#..........#...#..", "..#...#....##....#...#..",
         "..#...#....##....#...#..", "..#...#..........#...#..", "..#...#..........#...#..",
         "..#...############...#..", "..#..................#..", "..#..................#..",
         "..####################..", "........................", "........................"},
        // no copper at all
        {"..........", "..........", "..........", ".........."},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE("case " + std::to_string(n));
        std::vector<std::string> lines = cases[n];
        for (std::string& l : lines)
            l.resize(lines[0].size(), '.');
        const MonoRows rows = RowsFromText(lines);
        PlotContext plot;
        ASSERT_NE(plot.Init(0, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        const TraceResult r = Trace(plot, rows);
        EXPECT_EQ(r.open, 0);
        EXPECT_EQ(r.offEdge, 0);
        EXPECT_EQ(r.counts, OpenCvCountsOf(plot));
    }
}

TEST(OutlineTrace, CopperOnTheRasterEdgeStaysInside) {
    // Copper on every edge of a raster without margin, rows of whole bytes and of padded ones: runs
    // stop where they reach the border, nothing outside the raster is read (the sanitizer build
    // checks), and the island in the middle still gets its closed outline.
    for (int32_t width : {7, 8, 9, 15, 16, 17, 32, 33}) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::vector<std::string> lines(12, std::string(static_cast<size_t>(width), '.'));
        for (int32_t x = 0; x < width; ++x)
            lines[0][x] = lines[11][x] = (x % 5 == 4) ? '.' : '#';
        for (int32_t y = 0; y < 12; ++y)
            lines[y][0] = lines[y][width - 1] = (y % 4 == 3) ? '.' : '#';
        lines[5][width / 2] = lines[6][width / 2] = '#';
        const MonoRows rows = RowsFromText(lines);
        PlotContext plot;
        ASSERT_NE(plot.Init(0, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        const TraceResult r = Trace(plot, rows);
        EXPECT_EQ(r.offEdge, 0);
        EXPECT_EQ(r.counts.islands, 1);
        for (const TracedOutline& o : r.outlines)
            for (int32_t k = 0; k < o.count; ++k) {
                EXPECT_GE(o.points[2 * k], 0);
                EXPECT_LT(o.points[2 * k], width);
                EXPECT_GE(o.points[2 * k + 1], 0);
                EXPECT_LT(o.points[2 * k + 1], 12);
            }
    }
}

TEST(OutlineTrace, SinglePixelIsErasedAndSquareIsClosed) {
    std::vector<std::string> lines(20, std::string(20, '.'));
    lines[4][4] = '#';
    for (int y = 8; y < 18; ++y)
        for (int x = 8; x < 18; ++x)
            lines[y][x] = '#';
    const MonoRows rows = RowsFromText(lines);
    PlotContext plot;
    ASSERT_NE(plot.Init(0, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    const TraceResult r = Trace(plot, rows);
    EXPECT_EQ(plot.rasterBits[4 * plot.rasterStride], 0); // the single pixel is gone
    ASSERT_EQ(r.outlines.size(), 1u);
    const TracedOutline& o = r.outlines[0];
    EXPECT_EQ(o.closed, 1);
    EXPECT_EQ(o.minX, 7);
    EXPECT_EQ(o.minY, 7);
    EXPECT_EQ(o.maxX, 18);
    EXPECT_EQ(o.maxY, 18);
}

// The board sample: every layer rasterised as the layer document does, copper as set bits.
TEST(OutlineTrace, SampleCorpusLayersMatchOpenCv) {
    const fs::path root = fs::path(VK_CORPUS_DIR) / "gerber";
    if (!fs::is_directory(root))
        GTEST_SKIP() << "no Gerber corpus at " << root;
    for (const char* name : kBoardSampleLayers) {
        const fs::path path = root / name;
        if (!fs::exists(path))
            continue;
        SCOPED_TRACE(name);
        GerberRaster raster;
        raster.Init(path.string(), false);
        MonoRows rows;
        ASSERT_TRUE(raster.LoadAndRender(1000.0, 0, &rows, false, false, 0));
        for (uint8_t& b : rows.bits) // the rasteriser paints copper as clear bits
            b = static_cast<uint8_t>(~b);
        rows = MonoRowsOfMask(CloseOnePixelGaps(MaskOfMonoRows(rows)), (rows.width + 31) / 32 * 4);
        PlotContext plot;
        ASSERT_NE(plot.Init(0, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        const TraceResult r = Trace(plot, rows);
        EXPECT_EQ(r.offEdge, 0);
        EXPECT_EQ(r.open, 0);
        EXPECT_EQ(r.counts, OpenCvCountsOf(plot));
    }
}
