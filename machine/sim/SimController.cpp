#include "machine/sim/SimController.h"

#include "machine/link/ControllerIds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace sim {

namespace {
constexpr double TwoPi = 6.283185307179586;
constexpr size_t MaxQueuedReplies = 16;
constexpr size_t MaxCommandLog = 8192;

// The command logs are for tests; a long simulated run keeps only their recent part.
void Record(std::vector<uint8_t>& log, uint8_t command) {
    if (log.size() >= MaxCommandLog)
        log.erase(log.begin(), log.begin() + MaxCommandLog / 2);
    log.push_back(command);
}
} // namespace

std::vector<uint8_t> DefaultSetupBlock() {
    std::vector<uint8_t> b(ControllerIds::SetupBlockBytes, 0xFF);
    std::fill(b.begin() + 1, b.begin() + 2400, uint8_t(0));
    b[0] = 1;
    wire::PutF32(&b[17], 11.3f);
    wire::PutF32(&b[21], 9.9f);
    wire::PutF32(&b[25], 2.5f);
    b[30] = 3; // board revision
    b[32] = 14;
    b[33] = 3;
    b[34] = 24;
    std::memcpy(&b[36], "Solvane 7", 10);
    for (int axis = 0; axis < 3; ++axis)
        wire::PutF32(&b[54 + 4 * axis], 10000.0f);
    return b;
}

SimController::SimController(SimConfig config) : config_(config), flash_(DefaultSetupBlock()) {}

// ---- transport ---------------------------------------------------------------------------------

int SimController::BulkWrite(const uint8_t* bytes, int size) {
    std::unique_lock g(lock_);
    SyncRealTimeLocked();
    if (!connected_)
        return -ENODEV;
    if (failWrites_ > 0) {
        --failWrites_;
        return -ETIMEDOUT;
    }
    wire::DecodedFrame frame;
    if (!wire::DecodeFrame(std::span<const uint8_t>(bytes, size_t(std::max(size, 0))), frame)) {
        ++framesRejected_;
        QueueStatusLocked();
        return size;
    }
    if (bootLoader_.Refuses(frame.payload))
        return -EIO;
    if (holding_ && frame.payload.size() >= 2 && frame.payload[1] == holdCommand_) {
        ++heldWrites_;
        holdReleased_.wait(g, [this] { return !holding_; });
        --heldWrites_;
    }
    if (failMotionWrites_ > 0) {
        bool motion = false;
        wire::ForEachSubPacket(frame.payload, [&](std::span<const uint8_t> sub) { motion |= sub[1] < 0x80; });
        if (motion) {
            --failMotionWrites_;
            return -ETIMEDOUT;
        }
    }
    // A repeat is the same frame again only when it also carries the same sub-packets: a host that
    // resends a half-sent motion frame after other frames reuses the counter of the last of those.
    const bool samePayload =
        std::equal(frame.payload.begin(), frame.payload.end(), lastPayload_.begin(), lastPayload_.end());
    SimFrameRecord record;
    record.sequenceWord = wire::GetU16(bytes + 1);
    record.size = size;
    record.firstCommand = frame.payload.size() >= 2 ? frame.payload[1] : 0;
    if (frame.repeat && anyAccepted_ && frame.counter == lastAccepted_ && samePayload) {
        ++framesRepeated_; // the first copy arrived; only its reply was lost
        record.outcome = SimFrameRecord::Outcome::Repeated;
    } else if (AcceptFrameLocked(frame.payload)) {
        lastAccepted_ = frame.counter;
        lastPayload_.assign(frame.payload.begin(), frame.payload.end());
        anyAccepted_ = true;
        ++framesAccepted_;
    } else {
        ++framesRejected_;
        record.outcome = SimFrameRecord::Outcome::Rejected;
    }
    if (recordFrames_)
        frames_.push_back(record);
    if (instant_ && !stalled_ && !paused_ && !emStopCommand_ && !emStopInput_)
        for (int i = 0; i < 1000 && (!queue_.empty() || run_.active); ++i)
            AdvanceLocked(1000.0);
    QueueStatusLocked();
    return size;
}

int SimController::BulkRead(uint8_t* bytes, int size) {
    bool frameWait = false;
    {
        std::lock_guard g(lock_);
        frameWait = realTime_;
    }
    // On the real bus a reply arrives with the next 1 ms USB frame; without that wait the link's
    // status polling would spin a core while the machine moves.
    if (frameWait)
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    if (!connected_)
        return -ENODEV;
    if (failReads_ > 0) {
        --failReads_;
        return -ETIMEDOUT;
    }
    if (replies_.empty())
        return -ETIMEDOUT;
    std::vector<uint8_t> reply = std::move(replies_.front());
    replies_.pop_front();
    const int n = std::min(int(reply.size()), size);
    std::memcpy(bytes, reply.data(), size_t(n));
    return n;
}

void SimController::ResetEndpoint() {}

void SimController::ResetDevice() {
    std::lock_guard g(lock_);
    replies_.clear();
}

bool SimController::IsConnected() const {
    std::lock_guard g(lock_);
    return connected_;
}

// ---- frames ------------------------------------------------------------------------------------

