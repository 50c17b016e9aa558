// The plain rules behind the main window: message routing, control states by machine and job
// state, the close query, the position ring and trace, and the readout formulas.
#include "machine/link/MachineStatus.h"
#include "mainwindow/CloseQuery.h"
#include "mainwindow/ControlStates.h"
#include "mainwindow/MessageMap.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The walk from 0 to 4000 compares each number with the table, so a route that is missing and a
// route too many both fail. Swallowed entries are listed as well, because they must not fall
// through to the default handling.
TEST(MessageMap, EveryNumberRoutesAsTheTableSays) {
    const std::map<uint32_t, MessageKind> handled = {
        {17, MessageKind::QueryEndSession},     {22, MessageKind::EndSession},
        {278, MessageKind::Swallowed},          {281, MessageKind::Gesture},
        {282, MessageKind::GestureNotify},      {536, MessageKind::PowerBroadcast},
        {537, MessageKind::DeviceChange},       {3131, MessageKind::LinkEvent},
        {3233, MessageKind::RestoreWindow},     {3234, MessageKind::OpenProjectRequest},
        {3236, MessageKind::FwUpdateBegin},     {3237, MessageKind::FwUpdateProgress},
        {3238, MessageKind::FwUpdateEnd},       {3244, MessageKind::ProgramStarted},
        {3254, MessageKind::FlashParamsLoaded}, {3294, MessageKind::VideoFrame},
        {3295, MessageKind::VideoError},        {3301, MessageKind::Swallowed},
        {3302, MessageKind::Swallowed},         {3303, MessageKind::Swallowed},
        {3325, MessageKind::SetupBlockRead},    {3327, MessageKind::CloseVideo},
        {3328, MessageKind::RefreshView},       {3331, MessageKind::ImportGerberPnp},
        {3332, MessageKind::ClearStatusHint},   {3338, MessageKind::AfrExecute},
        {3339, MessageKind::AfrCommand},        {3340, MessageKind::UpdateMachineButtons},
        {3341, MessageKind::AfrResult},         {3342, MessageKind::Swallowed},
        {3343, MessageKind::Swallowed},         {3344, MessageKind::DeferredHome},
        {3345, MessageKind::Swallowed},         {3346, MessageKind::Autofocus},
        {3347, MessageKind::AfterRunActions},   {3348, MessageKind::Swallowed},
        {3349, MessageKind::Swallowed},         {3350, MessageKind::Swallowed},
        {3351, MessageKind::Swallowed},         {3353, MessageKind::JogStep},
        {3354, MessageKind::ServiceLights},     {3355, MessageKind::MainCommand},
        {3357, MessageKind::V2FwUpdateBegin},   {3358, MessageKind::V2FwUpdateProgress},
        {3359, MessageKind::V2FwUpdateEnd},     {3360, MessageKind::V2LinkEvent},
    };
    // Every other number, inside the private range (3290, 3334, 3356) and outside it (0, 535,
    // 3130, 3361, 3424), goes to the default handling.
    for (uint32_t m = 0; m <= 4000; ++m) {
        // A number absent from the map must route to Default.
        const auto it = handled.find(m);
        EXPECT_EQ(RouteMainMessage(m), it == handled.end() ? MessageKind::Default : it->second) << m;
    }
    // The largest 32-bit value stands for the numbers beyond the walk.
    EXPECT_EQ(RouteMainMessage(0xFFFFFFFFu), MessageKind::Default);
}

TEST(MessageMap, MainCommandSubCommands) {
    for (intptr_t sub = -5; sub <= 50; ++sub) {
        // The sub-commands run from 1 to 44 with gaps at 5, 8, 10 and 11. Elsewhere the enum value
        // equals the sub-command number, which is why the cast below is enough to compare them;
        // renumbering the enum would break the routing.
        const bool none = sub < 1 || sub > 44 || sub == 5 || sub == 8 || sub == 10 || sub == 11;
        const MainCommandKind kind = RouteMainCommand(sub);
        if (none)
            EXPECT_EQ(kind, MainCommandKind::None) << sub;
        else
            EXPECT_EQ(static_cast<intptr_t>(kind), sub);
    }
    EXPECT_EQ(RouteMainCommand(39), MainCommandKind::OverTemperature);
    EXPECT_EQ(RouteMainCommand(26), MainCommandKind::EmergencyStopForgetZ);
}

// ---- control states ----------------------------------------------------------------------------

struct StateCase {
    const char* name;
    ControlInputs in;
};

