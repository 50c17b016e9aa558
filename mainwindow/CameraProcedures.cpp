// The camera procedures on the main window: the autofocus and the resolution runs the camera
// window's timer steps, the distortion run, the machine resolution measurement, the calibration
// stencils, the camera profiles and property form, and the menu commands that start them.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "board/DrawLayer.h"
#include "forms/TFormCameraSetup.h"
#include "forms/TFormVideoControl.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/NozzleChanger.h"
#include "mainwindow/CameraButtons.h"
#include "mainwindow/CameraProcedureWiring.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "pnp/PnpRunState.h"
#include "project/LayerImport.h"
#include "vision/AfrWorker.h"
#include "vision/AutoFocus.h"
#include "vision/CalibrationStencil.h"
#include "vision/CameraConfig.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraProperties.h"
#include "vision/CameraSlots.h"
#include "vision/DistortionCalibration.h"
#include "vision/MachineResolution.h"
#include "vision/ResolutionCalibration.h"
#include "vision/VisionHost.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <map>
#include <memory>

namespace {

// The runs live as long as the main window that installed them.
std::unique_ptr<AutoFocusRun> g_autoFocus;
std::unique_ptr<ResolutionCalibration> g_resolution;

// Either camera's run counts. Before installation and after removal g_resolution is null and the
// answer is false, so callers need no check of their own.
bool ResolutionCalibrationOn() {
    return g_resolution && (g_resolution->TopRunning() || g_resolution->BottomRunning());
}

// The menu commands the procedures add to the camera menu, by object name.
struct ProcedureItem {
    // Serves as the object name that UpdateCameraProcedureMenu looks up and as the key under which
    // InstallCameraProcedures connects the handler, so a renamed entry must be changed in all
    // three places.
    const char* name;
    // Qt reads a single & in a menu text as a shortcut mark, so X&&Y appears as X&Y.
    const char* text;
};
constexpr ProcedureItem kProcedureItems[] = {
    {"AutoFocus1", "Auto Focus"},
    {"MicroFocus1", "Micro Focus"},
    {"CalibrateCameraResolutionXY1", "Camera Resolution Calibration X&&Y"},
    {"CalibrateCameraDistortions1", "Calibration of Camera Optical Distortions"},
    {"CalibrateMachineResolutionXY1", "Machine Resolution Calibration X&&Y"},
};

} // namespace

