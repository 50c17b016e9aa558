#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ColorMap.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Language.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/SingleInstance.h"
#include "base/Startup.h"
#include "base/StopFlag.h"
#include "base/ui/TtyConsole.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "board/QImageCanvas.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "forms/TFormFilterPNP.h"
#include "forms/TFormProcess.h"
#include "forms/TFormVideoControl.h"
#include "gcode/run/GcodeProgram.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/MachineApi.h"
#include "machine/link/NozzleChanger.h"
#include "machine/link/PreStartup.h"
#include "machine/link/WireProtocol.h"
#include "machine/ui/FirmwareUpdateForms.h"
#include "machine/ui/MachineMessageBox.h"
#include "machine/ui/Splash.h"
#include "machine/ui/TextWindows.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/CloseQuery.h"
#include "mainwindow/ControlPlaces.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/HandOver.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/Registration.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/qt/InstanceServer.h"
#include "platform/qt/MessageQueue.h"
#include "pnp/DispenserTools.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"
#include "pnp/ReelStrip.h"
#include "project/ProjectFacade.h"
#include "viewer/PrintPages.h"
#include "vision/CalibrationStencil.h"
#include "vision/CameraConfig.h"
#include "vision/CameraFiles.h"
#include "vision/CameraSlots.h"
#include "vision/MaterialArea.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointingDevice>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>

namespace {

std::vector<std::string> g_lastCloseSteps;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The machine's motion state as the machine buttons show it; a change asks for their refresh.
int MotionStateWord(const MachineStatusView& m) {
    return (m.idle ? 1 : 0) | (m.paused ? 2 : 0) | (m.emergencyStop ? 4 : 0) | (m.connected ? 8 : 0);
}

// Built-in data files copied into the data folder when they are missing there.
constexpr const char* kDefaultDataFiles[] = {"Default.CGIC",   "Altium Designer.CGIC",
                                             "OrCAD.CGIC",     "KiCAD.CGIC",
                                             "Proteus.CGIC",   "Opuser.CGIC",
                                             "CSiEDA v5.CGIC", "CSiEDA v5Japanese.CGIC",
                                             "0201.RT",        "0402.RT",
                                             "0603.RT",        "0805.RT",
                                             "1206.RT",        "4550.RT"};

// Touch points of the input device that reports the most; rotate gestures need two.
int MaxTouchPoints() {
    int most = 0;
    for (const QInputDevice* d : QInputDevice::devices())
        if (const auto* p = qobject_cast<const QPointingDevice*>(d);
            p != nullptr && (p->type() == QInputDevice::DeviceType::TouchScreen ||
                             p->type() == QInputDevice::DeviceType::TouchPad))
            most = std::max(most, p->maximumPoints());
    return most;
}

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

// Calls a function when a widget gets an event of one type (after the widget has handled it).
class EventHook : public QObject {
public:
    EventHook(QObject* watched, QEvent::Type type, std::function<void()> call)
        : QObject(watched), type_(type), call_(std::move(call)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == type_)
            QTimer::singleShot(0, this, [this] { call_(); });
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    std::function<void()> call_;
};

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
    recentProjects_.clear();
    const IniReader recent(iniPath_);
    for (int i = 7; i >= 0; --i) {
        const std::string file = recent.String("Recent", "File" + std::to_string(i), "");
        if (file.size() > 1) {
            std::erase(recentProjects_, file);
            recentProjects_.insert(recentProjects_.begin(), file);
        }
    }
    RebuildRecentMenu();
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
}

const std::vector<std::string>& TFormCNC::LastCloseSteps() {
    return g_lastCloseSteps;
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

// ---- settings ------------------------------------------------------------------------------------

void TFormCNC::LoadSettings() {
    LoadMainSettings(CurrentSettings, iniPath_, GetProgramPath());
    LoadDispenserToolSettings();
    LoadPrintSettings();
    // The format a drill file that states none is read with.
    LoadExcellonImportSettings();
    ApplySettingsToLibraries();
}

void TFormCNC::ApplySettingsToLibraries() {
    const MainSettings& s = CurrentSettings;
    LogEnabled = s.DumpTty;
    ArcPrecision = s.ArcPrecision;
    DeskYReference = s.CentralOffset;
    ScreenRotationMode = s.ScreenRotation;
    ViewState& v = LiveViewState;
    // The file is hand-editable: values the view cannot use are replaced by the defaults here,
    // so that no pixel size leaves the int range; the settings keep what was read.
    const auto sane = [](double value, double lo, double hi, double fallback) {
        return (value >= lo && value <= hi) ? value : fallback;
    };
    v.ScreenDpi = sane(s.ScreenDpi, 10, 2000, 96.0);
    v.RasterDpi = s.RasterDpi;
    v.RouteToolMil = sane(s.RouteToolMil, 0, 10000, 8.0);
    v.CutToolMil = sane(s.CutToolMil, 0, 10000, 62.5);
    SetDeskSize(v, Frame(), sane(s.DeskWidthIn, 0.1, 200, 11.3), sane(s.DeskHeightIn, 0.1, 200, 9.9),
                sane(s.DeskZIn, 0, 100, 0.94));
    deskLimits_ = UpdateDeskLimits(v, Frame(), s.CentralOffset);
    LinkConfig link = GetLinkConfig();
    link.powerDownTimeoutSec = static_cast<int>(s.TimeOutPowerDownMs / 1000);
    link.esddInch = s.EsddInch;
    link.deskWidthInch = s.DeskWidthIn;
    link.deskHeightInch = s.DeskHeightIn;
    link.light1 = s.Light1;
    link.light2 = s.Light2;
    SetLinkConfig(link);
    ApplyMachineSettings();
}

void TFormCNC::SaveSettings() {
    CurrentSettings.SquareFixAngleDeg = SquarenessRadiansToDegrees(SquarenessAngle.load());
    CurrentSettings.LanguageForced = IsTranslationDisabled();
    CurrentSettings.Language = GetCurrentLanguage();
    CurrentSettings.ScreenRotation = ScreenRotationMode;
    SaveMainSettings(CurrentSettings, iniPath_);
    SavePrintSettings();
    SyncDispenserSettings();
}

// ---- widgets -------------------------------------------------------------------------------------

void TFormCNC::BuildStatusBar() {
    for (int i = 0; i < static_cast<int>(statusPanels_.size()); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        label->setContentsMargins(6, 0, 6, 0);
        statusPanels_[i] = label;
    }
    // Hint text left and stretching; the readouts of the machine right. A long hint (a project's
    // path, a file's fault) is shortened in the middle, never widening the window or squeezing
    // the readouts; its tip holds the whole text.
    QLabel* hint = statusPanels_[HintPanel];
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint->setProperty("elided", true);
    new EventHook(hint, QEvent::Resize, [this] { ShowHintElided(); });
    ui->StatusBar->addWidget(statusPanels_[HintPanel], 1);
    for (int i : {10, 0, 1, 2, 5, 4, 8, 9, 3, 6})
        ui->StatusBar->addPermanentWidget(statusPanels_[i]);
}

void TFormCNC::ShowHintElided() {
    QLabel* label = statusPanels_[HintPanel];
    const QString shown =
        label->fontMetrics().elidedText(hintText_, Qt::ElideMiddle, label->contentsRect().width());
    if (label->text() != shown)
        label->setText(shown);
    if (label->toolTip() != hintText_)
        label->setToolTip(hintText_);
}

void TFormCNC::SetStatusPanel(int panel, const QString& text) {
    if (panel < 0 || panel >= static_cast<int>(statusPanels_.size()) || statusPanels_[panel] == nullptr)
        return;
    if (panel == HintPanel) {
        if (hintText_ != text) {
            hintText_ = text;
            ShowHintElided();
        }
        return;
    }
    if (statusPanels_[panel]->text() != text)
        statusPanels_[panel]->setText(text);
}

QString TFormCNC::StatusPanelText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(statusPanels_.size()) || statusPanels_[panel] == nullptr)
        return {};
    return panel == HintPanel ? hintText_ : statusPanels_[panel]->text();
}

