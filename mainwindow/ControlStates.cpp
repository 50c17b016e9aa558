#include "mainwindow/ControlStates.h"

#include <cstdio>
#include <utility>

namespace {

// Each value a later rule sets replaces the earlier one; a value it leaves unset stays.
void Merge(ControlSetting& into, const ControlSetting& from) {
    const auto take = [](auto& to, const auto& value) {
        if (value)
            to = value;
    };
    take(into.enabled, from.enabled);
    take(into.checked, from.checked);
    take(into.visible, from.visible);
    take(into.index, from.index);
    take(into.caption, from.caption);
    take(into.greyReason, from.greyReason);
}

void Enable(ControlStates& out, std::initializer_list<const char*> names, bool on) {
    for (const char* n : names)
        out.Set(n).enabled = on;
}

// Homing and setting work zeros: the machine mode, and a machine at rest.
struct HomeAndZero {
    bool homeXY, homeX, homeZ;
};

HomeAndZero HomeAndZeroEnabled(const ControlInputs& in) {
    const bool ready = in.machineMode && !in.busy && !in.emergencyStop && !in.operation &&
                       !in.programRunning && !in.registrationBusy && !in.homing && !in.cameraProcedure;
    return {ready, ready && !in.squarenessActive,
            ready && !in.limitActive && (in.homeZAllowedHere || in.enableHomeZ)};
}

// The reel types and the one chosen hold the strip a placing run picks from: a change during the
// run (a type deleted, another chosen) would take the strip from under it.
bool ReelTypesEditable(const ControlInputs& in) {
    return !in.operation && !in.freeStyleRun && !in.singleStepRun && !in.reelTypeRun;
}

bool Placing(const ControlInputs& in) {
    return in.freeStyleRun || in.singleStepRun || in.reelTypeRun;
}

// Undo and redo move, add and take away objects: not while a run works from them (a placing run
// places at their places, a registration moves them as it ends) nor while a program runs.
void SetUndoRedo(const ControlInputs& in, ControlStates& out, const char* undo, const char* redo) {
    const bool held = (in.programRunning && !in.paused) || Placing(in) || in.registrationBusy ||
                      in.cameraProcedure || in.dispenserWizardWork || in.operation;
    out.Set(undo).enabled = in.canUndo && !held;
    out.Set(redo).enabled = in.canRedo && !held;
}

// A control the rules grey while the machine works, without a reason of its own, says what the
// machine is doing; every other control shows its own tooltip.
void ExplainBusyGrey(const ControlInputs& in, ControlStates& out) {
    const bool placing = in.freeStyleRun || in.singleStepRun || in.reelTypeRun;
    const char* busy = !in.machineMode     ? nullptr
                       : in.programRunning ? "a program run is on: Stop ends it, Pause holds it"
                       : placing           ? "a placing run is on: Stop or Stop P&P ends it, Pause holds it"
                       : in.dispenserWizardWork ? "the dispenser's calibration is on: Stop ends it"
                       : IsOccupied(in) || in.registrationBusy || in.cameraProcedure
                           ? "the machine is busy: wait until it stands"
                           : nullptr;
    // A control grey for a reason of another rule keeps what that rule said.
    for (auto& [name, s] : out.items) {
        if (!s.enabled || s.greyReason)
            continue;
        if (*s.enabled)
            s.greyReason = "";
        else if (busy != nullptr)
            s.greyReason = busy;
    }
}

} // namespace

ControlSetting& ControlStates::Set(const std::string& name) {
    for (auto& [n, s] : items)
        if (n == name)
            return s;
    items.emplace_back(name, ControlSetting{});
    return items.back().second;
}

ControlSetting ControlStates::Get(const std::string& name) const {
    ControlSetting merged;
    for (const auto& [n, s] : items)
        if (n == name)
            Merge(merged, s);
    return merged;
}

bool IsOccupied(const ControlInputs& in) {
    if (!in.machineMode)
        return false;
    // A registration's scan and a camera procedure drive the machine as a run does.
    return in.nozzleChange || in.operation || in.homing || in.programRunning || in.messageBoxOpen ||
           in.paused || in.busy || in.nozzleHolderCheck || in.freeStyleRun || in.reelTypeRun ||
           in.singleStepRun || in.registrationBusy || in.cameraProcedure || in.dispenserWizardWork;
}

int GetViewSideComboIndex(int viewSides, int sideOrder) {
    switch (viewSides & 3) {
    case 3:
        return sideOrder == 1 ? 1 : 0;
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return -1;
    }
}

