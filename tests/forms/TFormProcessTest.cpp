// The progress window: shown over its disabled owner and hidden again, a second show clearing the
// log and the stop flag, the suppress count, the bounded print, in-place percentages, and Stop
// failing the copper clearing of a real board at once, the flag staying set until the next show.
#include "forms/TFormProcess.h"

#include "base/StopFlag.h"
#include "base/TtyText.h"
#include "base/ui/TtyConsole.h"
#include "board/RubOutTracing.h"
#include "formats/GerberRaster.h"
#include "geometry/CopperClearing.h"
#include "tests/base/ui/TestApp.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class ProcessWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
    void SetUp() override {
        owner_ = std::make_unique<QWidget>();
        owner_->show();
    }
    void TearDown() override {
        while (ProcessWindowSuppressCount() > 0)
            DecProcessWindowSuppress();
        CloseProcessWindow();
        GlobalStopFlag = false;
        owner_.reset();
    }
    static std::string LogText() {
        SpecialTtyConsole* console = ProcessWindow()->Console();
        console->DrainAll();
        return std::string(console->Buffer().Text());
    }
    std::unique_ptr<QWidget> owner_;
};

TEST_F(ProcessWindowTest, ShowAndHideOverTheDisabledOwner) {
    GlobalStopFlag = true;
    ShowProcessWindow(owner_.get());
    TFormProcess* window = ProcessWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(GlobalStopFlag.load());
    EXPECT_TRUE(IsProcessWindowVisible());
    EXPECT_FALSE(owner_->isEnabled());
    EXPECT_TRUE(window->isEnabled()); // its Stop must stay live
    EXPECT_TRUE(window->StopButton()->isEnabled());
    EXPECT_EQ(window->windowTitle(), "Processing ...");

    ProcessWindowPrintf("first %s\n", "step");
    EXPECT_NE(LogText().find("first step"), std::string::npos);
    GlobalStopFlag = true;
    // A second show before the hide: the same window, an empty log, the flag cleared.
    ShowProcessWindow(owner_.get());
    EXPECT_EQ(ProcessWindow(), window);
    EXPECT_EQ(LogText().find("first step"), std::string::npos);
    EXPECT_FALSE(GlobalStopFlag.load());

    // The window manager's close is refused: Stop is the way out.
    window->close();
    EXPECT_TRUE(IsProcessWindowVisible());

    HideProcessWindow();
    EXPECT_FALSE(IsProcessWindowVisible());
    EXPECT_TRUE(owner_->isEnabled());
    EXPECT_EQ(ProcessWindow(), window);
    CloseProcessWindow();
    EXPECT_EQ(ProcessWindow(), nullptr);
    EXPECT_EQ(ProcessWindowPrintf("gone\n"), 0);
}

// An operation that may end at once: its steps before the delay go into the log and the bar but
// show nothing, disable nothing and dispatch nothing; the first step once the delay passed (or the
// event loop, when something else dispatches) brings the window with what was logged.
TEST_F(ProcessWindowTest, ADelayedShowComesOnlyOnceTheDelayPassed) {
    bool dispatched = false;
    const auto expectHidden = [&] {
        EXPECT_FALSE(IsProcessWindowVisible());
        EXPECT_TRUE(owner_->isEnabled());
        EXPECT_FALSE(dispatched) << "a step before the window dispatched events";
    };
    GlobalStopFlag = true;
    ShowProcessWindowAfter(owner_.get(), std::chrono::hours(1));
    EXPECT_FALSE(GlobalStopFlag.load());
    ASSERT_NE(ProcessWindow(), nullptr);
    QTimer::singleShot(0, owner_.get(), [&] { dispatched = true; });
    ProcessWindowPrintf("early %s\n", "step");
    SetProcessWindowProgress(30);
    EXPECT_EQ(ProcessWindow()->ProgressBar()->value(), 30);
    expectHidden();
    // Ended before the delay: the hide leaves nothing pending.
    HideProcessWindow();
    QCoreApplication::processEvents();
    dispatched = false;
    expectHidden();

    for (const bool byStep : {true, false}) {
        SCOPED_TRACE(byStep ? "a progress step" : "the event loop");
        ShowProcessWindowAfter(owner_.get(), std::chrono::milliseconds(0));
        ProcessWindowPrintf("early %s\n", "step");
        EXPECT_FALSE(IsProcessWindowVisible());
        if (byStep)
            SetProcessWindowProgress(60);
        else
            QCoreApplication::processEvents();
        EXPECT_TRUE(IsProcessWindowVisible());
        EXPECT_FALSE(owner_->isEnabled());
        EXPECT_TRUE(ProcessWindow()->StopButton()->isEnabled());
        EXPECT_NE(LogText().find("early step"), std::string::npos);
        HideProcessWindow();
        EXPECT_TRUE(owner_->isEnabled());
    }
}

