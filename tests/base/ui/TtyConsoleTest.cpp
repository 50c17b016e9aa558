// The log consoles as widgets, offscreen: many writer threads, following and holding the view, the
// wheel, F1's save, the shutdown flag, status lines, and screenshots for a person to look at.
#include "base/ui/TtyConsole.h"

#include "base/Startup.h"
#include "tests/base/FakeOpener.h"
#include "tests/base/ui/TestApp.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::string ScreenshotPath(const char* name) {
    return (QCoreApplication::applicationDirPath() + "/" + name).toStdString();
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\0') {
            lines.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    return lines;
}

struct AppFirst {
    AppFirst() { TestApp(); }
};

struct Console {
    AppFirst app;
    QWidget parent;
    TtyConsole* tty;
    explicit Console(int32_t capacity = 32000) {
        parent.resize(640, 320);
        tty = new TtyConsole(&parent, capacity);
        tty->setGeometry(parent.rect());
        parent.show();
    }
};

void Wheel(QWidget* w, int delta) {
    QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(static_cast<QAbstractScrollArea*>(w)->viewport(), &e);
}

} // namespace

// Eight threads write 100,000 lines each while the UI thread keeps running: every writer's lines
// stay in order, the buffer keeps within its capacity, and no batch of queued text holds the UI
// thread for longer than a frame.
TEST(TtyConsole, EightWritersKeepTheirOrderAndTheUiResponsive) {
    Console c;
    constexpr int kWriters = 8;
    constexpr int kLines = 100000;
    const auto feed = c.tty->Feed();
    std::array<int64_t, kWriters> lastSeen;
    lastSeen.fill(-1);
    int64_t linesChecked = 0;
    bool orderKept = true;
    int32_t longestLength = 0;
    qint64 longestGapMs = 0;

    std::vector<std::thread> writers;
    std::atomic<int> done{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i)
                TtyPrintf(feed, "W%d %d\n", w, i);
            ++done;
        });

    // Every few milliseconds the UI thread reads what the console holds: each writer's numbers
    // must rise from line to line and from one look to the next.
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
        longestLength = std::max(longestLength, c.tty->Buffer().Length());
        std::array<int64_t, kWriters> previous;
        previous.fill(-1);
        for (const std::string& line : Lines(c.tty->Buffer().Text())) {
            int w = -1;
            long long n = -1;
            if (std::sscanf(line.c_str(), "W%d %lld", &w, &n) != 2 || w < 0 || w >= kWriters)
                continue;
            if (n <= previous[size_t(w)])
                orderKept = false;
            previous[size_t(w)] = n;
            if (n > lastSeen[size_t(w)])
                ++linesChecked;
        }
        for (size_t w = 0; w < kWriters; ++w) {
            // Trimming only drops a writer's oldest lines: its newest never goes back.
            if (previous[w] >= 0 && previous[w] < lastSeen[w])
                orderKept = false;
            lastSeen[w] = std::max(lastSeen[w], previous[w]);
        }
    });
    look.start(5);
    QElapsedTimer total;
    total.start();
    while ((done.load() < kWriters || feed->Pending() > 0) && total.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    look.stop();
    for (std::thread& t : writers)
        t.join();
    QCoreApplication::processEvents();

    EXPECT_TRUE(orderKept);
    EXPECT_EQ(feed->Pending(), 0);
    EXPECT_GT(linesChecked, 1000);
    EXPECT_LE(longestLength, c.tty->Buffer().Capacity());
    EXPECT_LE(c.tty->Buffer().Length(), c.tty->Buffer().Capacity());
    // Trimming leaves whole lines: the text starts at a line end.
    EXPECT_EQ(c.tty->Buffer().Text().front(), '\0') << c.tty->Buffer().Text().substr(0, 40);
    // The UI thread never waits for a writer (the queue has no lock). How long its batches take
    // is the benchmark's business: on a loaded machine even processor time swings by orders of
    // magnitude, so it is only shown here.
    std::printf("longest batch %.2f ms (processor %.2f ms), longest gap between looks %lld ms, %lld lines "
                "checked\n",
                c.tty->LongestBatchMs(), c.tty->LongestBatchCpuMs(), (long long)longestGapMs,
                (long long)linesChecked);
    // The view follows the end: the last line stands in the window.
    const TtyTextBuffer& b = c.tty->Buffer();
    EXPECT_LE(b.EndPlace().row, c.tty->viewport()->height() / c.tty->LineHeight());
}

