// The windows on the screens people have: the main window (fresh, with the demo project, in
// machine mode on the simulator, from saved placements) and each dialog, shown offscreen on a
// screen of VK_SCREEN_SIZE ("1366x768" unless set). A window must lie inside the screen's
// available area and every widget inside its window, with its caption whole. Pictures of each
// go to the build folder's "screens" folder for a person to look at.
#include "tests/mainwindow/CameraWindowFixture.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/PumpEvents.h"
#include "tests/screens/CameraFormScreens.h"
#include "tests/screens/InsertScreens.h"
#include "tests/screens/SmallWindowScreens.h"
#include "tests/screens/NozzleScreens.h"
#include "tests/screens/DispenserScreens.h"
#include "tests/screens/MachineSetupScreens.h"
#include "tests/screens/PrintScreens.h"
#include "tests/screens/WindowFit.h"

#include "DrillTestFiles.h"
#include "base/ColorMap.h"
#include "base/Settings.h"
#include "base/TtyText.h"
#include "board/LayerDocument.h"
#include "board/ProjectObject.h"
#include "board/QImageCanvas.h"
#include "formats/Gerber.h"
#include "forms/TFormCameraSettings.h"
#include "forms/TFormFilterPNP.h"
#include "forms/TFormImportExcellon.h"
#include "forms/TFormMissingApertures.h"
#include "forms/TFormProcess.h"
#include "forms/TFormReelType.h"
#include "import/cam350/ui/FormCAM350u.h"
#include "import/dxf/ui/FormAddDXFMillProgramu.h"
#include "import/dxf/ui/FormDXFImportu.h"
#include "machine/link/MachineApi.h"
#include "machine/link/NozzleChanger.h"
#include "machine/link/PreStartup.h"
#include "machine/ui/AutoDetect.h"
#include "machine/ui/FirmwareUpdateForms.h"
#include "machine/ui/MachineMessageBox.h"
#include "machine/ui/NozzleMenu.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/TFormMarkers.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/PnpMotion.h"
#include "viewer/FormGerberBrowseru.h"
#include "viewer/FormGerberImportProfile.h"
#include "viewer/PrintCapture.h"

#include <QTextDocument>

#include <QAbstractButton>
#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

QSize RequestedScreen() {
    int w = 1366, h = 768;
    if (const char* s = std::getenv("VK_SCREEN_SIZE"))
        std::sscanf(s, "%dx%d", &w, &h);
    return {w, h};
}

