#pragma once
// The arithmetic and texts behind the machine panel, without widgets: jog steps and limit-switch
// overrides, the jog distance and its presets, the message panel's lines, the texts of the link
// faults and the coordinate popup.
#include <cstdint>
#include <string>

// ---- jog -----------------------------------------------------------------------------------------
// Codes of the jog buttons (the UM_JOG_STEP wParam).
enum JogCode : int { JogXMinus = 1, JogXPlus, JogYMinus, JogYPlus, JogZMinus, JogZPlus, JogAMinus, JogAPlus };

// floor(inch x resolution + 0.5); a value outside int32 gives INT32_MIN.
int32_t InchToSteps(double inch, double stepsPerInch);
// The switch-input bit of a jog direction (set = switch not tripped); 0 for A.
uint8_t JogSwitchBit(int code);

// The limit-switch override a jog keeps between presses.
struct JogOverride {
    bool requested = false;
    bool modeChanged = false;
};
enum class OverrideStep { None, Override, Release };
// Before a jog: Override (send mode 4 with the bit) when the move leaves a tripped switch and the
// mode is not yet changed; Release (send mode 1, 0) when an earlier override is to end.
OverrideStep DecideJogOverride(uint8_t switches, int code, JogOverride& state);
// On release of a jog button: true when mode (1, 0) must be sent.
bool ReleaseJogOverride(JogOverride& state);

// The closed limit switches among the switch inputs (set bit = switch open), each named with the
// jog that moves off it; empty when none is closed.
std::string LimitSwitchText(uint8_t switches);

// Angle step of the A jog from the text of the angle edit ("90°", "0.014°"): A steps.
int32_t AngleStepsFromText(const std::string& text);

// ---- jog distance ------------------------------------------------------------------------------
double MeanXYResolution(double rx, double ry);
// A preset tag (1, 10, 100, 1000, 5000, 10000) in motor steps of the mean resolution.
double JogPresetSteps(int tag, bool mm, double meanResolution);
// The edit text of a distance (inch).
std::string FormatJogDistance(double inch, bool mm, double meanResolution);
// A text of the edit to a distance in inch, clamped to one step .. 1 inch.
double ParseJogDistance(const std::string& text, bool mm, double meanResolution);
// Whether a preset button shows down for the distance.
bool JogPresetDown(int tag, double inch, bool mm, double meanResolution);
std::string JogStepCaption(double meanResolution);
// Captions of the presets 10000, 5000, 1000, 100, 10.
const char* JogPresetCaption(int tag, bool mm);

// ---- message panel -----------------------------------------------------------------------------
struct MessagePanelInputs {
    bool machineMode = false;
    bool spindleFault = false;
    bool switchesNotReady = false; // ready state 15
    bool emergencyStop = false;
    bool nozzleHolderCheck = false;
    bool nozzleChange = false;
    bool xayzHoming = false;
    bool machineOperation = false;
    bool zHoming = false;
    bool autofocus = false;
    bool paused = false;
    bool assistedRegistration = false;
    bool cabinetOpen = false;
    bool overTemperature = false;
};
struct MessagePanelContent {
    std::string text;
    uint32_t kinds = 0;
    bool show = false;
    int image = -1; // 0..3, -1 none
};
MessagePanelContent BuildMessagePanel(const MessagePanelInputs& in);

// ---- link events -------------------------------------------------------------------------------
// "%i.%i.%i.%03i" of a firmware version word.
std::string FirmwareVersionText(uint16_t word);
// The fatal text of an event code (1003, 1004, 1005); empty for others.
std::string LinkEventText(int code, intptr_t value);

// ---- run start ---------------------------------------------------------------------------------
// Why a run that drives the machine (a program, a placement or a dispensing run) may not start: a
// machine in emergency stop does not move, and one that is not homed would work in the wrong place.
enum class RunStartBlock { None, EmergencyStop, NotHomed };
RunStartBlock CheckRunStart(bool emergencyStop, bool homed);
// The operator's word on a refused start of the named run; empty for None.
std::string RunStartRefusalText(const std::string& run, RunStartBlock block);

// ---- popups --------------------------------------------------------------------------------------
// Why a machine command was not carried out outside CNC mode (the caption names the command).
std::string OutsideMachineModeText(const std::string& command);
// "  X = 0.0000  " with steps over the mean XY resolution, for every axis.
std::string CoordinatePopupText(const std::string& axis, int32_t steps, double rx, double ry);
// The position of the Home-Z offer: "(X%.3fmm, Y%.3fmm)" or "(X%.5f, Y%.5f)".
std::string HomeZOfferPosition(int32_t x, int32_t y, double rx, double ry, bool mm);
