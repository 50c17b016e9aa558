/*
 * Turns raw message numbers and main sub-command numbers into handler kinds, without touching the
 * window. Private numbers are looked up in a dense table that the compiler fills from the sparse
 * route list, while system numbers are compared one by one. Whatever matches neither ends as
 * Default. Sub-commands skip the tables, because their enumerators carry the same numbers.
 * MessageKindName depends on the order of the enum instead.
 */
#include "mainwindow/MessageMap.h"

#include <array>

namespace {

// Both bounds are inclusive, which gives 3360 - 3131 + 1 = 230 slots. UM_V2_LINK_EVENT takes the
// last one, so a higher private number needs kLastPrivate raised with it.
constexpr uint32_t kFirstPrivate = 3131;
constexpr uint32_t kLastPrivate = 3360;

struct Route {
    uint32_t message;
    MessageKind kind;
};

// Every private number the main window handles or swallows; the rest of 3131..3360 is default.
constexpr Route kPrivateRoutes[] = {
    {UM_LINK_EVENT, MessageKind::LinkEvent},
    {platform::UM_RESTORE_WINDOW, MessageKind::RestoreWindow},
    {platform::UM_OPEN_PROJECT_REQUEST, MessageKind::OpenProjectRequest},
    {platform::UM_FW_UPDATE_BEGIN, MessageKind::FwUpdateBegin},
    {platform::UM_FW_UPDATE_PROGRESS, MessageKind::FwUpdateProgress},
    {platform::UM_FW_UPDATE_END, MessageKind::FwUpdateEnd},
    {UM_PROGRAM_STARTED, MessageKind::ProgramStarted},
    {UM_FLASH_PARAMS_LOADED, MessageKind::FlashParamsLoaded},
    {UM_VIDEO_FRAME, MessageKind::VideoFrame},
    {UM_VIDEO_ERROR, MessageKind::VideoError},
    {3301, MessageKind::Swallowed},
    {3302, MessageKind::Swallowed},
    {3303, MessageKind::Swallowed},
    {UM_SETUP_BLOCK_READ, MessageKind::SetupBlockRead},
    {UM_CLOSE_VIDEO, MessageKind::CloseVideo},
    {UM_REFRESH_VIEW, MessageKind::RefreshView},
    {UM_IMPORT_GERBER_PNP, MessageKind::ImportGerberPnp},
    {UM_CLEAR_STATUS_HINT, MessageKind::ClearStatusHint},
    {UM_AFR_EXECUTE, MessageKind::AfrExecute},
    {UM_AFR_COMMAND, MessageKind::AfrCommand},
    {UM_UPDATE_MACHINE_BUTTONS, MessageKind::UpdateMachineButtons},
    {UM_AFR_RESULT, MessageKind::AfrResult},
    {3342, MessageKind::Swallowed},
    {UM_MACHINING_WINDOW_CHANGED, MessageKind::Swallowed},
    {UM_DEFERRED_HOME, MessageKind::DeferredHome},
    {3345, MessageKind::Swallowed},
    {UM_AUTOFOCUS, MessageKind::Autofocus},
    {UM_AFTER_RUN_ACTIONS, MessageKind::AfterRunActions},
    {3348, MessageKind::Swallowed},
    {3349, MessageKind::Swallowed},
    {3350, MessageKind::Swallowed},
    {3351, MessageKind::Swallowed},
    {UM_JOG_STEP, MessageKind::JogStep},
    {UM_SERVICE_LIGHTS, MessageKind::ServiceLights},
    {UM_MAIN_COMMAND, MessageKind::MainCommand},
    {UM_V2_FW_UPDATE_BEGIN, MessageKind::V2FwUpdateBegin},
    {UM_V2_FW_UPDATE_PROGRESS, MessageKind::V2FwUpdateProgress},
    {UM_V2_FW_UPDATE_END, MessageKind::V2FwUpdateEnd},
    {UM_V2_LINK_EVENT, MessageKind::V2LinkEvent},
};

// One table over the whole private range, built once.
constexpr std::array<MessageKind, kLastPrivate - kFirstPrivate + 1> MakePrivateTable() {
    std::array<MessageKind, kLastPrivate - kFirstPrivate + 1> table{};
    // Numbers without a route must read as Default, so every slot is set before the routes go in.
    for (auto& k : table)
        k = MessageKind::Default;
    // The slot is the distance from the first private number: UM_PROGRAM_STARTED, 3244, lands in
    // slot 113. If a number is listed twice, the later route wins.
    for (const Route& r : kPrivateRoutes)
        table[r.message - kFirstPrivate] = r.kind;
    return table;
}
// Being constexpr, the table is computed during compilation. A route outside the private range
// would index past the array and stop the build.
constexpr auto kPrivateTable = MakePrivateTable();

} // namespace