std::string SizeName() {
    const QSize s = RequestedScreen();
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

fs::path PictureFolder() {
    const fs::path dir = fs::path(VK_BUILD_DIR) / "screens" / SizeName();
    fs::create_directories(dir);
    return dir;
}

// The offscreen platform with one screen of the requested size; set before the application starts.
void UseRequestedScreen() {
    if (QCoreApplication::instance() != nullptr)
        return;
    const QSize s = RequestedScreen();
    const fs::path config = PictureFolder() / "offscreen.json";
    std::ofstream(config) << "{\"screens\":[{\"name\":\"screen\",\"x\":0,\"y\":0,\"width\":" << s.width()
                          << ",\"height\":" << s.height()
                          << ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
}

QRect Available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

void Picture(QWidget& window, const std::string& name) {
    EXPECT_TRUE(window.grab().save(QString::fromStdString((PictureFolder() / (name + ".png")).string())));
}

// The mean colour of a widget as drawn.
QColor MeanColour(QWidget& w) {
    const QImage image = w.grab().toImage();
    double r = 0, g = 0, b = 0;
    const int n = image.width() * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.redF(), g += c.greenF(), b += c.blueF();
        }
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

// Hue difference in degrees (0..180).
int HueDistance(const QColor& a, const QColor& b) {
    const int d = std::abs(a.hsvHue() - b.hsvHue()) % 360;
    return std::min(d, 360 - d);
}

// The window's faults as one text, empty when none.
std::string FaultsOf(const QWidget& window) {
    // A readout the timer has just filled is laid out by a posted request: measure after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::string text;
    for (const std::string& f : windowfit::Faults(window, Available()))
        text += "\n  " + f;
    return text;
}

class ScreenFit : public ProjectWindowTest {
protected:
    void SetUp() override {
        UseRequestedScreen();
        ProjectWindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), RequestedScreen())
            << "the offscreen platform did not take the screen size";
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        ProjectWindowTest::TearDown();
    }
    // Shows the window as the program does and lets its layouts settle.
    static void ShowAndSettle(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        PumpEventsFor(100);
    }
    template <class T> static T* Find(QWidget& window, const char* name) {
        T* w = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

// Every state of the main window an operator meets on the milling road: fresh, with a project,
// the machine panel's and the console's tabs, machine mode with the notice line above the desk
// and the "not homed" question. None reaches past the screen or grows the window.
TEST_F(ScreenFit, MainWindowFitsInEveryStateAndNeverGrows) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    TFormCNC form;
    ShowAndSettle(form);
    const QSize opened = form.frameGeometry().size();
    EXPECT_EQ(FaultsOf(form), "") << "fresh";
    Picture(form, "main-fresh");

    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    PumpEventsFor(200);
    EXPECT_EQ(FaultsOf(form), "") << "with the demo project";
    Picture(form, "main-project");
    {
        // The progress window as a load leaves it: its log, a field in place and the bar.
        ShowProcessWindow(&form);
        const uint64_t line = NextSpecialTtyLineId();
        ProcessWindowProgress(line, 0);
        ProcessWindowPrintf("Loading 'Demo.PNJ' %s%s\n", SpecialTtyMarker, FormatHex64(line).c_str());
        ProcessWindowProgress(line, 60);
        SetProcessWindowProgress(60);
        PumpEventsFor(100);
        ASSERT_NE(ProcessWindow(), nullptr);
        EXPECT_EQ(FaultsOf(*ProcessWindow()), "");
        const QRect over = form.frameGeometry();
        EXPECT_TRUE(over.contains(ProcessWindow()->frameGeometry().center(), false));
        Picture(*ProcessWindow(), "window-progress");
        HideProcessWindow();
        EXPECT_TRUE(form.isEnabled());
    }

    auto* machineTabs = Find<QTabWidget>(form, "PageControlCNC");
    auto* consoleTabs = Find<QTabWidget>(form, "PageControlConsole");
    for (int i = 0; i < machineTabs->count(); ++i) {
        machineTabs->setCurrentIndex(i);
        for (int j = 0; j < consoleTabs->count(); ++j) {
            consoleTabs->setCurrentIndex(j);
            PumpEventsFor(20);
            EXPECT_EQ(FaultsOf(form), "") << "machine tab " << i << ", console tab " << j;
        }
    }
    machineTabs->setCurrentIndex(0);
    consoleTabs->setCurrentIndex(1);

    ASSERT_TRUE(PumpEventsUntil([] { return IsMachineConnected(); }, 5000));
    auto* cnc = Find<QAbstractButton>(form, "TntSpeedButtonCNCMachine");
    ASSERT_TRUE(PumpEventsUntil([&] { return cnc->isEnabled(); }, 5000));
    cnc->click();
    ASSERT_TRUE(form.MachineMode());
    auto* notice = Find<QWidget>(form, "PanelMessage");
    ASSERT_TRUE(PumpEventsUntil([&] { return notice->isVisible(); }, 3000));
    PumpEventsFor(100);
    EXPECT_EQ(FaultsOf(form), "") << "machine mode";
    EXPECT_EQ(form.frameGeometry().size(), opened) << "the window grew";
    // The notice floats over the desk, as large as its text.
    EXPECT_LE(notice->height(), notice->sizeHint().height() + 2);
    Picture(form, "main-machine");
    {
        // Each icon of the message panel, and a message without one, over the desk.
        struct Case {
            int32_t kind;
            const char* text;
            const char* name;
        };
        const Case cases[] = {
            {static_cast<int32_t>(0x80000100u), "  Spindle Fail!  \n  Please, check the spindle!  ", "message-spindle"},
            {0x40004000, "  Home in progress ...  \n\n  Please, wait!  ", "message-wait"},
            {0x20000000, "  Cabinet is open!  ", "message-notice"},
            {0x10000600, "  Machine in \"Emergency Stop\" mode!  \n\n  Machine in \"Pause\" mode!  ", "message-stop"},
            {0x20000, "Cabinet is open!", "message-no-icon"},
        };
        for (const Case& c : cases) {
            form.ShowStatusMessage(QString::fromUtf8(c.text), c.kind);
            PumpEventsFor(50);
            EXPECT_TRUE(notice->isVisible()) << c.name;
            EXPECT_EQ(FaultsOf(form), "") << c.name;
            const QRect desk = Find<QWidget>(form, "BoardView")->geometry();
            EXPECT_TRUE(desk.contains(notice->geometry())) << c.name;
            Picture(form, c.name);
        }
        form.UpdateMessagePanel();
    }

    // Releasing the emergency stop asks whether to home the unhomed machine.
    std::string boxFaults = "no question";
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        boxFaults = FaultsOf(box);
        EXPECT_TRUE(box.EmergencyStopShown());
        Picture(box, "question-not-homed");
        box.Button(1)->click();
    });
    auto* estop = Find<QAbstractButton>(form, "TntSpeedButtonEmStop");
    ASSERT_TRUE(estop->isChecked());
    const QColor set = MeanColour(*estop);
    estop->click();
    SetMachineBoxAnswerer(nullptr);
    EXPECT_EQ(boxFaults, "");
    // The emergency stop set and released are told apart at a glance: not two shades of one red.
    ASSERT_FALSE(estop->isChecked());
    PumpEventsFor(50);
    const QColor released = MeanColour(*estop);
    EXPECT_GE(HueDistance(set, released), 30)
        << set.name().toStdString() << " " << released.name().toStdString();
    PumpEventsFor(100);
    EXPECT_EQ(FaultsOf(form), "") << "machine mode, stop released";
    EXPECT_EQ(form.frameGeometry().size(), opened) << "the window grew";
    Picture(form, "main-machine-released");
    form.SetNoPrompt(true);
    form.close();
}