// The base of the six states: the other builders start from this one, directly or through each
// other, so a field changed here shifts the expectations of the whole table.
ControlInputs NoProject() {
    ControlInputs in;
    in.controllerConnected = true;
    in.controllerOnline = true;
    // Sets bits 0 to 4 and bit 6. Z minus is offered with this mask and refused with 0x45 in
    // JogDirectionsAndObjectLimits, so the buttons really depend on the bits.
    in.jogDirections = 0x5F;
    in.readyBits = 0x10;
    return in;
}
ControlInputs WithProject() {
    ControlInputs in = NoProject();
    in.objects = 3;
    in.selectTool = true;
    return in;
}
ControlInputs MachineIdle() {
    ControlInputs in = WithProject();
    in.machineMode = true;
    return in;
}
// A run sets both flags: programRunning names the kind of work, busy says the machine is moving on
// it.
ControlInputs Running() {
    ControlInputs in = MachineIdle();
    in.programRunning = true;
    in.busy = true;
    return in;
}
// Here busy stays set while paused. The held cases of EveryControlGreyDuringARunSaysWhy leave it
// clear, so the rules meet both combinations.
ControlInputs Paused() {
    ControlInputs in = Running();
    in.paused = true;
    return in;
}
// Built on the idle machine, so the E-stop column shows the effect of the stop alone, with no
// program behind it.
ControlInputs EStop() {
    ControlInputs in = MachineIdle();
    in.emergencyStop = true;
    return in;
}

// The three passes write into one set, so a row finds its control whichever pass set it. The
// context menu and command passes are not run here; tests that need them call them directly.
ControlStates All(const ControlInputs& in) {
    ControlStates s;
    ComputeControlStates(in, s);
    ComputeMachineButtons(in, s);
    ComputeMainMenuStates(in, s);
    return s;
}

// One row: a control and its expected enabled, checked and visible state in the six states
// no project, project, machine idle, running, paused, E-stop ('1' true, '0' false, '-' not set).
struct Row {
    const char* control;
    const char* enabled;
    const char* checked;
    const char* visible;
};

// Checks one row in one state. The column picks the character out of each of the three strings, so
// each string needs one character per state.
void Check(const ControlStates& s, const Row& row, int column, const char* state) {
    const ControlSetting got = s.Get(row.control);
    // The lambda returns nothing because ASSERT_TRUE needs a void function. A failed assert leaves
    // only the lambda, so the other two properties of the row are still checked.
    const auto expect = [&](const char* spec, const std::optional<bool>& value, const char* what) {
        const char c = spec[column];
        // A dash makes no claim: the test passes whether or not the rules set that property.
        if (c == '-')
            return;
        // A property with a '1' or '0' must have been set by the rules; the check also guards the
        // dereference that follows.
        ASSERT_TRUE(value.has_value()) << row.control << " " << what << " in " << state;
        EXPECT_EQ(*value, c == '1') << row.control << " " << what << " in " << state;
    };
    expect(row.enabled, got.enabled, "enabled");
    expect(row.checked, got.checked, "checked");
    expect(row.visible, got.visible, "visible");
}

// Read a row by position: TntSpeedButtonPause has enabled "001110" and checked "000010", so it is
// offered when idle, running and paused, and pressed only at index 4, the paused state.
TEST(ControlStates, TableOfMachineAndJobStates) {
    const StateCase states[] = {
        {"no project", NoProject()}, {"project", WithProject()}, {"machine idle", MachineIdle()},
        {"running", Running()},      {"paused", Paused()},       {"E-stop", EStop()}};
    //                                    enabled    checked   visible
    const Row rows[] = {
        {"TntSpeedButtonArrow", "010000", "011111", "------"},
        {"TntSpeedButtonSaveAsProject", "011111", "------", "------"},
        {"SaveAsProject1", "010000", "------", "------"},
        {"NewProject1", "010000", "------", "------"},
        {"TntSpeedButtonOpenProject", "110000", "------", "------"},
        {"OpenProject1", "110000", "------", "------"},
        {"ImportProject1", "110000", "------", "------"},
        {"File11", "110000", "------", "------"},
        {"File81", "110000", "------", "------"},
        {"ExitVkCNC1", "111111", "------", "------"},
        {"Setup1", "110000", "------", "------"},
        {"PanelLayers", "------", "------", "111111"},
        {"PanelNC_L", "------", "------", "111111"},
        {"ComboBoxView2", "110000", "------", "111111"},
        {"TntSpeedButtonModeSetupPNP", "001001", "111111", "------"},
        {"TntSpeedButtonFiducialRegistration", "111000", "000000", "------"},
        {"TntSpeedButtonJogX_Plus", "111000", "------", "------"},
        {"TntSpeedButtonJogZ_Minus", "111000", "------", "------"},
        {"TntSpeedButtonJogA_Plus", "111000", "------", "------"},
        {"TntSpeedButtonPause", "001110", "000010", "------"},
        {"TntSpeedButtonGStop", "000110", "------", "------"},
        {"TntSpeedButtonChaseMouse", "111000", "------", "------"},
        {"TntSpeedButtonPark", "111000", "------", "------"},
        {"TntSpeedButtonEmStop", "001111", "000001", "001111"},
        {"TntSpeedButtonCNCMachine", "111001", "------", "------"},
        {"TntSpeedButtonBack1", "000000", "------", "------"},
        {"Print1", "010000", "------", "111111"},
        {"ShowOrigin1", "110000", "110000", "------"},
        {"Stop1", "001111", "------", "------"},
        {"EmStop1", "001111", "000001", "------"},
        {"CNC1", "001111", "------", "------"},
        {"HomeXY1", "001000", "------", "------"},
        {"HomeZ1", "001000", "------", "------"},
        {"SetX0", "001000", "------", "------"},
        {"TntSpeedButtonHomeXY", "001000", "------", "------"},
        {"TntSpeedButtonHomeY", "001000", "------", "------"},
        {"TntSpeedButtonHomeZ", "001000", "------", "------"},
        {"TntSpeedButtonSetX0", "001000", "------", "------"},
        {"TntSpeedButtonSetZ0", "001000", "------", "------"},
        {"ChasemouseSpindlemode1", "001000", "------", "------"},
        {"Undo1", "000000", "------", "111111"},
        {"CheckforUpdates1", "000000", "------", "000000"},
        {"SelectedHoles2", "------", "------", "000000"},
        {"SV7Setup1", "000000", "------", "000000"},
    };
    // The states form the outer loop, so the rules run once per state and the rows read the same
    // result.
    for (int column = 0; column < 6; ++column) {
        const ControlStates s = All(states[column].in);
        for (const Row& row : rows)
            Check(s, row, column, states[column].name);
    }
}