// The popup main menu's items, once every command has joined the menu bar (its copies of the
// menu bar's menus are taken as they stand).
void TFormCNC::FillMainPopup() {
    QMenu* m = TntPopupMenuMain;
    m->addAction(ui->ImportGerberDrillExporer1);
    m->addAction(ui->ImportGerberDrill1);
    // The File menu's commands that later parts of the window added stand here too.
    const auto fileCommand = [this, m](const char* name) {
        if (auto* a = findChild<QAction*>(QString::fromLatin1(name)))
            m->addAction(a);
    };
    fileCommand("ImportCAM3501");
    fileCommand("ImportDXF1");
    m->addMenu(CopyMenuForPopup(ui->MenuImportOBD, m, {}));
    m->addSeparator();
    m->addAction(ui->NewProject1);
    m->addSeparator();
    m->addAction(ui->OpenProject1);
    m->addAction(ui->ImportProject1);
    m->addSeparator();
    m->addAction(ui->SaveAsProject1);
    m->addSeparator();
    m->addMenu(CopyMenuForPopup(ui->MenuCAM, m, {}));
    m->addMenu(CopyMenuForPopup(ui->MenuCNC, m, {}));
    m->addAction(ui->Print1);
    fileCommand("GerberExport1");
    fileCommand("InstallVkCNCPrinter1");
    m->addAction(ui->Setup1);
    m->addMenu(CopyMenuForPopup(ui->MenuLanguage, m, {}));
    m->addAction(ui->ReelTypeSetup1);
    m->addAction(ui->ResetAllComponentsState1);
    m->addMenu(CopyMenuForPopup(ui->MenuExportBOM, m, {}));
    // Setup and Language stand on the popup's first level.
    m->addMenu(CopyMenuForPopup(ui->MenuSettings, m, {ui->Setup1, ui->MenuLanguage->menuAction()}));
    m->addSeparator();
    for (QAction* a :
         {ui->File11, ui->File21, ui->File31, ui->File41, ui->File51, ui->File61, ui->File71, ui->File81})
        m->addAction(a);
    m->addSeparator();
    m->addAction(ui->CheckforUpdates1);
    m->addAction(ui->AboutVkCNC1);
    m->addAction(ui->ExitVkCNC1);
}

void TFormCNC::BuildMenus() {
    // The toolbar row: the tool panel of the form moves into the window's toolbar, inside a strip
    // that scrolls sideways on a screen narrower than the row, so that the row does not hold the
    // window wider than the screen (and the machine panel beyond its right edge).
    auto* rowScroll = new QScrollArea(this);
    rowScroll->setObjectName(QStringLiteral("ScrollToolBar1"));
    rowScroll->setFrameShape(QFrame::NoFrame);
    rowScroll->setWidgetResizable(true);
    rowScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rowScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rowScroll->setWidget(ui->PanelToolBar1);
    ui->PanelMainTop->addWidget(rowScroll);
    const auto fitRowHeight = [rowScroll, row = ui->PanelToolBar1] {
        const bool narrow = rowScroll->width() < row->minimumSizeHint().width();
        rowScroll->setFixedHeight(row->sizeHint().height() +
                                  (narrow ? rowScroll->horizontalScrollBar()->sizeHint().height() : 0));
    };
    new EventHook(ui->PanelToolBar1, QEvent::LayoutRequest, fitRowHeight);
    new EventHook(rowScroll, QEvent::Resize, fitRowHeight);
    fitRowHeight();
    ui->PanelMainTop->setIconSize(QSize(20, 20));
    QStyle* st = style();
    ui->TntSpeedButtonMainMenu->setText(QStringLiteral("\u2630  Menu"));
    ui->TntSpeedButtonOpenProject->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    ui->TntSpeedButtonSaveAsProject->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    ui->TntSpeedButtonImportProject->setIcon(st->standardIcon(QStyle::SP_FileDialogNewFolder));
    ui->TntSpeedButtonOpenDrillGerber->setIcon(st->standardIcon(QStyle::SP_FileIcon));
    // Machine panel buttons read as buttons, in even columns.
    // Their widths follow their captions, so that no caption is cut.
    auto panelButtons = ui->PanelCNC->findChildren<QToolButton*>();
    panelButtons += ui->PanelSafety->findChildren<QToolButton*>();
    for (QToolButton* b : panelButtons) {
        b->setAutoRaise(false);
        b->setMinimumHeight(30);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    {
        // The desk's surroundings take the desk background.
        const QColor desk = QImageCanvas::ToQColor(ColorMapColour("Desktop"));
        ui->PanelPaint->setStyleSheet(
            QStringLiteral("QFrame#PanelPaint{background:%1;border:none}").arg(desk.name()));
    }
    for (QToolButton* b :
         {ui->TntSpeedButtonMainMenu, ui->TntSpeedButtonOpenProject, ui->TntSpeedButtonSaveAsProject,
          ui->TntSpeedButtonImportProject, ui->TntSpeedButtonOpenDrillGerber})
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Released, the button stands ready to stop: red and raised. Set, the machine is stopped: amber
    // and pressed in, so the two states never read alike.
    ui->TntSpeedButtonEmStop->setStyleSheet(QStringLiteral(
        "QPushButton{background:#c62828;color:white;font-weight:bold;border:2px outset #8e0000;"
        "border-radius:4px;padding:6px 10px}"
        "QPushButton:checked{background:#ffc107;color:#4a0000;border:3px inset #8e0000}"
        "QPushButton:disabled{background:#d9a3a3;color:#f7e9e9;border-color:#c99a9a}"));
    connect(ui->TntSpeedButtonEmStop, &QPushButton::toggled, this, [this](bool set) {
        ui->TntSpeedButtonEmStop->setToolTip(
            set ? QStringLiteral("Emergency stop is set: click to release it")
                : QStringLiteral("Stop the machine at once"));
    });
    ui->TntSpeedButtonEmStop->setToolTip(QStringLiteral("Stop the machine at once"));
    ui->TntSpeedButtonCNCMachine->setStyleSheet(
        QStringLiteral("QPushButton{padding:6px 10px;font-weight:bold}QPushButton:checked{background:#2e7d32;"
                       "color:white}"));
    for (QLabel* l : {ui->LabelX, ui->LabelY, ui->LabelZ, ui->LabelA, ui->LabelOffsetZplus, ui->LabelEncoderX,
                      ui->LabelEncoderY, ui->LabelPickComponentAngle}) {
        QFont f = l->font();
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        if (l == ui->LabelX || l == ui->LabelY || l == ui->LabelZ || l == ui->LabelA) {
            f.setPointSizeF(f.pointSizeF() * 1.5);
            f.setBold(true);
        }
        l->setFont(f);
    }
    for (const char* item : {"Both sides", "Both sides (bottom first)", "Top side", "Bottom side"})
        ui->ComboBoxView2->addItem(QString::fromLatin1(item));
    for (const char* item : {"Layers", "Layers and drills", "Drills on top"})
        ui->ComboBoxView1->addItem(QString::fromLatin1(item));
    ui->ComboBoxView2->setCurrentIndex(viewSideIndex_);
    resizeDocks({ui->DockLayers, ui->DockMachine}, {220, 330}, Qt::Horizontal);
    resizeDocks({ui->DockConsole}, {150}, Qt::Vertical);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);

    // The popup main menu (its layout is the program's; the menu bar carries the same commands).
    TntPopupMenuMain = new QMenu(this);
    TntPopupMenuMain->setObjectName(QStringLiteral("TntPopupMenuMain"));
    QMenu* m = TntPopupMenuMain;
    // Either menu shows the commands' states as it opens.
    connect(m, &QMenu::aboutToShow, this, &TFormCNC::RefreshMenuStates);
    for (QAction* a : ui->MainMenuBar->actions())
        if (QMenu* bar = a->menu())
            connect(bar, &QMenu::aboutToShow, this, &TFormCNC::RefreshMenuStates);

    // The objects' context menu of the desk view.
    TntPopupMenuObjects = new QMenu(this);
    TntPopupMenuObjects->setObjectName(QStringLiteral("TntPopupMenuObjects"));
    QMenu* c = TntPopupMenuObjects;
    for (QAction* a : {ui->SelectCloneMoveobjects2, ui->SelectAll1, ui->Clearselection1,
                       ui->Groupselectedobjects1, ui->Ungroupselectedobjects1})
        c->addAction(a);
    c->addSeparator();
    for (QAction* a : {ui->SendObjecttoBottom1, ui->SendObjecttoTopLayer1, ui->SendObjecttoBottomLayer1})
        c->addAction(a);
    c->addSeparator();
    c->addAction(ui->DeleteSelectedObjects1);
    c->addSeparator();
    c->addAction(ui->CloneSelectedobjects1);
    c->addAction(ui->Panelization1);
    QMenu* holes = c->addMenu(QStringLiteral("Selected Holes"));
    holes->setObjectName(QStringLiteral("SelectedHoles1"));
    holes->addAction(ui->ChangeSelectedHolesDiameter1);
    holes->addAction(ui->DeleteSelectedHoles1);
    holes->menuAction()->setVisible(false);
    c->addSeparator();
    for (QAction* a : {ui->ZoomPlus, ui->ZoomMinus, ui->Panorame1})
        c->addAction(a);
    c->addSeparator();
    c->addAction(ui->MoveTo1);
    c->addAction(ui->RotateMoveSelectedObjects1);
    c->addSeparator();
    QMenu* tacks = c->addMenu(QStringLiteral("Registration pins && Thumbtacks"));
    tacks->setObjectName(QStringLiteral("RegistrationpinsThumbtacks1"));
    tacks->addAction(ui->EditRegistrationpinsThumbtacks1);
    tacks->addAction(ui->AddThumbtack1);
    QMenu* insert = c->addMenu(QStringLiteral("Insert"));
    insert->setObjectName(QStringLiteral("Insert1"));
    for (QAction* a :
         {ui->Hole0050mil1, ui->Customhole1, ui->RoundThroughHolePad1, ui->CustomRoundThroughHolePad1,
          ui->VectorText1, ui->Target1, ui->DataMatrix1, ui->QRcode1})
        insert->addAction(a);
    ui->DataMatrix1->setVisible(false);
    ui->QRcode1->setVisible(false);
    c->addAction(ui->CreateCameraCalibrationStencils1);
    c->addAction(ui->RotateScreenCCW902);
    c->addSeparator();
    c->addAction(ui->Undo2);
    c->addAction(ui->Redo2);
    ui->BoardView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->BoardView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!machineMode_)
            TntPopupMenuObjects->popup(ui->BoardView->mapToGlobal(at));
    });
    connect(c, &QMenu::aboutToShow, this, [this] {
        ControlStates states;
        ComputeContextMenuStates(GatherControlInputs(), states);
        ApplyStates(states);
    });

    // The options menu: nothing of the window opens it.
    TntPopupMenuOptions = new QMenu(this);
    TntPopupMenuOptions->setObjectName(QStringLiteral("TntPopupMenuOptions"));
    TntPopupMenuOptions->addAction(ui->Showthumbtags1);
    TntPopupMenuOptions->addAction(ui->TransparentGerberMode1);
}