// Wholly on the window and, inside the machine panel's scrolling page, in its view as it stands.
bool Shown(TFormCNC& form, QWidget* w) {
    const QRect r(w->mapTo(&form, QPoint()), w->size());
    QWidget* view = form.findChild<QScrollArea*>(QStringLiteral("ScrollBoxCNC"))->viewport();
    const QRect inView(view->mapTo(&form, QPoint()), view->size());
    return w->isVisible() && form.rect().contains(r) && (!view->isAncestorOf(w) || inView.contains(r));
}

// The machine panel on this screen: its head (stops, checklist, readouts, page tabs) stands above
// the scrolling page, and the pick-and-place page shows its run buttons with the group and
// designator lists under them, all on the screen as the page opens. Lines coming and going in the
// checklist move none of them.
TEST_F(ScreenFit, MachinePanelHeadAndRunButtonsStayPut) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    TFormCNC form;
    form.setGeometry(Available());
    ShowAndSettle(form);
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    ASSERT_TRUE(PumpEventsUntil([] { return IsMachineConnected(); }, 5000));
    auto* cnc = Find<QAbstractButton>(form, "TntSpeedButtonCNCMachine");
    ASSERT_TRUE(PumpEventsUntil([&] { return cnc->isEnabled(); }, 5000));
    cnc->click();
    ASSERT_TRUE(form.MachineMode());
    auto* checklist = Find<QLabel>(form, "TntLabelWarnings");
    const auto listed = [&](const char* line) {
        form.UpdateControlStates(false);
        return checklist->text().contains(QLatin1String(line));
    };
    Find<QTabWidget>(form, "PageControlCNC")->setCurrentIndex(1);
    ASSERT_TRUE(PumpEventsUntil([&] { return listed("Release the 'Emergency Stop'"); }, 3000));
    PumpEventsFor(200);
    Picture(form, "machine-panel-placing");

    const char* const watched[] = {"TntSpeedButtonEmStop",
                                   "TabBarCNC",
                                   "LabelX",
                                   "LabelA",
                                   "TntSpeedButtonFreeStylePNP",
                                   "TntSpeedButtonReeltypePNP",
                                   "TntSpeedButtonReelTypeGoto1st",
                                   "ListBoxCommentFootPrint",
                                   "ListBoxDesignator"};
    const auto places = [&] {
        std::vector<std::string> at;
        for (const char* name : watched) {
            QWidget* w = Find<QWidget>(form, name);
            const QRect r(w->mapTo(&form, QPoint()), w->size());
            at.push_back(name + (" at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                                 std::to_string(r.width()) + "x" + std::to_string(r.height())));
            EXPECT_TRUE(Shown(form, w)) << at.back();
        }
        return at;
    };
    const std::vector<std::string> before = places();
    const struct {
        const char* change;
        std::function<void()> make;
        const char* gone;
    } changes[] = {
        {"emergency stop released",
         [&] {
             SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
             Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
             SetMachineBoxAnswerer(nullptr);
         },
         "Release the 'Emergency Stop'"},
        {"nozzle calibrated", [] { JCPS.valid = true; }, "Calibrate the nozzle!"},
        {"designator chosen", [&] { form.FormFilterPNP->FindDesignator("R1"); },
         "Select the first unmounted component!"},
    };
    for (const auto& c : changes) {
        c.make();
        EXPECT_TRUE(PumpEventsUntil([&] { return !listed(c.gone); }, 3000)) << c.change;
        PumpEventsFor(100);
        EXPECT_EQ(places(), before) << c.change;
    }
    JCPS = NozzleRunout{};
    Picture(form, "machine-panel-placing-ready");
    // The machine page opens with the jog pad and Home XY together under the head.
    Find<QTabWidget>(form, "PageControlCNC")->setCurrentIndex(0);
    PumpEventsFor(100);
    for (const char* name :
         {"LabelY", "TntSpeedButtonJogX_Plus", "TntSpeedButtonJogY_Minus", "TntSpeedButtonHomeXY"})
        EXPECT_TRUE(Shown(form, Find<QWidget>(form, name))) << name;
    Picture(form, "machine-panel-machine");
    cnc->click();
    form.SetNoPrompt(true);
    form.close();
}

// A placement saved on another screen (or none) opens inside this one.
TEST_F(ScreenFit, SavedPlacementsOpenInsideTheScreen) {
    struct Case {
        const char* name;
        int maximized; // -1: no key
        int left, top, width, height;
    };
    const Case cases[] = {
        {"first start", -1, 0, 0, 0, 0},
        {"normal, no size", 0, 0, 0, 0, 0},
        {"larger than the screen", 0, 0, 0, 2560, 1400},
        {"past the right and bottom", 0, 1500, 900, 900, 600},
        {"left of and above it", 0, -3000, -200, 1200, 500},
        {"maximized", 1, 10, 10, 2560, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = GetMainIniPath();
        if (c.maximized >= 0)
            WriteMainIniInt("Window", "Maximized", c.maximized);
        if (c.width > 0) {
            WriteMainIniInt("Window", "Left", c.left);
            WriteMainIniInt("Window", "Top", c.top);
            WriteMainIniInt("Window", "Width", c.width);
            WriteMainIniInt("Window", "Height", c.height);
        }
        {
            TFormCNC form;
            ShowAndSettle(form);
            EXPECT_EQ(FaultsOf(form), "");
            form.SetNoPrompt(true);
            form.close();
        }
        std::error_code ec;
        fs::remove(ini, ec);
    }
}

// The dialogs of the forms folder at the sizes they open with.
TEST_F(ScreenFit, DialogsFitTheScreen) {
    {
        const fs::path file = env_->Root() / "board.drl";
        const std::vector<TestHole> holes = {{0.032, 0.1, 0.2, 0.1, 0.2, false},
                                             {0.04, 1.5, 1.75, 1.5, 1.75, false}};
        std::ofstream(file, std::ios::binary) << WriteTestDrillFile(holes, {false, 'L', 3, 3, false});
        double box[4] = {0.1, 1.5, -1.75, -0.2};
        TFormImportExcellon form(nullptr, file.string(), "", nullptr, true, box, false);
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "");
        Picture(form, "dialog-import-excellon");
    }
    {
        const fs::path layer = env_->Root() / "three274d.gbr";
        fs::copy_file(VK_TEST_DATA_DIR "/formats/apertures/three274d.gbr", layer);
        std::ifstream in(layer, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const Gerber gerber(text.str(), 1000, 0, false, false, false, 0);
        TFormMissingApertures form(nullptr, gerber, layer.string(), nullptr, {});
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "");
        Picture(form, "dialog-missing-apertures");
    }
    {
        // Two types listed, the second one's pockets numbered on its preview.
        for (const auto& [name, a, b] : {std::tuple{"0603", 0.825, 1.65}, std::tuple{"1206", 1.65, 3.3}}) {
            ReelType t = DefaultReelType();
            t.Name = name;
            t.A = a;
            t.B = b;
            ASSERT_TRUE(SaveReelType(t, env_->Root().string()));
        }
        TFormReelType form(nullptr, DefaultReelType(), "1206", env_->Root().string());
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "");
        Picture(form, "dialog-reel-type");
        // A wide tape and a name refused with its reason under the dimensions.
        form.findChild<QComboBox*>("ComboBoxFootprintName")->setCurrentText("SOT/23");
        form.findChild<QComboBox*>("ComboBoxW")->setCurrentText("24mm");
        form.findChild<QToolButton*>("TntSpeedButtonAdd")->click();
        PumpEventsFor(100);
        EXPECT_EQ(FaultsOf(form), "");
        Picture(form, "dialog-reel-type-refused");
    }
    {
        // Pins and thumbtacks listed, one hidden, in millimetres.
        MarkerList markers;
        markers.AddOrUpdate({10000, 49500, 0x808080, kRegistrationPin, 1, kPinSize}, false);
        markers.AddOrUpdate({210000, 49500, 0x808080, kRegistrationPin, 1, kPinSize}, false);
        markers.AddOrUpdate({52000, 31000, 0x00FFFF, kThumbtack, 0, kThumbtackSize}, false);
        TFormMarkers form(nullptr, markers, true, 4.95);
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "");
        Picture(form, "dialog-markers");
    }
    ShootInsertForms([&](QWidget& form, const std::string& name) {
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "") << name;
        Picture(form, name);
    });
    EXPECT_TRUE(ShootCameraForms([&](QWidget& form, const std::string& name) {
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "") << name;
        Picture(form, name);
    }));
    ShootNozzleForms([&](QWidget& form, const std::string& name) {
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "") << name;
        Picture(form, name);
    });
    ShootPrintForms(env_->Root().string(), [&](QWidget& form, const std::string& name) {
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "") << name;
        Picture(form, name);
    });
    {
        TFormCameraSettings::Host host;
        host.angle = [] { return -0.6; };
        host.resolution = [](double* x, double* y) {
            *x = 866.25;
            *y = 866.0;
            return true;
        };
        TFormCameraSettings form(nullptr, true, host);
        form.Timer1->stop();
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "");
        Picture(form, "dialog-camera-settings");
    }
    {
        // The Gerber browser on a board folder with the shipped Default profile applied, and the
        // profile editor on the assignment it made.
        const fs::path board = fs::path(VK_CORPUS_DIR) / "gerber/openpnp/demo-board-v2";
        const fs::path folder = env_->Root() / "board";
        fs::create_directories(folder);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(board, ec))
            fs::copy_file(e.path(), folder / e.path().filename(), fs::copy_options::overwrite_existing, ec);
        fs::copy_file(VK_SOURCE_DIR "/data/Default.CGIC", env_->Root() / "Default.CGIC",
                      fs::copy_options::overwrite_existing, ec);
        GerberBrowserContext context;
        context.startFolder = folder.string();
        context.dataFolder = env_->Root().string();
        TFormGerberBrowser browser(nullptr, context);
        ShowAndSettle(browser);
        browser.ApplyProfile("Default");
        PumpEventsFor(100);
        EXPECT_EQ(FaultsOf(browser), "");
        Picture(browser, "dialog-gerber-browser");
        // A cut Gerber file, a placement list that names no units, and a file no loader takes.
        std::ofstream(folder / "cut.gbr") << "G04 cut*\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n"
                                             "X0Y0D02*\nX10000Y0D01*\nX10000Y100";
        std::ofstream(folder / "board-pos.csv") << "Ref,Val,Package,PosX,PosY,Rot,Side\n"
                                                   "\"C1\",\"100n\",\"C_0603\",12.5,-10.25,90,top\n"
                                                   "\"C2\",\"100n\",\"C_0603\",40.0,-30.5,0,top\n";
        std::ofstream(folder / "notes.gbr") << "Fabrication notes\n";
        browser.ListFolder(folder.string());
        for (const char* file : {"cut.gbr", "board-pos.csv", "notes.gbr"}) {
            for (size_t i = 0; i < browser.Entries().size(); ++i)
                if (browser.Entries()[i].name == file)
                    browser.OpenEntry(int(i), false);
            PumpEventsFor(100);
            EXPECT_EQ(FaultsOf(browser), "") << file;
            Picture(browser, std::string("dialog-gerber-browser-") + fs::path(file).stem().string());
        }
        ImportProfilePatterns patterns;
        ReadImportProfile((env_->Root() / "Default.CGIC").string(), patterns,
                          *std::make_unique<ImportNumberFormat>());
        TTntFormGerberImportProfile editor(nullptr, env_->Root().string(), &patterns, nullptr);
        ShowAndSettle(editor);
        EXPECT_EQ(FaultsOf(editor), "");
        Picture(editor, "dialog-gerber-import-profiles");
    }
    {
        // The CAM350 import on a hand-written export of every aperture shape.
        TFormCAM350 cam350(nullptr, VK_TEST_DATA_DIR "/cam350/shapes.cam", 0, env_->Root().string());
        ShowAndSettle(cam350);
        PumpEventsFor(100);
        EXPECT_EQ(FaultsOf(cam350), "");
        Picture(cam350, "dialog-cam350-import");
    }
    if (const fs::path v21 = fs::path(VK_CORPUS_DIR) / "dxf/librecad/v21.dxf"; fs::exists(v21)) {
        // The DXF import on a drawing with layers, circles and blocks: its layer page, its hole
        // trees, and the add-program dialog.
        DxfImportContext context;
        context.dxfPath = v21.string();
        TFormDXFImport dxf(nullptr, context);
        ShowAndSettle(dxf);
        PumpEventsFor(100);
        EXPECT_EQ(FaultsOf(dxf), "");
        Picture(dxf, "dialog-dxf-import");
        dxf.findChild<QTabWidget*>("TntPageControl1")->setCurrentIndex(2);
        PumpEventsFor(50);
        EXPECT_EQ(FaultsOf(dxf), "");
        Picture(dxf, "dialog-dxf-import-holes");
        dxf.findChild<QTabWidget*>("TntPageControl1")->setCurrentIndex(3);
        PumpEventsFor(50);
        Picture(dxf, "dialog-dxf-import-mill");
        TFormAddDXFMillProgram add(nullptr, 0.05, 2, &dxf.Programs(), true);
        ShowAndSettle(add);
        EXPECT_EQ(FaultsOf(add), "");
        Picture(add, "dialog-dxf-add-mill-program");
    }
    // The machine's question box, with and without its emergency-stop button, short and long.
    MachineMessageBoxHooks& hooks = GetMachineMessageBoxHooks();
    const MachineMessageBoxHooks saved = hooks;
    const QString longText =
        QString(QStringLiteral("A long line of a fault report that goes on. ")).repeated(12);
    struct Case {
        const char* name;
        bool stopButton;
        QString text;
        int type;
    };
    const Case cases[] = {
        {"question-stop", true,
         QStringLiteral("Solvane 7 not Homed!\r\n\r\nWould you like to home the machine?"), 68},
        {"question", false, QStringLiteral("Solvane 7 not Homed!\r\n\r\nWould you like to home the machine?"),
         68},
        {"long-fault-stop", true, longText, 16 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks.showEmergencyStop = [&c] { return c.stopButton; };
        std::string faults = "no box";
        SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
            faults = FaultsOf(box);
            Picture(box, std::string("box-") + c.name);
            box.close();
        });
        ShowMachineMessageBox(nullptr, c.text, QStringLiteral("VkPNP -> Warning!"), c.type, 0);
        EXPECT_EQ(faults, "");
    }
    hooks = saved;
}

