// Project objects, their list, bounds and screen rectangles, and object groups.
#include "BoardModelFixture.h"

#include "board/LayerLoadWorkers.h"
#include "board/ScreenRotation.h"

#include <cmath>
#include <numbers>

namespace {

// A listed object whose document is a layer of the given raster size, at (x, y).
ProjectObject* SizedObject(int32_t width, int32_t height, double x, double y) {
    // The size is written straight into the new object's document, so no file is read. At the
    // fixture's 0.1 pixels per dot, a width of 2000 shows as 200 pixels.
    auto o = std::make_unique<ProjectObject>();
    o->document->rasterWidth = width;
    o->document->rasterHeight = height;
    o->SetKind(kLayerGerber);
    o->SetPosition(x, y, false);
    return AddProjectObject(std::move(o));
}

// An object built from another uses the same document and adds one to its useCount, so copies cost
// no second layer.
ProjectObject* SharedCopy(const ProjectObject* source) {
    return AddProjectObject(std::make_unique<ProjectObject>(source));
}

} // namespace

using ObjectListTest = BoardModelTest;

// The limit is on listed objects, not on documents: one object and 4095 copies of it fill the list
// while sharing a single document.
TEST_F(ObjectListTest, HoldsAtMost4096ObjectsAndRefusesTheNext) {
    ProjectObject* first = SizedObject(10, 10, 0, 0);
    for (int i = 1; i < ProjectObjectTable::kMaxObjects; ++i)
        ASSERT_NE(SharedCopy(first), nullptr) << i;
    EXPECT_EQ(ProjectObjectList.count, 4096);
    auto extra = std::make_unique<ProjectObject>(first);
    // Takes the pointer by reference and empties it only when the object is accepted, so a refusal
    // loses nothing.
    EXPECT_EQ(RegisterProjectObject(extra), nullptr);
    EXPECT_NE(extra, nullptr); // still the caller's
    EXPECT_EQ(ProjectObjectList.count, 4096);
    // 4096 listed objects and the refused one, which still holds the document.
    EXPECT_EQ(first->document->useCount, 4097);
}

// useCount follows the number of objects on a document, and the document goes with the last of
// them. Index 0 is deleted three times because the later objects move down after each deletion.
TEST_F(ObjectListTest, DocumentLivesUntilItsLastObjectIsDeleted) {
    ProjectObject* a = SizedObject(10, 10, 0, 0);
    SharedCopy(a);
    SharedCopy(a);
    // A weak pointer watches the document without keeping it alive, which a shared one would do.
    std::weak_ptr<LayerDocument> doc = a->document;
    EXPECT_EQ(doc.lock()->useCount, 3);
    EXPECT_TRUE(DeleteProjectObjectAt(0, false));
    EXPECT_TRUE(DeleteProjectObjectAt(0, false));
    EXPECT_FALSE(doc.expired());
    EXPECT_EQ(doc.lock()->useCount, 1);
    EXPECT_TRUE(DeleteProjectObjectAt(0, false));
    EXPECT_TRUE(doc.expired());
}

// A refused deletion still raises changeCount when the list holds something, so a changed counter
// does not prove that the list changed. With an empty list even the counter stays.
TEST_F(ObjectListTest, IndexesOutOfRangeChangeOnlyTheCounter) {
    const int32_t before = ProjectObjectList.changeCount;
    EXPECT_FALSE(DeleteProjectObjectAt(0, false)); // empty list: nothing at all
    EXPECT_EQ(ProjectObjectList.changeCount, before);

    SizedObject(10, 10, 0, 0);
    SizedObject(10, 10, 0, 0);
    // Read after both additions, so that only the four refused deletions are counted.
    const int32_t listed = ProjectObjectList.changeCount;
    // 2 is the first index past the end of a list of two.
    for (const int32_t index : {2, 100, -1, -4097}) {
        EXPECT_FALSE(DeleteProjectObjectAt(index, false)) << index;
        EXPECT_EQ(ProjectObjectList.count, 2) << index;
    }
    EXPECT_EQ(ProjectObjectList.changeCount, listed + 4);
}

