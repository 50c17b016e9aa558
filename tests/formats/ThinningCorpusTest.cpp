// Rasterised paste and copper layers of the corpus thinned as the dispenser paths thin them, against
// OpenCV contrib's Guo-Hall thinning.
#include "base/Thinning.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <filesystem>

#if VK_HAVE_XIMGPROC
#include "tests/base/GuoHallReference.h"

namespace fs = std::filesystem;

TEST(ThinningCorpus, RasterisedLayersEqualOpenCvGuoHall) {
    const fs::path root = fs::path(VK_CORPUS_DIR) / "gerber";
    const char* layers[] = {
        "openpnp/demo-board-v2/Demo_Board_v2.GTP",
        "gerbonara/fusion360/solderpaste_top.gbr",
        "gerbonara/kicad-x2-tests/Flashpads-B_Paste.gbr",
        "gerbonara/siemens-2/SolderPasteTop.gdo",
    };
    int compared = 0;
    for (const char* layer : layers) {
        const fs::path path = root / layer;
        // A layer missing from the corpus is passed over rather than failed; the count of compared
        // layers tells at the end whether anything was tested.
        if (!fs::exists(path))
            continue;
        GerberRaster raster;
        raster.Init(path.string(), false);
        MonoRows rows;
        ASSERT_TRUE(raster.LoadAndRender(400, 0, &rows, false, false, 0)) << layer;
        // Dark objects are clear bits on a set background: the shapes are the foreground.
        std::vector<uint8_t> thinned(rows.bits.size());
        // The output buffer has the size of the input because both use the same stride.
        ASSERT_TRUE(ThinBitmap(rows.bits.data(), thinned.data(), rows.height, rows.width, rows.stride));
        const std::vector<uint8_t> mine = ForegroundOf(thinned.data(), rows.height, rows.width, rows.stride);
        // The reference gets the same untouched input bits, not the thinned ones, so the two
        // results are independent.
        const std::vector<uint8_t> theirs =
            GuoHallReference(rows.bits.data(), rows.height, rows.width, rows.stride);
        size_t differing = 0, first = 0;
        // The increment runs only on a mismatch, and first is set when the count was still zero.
        // The index converts to a position by the width: with 1000 pixels a row, index 2500 is x
        // 500, y 2.
        for (size_t i = 0; i < mine.size(); ++i)
            if (mine[i] != theirs[i] && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << layer << " (" << rows.width << " x " << rows.height << "), first at x "
                                 << first % size_t(rows.width) << " y " << first / size_t(rows.width);
        ++compared;
    }
    // Without this, a checkout without the corpus would report a pass although nothing was
    // compared.
    if (compared == 0)
        GTEST_SKIP() << "no corpus layers";
}
#else
// The same test name is kept in this branch, so a build without the module reports a skip instead
// of silently lacking the test.
TEST(ThinningCorpus, RasterisedLayersEqualOpenCvGuoHall) {
    GTEST_SKIP() << "OpenCV contrib's ximgproc (libopencv-contrib-dev) is missing";
}
#endif
