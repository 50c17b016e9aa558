// The calculator, the notepad, the text search box, the splash window and the About box.
#include "machine/ui/Splash.h"
#include "machine/ui/TextWindows.h"

#include "TestApp.h"
#include "base/ColorMap.h"
#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "formats/Expression.h"
#include "tests/base/TempHome.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The calculator, the search box and the splash are reached through global functions and can
// outlive a test body, and the angle unit is a global flag. The fixture closes the windows and
// resets the flag, so no test starts from what another left open.
class SmallWindows : public ::testing::Test {
protected:
    // As a member it exists before SetUp and lasts until after TearDown, so a calculator closed
    // there can still write its history.
    TempHome home;
    void SetUp() override {
        TestApp();
        CalculatorRadians = false;
    }
    void TearDown() override {
        CloseCalculator();
        CloseTextSearch();
        ResetSplashForTest();
        CalculatorRadians = false;
    }
    // Types a line into the calculator and presses Enter; the text after it.
    static QString Enter(TFormCalc* calc, const QString& line) {
        QPlainTextEdit* memo = calc->Memo();
        // Enter evaluates the line the caret stands in, so the caret goes to the empty last line
        // first.
        memo->moveCursor(QTextCursor::End);
        // Taken before typing, so the returned part holds only this line and its answer: for 2+2
        // that is "2+2\n = 4\n\n", whatever history stands above it.
        const int before = int(memo->toPlainText().size());
        QTest::keyClicks(memo, line);
        QTest::keyClick(memo, Qt::Key_Return);
        return memo->toPlainText().mid(before);
    }
};

TEST_F(SmallWindows, CalculatorEvaluatesLinesInTheChosenAngleUnit) {
    ASSERT_TRUE(ShowCalculator(nullptr));
    TFormCalc* calc = OpenCalculator();
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->windowTitle(), QStringLiteral("VkCNC Calculator"));
    auto* degree = calc->findChild<QToolButton*>("TntSpeedButtonDegree");
    auto* radians = calc->findChild<QToolButton*>("TntSpeedButtonRadians");
    EXPECT_TRUE(degree->isChecked());
    EXPECT_FALSE(radians->isChecked());
    struct Case {
        const char* line;
        const char* shown;
    };
    // An unclosed bracket and an unknown name give the same error text. Each answer ends with an
    // empty line, which leaves the caret on a fresh line for the next case.
    const Case degrees[] = {
        {"sin(90)", "sin(90)\n = 1\n\n"},
        {"1/3", "1/3\n = 0.333333333333333\n\n"},
        {"2*(3+4", "2*(3+4\n = Error\n\n"},
        {"nosuchname", "nosuchname\n = Error\n\n"},
    };
    for (const Case& c : degrees)
        EXPECT_EQ(Enter(calc, QString::fromLatin1(c.line)).toStdString(), c.shown);
    // The two buttons exclude each other, and the click also sets the global flag that the
    // evaluation follows.
    QTest::mouseClick(radians, Qt::LeftButton);
    EXPECT_TRUE(CalculatorRadians);
    EXPECT_FALSE(degree->isChecked());
    EXPECT_EQ(Enter(calc, QStringLiteral("sin(90)")).toStdString(), "sin(90)\n = 0.893996663600558\n\n");
    // Enter on an earlier line evaluates that line where the caret stands.
    QPlainTextEdit* memo = calc->Memo();
    memo->moveCursor(QTextCursor::Start);
    memo->moveCursor(QTextCursor::EndOfLine);
    QTest::keyClick(memo, Qt::Key_Return);
    // The first line was answered with 1 in degrees. The radians answer is inserted directly under
    // it, ahead of the old one, so it must now lead the text.
    EXPECT_TRUE(memo->toPlainText().startsWith(QStringLiteral("sin(90)\n = 0.893996663600558\n\n")));
    // A line longer than the evaluator takes is an error, not a cut.
    EXPECT_EQ(CalculatorResultText(std::string(300, '1')), "\n = Error\n");
}

TEST_F(SmallWindows, CalculatorHistorySurvivesARestartButTheAngleUnitDoesNot) {
    ShowCalculator(nullptr);
    Enter(OpenCalculator(), QStringLiteral("2+2"));
    QTest::mouseClick(OpenCalculator()->findChild<QToolButton*>("TntSpeedButtonRadians"), Qt::LeftButton);
    // Closing is what writes the history file, so the file can be read only after this.
    CloseCalculator();
    EXPECT_EQ(OpenCalculator(), nullptr);
    char* block = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(LoadFileToMemory(GetDataPath(kCalculatorHistoryFile), &block, &length));
    // The buffer is read by its length, not up to a terminating zero, and the caller frees it. The
    // file holds the memo's text unchanged.
    EXPECT_EQ(std::string(block, std::size_t(length)), "2+2\n = 4\n\n");
    MemFreeAndNull(&block);
    // A new program run starts in degrees.
    CalculatorRadians = false;
    ShowCalculator(nullptr);
    EXPECT_EQ(OpenCalculator()->Memo()->toPlainText(), QStringLiteral("2+2\n = 4\n\n"));
    // The restored text is 10 characters long (3 + 1 + 4 + 2), so the caret stands at its end,
    // ready for the next line.
    EXPECT_EQ(OpenCalculator()->Memo()->textCursor().position(), 10);
    EXPECT_TRUE(OpenCalculator()->findChild<QToolButton*>("TntSpeedButtonDegree")->isChecked());
    QTest::mouseClick(OpenCalculator()->findChild<QToolButton*>("TntSpeedButtonClearAll"), Qt::LeftButton);
    EXPECT_TRUE(OpenCalculator()->Memo()->toPlainText().isEmpty());
}

