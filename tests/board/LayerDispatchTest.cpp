// The layer draw dispatcher on the recording canvas: the order of its passes for every layer kind,
// the flags that switch them, the growth of the clip rectangle and the origin marker.
#include "BoardTestEnv.h"
#include "LayerFixtures.h"
#include "base/ColorMap.h"
#include "board/DeskGlobals.h"
#include "board/PlotContext.h"
#include "formats/PlotPrimitive.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds plots from small hand-made attachments, draws them on a recording canvas and turns the
// recorded pen and brush colours back into pass names, so that drawing order can be compared as a
// list of words. SetUp must give the colour map its distinct colours before a draw, because PassOf
// looks names up in the live map. Build then fills a plot from a Row and hands it its view, and
// the test calls Draw with the flags under study. Much of the input travels through globals such
// as the machine and dispensing modes, so a value left over from one case would change the next.
constexpr int32_t kContent = 0x10000000;

// Every colour-map entry gets a colour of its own, so each pass is told by its pen.
void UniqueColours() {
    ResetColorMap();
    // Entry 3, for example, gets 0x101030. Starting at 0x101000 in steps of 0x10 keeps the entries
    // clear of the fixed colours that PassOf compares with.
    for (size_t i = 0; i < ActiveColorMap.size(); ++i)
        ActiveColorMap[i].colour = 0x101000 + static_cast<uint32_t>(i) * 0x10;
    // Comes after the loop so that the palettes are refreshed from the distinct colours and not
    // from the reset ones.
    UpdateLayerPalettes();
}

// Named map entries are tried first, then the fixed colours, and the colours of the kind and side
// last. When a kind's colour is also that of a named entry, the named pass therefore wins.
std::string PassOf(uint32_t colour, int32_t kind) {
    static const std::map<std::string, std::vector<std::string>> byEntry = {
        {"outlines", {"Contour 1", "Contour 2", "Contour 3", "Tool path 1", "Tool path 2", "Tool path 3"}},
        {"vector", {"Tool path Top", "Tool path Bottom", "Tool path 4", "Tool path 5"}},
        {"drill", {"Drill", "Drill point"}},
        {"gcode", {"Feed", "Traverse"}},
        {"primitives",
         {"Gerber Top", "Gerber Top Flash", "Gerber Bottom", "Gerber Bottom Flash", "Gerber vector",
          "Polygon fill", "Non polygon fill"}},
    };
    for (const auto& [pass, names] : byEntry)
        for (const std::string& name : names)
            if (ColorMapColour(name.c_str()) == colour)
                return pass;
    if (colour == 0x0000D7FF)
        return "origin";
    if (colour == 0x00008080) // olive: contours of image layers
        return "vector";
    if (colour == 0x0020E6E6 || colour == 0x0020C6C6 || colour == 0x0040A6A6 || colour == 0x006086FF)
        return "pnp";
    if (colour == 0x00008CFF || colour == 0x00A4C080 || colour == 0x00000080)
        return "dispenser";
    if (colour == KindColour(kind) || colour == StrokeColours[0] || colour == FlashColours[0])
        return "primitives";
    // An unknown colour becomes a name of its own, so an unexpected pass shows up in the failed
    // comparison with its colour in decimal.
    return "other " + std::to_string(colour);
}

// The passes in drawing order, repeats folded.
std::vector<std::string> Passes(const RecordingCanvas& canvas, int32_t kind) {
    std::vector<std::string> passes;
    for (const RecordingCanvas::Call& c : canvas.Calls()) {
        // Polygons are told by their brush and all other calls by their pen, so a polygon's
        // outline colour plays no part.
        const std::string p = PassOf(c.op == RecordingCanvas::Op::Polygon ? c.brushColor : c.penColor, kind);
        // Only neighbours are folded: a pass that resumes after another one is listed twice, which
        // makes interleaved passes fail the comparison. A canvas with no calls gives an empty
        // list.
        if (passes.empty() || passes.back() != p)
            passes.push_back(p);
    }
    return passes;
}

// Which attachments Build creates. The default is none, so a row names only the ones it needs.
struct Attach {
    bool outlines = false, primitives = false, contours = false, text = false, drill = false, pnp = false,
         gcode = false, dispenser = false;
};

// Build reads only kind, mode, attach and showFlags, the last as the view mode. The draw flags and
// the two mode switches have to be applied by the test itself.
struct Row {
    const char* name;
    int32_t kind;
    int32_t mode;
    Attach attach;
    int32_t flags;
    uint32_t showFlags;
    bool machine;
    bool dispensing;
    std::vector<std::string> expected;
};