QMenu* TFormCNC::CopyMenuForPopup(QMenu* bar, QWidget* parent, const std::vector<QAction*>& leaveOut) {
    // The popup's own menus under the names its rules use; the menu bar's menus keep theirs.
    static const std::pair<const char*, const char*> names[] = {{"MenuImportOBD", "ImportOBD1"},
                                                                {"MenuCAM", "Edit1"},
                                                                {"MenuSelectedHoles", "SelectedHoles2"},
                                                                {"MenuCNC", "CNC1"},
                                                                {"MenuHome", "Home1"},
                                                                {"MenuSet", "Set1"},
                                                                {"MenuCamera", "Camera1"},
                                                                {"MenuCNCTemperature", "Temperature1"},
                                                                {"MenuExportBOM", "ExportBOM2"},
                                                                {"MenuSettings", "Settings1"},
                                                                {"MenuLanguage", "Language1"},
                                                                {"MenuUnits", "Units1"},
                                                                {"MenuTemperature", "Temperature2"}};
    auto* copy = new QMenu(bar->title(), parent);
    QString name = bar->objectName() + QStringLiteral("Popup");
    for (const auto& [barName, popupName] : names)
        if (bar->objectName() == QLatin1String(barName))
            name = QString::fromLatin1(popupName);
    copy->setObjectName(name);
    for (QAction* a : bar->actions()) {
        if (std::find(leaveOut.begin(), leaveOut.end(), a) != leaveOut.end())
            continue;
        if (QMenu* sub = a->menu())
            copy->addMenu(CopyMenuForPopup(sub, copy, leaveOut));
        else
            copy->addAction(a);
    }
    menuTwins_.emplace_back(copy, bar);
    return copy;
}

void TFormCNC::RefreshMenuStates() {
    UpdateControlStates(false);
    ControlStates states;
    ComputeMainMenuStates(GatherControlInputs(), states);
    ApplyStates(states);
}

void TFormCNC::ConnectHandlers() {
    connect(ui->TntSpeedButtonMainMenu, &QToolButton::clicked, this, &TFormCNC::TntSpeedButtonMainMenuClick);
    connect(ui->TntSpeedButtonCNCMachine, &QPushButton::clicked, this,
            &TFormCNC::TntSpeedButtonCNCMachineClick);
    connect(ui->TntSpeedButtonZoomPlus, &QToolButton::clicked, this, [this] { ZoomStep(true); });
    connect(ui->TntSpeedButtonZoomMinus, &QToolButton::clicked, this, [this] { ZoomStep(false); });
    connect(ui->ZoomPlus, &QAction::triggered, this, [this] { ZoomStep(true); });
    connect(ui->ZoomMinus, &QAction::triggered, this, [this] { ZoomStep(false); });
    // Fit shows the boards (the whole desk while there are none).
    connect(ui->TntSpeedButtonPanToFit, &QToolButton::clicked, this, &TFormCNC::ZoomToProject);
    connect(ui->Panorame1, &QAction::triggered, this, &TFormCNC::ZoomToProject);
    const auto typedZoom = [this] {
        viewFit_ = FitKind::None;
        ApplyComboZoom();
    };
    connect(ui->ComboBoxZoom, &QComboBox::activated, this, typedZoom);
    connect(ui->ComboBoxZoom->lineEdit(), &QLineEdit::returnPressed, this, typedZoom);
    connect(ui->ComboBoxView1, &QComboBox::activated, this, &TFormCNC::ComboBoxView1Change);
    connect(ui->ComboBoxView2, &QComboBox::activated, this, &TFormCNC::ComboBoxView2Change);
    connect(ui->RotateScreen1, &QAction::triggered, this, &TFormCNC::RotateScreen1Click);
    connect(ui->RotateScreenCCW902, &QAction::triggered, this, &TFormCNC::RotateScreen1Click);
    connect(ui->mil1, &QAction::triggered, this, [this] { SetUnits(0, false); });
    connect(ui->mm1, &QAction::triggered, this, [this] { SetUnits(1, false); });
    for (QAction* a : {ui->CelsiusC1, ui->Celsius1})
        connect(a, &QAction::triggered, this, [this] {
            CurrentSettings.Temperature = 'C';
            UpdateVoltageTemperaturePanels(true);
        });
    for (QAction* a : {ui->FahrenheitF1, ui->Farenheit1})
        connect(a, &QAction::triggered, this, [this] {
            CurrentSettings.Temperature = 'F';
            UpdateVoltageTemperaturePanels(true);
        });
    connect(ui->ShowOrigin1, &QAction::triggered, this, [this](bool on) {
        CurrentSettings.ShowOrigin = on;
        ui->BoardView->InvalidateDesk();
    });
    connect(ui->ModernLook1, &QAction::triggered, this, [](bool on) { CurrentSettings.FlatButtons = on; });
    connect(ui->ObjectsRotationWithAngularStep15deg, &QAction::triggered, this,
            [this](bool on) { ui->BoardView->SetRotateStep15(on); });
    connect(ui->Voicenotifications1, &QAction::triggered, this,
            [](bool on) { CurrentSettings.Text2Speech = on; });
    connect(ui->ExitVkCNC1, &QAction::triggered, this, &QWidget::close);
    connect(ui->ScrollinView1, &QAction::triggered, this, [this] { SetKeepMachineInView(true); });
    connect(ui->BoardView, &DeskView::resized, this, &TFormCNC::OnDeskResized);
    // Desk view input: the wheel and gestures zoom about the view's centre point.
    connect(ui->BoardView, &DeskView::zoomRequested, this, [this](double p) {
        viewFit_ = FitKind::None;
        ShowZoomPercent(p, false);
    });
    connect(ui->BoardView, &DeskView::panned, this, [this] { viewFit_ = FitKind::None; });
    connect(ui->BoardView, &DeskView::zoomStepRequested, this, &TFormCNC::ZoomStep);
    ui->BoardView->machineMode = [this] { return machineMode_; };
    ConnectDeskCommands();
}

