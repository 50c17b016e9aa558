// Panelization: the copy count and validity rules, the fiducial places, apply and undo as one
// step, grouping on close, and a corpus board panelized, saved and reopened.
#include "tests/base/TempFolder.h"
#include "tests/board/BoardModelFixture.h"

#include "board/ObjectGroup.h"
#include "project/DeskEditing.h"
#include "project/Panelization.h"
#include "project/ProjectFile.h"

#include <cmath>
#include <set>

namespace {

// These tests follow a panel request from its numbers to the copies on the desk.
// ComputePanelCopies sets the copy counts and the valid flag, ApplyPanelizationSteps then clones
// the selected objects, and GroupPanelizedObjects joins the result. Sizes and pitches are in
// inches, object positions in thousandths. The request built here uses mode 1, where the counts
// come from the panel size; in mode 0 the caller gives them. Its pitch is board size plus gap, and
// the borders leave 10.8 - 0.5 = 10.3 by 7.8 - 0.5 = 7.3 inches for boards.
PanelizationRequest PanelRequest(double objW, double objH) {
    PanelizationRequest r;
    r.mode = 1;
    r.panelSizeX = 10.8;
    r.panelSizeY = 7.8;
    r.borderX = r.borderY = 0.25;
    r.distanceX = r.distanceY = 0.15;
    r.pitchX = objW + r.distanceX;
    r.pitchY = objH + r.distanceY;
    return r;
}

TEST(PanelCopies, ExampleAndValidityTable) {
    PanelizationRequest r = PanelRequest(2.0, 1.5);
    ComputePanelCopies(r, 1, 1);
    // Across, four boards take 4 x 2.0 + 3 x 0.15 = 8.45 of the 10.3 inches, and a fifth would
    // need 10.6. Down, four take 6.45 of 7.3, and a fifth would need 8.1.
    EXPECT_EQ(r.copiesX, 4);
    EXPECT_EQ(r.copiesY, 4);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(PanelCopiesLabel(r, 1), "4 x 4 = 16 (16)");

    struct Case {
        const char* name;
        int32_t mode, nx, ny, flags, selected, objects;
        double objW;
        bool valid;
    };
    // A single copy is worth making only in mode 0 and with a fiducial flag set. In the first row
    // a second board would need 12.15 inches across and 8.15 down, so the panel gives 1 x 1, and
    // the flags do not rescue it. The last two rows differ only in the objects already present: 20
    // selected objects add 20 x 99 = 1980, so 35 + 1980 = 2015 passes and 100 + 1980 = 2080 does
    // not.
    const Case cases[] = {
        {"panel giving 1 x 1 even with fiducials", 1, 0, 0, 3, 1, 1, 6.0, false},
        {"copies 1 x 1 without fiducials", 0, 1, 1, 0, 1, 1, 2.0, false},
        {"copies 1 x 1 with marks", 0, 1, 1, 1, 1, 1, 2.0, true},
        {"copies 2 x 1", 0, 2, 1, 0, 1, 1, 2.0, true},
        {"copies 0 x 3", 0, 0, 3, 0, 1, 1, 2.0, false},
        {"too many objects", 0, 10, 10, 0, 20, 100, 2.0, false},
        {"just under the limit", 0, 10, 10, 0, 20, 35, 2.0, true},
    };
    for (const Case& c : cases) {
        PanelizationRequest q = PanelRequest(c.objW, 4.0);
        q.mode = c.mode;
        q.copiesX = c.nx;
        q.copiesY = c.ny;
        q.fiducialFlags = c.flags;
        ComputePanelCopies(q, c.selected, c.objects);
        EXPECT_EQ(q.valid, c.valid) << c.name;
        if (!c.valid) {
            EXPECT_EQ(PanelCopiesLabel(q, c.selected), "Invalid settings!") << c.name;
        }
    }
}

// The last board of a row needs no gap after it: boards that fill the panel's inner width exactly
// with the gaps between them fit, one board more than a count with a gap per board gives.
TEST(PanelCopies, FitToPanelCountsNoGapAfterTheLastBoard) {
    struct Case {
        double objW, objH;
        int32_t copiesX, copiesY;
    };
    // Inner panel 10.3 x 7.3 in, gaps 0.15 in.
    const Case cases[] = {
        {1.94, 1.5, 5, 4},  // 5 x 1.94 + 4 x 0.15 = 10.3: on the boundary across
        {2.0, 1.34, 4, 5},  // 5 x 1.34 + 4 x 0.15 = 7.3: on the boundary down
        {1.95, 1.35, 4, 4}, // a hundredth over both
    };
    // On the boundary the count is a division that comes out whole: (10.3 + 0.15) / (1.94 + 0.15)
    // = 5. In doubles such a quotient can land a hair below 5, and plain truncation would then
    // lose a board, so these rows guard the rounding.
    for (const Case& c : cases) {
        PanelizationRequest r = PanelRequest(c.objW, c.objH);
        ComputePanelCopies(r, 1, 1);
        EXPECT_EQ(r.copiesX, c.copiesX) << c.objW << " x " << c.objH;
        EXPECT_EQ(r.copiesY, c.copiesY) << c.objW << " x " << c.objH;
    }
}

TEST(PanelCopies, FiducialPlaces) {
    PanelizationRequest r = PanelRequest(2.0, 1.5);
    // The places depend on the copy counts, so these must be computed first; here they are 4 x 4.
    ComputePanelCopies(r, 1, 1);
    r.xMin = 1.0;
    r.xMax = 3.0;
    r.yMin = 1.0;
    r.yMax = 2.5;
    r.markOffsetX = r.markOffsetY = 0.1;
    r.holeOffsetX = r.holeOffsetY = 0.2;
    // Panel: used 4 x 2.15 - 0.15 = 8.45 by 4 x 1.65 - 0.15 = 6.45; B = 10 - 2.5 = 7.5.
    const double left = 1.0 + 0.25 - (10.8 - 8.45) * 0.5, bottom = 7.5 + 0.25 - (7.8 - 6.45) * 0.5;
    // The panel is centred on the block of copies. That gives left = 1.25 - 1.175 = 0.075, bottom
    // = 7.75 - 0.675 = 7.075, right = 10.375 and top = 14.375.
    const double right = left + 10.3, top = bottom + 7.3;
    const auto marks = PanelFiducialPlaces(r, false, 10.0, 1000.0);
    ASSERT_EQ(marks.size(), 6u);
    // The order is part of the check: the middles of the left and right sides, then the left
    // corners from bottom to top, then the right corners.
    const std::vector<PanelPoint> want = {{left - 0.1, (top + bottom) / 2}, {right + 0.1, (top + bottom) / 2},
                                          {left - 0.1, bottom - 0.1},       {left - 0.1, top + 0.1},
                                          {right + 0.1, bottom - 0.1},      {right + 0.1, top + 0.1}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(marks[i].x, want[i].x, 1e-9) << i;
        EXPECT_NEAR(marks[i].y, want[i].y, 1e-9) << i;
    }
    // Without a panel the places are measured from the block of copies itself, with no border and
    // no centring: the left ones at 1.0 - 0.2 = 0.8, the right ones at 1.0 + 8.45 + 0.2 = 9.65.
    r.mode = 0;
    const auto holes = PanelFiducialPlaces(r, true, 10.0, 1000.0);
    EXPECT_NEAR(holes[0].x, 1.0 - 0.2, 1e-9);
    EXPECT_NEAR(holes[5].x, 1.0 + 8.45 + 0.2, 1e-9);
    EXPECT_NEAR(holes[5].y, 7.5 + 6.45 + 0.2, 1e-9);
    EXPECT_NEAR(holes[2].y, 7.5 - 0.2, 1e-9);
}

// Adds an editor with a working undo and one selected Gerber object, one inch from each desk axis,
// to the board model.
class PanelizationTest : public BoardModelTest {
protected:
    void SetUp() override {
        BoardModelTest::SetUp();
        ASSERT_TRUE(editor_.undo.Init(folder_.Path()));
        // The undo is connected to the real project save and load, so an undo in these tests goes
        // through project files as well as the object list.
        editor_.undo.host.saveProject = [](const std::string& path, bool selectedOnly) {
            return SaveProjectFile(path, selectedOnly);
        };
        editor_.undo.host.loadProject = [](const std::string& path, bool keep) {
            return LoadProjectFile(path, keep).ok;
        };
        auto a = std::make_unique<ProjectObject>();
        ASSERT_EQ(a->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
        ProjectObject* o = AddProjectObject(std::move(a));
        o->SetPosition(1000, 1000, false);
        o->Refresh();
        // Panelizing copies the selection, so without this there would be nothing to copy.
        o->selected = 1;
    }
    void TearDown() override {
        // The undo is closed while its folder still exists and before the base class takes down
        // the board model.
        editor_.undo.Shutdown();
        BoardModelTest::TearDown();
    }
    TempFolder folder_;
    DeskEditor editor_;
};

TEST_F(PanelizationTest, ApplyAndUndoAreOneStepAndCloseGroups) {
    std::set<const ProjectObject*> unselected; // none: the only object is selected
    PanelizationRequest r;
    r.mode = 0;
    r.copiesX = 3;
    r.copiesY = 2;
    r.pitchX = 1.5;
    r.pitchY = 1.25;
    int32_t count = 0;
    // Fills the bounds of the request and counts the selected objects on the way.
    ASSERT_TRUE(PanelSelectionBounds(count, r.xMin, r.xMax, r.yMin, r.yMax));
    EXPECT_EQ(count, 1);
    ComputePanelCopies(r, 1, 1);
    ASSERT_TRUE(r.valid);
    PanelizationHost host;
    host.editor = &editor_;
    host.deskHeight = 10;
    host.resY = 1000;
    const int before = editor_.undo.UndoCount();
    ASSERT_TRUE(ApplyPanelizationSteps(r, host));
    // Five clones are made, yet the user must be able to take them back with one undo.
    EXPECT_EQ(editor_.undo.UndoCount(), before + 1);
    ASSERT_EQ(ProjectObjectList.count, 6);
    const ProjectObject* source = ProjectObjectList.At(0);
    std::set<std::pair<double, double>> places;
    // Offsets from the source are rounded to whole dots so that they can be compared exactly. Two
    // copies on the same place would merge in the set and leave fewer than six entries.
    for (ProjectObject* o : ProjectObjectList)
        places.emplace(std::round(o->x - source->x), std::round(o->y - source->y));
    // The pitches of 1.5 and 1.25 inches at 1000 dots per inch.
    const std::set<std::pair<double, double>> want = {{0, 0},    {1500, 0},    {3000, 0},
                                                      {0, 1250}, {1500, 1250}, {3000, 1250}};
    EXPECT_EQ(places, want);
    // The source stays the only selected object.
    int selected = 0;
    for (ProjectObject* o : ProjectObjectList)
        selected += o->selected;
    EXPECT_EQ(selected, 1);

    GroupPanelizedObjects(editor_, unselected);
    ObjectGroup* g = FindTopGroupOfObject(ProjectObjectList.At(0));
    ASSERT_NE(g, nullptr);
    for (ProjectObject* o : ProjectObjectList)
        EXPECT_EQ(FindTopGroupOfObject(o), g);

    // One undo is enough even after the grouping: it leaves only the source.
    ASSERT_TRUE(editor_.undo.Undo());
    int left = 0;
    for (ProjectObject* o : ProjectObjectList)
        left += o != nullptr;
    EXPECT_EQ(left, 1);
}

TEST_F(PanelizationTest, SelectionPastTheDeskStepsBackAWholePitch) {
    ProjectObject* o = ProjectObjectList.At(0);
    o->SetPosition(1000, 9500, false); // reaches below the desk's 10 inch
    o->Refresh();
    // One inch further down would lie still more outside the desk, so the copy is expected 1000
    // dots above its source instead. The return value is the number of clones made.
    ASSERT_EQ(editor_.CloneSelectedAt(0, 1.0), 1);
    ProjectObject* copy = ProjectObjectList.At(1);
    ASSERT_NE(copy, nullptr);
    EXPECT_DOUBLE_EQ(copy->y - o->y, -1000.0);
}

} // namespace

#include "project/LayerImport.h"

#include <filesystem>

namespace {

// The protel-pnp board panelized 3 x 2, saved and reopened: six copies at the pitch.
TEST_F(PanelizationTest, CorpusBoardPanelizedSavedAndReopened) {
    const std::filesystem::path gerbers = std::filesystem::path(VK_CORPUS_DIR) / "gerber/gerbv/protel-pnp";
    if (!std::filesystem::exists(gerbers))
        GTEST_SKIP() << "corpus board absent";
    // Removes the object added by SetUp, so that only the imported board is panelized.
    DeleteAllProjectObjects();
    // Enlarges the desk to 30 x 30 inches to give the copies room, since a copy past the edge is
    // stepped back as in the test above. Inches and dots are separate fields and have to be
    // changed together, at 1000 dots per inch.
    LiveViewState.DeskWidth = 30;
    LiveViewState.DeskWidthDots = 30000;
    LiveViewState.DeskHeight = 30;
    LiveViewState.DeskHeightDots = LiveViewState.ExtDeskHeightDots = 30000;
    LayerImportSet set;
    const auto layer = [&](const char* ext) {
        return (gerbers / (std::string("SE_SG_IF_V2.") + ext)).string();
    };
    set.top = layer("GTL");
    set.bottom = layer("GBL");
    set.mechanical = layer("GM1");
    LayerImportResult result;
    ASSERT_TRUE(ImportLayerSet(set, result, {}));
    ASSERT_EQ(result.created.size(), 3u);
    // All three layers are selected, so the bounds cover the whole board and each copy gets its
    // full set of layers.
    for (ProjectObject* o : ProjectObjectList)
        o->selected = 1;
    PanelizationRequest r;
    int32_t count = 0;
    ASSERT_TRUE(PanelSelectionBounds(count, r.xMin, r.xMax, r.yMin, r.yMax));
    r.mode = 0;
    r.copiesX = 3;
    r.copiesY = 2;
    r.distanceX = r.distanceY = 0.15;
    // The pitch is taken from the measured bounds, so neighbouring boards lie 0.15 inch apart
    // whatever the size of the board.
    r.pitchX = r.xMax - r.xMin + r.distanceX;
    r.pitchY = r.yMax - r.yMin + r.distanceY;
    ComputePanelCopies(r, count, 0);
    ASSERT_TRUE(r.valid);
    PanelizationHost host;
    host.editor = &editor_;
    host.deskHeight = LiveViewState.DeskHeight;
    host.resY = 1000;
    ASSERT_TRUE(ApplyPanelizationSteps(r, host));
    TempFolder folder;
    const std::string project = folder.Path() + "/panel.PNJ";
    ASSERT_TRUE(SaveProjectFile(project, false));
    // Clears the desk, so that the positions below come from the saved project.
    DeleteAllProjectObjects();
    ASSERT_TRUE(LoadProjectFile(project, false).ok);
    std::vector<std::pair<double, double>> tops;
    // Each copy has one top layer, so counting the .GTL objects counts the boards: 3 x 2 = 6.
    for (ProjectObject* o : ProjectObjectList)
        if (o->fileName.find(".GTL") != std::string::npos)
            tops.emplace_back(o->x, o->y);
    ASSERT_EQ(tops.size(), 6u);
    // Sorted by x and then y, the first entry is the corner board from which the others are
    // measured.
    std::sort(tops.begin(), tops.end());
    const double px = r.pitchX * 1000, py = r.pitchY * 1000;
    std::set<std::pair<long, long>> steps;
    // Offsets are counted in hundredths of a pitch and rounded, so a place may be off by half a
    // hundredth of a pitch; the third column comes out as 200.
    for (const auto& [x, y] : tops)
        steps.emplace(std::lround((x - tops.front().first) / px * 100),
                      std::lround((y - tops.front().second) / py * 100));
    const std::set<std::pair<long, long>> want = {{0, 0},     {0, 100}, {100, 0},
                                                  {100, 100}, {200, 0}, {200, 100}};
    EXPECT_EQ(steps, want);
}

} // namespace