// Deleting an empty slot returns false, since there was no object to delete, yet the slot itself
// is closed: the count falls from 3 to 2 and the third object moves from index 2 to 1.
TEST_F(ObjectListTest, EmptySlotIsRemovedAndLaterObjectsMoveDown) {
    SizedObject(10, 10, 0, 0);
    SizedObject(10, 10, 0, 0);
    ProjectObject* third = SizedObject(10, 10, 0, 0);
    ProjectObjectList.entries[1].reset();
    EXPECT_FALSE(DeleteProjectObjectAt(1, false));
    EXPECT_EQ(ProjectObjectList.count, 2);
    EXPECT_EQ(ProjectObjectList.At(1), third);
}

// Each sized object draws two numbers, its own id and then its document's. If a has n, its
// document has n + 1 and b has n + 2.
TEST_F(ObjectListTest, IdsAndDocumentIdsShareOneCounter) {
    ProjectObject* a = SizedObject(10, 10, 0, 0);
    ProjectObject* b = SizedObject(10, 10, 0, 0);
    EXPECT_EQ(a->document->documentId, a->id + 1);
    EXPECT_EQ(b->id, a->id + 2);
}

// Turns about one centre add up to a single turn, here 0.3 + 0.4 = 0.7, so one angle and one
// centre are enough to undo them. Turns about different centres cannot be undone that way, and the
// object ends up away from where it began.
TEST_F(ObjectListTest, RotationsAboutOneCentreAreUndoneByReset) {
    ProjectObject* o = SizedObject(100, 100, 1000, 500);
    o->RotateAbout(0.3, 2000, 2000);
    o->RotateAbout(0.4, 2000, 2000);
    EXPECT_NEAR(o->angle, 0.7, 1e-12);
    o->ResetRotation();
    EXPECT_NEAR(o->x, 1000, 1e-9);
    EXPECT_NEAR(o->y, 500, 1e-9);
    EXPECT_EQ(o->angle, 0);

    o->RotateAbout(0.3, 2000, 2000);
    o->RotateAbout(0.4, 0, 0);
    o->ResetRotation();
    // More than one dot off, far beyond rounding, so the position really is not restored.
    EXPECT_GT(std::hypot(o->x - 1000, o->y - 500), 1.0);
}

// The stored centre shifts by the change in tool diameter, 10 - 8 = 2 mil, turned into dots at the
// view's resolution. At 2000 dpi this moves it from 3000 to 3004 on both axes before the turn of
// 0.5. The fixture's 1000 dpi would give only 2 dots.
TEST_F(ObjectListTest, ReapplyRotationConvertsTheToolDifferenceAtTheViewResolution) {
    LiveViewState.RasterDpi = 2000.0;
    ProjectObject* o = SizedObject(100, 100, 1000, 500);
    // Brings the changed resolution into the object's own view before the tool diameter there is
    // set by hand.
    o->Refresh(&LiveViewState);
    o->view.RouteToolMil = 10.0;
    ProjectToolDiameter = 8.0;
    o->resetAngle = 0.5;
    o->resetCentreX = 3000;
    o->resetCentreY = 3000;
    o->ReapplyRotation();
    // 2 mil at 2000 dpi are 4 dots.
    double ex = 1000, ey = 500;
    RotatePointAbout(0.5, ex, ey, 3004, 3004);
    EXPECT_NEAR(o->x, ex, 1e-9);
    EXPECT_NEAR(o->y, ey, 1e-9);
    // The view now holds the project's diameter, so the same difference is not applied a second
    // time.
    EXPECT_EQ(o->view.RouteToolMil, 8.0);
}

