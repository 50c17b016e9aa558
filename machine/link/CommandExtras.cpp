/*
 * Offers two routes for controller commands plus small accessors to the shared link state. The
 * Queue functions fill a ControllerCommand and insert it into the link's queue, which must have
 * been enabled by CreateCommandQueue. The functions ending in Now build one packet on the stack
 * and hand it straight to UsbWriteFrame, bypassing that queue. Most status accessors hold
 * LinkLockGuard while they touch the state returned by Link().
 */
#include "machine/link/CommandExtras.h"

#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace {

// False means the record was not stored, either because the queue is not enabled or because Insert
// refused it.
bool QueueRecord(const ControllerCommand& c) {
    LinkState& s = Link();
    if (!s.queueExists)
        return false;
    s.queue.Lock();
    const bool stored = s.queue.Insert(c);
    s.queue.Unlock();
    return stored;
}

// Up to two arguments into the record's two fields of their width.
template <class T>
bool QueueTwo(uint8_t code, std::span<const T> args, T ControllerCommand::*first,
              T ControllerCommand::*second) {
    // Fields without an argument keep what ControllerCommand::Of gave them, so a single argument
    // sets only the first field. More than two are refused before anything is queued.
    ControllerCommand c = ControllerCommand::Of(code);
    if (args.size() > 2)
        return false;
    if (!args.empty())
        c.*first = args[0];
    if (args.size() > 1)
        c.*second = args[1];
    return QueueRecord(c);
}

// A builder result of zero or less means there is no packet; -2 is returned and nothing is
// written.
int SendPacket(const uint8_t* packet, int length) {
    if (length <= 0)
        return -2;
    return UsbWriteFrame(packet, length, -1, false);
}

// A stream sub-packet of four bytes (lights 'I', outputs 'S') tagged with the current sequence number.
int SendStreamSubPacket(int (*build)(int32_t, const uint8_t*, uint8_t*, int), const uint8_t bytes[4]) {
    uint8_t packet[wire::MaxTransfer] = {};
    return SendPacket(packet, build(Link().currentTag, bytes, packet, sizeof packet));
}

} // namespace

bool QueueCommandInts(uint8_t code, std::span<const int32_t> args) {
    ControllerCommand c = ControllerCommand::Of(code);
    // Checked before the copy, which would otherwise run past the fixed intArgs array.
    if (args.size() > std::size(c.intArgs))
        return false;
    std::copy(args.begin(), args.end(), c.intArgs);
    return QueueRecord(c);
}

bool QueueCommandBytes(uint8_t code, std::span<const uint8_t> args) {
    return QueueTwo(code, args, &ControllerCommand::byteArg, &ControllerCommand::secondByteArg);
}

bool QueueCommandWords(uint8_t code, std::span<const uint16_t> args) {
    return QueueTwo(code, args, &ControllerCommand::testParam1, &ControllerCommand::testParam2);
}

int SendCommandNow(const ControllerCommand& command) {
    uint8_t packet[wire::MaxTransfer] = {};
    return SendPacket(packet, BuildCommandSubPacket(command, packet));
}

int SendStatusRequestNow() {
    return SendCommandNow(ControllerCommand::Of(3));
}

int SendPauseNow(bool on) {
    return SendCommandNow(ControllerCommand::Of(on ? 4 : 5));
}

int SendFlushNow() {
    return SendCommandNow(ControllerCommand::Of(6));
}

// Only sends the command; unlike LatchEmergencyStop, it sets no flag in the link state here.
int SendEmergencyStopNow(uint8_t state) {
    return SendCommandNow(ControllerCommand::Of(7, state));
}

int SendSetPositionNow(int32_t x, int32_t y, int32_t z, int32_t a, uint8_t mask) {
    // The mask travels as the fifth integer, after the four coordinates, not in a byte field.
    return SendCommandNow(ControllerCommand::Of(8, 0, {x, y, z, a, mask}));
}

int SendFeedOverrideNow(uint8_t percent) {
    return SendCommandNow(ControllerCommand::Of(9, percent));
}

int SendLightsNow() {
    return SendCommandNow(ControllerCommand::Of(11));
}

int SendStreamLightsNow(const uint8_t levels[4]) {
    return SendStreamSubPacket(wire::BuildStreamLightsSubPacket, levels);
}

int SendAuxOutputsNow() {
    return SendCommandNow(ControllerCommand::Of(54));
}

int SendStreamAuxNow(const uint8_t outputs[4]) {
    return SendStreamSubPacket(wire::BuildStreamAuxSubPacket, outputs);
}

int SendLimitSwitchModeNow(uint8_t mode, uint8_t mask) {
    ControllerCommand c = ControllerCommand::Of(13, mode);
    c.secondByteArg = mask;
    // The result is kept across the pause, and the pause happens even when sending failed, so each
    // call blocks for about a millisecond or more.
    const int r = SendCommandNow(c);
    platform::SleepMs(1);
    return r;
}

int SendNoArgumentNow() {
    return SendCommandNow(ControllerCommand::Of(33));
}