bool SimController::AcceptFrameLocked(std::span<const uint8_t> payload) {
    // The whole frame is checked before anything of it runs.
    bool valid = true;
    int motionBytes = 0;
    std::vector<MotionItem> items;
    const bool walked = wire::ForEachSubPacket(payload, [&](std::span<const uint8_t> sub) {
        if (sub.size() < size_t(wire::SubPacketHead)) {
            valid = false;
            return;
        }
        if (sub[1] < 0x80) {
            MotionItem item;
            if (!ParseMotionLocked(sub, item)) {
                valid = false;
                return;
            }
            motionBytes += item.bytes;
            items.push_back(item);
        }
    });
    if (!walked || !valid)
        return false;
    if (motionBytes > 0 && bufferFill_ + motionBytes > config_.bufferCapacity)
        return false;
    auto item = items.begin();
    wire::ForEachSubPacket(payload, [&](std::span<const uint8_t> sub) {
        if (sub[1] != wire::CmdStatus) {
            Record(accepted_, sub[1]);
            if (recordCommands_)
                commands_.emplace_back(sub.begin(), sub.end());
        }
        if (sub[1] >= 0x80) {
            ExecuteImmediateLocked(sub);
            return;
        }
        if (!emStopCommand_ && !emStopInput_) {
            queue_.push_back(*item);
            bufferFill_ += item->bytes;
            if (recordMotion_) {
                SimMotionRecord m;
                m.command = item->command;
                m.tag = item->tag;
                std::copy(item->target, item->target + 4, m.target);
                m.rate = item->rate;
                motion_.push_back(m);
            }
        }
        ++item;
    });
    return true;
}

bool SimController::ParseMotionLocked(std::span<const uint8_t> sub, MotionItem& m) const {
    const uint8_t* p = sub.data();
    const size_t len = sub.size();
    m.command = p[1];
    m.tag = wire::GetI32(p + 2);
    m.bytes = int(len);
    switch (p[1]) {
    case wire::SubLine:
        if (len != size_t(wire::LineLength))
            return false;
        for (int i = 0; i < 4; ++i)
            m.target[i] = wire::GetI32(p + 6 + 4 * i);
        m.rate = int32_t(wire::RateFromWord(wire::GetU16(p + 22)));
        return true;
    case wire::SubArc:
        if (len != size_t(wire::ArcLength) || p[6] < 1 || p[6] > 4)
            return false;
        m.quadrant = p[6];
        m.radius = wire::GetI32(p + 7);
        m.startOff[0] = wire::GetI32(p + 11);
        m.startOff[1] = wire::GetI32(p + 15);
        m.endOff[0] = wire::GetI32(p + 19);
        m.endOff[1] = wire::GetI32(p + 23);
        m.clockwise = p[27] != 0;
        m.rate = int32_t(wire::RateFromWord(wire::GetU16(p + 28)));
        return true;
    case wire::SubSync:
        return len == size_t(wire::SyncLength);
    case wire::SubDispenser:
    case wire::SubOneByte:
        if (len != 7)
            return false;
        m.args[0] = p[6];
        return true;
    case wire::SubTwoByte:
        if (len != 8)
            return false;
        m.args[0] = p[6];
        m.args[1] = p[7];
        return true;
    case wire::SubLights:
    case wire::SubAux:
        if (len != 10)
            return false;
        std::memcpy(m.args, p + 6, 4);
        return true;
    default:
        return false;
    }
}

void SimController::ExecuteImmediateLocked(std::span<const uint8_t> sub) {
    const uint8_t* p = sub.data();
    const size_t len = sub.size();
    if (p[1] != wire::CmdStatus)
        Record(commandsSeen_, p[1]);
    switch (p[1]) {
    case wire::CmdSettings:
        // The acceleration words are rate words of steps per second squared.
        if (len == size_t(wire::SettingsLength)) {
            ++settingsReceived_;
            accelXY_ = double(wire::RateFromWord(wire::GetI32(p + 6)));
            accelZ_ = double(wire::RateFromWord(wire::GetI32(p + 10)));
        }
        break;
    case wire::CmdPauseOn:
        paused_ = true;
        break;
    case wire::CmdPauseOff:
        paused_ = false;
        break;
    case wire::CmdFlush:
        FlushMotionLocked();
        break;
    case ControllerIds::CmdSetupSize:
    case ControllerIds::CmdSetupRead:
    case ControllerIds::CmdSetupErase:
    case ControllerIds::CmdSetupWrite:
    case ControllerIds::CmdSetupCommit:
        SetupDialogueLocked(sub);
        break;
    case ControllerIds::CmdRestart:
        if (len >= 8 && ControllerIds::RestartCheckBytes(p[6])[1] == p[7])
            ++restarts_;
        break;
    case wire::CmdEmStop:
        if (len >= 7) {
            emStopCommand_ = p[6] != 0;
            if (emStopCommand_)
                FlushMotionLocked();
        }
        break;
    case wire::CmdSetPosition:
        // The registers change; the mechanics (and the switches) stay where they are.
        if (len >= 23)
            for (int i = 0; i < 4; ++i)
                if (p[22] & (1 << i)) {
                    const double value = wire::GetI32(p + 6 + 4 * i);
                    shift_[i] += value - pos_[i];
                    pos_[i] = value;
                }
        break;
    case wire::CmdFeedOverride:
        if (len >= 7)
            feedOverride_ = std::clamp(int(p[6]), 75, 125);
        break;
    case wire::CmdLights:
        if (len >= 10)
            std::memcpy(lights_, p + 7, 3);
        break;
    case wire::CmdLimitMode:
        if (len >= 8) {
            limitNormal_ = p[6];
            limitOverride_ = p[7];
        }
        break;
    case wire::CmdIrTest:
        if (len >= 12) {
            std::vector<uint8_t> r(wire::IrTestLength, 0);
            r[0] = wire::IrTestLength;
            r[1] = wire::ReplyIrTest;
            r[4] = IrBeamClearLocked() ? 1 : 0;
            QueueReplyLocked(std::move(r));
        }
        break;
    case ControllerIds::CmdFlashStart:
    case ControllerIds::CmdFlashErase:
    case ControllerIds::CmdFlashData:
    case ControllerIds::CmdFlashEnd:
    case ControllerIds::CmdLoaderSector:
    case ControllerIds::CmdLoaderData:
    case ControllerIds::CmdLoaderRestart:
    case ControllerIds::CmdLoaderEnter:
        BootLoaderLocked(sub);
        break;
    case wire::CmdRunThread:
        if (len >= 10) {
            runCommand_[0] = wire::GetU16(p + 6);
            runCommand_[1] = wire::GetU16(p + 8);
        }
        break;
    case wire::CmdAuxOutputs:
        if (len >= 10) {
            std::memcpy(aux_, p + 6, 3);
            UpdateSuctionLocked();
        }
        break;
    case wire::CmdDispenser:
        if (len >= 7)
            SetDispenserLocked(p[6] != 0);
        break;
    case wire::CmdServoX:
    case wire::CmdServoY:
        if (len >= size_t(wire::ServoLength))
            (p[1] == wire::CmdServoX ? servoX_ : servoY_) = wire::GetI32(p + 22) != 0;
        break;
    default:
        break; // status requests and commands without an effect here
    }
}

