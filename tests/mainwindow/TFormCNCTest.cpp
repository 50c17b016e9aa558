#include "tests/app/TestEnv.h"
#include "tests/mainwindow/PumpEvents.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "board/DeskGlobals.h"
#include "board/ViewState.h"
#include "machine/link/MachineApi.h"
#include "machine/ui/Splash.h"
#include "machine/ui/TextWindows.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/HandOver.h"
#include "mainwindow/MachiningWindows.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Messages.h"
#include "pnp/PnpMotion.h"
#include "project/ProjectFacade.h"
#include "vision/FootprintOverlay.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace();
        root_ = env_->Root();
        EnsureTestApplication();
        ProjectFileToOpen.clear();
        ProjectFileToOpenExists = false;
        PendingOpen = {};
    }
    void TearDown() override {
        env_.reset();
        LogEnabled = false;
    }
    static void Pump(int ms) { PumpEventsFor(ms); }
    std::optional<TempUserEnv> env_;
    std::filesystem::path root_;
};

TEST(HandOver, OpenValueIsTakenFromTheKeyInAnyCase) {
    struct Case {
        const char* line;
        const char* value;
    };
    const Case cases[] = {
        {"open=\"/x/a.PNJ\"", "/x/a.PNJ"},
        {"-q OPEN=\"/x/b c.PNJ\" more", "/x/b c.PNJ"},
        {"Open=\"/x/unterminated", "/x/unterminated"},
        {"open=/x/unquoted", ""},
        {"reopen=\"\"", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandLineOpenValue(c.line), c.value) << c.line;
}

TEST(HandOver, RequestFileNameIsTheUpperCaseHexTick) {
    EXPECT_EQ(OpenRequestFileName(0xABC12), "~ABC12.opn");
    EXPECT_EQ(OpenRequestFileName(0), "~0.opn");
}

TEST_F(MainWindowTest, CommandLineWithoutForwardOnlyNotesTheFile) {
    const std::string project = (root_ / "p.PNJ").string();
    HandOverCommandLine("open=\"" + project + "\"", false);
    EXPECT_EQ(ProjectFileToOpen, project);
    EXPECT_FALSE(ProjectFileToOpenExists);
    std::ofstream(project) << "x";
    HandOverCommandLine("open=\"" + project + "\"", false);
    EXPECT_TRUE(ProjectFileToOpenExists);
}

TEST_F(MainWindowTest, CaptionSettingsAndCloseSignal) {
    WriteMainIniInt("Settings", "DumpTTY", 1);
    LogEnabled = false;
    MainFormClosing = 0;
    {
        TFormCNC form;
        EXPECT_TRUE(form.windowTitle().startsWith("VkPNP"));
        EXPECT_STREQ(form.metaObject()->className(), "TFormCNC");
        EXPECT_TRUE(LogEnabled);
        form.show();
        EXPECT_EQ(MainFormClosing, 0);
        form.close();
        EXPECT_EQ(MainFormClosing, 1);
    }
    WriteMainIniInt("Settings", "DumpTTY", 0);
    TFormCNC quiet;
    EXPECT_FALSE(LogEnabled);
    MainFormClosing = 0;
}

// A second start's request is read at once and served on the next timer tick: into an empty
// project as an open, into one with objects as an import; its file goes.
TEST_F(MainWindowTest, OpenRequestOpensThenImportsAndRemovesTheRequest) {
    const std::string demo = VK_BUILD_DIR "/data/demo/Demo.PNJ";
    ASSERT_TRUE(std::filesystem::exists(demo));
    const std::string project = (root_ / "my board.PNJ").string();
    std::filesystem::copy_file(demo, project);
    TFormCNC form;
    const auto request = [&](uint32_t tick, const std::string& path) {
        const std::string file = GetOpenRequestFilePath(tick);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(path.c_str(), static_cast<std::streamsize>(path.size() + 1));
        return file;
    };
    const std::string first = request(0x1234ABCD, project);
    std::filesystem::permissions(first, std::filesystem::perms::owner_read); // read-only goes too
    ASSERT_TRUE(platform::PostMainMessage(platform::UM_OPEN_PROJECT_REQUEST, 0, 0x1234ABCD));
    ASSERT_TRUE(PumpEventsUntil([&] { return CountProjectObjects() > 0 && !PendingOpen.pending; }));
    const int objects = CountProjectObjects();
    EXPECT_FALSE(std::filesystem::exists(first));

    const std::string second = request(0x1234ABCE, project);
    ASSERT_TRUE(platform::PostMainMessage(platform::UM_OPEN_PROJECT_REQUEST, 0, 0x1234ABCE));
    ASSERT_TRUE(
        PumpEventsUntil([&] { return CountProjectObjects() == 2 * objects && !PendingOpen.pending; }));
    EXPECT_FALSE(std::filesystem::exists(second));

    // A request naming a missing file changes nothing.
    request(0x1234ABCF, (root_ / "gone.PNJ").string());
    platform::PostMainMessage(platform::UM_OPEN_PROJECT_REQUEST, 0, 0x1234ABCF);
    ASSERT_TRUE(PumpEventsUntil([] { return PendingOpen.request == 0x1234ABCF; }));
    EXPECT_FALSE(PendingOpen.pending);
    EXPECT_EQ(CountProjectObjects(), 2 * objects);
}

TEST(HandOver, OpenValueTurnsQuotedApostrophesBackAndIsCut) {
    EXPECT_EQ(CommandLineOpenValue("open=\"/x/Bob\x01s board.PNJ\""), "/x/Bob's board.PNJ");
    const std::string longPath = "/" + std::string(270, 'p');
    EXPECT_EQ(CommandLineOpenValue("open=\"" + longPath + "\""), longPath.substr(0, 260));
    // The key is looked for in the first 291 characters only.
    EXPECT_EQ(CommandLineOpenValue(std::string(290, ' ') + "open=\"/x/a.PNJ\""), "");
}

// The status bar names a project only when it opens; otherwise it says the file was not found.
TEST_F(MainWindowTest, ProjectThatCannotBeOpenedIsReportedNotNamed) {
    const std::string existing = (root_ / "board.PNJ").string();
    std::ofstream(existing) << "x";
    const std::string missing = (root_ / "gone.PNJ").string();
    const std::string folder = root_.string();
    struct Case {
        std::string path;
        std::string status;
    };
    const Case cases[] = {
        {existing, existing},
        {missing, "File '" + missing + "' Not Found!"},
        {folder, "File '" + folder + "' Not Found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HandOverCommandLine("open=\"" + c.path + "\"", false);
        TFormCNC form;
        EXPECT_EQ(form.StatusPanelText(7).toStdString(), c.status);
        EXPECT_EQ(ProjectFileToOpen.empty(), c.path != existing);
    }
    EXPECT_EQ(ProjectFileOpenError(missing), "File '" + missing + "'\nNot Found!");
    EXPECT_EQ(ProjectFileOpenError(existing), "");
    EXPECT_EQ(ProjectFileOpenError(""), "");
}

TEST_F(MainWindowTest, RotateGestureOptionSetsTheViewsStep) {
    TFormCNC form;
    auto* option = form.findChild<QAction*>("ObjectsRotationWithAngularStep15deg");
    auto* view = form.findChild<DeskView*>("BoardView");
    ASSERT_NE(option, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(option->isChecked());
    EXPECT_TRUE(view->RotateStep15());
    option->trigger();
    EXPECT_FALSE(view->RotateStep15());
    option->trigger();
    EXPECT_TRUE(view->RotateStep15());
}

// Every item of a menu tree with its caption and state, one line each.
void DescribeMenu(const QList<QAction*>& actions, const QString& path, QStringList& out) {
    for (const QAction* a : actions) {
        out << QStringLiteral("%1/%2 enabled=%3 visible=%4 checked=%5")
                   .arg(path, a->isSeparator() ? QStringLiteral("-") : a->text())
                   .arg(a->isEnabled())
                   .arg(a->isVisible())
                   .arg(a->isChecked());
        if (a->menu() != nullptr)
            DescribeMenu(a->menu()->actions(), path + QLatin1Char('/') + a->text(), out);
    }
}

// The commands of a menu tree (separators and submenu entries left out).
std::set<const QAction*> Commands(const QMenu* menu) {
    std::set<const QAction*> out;
    for (const QAction* a : menu->actions()) {
        if (a->menu() != nullptr) {
            const std::set<const QAction*> sub = Commands(a->menu());
            out.insert(sub.begin(), sub.end());
        } else if (!a->isSeparator()) {
            out.insert(a);
        }
    }
    return out;
}

TEST_F(MainWindowTest, PopupMainMenuLeavesTheMenuBarAsItWas) {
    TFormCNC form;
    form.show();
    Pump(50);
    auto* bar = form.findChild<QMenuBar*>("MainMenuBar");
    auto* popup = form.findChild<QMenu*>("TntPopupMenuMain");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(popup, nullptr);
    // The menu bar as a user sees it: each menu as it opens.
    const auto shown = [&] {
        for (QAction* a : bar->actions())
            if (QMenu* menu = a->menu()) {
                menu->popup(form.mapToGlobal(QPoint(10, 10)));
                Pump(10);
                menu->hide();
            }
        QStringList out;
        DescribeMenu(bar->actions(), QString(), out);
        return out;
    };
    const QStringList before = shown();
    for (int i = 0; i < 2; ++i) {
        popup->popup(form.mapToGlobal(QPoint(10, 10)));
        Pump(30);
        popup->hide();
        Pump(30);
    }
    const QStringList after = shown();
    EXPECT_EQ(after.join('\n').toStdString(), before.join('\n').toStdString());

    // Both offer the same commands: the popup's menus hold the menu bar's commands.
    struct Twin {
        const char* popup;
        const char* bar;
    };
    for (const Twin& t :
         {Twin{"Edit1", "MenuCAM"}, Twin{"CNC1", "MenuCNC"}, Twin{"ExportBOM2", "MenuExportBOM"}}) {
        auto* p = popup->findChild<QMenu*>(t.popup);
        auto* b = bar->findChild<QMenu*>(t.bar);
        ASSERT_NE(p, nullptr) << t.popup;
        ASSERT_NE(b, nullptr) << t.bar;
        EXPECT_NE(p, b) << t.popup;
        EXPECT_EQ(Commands(p), Commands(b)) << t.popup;
    }
    // The popup offers every command of the File menu (the imports, the export, the printer).
    const std::set<const QAction*> offered = Commands(popup);
    for (const QAction* a : Commands(bar->findChild<QMenu*>("MenuFile")))
        if (a->isVisible())
            EXPECT_EQ(offered.count(a), 1u) << a->text().toStdString();
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MainWindowTest, RestoreShowsAMinimisedWindow) {
    TFormCNC form;
    form.showMinimized();
    ASSERT_TRUE(PumpEventsUntil([&] { return form.isMinimized(); }));
    platform::PostMainMessage(platform::UM_RESTORE_WINDOW, 0, 0);
    EXPECT_TRUE(PumpEventsUntil([&] { return form.isVisible() && !form.isMinimized(); }));
}

} // namespace

namespace {

TEST_F(MainWindowTest, AboutCommandAndCalculatorButtonOpenTheirWindows) {
    MainFormClosing = 0;
    TFormCNC form;
    form.show();
    bool aboutSeen = false;
    QTimer::singleShot(0, [&] {
        aboutSeen = CurrentAboutBox() != nullptr;
        CloseAboutBox();
    });
    form.findChild<QAction*>("AboutVkCNC1")->trigger();
    EXPECT_TRUE(aboutSeen);
    EXPECT_EQ(CurrentAboutBox(), nullptr);
    auto* calc = form.findChild<QToolButton*>("TntSpeedButtonCalc");
    ASSERT_NE(calc, nullptr);
    calc->click();
    EXPECT_NE(OpenCalculator(), nullptr);
    // Closing the main window takes the calculator with it.
    form.close();
    EXPECT_EQ(OpenCalculator(), nullptr);
    MainFormClosing = 0;
}

TEST_F(MainWindowTest, SplashIsShownOncePerProcess) {
    auto splashes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->inherits("TFormLogo") && w->isVisible() ? 1 : 0;
        return n;
    };
    // A repeated run of the test, or an earlier test's window, has shown it already.
    ResetSplashForTest();
    const int before = splashes();
    ShowSplash();
    ShowSplash();
    EXPECT_TRUE(SplashWasShown());
    EXPECT_EQ(splashes(), before + 1);
}

// The start-up's splash shows only when the main window is slow to come: a main window made before
// the delay passed cancels it, and one slower shows it at its first construction step after it.
TEST_F(MainWindowTest, StartUpSplashShowsOnlyWhileTheMainWindowIsSlowToCome) {
    ResetSplashForTest();
    ShowSplashWhenSlow(3600 * 1000);
    SplashCheckpoint();
    {
        TFormCNC form;
        CancelPendingSplash();
        form.show();
    }
    ShowSplashWhenSlow(0); // a delay that is over, but the window came first
    CancelPendingSplash();
    SplashCheckpoint();
    EXPECT_FALSE(SplashWasShown()) << "a main window that came in time had a splash";

    ShowSplashWhenSlow(0);
    {
        TFormCNC form;
        EXPECT_TRUE(SplashWasShown()) << "a slow main window came without a splash";
        CancelPendingSplash();
    }
    ResetSplashForTest();
}

} // namespace

