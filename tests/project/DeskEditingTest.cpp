// The object editing commands and their undo and redo on a small project of the board model: each
// command undone gives back the very record stream of the project, redone the stream after it.
#include "tests/base/TempFolder.h"
#include "tests/board/BoardModelFixture.h"

#include "board/BoardGlobals.h"
#include "board/ObjectGroup.h"
#include "project/DeskEditing.h"
#include "project/ProjectFacade.h"

#include <filesystem>
#include <functional>
#include <numbers>
#include <sys/stat.h>

namespace {

class DeskEditingTest : public BoardModelTest {
protected:
    void SetUp() override {
        BoardModelTest::SetUp();
        LiveViewState.ScrollX = LiveViewState.ScrollY = 0;
        ASSERT_TRUE(editor_.undo.Init(folder_.Path()));
        BuildProject();
    }
    void TearDown() override {
        editor_.undo.Shutdown();
        BoardModelTest::TearDown();
    }

    // Four objects on one Gerber document, a drill layer; a group of the second and third.
    void BuildProject() {
        auto a = std::make_unique<ProjectObject>();
        ASSERT_EQ(a->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
        ProjectObject* gerber = AddProjectObject(std::move(a));
        gerber->SetPosition(1500, 1250, false);
        for (double x : {3500.0, 5500.0, 7500.0}) {
            ProjectObject* o = AddProjectObject(std::make_unique<ProjectObject>(gerber));
            o->SetPosition(x, 1250, false);
        }
        auto reader = std::make_unique<ExcellonReader>();
        reader->Init(DataPath("holes.drl"), 0);
        ASSERT_TRUE(reader->Load());
        auto fo = std::make_unique<ProjectObject>();
        ASSERT_TRUE(fo->AttachDrill(0, 0, std::move(reader), false));
        AddProjectObject(std::move(fo))->SetPosition(1000, 6000, false);
        ObjectGroup* g = NewObjectGroup(0);
        g->AddObject(At(1));
        g->AddObject(At(2));
        for (ProjectObject* o : ProjectObjectList)
            o->Refresh();
    }
    static ProjectObject* At(int i) { return ProjectObjectList.At(i); }
    static void Select(std::initializer_list<int> indices) {
        for (int i : indices) {
            ProjectObject* o = At(i);
            if (ObjectGroup* g = FindTopGroupOfObject(o))
                g->SetSelected(1);
            else
                o->selected = 1;
        }
    }
    static std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        for (ProjectObject* o : ProjectObjectList)
            ids.push_back(o->id);
        return ids;
    }

