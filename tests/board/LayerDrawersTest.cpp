// The drawers behind the dispatcher: components, drill hits, outlines, contours, G-code, trace
// points and thumbnails.
#include "BoardTestEnv.h"
#include "LayerFixtures.h"
#include "base/ColorMap.h"
#include "board/DeskGlobals.h"
#include "board/PlotContext.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// At scale 1.0 layer dots and screen pixels have the same size, so the tests can state expected
// coordinates and widths directly as numbers.
ViewState OnePixelPerDot(Canvas* canvas) {
    return ViewAtScale(canvas, 1.0);
}

// The drawers read machine mode, shown side and desk height from globals. Setting them before each
// test and putting the first two back afterwards keeps the tests independent of their order.
class Drawers : public ::testing::Test {
protected:
    void SetUp() override {
        // Several tests look colours up by name, so the map starts from its defaults.
        ResetColorMap();
        MachineModeActive = 0;
        ViewSide = 'T';
        ExtendedDeskHeight = 0;
    }
    void TearDown() override {
        MachineModeActive = 0;
        ViewSide = 'T';
    }
};

} // namespace

// ---- components ----------------------------------------------------------------------------------

TEST_F(Drawers, PnpComponentAnglesForTheMachine) {
    // Away from the machine's bottom side the angle is negated and brought into 0 to below 360: 90
    // gives 270, -90 gives 90, and both 0 and 360 give 0. On the bottom in machine mode the
    // expected values are 180 plus the angle, so 0 gives 180 and 90 gives 270.
    struct Case {
        double angle;
        char side;
        bool machine;
        double expected;
    } const cases[] = {
        {90, 'T', false, 270}, {90, 'B', true, 270}, {0, 'T', false, 0},    {0, 'B', true, 180},
        {360, 'T', false, 0},  {45, 'T', true, 315}, {-90, 'T', false, 90}, {90, 'B', false, 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + " " + c.side + (c.machine ? " machine" : ""));
        ComponentListReader list("parts.csv", 0, 0);
        list.AddRecord(Component("U1", 1.0, -2.0, c.side, c.angle));
        list.columnsRead = kColumnDesignator | kColumnMidX | kColumnMidY | kColumnAngle;
        PlotContext plot;
        plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // The plot only borrows the list. The list is declared first, so it outlives the plot in
        // each round.
        plot.pnpList = &list;
        plot.view.RasterDpi = 1000;
        plot.view.DeskHeightDots = 10000;
        MachineModeActive = c.machine ? 1 : 0;
        ViewSide = c.side;
        ComponentPlacement out, raw;
        int32_t flags = 0;
        // One call fills two records: out is converted for the view, and raw keeps the list's own
        // values, as the unchanged angle shows.
        ASSERT_TRUE(plot.GetPnpComponent("U1", 0, &out, c.side == 'B', &flags, &raw));
        EXPECT_DOUBLE_EQ(out.angle, c.expected);
        EXPECT_DOUBLE_EQ(raw.angle, c.angle);
        EXPECT_EQ(flags, list.ColumnFlags());
        EXPECT_DOUBLE_EQ(out.midX, 1.0);
        if (!(c.machine && c.side == 'B')) { // top formula: measured down from the desk height
            // The desk is 10000 / 1000 = 10 inches high, and 10 - (-2) = 12. The machine's bottom
            // side is left out of this check because it follows another formula.
            EXPECT_DOUBLE_EQ(out.midY, 12.0);
        }
    }
}