MessageKind RouteMainMessage(uint32_t message) {
    // 535 separates the two groups of system numbers: those in the switch end at 282, while power
    // broadcast and device change are 536 and 537. The private range lies wholly above it, so its
    // bounds are tested in this branch only.
    if (message > 535) {
        if (message >= kFirstPrivate && message <= kLastPrivate)
            return kPrivateTable[message - kFirstPrivate];
        if (message == SysPowerBroadcast)
            return MessageKind::PowerBroadcast;
        if (message == SysDeviceChange)
            return MessageKind::DeviceChange;
        return MessageKind::Default;
    }
    switch (message) {
    case SysQueryEndSession:
        return MessageKind::QueryEndSession;
    case SysEndSession:
        return MessageKind::EndSession;
    case SysInitMenu:
        return MessageKind::Swallowed;
    case SysGesture:
        return MessageKind::Gesture;
    case SysGestureNotify:
        return MessageKind::GestureNotify;
    default:
        return MessageKind::Default;
    }
}

// The range test must come before the cast. The enum is stored in eight bits, so an unchecked 257
// would turn into 1 and run another command. The four excluded values have no enumerator; a new
// sub-command on one of them needs both the enum and this condition changed.
MainCommandKind RouteMainCommand(intptr_t sub) {
    if (sub < 1 || sub > 44 || sub == 5 || sub == 8 || sub == 10 || sub == 11)
        return MainCommandKind::None;
    return static_cast<MainCommandKind>(sub);
}

std::string_view MessageKindName(MessageKind kind) {
    // The names stand in the order of MessageKind, which numbers its values from 0: RestoreWindow
    // is 9 and finds the tenth entry. A kind inserted in the enum must be inserted here at the
    // same place, or the names after it shift by one.
    static constexpr std::string_view names[] = {"Default",
                                                 "Swallowed",
                                                 "QueryEndSession",
                                                 "EndSession",
                                                 "Gesture",
                                                 "GestureNotify",
                                                 "PowerBroadcast",
                                                 "DeviceChange",
                                                 "LinkEvent",
                                                 "RestoreWindow",
                                                 "OpenProjectRequest",
                                                 "FwUpdateBegin",
                                                 "FwUpdateProgress",
                                                 "FwUpdateEnd",
                                                 "ProgramStarted",
                                                 "FlashParamsLoaded",
                                                 "VideoFrame",
                                                 "VideoError",
                                                 "SetupBlockRead",
                                                 "CloseVideo",
                                                 "RefreshView",
                                                 "ImportGerberPnp",
                                                 "ClearStatusHint",
                                                 "AfrExecute",
                                                 "AfrCommand",
                                                 "UpdateMachineButtons",
                                                 "AfrResult",
                                                 "DeferredHome",
                                                 "Autofocus",
                                                 "AfterRunActions",
                                                 "JogStep",
                                                 "ServiceLights",
                                                 "MainCommand",
                                                 "V2FwUpdateBegin",
                                                 "V2FwUpdateProgress",
                                                 "V2FwUpdateEnd",
                                                 "V2LinkEvent"};
    const auto i = static_cast<size_t>(kind);
    // A value past the last name yields "?" instead of reading beyond the array.
    return i < std::size(names) ? names[i] : "?";
}
