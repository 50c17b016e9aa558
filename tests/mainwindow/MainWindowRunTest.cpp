// The main window on the simulated machine: start-up order, the message map, machine mode with
// the main timer's readouts, the close order and the screenshot a person looks at.
#include "tests/mainwindow/SimWindowFixture.h"

#include "base/Settings.h"
#include "base/Startup.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MessageMap.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>

namespace {

class MainWindowRun : public SimWindowTest {};

TEST_F(MainWindowRun, StartsInOrderConnectsAndClosesWithoutThreads) {
    const int threadsBefore = CountThreads();
    {
        TFormCNC form;
        const std::vector<std::string> expected = {"MainForm",       "ComponentArrays",
                                                   "LightSlider",    "Gestures",
                                                   "BoardAlignment", "Language",
                                                   "ViewSideCombo",  "ObjectTable",
                                                   "MachineModeOff", "LastPosition",
                                                   "GroupList",      "ViewState",
                                                   "Settings",       "Skin",
                                                   "Priority",       "DriverInf",
                                                   "ZoomCombo",      "RasterDpi",
                                                   "BoardView",      "WindowPlacement",
                                                   "ZoomToFit",      "MaterialArea",
                                                   "Overlays",       "DebugInfo",
                                                   "StatusBar",      "ControlStates",
                                                   "Units",          "DefaultDataFiles",
                                                   "ApplyLanguage",  "RecentFiles",
                                                   "LanguageMenu",   "ScreenRotation",
                                                   "PnpModePanels",  "CameraParameters"};
        EXPECT_EQ(form.StartupSteps(), expected);
        // The link starts once the window has painted.
        EXPECT_FALSE(IsMachineLinkThreadRunning());
        form.show();
        EXPECT_TRUE(PumpUntil([] { return IsMachineConnected() && IsMachineLinkThreadRunning(); }));
        std::vector<std::string> shown = expected;
        shown.push_back("ControllerLink");
        EXPECT_EQ(form.StartupSteps(), shown);
        // The status panels show the version and units; the supply voltage arrives with the status.
        EXPECT_TRUE(form.StatusPanelText(6).startsWith(" VkPNP64 v"));
        EXPECT_EQ(form.StatusPanelText(3), QStringLiteral("[in]   0\u00B0"));
        EXPECT_TRUE(PumpUntil([&] { return form.StatusPanelText(8).endsWith("V"); }));
        EXPECT_TRUE(form.close());
        const std::vector<std::string> closeOrder = {
            "Closing",      "CameraParameters", "MaterialArea",   "SetupBlockTransfer",   "MachineConnection",
            "RecentFiles",  "ProjectObjects",   "ControllerLink", "TraceBuffer",          "Settings",
            "LastPosition", "WindowPlacement",  "Markers",        "PositionReadoutQueue", "WorkSubfolders",
            "Console"};
        EXPECT_EQ(TFormCNC::LastCloseSteps(), closeOrder);
        EXPECT_FALSE(IsMachineLinkThreadRunning());
        EXPECT_EQ(MainFormClosing, 1);
    }
    // Settings, position and window placement were written at close.
    EXPECT_EQ(ReadIniInt(GetMainIniPath(), "LastPos", "Valid", 0), 1);
    EXPECT_EQ(ReadIniInt(GetMainIniPath(), "Settings", "FirstStart", 1), 0);
    EXPECT_TRUE(PumpUntil([&] { return CountThreads() <= threadsBefore; }))
        << ::testing::PrintToString(ThreadNames()) << ", " << threadsBefore << " before";
}

TEST_F(MainWindowRun, EveryPrivateNumberReachesItsHandler) {
    TFormCNC form;
    // The once-a-second look for the controller posts a command of its own between the checks.
    if (auto* rescan = form.findChild<QTimer*>("TimerDeviceRescan"))
        rescan->stop();
    // Post every number of the private range and a few around it; each lands on its route.
    for (uint32_t m = 3125; m <= 3365; ++m) {
        if (m == platform::UM_RESTORE_WINDOW || m == platform::UM_FW_UPDATE_BEGIN)
            continue; // these change the window itself; checked below
        ASSERT_TRUE(platform::PostMainMessage(m, 0, 0));
        // The Gerber browser's request opens the browser as a modal dialog: it is closed at once.
        QTimer closer;
        if (m == UM_IMPORT_GERBER_PNP) {
            QObject::connect(&closer, &QTimer::timeout, [] {
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
            });
            closer.start(50);
        }
        QCoreApplication::processEvents();
        closer.stop();
        EXPECT_EQ(form.LastMessageKind(), RouteMainMessage(m)) << m;
    }
    // UM_MAIN_COMMAND sub-commands, with the ones that do nothing.
    for (intptr_t sub : {5, 45, 0, -1, 3, 21, 29}) {
        platform::PostMainMessage(UM_MAIN_COMMAND, sub, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(form.LastMainCommand(), RouteMainCommand(sub)) << sub;
    }
    // The service lights state is stored once per change.
    platform::PostMainMessage(UM_SERVICE_LIGHTS, 2, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.ServiceLightsState(), 2);

    // The firmware update ends with 1 when the link came back: success, the window usable again.
    platform::PostMainMessage(platform::UM_FW_UPDATE_BEGIN, 0, 4096);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.isEnabled());
    platform::PostMainMessage(platform::UM_FW_UPDATE_END, platform::FwUpdateEndLinkBack, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(form.StatusPanelText(7), QStringLiteral("Firmware updated"));
    platform::PostMainMessage(platform::UM_FW_UPDATE_END, platform::FwUpdateEndFailed, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.StatusPanelText(7), QStringLiteral("Firmware update failed"));
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MainWindowRun, MachineModeTimerFollowsAMove) {
    TFormCNC form;
    form.show();
    auto* cnc = form.findChild<QAbstractButton*>("TntSpeedButtonCNCMachine");
    ASSERT_NE(cnc, nullptr);
    // The link comes up after the window has painted.
    ASSERT_TRUE(PumpUntil([&] { return cnc->isEnabled(); }));
    cnc->click();
    ASSERT_TRUE(form.MachineMode());
    auto* estop = form.findChild<QAbstractButton*>("TntSpeedButtonEmStop");
    EXPECT_TRUE(estop->isVisible() && estop->isEnabled());
    // A fresh connection starts in emergency stop (a kept one does not); releasing it offers
    // homing, declined here.
    if (estop->isChecked()) {
        const MachineBoxAnswerer previous =
            SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
        estop->click();
        SetMachineBoxAnswerer(previous);
    }
    EXPECT_FALSE(estop->isChecked());

    auto* labelX = form.findChild<QLabel*>("LabelX");
    auto* labelY = form.findChild<QLabel*>("LabelY");
    ASSERT_TRUE(PumpUntil([&] { return labelX->text() == "0.00000"; }));
    // One inch in X and half an inch in Y at 5,000 steps per second: the readouts pass through
    // values between the ends while the two-second move runs (long enough for a loaded machine
    // to poll several times), then rest at the target.
    ASSERT_TRUE(MoveMachineTo(10000, 5000, 0, 5000));
    QStringList seen;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (seen.isEmpty() || seen.back() != labelX->text())
                seen << labelX->text();
            return labelX->text() == "1.00000" && labelY->text() == "0.50000";
        },
        8000));
    EXPECT_GE(seen.size(), 3) << seen.join(' ').toStdString();
    // The spindle marker followed the position onto the desk view.
    EXPECT_GE(form.BoardView()->SpindleMarker().x(), 0);
    // Once the move has ended the jog buttons are free again.
    auto* jogX = form.findChild<QAbstractButton*>("TntSpeedButtonJogX_Plus");
    EXPECT_TRUE(PumpUntil([&] { return jogX->isEnabled(); }));
    form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/mainwindow_machine_screenshot.png"));

    // A close request in machine mode leaves machine mode on the way and closes.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.MachineMode());
}