// An object remembers the outcome of its load, success or failure, and a repeated call with the
// same generation gives that outcome back without reading.
TEST_F(ObjectListTest, LoadInTheCurrentGenerationReadsNothing) {
    auto o = std::make_unique<ProjectObject>();
    ASSERT_EQ(o->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
    const int64_t before = LayerRasterisationCount();
    // The path does not exist, so a result of 1 can only come from the load already done.
    EXPECT_EQ(o->LoadFile("/nonexistent/layer.gbr", 64, kLayerGerber, false), 1);
    EXPECT_EQ(LayerRasterisationCount(), before);
    // A load that failed in this pass is not tried again, and is not reported as a success.
    auto failed = std::make_unique<ProjectObject>();
    EXPECT_EQ(failed->LoadFile("/nonexistent/layer.gbr", 64, kLayerGerber, false), 0);
    EXPECT_EQ(failed->LoadFile("/nonexistent/layer.gbr", 64, kLayerGerber, false), 0);
    // Two failed calls add one to the counter: the first tried, the second only repeated its
    // result.
    EXPECT_EQ(LayerRasterisationCount(), before + 1);
}

// The valid flag decides over the placement as a whole. With 0 the new x of 7 is ignored and x
// stays at 1000, and with 1 the same placement moves the object.
TEST_F(ObjectListTest, InvalidPlacementLeavesTheObjectAlone) {
    ProjectObject* o = SizedObject(100, 100, 1000, 500);
    ObjectPlacement p;
    o->GetPlacement(p);
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.objectId, o->id);
    p.valid = 0;
    p.x = 7;
    EXPECT_EQ(o->SetPlacement(p, false), 0);
    EXPECT_EQ(o->x, 1000);
    p.valid = 1;
    EXPECT_EQ(o->SetPlacement(p, false), 1);
    EXPECT_EQ(o->x, 7);
}

// ---- bounds and screen rectangles -----------------------------------------------------------------

using ObjectBoundsTest = BoardModelTest;

// The margin is BorderInch times the resolution, 0.0394 x 1000 = 39.4 dots, on each side. So x
// runs from 500 - 39.4 = 460.6 to 500 + 2000 + 39.4 = 2539.4, and y from 260.6 to 1339.4.
TEST_F(ObjectBoundsTest, WorldBoundsCarryTheBorderMargin) {
    ProjectObject* o = SizedObject(2000, 1000, 500, 300);
    WorldRect w;
    ASSERT_TRUE(o->GetWorldBounds(w, false));
    EXPECT_NEAR(w.x1, 460.6, 1e-9);
    EXPECT_NEAR(w.y1, 260.6, 1e-9);
    EXPECT_NEAR(w.x2, 2539.4, 1e-9);
    EXPECT_NEAR(w.y2, 1339.4, 1e-9);

    o->document->rasterBorderFlag = 1; // no margin
    o->GetWorldBounds(w, false);
    EXPECT_NEAR(w.x1, 500, 1e-9);
}

// The margin is the same on all sides, so after the turn the width is 1000 + 78.8 and the height
// 2000 + 78.8.
TEST_F(ObjectBoundsTest, QuarterTurnSwapsWidthAndHeight) {
    ProjectObject* o = SizedObject(2000, 1000, 500, 300);
    o->RotateAbout(std::numbers::pi / 2, 500, 300);
    WorldRect w;
    o->GetWorldBounds(w, false);
    EXPECT_NEAR(w.x2 - w.x1, 1078.8, 1e-6);
    EXPECT_NEAR(w.y2 - w.y1, 2078.8, 1e-6);
}