// Each refusal changes one condition only, so the cause of a false result is clear. The flags
// behave differently from the result: without a list they stay untouched, but with one they are
// filled in even when the component is refused.
TEST_F(Drawers, PnpComponentRefusals) {
    ComponentListReader list("parts.csv", 0, 0);
    list.AddRecord(Component("U1", 1.0, -2.0, 'T', 0));
    list.AddRecord(Component("U2", 1.0, -2.0, 'B', 0));
    list.columnsRead = kColumnDesignator | kColumnAngle;
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    int32_t flags = 0;
    EXPECT_FALSE(plot.GetPnpComponent("U1", 0, nullptr, false, &flags, nullptr)); // no list yet
    EXPECT_EQ(flags, 0);
    plot.pnpList = &list;
    // Indices start at 0, so with two records the index 2 is the first one out of range.
    EXPECT_FALSE(plot.GetPnpComponent("U1", 2, nullptr, false, &flags, nullptr)); // index = count
    EXPECT_EQ(flags, list.ColumnFlags());
    EXPECT_FALSE(plot.GetPnpComponent("u1", 0, nullptr, false, &flags, nullptr)); // case matters
    EXPECT_FALSE(plot.GetPnpComponent("U2", 1, nullptr, true, &flags, nullptr));  // other side shown
    ViewSide = 'X'; // both sides shown: nothing matches
    EXPECT_FALSE(plot.GetPnpComponent("U1", 0, nullptr, false, &flags, nullptr));
    // The whole record for the jobs: positions converted, everything else kept.
    ViewSide = 'T';
    plot.view.RasterDpi = 1000;
    plot.view.DeskHeightDots = 10000;
    ComponentRecord out{}, raw{};
    // The conversion of the position does not depend on the columns read: midY becomes 12 although
    // the list names only designator and angle.
    ASSERT_TRUE(GetPnpComponentRecord(plot, "U1", 0, &out, false, &flags, &raw));
    EXPECT_STREQ(out.designator, "U1");
    EXPECT_DOUBLE_EQ(out.midY, 12.0);
    EXPECT_DOUBLE_EQ(raw.midY, -2.0);
}

TEST_F(Drawers, PnpComponentsDrawLineDotsAndTurnedDesignator) {
    RecordingPass pass;
    ComponentListReader list("parts.csv", 0, 0);
    ComponentRecord r = Component("C7", 0.2, -0.1, 'T', 30);
    // Moving the reference point away from the middle gives the line between the two a visible
    // length.
    r.refX = 0.25;
    list.AddRecord(r);
    list.AddRecord(Component("C8", 0.2, -0.1, 'B', 0)); // other side: not drawn
    list.columnsRead =
        kColumnDesignator | kColumnMidX | kColumnMidY | kColumnRefX | kColumnRefY | kColumnAngle;
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.pnpList = &list;
    plot.SetView(OnePixelPerDot(&pass.canvas), 20);
    // PixelsPerDot is set on the plot after SetView, which would replace the view. The text is 40
    // mil high, so 0.1 pixel per mil gives a height of 4 pixels.
    plot.view.PixelsPerDot = 0.1; // 0.1 pixel per mil: text 4 pixels high
    PolylineBuffer::Begin();
    plot.DrawPnpComponents(0);
    PolylineBuffer::FlushContinue();
    std::vector<const RecordingCanvas::Call*> texts;
    // Pointers into the recorded calls are collected, so they must not be used once the canvas is
    // cleared further down.
    for (const auto& c : pass.canvas.Calls())
        if (c.op == RecordingCanvas::Op::Text)
            texts.push_back(&c);
    ASSERT_EQ(texts.size(), 1u) << pass.canvas.Describe();
    EXPECT_EQ(texts[0]->text, "C7");
    EXPECT_EQ(texts[0]->font.height, 4);
    EXPECT_DOUBLE_EQ(texts[0]->font.angle, 30.0);
    EXPECT_EQ(texts[0]->font.face, DeskFontFace);
    EXPECT_EQ(texts[0]->textColour, 0x00FFFFFFu); // not selected
    // Mid to Ref line first, then the two dots.
    ASSERT_GE(pass.canvas.Calls().size(), 3u);
    EXPECT_EQ(pass.canvas.Calls()[0].penColor, 0x0020E6E6u);
    EXPECT_EQ(pass.canvas.Calls()[0].points.size(), 2u);
    // Below two pixels of text height: line and dots only.
    pass.canvas.Clear();
    // At 0.03 pixel per mil the text would be 40 * 0.03 = 1.2 pixels high, which is below the
    // limit of two.
    plot.view.PixelsPerDot = 0.03;
    PolylineBuffer::Begin();
    plot.DrawPnpComponents(0);
    PolylineBuffer::FlushContinue();
    EXPECT_EQ(pass.canvas.Count(RecordingCanvas::Op::Text), 0u);
    EXPECT_GT(pass.canvas.Calls().size(), 0u);
}

// ---- drill hits ----------------------------------------------------------------------------------