int GetDrawOrderComboIndex(uint32_t viewFlags) {
    if (viewFlags == 0x12010)
        return 2;
    if (viewFlags == 0x6010)
        return 1;
    return 0;
}

void ComputeControlStates(const ControlInputs& in, ControlStates& out) {
    const bool u = !IsOccupied(in);
    const bool mm = in.machineMode;
    const bool servo = in.servoX || in.servoY;

    out.Set("PanelReelTypeButtons").visible = mm && in.pnpMode == 2 && in.reelStrip;
    if (mm && in.pnpMode == 2 && in.reelStrip)
        Enable(
            out,
            {"TntSpeedButtonSet1Component", "TntSpeedButtonSetnComponent", "TntSpeedButtonToggleComponent"},
            u);
    Enable(out, {"TntSpeedButtonFreeStylePNP", "TntSpeedButtonSingleStepPNP", "TntSpeedButtonReeltypePNP"},
           !in.operation && !servo && !in.bottomCamera);
    out.Set("TntSpeedButtonRellTypeEditor").enabled = ReelTypesEditable(in);
    out.Set("ComboBoxReelType").enabled = in.reelTypeBox && ReelTypesEditable(in);
    {
        ControlSetting& s = out.Set("TntCheckBoxDrawReelTypeDetails");
        s.enabled = in.reelTypeBox;
        s.greyReason = in.reelTypeBox ? "" : "no reel strip on the desk: choose the Reel-type mode";
    }
    {
        // "Stop P&&P" ends a placing run; a calibration or a program run does not stop at it.
        ControlSetting& s = out.Set("TntSpeedButtonStopOperation");
        const bool placing = in.freeStyleRun || in.singleStepRun || in.reelTypeRun;
        s.visible = mm && in.workMode == 0;
        s.enabled = placing;
        s.greyReason = placing             ? std::string()
                       : in.programRunning ? std::string("Stop ends the program run")
                       : IsOccupied(in) ? std::string("only EMERGENCY STOP stops what the machine does now")
                                        : std::string("no placing run to stop");
    }
    Enable(out, {"TntSpeedButtonCAM0", "TntSpeedButtonCAM1", "TntSpeedButtonCameraSetup"}, u);
    // The boards' work modes while the project holds a board layer (the paste layers' below).
    // While the machine works for a run (between its moves too) the work mode is the run's.
    for (const char* n : {"TntSpeedButtonSetPCBTop", "TntSpeedButtonSetPCBBottom"}) {
        ControlSetting& s = out.Set(n);
        s.enabled = u && in.boardLayers;
        if (u)
            s.greyReason = in.boardLayers ? "" : "no board layer in the project";
    }
    out.Set("TntSpeedButtonViewCameraMode").enabled = in.cameraWindow && (!in.bottomCamera || in.serviceMode);
    {
        ControlSetting& s = out.Set("TntSpeedButtonFiducialRegistration");
        s.checked = in.fiducialRegistrationMode;
        s.enabled = u && !in.emergencyStop;
    }
    Enable(out, {"TntSpeedButtonGreenFilter", "TntSpeedButtonBGR", "TntSpeedButtonSaveBotCamProfile"},
           in.bottomCamera);
    out.Set("TntSpeedButtonSetZeroA").enabled = in.bottomCamera && !servo;
    // The object tree and the console (with the program editor) stay where the operator found
    // them, with or without a project.
    out.Set("PanelLayers").visible = true;
    out.Set("PanelNC_L").visible = true;
    {
        ControlSetting& s = out.Set("TntSpeedButtonCameraSetup");
        s.enabled = in.cameraObject;
        s.checked = in.cameraObject && in.cameraControlOpen;
    }
    const char* modes[] = {"TntSpeedButtonModeSetupPNP", "TntSpeedButtonModeFreeStylePNP",
                           "TntSpeedButtonModeReelTypePNP", "TntSpeedButtonModeManualPNP"};
    for (int i = 0; i < 4; ++i) {
        ControlSetting& s = out.Set(modes[i]);
        s.checked = in.pnpMode == i;
        s.enabled = mm && u;
    }
    // A grey run button says what its run is waiting for. Its own run holds the machine, so a
    // click would not reach it: pressed and grey, it names the buttons that end or hold the run.
    const auto runButton = [&](const char* name, bool running, const std::string& refusal) {
        ControlSetting& s = out.Set(name);
        s.enabled = u && refusal.empty() && !running;
        s.checked = running;
        s.greyReason = *s.enabled ? std::string()
                       : running  ? std::string("this run is on: Stop or Stop P&P ends it, Pause holds it")
                       : !u       ? std::string("the machine is busy")
                                  : refusal;
    };
    if (in.componentPanel) {
        runButton("TntSpeedButtonFreeStylePNP", in.freeStyleRun, in.componentRunRefusal);
        out.Set("TntSpeedButtonFreeStyle1st1").enabled = u && !in.freeStyleRun;
        runButton("TntSpeedButtonSingleStepPNP", in.singleStepRun, in.componentRunRefusal);
        out.Set("TntSpeedButtonReelTypeGoto1st").enabled = u && !in.reelTypeRun;
        runButton("TntSpeedButtonReeltypePNP", in.reelTypeRun, in.reelRunRefusal);
    } else {
        for (const char* n : {"TntSpeedButtonFreeStylePNP", "TntSpeedButtonSingleStepPNP"}) {
            ControlSetting& s = out.Set(n);
            s.enabled = false;
            s.checked = false;
            s.greyReason = in.componentRunRefusal;
        }
    }
    {
        ControlSetting& s = out.Set("Language1");
        s.visible = !in.languageForced;
        s.enabled = !in.languageForced && !mm;
    }
    out.Set("Setup1").enabled = !mm;
    {
        // With no objects the select tool is released.
        ControlSetting& s = out.Set("TntSpeedButtonArrow");
        s.enabled = !mm && in.objects > 0;
        s.checked = in.objects > 0 && in.selectTool;
    }
    {
        // A placing run marks its parts in the project as it goes: a save in the middle would
        // catch it half done.
        const bool placing = in.freeStyleRun || in.singleStepRun || in.reelTypeRun;
        ControlSetting& s = out.Set("TntSpeedButtonSaveAsProject");
        s.enabled = in.objects > 0 && !placing;
        s.greyReason = placing           ? "a placing run is on: stop it first"
                       : in.objects == 0 ? "the project holds nothing to save yet"
                                         : "";
    }
    Enable(out, {"TntSpeedButtonOpenProject", "ImportGerberDrill1", "TntSpeedButtonOpenDrillGerber"}, !mm);
    // The File menu's imports change the project, which machine mode holds still: grey, saying so.
    for (const char* n : {"ImportGerberDrillExporer1", "ImportGerberDrill1", "ImportCAM3501", "ImportDXF1",
                          "ImportODBCompressed1", "ImportODBFolder1"}) {
        ControlSetting& s = out.Set(n);
        s.enabled = !mm;
        s.greyReason = mm ? "leave CNC Mode first: an import changes the project" : "";
    }
    {
        ControlSetting& s = out.Set("SV7Setup1");
        s.visible = in.serviceMode;
        s.enabled = in.serviceMode && !in.homing && !in.programRunning && !in.busy && mm &&
                    in.setupBlockRead && in.controllerOnline;
        if (in.serviceMode)
            s.caption = "VkPNP Controller Setup ...";
    }
    out.Set("OpenProject1").enabled = !mm;
    Enable(out, {"SaveAsProject1", "NewProject1"}, !mm && in.objects > 0);
    if (mm)
        out.Set("SaveAsProject1").greyReason = in.freeStyleRun || in.singleStepRun || in.reelTypeRun
                                                   ? "a placing run is on: stop it first"
                                                   : "in CNC Mode the toolbar's Save As saves the project";
    out.Set("ExitVkCNC1").enabled = true;
    Enable(out, {"ImportProject1", "TntSpeedButtonImportProject"}, !mm && in.objects < 2048);
    for (int i = 1; i <= 8; ++i)
        out.Set("File" + std::to_string(i) + "1").enabled = !mm;
    out.Set("AutoSaveOfLastSession1").enabled = !mm;
    for (const auto& [name, paste] : {std::pair{"TntSpeedButtonSetStencilTop", in.pasteLayerTop},
                                      std::pair{"TntSpeedButtonSetStencilBottom", in.pasteLayerBottom}}) {
        ControlSetting& s = out.Set(name);
        s.enabled = in.dispenserOption && u && paste;
        if (!in.dispenserOption)
            s.greyReason = "no dispenser: the machine's set-up block reports none (read in CNC Mode)";
        else if (!paste)
            s.greyReason = "the project has no paste layer on this side";
    }
    {
        ControlSetting& s = out.Set("ComboBoxView1");
        s.index = GetDrawOrderComboIndex(in.viewFlags);
        s.enabled = (in.viewFlags & 0x1C0000) == 0;
        s.visible = true;
    }
    {
        ControlSetting& s = out.Set("ComboBoxView2");
        s.index = GetViewSideComboIndex(in.viewSides, in.viewSideOrder);
        s.enabled = !mm;
        s.visible = true;
    }
    for (const char* n : {"TntCheckBoxUseBottomCamera1", "TntCheckBoxUseBottomCamera2"}) {
        // A placing run's picks keep the camera they began with.
        ControlSetting& s = out.Set(n);
        const bool placing = in.freeStyleRun || in.singleStepRun || in.reelTypeRun;
        s.enabled = in.bottomCameraProfile && !placing;
        s.greyReason = !in.bottomCameraProfile ? "no bottom camera is set up (Camera Setup)"
                       : placing ? "a placing run is on: its picks keep the camera they began with"
                                 : "";
    }
    for (const char* n : {"TntCheckBoxPreviewMode1", "TntCheckBoxPreviewMode2"})
        out.Set(n).checked = !in.runWithoutPreview;
    Enable(out, {"TntSpeedButtonBack1", "TntSpeedButtonBack2"},
           !in.emergencyStop && !in.operation && !in.paused && in.backStepAvailable);
    ExplainBusyGrey(in, out);
}