TEST_F(ObjectBoundsTest, ScreenRectInEveryScreenRotation) {
    ProjectObject* o = SizedObject(2000, 1000, 500, 300);
    ScreenRect r;
    ASSERT_TRUE(o->ComputeScreenRect(r, 0, 0, false));
    // Dots times 0.1: 500 and 300 give the corner (50, 30), 2500 and 1300 the corner (250, 130).
    EXPECT_EQ(r, (ScreenRect{50, 30, 250, 130})); // the frame is what is drawn: no margin

    const int32_t w = 1920, h = 1080;
    struct Case {
        int32_t mode;
        ScreenRect expected;
    };
    // Modes 1 and 3 swap the axes, and modes 1 and 2 measure the vertical from the screen height.
    // In mode 1 the old x of 50 to 250 becomes a y of 1080 - 250 = 830 to 1080 - 50 = 1030.
    const Case cases[] = {
        {0, {50, 30, 250, 130}},
        {1, {30, h - 250, 130, h - 50}},
        {2, {w - 250, h - 130, w - 50, h - 30}},
        {3, {w - 130, 50, w - 30, 250}},
    };
    for (const Case& c : cases) {
        ScreenRotationMode = c.mode;
        ScreenRotationWidth = w;
        ScreenRotationHeight = h;
        ScreenRect rotated;
        ASSERT_TRUE(o->GetRotatedScreenRect(rotated, 0, 0, false));
        EXPECT_EQ(rotated, c.expected) << "mode " << c.mode;
    }
}

// Subtracting from the screen size reverses the order of the corners, so they have to be sorted
// after mapping. In mode 1, (10, 20) goes to (20, 790) and (30, 40) to (40, 770), and the top must
// be 770, not 790. Code that relies on left < right and top < bottom would fail otherwise.
TEST_F(ObjectBoundsTest, ScreenRotationMapsBothCornersAndOrdersThem) {
    ScreenRotationWidth = 1000;
    ScreenRotationHeight = 800;
    struct Case {
        int32_t mode;
        ScreenRect expected;
    };
    const Case cases[] = {{0, {10, 20, 30, 40}},
                          {1, {20, 800 - 30, 40, 800 - 10}},
                          {2, {1000 - 30, 800 - 40, 1000 - 10, 800 - 20}},
                          {3, {1000 - 40, 10, 1000 - 20, 30}}};
    for (const Case& c : cases) {
        ScreenRotationMode = c.mode;
        ScreenRect r{10, 20, 30, 40};
        MapRectThroughScreenRotation(r);
        EXPECT_EQ(r, c.expected) << "mode " << c.mode;
    }
}

// An object on the side that is not shown has no screen rectangle, and the call returns false.
TEST_F(ObjectBoundsTest, ShownSideDecidesAndMirrorsAboutTheDeskHeight) {
    ProjectObject* o = SizedObject(2000, 1000, 500, 300);
    o->SetSide(1);
    ScreenRect r;
    ViewSide = 'T';
    EXPECT_FALSE(o->ComputeScreenRect(r, 0, 0, false));
    ViewSide = 'B';
    MachineModeActive = 1;
    // Mirroring turns the edges round: the far edge at 1300 dots becomes the top and the near one
    // at 300 the bottom.
    ASSERT_TRUE(o->ComputeScreenRect(r, 0, 0, false));
    MachineModeActive = 0;
    // (10000 - 1300) x 0.1 and (10000 - 300) x 0.1.
    EXPECT_EQ(r.top, 870);
    EXPECT_EQ(r.bottom, 970);
}

// A component list adds no extent of its own. The return value tells whether the extent passed in
// holds anything by then, so the same object gives true for the filled one and false for the empty
// one.
TEST_F(ObjectBoundsTest, ComponentListAloneLeavesTheExtentAlone) {
    auto o = std::make_unique<ProjectObject>();
    o->document->AttachPnpList(0, 0, nullptr);
    LayerExtent e{1, 2, 3, 4, 1};
    EXPECT_TRUE(o->AccumulateBounds(e));
    EXPECT_EQ(e.x1, 1);
    EXPECT_EQ(e.y2, 4);
    LayerExtent none;
    EXPECT_FALSE(o->AccumulateBounds(none));
}

