#include "machine/link/ControllerLink.h"

#include "base/FloatingPoint.h"
#include "base/LockedValue.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/UsbDiscovery.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/Wakeups.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

LockedValue<LinkConfig> Config;
platform::Thread LinkThread;

using platform::SleepMs;

// The pause between status rounds while the machine is at rest: the readouts do not move, and a
// stop or a switch the controller reports is still seen within it, while each round wakes the
// link thread (and on a laptop its battery) for nothing.
constexpr int RestPollMs = 40;

uint32_t Now() {
    return GetTicks2ms();
}

bool TickPassed(uint32_t deadline) {
    return int32_t(Now() - deadline) > 0;
}

bool HookMachineMode() {
    auto& h = GetLinkHooks();
    return h.isMachineMode && h.isMachineMode();
}

bool HookProgramRunning() {
    auto& h = GetLinkHooks();
    return h.isProgramRunning && h.isProgramRunning();
}

// Sets the settled idle state [L]; its ends are counted so that a moment of it is not lost between
// two looks.
void SetSettledIdle(LinkState& s, bool settled) {
    if (s.settledIdle && !settled)
        s.settledIdleEnds.fetch_add(1);
    s.settledIdle = settled;
}

// Counts a frame sent without a reply yet and forgets the motion-done and idle state.
void NoteFrameSent() {
    LinkState& s = Link();
    s.pendingFrames.fetch_add(1);
    s.motionDone = false;
    LinkLockGuard g;
    s.idle = false;
}

void DropPendingMotion() {
    LinkState& s = Link();
    LinkLockGuard g;
    s.fifo.Clear();
    s.pendingBytes = 0;
}

} // namespace

LinkHooks& GetLinkHooks() {
    static LinkHooks hooks;
    return hooks;
}

LinkState& Link() {
    static LinkState state;
    return state;
}

LinkLockGuard::LinkLockGuard() {
    EnterLinkLock();
}
LinkLockGuard::~LinkLockGuard() {
    LeaveLinkLock();
}

void SetLinkConfig(const LinkConfig& config) {
    LinkConfig kept = config;
    kept.powerDownTimeoutSec = std::clamp(kept.powerDownTimeoutSec, 5, 3888000);
    Config.Set(kept);
}

LinkConfig GetLinkConfig() {
    return Config.Get();
}

void LoadControllerIdsFromSettings() {
    const auto read = [](const char* key, uint16_t fallback) {
        const int v = ReadMainIniInt(ControllerIds::SettingsSection, key, fallback);
        return v > 0 && v <= 0xFFFF ? uint16_t(v) : fallback;
    };
    Config.With([&](LinkConfig& c) {
        c.vendorId = read(ControllerIds::VendorIdKey, ControllerIds::VendorId);
        c.productId = read(ControllerIds::ProductIdKey, ControllerIds::ProductId);
    });
}

// ---- wire transfers ----------------------------------------------------------------------------

int UsbWriteFrame(const uint8_t* payload, int length, int timeoutMs, bool repeat) {
    LinkState& s = Link();
    std::lock_guard dev(s.deviceMutex);
    if (!s.device)
        return -1;
    if (length < 0 || length + 3 > wire::MaxTransfer)
        return -2;
    if (timeoutMs < 0)
        timeoutMs = wire::DefaultWriteTimeoutMs;
    uint8_t frame[wire::MaxTransfer + 3] = {};
    const uint16_t counter = repeat ? s.counter.Current() : s.counter.Advance();
    const uint16_t word = repeat ? uint16_t(counter | wire::RepeatFlag) : counter;
    wire::EncodeFrame(frame, std::span<const uint8_t>(payload, size_t(length)), word);
    s.lastCounterSent = counter;
    int result = s.device->BulkWrite(wire::OutEndpoint, frame, length + 3, timeoutMs);
    if (result >= 0)
        return result - 3;
    for (int attempt = 3; attempt >= 0; --attempt) {
        s.writeErrors.fetch_add(1);
        LogPrintf("VkCNC9 usb timeout write #%i (E%i) Time:%i ms\n", attempt, result,
                  int(platform::SystemTickMs()));
        if (attempt == 0)
            break;
        if (attempt == 3)
            s.device->ResetEndpoint(wire::OutEndpoint);
        frame[2] |= 0x80; // the retry is a repeat
        result = s.device->BulkWrite(wire::OutEndpoint, frame, length + 3, timeoutMs);
        if (result >= 0)
            return result - 3;
    }
    LogPrintf("VkCNC9 usb reset (W)\n");
    if (s.device)
        s.device->Reset();
    return result;
}

int SendSyncFrame() {
    uint8_t packet[wire::SyncLength];
    wire::BuildSubPacketHead(packet, sizeof packet, wire::SyncLength, wire::CmdStatus, 0);
    const int r = UsbWriteFrame(packet, sizeof packet, -1, false);
    NoteFrameSent();
    return r;
}

