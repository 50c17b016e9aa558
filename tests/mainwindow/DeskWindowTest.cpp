// The main window with a real board on the desk: the screenshot a person looks at, and a click
// that selects the board through the window's desk view.
#include "tests/mainwindow/CorpusBoard.h"
#include "tests/mainwindow/SimWindowFixture.h"

#include "board/ObjectGroup.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/VkCNCu.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>

namespace {

class DeskWindow : public SimWindowTest {
protected:
    void TearDown() override {
        DeleteAllProjectObjects();
        ResetObjectGroups();
        SimWindowTest::TearDown();
    }
};

TEST_F(DeskWindow, ScreenshotWithTheLargestCorpusBoard) {
    TFormCNC form;
    form.setWindowState(Qt::WindowNoState);
    form.resize(1440, 900);
    form.show();
    Pump(200);
    InitProjectObjects();
    if (!LoadCorpusBoardObjects(VK_CORPUS_DIR))
        GTEST_SKIP() << "corpus board not available";
    DeskView* view = form.BoardView();
    view->InvalidateDesk();
    Pump(200);
    // With the select tool a click on the board selects its topmost layer and shows its frame.
    form.findChild<QAbstractButton*>("TntSpeedButtonArrow")->setChecked(true);
    ProjectObject* top = ProjectObjectList.At(1);
    ScreenRect r;
    ASSERT_TRUE(top->GetRotatedScreenRect(r, 0, 0, false));
    const QPointF at((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    EXPECT_TRUE(view->MarksShown());
    int selected = 0;
    for (ProjectObject* o : ProjectObjectList)
        selected += o->selected;
    EXPECT_EQ(selected, 1);
    Pump(100);
    const QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(VK_BUILD_DIR "/mainwindow_board_screenshot.png")));
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