// SetUp puts the globals into a known state with the origin marker on, so a test states only what
// it changes.
class LayerDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        UniqueColours();
        ShowOrigin = 1;
        MachineModeActive = 0;
        DispensingModeActive = 0;
        ViewSide = 'T';
        ExtendedDeskHeight = 0;
        BoardViewClientRect = {0, 0, 1920, 1080};
    }
    void TearDown() override {
        MachineModeActive = 0;
        DispensingModeActive = 0;
        ResetColorMap();
    }

    // A plot of the kind with the attachments, at one pixel per dot, origin marker on screen.
    void Build(PlotContext& plot, const Row& row, RecordingCanvas& canvas) {
        plot.Init(row.mode, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (row.kind == 6)
            plot.imageScaleMode = 1;
        if (row.attach.primitives) {
            plot.primitives = std::make_unique<PrimitiveList>();
            const PlotPrimitive flash = Flash(4, 300, 300, 40, 20);
            plot.primitives->Append(flash);
            const PlotPrimitive line = Stroke(1, 100, 100, 200, 100, 10, 10);
            plot.primitives->Append(line);
        }
        // A closed square of 10 dots, apart from the other shapes.
        if (row.attach.outlines)
            AddOutline(plot, {50, 50, 60, 50, 60, 60, 50, 60}, true);
        if (row.attach.contours) {
            // Two joined lines that are drawn as one polyline of three points.
            // ThinContourPassFollowsOnlyFromThreePixels recognises the contour by that point
            // count, so another segment here would break its filter.
            ElementStream s;
            s.Line(70, 70, 90, 70);
            s.Line(90, 70, 90, 90);
            int32_t box[4] = {70, 70, 90, 90};
            AddContour(plot, s, false, box);
        }
        if (row.attach.text) {
            auto text = std::make_unique<FakeText>();
            FakeText::Path p{1, {}, 0};
            // Text paths are in inches: 0.1 to 0.2 at 1000 dpi is 100 to 200 dots, clear of the
            // contour at 70 to 90.
            p.stream.Line(0.1, 0.1, 0.2, 0.1);
            text->paths.push_back(std::move(p));
            plot.vectorText = MakeVectorTextAttachment(std::move(text));
        }
        if (row.attach.drill) {
            drill = ReadDrillText("M48\nINCH\nT1C0.040\n%\nT1\nX002000Y-002000\nM30\n");
            ASSERT_NE(drill, nullptr);
            // The plot gets a bare pointer here, and for the component list below, while the text
            // and G-code attachments are moved into it.
            plot.drill = drill.get();
        }
        if (row.attach.pnp) {
            list = std::make_unique<ComponentListReader>("parts.csv", 0, 0);
            list->AddRecord(Component("R1", 0.3, -0.3, 'T', 90));
            list->columnsRead = kColumnDesignator | kColumnMidX | kColumnMidY | kColumnAngle;
            plot.pnpList = list.get();
        }
        if (row.attach.gcode) {
            auto g = std::make_unique<FakeGcode>();
            g->Add(CanonTraverse, 0.4, -0.4);
            g->Add(CanonFeed, 0.5, -0.4);
            plot.gcode = MakeGcodeAttachment(std::move(g));
        }
        if (row.attach.dispenser) {
            plot.dispenseLayer = 1;
            // Slot 0 of this global list goes with dispenserDots[0] of the plot. The global
            // outlives the plot, so the caller has to clear the slot after drawing.
            DispenserWorkList[0] = {.diameter = 0.02, .enabled = 1};
            plot.dispenserDots[0] = std::make_unique<KeyedArray>(uint32_t(sizeof(DispenserDot)), 1, 10);
            const DispenserDot dot{80, 80};
            plot.dispenserDots[0]->Insert(1, &dot);
        }
        ViewState view;
        view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
        view.RasterDpi = 1000;
        // With a scale of 1 the screen position is the dot plus 100, so the contour at 70 to 90
        // dots appears at 170 to 190.
        view.OriginX = 100;
        view.OriginY = 100;
        view.RouteToolDots = 8;
        view.ViewMode = row.showFlags;
        view.Canvas = &canvas;
        plot.SetView(view, row.kind);
    }

    // The fixture owns the reader and the list because the plot only points at them. They must
    // stay alive until Draw has returned, and the next Build replaces them only after the previous
    // row's plot is gone.
    std::unique_ptr<ExcellonReader> drill;
    std::unique_ptr<ComponentListReader> list;
};

} // namespace