TEST_F(Drawers, DrillHoleWidthAndCentreCross) {
    RecordingPass pass;
    // The tool is 0.040 inch or 40 mil wide, which at 0.1 pixel per mil gives the pen width 4
    // expected below.
    auto reader = ReadDrillText("M48\nINCH\nT1C0.040\n%\nT1\nX010000Y-010000\nM30\n");
    ASSERT_NE(reader, nullptr);
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.drill = reader.get();
    ViewState view = OnePixelPerDot(&pass.canvas);
    view.PixelsPerDot = 0.1;
    view.ViewMode = kViewDrillCentres;
    plot.SetView(view, 3);
    PolylineBuffer::Begin();
    plot.DrawDrillHits();
    PolylineBuffer::FlushContinue();
    // The hole is recorded first and the lines of its centre mark after it, so at least three
    // calls must exist before they are indexed.
    ASSERT_GE(pass.canvas.Calls().size(), 3u) << pass.canvas.Describe();
    EXPECT_EQ(pass.canvas.Calls()[0].penWidth, 4);
    EXPECT_EQ(pass.canvas.Calls()[0].penColor, ColorMapColour("Drill"));
    const auto& arm = pass.canvas.Calls()[1].points;
    EXPECT_EQ(arm.back().x - arm.front().x, 6); // arms of 3 pixels
    // Markers only, without centre marks: nothing.
    pass.canvas.Clear();
    // The mode is changed on the plot's own copy of the view; the local one was already handed
    // over and no longer counts.
    plot.view.ViewMode = kViewDrillMarkersOnly;
    PolylineBuffer::Begin();
    plot.DrawDrillHits();
    PolylineBuffer::FlushContinue();
    EXPECT_TRUE(pass.canvas.Calls().empty()) << pass.canvas.Describe();
}