void TFormCNC::ApplyStates(const ControlStates& states) {
    ApplyStateList(states);
    PublishControlPlaces(*this);
    // The menu bar offers what the popup offers: a submenu the popup's rules hide or disable is
    // hidden or disabled in the menu bar too.
    for (const auto& [popup, bar] : menuTwins_) {
        QAction* from = popup->menuAction();
        QAction* to = bar->menuAction();
        if (to->isEnabled() != from->isEnabled())
            to->setEnabled(from->isEnabled());
        if (to->isVisible() != from->isVisible())
            to->setVisible(from->isVisible());
    }
    // Docks show only while their panel has something to show.
    if (ui->DockLayers->isHidden() != ui->PanelLayers->isHidden())
        ui->DockLayers->setVisible(!ui->PanelLayers->isHidden());
    if (ui->DockConsole->isHidden() != ui->PanelNC_L->isHidden())
        ui->DockConsole->setVisible(!ui->PanelNC_L->isHidden());
}

void TFormCNC::ApplyStateList(const ControlStates& states) {
    for (const auto& [name, s] : states.items) {
        const QString objectName = QString::fromStdString(name);
        QAction* action = findChild<QAction*>(objectName);
        if (action == nullptr)
            if (auto* menu = findChild<QMenu*>(objectName))
                action = menu->menuAction();
        if (action != nullptr) {
            if (s.enabled && action->isEnabled() != *s.enabled)
                action->setEnabled(*s.enabled);
            if (s.checked && action->isCheckable() && action->isChecked() != *s.checked)
                action->setChecked(*s.checked);
            if (s.visible && action->isVisible() != *s.visible)
                action->setVisible(*s.visible);
            if (s.caption && action->text() != QString::fromStdString(*s.caption))
                action->setText(QString::fromStdString(*s.caption));
            continue;
        }
        QWidget* w = findChild<QWidget*>(objectName);
        if (w == nullptr)
            continue;
        if (s.enabled && w->isEnabled() != *s.enabled)
            w->setEnabled(*s.enabled);
        if (s.visible && w->isHidden() == *s.visible)
            w->setVisible(*s.visible);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (s.checked && b->isCheckable() && b->isChecked() != *s.checked)
                b->setChecked(*s.checked);
            if (s.caption && b->text() != QString::fromStdString(*s.caption))
                b->setText(QString::fromStdString(*s.caption));
        }
        if (s.greyReason)
            ShowGreyReason(*w, QString::fromStdString(*s.greyReason));
        if (auto* combo = qobject_cast<QComboBox*>(w);
            combo && s.index && combo->currentIndex() != *s.index) {
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(*s.index);
        }
    }
}

ControlInputs TFormCNC::GatherControlInputs() const {
    return GatherControlInputs(ReadMachineStatus());
}

ControlInputs TFormCNC::GatherControlInputs(const MachineStatusView& m) const {
    ControlInputs in;
    in.machineMode = machineMode_;
    in.objects = CountProjectObjects();
    in.rotateStep15 = ui->BoardView->RotateStep15();
    static const int touches = [] {
        const int n = MaxTouchPoints();
        LogPrintf("SM_MAXIMUMTOUCHES=%i GestureReady=%i\r\n", n, n > 1 ? 1 : 0);
        return n;
    }();
    in.maxTouches = touches;
    in.gestureReady = touches > 1;
    // The controller's own stop, or the program's stop flag (set at a link fault before any
    // command could be sent).
    in.emergencyStop = m.emergencyStop || (machineMode_ && IsEmStop());
    in.paused = m.paused;
    in.programRunning = IsProgramRunning();
    in.busy = machineMode_ && m.connected && !m.idle;
    in.serviceMode = CurrentSettings.ServiceMode;
    in.jogDirections = JogDirectionBits(m.inputs);
    in.servoX = m.servoX;
    in.servoY = m.servoY;
    in.controllerOnline = !m.offline;
    in.controllerConnected = m.connected;
    in.controllerBusyLevel = busyLevel_;
    in.readyBits = m.readyBits;
    in.controllerFlags = m.flags;
    in.vacuumOn = machineMode_ && IsVacuumOn();
    in.limitActive = (m.inputs & 0x5F) != 0x5F;
    in.cameraEnabled = CurrentSettings.Video;
    in.dispenserOption = CurrentSettings.Dispenser;
    in.dispenserView = dispenserView_;
    in.viewFlags = LiveViewState.ViewMode;
    in.viewSides = viewSides_;
    in.viewSideOrder = viewSideOrder_;
    in.flatButtons = CurrentSettings.FlatButtons;
    in.voice = CurrentSettings.Text2Speech;
    in.showOrigin = CurrentSettings.ShowOrigin;
    in.exportDesignators = CurrentSettings.ExportDesignators;
    in.temperature = CurrentSettings.Temperature;
    in.unitsMm = CurrentSettings.UnitsMm;
    in.enableHomeZ = CurrentSettings.EnableHomeZ;
    in.translationDisabled = IsTranslationDisabled();
    in.languageForced = IsTranslationDisabled();
    in.englishBuiltIn = IsBuiltInLanguage("EN");
    in.japaneseBuiltIn = IsBuiltInLanguage("JP");
    in.language = GetCurrentLanguage();
    in.squarenessActive = std::fabs(SquarenessAngle.load()) > 1e-9;
    in.chaseSpindle = ui->TntSpeedButtonChaseMouse->isChecked();
    in.chaseCamera = ui->TntSpeedButtonChaseCamera->isChecked();
    in.scrollInView = keepInView_;
    in.cameraInView = keepInView_;
    in.selectTool = ui->TntSpeedButtonArrow->isChecked();
    in.canUndo = ui->BoardView->Editor().undo.CanUndo();
    in.canRedo = ui->BoardView->Editor().undo.CanRedo();
    in.measureTool = MouseInfoState() == 2;
    in.fiducialHoleIn = CurrentSettings.FiducialHoleIn;
    in.fiducialThroughHoleIn = CurrentSettings.FiducialThroughHoleIn;
    in.fiducialPadIn = CurrentSettings.FiducialPadIn;
    in.screenRotation = ScreenRotationMode;
    in.zoomInEnabled = ui->TntSpeedButtonZoomPlus->isEnabled();
    in.zoomOutEnabled = ui->TntSpeedButtonZoomMinus->isEnabled();
    in.pnpMode = PnpMode;
    in.runWithoutPreview = DirectMode;
    in.reelStrip = reelStrip_ != nullptr;
    in.workMode = workMode_;
    in.operation = IsMachineOperationActive();
    in.freeStyleRun = PnpRun.FreeStyleRun.Step > 0;
    in.singleStepRun = PnpRun.SingleStepRun.Step > 0;
    in.reelTypeRun = PnpRun.ReelRun.Step > 0;
    in.componentPanel = FormFilterPNP != nullptr && !ui->PanelFormFilterPNP->isHidden();
    // "Export BOM" and its sides follow the components of the shown lists.
    if (FormFilterPNP != nullptr) {
        in.components = CountPnpComponents(0);
        in.topComponents = CountPnpComponents('T');
        in.bottomComponents = CountPnpComponents('B');
    }
    in.componentMarks = HasComponentMarks();
    GatherRunReadiness(in);
    in.cameraViewShown = cameraViewShown_;
    in.cameraWindow = VideoWindow != nullptr;
    in.bottomCamera = IsBottomCameraActive();
    // A live camera: the nozzle calibration and the seeks look through it.
    in.activeCamera = ActiveCapture.load() != nullptr;
    in.fiducialRegistrationMode = registrationMode_;
    in.cameraObject = ActiveCapture.load() != nullptr;
    in.cameraControlOpen = IsVideoControlFormOpen();
    in.cameraCalibrated = IsCameraCalibrated(0) || IsCameraCalibrated(1);
    return in;
}

