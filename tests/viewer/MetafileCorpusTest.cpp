// Real layers recorded as print pages and rasterised at 1000 dpi match the rasteriser's picture of
// the same file, edges within a pixel.
#include "PrintFixture.h"

#include "GerbvReference.h"
#include "formats/GerberRaster.h"
#include "viewer/LayerMetafile.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The raster's drawn pixels against the page played onto the same pixels (1 = drawn, rows from
// the top); empty when the file gives no picture.
struct Pictures {
    std::vector<uint8_t> raster, page;
    int32_t width = 0, height = 0;
};

Pictures RenderBoth(const fs::path& file) {
    Pictures out;
    GerberRaster raster;
    raster.Init(file.string(), false);
    MonoRows rows;
    if (!raster.LoadAndRender(1000.0, 0, &rows, false, false, 0) || rows.width <= 0)
        return out;
    PlotContext plot;
    plot.view = LiveViewState;
    plot.primitives = std::make_unique<PrimitiveList>();
    const PrimitiveList& source = raster.GetGerber()->Primitives();
    for (int32_t i = 0; i < source.Count(); ++i) {
        PlotPrimitive p;
        if (source.GetAt(i, &p))
            plot.primitives->Append(p);
    }
    // Mirrored, the page's Y runs the way the raster's rows do: units = (y - desk height) x 10.
    LayerMetafileMirror = true;
    BeginLayerMetafile();
    RenderPlotToMetafile(plot, 0);
    EndLayerMetafile();
    LayerMetafileMirror = false;
    const std::unique_ptr<LayerMetafile> page = std::move(LastLayerMetafile);
    if (!page)
        return out;
    const double h = LiveViewState.DeskHeight * 1000.0;
    QImage picture(rows.width, rows.height, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        const QRectF target(page->BoundsLeft() / 10.0 + raster.drawOffsetX,
                            page->BoundsTop() / 10.0 + h + raster.drawOffsetY,
                            (page->BoundsRight() - page->BoundsLeft()) / 10.0,
                            (page->BoundsBottom() - page->BoundsTop()) / 10.0);
        page->Play(painter, target);
    }
    const bool positive = raster.IsPositiveImage();
    out.width = rows.width;
    out.height = rows.height;
    out.raster.resize(size_t(rows.width) * size_t(rows.height));
    out.page.resize(out.raster.size());
    for (int32_t y = 0; y < rows.height; ++y) {
        const uint8_t* row = rows.bits.data() + size_t(y) * size_t(rows.stride);
        const uchar* mine = picture.constScanLine(y);
        for (int32_t x = 0; x < rows.width; ++x) {
            const bool set = (row[x >> 3] & (0x80 >> (x & 7))) == 0;
            out.raster[size_t(y) * size_t(rows.width) + size_t(x)] = (positive ? set : !set) ? 1 : 0;
            out.page[size_t(y) * size_t(rows.width) + size_t(x)] = mine[x] < 128 ? 1 : 0;
        }
    }
    return out;
}

} // namespace

using MetafileCorpusTest = PrintTest;

TEST_F(MetafileCorpusTest, CorpusLayersMatchTheRasteriserAt1000Dpi) {
    const fs::path board = fs::path(VK_CORPUS_DIR) / "gerber/openpnp/demo-board-v2";
    if (!fs::is_directory(board))
        GTEST_SKIP() << "no corpus";
    int compared = 0;
    for (const char* ext : {".GTL", ".GBL", ".GTO", ".GBO", ".GTS", ".GBS", ".GTP", ".GBP", ".GML"}) {
        const fs::path file = board / (std::string("Demo_Board_v2") + ext);
        SCOPED_TRACE(file.string());
        const Pictures p = RenderBoth(file);
        ASSERT_GT(p.width, 0);
        const PixelComparison c = ComparePixels(p.page, p.raster, p.width, p.height);
        // The two renderers put an edge's pixel each on its own side of the exact edge: an edge
        // may move by one pixel, nothing may differ beyond that.
        // The silk's centre crosses are zero-width strokes: one pixel in the raster, a hairline of
        // 0.0001 inch on the page.
        const bool silk = file.extension() == ".GTO" || file.extension() == ".GBO";
        EXPECT_LT(c.BeyondEdgeFraction(), silk ? 0.015 : 0.005) << c.beyondEdge << " of " << c.drawn;
        EXPECT_EQ(c.thickSpots, 0);
        if (const char* dump = std::getenv("VK_DUMP_PRINT_COMPARE"))
            SaveComparisonPictures(std::string(dump) + "/" + file.filename().string(), p.page, p.raster,
                                   p.width, p.height, c);
        ++compared;
    }
    EXPECT_EQ(compared, 9);
}