TEST_F(Drawers, CollectedDrillHitsMatchTheReaderOnTheSample) {
    const fs::path root = fs::path(VK_CORPUS_DIR) / "drill";
    // Without the sample directory the test is skipped, and single absent files are passed over.
    // The count at the end makes sure that at least one file was really compared, so the loop
    // can't pass by doing nothing.
    if (!fs::is_directory(root))
        GTEST_SKIP() << "no drill corpus at " << root;
    static const char* const files[] = {
        "tracespace/core/core.TXT",
        "gerbonara/geda/driver.plated-drill.cnc",
        "gerbonara/geda/driver.unplated-drill.cnc",
        "openpnp/demo-board-v2/Demo_Board_v2.TXT",
    };
    int checked = 0;
    for (const char* name : files) {
        if (!fs::exists(root / name))
            continue;
        SCOPED_TRACE(name);
        ExcellonReader reader;
        reader.Init((root / name).string(), 0);
        ASSERT_TRUE(reader.Load());
        ASSERT_TRUE(reader.HasHits());
        PlotContext plot;
        // Origin and world offset add up before they are turned into inches: (250 + 3000) / 1000 =
        // 3.25 in x and (-120 + 1500) / 1000 = 1.38 in y.
        plot.Init(kPlotRaster, 0, 0, nullptr, 250, -120, nullptr, nullptr, nullptr, nullptr);
        plot.drill = &reader;
        plot.view.RasterDpi = 1000;
        plot.view.DeskHeight = 20;
        plot.view.WorldOffsetX = 3000;
        plot.view.WorldOffsetY = 1500;
        plot.deskYBase = -16;
        for (bool bottom : {false, true}) {
            KeyedArray out(sizeof(DrillHit), 1, 100);
            const int32_t n = plot.CollectDrillHits(bottom, &out);
            ASSERT_EQ(n, reader.hits()->Count());
            ASSERT_EQ(out.Count(), n);
            // Collecting also stores the chosen side in the plot, so the call is not a pure read.
            EXPECT_EQ(plot.machineBottom, bottom ? 1 : 0);
            for (int32_t i = 0; i < n; ++i) {
                DrillHit h, c;
                reader.hits()->GetAt(i, &h);
                out.GetAt(i, &c);
                EXPECT_NEAR(c.startX, h.startX + 3.25, 1e-9);
                const double y = h.startY + 1.38;
                // On the top side y is measured down from the desk height of 20, while on the
                // bottom the base of -16 is added without turning the direction round.
                EXPECT_NEAR(c.startY, bottom ? y - 16 : 20 - y, 1e-9);
                // The start and end of a slot must move together, so the distance between them in
                // x has to survive the conversion.
                EXPECT_NEAR(c.endX - c.startX, h.endX - h.startX, 1e-9);
                EXPECT_DOUBLE_EQ(c.diameter, h.diameter);
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(Drawers, CollectDrillHitsCountsOnlyHitsTheListTook) {
    auto reader = ReadDrillText("M48\nINCH\nT1C0.040\n%\nT1\nX010000Y-010000\nX020000Y-010000\nM30\n");
    ASSERT_NE(reader, nullptr);
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.drill = reader.get();
    plot.view.RasterDpi = 1000;
    KeyedArray refusing; // never set up: every insert fails
    EXPECT_EQ(plot.CollectDrillHits(false, &refusing), 0);
    KeyedArray out(sizeof(DrillHit), 1, 10);
    // The same two hits give 2 with a list that accepts them. The return value is thus the number
    // stored, which a caller can rely on when it walks the list.
    EXPECT_EQ(plot.CollectDrillHits(false, &out), 2);
}

TEST_F(Drawers, DrillToolsShareAKeyByTenThousandthInch) {
    // Both diameters come to the same key in ten-thousandths of an inch: 315 and 315.1 both give
    // 315. The second tool has no hit in the program and is still counted.
    auto reader = ReadDrillText("M48\nINCH\nT1C0.0315\nT2C0.03151\n%\nT1\nX010000Y-010000\nM30\n");
    ASSERT_NE(reader, nullptr);
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.drill = reader.get();
    KeyedArray tools(sizeof(DrillTool), 1, 10);
    // The return value counts the tools gone through and not the records kept, so it can exceed
    // Count(), as here with 2 against 1.
    EXPECT_EQ(plot.CollectDrillTools(&tools), 2);
    ASSERT_EQ(tools.Count(), 1);
    EXPECT_EQ(tools.KeyAt(0), 315u);
    DrillTool t;
    tools.GetAt(0, &t);
    EXPECT_EQ(t.extraWord188, 2); // use count
}

// ---- outlines ------------------------------------------------------------------------------------

TEST_F(Drawers, OutlineDrawing) {
    RecordingPass pass;
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ViewState view = OnePixelPerDot(&pass.canvas);
    view.ViewMode = kViewRasterOutlines;
    plot.SetView(view, 9);
    // The four corners are stored without repeating the first, and the closed flag makes the
    // drawer add it, which gives five points.
    AddOutline(plot, {10, 10, 20, 10, 20, 20, 10, 20}, true, 1);
    PolylineBuffer::Begin();
    plot.DrawOutlines();
    PolylineBuffer::FlushContinue();
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].points.size(), 5u); // the first point repeated
    EXPECT_EQ(pass.canvas.Calls()[0].penColor, ColorMapColour("Contour 1"));

    // Clipped away: nothing.
    pass.canvas.Clear();
    // The rectangle lies wholly apart from the square between 10 and 20, so the outline must be
    // left out as a whole.
    const int32_t far[4] = {500, 500, 600, 600};
    plot.SetClipRect(far);
    PolylineBuffer::Begin();
    plot.DrawOutlines();
    PolylineBuffer::FlushContinue();
    EXPECT_TRUE(pass.canvas.Calls().empty());
    // A null rectangle switches clipping off again; the second half of the test would otherwise
    // still be clipped.
    plot.SetClipRect(nullptr);

    // A straight outline splits into one stretch from its first to its last point.
    std::vector<int32_t> line;
    for (int32_t i = 0; i < 100; ++i) {
        line.push_back(100 + i);
        line.push_back(200);
    }
    AddOutline(plot, line, false, 2);
    pass.canvas.Clear();
    PolylineBuffer::Begin();
    // The outline is picked by its key 2, so the square under key 1 adds no call. With no corner
    // on the way, the 98 points between the ends are dropped.
    plot.SplitOutlineCorners(plot.outlines.get(), 2, true);
    PolylineBuffer::FlushContinue();
    ASSERT_EQ(pass.canvas.Calls().size(), 1u) << pass.canvas.Describe();
    const ScreenPoint a = plot.Place(100, 200), b = plot.Place(199, 200);
    EXPECT_EQ(pass.canvas.Calls()[0].points, (std::vector<ScreenPoint>{a, b}));
}

TEST_F(Drawers, ClipSwitchedOffOnAnExtendedDesk) {
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.view.ScaleX = 1;
    const int32_t r[4] = {0, 0, 10, 10};
    // An extended desk makes SetClipRect ignore the rectangle. The same rectangle with the height
    // back at 0 shows that the desk setting alone made the difference.
    ExtendedDeskHeight = 2;
    plot.SetClipRect(r);
    EXPECT_EQ(plot.clipEnabled, 0);
    ExtendedDeskHeight = 0;
    plot.SetClipRect(r);
    EXPECT_EQ(plot.clipEnabled, 1);
}

// ---- contours ------------------------------------------------------------------------------------

TEST_F(Drawers, ElementStreamLengths) {
    ElementStream l;
    l.Line(0, 0, 10, 0);
    l.Line(10, 0, 10, 5);
    l.Line(10, 5, 13, 9);
    // The lines measure 10, 5 and hypot(3, 4) = 5, together 20. The last argument adds the way
    // from the last point (13, 9) back to the start, about 15.8.
    EXPECT_DOUBLE_EQ(GetElementStreamLength(l.bytes.data(), l.count, false), 20.0);
    EXPECT_DOUBLE_EQ(GetElementStreamLength(l.bytes.data(), l.count, true), 20.0 + std::hypot(13, 9));
    ElementStream arcs;
    arcs.ContourArc(0, 0, 10, 0, 5, 0);
    arcs.ContourArc(10, 0, 0, 0, 5, 0);
    // Arcs of this kind add nothing to the length. The second one ends where the first began, so
    // closing the path adds nothing either.
    EXPECT_DOUBLE_EQ(GetElementStreamLength(arcs.bytes.data(), arcs.count, false), 0.0);
    EXPECT_DOUBLE_EQ(GetElementStreamLength(arcs.bytes.data(), arcs.count, true), 0.0);

    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    int32_t box[4] = {0, 0, 13, 9};
    AddContour(plot, l, false, box, 1);
    AddContour(plot, l, false, box, 2);
    // Two open contours of 20 each give 40, without a closing stretch.
    EXPECT_DOUBLE_EQ(plot.GetContoursLength(), 40.0);
    PlotContour c;
    // GetAt fills a copy, so clearing visible has no effect on the plot until PutAt writes the
    // record back.
    plot.contours->GetAt(1, &c);
    c.visible = 0; // an image plot leaves hidden contours out
    plot.contours->PutAt(1, &c);
    EXPECT_DOUBLE_EQ(plot.GetContoursLength(), 20.0);
    // The plot has no rotation, so only the ordering is seen: a rectangle given with left 10 and
    // right 0 comes back with left 0 and right 10.
    int32_t rect[4] = {10, 0, 0, 10};
    plot.RotateRect(rect);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[2], 10);
}

TEST_F(Drawers, ContourWidthsAndClosingSegment) {
    RecordingPass pass;
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ViewState view = OnePixelPerDot(&pass.canvas);
    view.CutToolDots = 5;
    view.RouteToolDots = 5;
    plot.SetView(view, 6);
    ElementStream s;
    s.Line(0, 0, 10, 0);
    s.Line(10, 0, 10, 10);
    int32_t box[4] = {0, 0, 10, 10};
    AddContour(plot, s, true, box);
    PolylineBuffer::Begin();
    plot.DrawContours(true);
    // The call is read before a flush, so DrawContours has to put its strokes out itself.
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].penWidth, 4);       // width 5 gives pen 4
    EXPECT_EQ(pass.canvas.Calls()[0].points.size(), 4u); // three segments, back to the start
    const int32_t touching[4] = {10, 10, 40, 40};        // touches the box's corner only
    plot.SetClipRect(touching);
    // Left and top are set to exactly 10, whatever SetClipRect made of them, so the clip meets the
    // contour's box in the one point (10, 10). Touching must be enough for the contour to be
    // drawn.
    plot.clipRect[0] = 10;
    plot.clipRect[1] = 10;
    pass.canvas.Clear();
    plot.DrawContours(false);
    EXPECT_EQ(pass.canvas.Calls().size(), 1u);
}