// ---- replies -----------------------------------------------------------------------------------

void SimController::QueueReplyLocked(std::vector<uint8_t> reply) {
    if (replies_.size() >= MaxQueuedReplies)
        replies_.pop_front();
    replies_.push_back(std::move(reply));
}

bool SimController::InputActiveLocked(int bit) const {
    if (missingSwitches_ & (1 << bit))
        return false;
    switch (bit) {
    case 0:
        return PhysicalLocked(0) <= config_.travelMin[0];
    case 1:
        return PhysicalLocked(1) <= config_.travelMin[1];
    case 2:
        return PhysicalLocked(0) >= config_.travelMax[0];
    case 3:
        return PhysicalLocked(1) >= config_.travelMax[1];
    case 4:
        return PhysicalLocked(2) <= config_.travelMin[2] || PhysicalLocked(2) <= config_.surfaceZ ||
               DeskContactLocked() || ChangerZMinusLocked();
    case 6:
        return PhysicalLocked(2) >= config_.travelMax[2];
    default:
        return false;
    }
}

uint8_t SimController::InputsLocked() const {
    uint8_t inputs = 0xFF;
    for (int bit : {0, 1, 2, 3, 4, 6})
        if (InputActiveLocked(bit))
            inputs = uint8_t(inputs & ~(1 << bit));
    return inputs;
}

// ---- set-up block ------------------------------------------------------------------------------

void SimController::SetupDialogueLocked(std::span<const uint8_t> sub) {
    namespace ids = ControllerIds;
    const uint8_t* p = sub.data();
    const size_t len = sub.size();
    std::vector<uint8_t> r(ids::SetupReplyLength, 0);
    switch (p[1]) {
    case ids::CmdSetupSize:
        r[1] = ids::ReplySetupSize;
        r[4] = uint8_t(setupUnits_);
        break;
    case ids::CmdSetupRead: {
        if (len < 9)
            return;
        const int offset = wire::GetU16(p + 6), count = p[8];
        r.assign(ids::SetupReadReplyLength, 0);
        r[1] = ids::ReplySetupRead;
        if (failSetupReads_ > 0) {
            --failSetupReads_;
        } else if (count == ids::SetupChunkBytes && offset + count <= ids::SetupBlockBytes) {
            r[4] = uint8_t(count);
            wire::PutU16(&r[5], uint16_t(offset));
            std::memcpy(&r[13], &flash_[size_t(offset)], size_t(count));
            if (offset == 0)
                ++setupReads_;
        }
        break;
    }
    case ids::CmdSetupErase:
        r[1] = ids::ReplySetupErase;
        r[4] = 1;
        staging_.assign(size_t(ids::SetupBlockBytes), 0xFF);
        erased_ = true;
        break;
    case ids::CmdSetupWrite: {
        r[1] = ids::ReplySetupWrite;
        if (len < 42 || !erased_)
            break;
        const int offset = wire::GetU16(p + 6), count = p[8], k = p[9];
        if (count != ids::SetupChunkBytes || offset + count > ids::SetupBlockBytes)
            break;
        for (int i = 0; i < count; ++i)
            staging_[size_t(offset + i)] = uint8_t(p[10 + i] ^ ids::SetupScramble[size_t(k & 7)]);
        ++setupChunksWritten_;
        r[4] = 1;
        break;
    }
    case ids::CmdSetupCommit:
        r[1] = ids::ReplySetupCommit;
        if (erased_) {
            flash_ = staging_;
            if (corruptOffset_ >= 0 && corruptOffset_ < ids::SetupBlockBytes) {
                flash_[size_t(corruptOffset_)] ^= 0x01;
                corruptOffset_ = -1;
            }
            ++setupCommits_;
            r[4] = 1;
        }
        erased_ = false;
        break;
    default:
        return;
    }
    r[0] = uint8_t(r.size());
    QueueReplyLocked(std::move(r));
}

void SimController::QueueStatusLocked() {
    if (dropReplies_ > 0) {
        --dropReplies_;
        return;
    }
    wire::ControllerStatus s;
    uint16_t echo = lastAccepted_;
    if (staleEchoes_ > 0) {
        --staleEchoes_;
        echo = echo > 1 ? uint16_t(echo - 1) : 32767;
    }
    s.echo = echo;
    s.executedTag = executedTag_;
    s.firmwareHigh = uint8_t(config_.firmwareWord >> 8);
    s.firmwareLow = uint8_t(config_.firmwareWord);
    const bool done = queue_.empty() && !run_.active;
    s.motionDone = done ? 1 : 0;
    s.x = int32_t(std::lround(pos_[0]));
    s.y = int32_t(std::lround(pos_[1]));
    s.z = int32_t(std::lround(pos_[2]));
    s.a = int32_t(std::lround(pos_[3]));
    s.encoderX = s.x;
    s.encoderY = s.y;
    if (config_.encoderStepsPerInch[0] > 0)
        s.encoderX = int32_t(std::lround(PhysicalLocked(0) / config_.encoderStepsPerInch[0] * 25400.0));
    if (config_.encoderStepsPerInch[1] > 0)
        s.encoderY = int32_t(std::lround(PhysicalLocked(1) / config_.encoderStepsPerInch[1] * 25400.0));
    s.timeMs = uint32_t(clockMs_);
    s.bufferFill = uint16_t(bufferFill_);
    s.framesPending = 0;
    s.temperatureRaw = config_.temperatureRaw;
    s.voltageRaw = config_.voltageRaw;
    s.emergencyStop = (emStopCommand_ || emStopInput_) ? 1 : 0;
    s.pause = paused_ ? 1 : 0;
    s.inputs = InputsLocked();
    s.servoState = uint8_t((servoX_ ? 1 : 0) | (servoY_ ? 2 : 0));
    s.state = wire::StateAcceptsMotion;
    s.flags = ChangerFlagsLocked();
    s.outputFlags = uint8_t((servoX_ ? wire::OutServoX : 0) | (servoY_ ? wire::OutServoY : 0) |
                            (cabinetOpen_ ? wire::OutCabinetOpen : 0) | (done ? wire::OutInPosition : 0) |
                            (overTemperature_ ? wire::OutOverTemperature : 0));
    std::vector<uint8_t> reply(wire::StatusLength);
    wire::EncodeStatus(s, reply.data());
    if (corruptReplies_ > 0) {
        --corruptReplies_;
        switch (replyFault_) {
        case ReplyFault::Short:
            reply.pop_back();
            break;
        case ReplyFault::Long:
            reply.push_back(0);
            break;
        case ReplyFault::UnknownType:
            reply[1] = 0x7A;
            break;
        case ReplyFault::None:
            break;
        }
    }
    QueueReplyLocked(std::move(reply));
}

