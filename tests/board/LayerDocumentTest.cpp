// Layer documents: loading, attaching, sizes, placement, view and drawing; the plot's rotation and
// its point conversions.
#include "BoardModelFixture.h"

#include "base/Memory.h"
#include "base/StopFlag.h"
#include "board/DeskGlobals.h"
#include "board/LayerDocument.h"
#include "board/LayerLoadWorkers.h"
#include "board/LayerPointConversion.h"
#include "board/RecordingCanvas.h"
#include "formats/PlotPrimitive.h"
#include "pnp/DispenserLayout.h"
#include "pnp/DispenserTools.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <tuple>

namespace {

// A component list that counts how often lists of its kind are destroyed.
class CountedList final : public ComponentListSource {
public:
    // The counter is borrowed, not owned: the destructor writes through this pointer, so the int
    // must outlive each list that was given it. In the test it is declared before the document,
    // and so is destroyed after it.
    explicit CountedList(std::string name, int* destroyed) : name(std::move(name)), destroyed_(destroyed) {}
    ~CountedList() override { ++*destroyed_; }
    int32_t ComponentCount() const override { return 0; }
    int32_t ColumnFlags() const override { return 0; }
    bool ComponentAt(int32_t, ComponentPlacement&) const override { return false; }
    bool IsSelected(uint64_t) const override { return false; }
    std::string name;

private:
    int* destroyed_;
};

// Pixels are packed with the leftmost one in the top bit of a byte. For x = 19 the byte is 19 / 8
// = 2 and the mask 0x80 >> 3 = 0x10. Widening y to size_t first keeps the row offset out of 32-bit
// arithmetic. There is no bounds check, so x and y must lie inside the raster.
bool Bit(const uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    return (bits[static_cast<size_t>(y) * stride + x / 8] & (0x80 >> (x & 7))) != 0;
}

// The rows of a rasterisation, unpacked when they were handed over packed.
std::vector<uint8_t> UnpackedBits(const LayerRasterResult& r) {
    // An empty packed block means that the rows came as plain bytes, which are then returned as a
    // copy.
    if (r.packed.Empty())
        return r.rows.bits;
    const auto size = static_cast<uint32_t>(r.rows.stride) * static_cast<uint32_t>(r.rows.height);
    // The unpacked size isn't kept with the caller, so it is worked out from stride and height.
    // Unpack hands back a buffer that this function has to free itself.
    uint8_t* bits = r.packed.Unpack(size);
    // On a failed unpack the result is an empty vector, so a comparison with real rows fails in
    // the test instead of reading through a null pointer.
    if (bits == nullptr)
        return {};
    // The bytes are copied out before the buffer is freed, since MemFreeAndNull also clears the
    // pointer.
    std::vector<uint8_t> out(bits, bits + size);
    MemFreeAndNull(&bits);
    return out;
}

} // namespace

using LayerDocumentTest = BoardModelTest;