TEST_F(MainWindowRun, NonsenseInTheSettingsFileStillStarts) {
    const std::string ini = GetMainIniPath();
    for (const auto& [key, value] : {std::pair{"Screen[DPI]", "1e999"},
                                     {"MachineResX[spi]", "0"},
                                     {"MachineResY[spi]", "-1e300"},
                                     {"DeskWidth[in]", "1e300"},
                                     {"ScreenRotation", "-90"},
                                     {"MouseWheel", "-2147483648"}})
        WriteIniString(ini, "Settings", key, value);
    TFormCNC form;
    form.show();
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(form.StatusPanelText(3), QStringLiteral("[in] 270\u00B0"));
    EXPECT_FALSE(form.BoardView()->Picture().isNull());
    form.SetNoPrompt(true);
    EXPECT_TRUE(form.close());
    // Written back as read: the rotation as 270 degrees.
    EXPECT_EQ(ReadIniInt(ini, "Settings", "ScreenRotation", 0), 270);
}

TEST_F(MainWindowRun, ScreenshotOfTheWindow) {
    TFormCNC form;
    form.setWindowState(Qt::WindowNoState);
    form.resize(1440, 900);
    form.show();
    // Long enough for the first supply and temperature readings.
    PumpUntil([&] { return !form.StatusPanelText(9).isEmpty(); });
    PumpUntil([] { return false; }, 200);
    const QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString path = QStringLiteral(VK_BUILD_DIR "/mainwindow_screenshot.png");
    EXPECT_TRUE(shot.save(path));
    // The desk is drawn: the desk view holds more than the background colour.
    const QImage desk = form.BoardView()->Picture();
    ASSERT_FALSE(desk.isNull());
    const QRgb corner = desk.pixel(0, 0);
    bool other = false;
    for (int y = 0; y < desk.height() && !other; y += 7)
        for (int x = 0; x < desk.width() && !other; x += 7)
            other = desk.pixel(x, y) != corner;
    EXPECT_TRUE(other);
    // A quarter turn of the screen: the status panel shows it and the desk turns with it.
    form.RotateScreen1Click();
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(form.StatusPanelText(3), QStringLiteral("[in]  90\u00B0"));
    EXPECT_TRUE(
        form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/mainwindow_rotated_screenshot.png")));
    for (int i = 0; i < 3; ++i)
        form.RotateScreen1Click();
    // The popup main menu holds the menus of the program.
    auto* popup = form.findChild<QMenu*>("TntPopupMenuMain");
    ASSERT_NE(popup, nullptr);
    EXPECT_GT(popup->actions().size(), 20);
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
