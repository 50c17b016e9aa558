// The main window's construction and destruction, its first show and the steps that wait for
// the desk's first paint.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/IniFile.h"
#include "base/Language.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/SingleInstance.h"
#include "base/Startup.h"
#include "base/ui/TtyConsole.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "forms/TFormFilterPNP.h"
#include "gcode/run/GcodeProgram.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/ControllerLink.h"
#include "machine/ui/Splash.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/EventHook.h"
#include "mainwindow/HandOver.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/Registration.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/qt/InstanceServer.h"
#include "platform/qt/MessageQueue.h"
#include "pnp/PickPlace.h"
#include "pnp/ReelStrip.h"
#include "vision/CameraFiles.h"
#include "vision/MaterialArea.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

namespace {

// Built-in data files copied into the data folder when they are missing there.
constexpr const char* kDefaultDataFiles[] = {"Default.CGIC",   "Altium Designer.CGIC",
                                             "OrCAD.CGIC",     "KiCAD.CGIC",
                                             "Proteus.CGIC",   "Opuser.CGIC",
                                             "CSiEDA v5.CGIC", "CSiEDA v5Japanese.CGIC",
                                             "0201.RT",        "0402.RT",
                                             "0603.RT",        "0805.RT",
                                             "1206.RT",        "4550.RT"};

void CopyDefaultDataFiles() {
    namespace fs = std::filesystem;
    // They ship in the data folder beside the program's share folder (or the source tree's data/),
    // not in the program's own folder.
    const std::string shipped = platform::ShippedDataFolder();
    if (shipped.empty())
        return;
    for (const char* name : kDefaultDataFiles) {
        const std::string from = shipped + "/" + name;
        const std::string to = GetDataPath(name);
        std::error_code ec;
        if (!to.empty() && fs::exists(from, ec) && !fs::exists(to, ec))
            fs::copy_file(from, to, ec);
    }
}

// Keeps a vertically scrolling area as wide as its contents need: the machine panel scrolls up and
// down on a low screen, and its captions are never cut at the side.
void FollowContentWidth(QScrollArea* area) {
    const int need =
        area->widget()->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width();
    if (area->minimumWidth() != need)
        area->setMinimumWidth(need);
}

} // namespace