// The machine's small windows: both firmware update windows mid-update, the port message, the
// auto-detect console after a search and the nozzle menu with three nozzles.
TEST_F(ScreenFit, MachineWindowsFitTheScreen) {
    FirmwareUpdateFormHooks& fh = GetFirmwareUpdateFormHooks();
    fh.popup = [](int, int, const std::u16string&) {};
    fh.beep = [] {};
    {
        auto* form = new TFormFirmwareUpdate(nullptr, 0x1266);
        ShowAndSettle(*form);
        SetFirmwareUpdateProgress(66);
        EXPECT_EQ(FaultsOf(*form), "");
        Picture(*form, "firmware-update");
        EXPECT_TRUE(FinishFirmwareUpdateForm(false));
    }
    {
        auto* form = new TFormVkPNPFirmwareUpdate(nullptr, 0x0B6E);
        ShowAndSettle(*form);
        SetControllerFirmwareUpdateProgress(101, 0);
        EXPECT_EQ(FaultsOf(*form), "");
        Picture(*form, "firmware-update-vkpnp");
        EXPECT_TRUE(FinishControllerFirmwareUpdate(false));
    }
    fh = {};
    {
        AutoDetectHooks& ah = GetAutoDetectHooks();
        const AutoDetectHooks saved = ah;
        ah.machineModelName = [] { return std::string("Solvane 7"); };
        ah.isMachineInitialised = [] { return false; };
        TFormMachinePortMsg message(nullptr);
        ShowAndSettle(message);
        EXPECT_EQ(FaultsOf(message), "");
        Picture(message, "machine-port-message");
        message.close();

        SetComPortSource([] {
            return std::vector<platform::SerialPortEntry>{{"ttyS0", "/dev/vk-no-such-0", ""},
                                                          {"ttyUSB0", "/dev/vk-no-such-1", ""},
                                                          {"ttyACM0", "/dev/vk-no-such-2", ""}};
        });
        TFormAutoDetect detect(nullptr);
        ShowAndSettle(detect);
        auto* bar = Find<QProgressBar>(detect, "ProgressBar1");
        for (int i = 0; i < 200 && bar->value() < 100; ++i)
            PumpEventsFor(20);
        PumpEventsFor(100);
        EXPECT_EQ(bar->value(), 100);
        EXPECT_EQ(FaultsOf(detect), "");
        Picture(detect, "auto-detect");
        detect.close();
        SetComPortSource({});
        ah = saved;
    }
    {
        NozzleChangerGeometry g;
        g.magic = NozzleTableMagic;
        g.count = 4;
        g.firstX = g.lastX = 2.0f;
        g.firstY = 1.0f;
        g.lastY = 4.0f;
        SetNozzleGeometry(g);
        SetNozzleHolderCountN(4);
        const char* names[] = {"", "CN040", "CN065", "", "CN140"};
        const int states[] = {0, 1, 1, 0, 1};
        for (int i = 0; i <= 4; ++i) {
            NozzleHolderRecord r;
            r.state = states[i];
            if (i > 0)
                NozzleHolderPosition(i, r.x, r.y);
            r.name = names[i];
            r.comment = i == 2 ? "0402 and 0603" : "";
            SetNozzleRecord(i, r);
        }
        QMenu menu;
        FillNozzleMenu(&menu, false, true, {});
        menu.popup(QPoint(200, 200));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        PumpEventsFor(100);
        EXPECT_EQ(FaultsOf(menu), "");
        Picture(menu, "nozzle-menu");
        menu.close();
        SetNozzleGeometry({});
    }
    ShootMachineSetupForms([&](QWidget& form, const std::string& name) {
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "") << name;
        Picture(form, name);
    });
}