void ComputeMachineButtons(const ControlInputs& in, ControlStates& out) {
    const bool mm = in.machineMode;
    const bool occupied = IsOccupied(in);
    {
        ControlSetting& s = out.Set("TntSpeedButtonViewCameraMode");
        s.visible = mm;
        s.checked = !in.cameraViewShown;
        s.enabled = in.cameraWindow && (!in.bottomCamera || in.serviceMode);
    }
    const int dispenserView = in.dispenserOption ? in.dispenserView : 0;
    {
        ControlSetting& s = out.Set("TntSpeedButtonDispenserSetup2");
        s.visible = mm && dispenserView != 0;
        s.enabled = !in.emergencyStop && !occupied;
    }
    out.Set("TntSpeedButtonCameraInView").checked = in.cameraInView;

    const bool locked = in.runFinishing || in.programRunning || in.registrationBusy || occupied;
    const bool isFree = !locked && !in.emergencyStop;
    const bool jogAllowed = isFree && !in.paused;
    const bool usable = !in.emergencyStop && !in.homing && !in.paused;
    const bool jog = usable && jogAllowed;
    const uint8_t d = in.jogDirections;
    out.Set("TntSpeedButtonJogZ_Plus").enabled = jog && (d & 0x40);
    out.Set("TntSpeedButtonJogZ_Minus").enabled = jog && (d & 0x10);
    out.Set("TntSpeedButtonJogX_Plus").enabled = jog && (d & 0x04);
    out.Set("TntSpeedButtonJogX_Minus").enabled = jog && (d & 0x01);
    out.Set("TntSpeedButtonJogY_Plus").enabled = jog && (d & 0x08);
    out.Set("TntSpeedButtonJogY_Minus").enabled = jog && (d & 0x02);
    Enable(out,
           {"TntSpeedButtonJogA_Minus", "TntSpeedButtonJogA_Plus", "TntSpeedButtonRotateComponent90minus",
            "TntSpeedButtonRotateComponent90plus"},
           jog);

    {
        ControlSetting& s = out.Set("TntSpeedButtonPause");
        s.enabled = !in.pauseLock;
        s.checked = in.paused && mm;
    }
    const bool chase =
        !in.emergencyStop && !in.busy && !in.paused && !in.homing && !locked && !in.cameraProcedure;
    out.Set("TntSpeedButtonChaseMouse").enabled = chase;
    out.Set("TntSpeedButtonChaseCamera").enabled = chase && in.cameraEnabled;
    {
        // A placing run, a registration, the camera procedures and the dispenser's calibration (it
        // measures its dots) look through the camera: switched off, their looks would see nothing.
        ControlSetting& s = out.Set("TntSpeedButtonVideoMode");
        s.checked = in.cameraWindow;
        const bool looking = in.freeStyleRun || in.singleStepRun || in.reelTypeRun || in.registrationBusy ||
                             in.cameraProcedure || in.dispenserWizardWork ||
                             (in.operation && in.cameraWindow);
        s.enabled = !looking;
        s.greyReason =
            looking ? std::string("the machine looks through the camera: it stays on until the work ends")
                    : std::string();
    }
    out.Set("TntSpeedButtonPark").enabled = chase && !occupied && (in.readyBits & 0x10);
    {
        // "Stop" ends a program run, a placing run or the dispenser wizard's calibration in any of
        // its phases; the rest of the machine's work (a homing, a move) does not stop at it, and
        // says what stops it.
        ControlSetting& s = out.Set("TntSpeedButtonGStop");
        const bool run = in.programRunning || in.runFinishing || in.freeStyleRun || in.singleStepRun ||
                         in.reelTypeRun || in.dispenserWizardWork;
        s.enabled = run;
        s.greyReason = run      ? std::string()
                       : locked ? std::string("only EMERGENCY STOP stops what the machine does now")
                                : std::string("no program or placing run to stop");
    }
    out.Set("TntSpeedButtonRunG0").enabled = isFree && chase && in.dispenserOption && dispenserView != 0;
    out.Set("TntSpeedButtonCameraInView").enabled = in.cameraWindow;
    {
        ControlSetting& s = out.Set("TntSpeedButtonEmStop");
        s.checked = in.emergencyStop;
        s.enabled = mm;
        s.visible = mm;
    }
    const char* xyz[] = {"TntSpeedButtonJogX_Minus", "TntSpeedButtonJogX_Plus",  "TntSpeedButtonJogY_Minus",
                         "TntSpeedButtonJogY_Plus",  "TntSpeedButtonJogZ_Minus", "TntSpeedButtonJogZ_Plus"};
    if (in.emergencyStop) {
        for (const char* n : xyz)
            out.Set(n).enabled = false;
        Enable(out,
               {"TntSpeedButtonPause", "TntSpeedButtonChaseMouse", "TntSpeedButtonChaseCamera",
                "TntSpeedButtonPark"},
               false);
    } else if (in.paused) {
        for (const char* n : xyz)
            out.Set(n).enabled = false;
        Enable(out, {"TntSpeedButtonChaseMouse", "TntSpeedButtonChaseCamera", "TntSpeedButtonPark"}, false);
        // Stop keeps the general rule: a paused run can be stopped as well as resumed.
        out.Set("TntSpeedButtonPause").enabled = mm && !in.pauseLock;
    } else {
        out.Set("TntSpeedButtonPause").enabled = mm && !in.pauseLock;
    }
    {
        const bool controllerBusy = in.controllerBusyLevel > 1 || in.homing || in.cameraProcedure;
        const bool blocked = occupied || in.splashShown || (controllerBusy && mm) || in.registrationBusy;
        ControlSetting& s = out.Set("TntSpeedButtonCNCMachine");
        s.enabled = !blocked && in.controllerConnected;
        s.greyReason = *s.enabled ? std::string()
                       : in.programRunning || in.freeStyleRun || in.singleStepRun || in.reelTypeRun ||
                               in.dispenserWizardWork
                           ? std::string("a run is on: stop it first")
                       : !in.controllerConnected ? std::string("the machine is not connected")
                                                 : std::string("the machine is busy: wait until it stands");
    }
    // Pressed when the controller reports its flag bit 1 or when the program switched the vacuum
    // outputs on: a controller that does not report the vacuum in bit 1 (the simulator) still shows
    // it, and a click switches the vacuum over.
    const bool spareOut2 = in.vacuumOn || (in.controllerFlags & 0x02) != 0;
    {
        // A placing run holds its part with the vacuum, and a program run switches output 2
        // itself: a click would let go of what the run holds.
        ControlSetting& s = out.Set("TntSpeedButtonSpareOut2");
        s.checked = spareOut2;
        const bool placing = in.freeStyleRun || in.singleStepRun || in.reelTypeRun;
        const bool program = in.programRunning || in.runFinishing;
        s.enabled = !placing && !program;
        s.greyReason =
            placing   ? std::string("a placing run holds its part with it: Stop or Stop P&P ends the run")
            : program ? std::string("a program run switches it: Stop ends the run")
                      : std::string();
    }
    const bool idle = !in.emergencyStop && !in.operation && !occupied;
    out.Set("TntSpeedButtonJukiCalibrateTopCamera").enabled = idle && in.activeCamera && !in.bottomCamera;
    Enable(out, {"TntSpeedButtonSeek1", "TntSpeedButtonSeek2", "TntSpeedButtonSeek3"},
           idle && in.activeCamera);
    const bool pick = idle && !in.bottomCamera;
    out.Set("TntSpeedButtonPickComponent").enabled = pick;
    out.Set("TntSpeedButtonPlaceComponent").enabled = pick && spareOut2;
    const HomeAndZero home = HomeAndZeroEnabled(in);
    Enable(out, {"TntSpeedButtonHomeXY", "TntSpeedButtonSetX0", "TntSpeedButtonSetY0", "TntSpeedButtonSetZ0"},
           home.homeXY);
    Enable(out, {"TntSpeedButtonHomeX", "TntSpeedButtonHomeY"}, home.homeX);
    out.Set("TntSpeedButtonHomeZ").enabled = home.homeZ;
    ExplainBusyGrey(in, out);
}