// The start position (200, 100) holds until a load succeeds. The load then splits the free desk
// space evenly: with a desk of 16000 x 10000 dots, a raster 2000 dots wide would start at (16000 -
// 2000) * 0.5 = 7000.
TEST_F(LayerDocumentTest, NewDocumentWaitsAtItsStartUntilLoadCentresIt) {
    LayerDocument doc;
    EXPECT_EQ(doc.originX, 200.0);
    EXPECT_EQ(doc.originY, 100.0);
    doc.UpdateView(&LiveViewState);
    ASSERT_EQ(doc.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    EXPECT_NEAR(doc.originX, (16000.0 - doc.rasterWidth) * 0.5, 1e-9);
    EXPECT_NEAR(doc.originY, (10000.0 - doc.rasterHeight) * 0.5, 1e-9);
    EXPECT_EQ(doc.GetWidthDots(), doc.rasterWidth);
    ASSERT_NE(doc.primaryPlot, nullptr);
    EXPECT_GT(doc.GetPrimitiveCount(), 0);
    EXPECT_FALSE(doc.Thumbnail().isNull());

    // The shared view is changed before the second document takes it with UpdateView, as the first
    // one has taken its view already. On so narrow a desk the centring formula would go below
    // zero, and the expected origin is exactly 0.
    LiveViewState.DeskWidth = 0.1; // a desk smaller than the layer: never negative
    LayerDocument small;
    small.UpdateView(&LiveViewState);
    ASSERT_EQ(small.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    EXPECT_EQ(small.originX, 0.0);
}

// The rasterisation counter is shared by the whole process, so the test compares differences and
// not absolute values. A repeated load in the same generation still reports 1 but paints nothing;
// raising ProjectGeneration makes the same call paint once more.
TEST_F(LayerDocumentTest, LoadsOncePerGeneration) {
    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    const int64_t before = LayerRasterisationCount();
    ASSERT_EQ(doc.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    ASSERT_EQ(doc.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    EXPECT_EQ(LayerRasterisationCount(), before + 1);
    ++ProjectGeneration;
    ASSERT_EQ(doc.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    EXPECT_EQ(LayerRasterisationCount(), before + 2);
}

// A failed load still records the requested kind, while the plot and raster pointers stay null.
// Code that finds a kind on a document must therefore not conclude that a plot exists.
TEST_F(LayerDocumentTest, FailedLoadLeavesNoPlotButTheKind) {
    LayerDocument doc;
    EXPECT_EQ(doc.Load("/nonexistent/board.gbr", 64, kLayerMechanical, 0, 0, 0, 0), 0);
    EXPECT_EQ(doc.kind, kLayerMechanical);
    EXPECT_EQ(doc.primaryPlot, nullptr);
    EXPECT_EQ(doc.PrimaryRaster(), nullptr);
    EXPECT_EQ(doc.LoadImage("/nonexistent/art.png", 64, kLayerImage, nullptr), 0);
    // The fields are width, height, stride in bytes, bits and the two resolutions. The sizes here
    // are valid and only the bits are absent, so the refusal can come from nothing but the null
    // pointer.
    const RawImage noBits{8, 8, 4, nullptr, 1000, 1000};
    EXPECT_EQ(doc.LoadImage("art", 64, kLayerImage, &noBits), 0); // no raster, no plot: not a success
    EXPECT_EQ(doc.secondaryPlot, nullptr);
}

// Each block uses a fresh document, because the width depends on what is attached. Plain raster
// sizes, Gerber extents with a border, drill extents and G-code extents each take their own way to
// a size in dots.
TEST_F(LayerDocumentTest, SizesOfEveryKind) {
    {
        LayerDocument doc;
        doc.view.RasterDpi = 1000;
        doc.rasterWidth = 3000;
        doc.rasterHeight = 2000;
        EXPECT_EQ(doc.GetWidthDots(), 3000);
        EXPECT_EQ(doc.GetHeightDots(), 2000);
        // Once a raster with extents is present and the border flag is set, the width no longer
        // comes from rasterWidth. The extents give 3100 - 100 = 3000 dots, and border and tool of
        // 8 dots bring 11 more, which makes 3011.
        doc.primaryRaster = std::make_unique<GerberRaster>();
        doc.primaryRaster->minX = 100.0;
        doc.primaryRaster->maxX = 3100.0;
        doc.rasterBorderFlag = 1;
        doc.view.RouteToolDots = 8;
        EXPECT_EQ(doc.GetWidthDots(), 3011);
    }
    {
        LayerDocument doc;
        doc.view.RasterDpi = 1000;
        auto reader = std::make_unique<ExcellonReader>();
        // The first four values are the outer limits in inches (x from 0 to 1, y from 0 to 0.5),
        // the last four the inner ones. The distance between outer and inner limit is added twice:
        // 1 + 2 * 0.02 = 1.04 inch or 1040 dots wide, and 0.5 + 2 * 0.02 = 0.54 inch or 540 dots
        // high.
        const double extents[8] = {0.0, 1.0, 0.0, 0.5, 0.02, 0.98, 0.02, 0.48};
        // The eight doubles are copied as one block, so holeExtents has to keep this order and
        // element type.
        std::memcpy(reader->holeExtents, extents, sizeof extents);
        ASSERT_TRUE(doc.AttachDrill(0, 0, std::move(reader)));
        EXPECT_EQ(doc.GetWidthDots(), 1040);
        EXPECT_EQ(doc.GetHeightDots(), 540);
    }
    {
        LayerDocument doc;
        doc.view.RasterDpi = 1000;
        auto program = CreateLayerGcodeProgram(DataPath("path.nc"));
        // The order matters: the program must be interpreted before its extents mean anything, and
        // the extents must be read before std::move gives the program to the document.
        ASSERT_TRUE(program->InterpretFile());
        const GcodeExtents e = program->Extents();
        EXPECT_TRUE(doc.AttachGCode(0, 0, std::move(program))); // the real outcome
        EXPECT_EQ(doc.kind, kLayerGcode);
        // The same rule as for drill files, written out: the span plus twice the distance from
        // minX to endMinX, turned into dots at 1000 per inch. Adding 0.5 before floor rounds to
        // the nearest dot.
        EXPECT_EQ(doc.GetWidthDots(),
                  std::floor(((e.maxX - e.minX) + 2 * (e.endMinX - e.minX)) * 1000 + 0.5));
    }
}

// The image has 500 dots per inch against 1000 in the view, so with scale mode 1 both factors
// become 2. The reported size grows from 30 x 100 to 60 x 200 dots while the stored bits stay
// unscaled, as the final byte comparison shows. A row of 30 pixels fits the 4-byte stride with two
// bits left over.
TEST_F(LayerDocumentTest, RawImageAtHalfTheViewResolutionSpansTwice) {
    std::vector<uint8_t> bits(4 * 100, 0xA5);
    const RawImage raw{30, 100, 4, bits.data(), 500.0, 500.0};
    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    doc.imageScaleMode = 1;
    ASSERT_EQ(doc.LoadImage("art.bmp", 64, kLayerImage, &raw), 1);
    ASSERT_NE(doc.secondaryPlot, nullptr);
    EXPECT_EQ(doc.secondaryPlot->imageScaleX, 2.0);
    EXPECT_EQ(doc.secondaryPlot->imageScaleY, 2.0);
    EXPECT_EQ(doc.GetWidthDots(), 60);
    EXPECT_EQ(doc.GetHeightDots(), 200);
    EXPECT_EQ(std::memcmp(doc.secondaryPlot->rasterBits, bits.data(), bits.size()), 0);
}

// The requested 64 pixels stand for the whole desk width and not for the layer. On a desk of 16000
// dots a layer of 4000 x 1000 dots gets 4000 * 64 / 16000 = 16 by 1000 * 64 / 16000 = 4 pixels.
TEST_F(LayerDocumentTest, ThumbnailFollowsTheDeskWidth) {
    std::vector<uint8_t> bits(500 * 1000, 0);
    const RawImage raw{4000, 1000, 500, bits.data(), 1000.0, 1000.0};
    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    ASSERT_EQ(doc.LoadImage("wide.bmp", 64, kLayerImage, &raw), 1);
    EXPECT_EQ(doc.thumbnailWidth, 16);
    EXPECT_EQ(doc.thumbnailHeight, 4);
    ASSERT_EQ(doc.Thumbnail().width(), 16);
    EXPECT_EQ(qGray(doc.Thumbnail().pixel(0, 0)), 255); // no copper: light
}

TEST_F(LayerDocumentTest, ImageFilesKeepMonochromeIndicesAndSetLightPixels) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vk-board-images";
    std::filesystem::create_directories(dir);
    QImage mono(20, 3, QImage::Format_Mono);
    // The reversed palette separates two ways of reading a monochrome file. The loader has to take
    // over the index as the bit: if it went by colour, the white background at index 0 would come
    // out set.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)}); // index 1 dark, unlike the usual palette
    mono.fill(0);
    mono.setPixel(3, 1, 1);
    // Column 19 is the last one and lies in the third byte of its row, so a loader that handled
    // whole bytes only would lose it.
    mono.setPixel(19, 2, 1);
    const std::string monoPath = (dir / "mono.bmp").string();
    ASSERT_TRUE(mono.save(QString::fromStdString(monoPath)));

    QImage colour(10, 2, QImage::Format_RGB32);
    colour.fill(qRgb(0, 0, 0));
    // In a colour file brightness decides: this nearly white pixel must give a set bit, and the
    // black ones round it clear bits. That is the opposite of the monochrome file above, where the
    // set bits were the black pixels.
    colour.setPixel(5, 1, qRgb(250, 240, 230));
    const std::string colourPath = (dir / "colour.png").string();
    ASSERT_TRUE(colour.save(QString::fromStdString(colourPath)));

    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    ASSERT_EQ(doc.LoadImage(monoPath, 64, kLayerImage, nullptr), 1);
    // This reference is good only until the next LoadImage, which may replace the secondary plot.
    // For that reason the second half takes a new reference after its own load.
    const PlotContext& p = *doc.secondaryPlot;
    EXPECT_EQ(p.rasterWidth, 20);
    for (int32_t y = 0; y < 3; ++y) {
        // All 60 pixels are compared, so a shifted, flipped or inverted image is caught as well as
        // a lost pixel.
        for (int32_t x = 0; x < 20; ++x)
            EXPECT_EQ(Bit(p.rasterBits, p.rasterStride, x, y), (x == 3 && y == 1) || (x == 19 && y == 2))
                << x << "," << y;
    }
    ASSERT_EQ(doc.LoadImage(colourPath, 64, kLayerImage, nullptr), 1);
    const PlotContext& q = *doc.secondaryPlot;
    EXPECT_TRUE(Bit(q.rasterBits, q.rasterStride, 5, 1));
    EXPECT_FALSE(Bit(q.rasterBits, q.rasterStride, 4, 1));
    std::filesystem::remove_all(dir);
}

TEST_F(LayerDocumentTest, SecondComponentListFreesTheFirstOnce) {
    // The hook that names a list is a global, so it is saved here and put back at the end. The
    // replacement casts without a check and is valid only while the lists being attached are
    // CountedList objects.
    const ComponentListLink saved = ComponentLists;
    ComponentLists.fileName = [](const ComponentListSource& list) {
        return static_cast<const CountedList&>(list).name;
    };
    int destroyed = 0;
    LayerDocument doc;
    ASSERT_TRUE(doc.AttachPnpList(0, 0, std::make_unique<CountedList>("first.csv", &destroyed)));
    ASSERT_TRUE(doc.AttachPnpList(0, 0, std::make_unique<CountedList>("second.csv", &destroyed)));
    // Attaching the second list must destroy the first exactly once: 0 would be a leak and 2 a
    // double delete.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(doc.fileName, "second.csv");
    EXPECT_EQ(doc.kind, kLayerComponents);
    // The plot and the document point to the same list. The document owns it, as the second
    // destruction on Release shows, so the plot's pointer must not be used after that.
    EXPECT_EQ(doc.primaryPlot->pnpList, doc.PnpList());
    doc.Release();
    EXPECT_EQ(destroyed, 2);
    ComponentLists = saved;
}

// bottomMirror is derived in UpdateView from side, machine mode and the stencil flag, so changing
// a flag has no effect until UpdateView runs again. The call without an argument works the mirror
// out anew from the view the document already has.
TEST_F(LayerDocumentTest, MachineModeMirrorsBottomLayersButNotStencils) {
    LayerDocument doc;
    doc.side = 1;
    MachineModeActive = 1;
    doc.UpdateView(&LiveViewState);
    EXPECT_EQ(doc.bottomMirror, 1);
    doc.stencilLayer = 1;
    doc.UpdateView();
    EXPECT_EQ(doc.bottomMirror, 0);
    // Machine mode is a global that later tests would inherit, so it is switched off again.
    MachineModeActive = 0;
}

TEST_F(LayerDocumentTest, ToolPathPlotUnderStopRequestSkipsTheViews) {
    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    ASSERT_EQ(doc.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    // The value -1 serves as a marker: if it survives, the screen position was not refreshed.
    // Under a stop request the plot is still built and the call returns true, with only the
    // refresh left out. The second call, with the flag cleared, has to overwrite the marker.
    doc.screenX = -1;
    GlobalStopFlag = true;
    EXPECT_TRUE(doc.BuildToolPathPlot(12.0));
    GlobalStopFlag = false;
    ASSERT_NE(doc.secondaryPlot, nullptr);
    EXPECT_EQ(doc.secondaryPlot->mode, kPlotToolPath);
    EXPECT_EQ(doc.screenX, -1);
    EXPECT_TRUE(doc.BuildToolPathPlot(12.0));
    EXPECT_NE(doc.screenX, -1);
}

TEST_F(LayerDocumentTest, PlotsHoldTheParsedRecordsAndTheParserNoCopy) {
    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    ASSERT_EQ(doc.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    ASSERT_NE(doc.PrimaryRaster(), nullptr);
    ASSERT_NE(doc.PrimaryRaster()->GetGerber(), nullptr);
    // The parser's list is empty after the load because its records now belong to the plot, which
    // saves keeping them twice. Code that needs the primitives has to ask the plot and not the
    // parser.
    EXPECT_EQ(doc.PrimaryRaster()->GetGerber()->Primitives().Count(), 0);

    // A separate raster parses the same file to give the expected records. No plot takes anything
    // from it, so its list stays full and can be compared against throughout the test.
    GerberRaster fresh;
    fresh.Init(DataPath("pads.gbr"), false);
    MonoRows rows;
    ASSERT_TRUE(fresh.LoadAndRender(LiveViewState.RasterDpi, 0, &rows, false, false, 0));
    const PrimitiveList& parsed = fresh.GetGerber()->Primitives();
    ASSERT_GT(parsed.Count(), 0);
    // ASSERT macros return from the enclosing function, which here is the lambda. A failed one
    // ends this comparison but lets the test go on.
    const auto sameRecords = [&](const PlotContext& plot) {
        ASSERT_NE(plot.primitives, nullptr);
        ASSERT_EQ(plot.primitives->Count(), parsed.Count());
        for (int32_t i = 0; i < parsed.Count(); ++i) {
            // At returns records by value, so both are held in locals before their addresses are
            // taken; std::tie then compares them through references to these locals.
            const PlotPrimitive ra = plot.primitives->At(i), rb = parsed.At(i);
            const PlotPrimitive *a = &ra, *b = &rb;
            EXPECT_EQ(std::tie(a->x, a->y, a->x1, a->y1, a->drawType, a->kind, a->sizeX, a->sizeY),
                      std::tie(b->x, b->y, b->x1, b->y1, b->drawType, b->kind, b->sizeX, b->sizeY))
                << "record " << i;
        }
    };
    sameRecords(*doc.primaryPlot);
    // The tool-path plot, built again and again, gets every record each time.
    for (int pass = 0; pass < 2; ++pass) {
        // Building twice shows that a build does not drain its source. If the records were moved
        // out of the primary plot instead of being shared out or copied, the second pass would
        // find none.
        ASSERT_TRUE(doc.BuildToolPathPlot(12.0));
        ASSERT_NE(doc.secondaryPlot, nullptr);
        sameRecords(*doc.secondaryPlot);
        // The two plots must hold separate lists, so that changing or freeing one leaves the other
        // intact.
        EXPECT_NE(doc.secondaryPlot->primitives.get(), doc.primaryPlot->primitives.get());
    }
    sameRecords(*doc.primaryPlot);
}

// A loaded Gerber layer keeps its raster packed: it reads back as the rasteriser painted it, the
// tool-path plot gets those rows (the layer staying packed), and a trace of the packed layer finds
// the outlines of the unpacked raster.
TEST_F(LayerDocumentTest, LoadedLayerKeepsItsRasterPackedUntilRead) {
    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    ASSERT_EQ(doc.Load(DataPath("pads.gbr"), 64, kLayerGerber, 0, 0, 0, 0), 1);
    PlotContext& plot = *doc.primaryPlot;
    // A raster may exist while rasterBits is null, so callers have to test HasRaster and not the
    // pointer. The packed form must also stay below a quarter of the plain size, or keeping it
    // would gain little.
    EXPECT_EQ(plot.rasterBits, nullptr);
    EXPECT_TRUE(plot.HasRaster());
    EXPECT_TRUE(plot.hasBitmap);
    EXPECT_LT(plot.packedRaster.Length(), plot.rasterSize / 4);

    // The job lists file, kind, first option, border, one more setting, resolution and thumbnail
    // scale. A scale of 0 is used here since this test does not look at the thumbnail.
    const LayerRasterResult serial = RasteriseLayer({DataPath("pads.gbr"), kLayerGerber, 0, 0, 0, 1000.0, 0});
    ASSERT_TRUE(serial.ok);
    // A worker's result waits packed until the layer takes it: the rows it was packed from are
    // gone, room and all.
    const LayerRasterResult packed =
        RasteriseLayer({DataPath("pads.gbr"), kLayerGerber, 0, 0, 0, 1000.0, 0}, true);
    ASSERT_TRUE(packed.ok);
    EXPECT_FALSE(packed.packed.Empty());
    // Checking the capacity and not the size matters: a vector that was merely cleared would have
    // size 0 and still hold its memory.
    EXPECT_EQ(packed.rows.bits.capacity(), 0u);
    EXPECT_EQ(plot.rasterWidth, serial.rows.width);
    EXPECT_EQ(plot.rasterHeight, serial.rows.height);
    std::vector<uint8_t> copy;
    ASSERT_TRUE(plot.CopyRasterBytes(copy));
    EXPECT_EQ(copy, serial.rows.bits);
    // CopyRasterBytes fills the caller's vector and leaves the plot as it was, so a single read
    // does not cost the plot its compact form.
    EXPECT_EQ(plot.rasterBits, nullptr);

    ASSERT_TRUE(doc.BuildToolPathPlot(12.0));
    ASSERT_NE(doc.secondaryPlot->rasterBits, nullptr);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), doc.secondaryPlot->rasterBits));
    EXPECT_EQ(plot.rasterBits, nullptr);

    PlotContext unpacked;
    // This plot starts from plain rows and so serves as the reference for the trace. It is given
    // the address of the serial rows, which stay alive to the end of the test.
    unpacked.Init(kPlotRaster, 0, 0, &serial.rows, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(unpacked.TraceRasterContours());
    ASSERT_TRUE(plot.TraceRasterContours());
    // A trace, unlike a copy, works on the plot's own bytes, so it unpacks them in place and drops
    // the packed block. After this point exactly one of the two forms is held.
    ASSERT_NE(plot.rasterBits, nullptr);
    EXPECT_TRUE(plot.packedRaster.Empty());
    ASSERT_GT(unpacked.outlines->Count(), 0);
    ASSERT_EQ(plot.outlines->Count(), unpacked.outlines->Count());
    for (int32_t i = 0; i < unpacked.outlines->Count(); ++i) {
        const auto* a = static_cast<const TracedOutline*>(plot.outlines->PayloadAt(i));
        const auto* b = static_cast<const TracedOutline*>(unpacked.outlines->PayloadAt(i));
        ASSERT_EQ(a->count, b->count) << i;
        // Points are stored flat as x, y pairs, so an outline with count points has 2 * count
        // numbers. The counts are asserted equal first, which keeps std::equal from running past
        // the end of the second outline.
        EXPECT_TRUE(std::equal(a->points, a->points + 2 * a->count, b->points)) << i;
    }
    EXPECT_EQ(std::memcmp(plot.rasterBits, unpacked.rasterBits, plot.rasterSize), 0);
}

TEST_F(LayerDocumentTest, DrawingWithAndWithoutClipRectangle) {
    RecordingCanvas canvas;
    // The view must carry the canvas before the object is loaded and drawn, since the drawing
    // calls are checked on this recorder afterwards.
    LiveViewState.Canvas = &canvas;
    PolylineBuffer::Begin();
    auto object = std::make_unique<ProjectObject>();
    ASSERT_EQ(object->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
    // The project takes over the object here, and only the returned pointer may be used from now
    // on because the local unique_ptr was moved from.
    ProjectObject* o = AddProjectObject(std::move(object));
    o->SetPosition(1000, 1000, false);
    // Passing no rectangle must leave clipping off, and passing one must switch it on. The order
    // of the two calls shows that the flag follows the argument of the latest draw.
    EXPECT_TRUE(o->Draw(nullptr));
    EXPECT_EQ(o->document->primaryPlot->clipEnabled, 0);
    const ScreenRect clip{0, 0, 400, 300};
    EXPECT_TRUE(o->Draw(&clip));
    EXPECT_EQ(o->document->primaryPlot->clipEnabled, 1);
    EXPECT_FALSE(canvas.Calls().empty());
    // Suspended drawing is reported as false, not as a quiet success, so a caller can tell that
    // nothing was painted.
    DrawingSuspended = 1;
    EXPECT_FALSE(o->Draw(nullptr));
    DrawingSuspended = 0;
    PolylineBuffer::Release();
}

// ---- rotation and conversions --------------------------------------------------------------------

TEST(LayerRotationTest, SetRotationNormalisesTheAngle) {
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    struct Case {
        double angle;
        uint8_t rotated;
        double rotAngle;
    };
    const double twoPi = 2 * std::numbers::pi;
    // Negative angles are lifted by one full turn before the test for zero. So 1e-11 counts as
    // unrotated, but -1e-11 becomes almost 2 pi and counts as rotated. An angle of exactly 2 pi is
    // not reduced, which makes the upper end of the range inclusive.
    const Case cases[] = {{0.0, 0, 0.0},
                          {-std::numbers::pi / 2, 1, 3 * std::numbers::pi / 2},
                          {1e-11, 0, 1e-11},
                          {-1e-11, 1, twoPi - 1e-11},
                          {twoPi, 1, twoPi}};
    for (const Case& c : cases) {
        plot.SetRotation(c.angle, 10.5, -3.5);
        EXPECT_EQ(plot.rotated, c.rotated) << c.angle;
        EXPECT_NEAR(plot.rotAngle, c.rotAngle, 1e-9) << c.angle;
        EXPECT_LT(plot.rotAngle, twoPi + 1e-9);
        // The centre 10.5, -3.5 must give 10 and -4. Cutting off the fraction would give -3 for
        // the second value, and rounding halves away from zero would give 11 for the first.
        EXPECT_EQ(plot.rotCentreIntX, 10);
        EXPECT_EQ(plot.rotCentreIntY, -4);
    }
    plot.SetRotation(0.0, 0, 0);
    // Exact equality is wanted here: with no rotation the factors must be precisely 1 and 0, so
    // that points pass through unchanged.
    EXPECT_EQ(plot.rotCos, 1.0);
    EXPECT_EQ(plot.rotSin, 0.0);
    plot.SetRotation(-std::numbers::pi / 2, 0, 0);
    EXPECT_NEAR(plot.rotSin, -1.0, 1e-12);
}

TEST(LayerRotationTest, ScreenToLayerUndoesTheScreenRotationAndTheMapping) {
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.view.ScaleX = plot.view.ScaleY = 1.0;
    ScreenRotationMode = 1;
    ScreenRotationHeight = 1080;
    // On a screen turned by mode 1 and 1080 pixels high, the new x is 1080 - 1070 = 10 and the new
    // y is the old x, 20. Scale 1 and no shift leave these values to be seen directly.
    double x = 20, y = 1070;
    plot.ScreenToLayer(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    ScreenRotationMode = 0;

    // A mirrored, turned plot: a layer point to the screen and back.
    plot.view.ScaleX = plot.view.ScaleY = 0.25;
    plot.screenFarX = 37.5;
    plot.screenFarYMirrored = 900.5;
    plot.mirrorY = 1;
    plot.SetRotation(0.7, 0, 0);
    const double lx = 812, ly = 431;
    // The forward mapping is written out by hand: turn, scale, mirror y, shift. With 0.7 radians
    // the point (812, 431) turns to about (898.7, -193.5) and lands near (262.2, 948.9) on the
    // screen. ScreenToLayer has to undo the steps in reverse order, and it works in place on its
    // two arguments.
    const double tx = plot.rotCos * lx + plot.rotSin * ly, ty = plot.rotCos * ly - plot.rotSin * lx;
    double sx = tx * plot.view.ScaleX + plot.screenFarX;
    double sy = -ty * plot.view.ScaleY + plot.screenFarYMirrored;
    plot.ScreenToLayer(sx, sy);
    EXPECT_NEAR(sx, lx, 1e-9);
    EXPECT_NEAR(sy, ly, 1e-9);
}

TEST(LayerRotationTest, ContoursAndDrillHitsTurnInPlace) {
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.SetRotation(std::numbers::pi / 2, 0, 0);
    // One arc element: tag, then x1, y1, x2, y2, cx, cy, a0, a1 and three more doubles.
    std::vector<uint8_t> stream(2 + 0x58, 0);
    const uint16_t tag = 0x58;
    // The tag 0x58 equals the payload length, 11 doubles of 8 bytes or 88 bytes. The payload
    // starts at offset 2 and is not aligned for doubles, so it is written and read with memcpy and
    // not through a double pointer.
    std::memcpy(stream.data(), &tag, 2);
    const double values[11] = {10, 0, 0, 10, 0, 0, 0.25, 1.0, 0, 0, 0};
    std::memcpy(stream.data() + 2, values, sizeof values);
    // A quarter turn maps (x, y) to (y, -x), so (10, 0) goes to (0, -10) and then to (-10, 0).
    // Each call also adds pi / 2 to the start angle, giving 0.25 + pi after both; the turns add up
    // because the stream itself is changed.
    plot.RotateContourElements(stream.data(), 1);
    plot.RotateContourElements(stream.data(), 1);
    double turned[11];
    std::memcpy(turned, stream.data() + 2, sizeof turned);
    EXPECT_NEAR(turned[6], 0.25 + std::numbers::pi, 1e-12);
    EXPECT_NEAR(turned[0], -10, 1e-9); // two quarter turns
    EXPECT_NEAR(turned[1], 0, 1e-9);

    // The same through the plot's contour list: the stored stream is turned, the record kept.
    plot.contours = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(PlotContour)), 1, 10);
    PlotContour contour;
    contour.elementCount = 1;
    // The record holds only a pointer to the stream. RotateContours therefore changes the vector's
    // own bytes, where the third quarter turn shows as 0.25 + 1.5 pi.
    contour.elements = stream.data();
    plot.contours->Insert(1, &contour);
    plot.RotateContours();
    std::memcpy(turned, stream.data() + 2, sizeof turned);
    EXPECT_NEAR(turned[6], 0.25 + 1.5 * std::numbers::pi, 1e-12);
    // The list is dropped while the stream still exists. The plot is declared before the vector
    // and is destroyed after it, so the stored pointer would otherwise outlast the bytes it points
    // to.
    plot.contours.reset();

    ExcellonReader loaded;
    loaded.Init(std::string(VK_TEST_DATA_DIR) + "/board/model/holes.drl", 0);
    ASSERT_TRUE(loaded.Load());
    ASSERT_GT(loaded.hits()->Count(), 0);
    DrillHit h;
    loaded.hits()->GetAt(0, &h);
    // The end is moved away from the start so that the later check means something: turning a
    // plain hit must set its end back onto the turned start.
    h.endX = h.startX + 1; // a plain hit whose end differs
    loaded.hits()->PutAt(0, &h);
    plot.drill = &loaded;
    plot.view.RasterDpi = 1000;
    plot.RotateDrillHits();
    DrillHit after;
    loaded.hits()->GetAt(0, &after);
    EXPECT_EQ(after.endX, after.startX);
    EXPECT_EQ(after.endY, after.startY);
    EXPECT_NEAR(after.startX, h.startY, 1e-9); // a quarter turn: x' = y
    // The reader is a local that is destroyed before the plot, so the borrowed pointer is cleared
    // first.
    plot.drill = nullptr;
}

TEST(LayerPointTest, LayerToWorldAndTheIntegerCentre) {
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.view = ViewState{};
    plot.view.RasterDpi = 1000;
    plot.view.DeskHeight = 10.0;
    plot.extentX = plot.extentY = 0;
    double x = 1000, y = 500;
    // Dots become inches, and y is measured from the other end of the desk: 1000 / 1000 = 1.0, and
    // 10.0 - 500 / 1000 = 9.5.
    plot.LayerToWorld(x, y);
    EXPECT_DOUBLE_EQ(x, 1.0);
    EXPECT_DOUBLE_EQ(y, 10.0 - 0.5);

    plot.SetRotation(std::numbers::pi / 2, 100, 100);
    // The computed cosine of pi / 2 is a tiny number and not 0, so exact factors are put in to
    // allow exact comparison. The point (200, 100) lies 100 to the right of the centre (100, 100),
    // and the turn takes it to (100, 100 - 100) = (100, 0).
    plot.rotCos = 0; // exactly, as the example has it
    plot.rotSin = 1;
    double px = 200, py = 100;
    plot.TurnAboutIntCentre(px, py);
    EXPECT_EQ(px, 100);
    EXPECT_EQ(py, 0);
}

TEST(LayerPointTest, PathHelpers) {
    // Points are x, y, z triples. The first triangle has the signed area +0.5 and the second, with
    // two corners swapped, -0.5. Two points enclose nothing and give false.
    const double ccw[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    const double cw[] = {0, 0, 0, 1, 1, 0, 1, 0, 0};
    EXPECT_TRUE(HasPositiveArea(ccw, 3));
    EXPECT_FALSE(HasPositiveArea(cw, 3));
    EXPECT_FALSE(HasPositiveArea(ccw, 2));

    // The edges belong to the rectangles, so sharing the single corner (10, 10) counts as an
    // overlap. In the third pair the rectangles cross without either having a corner inside the
    // other, which a test of corners alone would miss.
    EXPECT_TRUE(RectsOverlap({0, 0, 10, 10}, {10, 10, 20, 20}));
    EXPECT_FALSE(RectsOverlap({0, 0, 10, 10}, {11, 0, 20, 10}));
    EXPECT_TRUE(RectsOverlap({4, -10, 6, 20}, {-10, 4, 20, 6}));

    PathRect r{1, 2, 3, 4};
    // An empty path leaves the caller's rectangle as it was, so a caller must set it beforehand or
    // check the path.
    GetPathBounds({}, r);
    EXPECT_EQ(r.right, 3);
    const VkVCalcBIB::IntPath path{{5, 1}, {-2, 7}, {3, -4}};
    GetPathBounds(path, r);
    EXPECT_EQ(r.left, -2);
    EXPECT_EQ(r.top, -4);
    EXPECT_EQ(r.right, 5);
    EXPECT_EQ(r.bottom, 7);
    VkVCalcBIB::IntPath reversed;
    CopyIntPathReversed(path, reversed);
    ASSERT_EQ(reversed.size(), 3u);
    EXPECT_EQ(reversed[0].X, 3);
    // Reversing the order of points flips the winding, which is the property that makes a reversed
    // copy useful as a hole or an opposite contour.
    EXPECT_EQ(PathOrientation(path), !PathOrientation(reversed));
}

// A loaded Gerber layer's raster is painted for its first reader, from the text the load read (the
// file may be gone by then), and is the raster the rasteriser paints at once, whichever reader
// comes first: a copy, a tool-path plot, an outline trace, the thumbnail or the dispenser's dots.
TEST_F(LayerDocumentTest, ARasterPaintedForItsFirstReaderIsTheEagerOne) {
    const std::filesystem::path copy = std::filesystem::path(::testing::TempDir()) / "first-reader.gbr";
    struct Variant {
        const char* name;
        int32_t kind;
        uint8_t optionA;
        int32_t border;
    };
    const Variant variants[] = {{"copper", kLayerGerber, 0, 0},
                                {"mechanical", kLayerMechanical, 0, 0},
                                {"stroke inversion", kLayerGerber, 1, 0},
                                {"border", kLayerGerber, 0, 1}};
    // The reader's result on the loaded layer beside the same on a plot of the eager raster; inked:
    // the raster has copper to trace (an inverted stroke of these pads leaves none).
    using Reader =
        std::function<void(LayerDocument & doc, PlotContext & eager, const LayerRasterResult& r, bool inked)>;
    const std::pair<const char*, Reader> readers[] = {
        {"copy",
         [](LayerDocument& doc, PlotContext&, const LayerRasterResult& r, bool) {
             std::vector<uint8_t> bytes;
             ASSERT_TRUE(doc.primaryPlot->CopyRasterBytes(bytes));
             EXPECT_EQ(bytes, r.rows.bits);
         }},
        {"tool-path plot",
         [](LayerDocument& doc, PlotContext&, const LayerRasterResult& r, bool) {
             ASSERT_TRUE(doc.BuildToolPathPlot(12.0));
             ASSERT_NE(doc.secondaryPlot->rasterBits, nullptr);
             // The eager rows set the length of the comparison, so the plot's buffer must be at
             // least that long.
             EXPECT_TRUE(std::equal(r.rows.bits.begin(), r.rows.bits.end(), doc.secondaryPlot->rasterBits));
         }},
        {"outline trace",
         [](LayerDocument& doc, PlotContext& eager, const LayerRasterResult&, bool inked) {
             // Both plots are traced here, since outlines come into being only through a trace.
             // The count alone is compared, and whether there are outlines at all has to agree
             // with the inked flag.
             ASSERT_TRUE(eager.TraceRasterContours());
             ASSERT_TRUE(doc.primaryPlot->TraceRasterContours());
             EXPECT_EQ(eager.outlines->Count() > 0, inked);
             EXPECT_EQ(doc.primaryPlot->outlines->Count(), eager.outlines->Count());
         }},
        {"thumbnail",
         [](LayerDocument& doc, PlotContext&, const LayerRasterResult& r, bool) {
             ASSERT_FALSE(r.thumbnail.isNull());
             EXPECT_EQ(doc.Thumbnail(), r.thumbnail);
             EXPECT_EQ(doc.thumbnailWidth, r.thumbnail.width());
         }},
        {"dispenser dots",
         [](LayerDocument& doc, PlotContext& eager, const LayerRasterResult&, bool inked) {
             // The tool list is global, so it is reset before and after; otherwise the dots of one
             // combination would depend on the one before.
             ResetDispenserTools();
             DispenserWorkList[0] = DefaultDispenserTool(0);
             DispenserWorkList[0].diameter = 0.01;
             // Both plots need the same dispenser settings, as differing ones could change the
             // number of dots without a difference in the rasters.
             for (PlotContext* p : {doc.primaryPlot.get(), &eager}) {
                 p->dispenseLayer = 1;
                 p->view.RasterDpi = 1000;
             }
             const int32_t dots = BuildDispenserPaths(eager);
             EXPECT_EQ(dots > 0, inked);
             EXPECT_EQ(BuildDispenserPaths(*doc.primaryPlot), dots);
             ResetDispenserTools();
         }},
    };
    // Four variants with five readers give 20 combinations. Each one loads a new document, because
    // only the first reader of a layer meets a raster that has not been read yet.
    for (const Variant& v : variants)
        for (const auto& [readerName, read] : readers) {
            SCOPED_TRACE(std::string(v.name) + ", " + readerName);
            std::filesystem::copy_file(DataPath("pads.gbr"), copy,
                                       std::filesystem::copy_options::overwrite_existing);
            LayerDocument doc;
            doc.UpdateView(&LiveViewState);
            ASSERT_EQ(doc.Load(copy.string(), 64, v.kind, v.optionA, 0, v.border, 0), 1);
            // The reference is painted from the same file with the thumbnail scale the document
            // uses, 64 pixels over the desk width in dots. It must be made before the file is
            // removed.
            const LayerRasterResult eager =
                RasteriseLayer({copy.string(), v.kind, v.optionA, v.border, 0, LiveViewState.RasterDpi,
                                64 / doc.view.DeskWidthDots});
            ASSERT_TRUE(eager.ok);
            // Removing the file before the first read proves the point: a reader that went back to
            // the disk would now fail.
            std::filesystem::remove(copy);
            // Size, stride and origin shift are checked before the reader runs, so they have to be
            // known without a painted raster.
            ASSERT_TRUE(doc.primaryPlot->HasRaster());
            EXPECT_EQ(doc.primaryPlot->rasterWidth, eager.rows.width);
            EXPECT_EQ(doc.primaryPlot->rasterHeight, eager.rows.height);
            EXPECT_EQ(doc.primaryPlot->rasterStride, eager.rows.stride);
            EXPECT_EQ(doc.primaryRaster->originShiftX, eager.raster->originShiftX);
            EXPECT_EQ(doc.primaryRaster->originShiftY, eager.raster->originShiftY);
            PlotContext eagerPlot;
            eagerPlot.Init(kPlotRaster, 0, 0, &eager.rows, 0, 0, nullptr, nullptr, nullptr, nullptr);
            read(doc, eagerPlot, eager, v.optionA == 0);
            // The bytes are read again after the reader, which shows that the first use left the
            // raster itself unchanged.
            std::vector<uint8_t> after;
            ASSERT_TRUE(doc.primaryPlot->CopyRasterBytes(after));
            EXPECT_EQ(after, eager.rows.bits);
        }
}

// ---- loading on worker threads ------------------------------------------------------------------

TEST_F(LayerDocumentTest, WorkerRastersEqualSerialOnesWhateverTheOrder) {
    const std::string file = DataPath("pads.gbr");
    const std::vector<LayerRasterJob> jobs = {
        {file, kLayerGerber, 0, 0, 0, 1000.0, 0.004}, {file, kLayerMechanical, 0, 0, 0, 1000.0, 0.004},
        {file, kLayerGerber, 0, 1, 0, 1000.0, 0.004}, {file, kLayerGerber, 0, 0, 0, 2000.0, 0.004},
        {file, kLayerGerber, 0, 0, 0, 1000.0, 0.004}, // the first again: one raster for both
    };
    const int64_t before = LayerRasterisationCount();
    StartLayerRasterJobs(jobs, 3);
    // The index starts at 3, because the fifth job repeats the first and has no result of its own.
    // Results are taken in the reverse of the queued order, so a taker must be matched by its job
    // and not by its position.
    for (size_t i = jobs.size() - 1; i-- > 0;) {
        std::optional<LayerRasterResult> parallel = TakeLayerRasterResult(jobs[i]);
        ASSERT_TRUE(parallel.has_value()) << i;
        const LayerRasterResult serial = RasteriseLayer(jobs[i]);
        ASSERT_TRUE(parallel->ok && serial.ok) << i;
        EXPECT_EQ(parallel->rows.width, serial.rows.width) << i;
        EXPECT_EQ(parallel->rows.height, serial.rows.height) << i;
        EXPECT_TRUE(parallel->rows.bits.empty()) << i; // handed over packed
        EXPECT_EQ(UnpackedBits(*parallel), serial.rows.bits) << i;
        EXPECT_EQ(parallel->raster->originShiftX, serial.raster->originShiftX) << i;
        EXPECT_EQ(parallel->thumbnail, serial.thumbnail) << i;
    }
    EXPECT_FALSE(TakeLayerRasterResult(jobs[0]).has_value()); // taken already
    DiscardLayerRasterJobs();
    // The five jobs cost the workers four rasterisations, and the serial comparisons add four
    // more.
    EXPECT_EQ(LayerRasterisationCount(), before + 4 + 4);

    // Once a stop is requested the workers take no further job; the layer then fails to load.
    GlobalStopFlag = true;
    // The flag is set before the start, so the worker leaves its job undone. It is cleared only
    // after the workers have finished, or the job could still be picked up.
    StartLayerRasterJobs({jobs[0]}, 1);
    WaitForLayerWorkers();
    GlobalStopFlag = false;
    LayerDocument doc;
    doc.UpdateView(&LiveViewState);
    ++ProjectGeneration;
    EXPECT_EQ(doc.Load(file, 64, kLayerGerber, 0, 0, 0, 0), 0);
    DiscardLayerRasterJobs();
    // The job is gone by now, so this failure comes from the remembered outcome: a failed load,
    // like a good one, holds for its whole generation. Only the raised generation below lets the
    // file be read again.
    EXPECT_EQ(doc.Load(file, 64, kLayerGerber, 0, 0, 0, 0), 0); // same generation: not read again
    ++ProjectGeneration;
    EXPECT_EQ(doc.Load(file, 64, kLayerGerber, 0, 0, 0, 0), 1);
}

// A mechanical layer is rasterised without margin and its outline keeps its whole stroke: a
// square of 1 x 0.5 inch drawn with a 10-dot aperture spans 1010 x 510 dots, as on a copper layer,
// with blank pixels round it (it was drawn as a one-dot centre line, 1000 x 500).
TEST_F(LayerDocumentTest, MechanicalOutlineKeepsItsStroke) {
    // The inner block closes the stream, and so writes the file out, before the rasteriser opens
    // it.
    const std::string file = (std::filesystem::path(::testing::TempDir()) / "outline.gko").string();
    {
        std::ofstream out(file);
        // The format has two integer and four decimal digits, so X10000 is 1.0000 inch and Y5000
        // is 0.5 inch. At 1000 dots per inch the centre line spans 1000 x 500 dots, and half of
        // the 10-dot aperture on each side makes it 1010 x 510.
        out << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.010*%\nD10*\n"
               "X0Y0D02*\nX10000Y0D01*\nX10000Y5000D01*\nX0Y5000D01*\nX0Y0D01*\nM02*\n";
    }
    auto extents = [](const MonoRows& rows) {
        // The limits start inverted, so the first painted pixel sets all four. If there were none,
        // right would stay below left and the size checks would fail.
        int32_t left = rows.width, top = rows.height, right = -1, bottom = -1;
        for (int32_t y = 0; y < rows.height; ++y)
            for (int32_t x = 0; x < rows.width; ++x)
                if (!Bit(rows.bits.data(), rows.stride, x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return std::array<int32_t, 4>{left, top, right, bottom};
    };
    for (const int32_t kind : {int32_t(kLayerMechanical), int32_t(kLayerGerber)}) {
        SCOPED_TRACE(kind);
        const LayerRasterResult r = RasteriseLayer({file, kind, 0, 0, 0, 1000.0, 0});
        ASSERT_TRUE(r.ok);
        const auto e = extents(r.rows);
        // One dot of tolerance allows for the rounding of the stroke's edges.
        EXPECT_NEAR(e[2] - e[0] + 1, 1010, 1);
        EXPECT_NEAR(e[3] - e[1] + 1, 510, 1);
        EXPECT_GT(e[0], 0);
        EXPECT_GT(e[1], 0);
        EXPECT_LT(e[2], r.rows.width - 1);
        EXPECT_LT(e[3], r.rows.height - 1);
        if (kind == kLayerMechanical) // no margin: a few blank dots round the stroke
            EXPECT_LT(r.rows.height, 510 + 40);
    }
}