// Builds the two run objects first, then fills the hook tables through which other code reaches
// them, and last creates and connects the commands. Several of the stored lambdas hold this
// window's pointer, so RemoveCameraProcedures has to run before the window goes away.
void TFormCNC::InstallCameraProcedures() {
    // The autofocus moves and waits on the machine; the window parts are this window's.
    AutoFocusHost window;
    window.framesPerSecond = [] { return static_cast<double>(CameraView().framesPerSecond); };
    window.setMainFormEnabled = [this](bool on) { setEnabled(on); };
    window.setTimerRunning = [](bool on) {
        if (VideoWindow)
            VideoWindow->SetTimerRunning(on);
    };
    window.moveZToTopCameraFocus = [] { return MoveZToTopCameraFocus(GetPnpMoveSpeed()); };
    window.leaveUpperSwitch = [this] {
        // An active Z+ switch is left 1 mm downward first.
        if ((GetControllerStatus().inputs & 0x40) != 0)
            return;
        OverrideLimitsForJog(16);
        // The constant is 1/25.4, so MachineResolutionZ counts steps per inch and the product is
        // steps per millimetre. floor(x + 0.5) rounds to the nearest step: 10160 steps per inch
        // give 400, sent as -400.
        MoveRelativeFromVideo(
            0, 0, -static_cast<int32_t>(std::floor(MachineResolutionZ * 0.03937007874015748 + 0.5)), 0);
        EndJogLimitOverride();
    };
    // Goes through the hook table rather than straight to g_resolution, so the start rules there
    // apply. The camera is the one active at the time of the call.
    window.startResolutionCalibration = [] {
        CameraProcedures().startResolutionCalibration(IsBottomCameraActive());
    };
    window.procedureEnded = [this] {
        materialCheck_ = MaterialCheck{};
        CloseVideoWindowAfterProcedure();
    };
    g_autoFocus = std::make_unique<AutoFocusRun>(MachineAutoFocusHost(std::move(window)));
    g_autoFocus->focusSpeed = ReadMainIniInt("Video", "FocusSpeed[sps]", 0);

    ResolutionCalibrationHost resolution = DefaultResolutionCalibrationHost();
    resolution.invalidate = [] {
        if (VideoWindow)
            VideoWindow->update();
    };
    g_resolution = std::make_unique<ResolutionCalibration>(std::move(resolution));

    CameraProcedureHooks& h = CameraProcedures();
    h.autoFocusRunning = [] { return g_autoFocus && g_autoFocus->running.load(); };
    h.requestAutoFocusStop = [] {
        if (g_autoFocus)
            g_autoFocus->stopRequest = true;
    };
    h.trackBestFocus = [] {
        if (g_autoFocus)
            g_autoFocus->TrackBestFocus();
    };
    h.waitForNextFocusIndex = [] {
        if (g_autoFocus)
            g_autoFocus->WaitForNextFocusIndex();
    };
    h.procedureRunning = [] { return g_autoFocus && g_autoFocus->procedureRunning.load(); };
    // Steps a run only if that camera's run is already active, so a timer call cannot start one. A
    // call with camera 0 while only the bottom run is active does nothing.
    h.resolutionCalibrationStep = [](int camera) {
        if (!g_resolution)
            return;
        if (camera == 0 && g_resolution->TopRunning())
            g_resolution->StepTopResolutionCalibration();
        else if (camera == 1 && g_resolution->BottomRunning())
            g_resolution->StepBottomResolutionCalibration();
    };
    // The first step of a run that is not active is what starts it. A request for a camera whose
    // run is already active takes no step, so a second menu click does not advance it; the timer
    // is still woken.
    h.startResolutionCalibration = [](bool bottom) {
        if (!g_resolution)
            return;
        if (bottom && !g_resolution->BottomRunning())
            g_resolution->StepBottomResolutionCalibration();
        else if (!bottom && !g_resolution->TopRunning())
            g_resolution->StepTopResolutionCalibration();
        // The window's timer steps it from here on, also when it had stopped at rest.
        if (VideoWindow && ResolutionCalibrationOn())
            VideoWindow->WakeTimer();
    };
    h.resolutionCalibrationRunning = &ResolutionCalibrationOn;
    h.selectTopCameraProfile = [](int index) { return SelectTopCameraProfile(index); };
    // Loads and applies the profile, stopping at the first failure: the switches and buttons below
    // then keep their state and the caller gets false. The load comes first because the apply step
    // takes BottomProfile as its input.
    h.applyBottomCameraProfile = [this] {
        if (!LoadBottomCameraProfile(kDefaultBottomProfileFile, &BottomProfile) ||
            !ApplyBottomCameraProfile(BottomProfile))
            return false;
        // The panel's switches follow what the profile set.
        CameraSwitches& s = Switches();
        s.GreenFilter = (BottomProfile.flags & kProfileGreenFilter) != 0;
        s.BackgroundRemover = (BottomProfile.flags & kProfileBackgroundRemover) != 0;
        // Otsu is tested first and wins if both edge flags are set. With neither set, EdgeMode
        // keeps the value it had.
        if (BottomProfile.flags & kProfileEdgeOtsu)
            s.EdgeMode = 1;
        else if (BottomProfile.flags & kProfileEdgeTriangle)
            s.EdgeMode = 2;
        ui->TntSpeedButtonGreenFilter->setChecked(s.GreenFilter);
        ui->TntSpeedButtonBGR->setChecked(s.BackgroundRemover);
        ui->TntSpeedButtonApplyUndistortions->setChecked(CameraUndistortionOn(Cameras.activeSlot));
        UpdateEdgeModeButtons();
        return true;
    };
    h.bottomCameraCorrection = [](double* x, double* y) {
        *x = BottomProfile.correctionX;
        *y = BottomProfile.correctionY;
        return true;
    };

    CameraProfileHost& profiles = ProfileHost();
    profiles.activeCapture = [] { return ActiveCapture.load(); };
    profiles.lightLevel = [](int camera) {
        return camera == 1 ? Switches().BottomLightLevel : Switches().TopLightLevel;
    };
    // Stores the clamped level for whichever camera is named, but the slider and the lamp follow
    // the active camera alone. Setting the top level while the bottom camera is active therefore
    // changes just the stored value.
    profiles.setLightLevel = [this](int camera, int level) {
        level = ClampLightLevel(level);
        (camera == 1 ? Switches().BottomLightLevel : Switches().TopLightLevel) = level;
        if ((camera == 1) != IsBottomCameraActive())
            return;
        // Without the block, setValue would emit valueChanged and run whatever is connected to the
        // slider, as if the user had moved it.
        const QSignalBlocker block(ui->TrackBarLightOn);
        ui->TrackBarLightOn->setValue(level);
        if (IsMachineConnected())
            SetLightLevel(level);
    };
    profiles.lightTrackBar = [this] { return ui->TrackBarLightOn->value(); };

    InstallCaptureCameraHooks();

    // The commands, in the camera menu of the menu bar and by name for the desk's popup.
    std::map<std::string, QAction*> items;
    ui->MenuCamera->addSeparator();
    // Each action is owned by the window and takes its table name as object name, which is how it
    // can be found again once the local map is gone.
    for (const ProcedureItem& item : kProcedureItems) {
        auto* action = new QAction(QString::fromUtf8(item.text), this);
        action->setObjectName(QString::fromLatin1(item.name));
        ui->MenuCamera->addAction(action);
        items[item.name] = action;
    }
    // The map is captured by reference, which holds because this helper is used only inside this
    // function. at() throws std::out_of_range for a name missing from kProcedureItems, so a
    // misspelt name shows up at installation.
    const auto on = [this, &items](const char* name, auto handler) {
        connect(items.at(name), &QAction::triggered, this, handler);
    };
    on("AutoFocus1", [this] {
        if (IsCameraProcedureRunning())
            return;
        ShowCameraView(true);
        RunAutoFocus();
    });
    on("MicroFocus1", [this] {
        if (!IsCameraProcedureRunning())
            RunAutoFocusNearZ();
    });
    on("CalibrateCameraResolutionXY1", [this] {
        StartCameraResolutionCalibration();
        UpdateControlStates(false);
    });
    on("CalibrateCameraDistortions1", [this] { CalibrateCameraDistortions(); });
    on("CalibrateMachineResolutionXY1", [this] { CalibrateMachineResolutionXY(); });
    connect(ui->MenuCamera, &QMenu::aboutToShow, this, &TFormCNC::UpdateCameraProcedureMenu);
    // Both need a running camera; with the cameras off they say so.
    const auto camerasOff = [this](const QString& command) {
        ShowPopupMessage(13003, 3000,
                         command + QStringLiteral(": the cameras are off (switch them on with \"Video\")"));
    };
    connect(ui->CameraSetup1, &QAction::triggered, this, [this, camerasOff] {
        if (VideoWindow)
            RunCameraSetupDialog(VideoWindow->isVisible() ? nullptr : this);
        else
            camerasOff(QStringLiteral("Camera Setup"));
    });
    connect(ui->VideoSettings1, &QAction::triggered, this, [this, camerasOff] {
        if (!ShowVideoSettings() && ActiveCapture.load() == nullptr)
            camerasOff(QStringLiteral("Video settings"));
    });
    connect(ui->CreateCameraCalibrationStencils1, &QAction::triggered, this,
            [this] { CreateCameraCalibrationStencils(); });
    connect(ui->TntSpeedButtonSaveBotCamProfile, &QAbstractButton::clicked, this,
            [this] { SaveBottomCameraProfileClick(); });
    // "Camera Setup" down opens the property form of the active camera, up closes it.
    ui->TntSpeedButtonCameraSetup->setCheckable(true);
    // The clicked signal arrives after the button has toggled, so the down branch releases it
    // again if no form could be shown. setChecked emits toggled but not clicked, so this handler
    // is not entered a second time.
    connect(ui->TntSpeedButtonCameraSetup, &QAbstractButton::clicked, this, [this](bool down) {
        if (down)
            ui->TntSpeedButtonCameraSetup->setChecked(ShowVideoSettings());
        else
            CloseVideoControlForm();
    });
}