// ---- motion ------------------------------------------------------------------------------------

void SimController::HardStopLocked() {
    queue_.clear();
    bufferFill_ = 0;
    run_.active = false;
}

// The queue is dropped at once; a running move decelerates to rest and ends there.
void SimController::FlushMotionLocked() {
    queue_.clear();
    bufferFill_ = 0;
    BeginStopLocked(true);
}

void SimController::BeginStopLocked(bool drop) {
    if (!run_.active)
        return;
    if (run_.stopping) {
        run_.dropAfterStop = run_.dropAfterStop || drop;
        return;
    }
    stopSpeed_ = run_.halted ? 0.0 : run_.Speed();
    std::copy(pos_, pos_ + 4, stopStart_);
    if (run_.halted || run_.accel <= 0 || stopSpeed_ <= 0) {
        if (drop)
            run_.active = false;
        else {
            run_.Profile(run_.from + run_.Covered());
            run_.durationMs = run_.elapsedMs = 0;
            run_.halted = true;
        }
        return;
    }
    run_.dropAfterStop = drop;
    run_.StopProfile();
}

bool SimController::StartNextLocked() {
    if (queue_.empty())
        return false;
    MotionItem item = queue_.front();
    queue_.pop_front();
    bufferFill_ -= item.bytes;
    if (item.command != wire::SubLine && item.command != wire::SubArc) {
        ApplyStreamItemLocked(item);
        executedTag_ = item.tag;
        return true;
    }
    Running r;
    r.active = true;
    r.item = item;
    std::copy(pos_, pos_ + 4, r.start);
    std::copy(pos_, pos_ + 4, r.end);
    const double rate = std::max(1.0, item.rate * feedOverride_ / 100.0);
    double distance = 0;
    if (item.command == wire::SubLine) {
        for (int i = 0; i < 4; ++i) {
            r.end[i] = item.target[i];
            distance = std::max(distance, std::fabs(r.end[i] - r.start[i]));
        }
    } else {
        const double sx = (item.quadrant == 2 || item.quadrant == 3) ? -1 : 1;
        const double sy = (item.quadrant == 3 || item.quadrant == 4) ? -1 : 1;
        const double s0x = sx * item.startOff[0], s0y = sy * item.startOff[1];
        const double e0x = sx * item.endOff[0], e0y = sy * item.endOff[1];
        r.centre[0] = pos_[0] - s0x;
        r.centre[1] = pos_[1] - s0y;
        r.end[0] = r.centre[0] + e0x;
        r.end[1] = r.centre[1] + e0y;
        r.radius = item.radius > 0 ? item.radius : std::hypot(s0x, s0y);
        r.angle0 = std::atan2(s0y, s0x);
        const double angle1 = std::atan2(e0y, e0x);
        double sweep = item.clockwise ? r.angle0 - angle1 : angle1 - r.angle0;
        while (sweep < 0)
            sweep += TwoPi;
        r.sweep = item.clockwise ? -sweep : sweep;
        distance = r.radius * sweep;
    }
    const bool zOnly = item.command == wire::SubLine && r.end[0] == r.start[0] && r.end[1] == r.start[1];
    double accel = zOnly ? accelZ_ : accelXY_;
    if (accel <= 0)
        accel = settingsReceived_ ? 0 : config_.acceleration;
    r.distance = distance;
    r.speed = rate;
    r.accel = accel;
    r.Profile(0);
    run_ = r;
    return true;
}

void SimController::Running::Profile(double fromDistance) {
    from = fromDistance;
    length = std::max(0.0, distance - from);
    v0 = 0;
    stopping = halted = false;
    elapsedMs = 0;
    rampMs = 0;
    if (accel <= 0 || length <= 0) {
        durationMs = length * 1000.0 / speed;
        return;
    }
    double ramp = speed / accel;
    const double rampDistance = 0.5 * accel * ramp * ramp;
    double cruise = 0;
    if (2 * rampDistance >= length)
        ramp = std::sqrt(length / accel); // never reaches the rate
    else
        cruise = (length - 2 * rampDistance) / speed;
    rampMs = ramp * 1000.0;
    durationMs = (2 * ramp + cruise) * 1000.0;
}

void SimController::Running::StopProfile() {
    const double at = from + Covered();
    const double v = Speed();
    const double left = std::max(0.0, distance - at);
    from = at;
    v0 = v;
    stopping = true;
    elapsedMs = 0;
    const double needed = v * v / (2 * accel);
    if (needed >= left) {
        length = left; // the end of the path comes first
        durationMs = (v - std::sqrt(std::max(0.0, v * v - 2 * accel * left))) / accel * 1000.0;
    } else {
        length = needed;
        durationMs = v / accel * 1000.0;
    }
}