// ---- G-code --------------------------------------------------------------------------------------

TEST_F(Drawers, GcodeTraversesOnlyInMachineModeAndArcsOnAMirroredPlot) {
    RecordingPass pass;
    auto program = std::make_unique<FakeGcode>();
    program->Add(CanonTraverse, 0.1, -0.1);
    program->Add(CanonTraverse, 0.2, -0.1);
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The attachment takes over the program, so the local pointer must not be used after this
    // line.
    plot.gcode = MakeGcodeAttachment(std::move(program));
    plot.SetView(OnePixelPerDot(&pass.canvas), 4);
    PolylineBuffer::Begin();
    plot.DrawGcodeProgram();
    PolylineBuffer::FlushContinue();
    EXPECT_TRUE(pass.canvas.Calls().empty());
    // Nothing but the mode changes between the two passes, so the single call that now appears is
    // the traverse from the first position to the second.
    MachineModeActive = 1;
    PolylineBuffer::Begin();
    plot.DrawGcodeProgram();
    PolylineBuffer::FlushContinue();
    EXPECT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].penColor, ColorMapColour("Traverse"));
    MachineModeActive = 0;

    // turn 1 on a mirrored plot: added from its end to its start.
    pass.canvas.Clear();
    auto arc = std::make_unique<FakeGcode>();
    arc->Add(CanonFeed, 0.0, 0.0);
    // The arc runs from (0.1, 0) to (0, 0.1) about the origin. At 1000 dots per inch and one pixel
    // per dot its radius is 100 pixels.
    arc->Add(CanonArc, 0.1, 0.0, 0.0, 0.1, 0.0, 0.0, 1);
    plot.gcode.Reset();
    plot.gcode = MakeGcodeAttachment(std::move(arc));
    plot.mirrorY = 1;
    PolylineBuffer::Begin();
    plot.DrawGcodeProgram();
    PolylineBuffer::FlushContinue();
    ASSERT_FALSE(pass.canvas.Calls().empty());
    // Mirrored, the end (0, 0.1) lies above the centre on the screen: added from the end to the
    // start, the quarter arc between them runs from the start at the right up to the end; the
    // unmirrored sense would take the long way round below the centre.
    const auto& pts = pass.canvas.Calls().back().points;
    EXPECT_NEAR(pts.front().x, 100, 1);
    EXPECT_NEAR(pts.front().y, 0, 1);
    EXPECT_NEAR(pts.back().x, 0, 1);
    EXPECT_NEAR(pts.back().y, -100, 1);
    // The end points alone would not tell the quarter arc from the three-quarter one. Keeping x at
    // 0 or more and y at 1 or less for all points shuts out the long way round.
    for (const ScreenPoint& p : pts) {
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.y, 1);
    }
}

