#pragma once
// The main window's message map: every private message number (3131..3360), the system messages
// it intercepts, and the sub-commands of UM_MAIN_COMMAND, each routed to one handler kind. The
// window's dispatch switches on the kind; the routing itself is plain data, testable headless.
#include "machine/link/LinkHooks.h"
#include "platform/Messages.h"

#include <cstdint>
#include <string_view>

// Private message numbers of the main window besides those its senders below define
// (UM_LINK_EVENT, UM_SETUP_BLOCK_READ, UM_MAIN_COMMAND, UM_FLASH_PARAMS_LOADED, UM_REFRESH_VIEW;
// the hand-over and firmware-update numbers of platform/Messages.h).
enum : uint32_t {
    UM_PROGRAM_STARTED = 3244,
    UM_VIDEO_FRAME = 3294,
    UM_VIDEO_ERROR = 3295,
    UM_CLOSE_VIDEO = 3327,
    UM_IMPORT_GERBER_PNP = 3331,
    UM_CLEAR_STATUS_HINT = 3332,
    UM_AFR_EXECUTE = 3338,
    UM_AFR_COMMAND = 3339,
    UM_UPDATE_MACHINE_BUTTONS = 3340,
    UM_AFR_RESULT = 3341,
    UM_MACHINING_WINDOW_CHANGED = 3343,
    UM_DEFERRED_HOME = 3344,
    UM_AUTOFOCUS = 3346,
    UM_AFTER_RUN_ACTIONS = 3347,
    UM_JOG_STEP = 3353,
    UM_SERVICE_LIGHTS = 3354,
    UM_V2_FW_UPDATE_BEGIN = 3357,
    UM_V2_FW_UPDATE_PROGRESS = 3358,
    UM_V2_FW_UPDATE_END = 3359,
    UM_V2_LINK_EVENT = 3360,
};

// System messages the map intercepts (their numbers as the window protocol has them).
enum : uint32_t {
    SysQueryEndSession = 17,
    SysEndSession = 22,
    SysInitMenu = 278,
    SysGesture = 281,
    SysGestureNotify = 282,
    SysPowerBroadcast = 536,
    SysDeviceChange = 537,
};

enum class MessageKind : uint8_t {
    Default, // the class library's handling (nothing for a private number)
    Swallowed,
    QueryEndSession,
    EndSession,
    Gesture,
    GestureNotify,
    PowerBroadcast,
    DeviceChange,
    LinkEvent,
    RestoreWindow,
    OpenProjectRequest,
    FwUpdateBegin,
    FwUpdateProgress,
    FwUpdateEnd,
    ProgramStarted,
    FlashParamsLoaded,
    VideoFrame,
    VideoError,
    SetupBlockRead,
    CloseVideo,
    RefreshView,
    ImportGerberPnp,
    ClearStatusHint,
    AfrExecute,
    AfrCommand,
    UpdateMachineButtons,
    AfrResult,
    DeferredHome,
    Autofocus,
    AfterRunActions,
    JogStep,
    ServiceLights,
    MainCommand,
    V2FwUpdateBegin,
    V2FwUpdateProgress,
    V2FwUpdateEnd,
    V2LinkEvent,
};

// The handler kind of a message number.
MessageKind RouteMainMessage(uint32_t message);
std::string_view MessageKindName(MessageKind kind);

// UM_MAIN_COMMAND sub-commands 1..44; None for 5, 8, 10, 11 and any value outside 1..44.
enum class MainCommandKind : uint8_t {
    None,
    RebuildDispenserAndPnpPanel = 1,
    RebuildDispenserPrograms = 2,
    InvalidateView = 3,
    ShowZoom = 4,
    RefreshObjectsAndPnpLists = 6,
    RefreshPnpPanel = 7,
    LeaveEmergencyStop = 9,
    HomeXA = 12,
    CameraAutofocus = 13,
    HoleCentringStep = 14,
    CameraLayout = 15,
    ShowBoardSide = 16,
    DeviceChange = 17,
    DriverInstallResult = 18,
    HidePnpPanel = 19,
    FreeStyleStep = 20,
    UpdateControlStates = 21,
    ShowCameraView = 22,
    RestartCameraView = 23,
    RefreshMountStates = 24,
    CameraAngleStep = 25,
    EmergencyStopForgetZ = 26,
    LayoutAndNozzleStrip = 27,
    ProgramRunButtons = 28,
    RefreshPositionReadouts = 29,
    ReloadReelTypes = 30,
    SpeedModeCaption = 31,
    SyncBottomCameraBoxes = 32,
    ApplyLightLevel = 33,
    EdgeModeButtons = 34,
    CameraCountPanel = 35,
    VideoScale = 36,
    CursorReadout = 37,
    RotateVideo = 38,
    OverTemperature = 39,
    AutoSaveProject = 40,
    CameraAngleCalibration = 41,
    ResetPlacementCounter = 42,
    SeekObjectTwice = 43,
    ClearProgramMemo = 44,
};
MainCommandKind RouteMainCommand(intptr_t subCommand);