void TFormCNC::UpdateControlStates(bool focus) {
    ++refreshRequests_;
    ++machineButtonRequests_;
    ControlStates states;
    const MachineStatusView m = ReadMachineStatus();
    // The timer refreshes again once the motion state moves on from the one these states show:
    // a short move seen only here would otherwise leave the controls disabled after its end.
    machineState_ = MotionStateWord(m);
    const ControlInputs in = GatherControlInputs(m);
    ComputeControlStates(in, states);
    {
        // The popup's submenu entries, and with them the menu bar's menus, follow the window at
        // once: a menu bar menu disabled outside machine mode is enabled as machine mode starts.
        // The items inside take their states as a menu opens.
        ControlStates menus;
        ComputeMainMenuStates(in, menus);
        for (const auto& item : menus.items)
            if (std::any_of(menuTwins_.begin(), menuTwins_.end(), [&](const auto& twin) {
                    return twin.first->objectName() == QLatin1String(item.first);
                }))
                states.items.push_back(item);
    }
    ApplyStates(states);
    // The component panel takes clicks again with the run buttons, not a timer's tick later.
    if (FormFilterPNP != nullptr)
        FormFilterPNP->Timer1Timer();
    refreshRequests_ = 0;
    UpdatePnpWarnings();
    if (focus && ui->BoardView->isEnabled() && isVisible())
        ui->BoardView->setFocus();
}

void TFormCNC::UpdateMachineButtons() {
    machineButtonRequests_ = 0;
    ControlStates states;
    // The timer refreshes again when the motion state differs from the one these buttons show; a
    // second reading could already see the end of a short move and leave them disabled.
    const MachineStatusView m = ReadMachineStatus();
    const int word = MotionStateWord(m);
    // The window's other controls follow the machine being busy too (mode and run buttons).
    if (word != machineState_)
        ++refreshRequests_;
    machineState_ = word;
    ComputeMachineButtons(GatherControlInputs(m), states);
    ApplyStates(states);
    const QSignalBlocker block(ui->TntSpeedButtonCNCMachine);
    ui->TntSpeedButtonCNCMachine->setChecked(machineMode_);
    UpdateMessagePanel();
}

void TFormCNC::RebuildRecentMenu() {
    QAction* items[] = {ui->File11, ui->File21, ui->File31, ui->File41,
                        ui->File51, ui->File61, ui->File71, ui->File81};
    for (size_t i = 0; i < std::size(items); ++i) {
        const bool used = i < recentProjects_.size();
        items[i]->setVisible(used);
        if (used)
            items[i]->setText(
                QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(recentProjects_[i])));
    }
}

// ---- machine mode ----------------------------------------------------------------------------------

void TFormCNC::SetMachineMode(bool on, bool force) {
    if (machineMode_ == on && !force)
        return;
    machineMode_ = on;
    MachineModeActive = on ? 1 : 0;
    viewSideIndex_ = on ? -1 : GetViewSideComboIndex(viewSides_, viewSideOrder_);
    ui->PanelVkSTdrive->hide();
    ui->PanelNC_R->setVisible(on && CurrentSettings.Dispenser);
    ui->PanelToolsCNC->setEnabled(on);
    ui->PanelSafetyMotion->setEnabled(on);
    ui->PanelJog->setEnabled(on);
    if (ui->BoardView != nullptr)
        ui->BoardView->InvalidateDesk();
}

// ---- view ------------------------------------------------------------------------------------------

void TFormCNC::FillZoomCombo() {
    zoomList_ = ZoomListEntries(ClampMaxZoom(CurrentSettings.MaxZoom));
    const QSignalBlocker block(ui->ComboBoxZoom);
    ui->ComboBoxZoom->clear();
    for (double z : zoomList_)
        ui->ComboBoxZoom->addItem(QString::asprintf("%5.f%%", z).trimmed());
}

void TFormCNC::ShowZoomPercent(double percent, bool apply) {
    const QString text = QString::asprintf("%5.f%%", percent).trimmed();
    if (ui->ComboBoxZoom->currentText() != text) {
        const QSignalBlocker block(ui->ComboBoxZoom);
        ui->ComboBoxZoom->setEditText(text);
    }
    if (apply) {
        SetZoom(LiveViewState, Frame(), percent);
        UpdateScrollBars(true);
    } else {
        ApplyComboZoom();
    }
    const double top = zoomList_.empty() ? 4000.0 : zoomList_.back();
    ui->TntSpeedButtonZoomMinus->setEnabled(percent > kZoomSteps[1]);
    ui->TntSpeedButtonZoomPlus->setEnabled(percent < top);
    ui->ZoomMinus->setEnabled(ui->TntSpeedButtonZoomMinus->isEnabled());
    ui->ZoomPlus->setEnabled(ui->TntSpeedButtonZoomPlus->isEnabled());
    ui->TntLabelZoomInfo->setText(
        QString::fromStdString(TranslateText("[S620]", "Zoom:\r\n%.0f%%"))
            .replace(QStringLiteral("\r\n"), QStringLiteral(" "))
            .replace(QStringLiteral("%.0f%%"), QString::number(ZoomPercent(LiveViewState), 'f', 0) + "%"));
}

void TFormCNC::ApplyComboZoom() {
    // The leading number of the text; "%" and anything after it are ignored.
    const std::string text = ui->ComboBoxZoom->currentText().toStdString();
    const double typed = ParseIniDouble(text);
    const double percent = ClampComboZoom(typed, CurrentSettings.MaxZoom);
    SetZoom(LiveViewState, Frame(), percent);
    UpdateScrollBars(true);
    const QString shown = QString::asprintf("%5.f%%", percent).trimmed();
    if (ui->ComboBoxZoom->currentText() != shown) {
        const QSignalBlocker block(ui->ComboBoxZoom);
        ui->ComboBoxZoom->setEditText(shown);
    }
    const double top = zoomList_.empty() ? 4000.0 : zoomList_.back();
    ui->TntSpeedButtonZoomMinus->setEnabled(percent > kZoomSteps[1]);
    ui->TntSpeedButtonZoomPlus->setEnabled(percent < top);
}

void TFormCNC::ZoomStep(bool in) {
    viewFit_ = FitKind::None;
    const double current = ParseIniDouble(ui->ComboBoxZoom->currentText().toStdString());
    const double next = in ? NextZoomIn(zoomList_, current, CurrentSettings.MaxZoom)
                           : NextZoomOut(zoomList_, current, CurrentSettings.MaxZoom);
    ShowZoomPercent(next, false);
}

void TFormCNC::ZoomToFit() {
    ui->PanelHorz->hide();
    ui->PanelVert->hide();
    const QSize client = ui->PanelPaint->contentsRect().size();
    const double zoom = ZoomToFitPercent(LiveViewState, ScreenRotationMode, client.width(), client.height());
    if (zoom <= 0)
        return;
    // Centre the desk before the fit places it.
    LiveViewState.DotsPerPixel = LiveViewState.RasterDpi / (zoom * LiveViewState.ScreenDpi / 100.0);
    LiveViewState.CentreX = LiveViewState.DeskWidthDots / 2;
    LiveViewState.CentreY = LiveViewState.DeskHeightDots / 2;
    ShowZoomPercent(zoom, false);
    viewFit_ = FitKind::Desk;
}

void TFormCNC::DeskPanelResized() {
    // In machine mode the picture holds still under the machine and the camera's rectangle.
    if (viewFit_ == FitKind::None || machineMode_) {
        UpdateScrollBars(false);
        return;
    }
    if (viewFit_ == FitKind::Boards)
        ZoomToProject();
    else
        ZoomToFit();
}

void TFormCNC::ShowMachineInFittedView() {
    // At the smallest zoom a small panel shows only part of the desk.
    if (viewFit_ != FitKind::None)
        ScrollMachineIntoView(false);
}

void TFormCNC::UpdateScrollBars(bool force) {
    static bool running = false;
    if (running || ui->BoardView == nullptr)
        return;
    running = true;
    const QSize panel = ui->PanelPaint->contentsRect().size();
    const ScrollLayout layout =
        UpdateScrollLayout(LiveViewState, ScreenRotationMode, panel.width(), panel.height());
    // The view sits centred in its panel when the desk is smaller than the panel.
    auto* grid = static_cast<QGridLayout*>(ui->PanelPaint->layout());
    grid->setAlignment(ui->BoardView, Qt::AlignCenter);
    ui->BoardView->SetShownSize(QSize(std::max(layout.visibleWidth, 1), std::max(layout.visibleHeight, 1)));
    ui->BoardView->UpdateOrientationOrigin();
    if (force)
        ui->BoardView->InvalidateDesk();
    running = false;
}