double SimController::Running::Covered() const {
    if (durationMs <= 0 || elapsedMs >= durationMs)
        return length;
    const double t = elapsedMs / 1000.0;
    if (stopping)
        return std::min(length, v0 * t - 0.5 * accel * t * t);
    if (accel <= 0)
        return length * elapsedMs / durationMs;
    const double ramp = rampMs / 1000.0, total = durationMs / 1000.0;
    const double top = accel * ramp; // speed at the end of the ramp
    const double rampDistance = 0.5 * accel * ramp * ramp;
    double s;
    if (t < ramp)
        s = 0.5 * accel * t * t;
    else if (t <= total - ramp)
        s = rampDistance + top * (t - ramp);
    else {
        const double left = total - t;
        s = length - 0.5 * accel * left * left;
    }
    return std::clamp(s, 0.0, length);
}

double SimController::Running::Speed() const {
    if (halted || durationMs <= 0 || elapsedMs >= durationMs)
        return 0;
    const double t = elapsedMs / 1000.0;
    if (stopping)
        return std::max(0.0, v0 - accel * t);
    if (accel <= 0)
        return speed;
    const double ramp = rampMs / 1000.0, total = durationMs / 1000.0;
    if (t < ramp)
        return accel * t;
    if (t <= total - ramp)
        return accel * ramp;
    return accel * (total - t);
}

double SimController::Running::Fraction() const {
    if (distance <= 0)
        return 1.0;
    return std::clamp((from + Covered()) / distance, 0.0, 1.0);
}

void SimController::Interpolate(double t) {
    const Running& r = run_;
    if (r.item.command == wire::SubArc && t < 1.0) {
        const double angle = r.angle0 + r.sweep * t;
        pos_[0] = r.centre[0] + r.radius * std::cos(angle);
        pos_[1] = r.centre[1] + r.radius * std::sin(angle);
        for (int i = 2; i < 4; ++i)
            pos_[i] = r.start[i];
        return;
    }
    for (int i = 0; i < 4; ++i)
        pos_[i] = r.start[i] + (r.end[i] - r.start[i]) * t;
}

void SimController::FinishLocked() {
    Interpolate(1.0);
    executedTag_ = run_.item.tag;
    run_.active = false;
}

bool SimController::CheckLimitsLocked() {
    // A switch reached while moving towards it stops all motion at once, unless it is overridden:
    // the override mode with mask 0 lifts every switch, with a mask only the masked ones. The Z-
    // input stops a downward move at the bottom of travel in normal mode, and wherever it touches
    // while the override mask holds its bit (a surface search arms it that way).
    if (!run_.active)
        return false;
    const bool normal = limitNormal_ == 1;
    const auto overridden = [&](int bit) {
        return !normal && (limitOverride_ == 0 || (limitOverride_ & (1 << bit)) != 0);
    };
    struct Switch {
        int bit, axis, direction;
    };
    static constexpr Switch switches[] = {{0, 0, -1}, {1, 1, -1}, {2, 0, +1}, {3, 1, +1}, {6, 2, +1}};
    for (const Switch& sw : switches) {
        const double d = run_.end[sw.axis] - run_.start[sw.axis];
        if (d * sw.direction > 0 && !overridden(sw.bit) && InputActiveLocked(sw.bit)) {
            HardStopLocked();
            return true;
        }
    }
    if (run_.end[2] < run_.start[2] && InputActiveLocked(4)) {
        const bool armed = !normal && (limitOverride_ & 0x10) != 0;
        const bool bottom = normal && PhysicalLocked(2) <= config_.travelMin[2];
        if (armed || bottom) {
            if (armed)
                ClampToContactLocked();
            HardStopLocked();
            return true;
        }
    }
    return false;
}

void SimController::ApplyStreamItemLocked(const MotionItem& item) {
    Record(commandsSeen_, item.command);
    switch (item.command) {
    case wire::SubDispenser:
        SetDispenserLocked(item.args[0] != 0);
        break;
    case wire::SubLights:
        std::memcpy(lights_, item.args + 1, 3);
        break;
    case wire::SubAux:
        std::memcpy(aux_, item.args, 3);
        UpdateSuctionLocked();
        break;
    default:
        break;
    }
}

void SimController::AdvanceLocked(double ms) {
    // The clock follows the slices: a stream item (the dispenser output) takes the time at which
    // the motion before it ended, however long the caller's step.
    struct ClockAtEnd {
        double& clock;
        const double end;
        ~ClockAtEnd() { clock = end; }
    } atEnd{clockMs_, clockMs_ + ms};
    if (stalled_)
        return;
    // Slices of at most 1 ms, so that a limit switch stops a move close to where it sits.
    while (ms > 0) {
        const bool hold = paused_ || emStopCommand_ || emStopInput_;
        if (!run_.active) {
            if (hold || !StartNextLocked())
                return;
            if (!run_.active)
                continue; // a stream item took no time
        }
        if (run_.halted) {
            if (hold)
                return;
            run_.Profile(run_.from + run_.Covered()); // resume where the hold left it
        } else if (hold && !run_.stopping) {
            BeginStopLocked(emStopCommand_ || emStopInput_);
            continue;
        }
        const double slice = std::min({ms, 1.0, run_.durationMs - run_.elapsedMs});
        run_.elapsedMs += std::max(slice, 0.0);
        ms -= std::max(slice, 0.0);
        clockMs_ += std::max(slice, 0.0);
        movingMs_ += std::max(slice, 0.0);
        const bool finished = run_.elapsedMs >= run_.durationMs;
        Interpolate(run_.Fraction());
        const bool stopped = CheckLimitsLocked();
        if (held_ < 0 && aux_[0] != 0 && aux_[2] != 0)
            UpdateSuctionLocked();
        ChangerUpdateLocked();
        if (stopped)
            continue;
        if (!finished)
            continue;
        if (!run_.stopping)
            FinishLocked();
        else if (run_.dropAfterStop)
            run_.active = false;
        else {
            run_.Profile(run_.from + run_.Covered());
            run_.durationMs = run_.elapsedMs = 0;
            run_.halted = true;
        }
    }
}