// The camera window in the video panel beside the desk, with the top and with the bottom camera.
TEST_F(ScreenFit, CameraWindowFitsBesideTheDesk) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    SetSimulatedMachineRequested(true);
    {
        TFormCNC form;
        ShowAndSettle(form);
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        // The machine homed and the top camera over the board, as an operator works.
        ASSERT_NO_FATAL_FAILURE(camera_window_test::HomeMachine(form, *machine_.controller));
        ASSERT_NO_FATAL_FAILURE(camera_window_test::TopCameraOver(form, *machine_.controller, "U1"));
        auto* video = Find<QAbstractButton>(form, "TntSpeedButtonVideoMode");
        video->setChecked(true);
        form.TntSpeedButtonVideoModeClick();
        ASSERT_TRUE(VideoWindow);
        for (const int slot : {0, 1}) {
            VideoWindow->TrySelectCamera(slot, false, kNoPosition);
            ASSERT_TRUE(PumpEventsUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
            PumpEventsFor(300);
            EXPECT_EQ(FaultsOf(form), "") << "camera " << slot;
            Picture(form, slot == 0 ? "main-camera-top" : "main-camera-bottom");
        }
        // A selected component's marks over the top camera's picture, then the picture in the
        // camera's rectangle on the desk with the camera view off.
        VideoWindow->TrySelectCamera(0, false, kNoPosition);
        ASSERT_TRUE(form.FormFilterPNP->FindDesignator(QStringLiteral("U1")));
        ASSERT_TRUE(form.FormFilterPNP->LoadSelectedComponent());
        ASSERT_TRUE(PumpEventsUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
        PumpEventsFor(300);
        Picture(form, "main-camera-marks");
        // Back over U1 (the camera switches moved the head), the camera view off.
        ASSERT_NO_FATAL_FAILURE(camera_window_test::TopCameraOver(form, *machine_.controller, "U1"));
        form.ShowCameraView(false);
        // The rectangle's centre in view (at this zoom the field of view is larger than the desk).
        // The marker follows the reported position and the view's scroll on the camera timer, so
        // its first place may be of a tick before the head or the view settled.
        const auto centreInView = [&] {
            return form.BoardView()->rect().contains(form.CameraMarkerRect().center());
        };
        ASSERT_TRUE(PumpEventsUntil([&] { return form.CameraMarkerValid() && centreInView(); }))
            << "the marker " << (form.CameraMarkerValid() ? "stays out of the view" : "is not shown");
        PumpEventsFor(300);
        EXPECT_EQ(FaultsOf(form), "") << "camera on the desk";
        Picture(form, "main-camera-desk");
        form.SetNoPrompt(true);
        form.close();
    }
    SetSimulatedMachineRequested(false);
}

// The dispenser set-up wizard and its needle offset dialog.
TEST_F(ScreenFit, DispenserWindowsFitTheScreen) {
    ShootDispenserForms([&](QWidget& form, const std::string& name) {
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "") << name;
        Picture(form, name);
    });
}