void ComputeMainMenuStates(const ControlInputs& in, ControlStates& out) {
    const bool mm = in.machineMode;
    const bool runningUnpaused = in.programRunning && !in.paused;
    const bool machineMove = in.busy;
    const bool freeMotion =
        !in.homing && !runningUnpaused && !in.emergencyStop && !machineMove && !in.cameraProcedure;
    const bool cameraMotion =
        !runningUnpaused && !machineMove && in.controllerBusyLevel <= 1 && !in.homing && !in.cameraProcedure;

    auto set = [&](const char* name) -> ControlSetting& { return out.Set(name); };
    {
        ControlSetting& s = set("Print1");
        s.visible = true;
        s.enabled = in.objects > 0 && !mm;
    }
    set("ModernLook1").checked = in.flatButtons;
    set("Voicenotifications1").visible = true;
    set("Voicenotifications1").checked = in.voice;
    {
        // The submenu says what its entries say: an import changes the project.
        ControlSetting& s = set("ImportOBD1");
        s.visible = true;
        s.enabled = !mm;
        s.greyReason = mm ? "leave CNC Mode first: an import changes the project" : "";
    }
    set("AboutVkCNC1").enabled = !mm;
    set("ShowOrigin1").enabled = !mm;
    set("ShowOrigin1").checked = mm ? false : in.showOrigin;
    set("SelectedHoles2").visible = false;
    set("Measure1").visible = true;
    set("Measure1").checked = in.measureTool;
    set("RotateScreen1").visible = true;
    set("ObjectsRotationWithAngularStep15deg").visible = in.gestureReady && in.maxTouches > 1;
    set("ObjectsRotationWithAngularStep15deg").checked = in.rotateStep15;
    set("EnableDoubleBufferedFrameBuffer1").visible = false;
    set("Language1").visible = !in.translationDisabled;
    set("English1").visible = in.englishBuiltIn;
    set("English1").checked = in.language == "EN";
    set("Bulgarian1").visible = false;
    set("Italian1").visible = false;
    set("Japanese1").visible = in.japaneseBuiltIn;
    set("Japanese1").checked = in.language == "JP";
    set("CheckforUpdates1").visible = false;
    set("CheckforUpdates1").enabled = false;
    set("CelsiusC1").checked = in.temperature == 'C';
    set("FahrenheitF1").checked = in.temperature == 'F';
    set("Stop1").enabled = mm;
    set("EmStop1").enabled = mm;
    set("EmStop1").checked = mm && in.emergencyStop;
    set("ChasemouseSpindlemode1").enabled = mm && freeMotion;
    set("ChasemouseSpindlemode1").checked = in.chaseSpindle;
    set("ChasemouseCameramode1").enabled = mm && freeMotion && in.activeCamera;
    set("ChasemouseCameramode1").checked = in.chaseCamera;
    set("Camera1").enabled = mm && in.activeCamera && cameraMotion;
    set("ScrollinView1").enabled = mm;
    set("ScrollinView1").checked = in.scrollInView;
    set("ImportGerberDrillExporer1").visible = true;
    set("ImportGerberDrillExporer1").enabled = !mm;
    for (const char* n : {"Undo1", "Redo1"})
        set(n).visible = true;
    SetUndoRedo(in, out, "Undo1", "Redo1");
    set("VkPNPSetup1").visible = in.secondLinkSelected && in.secondLinkOpen;
    const HomeAndZero home = HomeAndZeroEnabled(in);
    Enable(out, {"HomeXY1", "SetX0", "SetY0", "SetZ0"}, home.homeXY);
    Enable(out, {"HomeX1", "HomeY1"}, home.homeX);
    set("HomeZ1").enabled = home.homeZ;
    set("Celsius1").checked = in.temperature == 'C';
    set("Farenheit1").checked = in.temperature == 'F';
    {
        const bool busyMachine = in.nozzleChange || in.operation || in.homing || runningUnpaused ||
                                 in.messageBoxOpen || in.busy || in.nozzleHolderCheck || in.freeStyleRun ||
                                 in.reelTypeRun || in.singleStepRun;
        set("ResetAllComponentsState1").enabled = in.componentMarks && !(mm && busyMachine);
    }
    set("ReelTypeSetup1").enabled = ReelTypesEditable(in);
    set("ExportBOM2").enabled = in.components > 0;
    set("ExportBOMAllComponents1").enabled = in.components > 0;
    set("ExportBOMTopComponents1").enabled = in.topComponents > 0;
    set("ExportBOMBottomComponents1").enabled = in.bottomComponents > 0;
    set("ExportBOMIncludeDesignators1").checked = in.exportDesignators;
    for (const char* n : {"Home1", "Set1"})
        set(n).visible = mm && in.secondLinkSelected;
    set("CNC1").enabled = mm;
    set("mil1").checked = in.unitsMm == 0;
    set("mm1").checked = in.unitsMm == 1;
    ExplainBusyGrey(in, out);
}