TEST_F(SmallWindows, NotepadShowsFilesAndTexts) {
    const std::string path = home / "notes.txt";
    // 18 is two lines of 9 bytes, line feeds included and the terminating zero left out.
    ASSERT_TRUE(WriteFileBytes(path, "line one\nline two\n", 18));
    ASSERT_TRUE(ShowNotepadFile(nullptr, path, true));
    ASSERT_TRUE(ShowNotepadFile(nullptr, home / "missing.txt", false));
    // The order of the top-level widgets is not fixed, so the pads are collected first and told
    // apart by their titles. A missing file still opens a pad, empty and titled with its path.
    std::vector<TFormNotepad*> pads;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* pad = qobject_cast<TFormNotepad*>(w))
            pads.push_back(pad);
    ASSERT_EQ(pads.size(), 2u);
    for (TFormNotepad* pad : pads) {
        if (pad->windowTitle() == QString::fromStdString(path)) {
            EXPECT_EQ(pad->Memo()->toPlainText(), QStringLiteral("line one\nline two\n"));
            EXPECT_TRUE(pad->Memo()->isReadOnly());
        } else {
            EXPECT_EQ(pad->windowTitle(), QString::fromStdString(home / "missing.txt"));
            EXPECT_TRUE(pad->Memo()->toPlainText().isEmpty());
        }
        // The QPointer turns null when the pad is destroyed, which lets the test see the deletion
        // without touching the dead object.
        const QPointer<TFormNotepad> guard(pad);
        pad->close();
        // No event loop runs here, so the deferred deletion has to be delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull()); // each frees itself
    }
    // Modal: returns once closed.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* pad = qobject_cast<TFormNotepad*>(w)) {
                EXPECT_EQ(pad->windowTitle(), QStringLiteral("Caption"));
                EXPECT_EQ(pad->Memo()->toPlainText(), QStringLiteral("some text"));
                pad->close();
            }
    });
    // This call blocks in its own event loop. The zero timer queued above fires inside that loop
    // and closes the pad; queued afterwards, it would never get to run.
    EXPECT_EQ(ShowNotepadText(nullptr, QStringLiteral("some text"), QStringLiteral("Caption"), false, true),
              1);
}

