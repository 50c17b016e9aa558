// The insert commands: the files they write, where the import puts them, their limits and the
// values of their dialogs.
#include "tests/base/TempFolder.h"
#include "tests/board/BoardModelFixture.h"

#include "board/StrokeText.h"
#include "formats/Excellon.h"
#include "project/InsertCommands.h"
#include "project/MainSettings.h"
#include "project/ProjectFile.h"

#include <filesystem>

namespace {

// These tests cover the insert commands at three levels: the exact text of the generated files,
// the objects an insert leaves on the desk, and the parsing and formatting behind the dialogs. A
// placement test calls an insert with a point in inches and then reads the result from the global
// ProjectObjectList, whose positions are in thousandths. Tests of file text and dialog values need
// no board model and use plain TEST. A last test draws the generated Gerber text with gerbv and
// compares it with our own drawing.
class InsertCommandsTest : public BoardModelTest {};

// Gives -1 for an object with no document, with a document that is no drill file, or with an empty
// tool list. No real diameter is negative, so a caller's comparison fails instead of reading
// through a null pointer.
double DrillDiameter(const ProjectObject* o) {
    const ExcellonReader* r = o->document ? o->document->Drill() : nullptr;
    if (r == nullptr || r->tools() == nullptr || r->tools()->Count() < 1)
        return -1;
    DrillTool t{};
    r->tools()->GetAt(0, &t);
    return t.diameter;
}

TEST(InsertFiles, ContentsAreByteExact) {
    // Each file kind has its own number of decimals: six for the hole, four for the pad, five for
    // the target mark.
    EXPECT_EQ(HoleFileContent(0.0394), "M48\nINCH\n%\nT01C0.039400\nX+000000Y+000000\nM30\n");
    EXPECT_EQ(PadFileContent(0.06),
              "G04 VkCNC RS274X GERBER FILE*\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0600*%\n"
              "G54D10*\nX+0Y+0D03*\nM00*\n");
    // In the macro $1 is the diameter and $2 the angle. For 0.12 the disc is 0.06 across, the
    // cleared centre 0.06 - 0.02 = 0.04, and the two crossed bars are 0.12 long and 0.01 wide. The
    // clearing circle must come before the bars, or it would erase their crossing.
    EXPECT_EQ(
        TargetMarkFileContent(0.12, 45),
        "G04 VkCNC RS274X GERBER FILE*\n%FSLAX24Y24*%\n%MOIN*%\n%AMTARGET_VkCNC*0  Round-cornered rectangle "
        "*\r\n0 PARAMS: <diameter>,<angle>*\r\n1,1,$1/2,0.0000,0.0000*\r\n1,0,$1/2-$1/6,0.0000,0.0000*\r\n"
        "21,1,$1,$1/12,0.0000,0.0000,$2+0.0*\r\n21,1,$1,$1/12,0.0000,0.0000,$2+90.0*%\r\n"
        "%ADD10TARGET_VkCNC,0.12000X45.00000*%G54D10*\nX+0Y+0D03*\nM00*\n");
}

TEST_F(InsertCommandsTest, HoleLandsAtTheClickPoint) {
    // The size argument is a radius: half of 0.0394 goes in and the file's tool has the full
    // 0.0394.
    ASSERT_TRUE(InsertHoleAt({}, 0.0394 * 0.5, 2.0, 3.0));
    ProjectObject* o = ProjectObjectList.At(0);
    ASSERT_NE(o, nullptr);
    // The object's position is its corner, not its centre, so the radius comes off the click
    // point: (2.0 - 0.0197) x 1000 = 1980.3, less the RouteToolDots allowance.
    EXPECT_DOUBLE_EQ(o->x, (2.0 - 0.0197) * 1000 - LiveViewState.RouteToolDots);
    EXPECT_DOUBLE_EQ(o->y, (3.0 - 0.0197) * 1000 - LiveViewState.RouteToolDots);
    EXPECT_DOUBLE_EQ(DrillDiameter(o), 0.0394);
    EXPECT_NE(o->fileName.find("Hole C-0.039"), std::string::npos);
}

TEST_F(InsertCommandsTest, SizesThatPrintAlikeKeepTheirOwnFilesThroughSaveAndReopen) {
    int undoSteps = 0;
    InsertHost host;
    host.pushUndo = [&](int kind) {
        EXPECT_EQ(kind, kUndoInsertHole);
        ++undoSteps;
    };
    // 0.031 and 0.0313 are both 0.031 at three decimals. If the name were built from that alone,
    // the second insert would overwrite the first one's file, and both holes would reopen at
    // 0.0313.
    ASSERT_TRUE(InsertHoleAt(host, 0.031 / 2, 1.0, 1.0));
    ASSERT_TRUE(InsertHoleAt(host, 0.0313 / 2, 2.0, 1.0));
    EXPECT_EQ(undoSteps, 2);
    ASSERT_NE(ProjectObjectList.At(0)->fileName, ProjectObjectList.At(1)->fileName);
    TempFolder folder;
    const std::string project = folder.Path() + "/holes.PNJ";
    ASSERT_TRUE(SaveProjectFile(project, false));
    // The list is emptied first, so the sizes below can come only from the files the project
    // refers to.
    DeleteAllProjectObjects();
    ASSERT_TRUE(LoadProjectFile(project, false).ok);
    std::vector<double> sizes;
    for (ProjectObject* o : ProjectObjectList)
        sizes.push_back(DrillDiameter(o));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_DOUBLE_EQ(sizes[0], 0.031);
    EXPECT_DOUBLE_EQ(sizes[1], 0.0313);
}

TEST_F(InsertCommandsTest, PadMakesCopperOnBothSidesAndAHole) {
    ASSERT_TRUE(InsertThroughHolePadAt({}, 0.02, 0.08, 3.0, 2.0));
    int gerbers = 0, drills = 0;
    for (ProjectObject* o : ProjectObjectList) {
        if (o->document->Drill() != nullptr)
            ++drills;
        else
            ++gerbers;
    }
    EXPECT_EQ(gerbers, 2);
    EXPECT_EQ(drills, 1);
}

TEST_F(InsertCommandsTest, EveryInsertRefusesAtTheObjectLimit) {
    // Blank objects are enough, since the limit is on the number of objects and not on their
    // content.
    for (int i = 0; i < kMaxInsertObjects; ++i)
        ASSERT_NE(AddProjectObject(std::make_unique<ProjectObject>()), nullptr);
    int undoSteps = 0;
    InsertHost host;
    host.pushUndo = [&](int) { ++undoSteps; };
    EXPECT_FALSE(InsertHoleAt(host, 0.02, 1, 1));
    EXPECT_FALSE(InsertThroughHolePadAt(host, 0.02, 0.06, 1, 1));
    EXPECT_FALSE(InsertTargetMarkAt(host, 0.1, 0, 1, 1));
    EXPECT_FALSE(InsertTargetFileAt(host, "x.VKF", 1, 1));
    // A refusal has to come before pushUndo, or the user would get an undo step that changes
    // nothing.
    EXPECT_EQ(undoSteps, 0);
    EXPECT_EQ(ProjectObjectList.count, kMaxInsertObjects);
}

TEST_F(InsertCommandsTest, VectorTextBecomesAKind8Object) {
    TempFolder folder;
    const std::string path = folder.Path() + "/t.PNC";
    ASSERT_TRUE(WriteVectorTextFile(path, u"AB", VectorTextParams{}));
    ProjectObject* o = InsertVectorTextObject(path, 1.0, 2.0, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, kLayerVectorText);
    // The point is only scaled by 1000 here; unlike the hole, the text is not shifted by a radius
    // or a tool allowance.
    EXPECT_EQ(o->x, 1000.0);
    EXPECT_EQ(o->y, 2000.0);
    EXPECT_EQ(InsertVectorTextObject(folder.Path() + "/missing.PNC", 1.0, 2.0, 0), nullptr);
}

TEST(InsertDialogs, ListsAndTypedValues) {
    const auto drills = InsertDrillDiameters();
    EXPECT_EQ(drills.size(), 53u);
    EXPECT_DOUBLE_EQ(drills.front(), 0.008);
    EXPECT_DOUBLE_EQ(drills.back(), 0.125);
    const auto pads = InsertPadDiameters();
    ASSERT_EQ(pads.size(), 28u);
    EXPECT_NEAR(pads[6], 0.050, 1e-9);
    EXPECT_NEAR(pads[7], 0.060, 1e-9);
    EXPECT_NEAR(pads[12], 0.125, 1e-9);
    EXPECT_NEAR(pads.back(), 0.500, 1e-9);

    // The result is in mil whatever unit was typed: 1 / 0.0254 = 39.37.
    EXPECT_NEAR(ParseInsertLengthMil("1.0000 mm", true), 39.37, 0.01);
    struct Case {
        const char *hole, *pad;
        double wantHole, wantPad;
    };
    // A bare number is taken as mil when the last argument is false, so "20" gives 0.020. The pad
    // "2501" is beyond its limit and falls back to the initial 0.06, just as the hole does in the
    // row above.
    const Case cases[] = {
        {"40 mil", "30 mil", 0.040, 0.040},   // a pad under the hole becomes the hole
        {"251 mil", "60 mil", 0.0394, 0.060}, // a hole beyond the limit keeps the initial one
        {"20", "2501", 0.020, 0.06},
    };
    for (const Case& c : cases) {
        const ThroughHoleChoice r = ResolveThroughHole(c.hole, c.pad, 0.0394, 0.06, false);
        EXPECT_NEAR(r.hole, c.wantHole, 1e-12) << c.hole;
        EXPECT_NEAR(r.pad, c.wantPad, 1e-12) << c.pad;
    }
    EXPECT_EQ(FormatInsertLength(0.0394, false), "39.40 mil");
    EXPECT_EQ(FormatInsertLength(0.0394, true), "1.0008 mm");
    double tab = 0;
    EXPECT_TRUE(ParseBreakoutTab("20.0 mil", false, tab));
    EXPECT_DOUBLE_EQ(tab, 0.02);
    EXPECT_FALSE(ParseBreakoutTab("0.5", false, tab));
    // The formatter takes mil while ParseBreakoutTab returns inches: 19.7 x 0.0254 = 0.50038,
    // shown as 0.500.
    EXPECT_EQ(FormatBreakoutTab(19.7, true), "0.500 mm");
}

TEST(InsertDialogs, TargetFolderListing) {
    TempFolder folder;
    const std::string f = folder.Path();
    WriteText(f + "/Target 3.VKF", std::string(100, 'x'));
    WriteText(f + "/small.VKF", std::string(9, 'x'));
    // 8001 bytes is one too many and the 8000 of the next file still passes. Nine bytes are too
    // few, the extension matches in either case, and a folder with the right extension is not
    // listed.
    WriteText(f + "/large.VKF", std::string(8001, 'x'));
    WriteText(f + "/edge.vkf", std::string(8000, 'x'));
    WriteText(f + "/other.GBR", std::string(100, 'x'));
    std::filesystem::create_directory(f + "/folder.VKF");
    auto names = ListTargetFiles(f);
    // A directory listing has no guaranteed order. Sorting by byte value puts the capital T before
    // the small e.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Target 3", "edge"}));
    // The folder, the extension and the case of the stored path are ignored in the match. A name
    // that is not found selects entry 0.
    EXPECT_EQ(SelectTargetEntry(names, "/x/Fiducial/EDGE.VKF"), 1);
    EXPECT_EQ(SelectTargetEntry(names, "none"), 0);
}

TEST(InsertDialogs, ShippedTargetsAreOurTargetMarks) {
    const std::string folder = std::string(VK_SOURCE_DIR) + "/data/Fiducial";
    const auto names = ListTargetFiles(folder);
    EXPECT_FALSE(names.empty());
    for (const std::string& n : names) {
        // Skips the seven characters of "Target " to reach the size in millimetres: "Target 3"
        // gives 3, and 3 / 25.4 = 0.1181 inch.
        const double mm = std::strtod(n.c_str() + 7, nullptr);
        EXPECT_EQ(ReadText(folder + "/" + n + ".VKF"), TargetMarkFileContent(mm / 25.4, 0)) << n;
    }
}

TEST(InsertDialogs, UseOriginSuspensionsNest) {
    // The setting is global and this test has no fixture to reset it, so it is put back by hand at
    // the end.
    const bool saved = CurrentSettings.UseOrigin;
    CurrentSettings.UseOrigin = true;
    SuspendUseOrigin();
    SuspendUseOrigin();
    EXPECT_FALSE(CurrentSettings.UseOrigin);
    RestoreUseOrigin();
    // The first restore already brings the value back, even after two suspensions; the second one
    // leaves it alone.
    EXPECT_TRUE(CurrentSettings.UseOrigin);
    RestoreUseOrigin();
    EXPECT_TRUE(CurrentSettings.UseOrigin);
    CurrentSettings.UseOrigin = saved;
}

} // namespace

#include "GerberCompare.h"

namespace {

// gerbv draws the pad and the target mark (ring, clear centre, bars at the angle) as our layer
// engine does.
TEST(InsertFiles, GerbvDrawsPadAndTargetAsWeDo) {
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    TempFolder folder;
    const std::pair<std::string, std::string> files[] = {
        {"pad", PadFileContent(0.08)},
        {"target", TargetMarkFileContent(0.3, 0)},
        {"target-30", TargetMarkFileContent(0.3, 30)},
    };
    for (const auto& [name, content] : files) {
        const std::string path = folder.Path() + "/" + name + ".gbr";
        WriteText(path, content);
        const GerberComparison c = CompareWithGerbv(path, 1000);
        ASSERT_TRUE(c.rendered && c.reference) << name;
        // Two blank pictures would agree perfectly, so the reference must have something drawn in
        // it before the agreement counts.
        EXPECT_GT(c.referenceLit, 100) << name;
        EXPECT_LE(c.BeyondEdgeFraction(), 0.01) << name;
        EXPECT_EQ(c.thickSpots, 0) << name;
    }
}

} // namespace
