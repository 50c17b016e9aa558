#pragma once
// What the link needs from the layers above it (main window, machine panel, program run, set-up
// block and firmware code). Those layers set the hooks at start-up; an unset hook does nothing and
// answers with the neutral value, so the link runs alone (tests, the simulator).
#include <cstdint>
#include <functional>
#include <string>

// Messages the link posts to the main window.
inline constexpr uint32_t UM_LINK_EVENT = 3131;
inline constexpr uint32_t UM_SETUP_BLOCK_READ = 3325;
inline constexpr uint32_t UM_FLASH_PARAMS_LOADED = 3254;
inline constexpr uint32_t UM_REFRESH_VIEW = 3328;
inline constexpr uint32_t UM_MAIN_COMMAND = 3355;
inline constexpr int MainCommandEmergencyStop = 26;
inline constexpr int MainCommandOverTemperature = 39;
inline constexpr int MainCommandSpeedModeChanged = 27;
inline constexpr int MainCommandSpeedButtons = 31;

// Link event codes (wParam of UM_LINK_EVENT).
inline constexpr int LinkEventTimeout = 1001;
inline constexpr int LinkEventBadReply = 1003;
inline constexpr int LinkEventNewerFirmware = 1004;
inline constexpr int LinkEventUpdateFailed = 1005;

struct LinkHooks {
    // Posts a message to the main window; false when there is no main window.
    std::function<bool(uint32_t message, intptr_t wParam, intptr_t lParam)> postMainMessage;
    // Main window state.
    std::function<bool()> isMachineMode;
    std::function<bool()> isProgramRunning;
    std::function<bool()> isShuttingDown;
    std::function<void()> setMainStopRequest;
    // Machine panel.
    std::function<void(int changed)> cabinetOpen;
    std::function<void()> cabinetClosed;
    std::function<void(int32_t x, int32_t y, int32_t z, int32_t a)> updatePositionReadout;
    std::function<void(uint8_t inputs)> reportLimitInputs;
    std::function<bool()> isLimitOverrideOn;
    // Machine API: one status poll, and the stop tests of its waits.
    std::function<void()> pollMachineStatus;
    std::function<bool()> isStopRequested;
    std::function<bool()> isEmergencyStopped;
    // Set-up block dialogues run by the link thread (codes 15 and 17) and the re-read of the block;
    // each answers true when it succeeded.
    std::function<bool()> readParameterBlock;
    std::function<bool()> writeParameterBlock;
    std::function<bool()> rereadSetupBlock;
    // Firmware update started by the reply reader; answers 0 on success, else the failure reason.
    std::function<int(uint16_t reportedWord)> runFirmwareUpdate;
    // Camera window (closed when the device is reopened), machine model name and parameter block
    // revision for the controller report.
    std::function<void()> closeCameraWindow;
    std::function<std::string()> machineModelName;
    std::function<int()> parameterBlockRevision;
    // Log console and tool usage accounting.
    std::function<void(const std::string& text)> ttyPost;
    std::function<void(int32_t lineNumber)> toolUsageLine;
    // The executed-line queue of the program run.
    std::function<void()> executedLinesLock;
    std::function<void()> executedLinesUnlock;
    std::function<int32_t()> executedLinesPeekSequence;
    // Pops the oldest entry into text and line number; false when empty.
    std::function<bool(std::string& text, int32_t& lineNumber)> executedLinesPop;
    std::function<int32_t(int32_t lineNumber, const std::string& text)> executedLinesPush;
    std::function<void()> executedLinesReset;
};

// The process-wide hooks; set them before StartControllerLink.
LinkHooks& GetLinkHooks();