TEST_F(ProcessWindowTest, SuppressedShowOnlyClearsTheFlag) {
    IncProcessWindowSuppress();
    GlobalStopFlag = true;
    ShowProcessWindow(owner_.get());
    EXPECT_FALSE(GlobalStopFlag.load());
    EXPECT_FALSE(IsProcessWindowVisible());
    EXPECT_TRUE(owner_->isEnabled());
    DecProcessWindowSuppress();
    ShowProcessWindow(owner_.get());
    IncProcessWindowSuppress();
    HideProcessWindow(); // inside a suppressed run: the outer window stays
    EXPECT_TRUE(IsProcessWindowVisible());
    EXPECT_FALSE(owner_->isEnabled());
    DecProcessWindowSuppress();
    HideProcessWindow();
    EXPECT_TRUE(owner_->isEnabled());
}

TEST_F(ProcessWindowTest, PrintIsBoundedAndPercentagesUpdateInPlace) {
    ShowProcessWindow(owner_.get());
    const std::string long_(5000, 'x');
    EXPECT_EQ(ProcessWindowPrintf("%s", long_.c_str()), 2047);
    EXPECT_EQ(ProcessWindowPrintf("%s\n", "short"), 6);

    const uint64_t id = NextSpecialTtyLineId();
    struct Case {
        int32_t percent;
        const char* text;
        bool finished;
    } cases[] = {{0, " 0  % ", false}, {55, " 55 % ", false}, {100, " 100% ", true}, {130, " 130% ", true}};
    for (const Case& c : cases) {
        ProcessWindowProgress(id, c.percent);
        ProcessWindow()->Console()->DrainAll();
        const auto& lines = ProcessWindow()->Console()->Lines();
        ASSERT_EQ(lines.count(id), 1u);
        EXPECT_EQ(lines.at(id).text, c.text);
        EXPECT_EQ(lines.at(id).backColour == MakeSpecialTtyLine(id, "", 1).backColour, c.finished)
            << c.percent;
    }
    ProcessWindowProgressTime(id, 100, 1500);
    ProcessWindow()->Console()->DrainAll();
    EXPECT_EQ(ProcessWindow()->Console()->Lines().at(id).text, " 100% (1.500s)");

    // The bar clamps; the animation moves on when its time came.
    for (const auto& [given, shown] : {std::pair{-5, 0}, {40, 40}, {250, 100}}) {
        SetProcessWindowProgress(given);
        EXPECT_EQ(ProcessWindow()->ProgressBar()->value(), shown);
    }
    const int32_t frame = ProcessWindow()->AnimationFrame();
    QTest::qWait(TFormProcess::kAnimationStepMs + 50);
    SetProcessWindowProgress(50);
    EXPECT_GT(ProcessWindow()->AnimationFrame(), frame);
}

TEST_F(ProcessWindowTest, StopFailsTheCopperClearingOfARealBoardAtOnce) {
    const std::filesystem::path gerber = std::filesystem::path(VK_CORPUS_DIR) /
                                         "gerber/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.GTL";
    if (!std::filesystem::exists(gerber))
        GTEST_SKIP() << "no corpus";
    GerberRaster raster;
    raster.Init(gerber.string(), false);
    MonoRows rows;
    ASSERT_TRUE(raster.LoadAndRender(250.0, 0, &rows, false, false, 0));
    InstallRubOutTracer();

    ShowProcessWindow(owner_.get());
    QTest::mouseClick(ProcessWindow()->StopButton(), Qt::LeftButton);
    EXPECT_TRUE(GlobalStopFlag.load());
    for (int run = 0; run < 2; ++run) { // the flag stays until the next show
        TRubOutClass rubOut(rows.bits.data(), rows.width, rows.height, rows.stride);
        rubOut.routeToolDots = 4;
        ASSERT_TRUE(rubOut.AddPass(8));
        EXPECT_FALSE(rubOut.Run());
        for (const auto& list : rubOut.passPaths)
            EXPECT_TRUE(list.empty());
    }
    HideProcessWindow();
    EXPECT_TRUE(GlobalStopFlag.load());
    ShowProcessWindow(owner_.get());
    EXPECT_FALSE(GlobalStopFlag.load());
    HideProcessWindow();
}

} // namespace