int UsbReadFrame(uint8_t* buffer, int length, int timeoutMs) {
    LinkState& s = Link();
    std::lock_guard dev(s.deviceMutex);
    const int want = std::min(length, wire::MaxTransfer);
    if (want > 0)
        std::memset(buffer, 0, size_t(want));
    if (!s.device)
        return -1;
    if (timeoutMs < 0)
        timeoutMs = wire::DefaultReadTimeoutMs;
    int result = 0;
    for (int attempt = 3; attempt >= 1; --attempt) {
        result = s.device->BulkRead(wire::InEndpoint, buffer, want, timeoutMs);
        if (result >= 0)
            return result;
        int pending = 0;
        {
            LinkLockGuard g;
            pending = s.pendingBytes;
        }
        LogPrintf("VkCNC9 usb timeout read #%i (E%i) Time:%i ms (buf:%i)\n", attempt, result,
                  int(platform::SystemTickMs()), pending);
        if (attempt == 1)
            break;
        if (attempt == 3)
            s.device->ResetEndpoint(wire::InEndpoint);
        SendSyncFrame();
    }
    s.readErrors.fetch_add(1);
    return result;
}

// ---- life --------------------------------------------------------------------------------------

void PostLinkEvent(int code, intptr_t value) {
    // Every event is a failure or a change of the link that the waits look at.
    platform::WakeWaiters();
    auto& h = GetLinkHooks();
    if (!h.postMainMessage)
        return;
    Link().eventsPosted.fetch_add(1);
    h.postMainMessage(UM_LINK_EVENT, code, value);
}

bool IsMotionFifoEmpty() {
    LinkState& s = Link();
    LinkLockGuard g;
    return !s.fifoExists || s.fifo.Count() == 0;
}

void ClearLinkBlockFlag() {
    Link().linkFailed = 0;
    NotifyLinkChange();
}

void NotifyLinkChange() {
    LinkState& s = Link();
    // Taken so that a waiter between its test and its wait does not miss the change.
    { std::lock_guard lock(s.changeMutex); }
    s.changed.notify_all();
}

bool WaitForLinkChange(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    LinkState& s = Link();
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(s.changeMutex);
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        // In slices: not every writer of the flags notifies.
        s.changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
    }
    return true;
}

void PostLinkWork() {
    Link().workPosted.fetch_add(1);
    NotifyLinkChange();
}

void LowerReopenCounter() {
    --Link().reopenCounter;
    NotifyLinkChange();
}

uint32_t GetStatusSerial() {
    return Link().statusSerial.load();
}

bool IsControllerConnected() {
    LinkState& s = Link();
    return s.deviceOpen && s.fifoExists;
}

bool IsControllerOffline() {
    return Link().linkFailed != 0 || !IsControllerConnected();
}