// A Gerber layer's raster keeps a margin round the artwork for tracing; its frame is the artwork,
// and a click hits it only where it draws.
TEST_F(ObjectBoundsTest, GerberLayerIsFramedAndHitWhereItDraws) {
    auto made = std::make_unique<ProjectObject>();
    // A real file is needed here, because the hit test below looks at what was drawn.
    ASSERT_EQ(made->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
    ProjectObject* o = AddProjectObject(std::move(made));
    o->SetPosition(2000, 3000, false);
    ScreenRect frame;
    ASSERT_TRUE(o->ComputeScreenRect(frame, 0, 0, false));
    // Two 0.05 in tracks from (0, 0) over (0.5, 0) to (0.5, 0.3): 0.55 x 0.35 in, 55 x 35 pixels.
    EXPECT_NEAR(frame.right - frame.left, 55, 2);
    EXPECT_NEAR(frame.bottom - frame.top, 35, 2);

    const PlotContext& plot = *o->document->primaryPlot;
    const GerberRaster& raster = *o->document->primaryRaster;
    const double dpi = 1000.0;
    // The parser's Y runs down the raster.
    auto at = [&](double xIn, double yIn) {
        // Inches times dpi give raster pixels, and the origin shift puts the artwork's zero point
        // inside the raster. An x of 0.25 in lies 250 pixels to the right of that point.
        return plot.RasterPixelToScreen(int32_t(std::lround(xIn * dpi + raster.originShiftX)),
                                        int32_t(std::lround(-yIn * dpi + raster.originShiftY)));
    };
    // In screen pixels: 3 of them are 30 dots, or 0.03 in on the board.
    const int32_t tolerance = 3;
    struct Case {
        const char* where;
        double x, y;
        bool hit;
    };
    // The first track reaches 0.025 in to either side of y = 0. A click at -0.045 is 0.02 in off
    // its edge, within the 0.03 in allowed, while one at -0.105 is 0.08 in off and misses.
    const Case cases[] = {
        {"on the first track", 0.25, 0.0, true},
        {"on the pad", 0.2, 0.2, true},
        {"just off the track's edge", 0.25, -0.045, true},
        {"in the gap between track and pad", 0.3, 0.1, false},
        {"0.08 in below the board", 0.25, -0.105, false},
        {"beyond the corner, inside the raster's margin", -0.1, 0.3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(o->DrawsNear(at(c.x, c.y), tolerance), c.hit) << c.where;
}

// A drill layer imported with the whole board's window is framed by its holes.
TEST_F(ObjectBoundsTest, DrillLayerIsFramedByItsHolesNotItsWindow) {
    auto reader = std::make_unique<ExcellonReader>();
    reader->Init(DataPath("holes.drl"), 0);
    ASSERT_TRUE(reader->Load());
    auto made = std::make_unique<ProjectObject>();
    // The object takes the reader over, so it must be loaded before this call.
    ASSERT_TRUE(made->AttachDrill(0, 0, std::move(reader), false));
    ProjectObject* o = AddProjectObject(std::move(made));
    // The window is made much larger than the holes on every side, so a frame taken from it could
    // not pass for the right one.
    o->windowX1 = -1.0;
    o->windowY1 = -1.0;
    o->windowX2 = 4.0;
    o->windowY2 = 3.0;
    ScreenRect frame;
    ASSERT_TRUE(o->ComputeScreenRect(frame, 0, 0, false));
    // Holes from 0.084 to 0.916 in across and 0.084 to 0.52 in up: 83 x 44 pixels, not the
    // window's 500 x 400.
    EXPECT_NEAR(frame.right - frame.left, 83, 2);
    EXPECT_NEAR(frame.bottom - frame.top, 44, 2);
    const ScreenPoint hole = {(frame.left + frame.right) / 2, frame.top + (frame.bottom - frame.top) / 2};
    // Lying inside the frame is not enough for a hit. This point is 20 pixels, or 0.2 in, from the
    // left edge on the frame's middle row.
    EXPECT_FALSE(o->DrawsNear({frame.left + 20, hole.y}, 3)) << "between the holes";
}

// ---- groups -------------------------------------------------------------------------------------

using ObjectGroupTest = BoardModelTest;

// An object's groupDepth is the level of its group plus one. Putting g1 into top raises its level
// from 0 to 1 and the depth of a from 1 to 2, and dissolving top takes both back down.
TEST_F(ObjectGroupTest, NestingRaisesAndUngroupingRestoresLevels) {
    ProjectObject* a = SizedObject(10, 10, 0, 0);
    ProjectObject* b = SizedObject(10, 10, 0, 0);
    ObjectGroup* g1 = NewObjectGroup(0);
    ObjectGroup* g2 = NewObjectGroup(0);
    g1->AddObject(a);
    g2->AddObject(b);
    ObjectGroup* top = NewObjectGroup(0);
    // A group cannot be its own member, as a walk through the nesting would then never end.
    EXPECT_FALSE(top->AddGroup(top));
    top->AddGroup(g1);
    top->AddGroup(g2);
    EXPECT_EQ(g1->level, 1);
    EXPECT_EQ(a->groupDepth, 2);
    EXPECT_EQ(b->groupDepth, 2);
    EXPECT_EQ(FindTopGroupOfObject(a), top);
    // Only the outer group goes. Its subgroups live on as top groups with their members.
    EXPECT_TRUE(DissolveGroup(top));
    EXPECT_EQ(g1->level, 0);
    EXPECT_EQ(a->groupDepth, 1);
    EXPECT_EQ(FindTopGroupOfObject(a), g1);
}

// Cloning makes new objects and new groups but no new documents. Three objects become six, all on
// the document of a, and two groups become four.
TEST_F(ObjectGroupTest, CloneSharesDocumentsAndKeepsNesting) {
    ProjectObject* a = SizedObject(10, 10, 0, 0);
    ProjectObject* b = SharedCopy(a);
    ProjectObject* c = SharedCopy(a);
    ObjectGroup* g = NewObjectGroup(0);
    ObjectGroup* inner = NewObjectGroup(0);
    g->AddObject(a);
    inner->AddObject(b);
    inner->AddObject(c);
    g->AddGroup(inner);
    // Selected on purpose, to show at the end that the selection is not copied.
    a->selected = 1;
    ObjectGroup* copy = g->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(a->document->useCount, 6);
    EXPECT_EQ(ProjectObjectList.count, 6);
    EXPECT_EQ(CountObjectGroups(), 4);
    ASSERT_EQ(copy->items->size(), 2u);
    // Members keep their order in the copy: the object was added first, so the subgroup is at
    // index 1.
    const GroupItem& sub = (*copy->items)[1];
    ASSERT_EQ(sub.type, GroupItem::kSubgroup);
    EXPECT_EQ(sub.group->level, 1);
    EXPECT_EQ((*sub.group->items)[0].object->groupDepth, 2);
    EXPECT_EQ((*copy->items)[0].object->selected, 0);
}

// Room is checked for the whole group before anything is copied, so a refusal leaves no half-made
// clone behind. Two objects need two places and only one is free.
TEST_F(ObjectGroupTest, CloneIsRefusedWhenTheListCannotTakeEveryObject) {
    ProjectObject* a = SizedObject(10, 10, 0, 0);
    ObjectGroup* g = NewObjectGroup(0);
    g->AddObject(a);
    g->AddObject(SharedCopy(a));
    // Stops at 4095, one short of the limit, so that the first copy would fit and only the second
    // would not.
    while (ProjectObjectList.count < ProjectObjectTable::kMaxObjects - 1)
        SharedCopy(a);
    EXPECT_EQ(g->Clone(), nullptr);
    EXPECT_EQ(ProjectObjectList.count, ProjectObjectTable::kMaxObjects - 1);
    EXPECT_EQ(CountObjectGroups(), 1);
}

// Members after the removed one move up in order, and a new member goes to the end, not into the
// gap.
TEST_F(ObjectGroupTest, RemovedMiddleMemberLeavesOrderForNewMembers) {
    ProjectObject* o[4];
    ObjectGroup* g = NewObjectGroup(0);
    for (auto& p : o) {
        p = SizedObject(10, 10, 0, 0);
        g->AddObject(p);
    }
    // Deletes the object as well, so o[1] must not be used from here on.
    EXPECT_TRUE(g->RemoveMember(GroupItem::kObject, o[1]));
    EXPECT_EQ(ProjectObjectList.count, 3); // removal deletes the object
    ProjectObject* added = SizedObject(10, 10, 0, 0);
    g->AddObject(added);
    ASSERT_EQ(g->items->size(), 4u);
    EXPECT_EQ((*g->items)[0].object, o[0]);
    EXPECT_EQ((*g->items)[1].object, o[2]);
    EXPECT_EQ((*g->items)[2].object, o[3]);
    EXPECT_EQ((*g->items)[3].object, added);
}

// ClearGroupSelection reaches only objects that are in a group. While a stands alone it stays
// selected and the call returns false, and once it is a member the same call clears it.
TEST_F(ObjectGroupTest, SelectionHelpersWithoutGroups) {
    ProjectObject* a = SizedObject(2000, 1000, 500, 300);
    a->selected = 1;
    EXPECT_FALSE(ClearGroupSelection());
    EXPECT_EQ(a->selected, 1);
    ScreenRect r;
    // Without a group the result is null, but the rectangle is still filled in with the object's
    // own.
    EXPECT_EQ(GetSelectionScreenRect(a, r, 0, 0), nullptr);
    EXPECT_EQ(r, (ScreenRect{50, 30, 250, 130}));

    ObjectGroup* g = NewObjectGroup(0);
    g->AddObject(a);
    g->AddObject(SizedObject(100, 100, 5000, 5000));
    // Inside a group the rectangle spans the members. The second object ends at 5100 dots, which
    // is 510 pixels, and a still sets the left edge at 50.
    EXPECT_EQ(GetSelectionScreenRect(a, r, 0, 0), g);
    EXPECT_EQ(r.left, 50);
    EXPECT_GT(r.right, 500);
    EXPECT_TRUE(ClearGroupSelection());
    EXPECT_EQ(a->selected, 0);
}

// Deletes everything below a group but not the group itself. The inner group and both member
// objects go, g stays with no item list, and the object outside moves to index 0.
TEST_F(ObjectGroupTest, DeletingMembersEmptiesTheProject) {
    ObjectGroup* g = NewObjectGroup(0);
    ObjectGroup* inner = NewObjectGroup(0);
    g->AddObject(SizedObject(10, 10, 0, 0));
    inner->AddObject(SizedObject(10, 10, 0, 0));
    g->AddGroup(inner);
    ProjectObject* outside = SizedObject(10, 10, 0, 0);
    g->DeleteMembers();
    EXPECT_FALSE(g->items.has_value());
    EXPECT_EQ(ProjectObjectList.count, 1);
    EXPECT_EQ(ProjectObjectList.At(0), outside);
    EXPECT_EQ(CountObjectGroups(), 1);
    // Works for an object that is in no group too.
    EXPECT_TRUE(DeleteObjectEverywhere(outside));
    EXPECT_EQ(ProjectObjectList.count, 0);
}

// A process that ends with layers still listed (a tool, a window closed without clearing) must
// end cleanly: the child loads a real layer into the list and calls exit, under the sanitizers
// when they are on.
TEST_F(ObjectListTest, ProcessEndingWithListedLayersExitsCleanly) {
    // This style starts the child as a new process that runs the test from the beginning. A plain
    // fork would copy only the calling thread, and locks held by others could stay shut.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of the global objects with the layer and its group still
    // listed, which is the moment under test, while TearDown never runs in the child. A failed
    // setup leaves through std::_Exit with code 3, which skips those destructors and cannot be
    // taken for a clean end.
    EXPECT_EXIT(
        {
            auto o = std::make_unique<ProjectObject>();
            if (o->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false) != 1 ||
                AddProjectObject(std::move(o)) == nullptr)
                std::_Exit(3);
            ObjectGroup* group = NewObjectGroup(0);
            group->AddObject(ProjectObjectList.At(0));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