// The row with everything attached fixes the overall order, and the origin comes last wherever it
// is drawn. The board copper row has outlines and primitives but lacks kContent, and expects
// nothing at all, not even the origin. The dispensing row also carries outlines and contours,
// which must stay undrawn.
TEST_F(LayerDispatch, PassOrderForEveryLayerKind) {
    const std::vector<Row> rows = {
        {"Gerber raster plot",
         9,
         kPlotRaster,
         {.outlines = true, .primitives = true},
         kContent | 0x5 | 0x10,
         kViewFirstPrimitivePass | kViewRasterOutlines,
         false,
         false,
         {"outlines", "primitives", "origin"}},
        {"board copper without content flag",
         2,
         kPlotRaster,
         {.outlines = true, .primitives = true},
         0x5,
         kViewFirstPrimitivePass | kViewRasterOutlines,
         false,
         false,
         {}},
        {"tool-path plot",
         9,
         kPlotToolPath,
         {.outlines = true, .primitives = true, .contours = true},
         kContent | 0x140 | 0x400 | 0x2000,
         kViewToolPaths,
         false,
         false,
         {"outlines", "primitives", "vector", "origin"}},
        {"tool-path plot, thin contours only",
         9,
         kPlotToolPath,
         {.outlines = true, .contours = true},
         0x20000000 | 0x8000,
         kViewToolPaths,
         false,
         false,
         {"vector", "origin"}},
        {"image",
         6,
         kPlotPlain,
         {.contours = true},
         kContent | 0x2000,
         kViewPlainColours,
         false,
         false,
         {"vector", "origin"}},
        {"drill",
         3,
         kPlotRaster,
         {.drill = true},
         kContent | 0x5 | 0x10,
         kViewFirstPrimitivePass,
         false,
         false,
         {"drill", "origin"}},
        {"G-code", 4, kPlotRaster, {.gcode = true}, kContent, 0, false, false, {"gcode", "origin"}},
        {"vector text never draws contours",
         8,
         kPlotRaster,
         {.contours = true, .text = true},
         kContent | 0x2000,
         0,
         false,
         false,
         {"vector", "origin"}},
        {"component list", 20, kPlotRaster, {.pnp = true}, kContent, 0, false, false, {"pnp", "origin"}},
        {"everything attached",
         3,
         kPlotRaster,
         {.outlines = true, .primitives = true, .drill = true, .pnp = true, .gcode = true},
         kContent | 0x5 | 0x10,
         kViewFirstPrimitivePass | kViewRasterOutlines,
         false,
         false,
         {"outlines", "primitives", "drill", "pnp", "gcode", "origin"}},
        {"machine mode: no origin",
         9,
         kPlotRaster,
         {.outlines = true, .primitives = true},
         kContent | 0x5,
         kViewFirstPrimitivePass | kViewRasterOutlines,
         true,
         false,
         {"outlines", "primitives"}},
        {"dispensing layer",
         6,
         kPlotPlain,
         {.outlines = true, .contours = true, .dispenser = true},
         kContent | 0x140 | 0x2000,
         kViewToolPaths,
         false,
         true,
         {"dispenser", "origin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new recorder and plot for each row, so calls and attachments do not pile up from one
        // row to the next.
        RecordingPass pass;
        // Both switches are written for every row, also when false, so the machine mode row does
        // not affect those after it.
        MachineModeActive = row.machine ? 1 : 0;
        DispensingModeActive = row.dispensing ? 1 : 0;
        PlotContext plot;
        Build(plot, row, pass.canvas);
        plot.Draw(row.flags, nullptr, false, 0);
        EXPECT_EQ(Passes(pass.canvas, row.kind), row.expected) << pass.canvas.Describe();
        // Text and contours both count as "vector", so the pass list cannot show which of them was
        // drawn. The position of the points can.
        if (row.attach.text) { // the contour lies at 70..90 dots, the text at 100..200
            for (const RecordingCanvas::Call& c : pass.canvas.Calls())
                for (const ScreenPoint& p : c.points)
                    EXPECT_FALSE(p.x >= 170 && p.x <= 190 && p.y >= 170 && p.y <= 190)
                        << pass.canvas.Describe();
        }
        DispenserWorkList[0] = {};
    }
}

// For the raster mode the left edge goes from 1000 to 996 and the right from 3000 to 3004; for the
// tool-path mode they become 868 and 3132. With an extended desk height of 0.5 the given rectangle
// is not used for clipping, so the margin in that case is never compared.
TEST_F(LayerDispatch, ClipRectangleGrowsByTheMarginOfTheMode) {
    struct Case {
        int32_t mode;
        double extendedDeskHeight;
        uint8_t enabled;
        int32_t grow;
    } const cases[] = {{kPlotRaster, 0.0, 1, 4}, {kPlotToolPath, 0.0, 1, 132}, {kPlotRaster, 0.5, 0, 4}};
    for (const Case& c : cases) {
        RecordingPass pass;
        ExtendedDeskHeight = c.extendedDeskHeight;
        PlotContext plot;
        plot.Init(c.mode, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ViewState view;
        view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
        view.RasterDpi = 1000;
        view.Canvas = &pass.canvas;
        plot.SetView(view, 9);
        const int32_t clip[4] = {1000, 2000, 3000, 4000};
        plot.Draw(kContent, clip, false, 0);
        EXPECT_EQ(plot.clipEnabled, c.enabled);
        if (c.enabled) {
            EXPECT_EQ(plot.clipRect[0], 1000 - c.grow);
            EXPECT_EQ(plot.clipRect[1], 2000 - c.grow);
            EXPECT_EQ(plot.clipRect[2], 3000 + c.grow);
            EXPECT_EQ(plot.clipRect[3], 4000 + c.grow);
        }
        // The same plot is drawn again without a rectangle, to show that clipping enabled by the
        // first draw does not stick.
        plot.Draw(kContent, nullptr, false, 0);
        EXPECT_EQ(plot.clipEnabled, 0);
    }
    // TearDown does not touch this global, so the test puts it back itself.
    ExtendedDeskHeight = 0;
}

TEST_F(LayerDispatch, OriginMarkerIsACrossInADiamond) {
    RecordingPass pass;
    PlotContext plot;
    Build(plot, Row{"", 3, kPlotRaster, {}, kContent, 0, false, false, {}}, pass.canvas);
    plot.shiftX = 10;
    plot.shiftY = 20;
    plot.Draw(kContent, nullptr, false, 0);
    // Stops here unless there are exactly two polylines, since the lines below index the first two
    // calls.
    ASSERT_EQ(pass.canvas.Count(RecordingCanvas::Op::Polyline), 2u) << pass.canvas.Describe();
    const auto& cross = pass.canvas.Calls()[0].points;
    const auto& diamond = pass.canvas.Calls()[1].points;
    // The placement mapping rounds on top of the half pixel the screen offsets carry, so the marker
    // of shift (10, 20) at origin offset 100 sits at (111, 121).
    const ScreenPoint o{111, 121};
    // The first polyline is only the horizontal bar, from x 99 to 123 at y 121.
    EXPECT_EQ(cross, (std::vector<ScreenPoint>{{o.x - 12, o.y}, {o.x + 12, o.y}}));
    // The second polyline starts with the vertical bar, from (111, 109) to (111, 133), and goes on
    // through left, top, right and bottom, so one stroke gives the rest of the cross and all four
    // sides.
    EXPECT_EQ(diamond, (std::vector<ScreenPoint>{{o.x, o.y - 12},
                                                 {o.x, o.y + 12},
                                                 {o.x - 12, o.y},
                                                 {o.x, o.y - 12},
                                                 {o.x + 12, o.y},
                                                 {o.x, o.y + 12}}));
    // The marker keeps this fixed colour although SetUp has recoloured the whole map, which is why
    // PassOf knows it as a literal.
    EXPECT_EQ(pass.canvas.Calls()[0].penColor, 0x0000D7FFu);
}

TEST_F(LayerDispatch, ThinContourPassFollowsOnlyFromThreePixels) {
    // w = floor(route tool x scale + 1.5): a tool of 1 dot at one pixel per dot gives 2, only the
    // wide pass; 2 dots give 3: both passes.
    for (const auto& [tool, calls] : {std::pair{1.0, 1u}, std::pair{2.0, 2u}}) {
        RecordingPass pass;
        PlotContext plot;
        Build(plot, Row{"", 6, kPlotPlain, {.contours = true}, 0, kViewSecondThinPass, false, false, {}},
              pass.canvas);
        // Set after Build, which gives the view a tool of 8 dots.
        plot.view.RouteToolDots = tool;
        plot.Draw(kContent | 0x2000, nullptr, false, 0);
        size_t vector = 0;
        // Three points single out the contour: the origin marker's polylines have two and six.
        for (const RecordingCanvas::Call& c : pass.canvas.Calls())
            vector += c.op == RecordingCanvas::Op::Polyline && c.points.size() == 3 ? 1 : 0;
        EXPECT_EQ(vector, calls) << pass.canvas.Describe();
    }
}