namespace {

// Applies a 'u' reply under the link lock; returns the changes the caller acts on after the lock.
struct StatusEffects {
    bool idle = false;
    bool positionChanged = false;
    int32_t x = 0, y = 0, z = 0, a = 0;
    bool emStopChanged = false;
    bool emStopNow = false;
    bool overTemperature = false;
    uint8_t ready = 0;
    uint8_t inputs = 0;
    bool wakeWaits = false;
};

// What the machine waits test of a status: idle and the controller's buffer (the busy level), the
// switches, stops, pause and the in-position and other flags. Positions are left out: they change
// all through a move and no wait ends on them alone.
bool WaitsMayEnd(const wire::ControllerStatus& before, bool idleBefore, const wire::ControllerStatus& after,
                 bool idleAfter) {
    return idleBefore != idleAfter || (before.bufferFill == 0) != (after.bufferFill == 0) ||
           before.motionDone != after.motionDone || before.inputs != after.inputs ||
           before.emergencyStop != after.emergencyStop || before.pause != after.pause ||
           before.servoState != after.servoState || before.state != after.state ||
           before.flags != after.flags || before.outputFlags != after.outputFlags;
}

StatusEffects ApplyStatus(const uint8_t* reply) {
    LinkState& s = Link();
    StatusEffects fx;
    LinkLockGuard g;
    wire::ControllerStatus st;
    wire::DecodeStatus(std::span<const uint8_t>(reply, wire::StatusLength), st);
    const double rx = s.encoder.rx, ry = s.encoder.ry;
    s.encoder.square.Inverse(st.x, st.y, rx, ry);
    s.encoder.square.InverseEncoder(st.encoderX, st.encoderY);
    std::memcpy(s.statusCopy, reply, wire::StatusLength);
    wire::PutI32(s.statusCopy + 28, st.encoderX);
    wire::PutI32(s.statusCopy + 32, st.encoderY);
    const bool pauseBefore = s.paused;
    // The idle flag as the waits last saw it: a wait that cleared it to ask again is woken when it
    // comes back.
    const wire::ControllerStatus statusBefore = s.status;
    const bool idleBefore = s.idle;
    const uint8_t inputsBefore = s.lastInputs, servoBefore = s.lastServoState, flagsBefore = s.lastFlags;
    s.status = st;
    s.paused = st.pause != 0;
    s.curX = st.x;
    s.curY = st.y;
    s.curZ = st.z;
    s.curA = st.a;
    s.zSum += st.z;
    ++s.zCount;
    s.encX = st.encoderX;
    s.encY = st.encoderY;
    s.lastInputs = st.inputs;
    s.lastServoState = st.servoState;
    s.lastFlags = st.flags;
    s.motionDone = st.motionDone != 0;
    const bool queueEmpty = !s.queueExists || s.queue.Count() == 0;
    s.idle = s.fifoExists && !s.paused && st.motionDone != 0 && st.framesPending == 0 &&
             s.fifo.Count() == 0 && queueEmpty && s.pendingBytes == 0;
    if ((st.echo & 0x7FFF) != s.lastCounterSent) {
        s.staleAnswers.fetch_add(1);
        s.motionDone = false;
        s.idle = false;
        if (s.pendingFrames < 32766)
            s.pendingFrames.fetch_add(1);
    } else {
        // An older frame's answer says nothing about what the machine does now.
        SetSettledIdle(s, s.idle);
    }
    fx.wakeWaits = WaitsMayEnd(statusBefore, idleBefore, st, s.idle);
    fx.overTemperature = (st.outputFlags & wire::OutOverTemperature) != 0 && st.emergencyStop == 0;
    fx.idle = s.idle;
    fx.x = s.curX;
    fx.y = s.curY;
    fx.z = s.curZ;
    fx.a = s.curA;
    fx.positionChanged =
        fx.x != s.displayedX || fx.y != s.displayedY || fx.z != s.displayedZ || fx.a != s.displayedA;
    const bool emStop = st.emergencyStop != 0;
    fx.emStopChanged = emStop != s.emergencyStop;
    fx.emStopNow = emStop;
    fx.inputs = st.inputs;
    fx.ready =
        uint8_t((st.inputs & 0x20) | ((st.inputs & wire::ReadyInputMask) != wire::ReadyInputMask ? 0x10 : 0));
    s.readyByte = fx.ready;
    const bool spindleChanged = ((st.flags ^ flagsBefore) & wire::FlagSpindleFailure) != 0;
    if (pauseBefore != s.paused || fx.emStopChanged || inputsBefore != st.inputs ||
        servoBefore != st.servoState || spindleChanged)
        s.statusChanged = 1;
    return fx;
}

} // namespace

bool ReadControllerReply(uint8_t* buffer, int timeoutMs) {
    LinkState& s = Link();
    auto& hooks = GetLinkHooks();
    uint8_t reply[wire::MaxTransfer];
    const int n = UsbReadFrame(reply, wire::MaxTransfer, timeoutMs);
    if (n <= 0)
        return false;
    const wire::Reply r =
        wire::DecodeReply(std::span<const uint8_t>(reply, size_t(n)), ControllerIds::ControllerFirmwareWord);
    switch (r.kind) {
    case wire::ReplyKind::BadLength:
        s.linkFailed = 1;
        PostLinkEvent(LinkEventBadReply, 0);
        SleepMs(100);
        return false;
    case wire::ReplyKind::Dialogue:
        if (buffer && n <= wire::DialogueCopyMax) {
            std::memcpy(buffer, reply, size_t(n));
            return true;
        }
        return false;
    case wire::ReplyKind::IrTest:
        s.irResult = r.irResult ? 1 : 0;
        s.irReplyArrived = true;
        return false;
    case wire::ReplyKind::Ignored:
        return false;
    case wire::ReplyKind::Status:
    case wire::ReplyKind::OtherFirmware:
    case wire::ReplyKind::ShortStatus:
        break;
    }
    if (s.firmwareUpdateRunning) {
        s.statusReplies.fetch_add(1);
        return true;
    }
    if (r.kind == wire::ReplyKind::OtherFirmware) {
        LogPrintf("old_ver=%X new_ver=%X\n", r.firmwareWord, ControllerIds::ControllerFirmwareWord);
        if (r.firmwareWord < ControllerIds::ControllerFirmwareWord + 1) {
            const int reason = hooks.runFirmwareUpdate ? hooks.runFirmwareUpdate(r.firmwareWord) : 1;
            if (reason != 0) {
                s.linkFailed = 1;
                PostLinkEvent(LinkEventUpdateFailed, reason);
                SleepMs(100);
            }
        } else {
            s.linkFailed = 1;
            PostLinkEvent(LinkEventNewerFirmware, r.firmwareWord);
            SleepMs(100);
        }
        return false;
    }
    s.statusReplies.fetch_add(1);
    if (r.kind != wire::ReplyKind::Status)
        return false;
    const StatusEffects fx = ApplyStatus(reply);
    s.statusSerial.fetch_add(1);
    NotifyLinkChange();
    if (fx.overTemperature && hooks.postMainMessage)
        hooks.postMainMessage(UM_MAIN_COMMAND, MainCommandOverTemperature, 0);
    if (fx.idle && !HookProgramRunning()) {
        LinkLockGuard g;
        s.encoder.lastX = fx.x;
        s.encoder.lastY = fx.y;
        s.encoder.lastZ = fx.z;
        s.encoder.lastA = fx.a;
    }
    if (fx.positionChanged) {
        {
            LinkLockGuard g;
            s.displayedX = fx.x;
            s.displayedY = fx.y;
            s.displayedZ = fx.z;
            s.displayedA = fx.a;
        }
        if (hooks.updatePositionReadout)
            hooks.updatePositionReadout(fx.x, fx.y, fx.z, fx.a);
    }
    if (fx.emStopChanged) {
        {
            LinkLockGuard g;
            s.emergencyStop = fx.emStopNow;
            s.fifo.Clear();
            s.pendingBytes = 0;
        }
        if (fx.emStopNow) {
            if (hooks.setMainStopRequest)
                hooks.setMainStopRequest();
            // lParam 1: the controller stopped without being asked.
            if (hooks.postMainMessage)
                hooks.postMainMessage(UM_MAIN_COMMAND, MainCommandEmergencyStop,
                                      s.emergencyStopAsked ? 0 : 1);
        }
    }
    if (fx.wakeWaits)
        platform::WakeWaiters();
    if (fx.ready != 0 && !(hooks.isLimitOverrideOn && hooks.isLimitOverrideOn()) && HookProgramRunning() &&
        hooks.reportLimitInputs)
        hooks.reportLimitInputs(fx.inputs);
    if (buffer)
        std::memcpy(buffer, reply, size_t(n));
    return true;
}