// Empties the hook tables before destroying the runs, so that no hook is left pointing at a run
// being torn down, and the lambdas holding this window's pointer are dropped with them.
void TFormCNC::RemoveCameraProcedures() {
    CameraProcedures() = CameraProcedureHooks{};
    ProfileHost() = CameraProfileHost{};
    RemoveCaptureCameraHooks();
    g_autoFocus.reset();
    g_resolution.reset();
}

// Connected to the menu's aboutToShow, so the states are worked out anew at each opening. With the
// bottom camera active and the machine idle, the machine resolution command is disabled while the
// camera resolution one stays available. A name that is not found is skipped.
void TFormCNC::UpdateCameraProcedureMenu() {
    const bool busy = IsMachineOrJobBusy();
    const bool bottom = IsBottomCameraActive();
    const auto enable = [this](const char* name, bool on) {
        if (auto* a = findChild<QAction*>(QLatin1String(name)))
            a->setEnabled(on);
    };
    enable("CalibrateMachineResolutionXY1", !busy && !bottom);
    enable("CalibrateCameraResolutionXY1", !busy);
    enable("CalibrateCameraDistortions1", !busy);
    enable("AutoFocus1", VideoWindow != nullptr);
    enable("MicroFocus1", VideoWindow != nullptr);
}

