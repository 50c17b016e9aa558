// The main window's docked panels and the hole markers in the camera's rectangle: the console's
// place in its panel, the video panel's press state, the component panel shown with its reel types
// refilled, and the crosses and labels of detected holes.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "base/ui/TtyConsole.h"
#include "board/ProjectObject.h"
#include "forms/TFormFilterPNP.h"
#include "mainwindow/DetectedHoleMarkers.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/MountStates.h"
#include "pnp/ReelType.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

// A hole's cross inverts the pixels across its diameter (drawn twice it is gone); its label is
// ORed beside it, and only a camera rectangle of 80 pixels or more gets labels.
TEST(DetectedHoleMarkers, CrossInvertsAndLabelsNeedATallRectangle) {
    ViewState v;
    v.RasterDpi = 1000;
    v.ScaleX = v.ScaleY = 0.1; // 100 pixels an inch
    v.DeskHeight = 2;
    const RotationFrame turn = MakeRotationFrame(0, 300, 200);
    QImage image(120, 100, QImage::Format_RGB32);
    image.fill(0xFF204060u);
    const QImage original = image.copy();
    const QPoint origin(50, 40); // the image's place in the view
    // A hole of 0.2 inch radius at (1, 1.4): centre at client (100, 60), image (50, 20).
    std::vector<DetectedHole> holes(1);
    holes[0].x = 1.0;
    holes[0].machineY = 1.4;
    holes[0].radius = 0.2;
    holes[0].roundness = 97.5f;
    EXPECT_EQ(DrawDetectedHoleMarkers(image, origin, v, turn, holes, 79, false), 1);
    EXPECT_EQ(image.pixel(40, 20), 0xFFDFBF9Fu) << "on the horizontal stroke";
    EXPECT_EQ(image.pixel(50, 30), 0xFFDFBF9Fu) << "on the vertical stroke";
    EXPECT_EQ(image.pixel(75, 20), original.pixel(75, 20)) << "beyond the radius";
    EXPECT_EQ(image.pixel(56, 26), original.pixel(56, 26));
    DrawDetectedHoleMarkers(image, origin, v, turn, holes, 79, false);
    EXPECT_EQ(image, original) << "no label below 80 pixels: the cross alone, drawn twice";

    DrawDetectedHoleMarkers(image, origin, v, turn, holes, 80, true);
    int lit = 0;
    for (int y = 24; y < image.height(); ++y)
        for (int x = 54; x < image.width(); ++x)
            lit += image.pixel(x, y) == 0xFFFFFFFFu ? 1 : 0;
    EXPECT_GT(lit, 20) << "the label's text beside the hole";
}

// The console sits at (2, 2) in its panel and fills the rest, also after the panel is resized.
TEST_F(ProjectWindowTest, ConsoleKeepsItsPlaceInItsPanel) {
    TFormCNC form;
    form.show();
    auto* panel = Find<QWidget>(form, "PanelTTY");
    ASSERT_NE(form.Console(), nullptr);
    const auto placed = [&] {
        const QRect want(2, 2, panel->width() - 2, panel->height() - 2);
        return form.Console()->geometry() == want;
    };
    EXPECT_TRUE(PumpUntil(placed)) << form.Console()->geometry().x() << "," << form.Console()->geometry().y();
    form.resize(form.width() - 40, form.height() - 30);
    EXPECT_TRUE(PumpUntil(placed));
    form.SetNoPrompt(true);
    form.close();
}

// The video panel remembers a press (where, and its width then) until the button comes up.
TEST_F(ProjectWindowTest, VideoPanelRemembersThePressUntilTheRelease) {
    TFormCNC form;
    form.show();
    auto* panel = Find<QWidget>(form, "PanelVideo");
    EXPECT_FALSE(form.VideoPanelDragState().active);
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
    const TFormCNC::VideoPanelDrag& d = form.VideoPanelDragState();
    EXPECT_TRUE(d.active);
    EXPECT_EQ(d.x, 7);
    EXPECT_EQ(d.y, 9);
    EXPECT_EQ(d.width, panel->width());
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(30, 9));
    EXPECT_FALSE(form.VideoPanelDragState().active);
    form.SetNoPrompt(true);
    form.close();
}

// Showing the component panel refills the reel-type box and selects the current type; without
// components the panel stays hidden. A double click on a shown component list shows it.
TEST_F(ProjectWindowTest, ComponentPanelShowsWithItsReelTypes) {
    TFormCNC form;
    form.show();
    auto* box = Find<QComboBox>(form, "ComboBoxReelType");
    auto* panel = Find<QWidget>(form, "PanelFormFilterPNP");
    const int before = box->count();
    for (const char* name : {"0402", "0805"}) {
        ReelType t = DefaultReelType();
        t.Name = name;
        ASSERT_TRUE(SaveReelType(t));
    }
    CurrentSettings.ReelTypeName = "0805";
    EXPECT_TRUE(form.ShowPnpPanel());
    EXPECT_EQ(box->count(), before + 2);
    EXPECT_EQ(box->currentText(), "0805");
    EXPECT_FALSE(panel->isVisible()) << "no components";

    if (!fs::exists(DemoProject)) {
        form.SetNoPrompt(true);
        form.close();
        GTEST_SKIP() << "the demo project is not built";
    }
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    panel->hide();
    QTreeWidgetItem* list = nullptr;
    auto* tree = Find<QTreeWidget>(form, "TreeViewObjects");
    for (int r = 0; r < tree->topLevelItemCount() && list == nullptr; ++r)
        for (int i = 0; i < tree->topLevelItem(r)->childCount(); ++i)
            if (tree->topLevelItem(r)->child(i)->data(0, Qt::UserRole).toInt() == 20) {
                list = tree->topLevelItem(r)->child(i);
                break;
            }
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->checkState(0), Qt::Checked);
    emit tree->itemDoubleClicked(list, 0);
    EXPECT_TRUE(panel->isVisible());
    form.SetNoPrompt(true);
    form.close();
}

// A wheel over a list of the machine panel scrolls that list alone: at the list's end the panel
// around it stays where it is.
TEST_F(ProjectWindowTest, WheelOverAListScrollsOnlyTheList) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    TFormCNC form;
    form.resize(1366, 768);
    form.show();
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    Find<QTabWidget>(form, "PageControlCNC")->setCurrentWidget(Find<QWidget>(form, "TabPnp"));
    QCoreApplication::processEvents();
    QScrollBar* panel = Find<QScrollArea>(form, "ScrollBoxCNC")->verticalScrollBar();
    ASSERT_GT(panel->maximum(), 0) << "the page is taller than the panel";
    for (const char* name : {"ListBoxCommentFootPrint", "ListBoxDesignator"}) {
        auto* list = Find<QAbstractItemView>(form, name);
        for (const int delta : {-120, 120}) {
            // The list at the end the wheel turns towards, the panel between its ends.
            list->verticalScrollBar()->setValue(delta < 0 ? list->verticalScrollBar()->maximum() : 0);
            panel->setValue(panel->maximum() / 2);
            const int listAt = list->verticalScrollBar()->value();
            const QPoint at = list->viewport()->rect().center();
            QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list->viewport(), &wheel);
            EXPECT_EQ(panel->value(), panel->maximum() / 2) << name << " " << delta;
            EXPECT_EQ(list->verticalScrollBar()->value(), listAt) << name << " " << delta;
        }
    }
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