void SimController::Advance(uint32_t ms) {
    std::lock_guard g(lock_);
    AdvanceLocked(ms);
}

void SimController::SetRealTime(bool on, double scale) {
    std::lock_guard g(lock_);
    realTime_ = on;
    timeScale_ = scale > 0 ? scale : 1.0;
    realBase_ = std::chrono::steady_clock::now();
}

void SimController::SyncRealTimeLocked() {
    if (!realTime_)
        return;
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - realBase_).count();
    realBase_ = now;
    AdvanceLocked(ms * timeScale_);
}

// ---- observation and inputs --------------------------------------------------------------------

SimSnapshot SimController::Snapshot() {
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    SimSnapshot s;
    s.x = int32_t(std::lround(pos_[0]));
    s.y = int32_t(std::lround(pos_[1]));
    s.z = int32_t(std::lround(pos_[2]));
    s.a = int32_t(std::lround(pos_[3]));
    s.executedTag = executedTag_;
    s.moving = run_.active;
    s.queuedItems = queue_.size();
    s.bufferFill = bufferFill_;
    s.lastAcceptedCounter = lastAccepted_;
    s.framesAccepted = framesAccepted_;
    s.framesRepeated = framesRepeated_;
    s.framesRejected = framesRejected_;
    s.paused = paused_;
    s.emergencyStop = emStopCommand_ || emStopInput_;
    std::copy(aux_, aux_ + 3, s.auxOutputs);
    s.heldPart = held_ >= 0 ? parts_[size_t(held_)].part.id : -1;
    s.dispenserOn = dispenser_;
    std::copy(lights_, lights_ + 3, s.lights);
    s.feedOverride = feedOverride_;
    s.limitModeNormal = limitNormal_;
    s.limitOverrideMask = limitOverride_;
    s.servoX = servoX_;
    s.servoY = servoY_;
    s.runCommand[0] = runCommand_[0];
    s.runCommand[1] = runCommand_[1];
    s.settingsReceived = settingsReceived_;
    s.clockMs = uint64_t(clockMs_);
    s.movingMs = movingMs_;
    s.commandsSeen = commandsSeen_;
    s.accepted = accepted_;
    for (int i = 0; i < 3; ++i)
        s.physical[i] = int32_t(std::lround(PhysicalLocked(i)));
    s.stopSpeed = stopSpeed_;
    for (int i = 0; i < 4; ++i)
        s.stopStart[i] = int32_t(std::lround(stopStart_[i]));
    s.accelXY = accelXY_;
    s.accelZ = accelZ_;
    s.setupChunksWritten = setupChunksWritten_;
    s.setupCommits = setupCommits_;
    s.setupReads = setupReads_;
    s.restarts = restarts_;
    return s;
}

void SimController::SetCabinetOpen(bool open) {
    std::lock_guard g(lock_);
    cabinetOpen_ = open;
}

void SimController::SetEmergencyStopInput(bool on) {
    std::lock_guard g(lock_);
    emStopInput_ = on;
    if (on)
        FlushMotionLocked();
}

void SimController::SetOverTemperature(bool on) {
    std::lock_guard g(lock_);
    overTemperature_ = on;
}

void SimController::SetPosition(int32_t x, int32_t y, int32_t z, int32_t a) {
    std::lock_guard g(lock_);
    pos_[0] = x;
    pos_[1] = y;
    pos_[2] = z;
    pos_[3] = a;
    std::fill(shift_, shift_ + 4, 0.0);
}

void SimController::SetSwitchMissing(int inputBit, bool missing) {
    std::lock_guard g(lock_);
    const auto bit = uint8_t(1 << inputBit);
    missingSwitches_ = missing ? uint8_t(missingSwitches_ | bit) : uint8_t(missingSwitches_ & ~bit);
}

void SimController::SetSurfaceZ(int32_t z) {
    std::lock_guard g(lock_);
    config_.surfaceZ = z;
}

// ---- parts on the desk ---------------------------------------------------------------------------

namespace {
constexpr double DegToRad = TwoPi / 360.0;

double NormalisedAngle(double deg) {
    deg = std::fmod(deg, 360.0);
    if (deg > 180.0)
        deg -= 360.0;
    else if (deg <= -180.0)
        deg += 360.0;
    return deg;
}

void Rotate(double& x, double& y, double deg) {
    const double c = std::cos(deg * DegToRad), s = std::sin(deg * DegToRad);
    const double rx = x * c - y * s;
    y = x * s + y * c;
    x = rx;
}
} // namespace

double SimController::ResolutionLocked(int axis) const {
    // The program's steps per inch are those of the set-up block it reads from here.
    if (flash_.size() >= 66 && flash_[0] >= 1 && flash_[0] <= 254) {
        const double r = wire::GetF32(&flash_[size_t(54 + 4 * axis)]);
        if (r >= 1.0 && r <= 1e6)
            return r;
    }
    return 10000.0;
}

double SimController::NozzleAngleLocked() const {
    // A positive A step turns the nozzle clockwise.
    return -PhysicalLocked(3) * 360.0 / kSimAStepsPerTurn;
}

void SimController::NozzleMechLocked(double& x, double& y) const {
    x = PhysicalLocked(0) / ResolutionLocked(0);
    y = PhysicalLocked(1) / ResolutionLocked(1);
}

void SimController::NozzleAxisLocked(double& x, double& y) const {
    NozzleMechLocked(x, y);
    x -= runoutRadius_ * std::cos(runoutPhase_ * DegToRad);
    y -= runoutRadius_ * std::sin(runoutPhase_ * DegToRad);
}

