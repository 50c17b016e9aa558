// A project's life in the window: a new or opened project starts with an empty undo history, so
// that an undo never reaches back into the project before; a close while a project loads stops the
// load and closes without asking about a project nobody changed.
#include "tests/mainwindow/LongLoadProject.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/PumpEvents.h"

#include "board/ProjectObject.h"
#include "forms/TFormProcess.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/VkCNCu.h"
#include "project/ProjectFacade.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";
const fs::path ProtelTopCopper = fs::path(VK_CORPUS_DIR) / "gerber/gerbv/protel-pnp/SE_SG_IF_V2.GTL";

class ProjectLifecycle : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
    }
};

bool HasObjectNamed(const std::string& tail) {
    for (const ProjectObject* o : ProjectObjectList)
        if (o->fileName.size() >= tail.size() && o->fileName.ends_with(tail))
            return true;
    return false;
}

TEST_F(ProjectLifecycle, UndoStaysInTheProjectItWasMadeIn) {
    if (!fs::exists(ProtelTopCopper))
        GTEST_SKIP() << "corpus board absent";
    const struct {
        const char* name;
        std::function<bool(TFormCNC&)> startAnother;
    } cases[] = {
        {"New Project", [](TFormCNC& form) { return form.NewProject(); }},
        // The demo again, opened over its edited self.
        {"Open", [](TFormCNC& form) { return form.LoadProject(DemoProject, false, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFormCNC form;
        form.resize(1440, 900);
        form.show();
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        UndoManager& undo = form.BoardView()->Editor().undo;
        ASSERT_FALSE(undo.CanUndo());
        // An edit of the demo: its first layer moved.
        ProjectObject* first = ProjectObjectList.At(0);
        ASSERT_NE(first, nullptr);
        first->selected = 1;
        ASSERT_TRUE(undo.Push(1));
        form.BoardView()->Editor().MoveSelectedBy(0.5, 0.25);
        SetProjectChanged(true);

        ASSERT_TRUE(c.startAnother(form));
        EXPECT_FALSE(undo.CanUndo());
        EXPECT_FALSE(undo.CanRedo());
        ASSERT_TRUE(form.ImportLayerFiles({ProtelTopCopper.string()}));
        ASSERT_TRUE(HasObjectNamed("SE_SG_IF_V2.GTL"));
        const int objects = CountProjectObjects();

        // CAM > Undo, as the menu offers it when it opens.
        auto* cam = form.findChild<QMenu*>(QStringLiteral("MenuCAM"));
        auto* undoItem = form.findChild<QAction*>(QStringLiteral("Undo1"));
        ASSERT_NE(cam, nullptr);
        ASSERT_NE(undoItem, nullptr);
        emit cam->aboutToShow();
        EXPECT_FALSE(undoItem->isEnabled()) << undoItem->text().toStdString();
        undoItem->setEnabled(true);
        undoItem->trigger();
        EXPECT_TRUE(HasObjectNamed("SE_SG_IF_V2.GTL"));
        EXPECT_EQ(CountProjectObjects(), objects);
        form.SetNoPrompt(true);
        form.close();
        ClearProjectObjects();
    }
}

TEST_F(ProjectLifecycle, CloseWhileLoadingStopsTheLoadAndCloses) {
    // The demo loads within the progress window's delay, without a dispatch: these run long, their
    // layers each in a record of their own or all in one group's record, as a board's are kept.
    const struct {
        const char* name;
        std::string path;
    } projects[] = {
        {"layers apart", WriteLongLoadingProject(env_->Root() / "dense")},
        {"layers in a group", WriteLongLoadingProject(env_->Root() / "dense-group", true)},
    };
    const struct {
        const char* name;
        std::function<void(TFormCNC&)> during;
        bool closes;
    } cases[] = {
        {"window closed", [](TFormCNC& form) { form.close(); }, true},
        {"Stop pressed",
         [](TFormCNC&) {
             if (TFormProcess* w = ProcessWindow())
                 w->StopButton()->click();
         },
         false},
    };
    for (const auto& project : projects)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(project.name) + ", " + c.name);
            ASSERT_FALSE(project.path.empty());
            messages_.clear();
            TFormCNC form;
            form.resize(1440, 900);
            form.show();
            bool progressShown = false;
            int loadedWhenShown = -1;
            DuringLoadProgress(&form, progressShown, [&] {
                loadedWhenShown = CountProjectObjects();
                c.during(form);
            });
            EXPECT_FALSE(form.LoadProject(project.path, false, false));
            EXPECT_TRUE(progressShown);
            // The window came while the layers loaded, not once they had all been read.
            EXPECT_GE(loadedWhenShown, 0);
            EXPECT_LT(loadedWhenShown, kLongLoadLayers);
            EXPECT_EQ(CountProjectObjects(), 0) << "a stopped load leaves the project as it was";
            if (c.closes) {
                EXPECT_TRUE(PumpUntil([&] { return !form.isVisible(); }));
            } else {
                QCoreApplication::processEvents();
                EXPECT_TRUE(form.isVisible());
            }
            EXPECT_TRUE(messages_.empty()) << messages_.front();
            if (!c.closes) {
                // Nothing was left half done: the next load reads the whole project.
                ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
                EXPECT_EQ(CountProjectObjects(), 11); // the demo's layers, program and placement list
                form.SetNoPrompt(true);
                form.close();
            }
            ClearProjectObjects();
        }
}

} // namespace
