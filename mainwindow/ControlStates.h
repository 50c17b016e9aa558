#pragma once
// The enabling rules of the main window: which controls and menu items are enabled, pressed
// (checked), visible, or which item a selector shows, for a given machine and job state. Plain
// functions from a state record to a list of (control name, settings); the window applies the list
// to its widgets and actions by object name, writing only values that differ. The same rules decide
// whether a command may run at the moment an entry (a button, a menu's or a popup's entry, a key)
// triggers it: every entry that reaches a command asks them.
#include "project/FiducialTransforms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ControlInputs {
    // Machine and job.
    bool machineMode = false;
    int objects = 0;
    int pnpMode = 0;  // -1 none, 0 set-up, 1 free-style, 2 reel-type, 3 manual
    int workMode = 0; // 0 placement; the machining modes of the side buttons otherwise
    bool operation = false;
    bool emergencyStop = false;
    bool paused = false;
    bool busy = false; // the motion layer's busy flag
    bool homing = false;
    bool programRunning = false;
    bool runFinishing = false;
    bool messageBoxOpen = false;
    bool nozzleChange = false;
    bool nozzleHolderCheck = false;
    bool registrationBusy = false;
    bool cameraProcedure = false;
    bool bottomCamera = false;
    bool cameraWindow = false;
    bool cameraViewShown = false;
    bool cameraObject = false;
    bool cameraControlOpen = false;
    bool cameraEnabled = true;        // "Video"
    bool bottomCameraProfile = false; // a bottom camera is set up: "Use Bottom Camera" offered
    bool activeCamera = false;
    bool cameraInView = false;
    bool dispenserOption = false;
    int dispenserView = 0; // 0 none, 1 top, 2 bottom
    bool freeStyleRun = false, reelTypeRun = false, singleStepRun = false;
    bool dispenserWizardWork = false; // the dispenser wizard's surface search, test dots or measuring
    bool serviceMode = false;
    uint8_t jogDirections = 0; // bit 0 X-, 1 Y-, 2 X+, 3 Y+, 4 Z-, 6 Z+
    bool pauseLock = false;
    bool languageForced = false;
    bool servoX = false, servoY = false;
    bool componentPanel = false;
    // The panel's run test: one selected designator, not mounted, and a calibrated nozzle.
    bool canRunComponent = false;
    // Why a free-style (or single-step) run and a reel-type run cannot start; empty when they can.
    std::string componentRunRefusal = "the component panel is not open";
    std::string reelRunRefusal = "the component panel is not open";
    bool reelStrip = false;
    bool reelTypeBox = false; // the reel-type box is offered (the reel-type mode)
    bool selectTool = false;
    bool measureTool = false;
    bool setupBlockRead = false;
    bool controllerOnline = false;
    bool controllerConnected = false;
    bool splashShown = false;
    int controllerBusyLevel = 0;
    uint8_t readyBits = 0;
    uint8_t controllerFlags = 0;
    bool vacuumOn = false; // both vacuum outputs as the program last set them
    bool pasteLayerTop = false, pasteLayerBottom = false;
    bool boardLayers = false; // a layer that is not a paste layer
    bool fiducialRegistrationMode = false;
    bool backStepAvailable = false;
    bool runWithoutPreview = false;
    bool chaseSpindle = false, chaseCamera = false, scrollInView = false;
    bool limitActive = false; // one of X-, Y-, X+, Y+, Z+ or the further input
    bool homeZAllowedHere = true;
    bool enableHomeZ = false;
    bool squarenessActive = false;
    bool secondLinkSelected = false, secondLinkOpen = false;
    bool componentMarks = false;
    int components = 0, topComponents = 0, bottomComponents = 0;
    bool canUndo = false, canRedo = false;
    // View and options.
    uint32_t viewFlags = 0x10000;
    int viewSides = 3; // bit 0 top, bit 1 bottom
    int viewSideOrder = 0;
    bool flatButtons = false, voice = false, showOrigin = true, exportDesignators = false;
    char temperature = 'C';
    int unitsMm = 0;
    bool translationDisabled = false;
    bool gestureReady = false;
    int maxTouches = 0;
    bool rotateStep15 = true;
    bool englishBuiltIn = true, japaneseBuiltIn = false;
    std::string language = "EN";
    // Context menu.
    double fiducialHoleIn = 0.0394, fiducialThroughHoleIn = 0.0394, fiducialPadIn = 0.06;
    int screenRotation = 0;
    bool zoomInEnabled = true, zoomOutEnabled = true;
    bool cameraCalibrated = false;
    int selected = 0; // selected objects
    // The desk popup's items that follow the registration and the point it opened at, as it last
    // opened; whether the camera's focus height is known.
    DeskPopupStates deskPopup;
    bool cameraFocusKnown = false;
};

struct ControlSetting {
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<bool> visible;
    std::optional<int> index;
    std::optional<std::string> caption;
    // Said after the control's own tooltip: why it is grey (empty: nothing to add).
    std::optional<std::string> greyReason;
    bool operator==(const ControlSetting&) const = default;
};

struct ControlStates {
    std::vector<std::pair<std::string, ControlSetting>> items;
    // Later rules for the same control refine earlier ones.
    ControlSetting& Set(const std::string& name);
    // The merged setting of a control (empty when no rule names it).
    ControlSetting Get(const std::string& name) const;
};

// Machine mode on and any job, wait or motion activity; never outside machine mode.
bool IsOccupied(const ControlInputs& in);
int GetViewSideComboIndex(int viewSides, int sideOrder);
int GetDrawOrderComboIndex(uint32_t viewFlags);

// Editing, project, camera and pick-and-place controls.
void ComputeControlStates(const ControlInputs& in, ControlStates& out);
// The machine panel: jog, run, stop, park, camera and output buttons.
void ComputeMachineButtons(const ControlInputs& in, ControlStates& out);
// Items of the popup main menu as it opens.
void ComputeMainMenuStates(const ControlInputs& in, ControlStates& out);
// The desk view's context menu: the rules that need no object under the mouse (the selection
// count comes from the inputs), with the captions that carry units and the screen rotation.
void ComputeContextMenuStates(const ControlInputs& in, ControlStates& out);
// The desk view's machine popup: the registration's items as the popup's point gives them, and
// every entry that moves the objects, changes a mode a run uses or drives the machine grey while
// the machine works.
void ComputeMachinePopupStates(const ControlInputs& in, ControlStates& out);
// The commands a run holds that entries outside the window's own menus reach: the camera
// window's popup and keys, the console's popup, the component lists' popups. Grey saying why
// while the machine works.
void ComputeRunHeldCommands(const ControlInputs& in, ControlStates& out);
// Every rule above, one list: what an entry asks as it shows or triggers its command.
void ComputeCommandStates(const ControlInputs& in, ControlStates& out);
// Board cursor id (11002..11009).
int ChooseBoardCursor(const ControlInputs& in, bool ctrlHeld, bool rubberBand, bool machiningWindowDraw,
                      bool machiningWindowSelect);