// ---- the link thread ---------------------------------------------------------------------------

namespace {

// Builds the sub-packet of a queued command; 0 for codes that send nothing.
int BuildCommandPacket(const ControllerCommand& c, uint8_t* p) {
    LinkState& s = Link();
    const LinkConfig cfg = GetLinkConfig();
    const uint8_t wireCode = uint8_t(0x80 + c.code);
    switch (c.code) {
    case 1: {
        const int d = c.byteArg ? c.byteArg : 1;
        wire::BuildSubPacketHead(p, 64, wire::SettingsLength, wireCode, 0);
        const int32_t acc = wire::RateWord(c.intArgs[0] / d), accZ = wire::RateWord(c.intArgs[3] / d),
                      accA = wire::RateWord(c.intArgs[4] / d);
        const int32_t maxW = wire::RateWord(c.intArgs[1]), startW = wire::RateWord(c.intArgs[2]);
        double rx, ry;
        {
            LinkLockGuard g;
            rx = s.encoder.rx;
            ry = s.encoder.ry;
        }
        long esdd = std::lround((rx + ry) / 2.0 * cfg.esddInch * 0.03125);
        if (esdd == 0)
            esdd = 1;
        wire::PutI32(p + 6, acc);
        wire::PutI32(p + 10, accZ);
        wire::PutI32(p + 14, accA);
        wire::PutU16(p + 18, uint16_t(maxW));
        wire::PutU16(p + 20, uint16_t(startW));
        p[22] = 100;
        wire::PutI32(p + 23, cfg.powerDownTimeoutSec * 1000);
        wire::PutI32(p + 27, -99999999);
        wire::PutI32(p + 31, 99999999);
        wire::PutI32(p + 35, -cfg.yHomeOffsetSteps);
        wire::PutI32(p + 39, 99999999);
        wire::PutI32(p + 43, -99999999);
        wire::PutI32(p + 47, 99999999);
        p[51] = cfg.accelCoefficient;
        p[52] = uint8_t(std::clamp(esdd, 1L, 255L));
        p[53] = 35;
        p[54] = 50;
        LogPrintf("USB_WRITE VkSet_Acceleration_USB Acc:%i AccZ:%i AccA:%i Max:%i Srt:%i coef:%i ESDD:%i\r\n",
                  acc, accZ, accA, maxW * 4, startW * 4, p[51], p[52]);
        return wire::SettingsLength;
    }
    case 2:
    case 3:
        return wire::BuildSubPacketHead(p, 64, 6, wire::CmdStatus, 0);
    case 4:
    case 5:
    case 6:
        return wire::BuildSubPacketHead(p, 64, 10, wireCode, 0);
    case 7:
        wire::BuildSubPacketHead(p, 64, 8, wireCode, 0);
        p[6] = c.byteArg;
        s.emergencyStopAsked = c.byteArg != 0;
        return 8;
    case 8:
        wire::BuildSubPacketHead(p, 64, 23, wireCode, 0);
        for (int i = 0; i < 4; ++i)
            wire::PutI32(p + 6 + 4 * i, c.intArgs[i]);
        p[22] = uint8_t(c.intArgs[4]);
        return 23;
    case 9:
        wire::BuildSubPacketHead(p, 64, 7, wireCode, 0);
        p[6] = c.byteArg;
        return 7;
    case 11:
        wire::BuildSubPacketHead(p, 64, 10, wireCode, 0);
        p[7] = uint8_t(std::clamp(cfg.light1, 0, 255));
        p[8] = uint8_t(std::clamp(cfg.light2, 0, 255));
        p[9] = cfg.bottomCameraActive ? 1 : 0;
        if (cfg.bottomCameraActive)
            p[7] = 255;
        else
            p[8] = 255;
        return 10;
    case 13:
        wire::BuildSubPacketHead(p, 64, 8, wireCode, 0);
        p[6] = c.byteArg == 1 ? 1 : 0;
        p[7] = c.secondByteArg;
        return 8;
    case 33:
        return wire::BuildSubPacketHead(p, 64, 7, wireCode, 0);
    case 39:
        wire::BuildSubPacketHead(p, 64, 12, wireCode, 0);
        wire::PutU16(p + 8, c.testParam1);
        wire::PutU16(p + 10, c.testParam2);
        return 12;
    case 40: {
        double rx, ry;
        {
            LinkLockGuard g;
            rx = s.encoder.rx;
            ry = s.encoder.ry;
        }
        const double k = (rx + ry) / 2.0;
        const int32_t m = int32_t(std::floor(k * 0.0394 + 0.5));
        wire::BuildSubPacketHead(p, 64, 23, wireCode, 0);
        p[6] = c.byteArg;
        wire::PutI32(p + 7, -(cfg.xHomeOffsetSteps + m));
        wire::PutI32(p + 11, int32_t(std::floor(cfg.deskWidthInch * k + 0.5)) + m);
        wire::PutI32(p + 15, 0);
        wire::PutI32(p + 19, int32_t(std::floor(cfg.deskHeightInch * k + m + 0.5)));
        return 23;
    }
    case 49:
        wire::BuildSubPacketHead(p, 64, 10, wireCode, 0);
        wire::PutU16(p + 6, uint16_t(wire::RateWord(c.intArgs[0])));
        wire::PutU16(p + 8, uint16_t(c.intArgs[1]));
        return 10;
    case 54: {
        wire::BuildSubPacketHead(p, 64, 10, wireCode, 0);
        LinkLockGuard g;
        p[6] = s.auxOutputs[0];
        p[7] = s.auxOutputs[1];
        p[8] = s.auxOutputs[2];
        p[9] = s.auxOutputs[2];
        return 10;
    }
    case 56:
        wire::BuildSubPacketHead(p, 64, 7, wireCode, 0);
        p[6] = c.byteArg ? 1 : 0;
        return 7;
    case 57:
    case 58:
        wire::BuildSubPacketHead(p, 64, wire::ServoLength, wireCode, 0);
        wire::PutI32(p + 6, 8);
        wire::PutI32(p + 10, 50);
        wire::PutI32(p + 14, 25);
        wire::PutI32(p + 18, 1200);
        wire::PutI32(p + 22, c.byteArg ? 1 : 0);
        wire::PutI32(p + 26, 0);
        {
            const float one = 1.0f;
            std::memcpy(p + 30, &one, 4);
        }
        LogPrintf(c.code == 57 ? "EnableServoX: %s\r\n" : "EnableServoY: %s\r\n", c.byteArg ? "YES" : "NO");
        return wire::ServoLength;
    default:
        return 0;
    }
}

// Sends one queued command; true when the cycle counts it as sent.
bool SendQueuedCommand(const ControllerCommand& c) {
    LinkState& s = Link();
    auto& hooks = GetLinkHooks();
    if (c.code == 15 || c.code == 17) {
        bool ok = false;
        if (c.code == 15) {
            s.parameterReadRunning = true;
            ok = hooks.readParameterBlock && hooks.readParameterBlock();
            s.parameterReadRunning = false;
        } else {
            ok = hooks.writeParameterBlock && hooks.writeParameterBlock();
        }
        return !ok; // a dialogue that failed leaves the status round out
    }
    uint8_t packet[wire::MaxTransfer] = {};
    const int length = BuildCommandPacket(c, packet);
    if (length == 0)
        return false;
    const bool accepted = UsbWriteFrame(packet, length, -1, false) == length;
    if (c.code == 2 || c.code == 3 ||
        (accepted && (c.code == 4 || c.code == 5 || c.code == 6 || c.code == 7 || c.code == 9 ||
                      c.code == 11 || c.code == 33 || c.code == 49 || c.code == 54)))
        s.pendingFrames.fetch_add(1);
    if (accepted && (c.code == 1 || c.code == 2 || c.code == 3 || c.code == 8 || c.code == 13)) {
        s.motionDone = false;
        LinkLockGuard g;
        s.idle = false;
    }
    // Until the controller has answered after it, no status says what it made of the command (an
    // output switched, a mode taken): the machine waits ask again. Codes 2 and 3 only ask for the
    // status.
    if (accepted && c.code != 2 && c.code != 3) {
        LinkLockGuard g;
        SetSettledIdle(s, false);
    }
    if (accepted && c.code == 13)
        SleepMs(1);
    if (c.code == 56)
        return true;
    if (c.code == 33 || c.code == 39)
        return !accepted;
    if (c.code == 1 || c.code == 40)
        return !accepted;
    return accepted;
}

// Builds the sub-packet of the head segment at the end of the motion frame; 0 when it does not fit
// or the segment is not one the stream carries.
int PackSegment(const MotionSegment& m) {
    LinkState& s = Link();
    uint8_t* dst = s.motionFrame + s.pendingBytes;
    const int room = wire::MaxPayload - s.pendingBytes;
    switch (m.type) {
    case SegRapid:
    case SegFeed:
        return s.encoder.BuildLine(m.tag, m.x, m.y, m.z, m.a, m.rate, m.type == SegRapid, dst, room);
    case SegArcClockwise:
    case SegArcCounterClockwise:
        return s.encoder.BuildArc(m.tag, m.radius, m.startOffsetX, m.startOffsetY, m.endOffsetX, m.endOffsetY,
                                  m.rate, m.quadrant, m.type == SegArcClockwise, m.x, m.y, dst, room);
    case SegSync:
        return wire::BuildSyncSubPacket(m.tag, dst, room);
    case SegDispenser:
        return wire::BuildDispenserSubPacket(m.tag, m.outputValue != 0, dst, room);
    default:
        return 0;
    }
}

struct CycleState {
    bool linkWasDown = false;
    bool cabinetKnown = false;
    bool cabinetWasOpen = false;
    uint32_t windowStart = 0;
    int windowSegments = 0;
};

// The link thread's pause between cycles: it ends early when work is posted after `seen` or the
// thread is to stop, so a command or a status request goes out at once instead of after the pause.
// A command queued before `seen` that still waits (the cycle sent an older one) is not paused for
// either: its caller waits for it.
void PauseCycle(uint32_t seen, int ms) {
    LinkState& s = Link();
    if (s.queue.Count() > 0)
        return;
    // Whoever posts work or stops the thread notifies: no need to look again in slices.
    std::unique_lock lock(s.changeMutex);
    s.changed.wait_for(lock, std::chrono::milliseconds(ms),
                       [&s, seen] { return s.stop || s.workPosted != seen; });
}

void SendTwoSyncFrames() {
    {
        LinkLockGuard g;
        SetSettledIdle(Link(), false);
    }
    for (int i = 0; i < 2; ++i) {
        SendSyncFrame();
        SleepMs(1);
    }
}

void RunCycle(CycleState& cs) {
    LinkState& s = Link();
    auto& hooks = GetLinkHooks();
    int errors = 0;
    const uint32_t work = s.workPosted;
    if (s.linkFailed || !IsControllerConnected() || s.reopenCounter != 0) {
        WaitForLinkChange(
            [&s] { return s.stop || (!s.linkFailed && IsControllerConnected() && s.reopenCounter == 0); },
            20);
        cs.linkWasDown = true;
        return;
    }
    if (cs.linkWasDown) {
        if (s.deviceOpen)
            SendTwoSyncFrames();
        cs.linkWasDown = false;
    }
    bool haveSegments = false;
    uint16_t bufferFill = 0;
    uint8_t controllerState = 0;
    {
        LinkLockGuard g;
        int n = s.fifo.Count();
        if ((s.flushRequest || s.emergencyStop) && n > 0) {
            s.fifo.Clear();
            s.pendingBytes = 0;
            n = 0;
        }
        // Bytes of a frame that was packed but not accepted are motion too; without this they would
        // wait for the next push and the link would never report idle.
        haveSegments = n > 0 || s.pendingBytes > 0;
        bufferFill = s.status.bufferFill;
        controllerState = s.status.state;
    }
    const bool fifoWasEmpty = !haveSegments;
    const bool roomOk = bufferFill < wire::BufferFillLimit;
    bool commandSent = false;
    bool replyExpected = false;
    bool statusRound = false;
    bool atRest = false; // the status round found nothing moving, queued or pushed
    int pauseMs = 0;

    if (auto taken = s.queue.TakeOldestKeyed()) {
        commandSent = SendQueuedCommand(taken->command);
        // Counted before it leaves the queue: whoever sees it gone finds it in the count.
        s.commandsTaken.fetch_add(1);
        s.queue.DeleteKey(taken->key);
        s.statusDue = 0;
        NotifyLinkChange();
        // A queued status request is the status round's own frame: its answer is read now, not
        // after a pause and another request.
        if (commandSent && (taken->command.code == 2 || taken->command.code == 3)) {
            replyExpected = true;
            statusRound = true;
        }
    } else if (haveSegments && roomOk && controllerState == wire::StateAcceptsMotion) {
        int length = 0;
        bool repeat = false;
        uint8_t frame[wire::MaxPayload];
        {
            LinkLockGuard g;
            if (s.pendingBytes > 0) {
                repeat = true;
            } else {
                MotionSegment m;
                while (s.fifo.Peek(&m)) {
                    const int n = PackSegment(m);
                    if (n == 0)
                        break;
                    s.pendingBytes += n;
                    s.fifo.Pop();
                    ++cs.windowSegments;
                    if (s.pendingBytes > 60)
                        break;
                }
            }
            length = s.pendingBytes;
            std::memcpy(frame, s.motionFrame, size_t(length));
        }
        if (length > 0) {
            if (UsbWriteFrame(frame, length, -1, repeat) == length) {
                NoteFrameSent();
                bool drained = false;
                {
                    LinkLockGuard g;
                    SetSettledIdle(s, false);
                    s.pendingBytes = 0;
                    drained = s.fifo.Count() == 0;
                }
                replyExpected = true;
                // A wait for the motion FIFO to empty ends now, not at its next look.
                if (drained)
                    platform::WakeWaiters();
            } else {
                ++errors;
            }
        }
    } else {
        s.statusDue = 0;
    }

    const uint32_t now = Now();
    if (now - cs.windowStart >= 51) {
        s.segmentsPerSecond = int(int64_t(cs.windowSegments) * 500 / int64_t(now - cs.windowStart));
        cs.windowStart = now;
        cs.windowSegments = 0;
    }

    if (!commandSent && (s.statusDue == 0 || TickPassed(s.statusDue))) {
        bool accepted = SendSyncFrame() == wire::SyncLength;
        if (!accepted)
            accepted = SendSyncFrame() == wire::SyncLength;
        if (accepted)
            replyExpected = true;
        else
            ++errors;
        statusRound = true;
        s.statusDue = Now() + 1;
    }

    bool matched = false;
    bool answered = false; // the controller echoed the last frame sent
    if (replyExpected) {
        s.statusDue = Now() + 1;
        int mismatches = 0;
        while (true) {
            if (!ReadControllerReply(nullptr))
                break;
            uint16_t echo;
            {
                LinkLockGuard g;
                echo = s.status.echo & 0x7FFF;
            }
            if (echo == s.lastCounterSent) {
                matched = answered = true;
                break;
            }
            if (++mismatches >= 25 || s.stop) {
                ++errors;
                matched = true; // ends the reading as a match would
                break;
            }
        }
        if (matched) {
            // The echo names the last frame sent, and every command taken went out before it.
            if (answered)
                s.commandsAnswered = s.commandsTaken.load();
            s.completedCycles.fetch_add(1);
            // A wait for an answer given after its command ends here.
            NotifyLinkChange();
            s.statusDue = Now() + 1;
            bool done;
            uint16_t fill;
            bool idle;
            {
                LinkLockGuard g;
                done = s.status.motionDone != 0;
                fill = s.status.bufferFill;
                idle = s.idle;
            }
            if (statusRound && done && fifoWasEmpty && fill == 0) {
                atRest = idle;
                pauseMs += idle ? 5 : 4;
            }
        }
    }
    // A command just sent is answered by the next cycle's status round (its status is due now):
    // a pause before it would only keep the waiting caller and the machine standing.
    if ((!replyExpected || !matched) && s.segmentsPerSecond <= 999 && !(commandSent && s.statusDue == 0))
        pauseMs += 1;

    if (!s.firmwareUpdateRunning) {
        bool open;
        {
            LinkLockGuard g;
            open = (s.status.outputFlags & wire::OutCabinetOpen) != 0;
        }
        if (cs.cabinetKnown && open != cs.cabinetWasOpen) {
            if (open && hooks.cabinetOpen)
                hooks.cabinetOpen(1);
            if (!open && hooks.cabinetClosed)
                hooks.cabinetClosed();
        } else if (open && hooks.cabinetOpen) {
            hooks.cabinetOpen(0);
        }
        cs.cabinetKnown = true;
        cs.cabinetWasOpen = open;
    }

    if (s.flushRequest) {
        DropPendingMotion();
        s.flushRequest = false;
    }

    if (errors > 0) {
        {
            LinkLockGuard g;
            s.status.state = 0;
            s.statusCopy[57] = 0;
        }
        // Latched before the event goes out: a handler that reopens the device and clears the flag
        // within the pause below must not find it set again afterwards.
        const bool first = !s.linkFailed;
        s.linkFailed = errors;
        platform::WakeWaiters(); // the waits end on an offline link
        if (first)
            PostLinkEvent(LinkEventTimeout, 0);
        SleepMs(100);
    }
    s.cycleErrors = errors;
    s.cycleCount.fetch_add(1);
    if (!s.parameterReadRunning && !HookMachineMode() && !s.firmwareUpdateRunning)
        pauseMs += 15;
    // At rest the controller is asked at the rest cadence, in machine mode or not: whoever queues a
    // command, pushes motion or asks for a status ends the pause at once (PostLinkWork).
    if (atRest && !s.parameterReadRunning && !s.firmwareUpdateRunning)
        pauseMs = std::max(pauseMs, RestPollMs);
    // The cycle's pauses in one: the thread wakes once for them.
    if (pauseMs > 0)
        PauseCycle(work, pauseMs);
}

void ControllerThreadProc() {
    pthread_setname_np(pthread_self(), "vk-link");
    LinkState& s = Link();
    ResetFloatingPointMode();
    LogPrintf("Start VkThread ...\n");
    CycleState cs;
    cs.windowStart = Now();
    for (uint8_t code : {uint8_t(3), uint8_t(3), uint8_t(15)})
        s.queue.Insert(ControllerCommand::Of(code));
    {
        LinkLockGuard g;
        std::memset(s.statusCopy, 0, sizeof s.statusCopy);
        s.status = wire::ControllerStatus{};
        s.status.state = 0;
    }
    s.statusDue = Now() + 13;
    s.started = true;
    NotifyLinkChange();
    WaitForLinkChange([&s] { return s.reopenCounter == 0 || s.stop; }, -1);
    if (s.deviceOpen)
        SendTwoSyncFrames();
    s.statusReplies = 0;
    s.cycling = true;
    NotifyLinkChange();
    while (!s.stop)
        RunCycle(cs);
    LogPrintf("End VkThread ...\n");
    s.statusReplies = 0;
    s.cycling = false;
    s.threadRunning = false;
    s.ended = true;
    NotifyLinkChange();
    platform::WakeWaiters();
}

bool StartLinkThread() {
    LinkState& s = Link();
    LinkThread.Join(); // a thread of an earlier start has ended
    s.threadRunning = true;
    if (!LinkThread.Start(ControllerThreadProc, LinkThreadStackBytes,
                          platform::ThreadPriority::TimeCritical)) {
        s.threadRunning = false;
        return false;
    }
    return true;
}

} // namespace