// "Stop" is offered for what it ends, a program run or a placing run of any kind; the rest of the
// machine's work leaves it grey, saying what stops that work.
TEST(ControlStates, StopIsOfferedForTheRunsItEnds) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Each one changes just
        // the flags it names, on top of the idle machine state.
        void (*set)(ControlInputs&);
        bool enabled;
        const char* reason;
    } cases[] = {
        {"idle", [](ControlInputs&) {}, false, "no program or placing run to stop"},
        {"program", [](ControlInputs& in) { in.programRunning = true; }, true, ""},
        {"free-style", [](ControlInputs& in) { in.freeStyleRun = in.operation = true; }, true, ""},
        {"single step", [](ControlInputs& in) { in.singleStepRun = in.operation = true; }, true, ""},
        {"reel-type, held", [](ControlInputs& in) { in.reelTypeRun = in.operation = in.paused = true; }, true,
         ""},
        {"calibration", [](ControlInputs& in) { in.operation = in.busy = true; }, false,
         "only EMERGENCY STOP stops what the machine does now"},
    };
    for (const Case& c : cases) {
        // Taken afresh for each case, so flags of an earlier case cannot leak into the next.
        ControlInputs in = MachineIdle();
        c.set(in);
        ControlStates s;
        ComputeMachineButtons(in, s);
        const ControlSetting stop = s.Get("TntSpeedButtonGStop");
        EXPECT_EQ(*stop.enabled, c.enabled) << c.name;
        // The reason is dereferenced for the offered cases too, so the rule has to store an empty
        // text there and not leave the value unset.
        EXPECT_EQ(*stop.greyReason, c.reason) << c.name;
    }
}