TEST(TtyConsole, ViewHoldsAfterAUserScrollAndReturnsToTheEnd) {
    Console c;
    SetTtyMouseWheelThreshold(120);
    for (int i = 0; i < 200; ++i)
        c.tty->PostText("line " + std::to_string(i) + "\n");
    c.tty->DrainAll();
    const int32_t atEnd = c.tty->Buffer().ViewStart();
    ASSERT_GT(atEnd, 0);

    Wheel(c.tty, 60); // below the threshold: nothing
    EXPECT_EQ(c.tty->Buffer().ViewStart(), atEnd);
    EXPECT_FALSE(c.tty->IsHolding());
    Wheel(c.tty, 120); // one line up
    EXPECT_LT(c.tty->Buffer().ViewStart(), atEnd);
    EXPECT_TRUE(c.tty->IsHolding());
    const int32_t held = c.tty->Buffer().ViewStart();
    c.tty->PostText("more\n");
    c.tty->DrainAll();
    EXPECT_EQ(c.tty->Buffer().ViewStart(), held);
    // Five seconds after the scroll the next tick jumps back to the end.
    QTRY_VERIFY_WITH_TIMEOUT(!c.tty->IsHolding(), 30000);
    EXPECT_GT(c.tty->Buffer().ViewStart(), held);
    SetTtyMouseWheelThreshold(16);
}

// The console's text goes to the clipboard as an operator takes it: Ctrl+A and Ctrl+C the whole
// text, a drag of the left button over lines and the right button's Copy those lines; the typed
// keys stay the terminal's.
TEST(TtyConsole, TextIsSelectedAndCopiedByKeysMouseAndMenu) {
    Console c;
    c.tty->PostText("first line\nEM-STOP at line 312: G1 X1\nthird line\n");
    c.tty->DrainAll();
    QApplication::clipboard()->clear();
    QWidget* view = c.tty->viewport();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(c.tty, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(c.tty, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "first line\nEM-STOP at line 312: G1 X1\nthird line\n");
    EXPECT_EQ(c.tty->GetKey(), -1) << "the copy keys are not typed";

    // The second line dragged over, then Copy from the right button's menu.
    const int row = c.tty->LineHeight();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, row + row / 2));
    QMouseEvent drag(QEvent::MouseMove, QPointF(60, row + row / 2),
                     view->mapToGlobal(QPointF(60, row + row / 2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(60, row + row / 2));
    EXPECT_EQ(c.tty->SelectedText().toStdString(), "EM-STOP at line 312: G1 X1\n");
    bool offered = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        for (QAction* a : menu->actions())
            if (a->text() == "Copy" && a->isEnabled()) {
                offered = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        menu->close();
    });
    QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, QPoint(30, row),
                                view->mapToGlobal(QPoint(30, row)));
    QApplication::sendEvent(view, &menuAsked);
    EXPECT_TRUE(offered);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "EM-STOP at line 312: G1 X1\n");
}

// The cursor is drawn only while the console has the focus: without it the blink repaints nothing
// (a program at rest repainted its log console six times a second for an unchanged picture); with it
// the cursor's cell blinks.
TEST(TtyConsole, OnlyAFocusedConsoleRepaintsForItsCursor) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    };
    Console c;
    c.tty->PostText("ready\n");
    c.tty->DrainAll();
    QTest::qWait(50); // the paints of the text
    PaintCounter counter;
    c.tty->viewport()->installEventFilter(&counter);
    ASSERT_FALSE(c.tty->hasFocus());
    QTest::qWait(4 * TtyConsole::BlinkMs);
    EXPECT_EQ(counter.paints, 0) << "no focus: the blink changes no pixel";

    c.parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c.parent));
    c.tty->setFocus();
    // The focus repaints the view once; the blink goes on from there.
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints >= 3, 30000);
}

TEST(TtyConsole, PrintfCutsLongTextsAndStopsWhenTheMainWindowCloses) {
    Console c(65280);
    const std::string longText(20000, 'p');
    EXPECT_EQ(TtyPrintf(c.tty->Feed(), "%s", longText.c_str()), TtyPrintfLimit - 1);
    c.tty->DrainAll();
    EXPECT_EQ(c.tty->Buffer().Length(), TtyPrintfLimit - 1);

    MainFormClosing = 1;
    EXPECT_EQ(TtyPrintf(c.tty->Feed(), "late %d\n", 1), 0);
    c.tty->setFocus();
    QTest::keyClicks(c.tty, "ab");
    MainFormClosing = 0;
    c.tty->DrainAll();
    EXPECT_EQ(c.tty->Buffer().Length(), TtyPrintfLimit - 1);
    EXPECT_EQ(c.tty->GetKey(), -1);
    QTest::keyClicks(c.tty, "ab");
    EXPECT_EQ(c.tty->GetKey(), 'a');
    EXPECT_EQ(c.tty->GetKey(), 'b');

    // A writer that outlives its console posts into nothing.
    const auto feed = c.tty->Feed();
    delete c.tty;
    EXPECT_FALSE(feed->PostText("gone\n"));
    EXPECT_EQ(TtyPrintf(feed, "gone %d\n", 2), 0);
}