// ---- autofocus ----------------------------------------------------------------------------------

bool TFormCNC::RunAutoFocus() {
    if (!g_autoFocus || !VideoWindow || Machine().busy || IsAfrBusy())
        return false;
    return g_autoFocus->RunAutoFocus();
}

bool TFormCNC::RunAutoFocusNearZ() {
    if (!g_autoFocus || !VideoWindow || Machine().busy || IsAfrBusy())
        return false;
    return g_autoFocus->RunAutoFocusNearZ();
}

void TFormCNC::OnAutofocus(intptr_t mode) {
    if (mode == 1)
        RunAutoFocus();
    else if (mode == 2)
        RunAutoFocusNearZ();
}

// Returns true whether or not the autofocus ran; a missing video window, a busy AFR or a running
// procedure leaves just the homing.
bool TFormCNC::HomeZAndAutoFocus() {
    DoHomeZ();
    if (VideoWindow && !IsAfrBusy() && !IsCameraProcedureRunning()) {
        ShowCameraView(true);
        RunAutoFocus();
    }
    materialCheck_ = MaterialCheck{};
    UpdateControlStates(false);
    return true;
}

bool TFormCNC::GotoCameraFocusPosition() {
    if (!machineMode_ || !IsMachineConnected() || Machine().busy || IsMachineOperationActive())
        return false;
    const double rate = GetPnpMoveSpeed();
    return IsBottomCameraActive() ? MoveZToBottomCameraFocus(rate) : MoveZToTopCameraFocus(rate);
}

// ---- calibration runs ---------------------------------------------------------------------------

bool TFormCNC::StartCameraResolutionCalibration() {
    // True only says that the request was passed to the hook; ResolutionCalibrationRunning tells
    // whether a run is active.
    if (!VideoWindow)
        return false;
    CameraProcedures().startResolutionCalibration(IsBottomCameraActive());
    return true;
}

bool TFormCNC::ResolutionCalibrationRunning() const {
    return ResolutionCalibrationOn();
}

bool TFormCNC::CalibrateCameraDistortions() {
    // This return must stay ahead of BeginMachineOperation: a refused call must not reach
    // EndMachineOperation and end an operation that another procedure began.
    if (IsMachineOperationActive())
        return false;
    BeginMachineOperation();
    ui->TntSpeedButtonApplyUndistortions->setChecked(false);
    SetCameraUndistortion(Cameras.activeSlot, false);
    bool ran = false;
    if (VideoWindow) {
        DistortionCalibrationHost host = DefaultDistortionCalibrationHost();
        // XYMoveIssued is set only for moves with an X or Y part: (0, 0, -50, 0) leaves it as it
        // was.
        host.moveRelative = [this](int32_t dx, int32_t dy, int32_t dz, int32_t da) {
            MoveRelativeFromVideo(dx, dy, dz, da);
            if (dx != 0 || dy != 0)
                XYMoveIssued = true;
        };
        host.popup = [this](int icon, int ms, const std::string& text) {
            ShowPopupMessage(icon, ms, QString::fromStdString(text));
        };
        // Read before the run, so that the collection is ended for the slot the run started on
        // even if the active slot changes meanwhile.
        const int slot = Cameras.activeSlot & 1;
        ran = RunCameraDistortionCalibration(host);
        // A run that collected no pattern returns before its calculation, which is where the
        // collection ends; left on, it would keep the object detection off for the session.
        EndCalibrationCollection(slot);
    }
    EndMachineOperation();
    UpdateControlStates(false);
    return ran;
}

