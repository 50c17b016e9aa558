// The frame of a layer (what selects it, what Select All outlines and what a click hits) is what
// the layer draws: on the demo board the drill and placement-list layers lie inside the board,
// their frames fit their holes and components, and nothing reaches past the board's layers.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "base/KeyedArray.h"
#include "board/AttachedData.h"
#include "board/BoardGlobals.h"
#include "board/LayerDocument.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "mainwindow/VkCNCu.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The test loads this project, works out from the drill hits and the placed components which box
// each layer should fill, and compares it with the frame the layer reports. The expected box is
// gathered in desk inch and turned into dots by DotsBox, so it does not rest on the frame code
// being tested.
const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

class LayerFrames : public ProjectWindowTest {
protected:
    // The check comes before the base SetUp, so a missing project skips the test without preparing
    // the window fixture.
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
    }
};

// The box of points given in machine-desk inch (Y up), in desk dots (Y down).
struct DotsBox {
    // The box starts inside out, so the first Add sets all four edges; a box that got no point
    // stays inside out and cannot match a frame.
    double x1 = 1e18, y1 = 1e18, x2 = -1e18, y2 = -1e18;
    // Takes a centre and half extents in inch. With 100 dots per inch and a desk 10 in high, (2,
    // 3) with half extents 0.05 gives x 195 to 205 and y 695 to 705, since y becomes (10 - 3) *
    // 100.
    void Add(double xInch, double yInch, double rx, double ry) {
        const double d = LiveViewState.RasterDpi;
        const double x = xInch * d, y = (LiveViewState.DeskHeight - yInch) * d;
        x1 = std::min(x1, x - rx * d);
        x2 = std::max(x2, x + rx * d);
        y1 = std::min(y1, y - ry * d);
        y2 = std::max(y2, y + ry * d);
    }
};

// The frame must lie the margin outside the drawn box on each side, within one dot for rounding. A
// frame that is too large fails just as one that is too small.
void ExpectFrame(const WorldRect& frame, const DotsBox& drawn, double margin) {
    EXPECT_NEAR(frame.x1, drawn.x1 - margin, 1.0);
    EXPECT_NEAR(frame.y1, drawn.y1 - margin, 1.0);
    EXPECT_NEAR(frame.x2, drawn.x2 + margin, 1.0);
    EXPECT_NEAR(frame.y2, drawn.y2 + margin, 1.0);
}

TEST_F(LayerFrames, DrillAndPlacementFramesAreWhatTheyDraw) {
    TFormCNC form;
    form.show();
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    // The border is given in inch, while frames are in dots.
    const double margin = BorderInch * LiveViewState.RasterDpi;
    WorldRect board{1e18, 1e18, -1e18, -1e18};
    ProjectObject* drill = nullptr;
    ProjectObject* placements = nullptr;
    for (ProjectObject* o : ProjectObjectList) {
        // Each object is refreshed with the current view before its bounds are read.
        o->Refresh(&LiveViewState);
        if (o->document->Drill() != nullptr)
            drill = o;
        else if (o->document->PnpList() != nullptr)
            placements = o;
        else if (o->document->PrimaryRaster() != nullptr && o->side == 0) {
            // The board is the union of the raster layers on side 0; drill and placement layers
            // are sorted out first, so they cannot widen the box they are measured against.
            WorldRect w;
            ASSERT_TRUE(o->GetWorldBounds(w, false));
            board = {std::min(board.x1, w.x1), std::min(board.y1, w.y1), std::max(board.x2, w.x2),
                     std::max(board.y2, w.y2)};
        }
    }
    ASSERT_NE(drill, nullptr);
    ASSERT_NE(placements, nullptr);

    // The holes where the drilling takes them.
    DotsBox holes;
    {
        PlotContext& plot = *drill->document->primaryPlot;
        // The element size must be that of DrillHit, as the hits are copied out of the array into
        // one.
        KeyedArray collected(sizeof(DrillHit), 1, 64);
        ASSERT_GT(plot.CollectDrillHits(false, &collected), 0);
        DrillHit hit;
        for (int32_t i = 0; i < collected.Count() && collected.GetAt(i, &hit); ++i) {
            const double r = hit.diameter * 0.5;
            holes.Add(hit.startX, hit.startY, r, r);
            // Both ends count, so a hit that runs from one point to another is covered over its
            // full length.
            holes.Add(hit.endX, hit.endY, r, r);
        }
    }
    // The components where the placing takes them, of the side shown.
    DotsBox parts;
    {
        PlotContext& plot = *placements->document->primaryPlot;
        ComponentListSource& list = *placements->document->PnpList();
        ComponentPlacement c;
        int32_t shown = 0;
        for (int32_t i = 0; i < list.ComponentCount() && list.ComponentAt(i, c); ++i) {
            const std::string designator(c.designator);
            ComponentPlacement at;
            int32_t columns = 0;
            // Components the plot does not give are left out of the box; for the others it fills
            // in the desk position and the columns the list has.
            if (!plot.GetPnpComponent(designator.c_str(), i, &at, false, &columns, nullptr))
                continue;
            ++shown;
            // A point counts only when the list has both of its columns: with an X column but no
            // Y, nothing is added.
            const auto has = [columns](int32_t x, int32_t y) { return (columns & x) && (columns & y); };
            if (has(kColumnMidX, kColumnMidY))
                parts.Add(at.midX, at.midY, 0, 0);
            if (has(kColumnRefX, kColumnRefY))
                parts.Add(at.refX, at.refY, 0, 0);
            if (has(kColumnPadX, kColumnPadY))
                parts.Add(at.padX, at.padY, 0, 0);
            // The body reaches half its size to either side of the middle point.
            if (has(kColumnSizeX, kColumnSizeY))
                parts.Add(at.midX, at.midY, at.sizeX * 0.5, at.sizeY * 0.5);
        }
        ASSERT_GT(shown, 0);
    }

    WorldRect frame;
    ASSERT_TRUE(drill->GetWorldBounds(frame, false));
    {
        SCOPED_TRACE("drill");
        ExpectFrame(frame, holes, margin);
        // Y grows downward in dots, so y2 is the lower edge.
        EXPECT_LE(frame.y2, board.y2) << "a click below the board selects no drill layer";
    }
    ASSERT_TRUE(placements->GetWorldBounds(frame, false));
    {
        SCOPED_TRACE("placements");
        ExpectFrame(frame, parts, margin);
        EXPECT_LE(frame.y2, board.y2) << "a click below the board selects no placement list";
        EXPECT_LE(frame.x2, board.x2);
    }
    // Set before close, so that closing does not wait for an answer.
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