void TFormCNC::OnDeskResized(int, int) {
    ui->BoardView->InvalidateDesk();
}

void TFormCNC::PlaceJogButtons() {
    auto* grid = static_cast<QGridLayout*>(ui->PanelJog->layout());
    QToolButton* buttons[] = {ui->TntSpeedButtonJogX_Minus, ui->TntSpeedButtonJogX_Plus,
                              ui->TntSpeedButtonJogY_Minus, ui->TntSpeedButtonJogY_Plus};
    if (jogHome_.empty())
        for (QToolButton* b : buttons) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(grid->indexOf(b), &row, &column, &rowSpan, &columnSpan);
            jogHome_.emplace_back(row, column);
        }
    const std::array<int, 4> places = JogButtonPlaces(ScreenRotationMode);
    for (QToolButton* b : buttons)
        grid->removeWidget(b);
    for (int i = 0; i < 4; ++i)
        grid->addWidget(buttons[i], jogHome_[places[i]].first, jogHome_[places[i]].second);
}

void TFormCNC::RotateScreen1Click() {
    ScreenRotationMode = (ScreenRotationMode + 1) % 4;
    PlaceJogButtons();
    CurrentSettings.ScreenRotation = ScreenRotationMode;
    UpdateScrollBars(true);
    ZoomToFit();
    ShowUnitsAndRotation();
}

void TFormCNC::ComboBoxView1Change(int index) {
    static constexpr uint32_t flags[] = {0x10000, 0x6010, 0x12010};
    if (index < 0 || index > 2 || LiveViewState.ViewMode == flags[index])
        return;
    LiveViewState.ViewMode = flags[index];
    UpdateControlStates(false);
    ui->BoardView->InvalidateDesk();
}

void TFormCNC::ComboBoxView2Change(int index) {
    static constexpr int sides[] = {3, 3, 1, 2};
    if (index < 0 || index > 3)
        return;
    const int order = index == 1 ? 1 : 0;
    if (viewSides_ == sides[index] && (sides[index] != 3 || viewSideOrder_ == order))
        return;
    LiveViewState.ViewMode &= ~0x1C0000u;
    viewSides_ = sides[index];
    viewSideOrder_ = order;
    ui->ComboBoxView1->setEnabled(true);
    ui->BoardView->SetDrawOrder(order, viewSides_);
    ui->BoardView->InvalidateDesk();
    UpdateControlStates(false);
    viewSideIndex_ = machineMode_ ? -1 : index;
}

void TFormCNC::TntSpeedButtonMainMenuClick() {
    const QPoint at =
        ui->TntSpeedButtonMainMenu->mapToGlobal(QPoint(1, ui->TntSpeedButtonMainMenu->height() + 1));
    TntPopupMenuMain->popup(at);
}

void TFormCNC::ShowVersionInStatusBar() {
    SetStatusPanel(6, QStringLiteral(" %1 v%2").arg(QStringLiteral("VkPNP64"),
                                                    QString::fromLatin1(GetProgramVersionText())));
}

void TFormCNC::ShowUnitsAndRotation() {
    SetStatusPanel(3, QString::asprintf(CurrentSettings.UnitsMm == 1 ? "[mm] %3i\u00B0" : "[in] %3i\u00B0",
                                        ScreenRotationMode * 90));
}

void TFormCNC::SetUnits(int units, bool force) {
    if (units != 0 && units != 1)
        units = 0;
    if (units == CurrentSettings.UnitsMm && !force)
        return;
    CurrentSettings.UnitsMm = units;
    WriteIniInt(iniPath_, "Settings", "Units[mm]", units);
    ui->mil1->setChecked(units == 0);
    ui->mm1->setChecked(units == 1);
    ShowUnitsAndRotation();
    UpdatePositionReadouts(true);
}

void TFormCNC::ClearStatusHint() {
    SetStatusPanel(7, QString());
}

// ---- message map ----------------------------------------------------------------------------------

bool TFormCNC::ServesHandOver() const {
    return instanceServer_->IsListening();
}

void TFormCNC::HandleMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    const MessageKind kind = RouteMainMessage(message);
    lastKind_ = kind;
    switch (kind) {
    case MessageKind::RestoreWindow:
        OnRestoreWindow();
        break;
    case MessageKind::ImportGerberPnp:
        if (!machineMode_)
            ImportFromGerberBrowser();
        UpdateControlStates(true);
        break;
    case MessageKind::OpenProjectRequest:
        OnOpenProjectRequest(static_cast<uint32_t>(lParam));
        break;
    case MessageKind::LinkEvent:
        lightsRequest_ = true;
        OnLinkEvent(wParam, lParam);
        break;
    case MessageKind::JogStep:
        JogStep(static_cast<int>(wParam));
        break;
    case MessageKind::DeferredHome:
        OnDeferredHome(wParam);
        break;
    case MessageKind::VideoFrame:
        OnVideoFrame();
        break;
    case MessageKind::VideoError:
        HandleVideoError(wParam);
        break;
    case MessageKind::FwUpdateBegin:
    case MessageKind::V2FwUpdateBegin:
        // The modal window keeps taking the progress and end messages that follow.
        setEnabled(false);
        CloseSplash();
        if (kind == MessageKind::FwUpdateBegin)
            ShowFirmwareUpdateForm(this, static_cast<uint16_t>(lParam));
        else
            ShowControllerFirmwareUpdate(this, static_cast<uint16_t>(lParam));
        break;
    case MessageKind::FwUpdateProgress:
        SetStatusPanel(7, QStringLiteral("Firmware update %1%").arg(static_cast<int>(wParam)));
        SetFirmwareUpdateProgress(static_cast<int>(wParam));
        break;
    case MessageKind::V2FwUpdateProgress:
        SetControllerFirmwareUpdateProgress(static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case MessageKind::FwUpdateEnd:
        FinishFirmwareUpdateForm(wParam != platform::FwUpdateEndLinkBack);
        OnFirmwareUpdateEnd(wParam == platform::FwUpdateEndLinkBack);
        break;
    case MessageKind::V2FwUpdateEnd:
        // Both links post non-zero when the link came back: that is the update's success.
        FinishControllerFirmwareUpdate(wParam == 0);
        OnFirmwareUpdateEnd(wParam != 0);
        break;
    case MessageKind::SetupBlockRead:
        UpdatePositionReadouts(true);
        break;
    case MessageKind::FlashParamsLoaded:
        OnFlashParamsLoaded(wParam, lParam);
        break;
    case MessageKind::RefreshView:
        ui->BoardView->InvalidateDesk();
        break;
    case MessageKind::ClearStatusHint:
        ClearStatusHint();
        break;
    case MessageKind::UpdateMachineButtons:
        UpdateMachineButtons();
        break;
    case MessageKind::ServiceLights:
        ShowServiceLights(static_cast<int>(wParam));
        break;
    case MessageKind::MainCommand:
        OnMainCommand(wParam, lParam);
        break;
    case MessageKind::ProgramStarted:
        // The end of a run: a test program of the dispenser set-up goes on with its measurement.
        if (DispenserTestProgramRunning)
            ContinueDispenserSetupStep();
        break;
    case MessageKind::AfrExecute:
        OnAfrExecute(*this, wParam, lParam);
        break;
    case MessageKind::AfrCommand:
        OnAfrCommand(*this, static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case MessageKind::AfrResult:
        OnAfrFailed(*this, static_cast<int>(wParam));
        break;
    case MessageKind::Autofocus:
        OnAutofocus(wParam);
        break;
    case MessageKind::EndSession:
        // What the session manager's request left unanswered is still asked: nothing the operator
        // made goes unasked. The first close in machine mode leaves it.
        if (wParam == 1) {
            close();
            if (machineMode_)
                close();
        }
        break;
    default:
        // Handlers of the camera, pick-and-place and machine-panel code take the rest as they come;
        // until then the message is taken without effect.
        break;
    }
}

void TFormCNC::OnFirmwareUpdateEnd(bool success) {
    LogPrintf("Firmware update %s\r\n", success ? "OK" : "FAILED");
    setEnabled(true);
    SetStatusPanel(7,
                   success ? QStringLiteral("Firmware updated") : QStringLiteral("Firmware update failed"));
    UpdateControlStates(true);
    UpdateMachineButtons();
}

void TFormCNC::OnMainCommand(intptr_t sub, intptr_t arg) {
    const MainCommandKind kind = RouteMainCommand(sub);
    lastCommand_ = kind;
    switch (kind) {
    case MainCommandKind::InvalidateView:
        ui->BoardView->InvalidateDesk();
        break;
    case MainCommandKind::ShowZoom:
        viewFit_ = FitKind::None;
        ShowZoomPercent(std::clamp<double>(static_cast<double>(arg), kZoomSteps[0],
                                           ClampMaxZoom(CurrentSettings.MaxZoom)),
                        false);
        break;
    case MainCommandKind::UpdateControlStates:
        UpdateControlStates(true);
        break;
    case MainCommandKind::RefreshPositionReadouts:
        UpdatePositionReadouts(true);
        break;
    case MainCommandKind::ReloadReelTypes:
        ReloadReelTypeBox();
        break;
    case MainCommandKind::OverTemperature:
        if (!ReadMachineStatus().emergencyStop)
            ui->TntSpeedButtonEmStop->click();
        break;
    case MainCommandKind::ResetPlacementCounter:
        SetStatusPanel(2, QString());
        break;
    case MainCommandKind::ProgramRunButtons: {
        const bool e = arg == 0;
        ui->TntSpeedButtonCAM0->setEnabled(e);
        ui->TntSpeedButtonCAM1->setEnabled(e);
        const bool free = e && !IsOccupied(GatherControlInputs());
        for (QWidget* w : {static_cast<QWidget*>(ui->TntSpeedButtonSetPCBTop),
                           static_cast<QWidget*>(ui->TntSpeedButtonSetPCBBottom),
                           static_cast<QWidget*>(ui->TntSpeedButtonSetStencilTop),
                           static_cast<QWidget*>(ui->TntSpeedButtonSetStencilBottom)})
            w->setEnabled(free);
        break;
    }
    case MainCommandKind::DeviceChange:
        OnDeviceArrival();
        break;
    case MainCommandKind::LeaveEmergencyStop:
        LeaveEmergencyStop();
        break;
    case MainCommandKind::RefreshObjectsAndPnpLists:
        RefreshObjectsAndPnpLists();
        break;
    case MainCommandKind::ShowBoardSide:
        ShowBoardSide(arg == 'T');
        break;
    case MainCommandKind::DriverInstallResult:
        OnDriverCheckResult(arg != 0);
        break;
    case MainCommandKind::FreeStyleStep:
        FreeStyleRunCommand(arg);
        break;
    case MainCommandKind::AutoSaveProject:
        AutoSaveProject("VkPNP");
        break;
    case MainCommandKind::RebuildDispenserAndPnpPanel:
    case MainCommandKind::RebuildDispenserPrograms:
    case MainCommandKind::ClearProgramMemo:
        OnDispenserCommand(kind);
        break;
    case MainCommandKind::LayoutAndNozzleStrip:
        if (FormFilterPNP != nullptr)
            FormFilterPNP->InvalidateNozzleInfo();
        break;
    case MainCommandKind::EmergencyStopForgetZ:
        lightsRequest_ = true;
        // The machine stopped by itself (its emergency-stop input): the program stops with it and
        // holds the stop after the input is let go, so that the machine, which may have lost its
        // position, moves again only after the operator's release, which offers the homing.
        if (arg != 0 && machineMode_ && !IsEmStop())
            ApplyEmStop(true);
        UpdateMachineButtons();
        break;
    default:
        OnCameraCommand(kind, arg);
        break;
    }
}

void TFormCNC::OnRestoreWindow() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TFormCNC::OnOpenProjectRequest(uint32_t tick) {
    if (machineMode_) {
        MessageBeepDefault();
        // The request is dropped; its file would only pile up in the work folder.
        RemoveOpenRequestFile(tick);
        return;
    }
    PendingOpen.request = tick;
    const std::string fileName = ReadOpenRequestFile(GetOpenRequestFilePath(tick));
    if (fileName.empty())
        return;
    LogPrintf("Open request: \"%s\"\r\n", fileName.c_str());
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec))
        return;
    PendingOpen.path = fileName.substr(0, MaxProjectPathChars);
    PendingOpen.pending = true;
}