int SendIrTestNow(uint16_t p1, uint16_t p2) {
    ControllerCommand c = ControllerCommand::Of(39);
    c.testParam1 = p1;
    c.testParam2 = p2;
    return SendCommandNow(c);
}

int SendRunThreadNow(int32_t a, int32_t b) {
    return SendCommandNow(ControllerCommand::Of(49, 0, {a, b}));
}

int SendServoNow(bool yAxis, bool on) {
    return SendCommandNow(ControllerCommand::Of(yAxis ? 58 : 57, on ? 1 : 0));
}

int SendSettingsNow(int32_t xyAcc, int32_t maxRate, int32_t startRate, int32_t zAcc, int32_t aAcc,
                    uint8_t divisor) {
    return SendCommandNow(ControllerCommand::Of(1, divisor, {xyAcc, maxRate, startRate, zAcc, aAcc}));
}

int SendRawSubPacketNow(uint8_t code, std::span<const uint8_t> data) {
    uint8_t packet[wire::MaxPayload] = {};
    // The length includes the 8-byte head, so data may hold at most wire::MaxPayload - 8 bytes;
    // more returns -2 unsent.
    const size_t length = data.size() + 8;
    if (length > sizeof packet)
        return -2;
    // Bit 7 is set on the code, so code 3 goes out as 0x83. The data follows the head at offset 8.
    wire::BuildSubPacketHead(packet, int(sizeof packet), int(length), uint8_t(code | 0x80), 0);
    // An empty span may have a null pointer, which memcpy must not be given.
    if (!data.empty())
        std::memcpy(packet + 8, data.data(), data.size());
    const int r = UsbWriteFrame(packet, int(length), -1, false);
    platform::SleepMs(1);
    return r;
}

std::optional<ControllerCommand> FindQueuedCommand(uint8_t code) {
    LinkState& s = Link();
    return s.queueExists ? s.queue.FindNewest(code) : std::nullopt;
}

std::optional<ControllerCommand> CopyOldestQueuedCommand() {
    LinkState& s = Link();
    return s.queueExists ? s.queue.GetOldest() : std::nullopt;
}

bool DeleteOldestQueuedCommand() {
    LinkState& s = Link();
    return s.queueExists && s.queue.DeleteOldest();
}

int32_t QueuedCommandCount() {
    LinkState& s = Link();
    return s.queueExists ? s.queue.Count() : 0;
}

void CreateCommandQueue() {
    // The queue object lives in the link state, so this only opens it for use and does not empty
    // it.
    Link().queueExists = true;
}

void ClearCommandQueue() {
    Link().queue.Clear();
}

void FreeCommandQueue() {
    // Cleared first, so that a QueueRecord call starting during the clearing is refused.
    Link().queueExists = false;
    ClearCommandQueue();
}

bool AreTestInputsActiveIn(uint8_t inputs) {
    // The inputs are active low: the result is false only when every bit of the mask is set.
    // Inputs of 0xFF give false; one cleared mask bit is enough for true.
    return (inputs & wire::ReadyInputMask) != wire::ReadyInputMask;
}

bool AreTestInputsActive() {
    LinkLockGuard g;
    return AreTestInputsActiveIn(Link().status.inputs);
}

uint8_t GetDerivedReadyByte() {
    LinkLockGuard g;
    return Link().readyByte;
}

bool PushMotionSegment(const MotionSegment& segment) {
    LinkState& s = Link();
    if (s.fifoBlock)
        return false;
    // The caller's segment is const, so a copy takes the current tag; whatever tag the caller set
    // is replaced.
    MotionSegment m = segment;
    m.tag = s.currentTag;
    LinkLockGuard g;
    return s.fifoExists && s.fifo.Push(&m);
}

bool IsLinkRunningAndConnected() {
    return Link().threadRunning && IsControllerConnected();
}

bool IsFirmwareUpdateRunning() {
    return Link().firmwareUpdateRunning;
}

void LatchEmergencyStop() {
    LinkState& s = Link();
    {
        // The inner scope releases the lock before QueueEmergencyStop runs, and the flags are
        // already set by then.
        LinkLockGuard g;
        s.emergencyStop = true;
        s.paused = false;
    }
    QueueEmergencyStop(1); // clears the FIFO and the pending bytes, then queues code 7
}

bool ReadOneReply() {
    return ReadControllerReply(nullptr, 1);
}

void GetStatusZSum(int64_t& sum, int32_t& count) {
    // Sum and count are read under one lock so that they belong together. The count can be zero,
    // for instance after ResetStatusZSum, so check it before dividing.
    LinkLockGuard g;
    sum = Link().zSum;
    count = Link().zCount;
}

void ResetStatusZSum() {
    // Both are cleared in one hold, so GetStatusZSum cannot see an old sum with a zero count.
    LinkLockGuard g;
    Link().zSum = 0;
    Link().zCount = 0;
}

bool GetControllerStatusBit0() {
    LinkLockGuard g;
    return (Link().status.servoState & 0x01) != 0;
}

double GetMeanResolution() {
    LinkLockGuard g;
    // Dividing by 2.0 keeps the half: 100 and 101 give 100.5.
    return (Link().encoder.rx + Link().encoder.ry) / 2.0;
}
