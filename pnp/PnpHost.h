#pragma once
// What the pick-and-place job logic asks of the window around it. The pick, place, seek, move and
// run code lives here, headless; the main window (or a test) fills these hooks at start-up. Every
// hook has a harmless default, so the job logic runs without a window: no camera window, no
// component panel, messages only logged.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct PnpHost {
    // ---- window and modes ----------------------------------------------------------------------
    std::function<bool()> machineMode = [] { return true; };
    // Repaint of the desk view and its markers.
    std::function<void()> requestRepaint = [] {};
    // TFormCNC::UpdateControlStates.
    std::function<void()> updateControlStates = [] {};
    std::function<void(int32_t rate)> showPlacementRate = [](int32_t) {};
    // The camera-area cache of the main timer is forgotten, so the next tick tests and sends again.
    std::function<void()> resetCameraAreaCache = [] {};
    // ShowMachineMessageBox (text, caption, style); returns the button.
    std::function<int(const std::string& text, const std::string& caption, int style)> messageBox =
        [](const std::string&, const std::string&, int) { return 0; };
    // Asked before a run starts, with the run's name: false when it may not start now (the window
    // says why, and offers the homing a run needs).
    std::function<bool(const std::string& run)> confirmRunStart = [](const std::string&) { return true; };
    // ShowPopupMessage (text, icon, milliseconds).
    std::function<void(const std::string& text, int icon, int ms)> popup = [](const std::string&, int, int) {
    };

    // The machining windows of the desk: how many, and whether a board point (machine inch) lies
    // inside one of them.
    std::function<int()> machiningWindowCount = [] { return 0; };
    std::function<bool(double x, double y)> insideMachiningWindows = [](double, double) { return true; };

    // ---- cameras ---------------------------------------------------------------------------------
    std::function<bool()> cameraWindowOpen = [] { return false; };
    // "Use Bottom Camera".
    std::function<bool()> useBottomCamera = [] { return false; };
    // Switches the camera window to the top (0) or bottom (1) camera; with move, the head goes
    // where that camera looks at the nozzle (bottom: over the bottom camera at z, or at the
    // current Z when z is kPositionNotSet). False when the switch failed.
    std::function<bool(int camera, bool move, int32_t z)> activateCamera = [](int, bool, int32_t) {
        return false;
    };
    // Z of the top camera's focus height in steps; kPositionNotSet when not known.
    std::function<int32_t()> topCameraFocusZ = [] { return int32_t(0xC0000000u); };
    // MoveZToTopCameraFocus / MoveToSafeZ of the camera window.
    std::function<bool()> moveZToTopCameraFocus = [] { return true; };
    std::function<bool()> moveToSafeZ = [] { return true; };
    // Shows the camera view in the main window (or hides it).
    std::function<void(bool show)> showCameraView = [](bool) {};
    // Shows or hides a component image slot (0 template, 1 top, 2 bottom) and its label text.
    std::function<void(int slot, bool show)> showComponentSlot = [](int, bool) {};
    // The camera points marked with "Add Point" (inch); BackToPickup uses their mean when no pick
    // has taken place yet.
    std::function<std::vector<std::pair<double, double>>()> markedCameraPoints = [] {
        return std::vector<std::pair<double, double>>{};
    };
    // The "Detect objects" display (TntSpeedButtonDebugPCT).
    std::function<void(bool on)> setDetectObjectsDisplay = [](bool) {};
    // The component-display buttons after ShowComponentBody changed.
    std::function<void()> updateComponentDisplayButtons = [] {};
    // The setting "CheckComponentDimensions" (the free-style run switches it on once it knows the
    // size of its component).
    std::function<void(bool on)> setCheckComponentDimensions = [](bool) {};

    // ---- component panel -------------------------------------------------------------------------
    std::function<bool()> panelExists = [] { return false; };
    // TFormFilterPNP::PrepareSelectedComponent (centre camera).
    std::function<bool(bool centreCamera)> prepareSelectedComponent = [](bool) { return false; };
    // TFormFilterPNP::SetSelectedState.
    std::function<bool(int32_t state)> setSelectedState = [](int32_t) { return false; };
    std::function<bool()> selectNextNotMounted = [] { return false; };
    // The focused designator of the panel's list; empty when none.
    std::function<std::string()> focusedDesignator = [] { return std::string(); };
    std::function<bool()> moveToLastComponent = [] { return false; };
    // RefreshPnpSelection: the panel's selection handler runs again.
    std::function<void()> refreshPnpSelection = [] {};
    // The designator items a run started now would visit, in order: the focused one, and unless
    // focusedOnly every one not mounted after it.
    std::function<std::vector<std::string>(bool focusedOnly)> runItems = [](bool) {
        return std::vector<std::string>{};
    };
    // Lengths are shown in millimetres.
    std::function<bool()> unitsMm = [] { return false; };

    // ---- reel strip --------------------------------------------------------------------------
    // ReelStrip::GetFreePocket of the main window's current strip: the k-th free pocket's index,
    // desk position (inch) and strip angle (radian); -1 when there is none (or no strip).
    std::function<int32_t(int32_t k, double& x, double& y, double& angle)> getFreePocket =
        [](int32_t, double&, double&, double&) { return -1; };
    // Marks pocket i of the current strip used (its part was picked); false when the strip cannot
    // (none, or no such pocket).
    std::function<bool(int32_t i)> markPocketUsed = [](int32_t) { return false; };
    // Marks pocket i full again: the part picked from it was put back.
    std::function<bool(int32_t i)> markPocketFull = [](int32_t) { return false; };
    // The first-pocket-reached flag of the reel teaching.
    std::function<void(bool)> setFirstPocketReached = [](bool) {};

    // ---- nozzle calibration ----------------------------------------------------------------------
    // Switches the fiducial registration mode off when it is on.
    std::function<void()> leaveFiducialRegistration = [] {};
    // Picks the component without returning, switches to the bottom camera and runs the bottom-camera
    // calibration dialog until it closes; true when the bottom camera's profile was saved.
    std::function<bool()> runBottomCameraCalibration = [] { return false; };
    // The setting "Text2Speech2": results are spoken.
    std::function<bool()> speechOn = [] { return false; };
};

// The one host of the process.
PnpHost& Pnp();