void TFormCNC::OpenPendingProject() {
    if (!PendingOpen.pending)
        return;
    platform::PostMainMessage(platform::UM_RESTORE_WINDOW, 0, 0);
    const std::string path = PendingOpen.path;
    // A project with objects takes the new one in as an import.
    if (TakeProjectFileToOpen(path))
        LoadProject(path, CountProjectObjects() > 0, false);
    PendingOpen.pending = false;
    RemoveOpenRequestFile(PendingOpen.request);
}

// ---- main timer ------------------------------------------------------------------------------------

void TFormCNC::Timer1Timer() {
    // A load or import keeps the progress window's Stop live by dispatching events; the project
    // is half read until it ends.
    if (busy_ > 0)
        return;
    OpenPendingProject();
    UpdateSleepInhibitor();
    UpdateBottomCameraCorrection();
    // The controller answering with its ready state cancels a pending restore of the last position.
    if (savedPosition_.restorePending && IsMachineConnected() && ReadMachineStatus().statusReplies > 0)
        savedPosition_.restorePending = false;
    UpdateServiceLights();
    PnpTimerTick();
    UpdateDispenserVisionMode();
    if (machineMode_ && !ui->PanelVkSTdrive->isHidden())
        ui->PanelVkSTdrive->hide();
    UpdateVoltageTemperaturePanels(false);
    if (refreshRequests_ != 0)
        UpdateControlStates(true);
    if (MachineButtonRefreshRequested.exchange(false))
        ++machineButtonRequests_;
    if (!machineMode_) {
        if (machineButtonRequests_ != 0)
            UpdateMachineButtons();
        return;
    }
    UpdatePositionReadouts(false);
    EchoMachineExecutedLines();
    {
        // A change of the machine's motion state asks for a refresh of the machine buttons, as the
        // link's own requests do.
        const int state = MotionStateWord(ReadMachineStatus());
        if (state != machineState_) {
            machineState_ = state;
            ++machineButtonRequests_;
            ++refreshRequests_;
            lightsRequest_ = true;
        }
    }
    PositionSample sample;
    while (PositionSamples().Take(sample))
        trace_.Append(sample);
    UpdateSpindleMarker();
    KeepMachineInViewTick();
    FollowProgramRun();
    BusyPoll();
    if (machineButtonRequests_ != 0)
        UpdateMachineButtons();
}

void TFormCNC::UpdatePositionReadouts(bool force) {
    const MachinePositionGlobals& p = MachinePosition();
    const std::array<int64_t, 4> now{p.x.load(), p.y.load(), p.z.load(), p.a.load()};
    const bool mm = CurrentSettings.UnitsMm == 1;
    if (mm != (shownUnits_ == 1))
        force = true;
    shownUnits_ = mm ? 1 : 0;
    const MainSettings& s = CurrentSettings;
    QLabel* labels[] = {ui->LabelX, ui->LabelY, ui->LabelZ};
    const double res[] = {UsableMachineRes(s.MachineResX), UsableMachineRes(s.MachineResY),
                          UsableMachineRes(s.MachineResZ)};
    for (int i = 0; i < 3; ++i)
        if (force || now[i] != shownReadout_[i]) {
            labels[i]->setText(QString::fromStdString(
                FormatAxisReadout(static_cast<int32_t>(now[i]), workZero_[i], res[i], mm)));
            shownReadout_[i] = now[i];
        }
    if (force || now[3] != shownReadout_[3]) {
        const QString a = QString::fromStdString(FormatAReadout(static_cast<int32_t>(now[3]), 0.0));
        ui->LabelA->setText(a);
        ui->LabelPickComponentAngle->setText(QStringLiteral("0.0000\u00B0"));
        shownReadout_[3] = now[3];
    }
    if (force)
        ui->LabelOffsetZplus->setText(QString::fromStdString(FormatDistance(0.0, mm)));
}