bool StartControllerLink() {
    LinkState& s = Link();
    bool startedThread = false;
    s.statusReplies = 0;
    s.fifoBlock = false;
    ++s.reopenCounter;
    if (OpenControllerDevice()) {
        s.writeErrors = 0;
        s.readErrors = 0;
        s.queue.Clear();
        s.queueExists = true;
        {
            LinkLockGuard g;
            if (!s.fifo.IsValid())
                s.fifo.Init(sizeof(MotionSegment), MotionFifoCapacity, false);
            s.fifo.Clear();
            s.pendingBytes = 0;
            s.fifoExists = true;
            s.encoder.square.Set(s.encoder.square.theta);
            LogPrintf("SQUARE FIX %i %.8f\r\n", s.encoder.square.on ? 1 : 0,
                      s.encoder.square.theta * 180.0 / M_PI);
        }
        s.linkFailed = 0;
        if (!s.threadRunning) {
            s.started = false;
            s.cycling = false;
            s.ended = false;
            s.stop = false;
            s.parameterBlockLoaded = 0;
            s.cycleCount = 0;
            s.firmwareUpdateRunning = false;
            startedThread = StartLinkThread();
            if (startedThread)
                WaitForLinkChange([&s] { return s.started || !s.threadRunning; }, -1);
        }
    }
    LowerReopenCounter();
    // A thread started here has synchronised with the controller before the caller queues anything
    // (unless an open around this start still holds it back).
    if (startedThread)
        WaitForLinkChange([&s] { return s.cycling || !s.threadRunning || s.reopenCounter != 0; }, -1);
    if (!s.threadRunning)
        return false;
    return IsControllerConnected();
}

bool StopControllerLink() {
    LinkState& s = Link();
    s.statusReplies = 0;
    if (s.threadRunning) {
        {
            LinkLockGuard g;
            s.emergencyStop = true;
        }
        s.stop = true;
        NotifyLinkChange();
        LinkThread.Join();
    }
    CloseControllerDevice();
    s.queue.Clear();
    s.queueExists = false;
    LinkLockGuard g;
    s.fifoExists = false;
    s.fifo.Free();
    s.pendingBytes = 0;
    s.emergencyStop = false;
    s.emergencyStopAsked = false;
    platform::WakeWaiters();
    return true;
}

int BuildCommandSubPacket(const ControllerCommand& command, uint8_t* packet) {
    return BuildCommandPacket(command, packet);
}