namespace {

// "Measure" switches measuring on and off again; "Add Regions" creates the region list and toggles
// the selection; "Clear All Regions" ends it and drops the list.
TEST_F(MainWindowTest, MeasureAndRegionCommandsToggle) {
    TFormCNC form;
    auto* measure = form.findChild<QAction*>("Measure1");
    ASSERT_NE(measure, nullptr);
    measure->trigger();
    EXPECT_EQ(form.MouseInfoState(), 2);
    EXPECT_TRUE(measure->isChecked());
    measure->trigger();
    EXPECT_EQ(form.MouseInfoState(), 0);
    EXPECT_FALSE(measure->isChecked());

    auto* add = form.findChild<QAction*>("AddContoursandHoles1");
    auto* clear = form.findChild<QAction*>("ClearContoursandHolesAll1");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(CurrentMachiningWindows(), nullptr);
    add->trigger();
    EXPECT_TRUE(form.RegionSelectionMode());
    ASSERT_NE(CurrentMachiningWindows(), nullptr);
    CurrentMachiningWindows()->Add(1, 1, 2, 2);
    add->trigger();
    EXPECT_FALSE(form.RegionSelectionMode());
    EXPECT_EQ(CurrentMachiningWindows()->Count(), 1) << "switching off keeps the regions";
    add->trigger();
    clear->trigger();
    EXPECT_FALSE(form.RegionSelectionMode());
    EXPECT_FALSE(add->isChecked());
    EXPECT_EQ(CurrentMachiningWindows(), nullptr);
}

} // namespace