void ComputeContextMenuStates(const ControlInputs& in, ControlStates& out) {
    const bool mm = in.machineMode;
    const int sel = in.selected;
    out.Set("DeleteSelectedObjects1").enabled = sel > 0;
    out.Set("MoveTo1").enabled = sel > 0;
    out.Set("CloneSelectedobjects1").enabled = sel > 0 && in.selectTool && in.objects < 2048;
    {
        ControlSetting& s = out.Set("SelectCloneMoveobjects2");
        s.checked = in.selectTool;
        s.enabled = in.objects > 0;
    }
    {
        ControlSetting& s = out.Set("Panelization1");
        s.visible = true;
        s.enabled = sel > 0 && !mm && in.objects < 2048;
    }
    out.Set("Panelization2").enabled = sel > 0 && !mm && in.objects < 2048;
    out.Set("SelectAll1").enabled = in.objects > 0;
    out.Set("Clearselection1").enabled = sel > 0;
    out.Set("RotateMoveSelectedObjects1").enabled = sel > 0;
    out.Set("ZoomPlus").enabled = in.zoomInEnabled;
    out.Set("ZoomMinus").enabled = in.zoomOutEnabled;
    out.Set("RegistrationpinsThumbtacks1").visible = true;
    out.Set("Insert1").visible = true;
    out.Set("mil1").checked = in.unitsMm == 0;
    out.Set("mm1").checked = in.unitsMm == 1;
    SetUndoRedo(in, out, "Undo2", "Redo2");
    for (const char* n : {"SelectedHoles1", "DataMatrix1", "QRcode1"})
        out.Set(n).visible = false;
    out.Set("CreateCameraCalibrationStencils1").enabled = in.cameraCalibrated;

    char text[96];
    if (in.unitsMm == 1)
        std::snprintf(text, sizeof text, "Hole C-%.3f mm", in.fiducialHoleIn * 25.4);
    else
        std::snprintf(text, sizeof text, "Hole C-%.1f mil", in.fiducialHoleIn * 1000);
    out.Set("Hole0050mil1").caption = text;
    if (in.unitsMm == 1)
        std::snprintf(text, sizeof text, "Through-Hole Pad C-%.3f-%.3f mm", in.fiducialThroughHoleIn * 25.4,
                      in.fiducialPadIn * 25.4);
    else
        std::snprintf(text, sizeof text, "Through-Hole Pad C-%.1f-%.1f mil", in.fiducialThroughHoleIn * 1000,
                      in.fiducialPadIn * 1000);
    out.Set("RoundThroughHolePad1").caption = text;
    std::snprintf(text, sizeof text, "Rotate Screen CCW 90\u00B0 [%i\u00B0]", in.screenRotation * 90);
    out.Set("RotateScreenCCW902").caption = text;
}