void SimController::NozzleTipLocked(double& x, double& y) const {
    NozzleAxisLocked(x, y);
    const double a = (runoutPhase_ + NozzleAngleLocked()) * DegToRad;
    x += runoutRadius_ * std::cos(a);
    y += runoutRadius_ * std::sin(a);
}

void SimController::PartPoseLocked(const PartRecord& r, double& x, double& y, double& angle) const {
    if (held_ < 0 || &parts_[size_t(held_)] != &r) {
        x = r.x;
        y = r.y;
        angle = r.angle;
        return;
    }
    const double a = NozzleAngleLocked();
    NozzleAxisLocked(x, y);
    double dx = r.offX, dy = r.offY;
    Rotate(dx, dy, a);
    x += dx;
    y += dy;
    angle = NormalisedAngle(r.offAngle + a);
}

double SimController::SupportTopLocked() const {
    double nx, ny;
    NozzleTipLocked(nx, ny);
    double top = config_.deskZ;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const PartRecord& r = parts_[i];
        if (int(i) == held_)
            continue;
        double dx = nx - r.x, dy = ny - r.y;
        Rotate(dx, dy, -r.angle);
        if (std::fabs(dx) <= r.part.lengthInch / 2 && std::fabs(dy) <= r.part.widthInch / 2)
            top = std::max(top, config_.deskZ + r.part.heightInch * ResolutionLocked(2));
    }
    if (held_ >= 0)
        top += parts_[size_t(held_)].part.heightInch * ResolutionLocked(2);
    return top;
}

bool SimController::DeskContactLocked() const {
    return config_.deskContact && PhysicalLocked(2) <= SupportTopLocked();
}

void SimController::ClampToContactLocked() {
    // The desk and the parts are solid: an armed descent ends where it touches, not past it.
    if (!config_.deskContact)
        return;
    const double top = SupportTopLocked();
    if (PhysicalLocked(2) < top && top > config_.travelMin[2])
        pos_[2] = top + shift_[2];
}

void SimController::UpdateSuctionLocked() {
    const bool suction = aux_[0] != 0 && aux_[2] != 0;
    if (held_ >= 0) {
        if (suction)
            return;
        PartRecord& r = parts_[size_t(held_)];
        double x, y, angle;
        PartPoseLocked(r, x, y, angle);
        // Only a part let go where it rests on the desk or on another part is placed; one let go
        // in the air falls where it was.
        const bool resting =
            PhysicalLocked(2) <= SupportTopLocked() + kSimPlaceReachInch * ResolutionLocked(2);
        r.x = x;
        r.y = y;
        r.angle = angle;
        if (resting)
            ++r.part.timesPlaced;
        held_ = -1;
        return;
    }
    if (!suction)
        return;
    double nx, ny;
    NozzleTipLocked(nx, ny);
    const double tip = PhysicalLocked(2), resZ = ResolutionLocked(2);
    int best = -1;
    double bestTop = 0;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const PartRecord& r = parts_[i];
        const double top = config_.deskZ + r.part.heightInch * resZ;
        if (tip > top + kSimPickReachInch * resZ || (best >= 0 && top <= bestTop))
            continue;
        double dx = nx - r.x, dy = ny - r.y;
        Rotate(dx, dy, -r.angle);
        const double mL = std::min(kSimPickMarginInch, r.part.lengthInch / 4);
        const double mW = std::min(kSimPickMarginInch, r.part.widthInch / 4);
        if (std::fabs(dx) <= r.part.lengthInch / 2 - mL && std::fabs(dy) <= r.part.widthInch / 2 - mW) {
            best = int(i);
            bestTop = top;
        }
    }
    if (best < 0)
        return;
    PartRecord& r = parts_[size_t(best)];
    const double a = NozzleAngleLocked();
    NozzleAxisLocked(nx, ny);
    r.offX = r.x - nx;
    r.offY = r.y - ny;
    Rotate(r.offX, r.offY, -a);
    r.offAngle = r.angle - a;
    r.part.everPicked = true;
    held_ = best;
}

int32_t SimController::AddPart(const SimPartSpec& spec) {
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    PartRecord r;
    r.part.id = nextPartId_++;
    r.part.lengthInch = spec.lengthInch;
    r.part.widthInch = spec.widthInch;
    r.part.heightInch = spec.heightInch;
    r.part.terminalInch = spec.terminalInch;
    r.x = spec.xInch - shift_[0] / ResolutionLocked(0);
    r.y = spec.yInch - shift_[1] / ResolutionLocked(1);
    r.angle = NormalisedAngle(spec.angleDeg);
    parts_.push_back(r);
    config_.deskContact = true;
    return r.part.id;
}

std::vector<int32_t> SimController::AddPartRow(const SimPartSpec& first, double stepXInch, double stepYInch,
                                               int count) {
    std::vector<int32_t> ids;
    SimPartSpec spec = first;
    for (int i = 0; i < count; ++i) {
        ids.push_back(AddPart(spec));
        spec.xInch += stepXInch;
        spec.yInch += stepYInch;
    }
    return ids;
}

std::vector<SimPart> SimController::Parts() {
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    std::vector<SimPart> out;
    out.reserve(parts_.size());
    for (size_t i = 0; i < parts_.size(); ++i) {
        const PartRecord& r = parts_[i];
        SimPart p = r.part;
        p.state = int(i) == held_ ? SimPartState::Held : SimPartState::OnDesk;
        PartPoseLocked(r, p.mechXInch, p.mechYInch, p.angleDeg);
        p.xInch = p.mechXInch + shift_[0] / ResolutionLocked(0);
        p.yInch = p.mechYInch + shift_[1] / ResolutionLocked(1);
        out.push_back(p);
    }
    return out;
}

void SimController::ClearParts() {
    std::lock_guard g(lock_);
    parts_.clear();
    held_ = -1;
}

int32_t SimController::HeldPart() {
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    return held_ >= 0 ? parts_[size_t(held_)].part.id : -1;
}