// During each kind of run every control the rules grey says why. A placing run's own start button
// is grey and pressed (its click would not reach the held machine); Stop P&P acts only on a placing
// run; CNC Mode and the ODB++ submenu are grey.
TEST(ControlStates, EveryControlGreyDuringARunSaysWhy) {
    struct Case {
        const char* name;
        void (*set)(ControlInputs&);
        const char* ownButton; // the run's own start button, or none
    } cases[] = {
        {"free-style", [](ControlInputs& in) { in.freeStyleRun = in.operation = in.busy = true; },
         "TntSpeedButtonFreeStylePNP"},
        {"single step", [](ControlInputs& in) { in.singleStepRun = in.operation = true; },
         "TntSpeedButtonSingleStepPNP"},
        {"reel-type", [](ControlInputs& in) { in.reelTypeRun = in.operation = in.busy = true; },
         "TntSpeedButtonReeltypePNP"},
        {"reel-type, held", [](ControlInputs& in) { in.reelTypeRun = in.operation = in.paused = true; },
         "TntSpeedButtonReeltypePNP"},
        {"milling", [](ControlInputs& in) { in.programRunning = in.busy = true; }, nullptr},
        {"milling, held", [](ControlInputs& in) { in.programRunning = in.paused = true; }, nullptr},
        {"paste",
         [](ControlInputs& in) {
             in.programRunning = in.busy = true;
             in.workMode = 1;
         },
         nullptr},
        {"nozzle calibration", [](ControlInputs& in) { in.operation = in.busy = true; }, nullptr},
        {"homing", [](ControlInputs& in) { in.homing = in.busy = true; }, nullptr},
        {"registration", [](ControlInputs& in) { in.registrationBusy = true; }, nullptr},
        {"dispenser calibration", [](ControlInputs& in) { in.dispenserWizardWork = true; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlInputs in = MachineIdle();
        // From here the inputs are opened up: a component panel, no refusal texts, a dispenser,
        // layers, a camera, and undo and redo available. With these causes out of the way, a
        // control found grey below is grey because of the run.
        in.componentPanel = true;
        in.componentRunRefusal.clear();
        in.reelRunRefusal.clear();
        in.dispenserOption = in.pasteLayerTop = in.boardLayers = true;
        // The desk popup opened where each of its registration items would be offered.
        in.deskPopup = {true, true, true,  true, true, false, true, true,
                        true, true, false, true, true, true,  true};
        in.cameraWindow = in.activeCamera = in.cameraFocusKnown = in.canUndo = in.canRedo = true;
        // Applied last, so the run's flags are laid over a machine on which these actions would
        // otherwise be offered.
        c.set(in);
        // Two separate results from the same inputs: the first holds what the window's three
        // passes set, the second only what the command pass sets. The checks below name the one
        // they mean.
        const ControlStates s = All(in);
        ControlStates every;
        ComputeCommandStates(in, every);
        // Every entry that moves the objects, changes a mode the run uses or drives the machine,
        // wherever it is reached from.
        for (const char* held :
             {"MoveToCameraPosition1", "RotateToCameraPositionFudicalPoint21", "FiducialRegistrationMode1",
              "ExecuteAFR", "RegistrationpinsThumbtacks2", "AutoNozzleHoldersCheck1", "MenuItemVideoMode",
              "DisableServoX1", "DisableServoY1", "Special1", "GotoCameraFocusPosition1",
              "HomeZandAutoFocus1", "CalibrateCameraAngle1", "TntSpeedButtonSetPCBTop",
              "TntSpeedButtonSetStencilTop", "CameraNozzleToPoint", "CameraToHoleCentre", "RunfromLine1"}) {
            // The fallback of true makes a name that the rules never set count as enabled, so a
            // misspelled or dropped entry fails instead of passing unnoticed.
            EXPECT_FALSE(every.Get(held).enabled.value_or(true)) << held;
            // A missing reason is read as empty text and fails just like an empty one.
            EXPECT_FALSE(every.Get(held).greyReason.value_or("").empty()) << held;
        }
        // Undo and redo move objects: not while a run works from them or a program runs.
        EXPECT_EQ(*every.Get("Undo3").enabled, in.homing || (in.programRunning && in.paused)) << "Undo3";
        // Both entries must agree. In these cases undo is offered while homing and in "milling,
        // held"; "reel-type, held" still refuses it, because a placing run does not set
        // programRunning.
        EXPECT_EQ(*every.Get("Undo1").enabled, *every.Get("Undo3").enabled);
        // Goes through whatever the rules wrote and not a fixed list, so a control added later
        // that turns grey without a reason fails here by name.
        for (const auto& [name, setting] : s.items) {
            const ControlSetting merged = s.Get(name);
            // Hidden controls are exempt, since nobody can see them grey. A control whose
            // visibility was never set counts as shown.
            if (merged.enabled && !*merged.enabled && merged.visible.value_or(true))
                EXPECT_FALSE(merged.greyReason.value_or("").empty()) << name;
        }
        // Only the placing runs have a start button of their own to test; the other cases pass a
        // null pointer.
        if (c.ownButton != nullptr) {
            EXPECT_FALSE(*s.Get(c.ownButton).enabled);
            EXPECT_TRUE(*s.Get(c.ownButton).checked);
        }
        // Derived from the inputs and not from a column of the case, so the held reel-type run
        // counts as placing too.
        const bool placing = in.freeStyleRun || in.singleStepRun || in.reelTypeRun;
        EXPECT_EQ(*s.Get("TntSpeedButtonStopOperation").enabled, placing);
        // The toolbar's Save As waits for a placing run's end; it saves during a program run.
        EXPECT_EQ(*s.Get("TntSpeedButtonSaveAsProject").enabled, !placing);
        EXPECT_EQ(s.Get("TntSpeedButtonSaveAsProject").greyReason.value_or(""),
                  placing ? "a placing run is on: stop it first" : "");
        EXPECT_FALSE(*s.Get("TntSpeedButtonCNCMachine").enabled);
        EXPECT_FALSE(*s.Get("ImportOBD1").enabled);
    }
    // Out of machine mode nothing is said about a machine at work.
    const ControlStates idle = All(WithProject());
    // The project state lacks machineMode, and jogging is offered there, so no reason may remain.
    EXPECT_EQ(idle.Get("TntSpeedButtonJogX_Plus").greyReason.value_or(""), "");
    EXPECT_TRUE(*idle.Get("ImportOBD1").enabled);
}

// The work mode buttons: a side of the boards while the project holds a board layer, a side's paste
// layer for a machine with a dispenser; grey, each says why.
TEST(ControlStates, WorkModeButtonsFollowTheLayersAndTheRun) {
    // The cases also fix which reason wins when several apply. Without a dispenser, the bottom
    // stencil button names the dispenser although its paste layer is missing as well; during a
    // reel-type run, the same button names the missing layer and not the run.
    struct Case {
        const char* name;
        bool board, pasteTop, dispenser, running;
        const char *pcbTop, *stencilTop, *stencilBottom; // "" offered, else the reason said
    } cases[] = {
        {"no layers", false, false, true, false, "no board layer in the project",
         "the project has no paste layer on this side", "the project has no paste layer on this side"},
        {"no dispenser", true, true, false, false, "", "no dispenser: the machine's",
         "no dispenser: the machine's"},
        {"board and top paste", true, true, true, false, "", "",
         "the project has no paste layer on this side"},
        {"a reel-type run", true, true, true, true, "a placing run is on", "a placing run is on",
         "the project has no paste layer on this side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlInputs in = MachineIdle();
        in.boardLayers = c.board;
        in.pasteLayerTop = c.pasteTop;
        in.dispenserOption = c.dispenser;
        // One column drives both flags, as a moving reel-type run sets them together.
        in.reelTypeRun = in.busy = c.running;
        ControlStates s;
        ComputeControlStates(in, s);
        // Both board buttons expect the same text, because a single flag for board layers serves
        // the two sides. The stencil buttons differ: only the top paste layer is ever set here, so
        // the bottom one is refused in each case.
        for (const auto& [name, said] : {std::pair{"TntSpeedButtonSetPCBTop", c.pcbTop},
                                         {"TntSpeedButtonSetPCBBottom", c.pcbTop},
                                         {"TntSpeedButtonSetStencilTop", c.stencilTop},
                                         {"TntSpeedButtonSetStencilBottom", c.stencilBottom}}) {
            const ControlSetting got = s.Get(name);
            // An empty expected text means the button is offered.
            EXPECT_EQ(*got.enabled, *said == '\0') << name;
            // Finding the text at position 0 makes this a prefix test, so a case may give just the
            // start of a longer sentence. An empty prefix matches anything, so for offered buttons
            // this line checks nothing.
            EXPECT_EQ(got.greyReason.value_or("").rfind(said, 0), 0u)
                << name << ": " << got.greyReason.value_or("");
        }
    }
}

TEST(ControlStates, RotateGestureOptionShowsWithTouchAndFollowsTheView) {
    ControlInputs in = WithProject();
    // The check mark must follow the flag even while the option is hidden, so it is already right
    // when touch makes it appear.
    for (const bool step15 : {true, false}) {
        in.rotateStep15 = step15;
        ControlStates s;
        ComputeMainMenuStates(in, s);
        EXPECT_EQ(*s.Get("ObjectsRotationWithAngularStep15deg").checked, step15);
        EXPECT_FALSE(*s.Get("ObjectsRotationWithAngularStep15deg").visible);
    }
    // Gesture support and two touch points are set together; the test does not say whether one of
    // them alone would show the option.
    in.gestureReady = true;
    in.maxTouches = 2;
    ControlStates s;
    ComputeMainMenuStates(in, s);
    EXPECT_TRUE(*s.Get("ObjectsRotationWithAngularStep15deg").visible);
}

TEST(ControlStates, JogDirectionsAndObjectLimits) {
    ControlInputs in = MachineIdle();
    // Sets bits 0, 2 and 6, which offer X minus, X plus and Z plus; the other three buttons
    // checked here have to be grey.
    in.jogDirections = 0x45;
    ControlStates s;
    ComputeMachineButtons(in, s);
    EXPECT_TRUE(*s.Get("TntSpeedButtonJogX_Minus").enabled);
    EXPECT_TRUE(*s.Get("TntSpeedButtonJogX_Plus").enabled);
    EXPECT_TRUE(*s.Get("TntSpeedButtonJogZ_Plus").enabled);
    EXPECT_FALSE(*s.Get("TntSpeedButtonJogY_Minus").enabled);
    EXPECT_FALSE(*s.Get("TntSpeedButtonJogY_Plus").enabled);
    EXPECT_FALSE(*s.Get("TntSpeedButtonJogZ_Minus").enabled);

    ControlInputs many = WithProject();
    // The import limit is tested from both sides: 2048 objects refuse an import, 2047 still leave
    // room for one.
    many.objects = 2048;
    ControlStates t;
    ComputeControlStates(many, t);
    EXPECT_FALSE(*t.Get("ImportProject1").enabled);
    EXPECT_FALSE(*t.Get("TntSpeedButtonImportProject").enabled);
    many.objects = 2047;
    // A fresh set, so that the results computed for 2048 objects cannot mix with these.
    ControlStates u;
    ComputeControlStates(many, u);
    EXPECT_TRUE(*u.Get("ImportProject1").enabled);

    // Selectors follow the view flags and sides.
    EXPECT_EQ(GetDrawOrderComboIndex(0x12010), 2);
    // This value and the one above share the bits 0x2010 and differ in 0x4000 against 0x10000. As
    // 0x10000 alone gives index 0, that bit by itself does not select index 2.
    EXPECT_EQ(GetDrawOrderComboIndex(0x6010), 1);
    EXPECT_EQ(GetDrawOrderComboIndex(0x10000), 0);
    EXPECT_EQ(GetViewSideComboIndex(3, 1), 1);
    EXPECT_EQ(GetViewSideComboIndex(1, 0), 2);
    EXPECT_EQ(GetViewSideComboIndex(2, 0), 3);
    // No side matches, so the function answers -1, the usual index for no selection.
    EXPECT_EQ(GetViewSideComboIndex(0, 0), -1);
    ControlInputs flags = WithProject();
    // With both bits set, ComboBoxView1 is grey although a project is open.
    flags.viewFlags = 0x10000 | 0x40000;
    ControlStates f;
    ComputeControlStates(flags, f);
    EXPECT_FALSE(*f.Get("ComboBoxView1").enabled);
}

// The inputs build up: machine mode, once set, stays on for the checks after it, and so does the
// chase flag. The last check therefore shows that the third of the four arguments outranks the
// chase cursor, giving 11009 and not 11003.
TEST(ControlStates, BoardCursor) {
    ControlInputs in;
    // With all the flags clear and no machine mode, this is the fallback cursor.
    EXPECT_EQ(ChooseBoardCursor(in, false, false, false, false), 11006);
    EXPECT_EQ(ChooseBoardCursor(in, false, true, false, false), 11004);
    EXPECT_EQ(ChooseBoardCursor(in, false, false, false, true), 11005);
    in.machineMode = true;
    EXPECT_EQ(ChooseBoardCursor(in, true, false, false, false), 11002);
    in.chaseCamera = true;
    EXPECT_EQ(ChooseBoardCursor(in, true, false, false, false), 11003);
    EXPECT_EQ(ChooseBoardCursor(in, true, false, true, false), 11009);
}

// ---- close query -------------------------------------------------------------------------------

TEST(CloseQuery, ChangedFlagClearsOnlyAfterNoOrASuccessfulSave) {
    struct Case {
        const char* name;
        SaveAnswer answer;
        bool saveOk;
        bool allow;
        bool changedAfter;
        // Says whether the save callback ran, not whether it succeeded: the failed save has true
        // here and still keeps the changes.
        bool saved;
    };
    const Case cases[] = {
        {"no", SaveAnswer::No, false, true, false, false},
        {"yes, saved", SaveAnswer::Yes, true, true, false, true},
        {"yes, save failed or cancelled", SaveAnswer::Yes, false, false, true, true},
        {"cancel", SaveAnswer::Cancel, true, false, true, false},
    };
    for (const Case& c : cases) {
        bool saved = false;
        // Going by the cases, the state lists in order: a dialog is open, the project has objects,
        // it is changed, close without prompting; the next test adds a fifth, that the program is
        // edited.
        const CloseQueryOutcome out = DecideCloseQuery(
            {0, true, true, false}, [&] { return c.answer; },
            [&] {
                saved = true;
                return c.saveOk;
            });
        EXPECT_TRUE(out.asked) << c.name;
        EXPECT_EQ(out.allowClose, c.allow) << c.name;
        EXPECT_EQ(out.changed, c.changedAfter) << c.name;
        EXPECT_EQ(saved, c.saved) << c.name;
    }
    // Counts the questions over all the queries below. The answer is Cancel, so a query that did
    // ask would also refuse to close, and the final zero confirms that none of them asked.
    int asked = 0;
    const auto ask = [&] {
        ++asked;
        return SaveAnswer::Cancel;
    };
    const auto save = [] { return true; };
    // An open dialog refuses without asking; nothing changed or no objects: close at once.
    EXPECT_FALSE(DecideCloseQuery({1, true, true, false}, ask, save).allowClose);
    EXPECT_TRUE(DecideCloseQuery({0, true, false, false}, ask, save).allowClose);
    EXPECT_TRUE(DecideCloseQuery({0, false, true, false}, ask, save).allowClose);
    // The no-prompt close forgets the changes without asking.
    const CloseQueryOutcome quiet = DecideCloseQuery({0, true, true, true}, ask, save);
    // Closing without a prompt allows the close and drops the changed flag, although the save
    // callback would have succeeded and the project was changed.
    EXPECT_TRUE(quiet.allowClose);
    EXPECT_FALSE(quiet.changed);
    EXPECT_EQ(asked, 0);
}

// The program in the Program tab, which the project file does not hold, is asked about after the
// project; its Cancel, or a save of it that did not happen, keeps the window and what is unsaved.
TEST(CloseQuery, AnEditedProgramIsAskedAfterTheProject) {
    struct Case {
        const char* name;
        CloseQueryState state;
        SaveAnswer project, program;
        bool programSaveOk;
        bool allow;
        // An answer of No to the project takes effect only when the window really closes: "project
        // No, program Cancel" keeps the flag set. After "project saved, program Cancel" it is
        // clear, because the save has already taken place.
        bool changedAfter;
        const char* sequence; // p: project asked, s: project saved, q: program asked, w: program saved
    };
    const Case cases[] = {
        {"unchanged project, Don't save",
         {0, true, false, false, true},
         SaveAnswer::No,
         SaveAnswer::No,
         true,
         true,
         false,
         "q"},
        {"unchanged project, Save",
         {0, false, false, false, true},
         SaveAnswer::No,
         SaveAnswer::Yes,
         true,
         true,
         false,
         "qw"},
        {"Save failed or cancelled",
         {0, false, false, false, true},
         SaveAnswer::No,
         SaveAnswer::Yes,
         false,
         false,
         false,
         "qw"},
        {"Cancel",
         {0, false, false, false, true},
         SaveAnswer::No,
         SaveAnswer::Cancel,
         true,
         false,
         false,
         "q"},
        {"project No, program Cancel",
         {0, true, true, false, true},
         SaveAnswer::No,
         SaveAnswer::Cancel,
         true,
         false,
         true,
         "pq"},
        {"project saved, program Cancel",
         {0, true, true, false, true},
         SaveAnswer::Yes,
         SaveAnswer::Cancel,
         true,
         false,
         false,
         "psq"},
        {"project Cancel",
         {0, true, true, false, true},
         SaveAnswer::Cancel,
         SaveAnswer::No,
         true,
         false,
         true,
         "p"},
        {"both No", {0, true, true, false, true}, SaveAnswer::No, SaveAnswer::No, true, true, false, "pq"},
        {"no prompt",
         {0, true, true, true, true},
         SaveAnswer::Cancel,
         SaveAnswer::Cancel,
         true,
         true,
         false,
         ""},
        {"open dialog", {1, true, true, false, true}, SaveAnswer::No, SaveAnswer::No, true, false, true, ""},
        {"program not edited",
         {0, true, false, false, false},
         SaveAnswer::No,
         SaveAnswer::Cancel,
         true,
         true,
         false,
         ""},
    };
    for (const Case& c : cases) {
        // The callbacks append their letters here, so one string checks both which questions came
        // and their order. For "project saved, program Cancel" it must read "psq": asked, saved,
        // then the program question, and no "w".
        std::string sequence;
        // Handed over as the fourth argument; the previous test leaves it out and so covers the
        // project question alone.
        ProgramCloseQuestion program;
        program.ask = [&] {
            sequence += 'q';
            return c.program;
        };
        program.save = [&] {
            sequence += 'w';
            return c.programSaveOk;
        };
        const CloseQueryOutcome out = DecideCloseQuery(
            c.state,
            [&] {
                sequence += 'p';
                return c.project;
            },
            [&] {
                // The project save succeeds throughout this test; its failure is covered by the
                // test before.
                sequence += 's';
                return true;
            },
            program);
        EXPECT_EQ(out.allowClose, c.allow) << c.name;
        EXPECT_EQ(out.changed, c.changedAfter) << c.name;
        EXPECT_EQ(sequence, c.sequence) << c.name;
        // The expected value comes from the recorded sequence, so the flag cannot disagree with
        // what was really asked.
        EXPECT_EQ(out.programAsked, sequence.find('q') != std::string::npos) << c.name;
    }
}

// ---- machine status ----------------------------------------------------------------------------

TEST(PositionTrace, MergesAxisParallelRuns) {
    PositionTrace t(8, 8, 16);
    t.Append({0, 0, 0});
    t.Append({10, 0, 0});
    // Continues along x in the same direction, so it moves the end point from 10 to 20 instead of
    // adding a third sample. The count stays at 2.
    t.Append({20, 0, 0});
    EXPECT_EQ(t.Count(), 2u);
    // A turn into y starts a new run: the corner at (20, 0, 0) is kept and a third point follows.
    t.Append({20, 5, 0});
    EXPECT_EQ(t.Count(), 3u);
    t.Append({20, 5, 0}); // repeated
    EXPECT_EQ(t.Count(), 3u);
    EXPECT_EQ(t.Last(), (PositionSample{20, 5, 0}));

    // A reversal lies on the same axis but must not merge. Replacing 10 by 5 would lose the
    // stretch that was travelled out to 10.
    PositionTrace r(8, 8, 16);
    r.Append({0, 0, 0});
    r.Append({10, 0, 0});
    r.Append({5, 0, 0}); // the direction reverses
    EXPECT_EQ(r.Count(), 3u);
}

TEST(PositionTrace, GrowsInStepsThenStartsOver) {
    PositionTrace t(4, 4, 8); // 4, 8, 12, then over
    // The samples alternate between the x and y axes: (0, 0), (0, 1), (2, 0), (0, 3) and so on.
    // From the second on, each step moves along both axes, so nothing merges and 12 samples stay
    // 12 points.
    for (int i = 0; i < 12; ++i)
        t.Append({i % 2 == 0 ? i : 0, i % 2 == 0 ? 0 : i, 0});
    EXPECT_EQ(t.Count(), 12u);
    EXPECT_EQ(t.Capacity(), 12u);
    // At a capacity of 8 the trace still grew, but at 12 it may not. The thirteenth sample
    // therefore drops the old ones, becomes the first of a new trace and sets the capacity back to
    // 4.
    t.Append({99, 99, 99});
    EXPECT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Capacity(), 4u);
}

TEST(PositionTrace, TakesMemoryAsItsSamplesCome) {
    // A window that never runs a program holds no trace: the bound of half a million samples is
    // not taken up front.
    PositionTrace t;
    // Points().capacity() is the memory really reserved, while Capacity() is the bound on the
    // number of samples. Only the bound may be large before any sample arrives.
    EXPECT_EQ(t.Points().capacity(), 0u);
    // A reset of an unused trace must not reserve memory either.
    t.Reset();
    EXPECT_EQ(t.Points().capacity(), 0u);
    for (int i = 0; i < 3000; ++i)
        t.Append({i, i % 2, 0});
    // Both x and y change at each step, so none of the 3000 samples merge.
    EXPECT_EQ(t.Count(), 3000u);
    // Leaves room for a container that grows ahead of its contents: doubling, for example, would
    // reach 4096 for 3000 samples, well below the bound of 500000.
    EXPECT_LT(t.Points().capacity(), 8192u);
    EXPECT_EQ(t.Capacity(), 500000u);
}

TEST(PositionSampleRing, DropsTheOldestWhenFull) {
    PositionSampleRing ring;
    PositionSample s;
    // Nothing is taken before the first sample makes the ring.
    EXPECT_FALSE(ring.Take(s));
    EXPECT_EQ(ring.Count(), 0);
    // Clearing must also work while the ring has never held a sample.
    ring.Clear();
    for (int i = 0; i < PositionSampleRing::kCapacity + 10; ++i)
        ring.Push({i, 0, 0});
    // A full ring holds one sample fewer than its capacity.
    EXPECT_EQ(ring.Count(), PositionSampleRing::kCapacity - 1);
    ASSERT_TRUE(ring.Take(s));
    // The pushes number x from 0 to kCapacity + 9, and the newest kCapacity - 1 of them remain.
    // The oldest one left is thus kCapacity + 9 - (kCapacity - 1) + 1 = 11.
    EXPECT_EQ(s.x, 11);
    ring.Clear();
    EXPECT_FALSE(ring.Take(s));
}

TEST(MachineStatus, ReadoutsAndServiceLights) {
    EXPECT_EQ(FormatDistance(1.0, false), "1.00000");
    // Distances are held in inches: the metric readout multiplies by 25.4 and shows three decimals
    // instead of five.
    EXPECT_EQ(FormatDistance(1.0, true), "25.400");
    // The offset is subtracted before scaling: (15000 - 5000) / 10000 = 1.
    EXPECT_EQ(FormatAxisReadout(15000, 5000, 10000, false), "1.00000");
    // The A readout turns the sign round, as the next two checks show, yet zero must not appear as
    // -0.0000.
    EXPECT_EQ(FormatAReadout(0, 0), "0.0000\u00B0");
    // 6400 steps make a quarter turn, so a full turn is 25600 steps.
    EXPECT_EQ(FormatAReadout(6400, 0), "-90.0000\u00B0");
    EXPECT_EQ(FormatAReadout(-6400, 0), "90.0000\u00B0");
    // Rounded to one decimal and not cut off, which would give 23.9.
    EXPECT_EQ(FormatVoltage(23.96), "24.0V");
    // 25 * 9 / 5 + 32 = 77. The last character is a mark chosen by the third argument, '!' or a
    // blank, so the text has the same form either way.
    EXPECT_EQ(FormatTemperature(25, 'F', true), "77.0\u00B0F!");
    EXPECT_EQ(FormatTemperature(25, 'C', false), "25.0\u00B0C ");

    // The inputs build up through the checks and so show the ranking: an open message box turns
    // the 1 of a relative move back to 0, and an emergency stop gives 2 even with the box still
    // open.
    ServiceLightInputs in;
    EXPECT_EQ(ComputeServiceLights(in), 0);
    in.machineMode = true;
    in.relativeMove = true;
    EXPECT_EQ(ComputeServiceLights(in), 1);
    in.messageBoxOpen = true;
    EXPECT_EQ(ComputeServiceLights(in), 0);
    in.emergencyStop = true;
    EXPECT_EQ(ComputeServiceLights(in), 2);
}

} // namespace

namespace {

TEST(ControlStates, ContextMenuCaptionsFollowUnitsAndRotation) {
    ControlInputs in;
    // Three quarter turns, which the rotate caption shows as 270 degrees in brackets.
    in.screenRotation = 3;
    ControlStates inch;
    ComputeContextMenuStates(in, inch);
    // The size in the caption is 39.4 mil, whatever number the control's name carries. In
    // millimetres that is 39.4 * 0.0254 = 1.00076, shown below as 1.001; in the same way 60 mil
    // becomes 1.524.
    EXPECT_EQ(*inch.Get("Hole0050mil1").caption, "Hole C-39.4 mil");
    EXPECT_EQ(*inch.Get("RoundThroughHolePad1").caption, "Through-Hole Pad C-39.4-60.0 mil");
    EXPECT_EQ(*inch.Get("RotateScreenCCW902").caption, "Rotate Screen CCW 90\u00B0 [270\u00B0]");
    in.unitsMm = 1;
    ControlStates mm;
    ComputeContextMenuStates(in, mm);
    EXPECT_EQ(*mm.Get("Hole0050mil1").caption, "Hole C-1.001 mm");
    EXPECT_EQ(*mm.Get("RoundThroughHolePad1").caption, "Through-Hole Pad C-1.001-1.524 mm");
    EXPECT_TRUE(*mm.Get("mm1").checked);
    // 2048 objects: no clone or panelization even with a selection.
    in.objects = 2048;
    // With a selection and the select tool in place, the object limit alone is left to grey
    // cloning and panelization. Deleting stays offered, as it adds no objects.
    in.selected = 1;
    in.selectTool = true;
    ControlStates full;
    ComputeContextMenuStates(in, full);
    EXPECT_FALSE(*full.Get("CloneSelectedobjects1").enabled);
    EXPECT_FALSE(*full.Get("Panelization1").enabled);
    EXPECT_TRUE(*full.Get("DeleteSelectedObjects1").enabled);
}

} // namespace