void ComputeMachinePopupStates(const ControlInputs& in, ControlStates& out) {
    const DeskPopupStates& p = in.deskPopup;
    // Moves of the objects, the registration's modes, the camera and the servos, the desk's
    // calibrations and the machine's own moves: none of them while the machine works for a run.
    const bool free = in.machineMode && !IsOccupied(in);
    const auto set = [&](const char* name, bool on) { out.Set(name).enabled = on && free; };
    set("MoveToCameraPosition1", p.moveToCamera);
    set("RotateToCameraPositionFudicalPoint21", p.rotateToCamera);
    set("FiducialRegistrationMode1", p.registrationModeEnabled);
    set("Resetcoordinatesystem1", p.resetCoordinatesVisible);
    // The assisted registration's entry stops its scan while the scan goes on.
    out.Set("AutomaticFiducialRegistration1").enabled = (p.afrEnabled && free) || p.assistedChecked;
    set("ExecuteAFR", p.executeAfr);
    out.Set("AssistedAFR").enabled = (p.assistedAfr && free) || p.assistedChecked;
    for (const char* n : {"ExecuteFineAFR", "ExecuteFineAFR_Low", "ExecuteFineAFR_Normal",
                          "ExecuteFineAFR_High", "ExecuteFineAFR_All"})
        set(n, p.fineAfr);
    set("AutoHoleDetector2", true);
    set("RegistrationpinsThumbtacks2", true);
    set("addthumbtackcameraposition1", p.addTackCamera);
    set("AddTumbtackspindleposition1", p.addTackSpindle);
    set("AddTumbtackmouseposition1", true);
    set("Edittacks1", true);
    // The first pin only marks the camera's picture.
    out.Set("Set1stPin1").enabled = p.set1stPin;
    if (p.set1stPinGrey != nullptr)
        out.Set("Set1stPin1").greyReason = p.set1stPinGrey;
    out.Set("Reset1stPin1").enabled = p.reset1stPin;
    set("GotoCameraFocusPosition1", in.cameraFocusKnown && !in.emergencyStop);
    set("HomeZandAutoFocus1", !in.bottomCamera);
    set("CalibrateCameraAngle1", true);
    set("AutoNozzleHoldersCheck1", true);
    set("MenuItemVideoMode", in.cameraWindow && in.activeCamera);
    set("DisableServoX1", true);
    set("DisableServoY1", true);
    set("Special1", true);
    SetUndoRedo(in, out, "Undo3", "Redo3");
    ExplainBusyGrey(in, out);
}