void SimController::SetNozzleRunout(double radiusInch, double phaseDeg) {
    std::lock_guard g(lock_);
    runoutRadius_ = radiusInch;
    runoutPhase_ = phaseDeg;
}

void SimController::SetDeskContact(bool on) {
    std::lock_guard g(lock_);
    config_.deskContact = on;
}

void SimController::SetDispenserLocked(bool on) {
    if (on == dispenser_)
        return;
    if (!on)
        GrowPasteLocked();
    dispenser_ = on;
    dispenserOpenedMs_ = on ? clockMs_ : -1;
}

// The paste that flowed since the output went on lands under the needle, when the tip was close
// enough to the surface to leave it there (the flow position is where the needle is now).
void SimController::GrowPasteLocked() {
    if (dispenserOpenedMs_ < 0)
        return;
    const double seconds = (clockMs_ - dispenserOpenedMs_) / 1000.0;
    const double surface = config_.surfaceZ != INT32_MIN ? double(config_.surfaceZ) : double(config_.deskZ);
    const double height = (PhysicalLocked(2) - surface) / ResolutionLocked(2);
    if (seconds <= 0 || height > config_.pasteReachInch)
        return;
    SimPasteDot dot;
    dot.xInch = pos_[0] / ResolutionLocked(0) - config_.needleOffsetInch[0];
    dot.yInch = pos_[1] / ResolutionLocked(1) - config_.needleOffsetInch[1];
    dot.openSeconds = seconds;
    dot.diameterInch = config_.pasteGrowthInch * std::sqrt(seconds);
    paste_.push_back(dot);
}

std::vector<SimPasteDot> SimController::PasteDots() {
    std::lock_guard g(lock_);
    return paste_;
}

void SimController::ClearPaste() {
    std::lock_guard g(lock_);
    paste_.clear();
}

void SimController::SetNeedleOffset(double xInch, double yInch) {
    std::lock_guard g(lock_);
    config_.needleOffsetInch[0] = xInch;
    config_.needleOffsetInch[1] = yInch;
}

int32_t SimController::DeskRegisterZ() {
    std::lock_guard g(lock_);
    return int32_t(std::lround(config_.deskZ + shift_[2]));
}

std::vector<uint8_t> SimController::SetupBlock() {
    std::lock_guard g(lock_);
    return flash_;
}

void SimController::SetSetupBlock(const std::vector<uint8_t>& bytes) {
    std::lock_guard g(lock_);
    flash_ = bytes;
    flash_.resize(size_t(ControllerIds::SetupBlockBytes), 0xFF);
}

void SimController::SetSetupSizeUnits(int units) {
    std::lock_guard g(lock_);
    setupUnits_ = units;
}

void SimController::FailSetupReads(int count) {
    std::lock_guard g(lock_);
    failSetupReads_ = count;
}

void SimController::CorruptFlashAfterWrite(int offset) {
    std::lock_guard g(lock_);
    corruptOffset_ = offset;
}

// ---- records -----------------------------------------------------------------------------------

void SimController::RecordFrames(bool on) {
    std::lock_guard g(lock_);
    recordFrames_ = on;
    frames_.clear();
}

std::vector<SimFrameRecord> SimController::Frames() {
    std::lock_guard g(lock_);
    return frames_;
}

void SimController::RecordMotion(bool on) {
    std::lock_guard g(lock_);
    recordMotion_ = on;
    motion_.clear();
}

std::vector<SimMotionRecord> SimController::Motion() {
    std::lock_guard g(lock_);
    return motion_;
}

void SimController::RecordCommands(bool on) {
    std::lock_guard g(lock_);
    recordCommands_ = on;
    commands_.clear();
}

std::vector<std::vector<uint8_t>> SimController::Commands() {
    std::lock_guard g(lock_);
    return commands_;
}

void SimController::SetInstantMotion(bool on) {
    std::lock_guard g(lock_);
    instant_ = on;
}

// ---- faults ------------------------------------------------------------------------------------

void SimController::FailWrites(int count) {
    std::lock_guard g(lock_);
    failWrites_ = count;
}

void SimController::FailMotionWrites(int count) {
    std::lock_guard g(lock_);
    failMotionWrites_ = count;
}

void SimController::HoldWrites(uint8_t command) {
    std::lock_guard g(lock_);
    holdCommand_ = command;
    holding_ = true;
}

void SimController::ReleaseWrites() {
    {
        std::lock_guard g(lock_);
        holding_ = false;
    }
    holdReleased_.notify_all();
}

int SimController::HeldWrites() {
    std::lock_guard g(lock_);
    return heldWrites_;
}

void SimController::QueueRawReply(std::vector<uint8_t> bytes) {
    std::lock_guard g(lock_);
    replies_.push_front(std::move(bytes));
}

void SimController::FailReads(int count) {
    std::lock_guard g(lock_);
    failReads_ = count;
}

void SimController::DropReplies(int count) {
    std::lock_guard g(lock_);
    dropReplies_ = count;
}

void SimController::CorruptReplies(int count, ReplyFault kind) {
    std::lock_guard g(lock_);
    corruptReplies_ = count;
    replyFault_ = kind;
}

void SimController::StaleEchoes(int count) {
    std::lock_guard g(lock_);
    staleEchoes_ = count;
}

void SimController::SetStalled(bool stalled) {
    std::lock_guard g(lock_);
    stalled_ = stalled;
}

void SimController::Disconnect() {
    std::lock_guard g(lock_);
    connected_ = false;
    replies_.clear();
}

void SimController::Reconnect() {
    std::lock_guard g(lock_);
    connected_ = true;
}

void SimController::SetFirmwareWord(uint16_t word) {
    std::lock_guard g(lock_);
    config_.firmwareWord = word;
    // A controller of other firmware stands in for this one: what the old one had queued is not
    // read afterwards (a reply with the old word would start a second firmware update).
    replies_.clear();
}

} // namespace sim