TEST_F(SmallWindows, SearchFindsTheNextMatchAndWraps) {
    QPlainTextEdit memo;
    memo.setPlainText(QStringLiteral("Alpha beta ALPHA gamma alpha"));
    int followed = 0;
    // Counts the key presses with key code 0 that the search box sends its target after a match.
    // Returning false lets every event through to the memo.
    struct Follow : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == 0)
                ++*count;
            return false;
        }
    } follow;
    follow.count = &followed;
    memo.installEventFilter(&follow);
    ShowTextSearch(nullptr, &memo);
    TFormTextSearch* box = OpenTextSearch();
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box->Edit(), QStringLiteral("alpha"));
    std::vector<int> starts;
    for (int i = 0; i < 4; ++i) {
        // Each Enter searches on from the current selection and ignores case: matches at 0, 11 and
        // 23, then a wrap back to 0.
        QTest::keyClick(box->Edit(), Qt::Key_Return);
        starts.push_back(memo.textCursor().selectionStart());
        EXPECT_EQ(memo.textCursor().selectedText(), memo.toPlainText().mid(starts.back(), 5));
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 11, 23, 0}));
    EXPECT_EQ(followed, 4);
    // A failed search returns false and leaves the selection on the match found last.
    EXPECT_FALSE(SearchTargetText(&memo, QStringLiteral("delta")));
    EXPECT_EQ(memo.textCursor().selectionStart(), 0); // nothing changed
    // Escape closes; the text is kept for the next box.
    QTest::keyClick(box->Edit(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(OpenTextSearch(), nullptr);
    EXPECT_FALSE(CloseTextSearch());
    QLineEdit line(QStringLiteral("one two one"));
    // With the cursor at 1 the first "one" has already begun, so the search for ONE goes to 8, and
    // the one after it wraps to 0.
    line.setCursorPosition(1);
    ShowTextSearch(nullptr, &line);
    EXPECT_EQ(OpenTextSearch()->Edit()->text(), QStringLiteral("alpha"));
    EXPECT_FALSE(SearchTargetText(&line, QStringLiteral("alpha")));
    EXPECT_TRUE(SearchTargetText(&line, QStringLiteral("ONE")));
    EXPECT_EQ(line.selectionStart(), 8);
    EXPECT_TRUE(SearchTargetText(&line, QStringLiteral("one")));
    EXPECT_EQ(line.selectionStart(), 0);
}

TEST_F(SmallWindows, SplashFadesInAndOutAndIsMadeOnce) {
    // Black desk: the texts are not drawn in the transparent colour.
    EXPECT_EQ(SplashTextColour(0x000000), 0xFEFEFEu);
    // Each channel is inverted: 0x12 becomes 0xED, 0x34 becomes 0xCB and 0x56 becomes 0xA9. Only
    // black, whose inverse would be 0xFFFFFF, is moved to 0xFEFEFE.
    EXPECT_EQ(SplashTextColour(0x123456), 0xEDCBA9u);
    EXPECT_EQ(SplashTextColour(0xFFFFFF), 0x000000u);
    // The colour map is global, so the entry is put back at the end. It has to be black before
    // ShowSplash, as the label's style is checked against the colour derived from it.
    const uint32_t saved = ActiveColorMap[0].colour;
    ActiveColorMap[0].colour = 0;
    ShowSplash();
    TFormLogo* splash = CurrentSplash();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->findChild<QLabel*>("LabelVersion")->styleSheet().contains(QStringLiteral("#fefefe")));
    EXPECT_EQ(splash->findChild<QLabel*>("LabelQuimbrel")->text(),
              QStringLiteral("Pick&Place Prototyping Software"));
    EXPECT_TRUE(splash->findChild<QLabel*>("LabelVersion")->text().startsWith(QStringLiteral("VkPNP64 v")));
    EXPECT_EQ(splash->findChild<QLabel*>("LabelRelease")->text().left(25),
              QStringLiteral("Last Release: May 13 2024"));
    ShowSplash();
    EXPECT_EQ(CurrentSplash(), splash); // one splash per run
    // Its own timer may have ticked already on a loaded machine: 16 steps of 16 from nothing.
    const int startAlpha = splash->Alpha();
    int ticks = 0;
    // The fade is stepped by hand. No events are handled in this loop, so the splash's own timer
    // cannot add steps to the count.
    while (splash->FadingIn()) {
        splash->Timer1Timer();
        ++ticks;
    }
    // From 0 it takes 16 steps, the last one capped at 255 instead of 256; a start at 32 leaves
    // 14.
    EXPECT_EQ(ticks, 16 - startAlpha / 16);
    EXPECT_EQ(splash->Alpha(), 255);
    // A click fades it out from where it stands and it closes itself.
    CloseSplash();
    ShowSplash();
    // CloseSplash ended the first splash, so the pointer is fetched again.
    splash = CurrentSplash();
    ASSERT_NE(splash, nullptr);
    const int shownAlpha = splash->Alpha();
    for (int i = 0; i < 5; ++i)
        splash->Timer1Timer();
    EXPECT_EQ(splash->Alpha(), shownAlpha + 80);
    QTest::mouseClick(splash, Qt::LeftButton);
    EXPECT_TRUE(splash->FadingOut());
    const int clickedAlpha = splash->Alpha();
    ticks = 0;
    // The bound of 100 ends the loop if the splash never closes. The object is still read after it
    // has closed, and FinishSplash below then lets it go.
    while (!splash->Closed() && ticks < 100) {
        splash->Timer1Timer();
        ++ticks;
    }
    // Steps of 16 down to nothing, rounded up: an alpha of 80 takes 5 ticks, 81 would take 6.
    EXPECT_EQ(ticks, (clickedAlpha + 15) / 16);
    EXPECT_GE(ticks, 1);
    EXPECT_TRUE(FinishSplash());
    EXPECT_EQ(CurrentSplash(), nullptr);
    EXPECT_FALSE(CloseSplash());
    ActiveColorMap[0].colour = saved;
}

TEST_F(SmallWindows, AboutBoxOpensOnceAndClosesWithTheConnection) {
    bool secondRefused = false;
    QString version, contact;
    // ShowAboutBox below blocks until the box is closed, so the checks run from a timer inside its
    // event loop. The texts are copied out because the labels go with the box.
    QTimer::singleShot(0, [&] {
        TFormAbout* box = CurrentAboutBox();
        ASSERT_NE(box, nullptr);
        version = box->findChild<QLabel*>("LabelVersion")->text();
        contact = box->findChild<QLabel*>("TntStaticTextContact")->text();
        // With a box already open the second call returns false at once instead of nesting another
        // modal loop.
        secondRefused = !ShowAboutBox(nullptr);
        CloseAboutBox();
    });
    EXPECT_TRUE(ShowAboutBox(nullptr));
    EXPECT_TRUE(secondRefused);
    EXPECT_EQ(version, SplashVersionLine());
    EXPECT_FALSE(contact.isEmpty());
    EXPECT_EQ(CurrentAboutBox(), nullptr);
}

} // namespace
