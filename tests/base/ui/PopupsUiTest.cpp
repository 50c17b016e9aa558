// Info tips, the popup hint and popup messages as windows, offscreen.
#include "base/ui/Popups.h"

#include "base/Popups.h"
#include "base/Startup.h"
#include "tests/base/ui/TestApp.h"

#include <QIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Needs the application object, which knows the program's directory; the tests here create a
// MainWindow first.
std::string ScreenshotPath(const char* name) {
    return (QCoreApplication::applicationDirPath() + "/" + name).toStdString();
}

// Registers a shown window as the popups' main window for the length of a test. The destructor's
// body runs before the member is destroyed, so the registration is withdrawn while the widget
// still exists. It also removes the visibility hook, which covers a test that leaves early on a
// failed ASSERT.
struct MainWindow {
    MainWindow() {
        TestApp();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->move(0, 0);
        window->show();
        SetPopupMainWindow(window.get());
    }
    ~MainWindow() {
        SetPopupMainWindow(nullptr);
        SetProcessWindowVisibleHook(nullptr);
    }
    std::unique_ptr<QWidget> window;
};

bool g_processVisible = false;

} // namespace

TEST(InfoTip, StacksClosesByTimeAndByClick) {
    MainWindow main;
    ASSERT_EQ(GetInfoTipStack().offset, 0);
    // A QPointer turns null when its widget is deleted, so the waits below check that a closed tip
    // is also destroyed.
    QPointer<XInfoTip> timed =
        XInfoTip::Open(main.window.get(), 4, QStringLiteral("Timed"), 300, QPoint(500, 400), QIcon(), 13001);
    const int32_t firstHeight = timed->height();
    // Each open tip adds its height less 20 to the offset: tips 60 and 80 high would give 40, then
    // 100.
    EXPECT_EQ(GetInfoTipStack().offset, firstHeight - 20);
    QPointer<XInfoTip> kept = XInfoTip::Open(main.window.get(), 0, QStringLiteral("Two\nlines"), 0,
                                             QPoint(500, 400), QIcon(), 13001);
    EXPECT_EQ(GetInfoTipStack().offset, firstHeight - 20 + kept->height() - 20);
    EXPECT_GT(kept->height(), firstHeight);

    QTRY_VERIFY_WITH_TIMEOUT(timed.isNull(), 30000);
    EXPECT_FALSE(kept.isNull());
    EXPECT_EQ(GetInfoTipStack().openCount, 1);
    // Longer than the 300 given to the first tip, so a time wrongly applied to this one would
    // show.
    QTest::qWait(400);
    EXPECT_FALSE(kept.isNull()); // no timer: stays
    QTest::mouseClick(kept.data(), Qt::LeftButton, {}, QPoint(20, 10));
    QTRY_VERIFY_WITH_TIMEOUT(kept.isNull(), 30000);
    EXPECT_EQ(GetInfoTipStack().offset, 0);

    // A machine message stands 450 pixels left of its anchor plus 12, whatever its width.
    QPointer<XInfoTip> machine =
        XInfoTip::Open(nullptr, 4, QStringLiteral("Machine"), 0, QPoint(900, 300), PopupIcon(13007), 13007);
    EXPECT_EQ(machine->x(), 900 + 12 - 450);
    machine->Close();
    QTRY_VERIFY_WITH_TIMEOUT(machine.isNull(), 30000);
}