// A page printed on the virtual printer, loaded by the window as an image layer on the desk.
TEST_F(ScreenFit, PrintedPageBecomesAnImageLayer) {
    TFormCNC form;
    ShowAndSettle(form);
    QTextDocument doc;
    doc.setHtml("<h1>VkCNC Printer</h1><p>A page printed from another program, captured as a 1-bit layer at "
                "the printer's resolution.</p><table border=1 cellpadding=8><tr><td>R1</td><td>10k</td></tr>"
                "<tr><td>C1</td><td>100n</td></tr></table>");
    PrinterPageGeometry geometry;
    geometry.resolutionX = geometry.resolutionY = 500;
    geometry.pageWidth = 4134;
    geometry.pageHeight = 1500;
    RenderedPageInfo info;
    CreatePageQueue();
    ASSERT_TRUE(RenderRichEditPage(doc, 96.0 * 3, info, &geometry));
    EXPECT_EQ(form.TakeCapturedPages(), 1);
    FreePageQueue();
    ProjectObject* layer = nullptr;
    for (ProjectObject* o : ProjectObjectList)
        if (o->kind == kLayerImage)
            layer = o;
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->fileName, "Printed page 1");
    auto* desk = form.findChild<DeskView*>("BoardView");
    desk->Editor().SelectObjectOrGroup(layer);
    PumpEventsFor(200);
    EXPECT_EQ(FaultsOf(form), "");
    // The page's ink is on the desk, not only its frame.
    const QImage shown = desk->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int64_t inked = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            for (const uint32_t c : {FlashColours[0], FlashColours[1]})
                inked += shown.pixelColor(x, y) == QImageCanvas::ToQColor(c) ? 1 : 0;
    EXPECT_GT(inked, 200);
    Picture(form, "main-printed-page");
    form.SetNoPrompt(true);
    form.close();
}

} // namespace