void ComputeRunHeldCommands(const ControlInputs& in, ControlStates& out) {
    const bool free = !IsOccupied(in);
    // The camera window: its popup's turn of the picture (the looks of a run read it), its
    // calibration, and its keys that drive the machine (to a hole's centre, the area scan, the
    // nozzle turned to a point).
    for (const char* n : {"RotateVideoScreen901", "CalibrateCameraResolutionXY1", "CameraToHoleCentre",
                          "CameraAreaScan", "CameraNozzleToPoint"})
        out.Set(n).enabled = free;
    // The console's runs from the caret.
    for (const char* n : {"RunfromLine1", "RuntoCursor1"})
        out.Set(n).enabled = free;
    // The component lists' mount marks say what a placing run places.
    for (const char* n : {"DesignatorUnMounted", "DesignatorMounted", "DesignatorDisabled", "GroupUnMounted",
                          "GroupMounted", "GroupDisabled"}) {
        ControlSetting& s = out.Set(n);
        s.enabled = !Placing(in);
        if (Placing(in))
            s.greyReason = "a placing run places by these marks: Stop or Stop P&P ends it";
    }
    ExplainBusyGrey(in, out);
}

void ComputeCommandStates(const ControlInputs& in, ControlStates& out) {
    // Each group of rules on its own, one after the other: Get merges them as the window applies
    // them.
    for (void (*rules)(const ControlInputs&, ControlStates&) :
         {ComputeControlStates, ComputeMachineButtons, ComputeMainMenuStates, ComputeContextMenuStates,
          ComputeMachinePopupStates, ComputeRunHeldCommands}) {
        ControlStates part;
        rules(in, part);
        out.items.insert(out.items.end(), part.items.begin(), part.items.end());
    }
}

int ChooseBoardCursor(const ControlInputs& in, bool ctrlHeld, bool rubberBand, bool machiningWindowDraw,
                      bool machiningWindowSelect) {
    if (in.machineMode) {
        if (machiningWindowDraw)
            return 11009;
        if (ctrlHeld)
            return in.chaseCamera ? 11003 : 11002;
        return 11006;
    }
    if (rubberBand || in.selectTool)
        return 11004;
    if (machiningWindowSelect)
        return 11005;
    return 11006;
}