// The returned number is the length of the text shown: 17 characters, 7 for the profile name and a
// closing space make 25. A suppressed message returns 0.
TEST(PopupMessage, FormatsPlacesAndIsSuppressed) {
    MainWindow main;
    // Anchor (644, 206) in client coordinates; the tip's bottom-left corner sits against it.
    EXPECT_EQ(ShowPopupMessage(13001, 0, L"Current profile: %ls ", L"Default"), 25);
    QPointer<XInfoTip> first = LastPopupTip();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Text(), QStringLiteral("Current profile: Default "));
    const QPoint anchor = main.window->mapToGlobal(QPoint(644, 206));
    // The tip's right edge lies 12 pixels past the anchor and its bottom edge 10 below it: with
    // the anchor at x 644, a tip 200 wide starts at 456.
    EXPECT_EQ(first->x(), anchor.x() + 12 - first->width());
    EXPECT_EQ(first->y(), anchor.y() + 10 - first->height());
    first->grab().save(QString::fromStdString(ScreenshotPath("popup-message.png")));

    // The next one opens lower by the first one's height less 20.
    ShowPopupMessage(13000, 0, L"Camera error #%i: %ls", 3, L"no frames");
    QPointer<XInfoTip> second = LastPopupTip();
    // Compares bottom edges: with the first at 216 and 60 high, the second ends at 216 + 60 - 20 =
    // 256.
    EXPECT_EQ(second->y() + second->height(), first->y() + first->height() + first->height() - 20);

    // A text longer than a tip holds is cut, never overrun.
    const std::wstring longText(10000, L'x');
    EXPECT_EQ(ShowPopupMessage(13002, 0, L"%ls", longText.c_str()), InfoTipTextMax);
    EXPECT_EQ(LastPopupTip()->Text().size(), InfoTipTextMax);

    g_processVisible = true;
    // While the hook answers true, the plain call opens no tip; the call that names a window and a
    // position still does.
    SetProcessWindowVisibleHook([] { return g_processVisible; });
    XInfoTip* before = LastPopupTip();
    EXPECT_EQ(ShowPopupMessage(13002, 0, L"hidden"), 0);
    EXPECT_EQ(LastPopupTip(), before);
    EXPECT_EQ(ShowPopupMessageAt(main.window.get(), 13002, 0, 10, 10, L"shown"), 5);
    EXPECT_NE(LastPopupTip(), before);
    g_processVisible = false;

    MainFormClosing = 1;
    EXPECT_EQ(ShowPopupMessage(13002, 0, L"closing"), 0);
    EXPECT_EQ(ShowPopupMessageInWindow(nullptr, 13002, 0, L"closing"), 0);
    // The flag is global and would silence later messages too. The checks above are EXPECTs, so
    // this line is reached even when one fails.
    MainFormClosing = 0;

    // Tips left open would keep the shared stack offset above 0, which the InfoTip test requires
    // at its start.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* tip = qobject_cast<XInfoTip*>(w))
            tip->Close();
    QTRY_COMPARE_WITH_TIMEOUT(GetInfoTipStack().openCount, 0, 30000);
}

TEST(PopupHint, ClosesAfterItsTicksAndOnAKey) {
    MainWindow main;
    QWidget* hint = ShowPopupHint(main.window.get(), 4, 0, 0, 40, "one\ntwo\nthree");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(IsPopupHintShown());
    hint->grab().save(QString::fromStdString(ScreenshotPath("popup-hint.png")));
    // Taken while the hint still exists; the raw pointer must not be used once the ticks have
    // closed it.
    QPointer<QWidget> watched = hint;
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 30000); // third tick: about 150 ms
    EXPECT_FALSE(IsPopupHintShown());

    EXPECT_EQ(ShowPopupHintF(main.window.get(), 0, 0, 0, 10000, "%s", std::string(5000, 'h').c_str()), 4095);
    // The formatting call returns a length (5000 characters cut to 4095), not the widget, so the
    // hint is looked up by its object name.
    watched = main.window->findChild<QWidget*>(QStringLiteral("VkCNCPopupHintClass"));
    ASSERT_TRUE(watched);
    QTest::keyClick(main.window.get(), Qt::Key_A);
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 30000);

    ShowPopupHint(main.window.get(), 0, 0, 0, 10000, "stays");
    // With this hook answering true, a key no longer closes the hint. The short wait after the key
    // gives a wrong close time to happen.
    SetHintBlockHook([] { return true; });
    QTest::keyClick(main.window.get(), Qt::Key_A);
    QTest::qWait(100);
    EXPECT_TRUE(IsPopupHintShown());
    SetHintBlockHook(nullptr);
    HidePopupHint();
    EXPECT_FALSE(IsPopupHintShown());
}