TFormCNC::TFormCNC(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TFormCNC>()),
      messages_(
          new platform::qt::MessageQueue([this](uint32_t message, intptr_t wParam,
                                                intptr_t lParam) { HandleMessage(message, wParam, lParam); },
                                         this)),
      instanceServer_(new platform::qt::InstanceServer(
          {platform::UM_RESTORE_WINDOW, platform::UM_OPEN_PROJECT_REQUEST}, this)) {
    ui->setupUi(this);
    // From here on the control table hears of every control added or taken away.
    InstallCommandGate();
    iniPath_ = GetMainIniPath();
    // A second start finds the running instance by this caption prefix.
    setWindowTitle(QStringLiteral("VkPNP v%1").arg(QString::fromLatin1(GetProgramVersionText())));

    MainForm = this;
    Step("MainForm");
    Step("ComponentArrays");
    ui->TrackBarLightOn->setRange(0, 255);
    Step("LightSlider");
    Step("Gestures");
    Step("BoardAlignment");
    ApplyLanguageDefault();
    Step("Language");
    viewSideIndex_ = GetViewSideComboIndex(viewSides_, viewSideOrder_);
    Step("ViewSideCombo");
    PositionSamples().Clear();
    trace_.Reset();
    Step("ObjectTable");
    SetMachineMode(false, true);
    Step("MachineModeOff");
    savedPosition_ = LoadLastPosition(iniPath_);
    Step("LastPosition");
    Step("GroupList");
    ResetViewState();
    Step("ViewState");
    LoadSettings();
    Step("Settings");
    ui->PanelVkSTdrive->hide();
    Step("Skin");
    Step("Priority");
    EnsureDriverInfInstalled();
    Step("DriverInf");
    BuildConsole();
    // The link writes from its own thread, through the console's feed.
    InstallMachineHooks([this] { return machineMode_; }, [] { return IsProgramRunning(); },
                        [feed = consoleFeed_](const std::string& text) { TtyPostText(feed, text); });
    ConsoleLine(std::string("VkPNP64 v") + GetProgramVersionText());
    ConsoleLine("Settings: " + iniPath_);
    BuildGcodeCommands();
    InstallRegistration(*this);
    ui->TrackBarTransperancy->setValue(ui->TrackBarTransperancy->maximum() / 2);
    UpdateVoltageTemperaturePanels(false);
    FillZoomCombo();
    Step("ZoomCombo");
    ++viewLoading_;
    ShowZoomPercent(30.0, true);
    --viewLoading_;
    Step("RasterDpi");

    // The board view.
    // The board view paints the project's objects itself, in the draw order of the view selector.
    Step("BoardView");
    PlaceWindow(LoadWindowPlacement(iniPath_), 0, 0);
    Step("WindowPlacement");
    BuildMenus();
    BuildStatusBar();
    ConnectHandlers();
    ConnectProjectHandlers();
    BuildMachinePanel();
    FollowContentWidth(ui->ScrollBoxCNC);
    new EventHook(ui->PanelCNC, QEvent::LayoutRequest, [this] { FollowContentWidth(ui->ScrollBoxCNC); });
    // The desk view takes what its panel gives: a panel resized by the window or by the docks
    // beside it lays the view out anew.
    new EventHook(ui->PanelPaint, QEvent::Resize, [this] { DeskPanelResized(); });
    ZoomToFit();
    Step("ZoomToFit");
    Step("MaterialArea");
    Step("Overlays");
    ui->TntCheckBoxDebugInfo->setEnabled(CurrentSettings.ServiceMode);
    ui->TntCheckBoxDebugInfo->setVisible(CurrentSettings.ServiceMode);
    Step("DebugInfo");
    ShowVersionInStatusBar();
    ShowUnitsAndRotation();
    SetupMessagePanel();
    Step("StatusBar");
    StartPowerAndDeviceWatch();
    UpdateControlStates(true);
    UpdateMachineButtons();
    Step("ControlStates");
    SetUnits(CurrentSettings.UnitsMm, true);
    ClearStatusHint();
    Step("Units");
    CopyDefaultDataFiles();
    Step("DefaultDataFiles");
    if (!IsTranslationDisabled() && !CurrentSettings.Language.empty())
        SetLanguage(CurrentSettings.Language);
    Step("ApplyLanguage");
    LoadRecentProjects();
    Step("RecentFiles");
    Step("LanguageMenu");
    ScreenRotationMode = CurrentSettings.ScreenRotation;
    PlaceJogButtons();
    ShowUnitsAndRotation();
    Step("ScreenRotation");
    for (QWidget* w :
         {ui->PanelModeReelTypePNP, ui->PanelModeFreeStylePNP, ui->PanelModeSetupPNP, ui->PanelModeManualPNP})
        w->hide();
    Step("PnpModePanels");
    FormFilterPNP = new TFormFilterPNP(ui->PanelFormFilterPNP);
    FormFilterPNP->setObjectName(QStringLiteral("FormFilterPNP"));
    // Shown while the project holds a pick-and-place job (the object tree's refresh decides).
    ui->LayoutPanelFormFilterPNP->addWidget(FormFilterPNP);
    ArrangeMachineDock();
    LoadTopCameraProfiles();
    ConnectPnpHandlers();
    InstallPnpHooks();
    InstallDispenserHooks();
    InstallNozzleChanger();
    UpdateControlStates(true);
    Step("CameraParameters");

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &TFormCNC::Timer1Timer);
    Timer1->start();
    FormFilterPNP->FollowTicksOf(Timer1, 4);
    WireSubsystems();
    ConnectCameraHandlers();
    BuildDeskPopup();
    InstallCameraProcedures();
    BuildRegionMenu();
    WireSmallPanels();
    WireMachineInView();
    FillMainPopup();
    gateOpen_ = true;

    instanceServer_->Listen(GetInstanceMutexName());
    if (!ProjectFileToOpen.empty() && !TakeProjectFileToOpen(ProjectFileToOpen)) {
        ProjectFileToOpen.clear();
        ProjectFileToOpenExists = false;
    }
    // The project named on the command line opens once the window has painted.
    projectToOpen_ = ProjectFileToOpen;
    ui->BoardView->installEventFilter(this);
}

TFormCNC::~TFormCNC() {
    // The entries of a window being taken apart ask nothing more.
    commandGate_.reset();
    if (MainForm == this)
        MainForm = nullptr;
    // The close sequence has stopped the link; a window destroyed without closing stops it here.
    if (IsMachineLinkThreadRunning())
        StopMachineLink();
    RemoveMachineHooks();
    RemovePnpHooks();
    RemoveNozzleChanger();
    RemoveCameraProcedures();
    UninstallRegistration();
    UnwireSubsystems();
    StopCapturedPageLayers();
}

void TFormCNC::Step(const char* name) {
    startupSteps_.emplace_back(name);
    // A start that takes long shows the splash meanwhile.
    SplashCheckpoint();
}

DeskView* TFormCNC::BoardView() const {
    return ui->BoardView;
}