bool TFormCNC::CalibrateMachineResolutionXY() {
    MachineResolutionHost host;
    host.prepare = [this] {
        VisionFlags().detectionOff = true;
        const bool homed = HomeXY();
        materialCheck_ = MaterialCheck{};
        SelectedTopProfile = -1;
        MoveZToTopCameraFocus(GetPnpMoveSpeed());
        ui->BoardView->InvalidateDesk();
        return homed;
    };
    // Gives the size of the zone, not its corners: X from -10 to 290 gives a width of 300. A
    // disabled or empty zone returns false before w and h are written.
    host.workingArea = [](double* w, double* h) {
        const SoftLimitZone zone = GetSoftLimitZone(0);
        if (!zone.enabled || zone.xMax <= zone.xMin || zone.yMax <= zone.yMin)
            return false;
        *w = zone.xMax - zone.xMin;
        *h = zone.yMax - zone.yMin;
        return true;
    };
    host.refreshView = [] { PostMainFormMessage(UM_REFRESH_VIEW, 0, 0); };
    host.popup = [this](int icon, int ms, const std::string& text) {
        ShowPopupMessage(icon, ms, QString::fromStdString(text));
    };
    const bool ok = CalibrateMachineResolution(host);
    UpdateControlStates(false);
    return ok;
}

bool TFormCNC::CreateCameraCalibrationStencils() {
    ClearProject();
    StencilHost host;
    host.importLayer = [this](const std::string& path, int camera) {
        LayerImportSet set;
        (camera == 0 ? set.top : set.bottom) = path;
        return ImportClassifiedSet(std::move(set), {path});
    };
    host.originPlacement = [] { return CurrentSettings.UseOrigin != 0; };
    host.setOriginPlacement = [](bool on) { CurrentSettings.UseOrigin = on; };
    host.addCaption = [this](const std::string& caption, const std::string& file, double x, double y,
                             int camera) { return AddStencilCaption(caption, file, x, y, camera); };
    bool made = false;
    // The call stands to the left of ||, so the bottom stencil is tried even when the top one
    // succeeded; the other way round, short-circuiting would skip it. One success out of two gives
    // true.
    for (int camera = 0; camera < 2; ++camera)
        made = MakeCameraStencil(host, camera) || made;
    SelectAll1Click();
    // The stencils go to the print preview as the board's layers do, to be printed or cut.
    Print1Click();
    return made;
}

// ---- forms and profiles -------------------------------------------------------------------------

int TFormCNC::RunCameraSetupDialog(QWidget* owner) {
    setEnabled(false);
    if (owner == nullptr) {
        activateWindow();
        owner = this;
    }
    const bool saved =
        ShowCameraSetupForm(owner, ActiveFrameWidth, CurrentSettings.UnitsMm != 0, ScreenRotationMode);
    setEnabled(true);
    return saved ? 1 : 0;
}

bool TFormCNC::ShowVideoSettings() {
    // The pointer is read once, so the null check and the call use the same capture even if
    // ActiveCapture changes between them.
    CaptureCamera* capture = ActiveCapture;
    return capture != nullptr && ShowVideoControlForm(this, capture);
}

bool TFormCNC::SaveBottomCameraProfileClick() {
    // The struct keyword finds the type even where a function or variable called MachinePosition
    // hides it.
    const struct MachinePosition p = GetMachinePosition();
    const MachinePositionSteps steps{p.x, p.y, p.z};
    // The profile is captured into BottomProfile before it is written to the file. If either step
    // fails, the present flag and the check boxes keep their state.
    if (!CaptureBottomCameraProfile(steps, &BottomProfile) ||
        !SaveBottomCameraProfile(kDefaultBottomProfileFile, &BottomProfile))
        return false;
    Switches().BottomProfilePresent = true;
    UpdateBottomCameraCheckBoxes();
    return true;
}