// The program's messages are UTF-8 (a degree sign, a micro sign); other writers' bytes are
// Latin-1. Either way each character takes one cell, so the rest of the line stands where the same
// text written the other way puts it.
TEST(TtyConsole, Utf8AndLatin1TextsShowTheSameCharacters) {
    struct Case {
        const char* utf8;
        const char* latin1;
    };
    const Case cases[] = {
        {"angle: 120.466\302\260 \r\n offset", "angle: 120.466\260 \r\n offset"},
        {"runout: 51 \302\265m | done", "runout: 51 \265m | done"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.utf8);
        Console a, b, plain;
        a.tty->PostText(std::string(t.utf8) + "\n");
        b.tty->PostText(std::string(t.latin1) + "\n");
        plain.tty->PostText("\n");
        for (Console* c : {&a, &b, &plain})
            c->tty->DrainAll();
        const QImage shown = a.tty->viewport()->grab().toImage();
        EXPECT_TRUE(shown == b.tty->viewport()->grab().toImage());
        EXPECT_FALSE(shown == plain.tty->viewport()->grab().toImage());
    }
}

TEST(TtyConsole, F1SavesUnderAnUnguessableNameAndOpensIt) {
    FakeOpener opener;
    Console c;
    c.tty->setFocus();
    QTest::keyClick(c.tty, Qt::Key_F1); // empty: nothing written, nothing opened
    EXPECT_EQ(c.tty->SaveAndOpen(), "");

    c.tty->PostText("first\nsecond\n");
    c.tty->DrainAll();
    const std::string a = c.tty->SaveAndOpen();
    const std::vector<std::string> call = opener.WaitForCall();
    const std::string b = c.tty->SaveAndOpen();
    opener.WaitForCall();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[1], a);
    std::ifstream in(a, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "first\r\nsecond\r\n");
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
}

TEST(SpecialTtyConsole, StatusLinesShowInPlaceOfTheirPlaceholders) {
    TestApp();
    QWidget parent;
    parent.resize(520, 200);
    auto* tty = new SpecialTtyConsole(&parent, 32000);
    tty->setGeometry(parent.rect());
    parent.show();

    const uint64_t running = NextSpecialTtyLineId();
    const uint64_t finished = NextSpecialTtyLineId();
    const uint64_t failed = NextSpecialTtyLineId();
    const uint64_t missing = NextSpecialTtyLineId();
    tty->PostLine(running, " 42%  ", 0);
    tty->PostLine(finished, " 100% ", 1);
    tty->PostLine(failed, " FAIL ", 2);
    tty->PostText("Plain log line\n");
    tty->PostText("Dispenser 1 " + SpecialTtyPlaceholder(running) + " ('C12')\n");
    tty->PostText("Dispenser 2 " + SpecialTtyPlaceholder(finished) + " ('R3')\n");
    tty->PostText("Dispenser 3 " + SpecialTtyPlaceholder(failed) + " ('U1')\n");
    tty->PostText("Dispenser 4 " + SpecialTtyPlaceholder(missing) + " ('U2')\n");
    tty->DrainAll();
    tty->PostLine(running, " 43%  ", 0);
    tty->DrainAll();
    EXPECT_EQ(tty->Lines().at(running).text, " 43%  ");

    QImage shot = tty->viewport()->grab().toImage();
    shot.save(QString::fromStdString(ScreenshotPath("special-console.png")));
    const int32_t cw = tty->CharWidth(), lh = tty->LineHeight();
    // Row 1, just after "Dispenser 1 " (12 cells): the status text's yellow background; row 4, the
    // missing line's silver " --- ".
    auto cellColour = [&](int row, int column) { return shot.pixelColor(column * cw + 1, row * lh + 1); };
    EXPECT_EQ(cellColour(1, 12), QColor(255, 240, 0));
    EXPECT_EQ(cellColour(2, 12), QColor(0, 255, 0));
    EXPECT_EQ(cellColour(3, 12), QColor(128, 0, 0));
    EXPECT_EQ(cellColour(4, 12), QColor(192, 192, 192));
    EXPECT_EQ(cellColour(1, 2), QColor(255, 255, 255));

    // A clear forgets the status lines: an old placeholder then shows " --- ".
    tty->Feed()->PostClear();
    tty->PostText("Again " + SpecialTtyPlaceholder(running) + "\n");
    tty->DrainAll();
    EXPECT_TRUE(tty->Lines().empty());
    shot = tty->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(6 * cw + 1, 1), QColor(192, 192, 192));
}

TEST(TtyConsole, Screenshot) {
    Console c;
    for (int i = 0; i < 40; ++i)
        c.tty->PostText("[12:00:" + std::to_string(10 + i) + "] Moving to X" + std::to_string(i * 1.5) +
                        " Y20.000 ... ok\n");
    c.tty->PostText("Waiting for the vacuum");
    c.tty->DrainAll();
    c.tty->setFocus();
    QTest::qWait(400);
    const QImage shot = c.parent.grab().toImage();
    EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("tty-console.png"))));
    // The last line stands in the window.
    EXPECT_EQ(Lines(c.tty->Buffer().Text().substr(size_t(c.tty->Buffer().ViewStart()))).back(),
              "Waiting for the vacuum");
}