// The update check with its boxes, the calculator, the notepad with its search box, the splash
// and the About box.
TEST_F(ScreenFit, SmallWindowsFitTheScreen) {
    ShootSmallWindows([&](QWidget& form, const std::string& name) {
        ShowAndSettle(form);
        EXPECT_EQ(FaultsOf(form), "") << name;
        Picture(form, name);
    });
}

// "Measure" on the desk with the demo project: the label beside the cursor with the line from the
// clicked reference.
TEST_F(ScreenFit, MeasureLabelOnTheDesk) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    TFormCNC form;
    ShowAndSettle(form);
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    PumpEventsFor(200);
    form.findChild<QAction*>("Measure1")->trigger();
    auto* desk = form.findChild<DeskView*>("BoardView");
    const QPoint from(desk->width() / 3, desk->height() / 3);
    const QPoint to = from + QPoint(desk->width() / 4, desk->height() / 5);
    QTest::mouseClick(desk, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), desk->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(desk, &move);
    PumpEventsFor(100);
    EXPECT_TRUE(desk->MouseInfoLabelShown());
    EXPECT_EQ(FaultsOf(form), "");
    Picture(form, "main-measure");
    form.findChild<QAction*>("Measure1")->trigger();
    form.SetNoPrompt(true);
    form.close();
}
