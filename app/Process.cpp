#include "app/Process.h"

#include "base/ColorMap.h"
#include "base/FloatingPoint.h"
#include "base/Language.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/SingleInstance.h"
#include "base/Speech.h"
#include "base/Startup.h"
#include "machine/link/FirmwareFlash.h"
#include "machine/link/FirmwareImages.h"
#include "machine/link/PreStartup.h"
#include "machine/sim/SimDesk.h"
#include "machine/sim/SimUsbBackend.h"
#include "machine/ui/Splash.h"
#include "mainwindow/HandOver.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/SystemMemory.h"
#include "platform/qt/MessageBoxQt.h"
#include "vision/CameraGamma.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

namespace {

std::atomic<bool> g_initialised{false};

void ShowFatal(const std::string& text) {
    platform::ShowMessageBox(text, "VkPNP -> Fatal Error!", platform::MsgButtons::Ok,
                             platform::MsgIcon::Error);
}

bool FirmwareImagesMatch() {
    return CheckAcDriveImageVersion(true) && CheckStepperDriveImageVersion(true) &&
           CheckControllerImageVersion(true) && CheckPnpControllerImageVersion(true);
}

// Test runs close the main window after the given time (VKPNP_CLOSE_AFTER_MS), or once the file
// VKPNP_CLOSE_FILE names exists: a test that waits for the program's work closes it when done.
void ArmTestCloseTimer(QWidget& window) {
    if (const char* text = std::getenv("VKPNP_CLOSE_AFTER_MS"); text != nullptr && *text != '\0')
        if (const int ms = std::atoi(text); ms > 0)
            QTimer::singleShot(ms, &window, &QWidget::close);
    if (const char* file = std::getenv("VKPNP_CLOSE_FILE"); file != nullptr && *file != '\0') {
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, path = std::string(file)] {
            std::error_code ec;
            if (!std::filesystem::exists(path, ec))
                return;
            // A message box still open (a damaged project, say) holds the close back: close it
            // first and close the window on a later tick, once its loop has returned.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
                return;
            }
            poll->stop();
            window.close();
        });
        poll->start(50);
    }
}

// Steps of the class library's part of start-up, inside the exception guard.
void RunMainWindow(QApplication& app) {
    ResetColorMap();
    LoadColorMapFromMainIni();
    // A main window made within a tenth of a second needs no splash before it.
    ShowSplashWhenSlow(100);
    TFormCNC form;
    CancelPendingSplash();
    form.show();
    ArmTestCloseTimer(form);
    app.exec();
}

} // namespace

bool ProcessInitialised() {
    return g_initialised;
}

void ProcessInit() {
    if (g_initialised.exchange(true))
        return;
    // The CRC-32 table is zlib's and the process-wide locks are created on first use and never
    // deleted, so neither needs setting up here.
    LoadTimerResolution();
    LoadMemoryBudget();
    // No custom cursor images ship with the program; the controls use the standard shapes.
    LoadSquarenessAngle();
    InitSpeech();
    ResetCameraGamma(CameraGammaTop);
    ResetCameraGamma(CameraGammaBottom);
}

void ProcessShutdown() {
    if (!g_initialised.exchange(false))
        return;
    // The speech worker allocates and reads the clock, so it ends before anything else goes.
    ShutdownSpeech();
    SaveTimerResolution();
    WriteGammaSettings("GammaTop", CameraGammaTop);
    WriteGammaSettings("GammaBottom", CameraGammaBottom);
}

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineOptions options;
    for (const std::string& arg : args) {
        if (arg == "--simulate") {
            options.simulate = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            if (options.unknownOption.empty())
                options.unknownOption = arg;
            continue;
        }
        if (arg.empty() || !options.projectFile.empty())
            continue;
        std::string value = arg;
        if (value.size() > 5 && (value.compare(0, 5, "open=") == 0 || value.compare(0, 5, "OPEN=") == 0)) {
            // The registered open command's form; the shell may have removed the quotes already.
            const std::string quoted = CommandLineOpenValue(value);
            value = !quoted.empty() ? quoted : value.substr(5);
        }
        options.projectFile = value;
    }
    return options;
}