void TFormCNC::UpdateVoltageTemperaturePanels(bool clear) {
    const MachineStatusView m = ReadMachineStatus();
    const int64_t now = NowMs();
    auto clearPanels = [&] {
        SetStatusPanel(8, QString());
        SetStatusPanel(9, QString());
        shownVoltage_ = 0.0;
        shownTemperature_ = -300.0;
        nextPanelsMs_ = now + 1000;
    };
    if (m.connected != shownConnected_) {
        shownConnected_ = m.connected;
        clearPanels();
        return;
    }
    if (clear) {
        clearPanels();
        return;
    }
    if (now < nextPanelsMs_ || m.statusReplies == shownReplies_)
        return;
    shownReplies_ = m.statusReplies;
    if (m.statusReplies == 0) {
        clearPanels();
        return;
    }
    const double volts = wire::SupplyVolts(m.voltageRaw);
    if (std::fabs(volts - shownVoltage_) >= 0.1) {
        shownVoltage_ = volts;
        SetStatusPanel(8, QString::fromStdString(FormatVoltage(volts)));
    }
    const double celsius = wire::TemperatureCelsius(m.temperatureRaw);
    const double shown = CurrentSettings.Temperature == 'F' ? celsius * 9 / 5 + 32 : celsius;
    if (std::fabs(shown - shownTemperature_) >= 0.1) {
        shownTemperature_ = shown;
        SetStatusPanel(9, QString::fromStdString(
                              FormatTemperature(celsius, CurrentSettings.Temperature, m.overTemperature)));
    }
    nextPanelsMs_ = now + 1000;
}

void TFormCNC::UpdateServiceLights() {
    const int64_t now = NowMs();
    if (!lightsRequest_ && now < nextLightsMs_)
        return;
    nextLightsMs_ = now + 1000;
    const MachineStatusView m = ReadMachineStatus();
    if (m.offline)
        return;
    ServiceLightInputs in;
    in.machineMode = machineMode_;
    in.emergencyStop = m.emergencyStop;
    in.relativeMove = machineMode_ && !m.idle;
    in.programPaused = m.paused;
    const int state = ComputeServiceLights(in);
    lightsRequest_ = false;
    if (state != postedLights_) {
        postedLights_ = state;
        platform::PostMainMessage(UM_SERVICE_LIGHTS, state, 0);
    }
}

void TFormCNC::UpdateSpindleMarker() {
    if (trace_.AppendedSinceReset() == 0 || trace_.Count() == 0)
        return;
    // Placed on every tick, not only when the machine moved: zooming and scrolling move the
    // marker on the screen as well.
    const PositionSample& last = trace_.Last();
    const DeskFrame d = Frame();
    const RotationFrame r =
        MakeRotationFrame(ScreenRotationMode, ui->BoardView->width(), ui->BoardView->height());
    const ViewPoint c = DeskToClient(LiveViewState, r, last.x / d.machineResX, last.y / d.machineResY);
    ui->BoardView->SetSpindleMarker(
        QPoint(static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y))));
}

void TFormCNC::BusyPoll() {
    const int64_t now = NowMs();
    if (now < nextBusyPollMs_)
        return;
    nextBusyPollMs_ = now + 200;
    const int level = ReadMachineBusyLevel();
    // The mode button follows the busy level; a level read after the move's end frees it.
    if ((level > 1) != (busyLevel_ > 1))
        ++machineButtonRequests_;
    busyLevel_ = level;
    ui->ProgressBarFIFO->setValue(std::min(busyLevel_, 200));
    const MachineStatusView m = ReadMachineStatus();
    const int summary = ((m.inputs & 0x20) ? 0x20 : 0) | (((m.inputs & 0x4F) != 0x4F) ? 0x10 : 0);
    // A switch newly closed by a jog or a move is named in the console with the way off it; the
    // homing runs into them on purpose.
    const uint8_t closed = static_cast<uint8_t>(~m.inputs & 0x4F);
    if ((closed & ~closedLimits_) != 0 && machineMode_ && machineOperation_ == 0 &&
        Machine().homingCounter == 0)
        ConsoleLine(LimitSwitchText(m.inputs));
    closedLimits_ = closed;
    if (summary != switchSummary_) {
        switchSummary_ = summary;
        // Limit switches closed (16), the further input (32), or both.
        static const char16_t* const texts[] = {u"", u"\u26A0 Limit", u"In 5", u"\u26A0 Limit, In 5"};
        SetStatusPanel(4, QString::fromUtf16(texts[summary >> 4]));
        UpdateMachineButtons();
    }
}

// ---- close ------------------------------------------------------------------------------------------

bool TFormCNC::FormCloseQuery() {
    // In machine mode the window closes only when no run or machine operation would be cut off;
    // asked before the project question, so that a refused Exit asks nothing.
    if (machineMode_ && !MachineModeExitAllowed())
        return false;
    const CloseQueryOutcome out = AskCloseQuestions();
    if (!out.allowClose)
        return false;
    noPrompt_ = false;
    // The machine stops and machine mode is left on the way out, as its button leaves it.
    return !machineMode_ || LeaveMachineModeToExit();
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

void TFormCNC::FormClose() {
    std::vector<std::string> steps;
    auto step = [&](const char* name) { steps.emplace_back(name); };
    closing_ = true;
    MainFormClosing = 1;
    if (Timer1 != nullptr)
        Timer1->stop();
    StopCapturedPageLayers();
    CloseProcessWindow();
    CloseCalculator();
    CloseTextSearch();
    CloseSplash();
    EndProgramRunAtClose();
    step("Closing");
    SaveTopCameraProfiles();
    step("CameraParameters");
    CloseVideoWindow();
    SaveMaterialArea(MaterialArea, GetDataPath("Default.MA"));
    step("MaterialArea");
    step("SetupBlockTransfer");
    if (IsMachineConnected())
        EmergencyStopMachine();
    step("MachineConnection");
    for (int i = 0; i < 8; ++i)
        WriteIniString(iniPath_, "Recent", "File" + std::to_string(i),
                       i < static_cast<int>(recentProjects_.size()) ? recentProjects_[i] : "");
    step("RecentFiles");
    ClearProjectObjects();
    step("ProjectObjects");
    StopMachineLink();
    RemoveMachineHooks();
    step("ControllerLink");
    trace_.Reset();
    step("TraceBuffer");
    SaveSettings();
    SaveNozzleHolders(iniPath_);
    step("Settings");
    {
        const MachinePositionGlobals& p = MachinePosition();
        SaveLastPosition(iniPath_, savedPosition_, p.x, p.y, p.z);
    }
    step("LastPosition");
    {
        WindowPlacement w;
        w.maximized = isMaximized();
        // The frame's corner, as the window is placed again; the size of the window's inside.
        w.left = pos().x();
        w.top = pos().y();
        w.width = width();
        w.height = height();
        SaveWindowPlacement(iniPath_, w);
    }
    step("WindowPlacement");
    step("Markers");
    PositionSamples().Clear();
    step("PositionReadoutQueue");
    {
        // The folders of opened projects' extracted sources and other scratch folders.
        std::string work;
        if (GetWorkFolderPath(work))
            DeleteSubfoldersMatching(work, "~*", 8, 0);
    }
    step("WorkSubfolders");
    UnwireSubsystems();
    step("Console");
    g_lastCloseSteps = steps;
}

void TFormCNC::closeEvent(QCloseEvent* event) {
    // A load or import dispatches events while it runs: the window closes once it has returned,
    // not under it. A project load, all or nothing, is stopped; an import runs to its end.
    if (!closing_ && busy_ > 0) {
        closeAfterBusy_ = true;
        if (loadingProject_)
            GlobalStopFlag = true;
        event->ignore();
        return;
    }
    if (closing_ || !FormCloseQuery()) {
        if (!closing_)
            event->ignore();
        return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
}

void TFormCNC::EndBusy() {
    if (--busy_ > 0 || !std::exchange(closeAfterBusy_, false))
        return;
    QTimer::singleShot(0, this, &QWidget::close);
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
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormCNC::AfterFirstPaint() {
    LogPrintf("Main window shown\r\n");
    if (closing_)
        return;
    // The loading brings the project's boards into view.
    if (const std::string path = std::exchange(projectToOpen_, {}); !path.empty())
        LoadProject(path, false, false);
    // A device arrival may have started the link already.
    const bool linked = IsControllerConnected() || StartMachineLink();
    LogPrintf("Controller link started\r\n");
    ConsoleLine(linked ? "Controller link: connected" : "Controller link: no controller found");
    Step("ControllerLink");
    UpdateControlStates(false);
    UpdateMachineButtons();
    if (visionStarted_)
        StartSimulatedCameras();
    // Looking for the queue asks CUPS, so it waits until the window is up.
    StartCaptureIfPrinterInstalled();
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