namespace {

// The first-pin marker lies 0.001 to 2 inch from the camera, at the angle of the point seen from
// the camera; a point nearer or farther clears it.
TEST_F(MainWindowTest, FirstPinMarkerFollowsThePointWithinItsLimits) {
    TFormCNC form;
    ASSERT_TRUE(CreateFootprintOverlay());
    double camX = 0, camY = 0;
    GetCameraPositionInch(camX, camY);
    // The nozzle's turn (whatever an earlier test left) adds to the angle.
    const double nozzle = GetMachinePosition().a * 0.0140625;
    struct Case {
        double dx, dy;
        bool flip;
        bool set;
        double angle;
    };
    const Case cases[] = {
        {1.0, 0.0, false, true, 0.0},      {0.0, 0.5, false, true, 90.0},  {0.0, 0.5, true, true, 90.0},
        {-2.0, 0.0, false, true, 180.0},   {0.0005, 0.0, false, false, 0}, {2.5, 0.0, false, false, 0},
        {0.0, -0.001, false, true, -90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << (c.flip ? " flipped" : ""));
        TheFootprintOverlay->SetFirstPin(1.5, 45.0);
        const double y = c.flip ? LiveViewState.DeskHeight - (camY + c.dy) : camY + c.dy;
        EXPECT_EQ(form.UpdateFootprintOverlayAt(camX + c.dx, y, c.flip), c.set);
        EXPECT_EQ(TheFootprintOverlay->firstPinSet != 0, c.set);
        if (c.set) {
            EXPECT_NEAR(TheFootprintOverlay->firstPinRadius, std::hypot(c.dx, c.dy), 1e-9);
            EXPECT_NEAR(std::remainder(TheFootprintOverlay->firstPinAngle - c.angle - nozzle, 360.0), 0.0,
                        1e-9);
        }
    }
}

// Sub-command 16 shows the side asked for ("T" top, else bottom); a side override of the view's
// show flags is dropped first.
TEST_F(MainWindowTest, BoardSideCommandShowsTheSideAsked) {
    TFormCNC form;
    form.show();
    // The once-a-second look for the controller posts a command of its own, which would come
    // between the last command and the check on a loaded machine.
    auto* rescan = form.findChild<QTimer*>("TimerDeviceRescan");
    ASSERT_NE(rescan, nullptr);
    rescan->stop();
    auto* sides = form.findChild<QComboBox*>("ComboBoxView2");
    ASSERT_NE(sides, nullptr);
    // The side shown is process-wide. The window sends this command only with the component
    // panel's side, which this case leaves as it was: the next case gets the side back.
    const char shownSide = ViewSide;
    const auto command = [&](intptr_t sub, intptr_t arg) {
        platform::PostMainMessage(UM_MAIN_COMMAND, sub, arg);
        PumpEventsFor(50);
    };
    command(16, 'B');
    EXPECT_EQ(sides->currentIndex(), 3);
    command(16, 'T');
    EXPECT_EQ(sides->currentIndex(), 2);
    LiveViewState.ViewMode |= 0x40000;
    command(16, 'T');
    EXPECT_EQ(LiveViewState.ViewMode & 0x1C0000u, 0u);
    EXPECT_EQ(sides->currentIndex(), 2);
    command(16, 0);
    EXPECT_EQ(sides->currentIndex(), 3);
    command(6, 0);
    EXPECT_TRUE(PumpEventsUntil(
        [&] { return form.LastMainCommand() == MainCommandKind::RefreshObjectsAndPnpLists; }));
    form.SetNoPrompt(true);
    form.close();
    ViewSide = shownSide;
}

// The component panel's edge cannot be dragged while no camera window is open; the splash's end
// asks for the machine buttons (with them the chase buttons) to be refreshed.
TEST_F(MainWindowTest, PanelDragWithoutCameraAndSplashEndRefresh) {
    TFormCNC form;
    ASSERT_EQ(VideoWindow, nullptr);
    auto* panel = form.findChild<QWidget*>("PanelFormFilterPNP");
    ASSERT_NE(panel, nullptr);
    const int width = panel->width();
    form.PanelFormFilterPNPMouseDown(100, 10);
    EXPECT_FALSE(form.PanelFormFilterPNPDragging());
    form.PanelFormFilterPNPMouseUp(40);
    EXPECT_EQ(panel->width(), width);

    MachineButtonRefreshRequested = false;
    FinishSplash();
    EXPECT_TRUE(MachineButtonRefreshRequested.exchange(false));
}

} // namespace

// On the small screens a new user may have (the README's 1280 x 800 among them) the window fits
// across: the toolbar row scrolls sideways instead of holding the window, and with it the machine
// panel's right side, past the screen's edge. Its last control can still be scrolled into view.
TEST_F(MainWindowTest, TheWindowFitsSmallScreensAndItsToolbarRowScrolls) {
    TFormCNC form;
    form.show();
    auto* row = form.findChild<QScrollArea*>("ScrollToolBar1");
    ASSERT_NE(row, nullptr);
    auto* sides = form.findChild<QWidget*>("ComboBoxView2");
    ASSERT_NE(sides, nullptr);
    for (const QSize screen : {QSize(1280, 800), QSize(1366, 768), QSize(1024, 768)}) {
        SCOPED_TRACE(screen.width());
        form.resize(screen);
        EXPECT_TRUE(PumpEventsUntil([&] { return form.width() == screen.width(); })) << form.width();
        row->ensureWidgetVisible(sides);
        const QRect shown(sides->mapTo(&form, QPoint(0, 0)), sides->size());
        EXPECT_TRUE(form.rect().contains(shown));
    }
    form.SetNoPrompt(true);
    form.close();
}