    TempFolder folder_; // the undo files, removed after the editor
    DeskEditor editor_;
};

TEST_F(DeskEditingTest, EveryCommandUndoesAndRedoesToTheSameRecordStream) {
    struct Case {
        const char* name;
        std::function<void(DeskEditor&)> run;
    };
    const Case cases[] = {
        {"group",
         [](DeskEditor& e) {
             Select({0, 3}), e.GroupSelected();
         }},
        {"group with a group",
         [](DeskEditor& e) {
             Select({0, 1}), e.GroupSelected();
         }},
        {"ungroup", [](DeskEditor& e) { Select({2}), e.UngroupOne(); }},
        {"clone",
         [](DeskEditor& e) {
             Select({0, 1}), e.CloneSelected();
         }},
        {"delete",
         [](DeskEditor& e) {
             Select({3, 4}), e.DeleteObjects(true, true, false);
         }},
        {"delete a group member", [](DeskEditor& e) { Select({1}), e.DeleteObjects(true, true, false); }},
        {"send to bottom",
         [](DeskEditor& e) {
             Select({3, 4}), e.MoveSelectedToBottom(false);
         }},
        {"rotate",
         [](DeskEditor& e) {
             Select({0, 3}), e.undo.Push(7), e.RotateSelectedAboutCentre(0.5);
         }},
        {"change side", [](DeskEditor& e) { e.SetObjectSide(At(3), 1); }},
        {"move", [](DeskEditor& e) { Select({1}), e.undo.Push(1), e.MoveSelectedBy(0.5, 0.25); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteAllProjectObjects();
        ResetObjectGroups();
        InitProjectObjects();
        BuildProject();
        editor_.undo.Clear();
        const std::vector<uint8_t> before = ProjectRecordBytes(false);
        c.run(editor_);
        editor_.ClearObjectSelection(false);
        const std::vector<uint8_t> after = ProjectRecordBytes(false);
        ASSERT_NE(before, after);
        ASSERT_TRUE(editor_.undo.Undo());
        editor_.ClearObjectSelection(false);
        EXPECT_EQ(ProjectRecordBytes(false), before);
        ASSERT_TRUE(editor_.undo.Redo());
        editor_.ClearObjectSelection(false);
        EXPECT_EQ(ProjectRecordBytes(false), after);
    }
}

// A step that moves or turns objects draws the whole view again when it is undone or redone: what
// a move changed on the desk reaches past the objects' own rectangles.
TEST_F(DeskEditingTest, UndoAndRedoOfAMoveRepaintTheWholeView) {
    int repaints = 0;
    editor_.hooks.repaint = [&repaints] { ++repaints; };
    const struct {
        const char* name;
        std::function<void(DeskEditor&)> run;
    } cases[] = {
        {"move",
         [](DeskEditor& e) {
             Select({0, 1}), e.undo.Push(1), e.MoveSelectedBy(0.5, 0.25);
         }},
        {"rotate", [](DeskEditor& e) { Select({3}), e.undo.Push(7), e.RotateSelectedAboutCentre(0.5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor_.undo.Clear();
        c.run(editor_);
        repaints = 0;
        ASSERT_TRUE(editor_.undo.Undo());
        EXPECT_GE(repaints, 1);
        repaints = 0;
        ASSERT_TRUE(editor_.undo.Redo());
        EXPECT_GE(repaints, 1);
    }
}

TEST_F(DeskEditingTest, TheThirtyThirdStepDropsTheFirst) {
    Select({0});
    for (int i = 0; i < 33; ++i) {
        ASSERT_TRUE(editor_.undo.Push(1));
        editor_.MoveSelectedBy(0.01, 0);
    }
    EXPECT_EQ(editor_.undo.UndoCount(), 32);
    EXPECT_EQ(editor_.undo.UndoCaption(), "Undo [32] -> Move (Ctrl+Z)");
    EXPECT_EQ(editor_.undo.UndoAction(), "Undo [32] -> Move");
    // The oldest kept step is the second push: the object had moved once.
    EXPECT_DOUBLE_EQ(editor_.undo.OldestUndo()->placements[0].x, 1500 + 10);
    // A new edit after undos empties the redo list.
    ASSERT_TRUE(editor_.undo.Undo());
    ASSERT_TRUE(editor_.undo.Undo());
    EXPECT_EQ(editor_.undo.RedoCount(), 2);
    editor_.undo.Push(1);
    EXPECT_EQ(editor_.undo.RedoCount(), 0);
    EXPECT_FALSE(editor_.undo.CanRedo());
}

TEST_F(DeskEditingTest, UndoOfACloneRemovesExactlyTheClones) {
    const std::vector<int32_t> ids = Ids();
    const double x0 = At(0)->x, y0 = At(0)->y;
    Select({0, 1});
    EXPECT_EQ(editor_.CloneSelected(), 3); // the object and both members of the group
    EXPECT_EQ(ProjectObjectList.count, 8);
    EXPECT_DOUBLE_EQ(At(7)->x, x0 + 500); // half an inch right and down
    EXPECT_DOUBLE_EQ(At(7)->y, y0 + 500);
    EXPECT_EQ(CountObjectGroups(), 2);
    ASSERT_TRUE(editor_.undo.Undo());
    EXPECT_EQ(Ids(), ids);
    EXPECT_EQ(CountObjectGroups(), 1);
    EXPECT_DOUBLE_EQ(At(0)->x, x0);
}

TEST_F(DeskEditingTest, UndoOfADeleteRestoresFromItsFileAndRedoDeletesAgain) {
    const std::vector<int32_t> ids = Ids();
    Select({3});
    ASSERT_TRUE(editor_.DeleteObjects(true, true, false));
    const std::string file = editor_.undo.NewestUndo()->filePath;
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(ProjectObjectList.count, 4);
    ASSERT_TRUE(editor_.undo.Undo());
    std::vector<int32_t> back = Ids();
    std::sort(back.begin(), back.end());
    std::vector<int32_t> want = ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(back, want);
    ASSERT_TRUE(editor_.undo.Redo());
    EXPECT_EQ(ProjectObjectList.count, 4);

    // A removed file makes the step fail and empties both lists.
    ASSERT_TRUE(editor_.undo.Undo());
    Select({4});
    ASSERT_TRUE(editor_.DeleteObjects(true, true, false));
    std::filesystem::remove(editor_.undo.NewestUndo()->filePath);
    EXPECT_FALSE(editor_.undo.Undo());
    EXPECT_EQ(editor_.undo.UndoCount(), 0);
    EXPECT_EQ(editor_.undo.RedoCount(), 0);
}

TEST_F(DeskEditingTest, FileNumbersKeepCountingAfterClear) {
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(editor_.undo.Push(4));
    editor_.undo.Clear();
    ASSERT_TRUE(editor_.undo.Push(4));
    EXPECT_EQ(std::filesystem::path(editor_.undo.NewestUndo()->filePath).filename(), "~Undo#11.PNJ");
}

// Clear forgets both lists (a new project must not undo into the old one), unless the lists are kept.
TEST_F(DeskEditingTest, ClearEmptiesUndoAndRedoUnlessTheListsAreKept) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "lists kept" : "lists not kept");
        editor_.undo.SetKeepLists(false);
        editor_.undo.Clear();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(editor_.undo.Push(1));
        ASSERT_TRUE(editor_.undo.Undo());
        ASSERT_EQ(editor_.undo.UndoCount(), 2);
        ASSERT_EQ(editor_.undo.RedoCount(), 1);
        editor_.undo.SetKeepLists(keep);
        EXPECT_TRUE(editor_.undo.Clear());
        EXPECT_EQ(editor_.undo.UndoCount(), keep ? 2 : 0);
        EXPECT_EQ(editor_.undo.RedoCount(), keep ? 1 : 0);
        EXPECT_EQ(editor_.undo.CanUndo(), keep);
        EXPECT_EQ(editor_.undo.CanRedo(), keep);
        EXPECT_EQ(editor_.undo.UndoCaption(), keep ? "Undo [2] -> Move (Ctrl+Z)" : "Undo [0] (Ctrl+Z)");
        EXPECT_EQ(editor_.undo.Undo(), keep);
    }
    editor_.undo.SetKeepLists(false);
}

TEST_F(DeskEditingTest, TheUndoFolderIsPrivateAndGoesAtShutdown) {
    const std::string folder = editor_.undo.Folder();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(std::filesystem::path(folder).filename().string().find("VkPNP-Undo-"), std::string::npos);
    ASSERT_TRUE(editor_.undo.Push(4));
    editor_.undo.Shutdown();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DeskEditingTest, SelectionCommandsFollowTheirRules) {
    // Sending to the bottom when the selection is first already does nothing.
    Select({0});
    EXPECT_FALSE(editor_.MoveSelectedToBottom(true));
    editor_.ClearObjectSelection(false);
    // Group of one selected object records a step but leaves no group.
    const int groups = CountObjectGroups();
    Select({3});
    EXPECT_FALSE(editor_.GroupSelected());
    EXPECT_EQ(CountObjectGroups(), groups);
    EXPECT_EQ(editor_.undo.NewestUndo()->pushedKind, 4);
    editor_.ClearObjectSelection(false);
    // Deleting one member of a group deletes the whole group.
    Select({1});
    ASSERT_TRUE(editor_.DeleteObjects(true, true, false));
    EXPECT_EQ(ProjectObjectList.count, 3);
    EXPECT_EQ(CountObjectGroups(), 0);
}

} // namespace

namespace {

TEST_F(DeskEditingTest, DraggingStopsAtTheDeskEdgeAlongThatAxisOnly) {
    Select({0});
    ProjectObject* o = At(0);
    const double x = o->x, y = o->y;
    // The cursor far to the left: X would leave the desk and stays; Y follows.
    EXPECT_EQ(editor_.DragSelectedObjects(100000, -10), 2);
    EXPECT_DOUBLE_EQ(o->x, x);
    EXPECT_DOUBLE_EQ(o->y, y + 10 / LiveViewState.ScaleY);
    EXPECT_EQ(editor_.DragSelectedObjects(-20, 0), 1);
    EXPECT_DOUBLE_EQ(o->x, x + 20 / LiveViewState.ScaleX);
    EXPECT_EQ(editor_.DragSelectedObjects(0, 0), 0);
    // Held at the edge along both axes: nothing moves and the project is not changed by the try.
    SetProjectChanged(false);
    const double heldX = o->x, heldY = o->y;
    EXPECT_EQ(editor_.DragSelectedObjects(100000, 100000), 0);
    EXPECT_DOUBLE_EQ(o->x, heldX);
    EXPECT_DOUBLE_EQ(o->y, heldY);
    EXPECT_FALSE(IsProjectChanged());
    EXPECT_EQ(editor_.DragSelectedObjects(-20, 0), 1);
    EXPECT_TRUE(IsProjectChanged());
}

TEST_F(DeskEditingTest, RotationTurnsTheSelectionAboutItsCentre) {
    Select({0, 3});
    double cx = 0, cy = 0;
    ASSERT_TRUE(editor_.GetSelectionCentre(cx, cy));
    ASSERT_TRUE(editor_.RotateSelectedAboutCentre(std::numbers::pi / 2));
    double rx = 0, ry = 0;
    ASSERT_TRUE(editor_.GetSelectionCentre(rx, ry));
    EXPECT_NEAR(rx, cx, 2.0);
    EXPECT_NEAR(ry, cy, 2.0);
    EXPECT_NEAR(At(0)->angle, std::numbers::pi / 2, 1e-12);
}

} // namespace

namespace {

TEST_F(DeskEditingTest, CloneOffsetsFollowTheDeskLimits) {
    // Past the X limit the copy goes a quarter inch left, and half an inch down as usual.
    ProjectObject* o = At(3);
    o->SetPosition(LiveViewState.DeskWidthDots - 300, 1250, false);
    o->Refresh();
    Select({3});
    ASSERT_EQ(editor_.CloneSelected(), 1);
    ProjectObject* copy = At(ProjectObjectList.count - 1);
    EXPECT_DOUBLE_EQ(copy->x, o->x - 250);
    EXPECT_DOUBLE_EQ(copy->y, o->y + 500);
    EXPECT_EQ(copy->document, o->document);
    EXPECT_NE(copy->id, o->id);
}

TEST_F(DeskEditingTest, DraggingOnAHalfTurnedScreenFollowsTheCursorOnScreen) {
    ScreenRotationMode = 2;
    Select({0});
    const double x = At(0)->x;
    // The cursor 20 pixels to the right on screen is 20 pixels to the left in the view.
    EXPECT_EQ(editor_.DragSelectedObjects(-20, 0), 1);
    EXPECT_DOUBLE_EQ(At(0)->x, x - 20 / LiveViewState.ScaleX);
}

} // namespace

namespace {

TEST_F(DeskEditingTest, CentringPutsTheObjectsBoxOnTheUsableDeskCentre) {
    ASSERT_TRUE(editor_.CenterObjectsOnDesk(2, true, nullptr, nullptr));
    WorldRect box{1e9, 1e9, -1e9, -1e9};
    for (ProjectObject* o : ProjectObjectList) {
        WorldRect w;
        ASSERT_TRUE(o->GetWorldBounds(w, false));
        box = {std::min(box.x1, w.x1), std::min(box.y1, w.y1), std::max(box.x2, w.x2),
               std::max(box.y2, w.y2)};
    }
    EXPECT_NEAR((box.x1 + box.x2) / 2, GetDeskUsableWidth() * 500, 1e-6);
    EXPECT_NEAR((box.y1 + box.y2) / 2, GetDeskUsableHeight() * 500, 1e-6);
    EXPECT_EQ(editor_.undo.NewestUndo()->pushedKind, 1);
    InitProjectObjects();
    EXPECT_FALSE(editor_.CenterObjectsOnDesk(2, false, nullptr, nullptr));
}

} // namespace