DeskFrame TFormCNC::Frame() const {
    DeskFrame d;
    d.leftMargin = DeskMarginLeft;
    d.rightMargin = DeskMarginRight;
    d.bottomMargin = DeskMarginBottom;
    d.topMargin = DeskMarginTop;
    d.machineResX = UsableMachineRes(CurrentSettings.MachineResX);
    d.machineResY = UsableMachineRes(CurrentSettings.MachineResY);
    return d;
}

double TFormCNC::UsableMachineRes(double stepsPerInch) {
    return (stepsPerInch >= 1 && stepsPerInch <= 1e6) ? stepsPerInch : 10000.0;
}

void TFormCNC::ResetViewState() {
    LiveViewState = ViewState{};
    ViewState& v = LiveViewState;
    v.ViewMode = 0x10000;
    ResetDeskBottomMargin();
    v.ScreenDpi = 96.0;
    v.RasterDpi = 1000.0;
    v.RouteToolMil = 8.0;
    v.CutToolMil = 62.5;
    SetDeskSize(v, Frame(), 11.3, 9.9, 0.94);
}

bool TFormCNC::TakeProjectFileToOpen(const std::string& fileName) {
    const std::string error = ProjectFileOpenError(fileName);
    if (error.empty()) {
        SetStatusPanel(7, QString::fromStdString(fileName));
        return true;
    }
    LogPrintf("%s\r\n", error.c_str());
    // One line in the status bar.
    SetStatusPanel(7, QString::fromStdString(error).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return false;
}

bool TFormCNC::eventFilter(QObject* watched, QEvent* event) {
    // The operator takes the view over: a press on the desk or an arrow key that scrolls it.
    if (watched == ui->BoardView &&
        (event->type() == QEvent::MouseButtonPress ||
         (event->type() == QEvent::KeyPress && IsDeskScrollKey(static_cast<QKeyEvent*>(event)->key()))))
        SetKeepMachineInView(false);
    if (watched == ui->BoardView && event->type() == QEvent::Paint && !firstPaintSeen_) {
        firstPaintSeen_ = true;
        QTimer::singleShot(0, this, &TFormCNC::AfterFirstPaint);
    } else if (watched == ui->BoardView && event->type() == QEvent::Paint && projectPaintPending_) {
        // The start-up's end as the operator sees it: the opened project drawn on the desk.
        projectPaintPending_ = false;
        QTimer::singleShot(0, this, [] { LogPrintf("Project painted on the desk\r\n"); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormCNC::AfterFirstPaint() {
    LogPrintf("Main window shown\r\n");
    if (closing_)
        return;
    // The loading brings the project's boards into view.
    if (const std::string path = std::exchange(projectToOpen_, {});
        !path.empty() && LoadProject(path, false, false)) {
        projectPaintPending_ = true;
        ui->BoardView->update();
    }
    // A device arrival may have started the link already.
    const bool linked = IsControllerConnected() || StartMachineLink();
    LogPrintf("Controller link started\r\n");
    ConsoleLine(linked ? "Controller link: connected" : "Controller link: no controller found");
    Step("ControllerLink");
    UpdateControlStates(false);
    UpdateMachineButtons();
    if (visionStarted_)
        StartSimulatedCameras();
    WatchForPrintedPages();
}

void TFormCNC::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    ui->PanelToolsCNC->setEnabled(machineMode_);
    ui->PanelSafetyMotion->setEnabled(machineMode_);
    UpdateMachineButtons();
    QTimer::singleShot(0, this, [this] {
        // Placed before the frame was known: a frame that reaches past the screen brings it in.
        if (!isMaximized() && !isFullScreen() && screen() != nullptr &&
            !screen()->availableGeometry().contains(frameGeometry())) {
            WindowPlacement w;
            w.havePosition = true;
            w.maximized = false;
            w.left = pos().x();
            w.top = pos().y();
            w.width = width();
            w.height = height();
            const QSize frame = frameGeometry().size() - size();
            PlaceWindow(w, frame.width(), frame.height());
        }
        ZoomToProject();
    });
    // A desk that never paints (hidden behind another window, say) holds nothing back for long.
    QTimer::singleShot(1000, this, [this] {
        if (!firstPaintSeen_) {
            firstPaintSeen_ = true;
            AfterFirstPaint();
        }
    });
}

void TFormCNC::PlaceWindow(const WindowPlacement& placement, int frameWidth, int frameHeight) {
    const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QRect r = s != nullptr ? s->availableGeometry() : QRect(0, 0, 1366, 768);
    const WindowPlacement w =
        FitWindowPlacement(placement, {r.left(), r.top(), r.width(), r.height()}, frameWidth, frameHeight);
    resize(w.width, w.height);
    move(w.left, w.top);
    if (w.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}