// ---- trace points and thumbnails -----------------------------------------------------------------

TEST_F(Drawers, TracePointAppenders) {
    MonoRows rows;
    rows.width = rows.height = 16;
    rows.stride = 4;
    rows.bits.assign(64, 0);
    PlotContext plot;
    ASSERT_NE(plot.Init(kPlotRaster, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    plot.ResetTracePoints();
    // The first append stores two points, the previous and the current one, so the count goes from
    // 0 to 2. Coordinates lie flat as x, y pairs, so index 2 is the x of the second point.
    plot.tracePrevX = 3;
    plot.tracePrevY = 3;
    plot.traceX = 4;
    plot.traceY = 3;
    EXPECT_TRUE(plot.AppendTracePoint());
    EXPECT_EQ(plot.tracePointCount, 2);
    EXPECT_EQ(plot.tracePoints[0], 3);
    EXPECT_EQ(plot.tracePoints[2], 4);
    plot.traceX = 5;
    EXPECT_TRUE(plot.AppendTracePoint());
    plot.traceX = 4; // back to the second point: closed
    // The closing point is stored although the result is false: the count rises from 3 to 4. A
    // false result therefore means that the outline is complete, not that the append was refused.
    EXPECT_FALSE(plot.AppendTracePoint());
    EXPECT_EQ(plot.tracePointCount, 4);

    plot.ResetTracePoints();
    plot.traceStartX = 7;
    plot.traceStartY = 8;
    plot.traceX = 8;
    plot.traceY = 8;
    // This variant takes the start position as its first point and not the previous one; the
    // current position again comes second.
    EXPECT_TRUE(plot.AppendTracePointFromStart());
    EXPECT_EQ(plot.tracePointCount, 2);
    EXPECT_EQ(plot.tracePoints[0], 7);
    EXPECT_EQ(plot.tracePoints[2], 8);

    // The call that reaches the capacity grows the buffer by the doubling rule.
    plot.ResetTracePoints();
    // A point takes 8 bytes and the fill level is set 16 below the capacity. The first append
    // leaves 8 bytes free, and the second reaches 0x80000 and triggers the growth. The new
    // capacity of 1081344 is twice 0x80000 plus 0x8000.
    plot.tracePointBytes = 0x80000 - 8 - 8;
    plot.tracePointCount = 1;
    ASSERT_EQ(plot.tracePointCapacity, 0x80000u);
    EXPECT_TRUE(plot.AppendTracePoint());
    EXPECT_TRUE(plot.AppendTracePoint());
    EXPECT_EQ(plot.tracePointCapacity, 1081344u);
}

TEST_F(Drawers, PerpendicularOffsets) {
    int32_t ax, ay, bx, by;
    // The two offsets stand at a right angle to the segment on opposite sides. For a segment along
    // x, the first points towards positive y and the second towards negative y.
    ASSERT_TRUE(GetPerpendicularOffsets(0, 0, 10, 0, 5, ax, ay, bx, by));
    EXPECT_EQ(ax, 0);
    EXPECT_GT(ay, 0);
    EXPECT_EQ(bx, 0);
    EXPECT_LT(by, 0);
    ASSERT_TRUE(GetPerpendicularOffsets(0, 0, 10, 10, 5, ax, ay, bx, by));
    EXPECT_LT(ax, 0); // 3 pi / 4
    EXPECT_GT(ay, 0);
    // At 45 degrees both components have the same size, and one unit of tolerance covers the
    // rounding to integers.
    EXPECT_NEAR(ax, -ay, 1);
    EXPECT_GT(bx, 0); // 7 pi / 4
    EXPECT_LT(by, 0);
    // A segment without length has no direction, so the function reports false and its outputs
    // must not be used.
    EXPECT_FALSE(GetPerpendicularOffsets(3, 3, 3, 3, 5, ax, ay, bx, by));
}

TEST_F(Drawers, ThumbnailOfTheRasterSize) {
    MonoRows rows;
    rows.width = 8;
    rows.height = 2;
    rows.stride = 4;
    rows.bits.assign(8, 0);
    rows.bits[0] = 0xF0; // four copper pixels in the first row
    PlotContext plot;
    ASSERT_NE(plot.Init(kPlotRaster, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    // Asking for the raster's own 8 x 2 size means that no pixels are merged, so each thumbnail
    // pixel shows one raster pixel.
    const QImage t = plot.MakeThumbnail(8, 2);
    ASSERT_FALSE(t.isNull());
    // The mask takes the alpha byte away, so only the colour is compared. Set bits come out black
    // and clear ones almost white.
    EXPECT_EQ(t.pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(t.pixel(5, 0) & 0xFFFFFF, 0xFDFDFDu);
    EXPECT_EQ(t.pixel(0, 1) & 0xFFFFFF, 0xFDFDFDu);
    // A zero width gives a null image, which callers have to check for before they use it.
    EXPECT_TRUE(plot.MakeThumbnail(0, 5).isNull());
}

TEST_F(Drawers, VectorTextWidthsByPathKind) {
    RecordingPass pass;
    auto text = std::make_unique<FakeText>();
    for (int32_t kind : {1, 3}) {
        FakeText::Path p{kind, {}, 0};
        // The kind also scales the x coordinates, so the lines run from 0.1 to 0.2 and from 0.3 to
        // 0.6. They stay apart and can't be joined into one stroke.
        p.stream.Line(0.1 * kind, 0.1, 0.2 * kind, 0.1);
        text->paths.push_back(std::move(p));
    }
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.vectorText = MakeVectorTextAttachment(std::move(text));
    ViewState view = OnePixelPerDot(&pass.canvas);
    view.RouteToolDots = 8;
    plot.SetView(view, 8);
    PolylineBuffer::Begin();
    plot.DrawVectorText(true);
    PolylineBuffer::FlushContinue();
    // The calls come in the order of the paths, so index 0 belongs to kind 1 and index 1 to kind
    // 3.
    ASSERT_EQ(pass.canvas.Calls().size(), 2u) << pass.canvas.Describe();
    EXPECT_EQ(pass.canvas.Calls()[0].penWidth, 8); // kind 1: the tool width
    EXPECT_EQ(pass.canvas.Calls()[1].penWidth, 0); // kind 3: a thin line even in the wide pass
    EXPECT_EQ(pass.canvas.Calls()[0].penColor, ColorMapColour("Tool path Top"));
}

TEST_F(Drawers, PnpScreenRectUsesTheColumnsPresent) {
    ComponentListReader list("parts.csv", 0, 0);
    ComponentRecord a = Component("R1", 0.1, -0.1, 'T', 0);
    ComponentRecord b = Component("R2", 0.3, -0.2, 'T', 0);
    a.midX = b.midX = 5.0; // Mid is not a column of this list: never used
    list.AddRecord(a);
    list.AddRecord(b);
    list.columnsRead = kColumnDesignator | kColumnRefX | kColumnRefY | kColumnAngle;
    // A selection is recorded with the number of the object it belongs to, here 7. Asking for
    // object 8 must find nothing and leave the count at 0.
    list.MarkSelected("R1", 0, 7);
    list.MarkSelected("R2", 1, 7);
    RecordingCanvas canvas;
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.pnpList = &list;
    plot.SetView(OnePixelPerDot(&canvas), 20);
    int32_t rect[4] = {0, 0, 0, 0};
    int32_t count = 0;
    EXPECT_FALSE(plot.GetPnpScreenRect(rect, &count, 8)); // another object's selection
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(plot.GetPnpScreenRect(rect, &count, 7));
    EXPECT_EQ(count, 2);
    const ScreenPoint r1 = plot.World(0.1, -0.1), r2 = plot.World(0.3, -0.2);
    EXPECT_EQ(rect[0], r1.x);
    EXPECT_EQ(rect[2], r2.x);
    // World y grows upwards and screen y downwards here would be a wrong reading: the component at
    // -0.2 gives the smaller screen y, so it sets the top edge and the one at -0.1 the bottom
    // edge.
    EXPECT_EQ(rect[1], r2.y);
    EXPECT_EQ(rect[3], r1.y);
    // The count is added to and not reset, so a caller going through several layers must clear it
    // once at the start: 2 from the first call and 2 more give 4.
    ASSERT_TRUE(plot.GetPnpScreenRect(rect, &count, 7)); // a second layer adds to the count
    EXPECT_EQ(count, 4);
}

TEST_F(Drawers, PnpComponentsFarOutsideTheViewAreLeftOut) {
    // p = 1 pixel per mil: text height t = 40, reach h = 10 t + 100 = 500 pixels.
    for (const auto& [offset, drawn] : {std::pair{500, true}, std::pair{501, false}}) {
        RecordingPass pass;
        BoardViewClientRect = {0, 0, 100, 100};
        ComponentListReader list("parts.csv", 0, 0);
        list.AddRecord(Component("U9", 0, 0, 'T', 0));
        list.columnsRead = kColumnDesignator | kColumnMidX | kColumnMidY | kColumnAngle;
        PlotContext plot;
        plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
        plot.pnpList = &list;
        ViewState view = OnePixelPerDot(&pass.canvas);
        plot.SetView(view, 20);
        // The screen position of the world origin is taken first, because the plot may shift it.
        // Dividing the remaining pixels by 1000 gives inches, so the anchor ends up at x = 100 +
        // offset, just beyond the 100-pixel view.
        const ScreenPoint at = plot.World(0, 0);
        list.records[0].midX =
            (100 + offset - at.x) / 1000.0; // the anchor lies offset pixels right of the view
        PolylineBuffer::Begin();
        plot.DrawPnpComponents(0);
        PolylineBuffer::FlushContinue();
        // The limit is inclusive: a component 500 pixels outside is still drawn, and one at 501 is
        // not.
        EXPECT_EQ(!pass.canvas.Calls().empty(), drawn) << offset;
    }
    // The client rectangle is global, so it is set back to a full-size view for the tests that
    // follow.
    BoardViewClientRect = {0, 0, 1920, 1080};
}