std::string CommandLineUsage() {
    return "Usage: VkPNP12 [options] [project.PNJ | open=\"project.PNJ\"]\n"
           "Prepares and runs jobs on a desktop pick-and-place machine and PCB milling and drilling\n"
           "machines; a project named here is opened at start (or handed to the running instance).\n"
           "\n"
           "Options:\n"
           "  --simulate   run against the simulated controller instead of the machine\n"
           "  --help, -h   print this text and end\n"
           "  --version    print the program version and end\n"
           "\n"
           "Options with one dash are Qt's (e.g. -platform offscreen).\n";
}

bool AnswerCommandLine(const CommandLineOptions& options, std::string& out, std::string& err, int& exitCode) {
    if (!options.unknownOption.empty()) {
        err = "VkPNP12: unknown option '" + options.unknownOption + "'\n\n" + CommandLineUsage();
        exitCode = 2;
        return true;
    }
    if (options.help) {
        out = CommandLineUsage();
        exitCode = 0;
        return true;
    }
    if (options.version) {
        out = std::string("VkPNP12 ") + GetProgramVersionText() + "\n";
        exitCode = 0;
        return true;
    }
    return false;
}

std::string MakeOpenCommandLine(const CommandLineOptions& options) {
    if (options.projectFile.empty())
        return {};
    return "open=\"" + options.projectFile + "\"";
}

int RunProgram(int argc, char** argv) {
    KeepLargeBlocksSeparate();
    // Answered before Qt starts, so that they work without a display.
    {
        std::string out, err;
        int code = 0;
        if (AnswerCommandLine(ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)), out, err,
                              code)) {
            std::fputs(out.c_str(), stdout);
            std::fputs(err.c_str(), stderr);
            return code;
        }
    }
    // Qt needs its application object before any message box, and the single-instance warning and
    // the firmware checks may show one; it opens no window by itself.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VkPNP"));
    // Qt takes the whole locale from the environment; every file this program reads and writes has
    // a decimal point, so the C number functions keep the C locale's (the widgets use QLocale).
    std::setlocale(LC_NUMERIC, "C");
    platform::qt::InstallQtMessageBoxes();
    // The allocator beeps from any thread; the beep itself belongs to the UI thread.
    SetBeepHook([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { QApplication::beep(); }, Qt::QueuedConnection);
    });

    const CommandLineOptions options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const std::string commandLine = MakeOpenCommandLine(options);
    SetSimulatedMachineRequested(options.simulate);
    // The simulated controller answers the link's USB calls for the whole run.
    static sim::SimulatedMachine simulated;
    if (options.simulate) {
        simulated = sim::UseSimulatedMachine();
        // A solid desk: descents with the Z- input armed (picks, places, the surface search) end on
        // it or on the parts laid there.
        simulated.controller->SetDeskContact(true);
        // The test component, the demo job's reel and a slightly bent nozzle; the paste dispenser.
        sim::LayDesk(*simulated.controller);
        sim::FitDispenser(*simulated.controller);
    }

    ResetFloatingPointMode();
    PreStartupHook();
    MigrateSettingsForUac();

    if (CheckSingleInstance()) {
        HandOverCommandLine(commandLine, true);
        ReleaseInstanceMutex();
        platform::SleepMs(10);
        return 0;
    }

    ProcessInit();
    if (IsWin9x()) {
        ShowFatal("VkPNP is not compatible with your OS (Win9x)!\n");
    } else if (FirmwareImagesMatch()) {
        HandOverCommandLine(commandLine, false);
        // An older controller firmware is flashed by the link itself when the controller reports it.
        InstallFirmwareUpdate();
        LoadLanguageTables();
        try {
            RunMainWindow(app);
        } catch (const std::exception& e) {
            ShowFatal(e.what());
        } catch (...) {
            ShowFatal("");
        }
        FreeLanguageTables();
    }
    ProcessShutdown();
    LogPrintf("MEM.Allocated=%i bytes, MEM.Count=%i\r\n", static_cast<int>(MemLiveBytes()),
              MemAllocationsMade());
    ReleaseInstanceMutex();
    platform::SleepMs(10);
    return 0;
}
