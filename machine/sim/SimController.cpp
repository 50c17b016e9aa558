/*
 * Plays the controller's end of the USB link: BulkWrite decodes a frame, judges it as new,
 * repeated or rejected, and queues a status reply that a later BulkRead hands out. Commands from
 * 0x80 up take effect as the frame is accepted, while motion sub-packets wait in queue_, with
 * bufferFill_ counting their bytes. Each status echoes the last accepted counter, so the host can
 * tell whether its frame was taken. Methods ending in Locked expect the caller to hold lock_, and
 * the public methods that touch state take it. Set-up data collects in a staging copy and reaches
 * flash_ at the commit. Most faults are counters used up as transfers or replies pass.
 */
#include "machine/sim/SimController.h"

#include "machine/link/ControllerIds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace sim {

namespace {
constexpr size_t MaxQueuedReplies = 16;
constexpr size_t MaxCommandLog = 8192;

// The command logs are for tests; a long simulated run keeps only their recent part.
void Record(std::vector<uint8_t>& log, uint8_t command) {
    // At 8192 entries the oldest 4096 go before the new one is added, so an index a test remembers
    // can point elsewhere after a trim.
    if (log.size() >= MaxCommandLog)
        log.erase(log.begin(), log.begin() + MaxCommandLog / 2);
    log.push_back(command);
}
} // namespace

std::vector<uint8_t> DefaultSetupBlock() {
    // Bytes from 2400 to the end keep 0xFF, the same value an erase leaves in the staging copy.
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
    // Ten bytes are nine characters and the terminating zero.
    std::memcpy(&b[36], "Solvane 7", 10);
    for (int axis = 0; axis < 3; ++axis)
        wire::PutF32(&b[54 + 4 * axis], 10000.0f);
    return b;
}

SimController::SimController(SimConfig config) : config_(config), flash_(DefaultSetupBlock()) {}

// ---- transport ---------------------------------------------------------------------------------

int SimController::BulkWrite(const uint8_t* bytes, int size) {
    // A unique_lock, because the wait for a held write below must give the mutex up while it
    // sleeps.
    std::unique_lock g(lock_);
    SyncRealTimeLocked();
    if (!connected_)
        return -ENODEV;
    // This fault comes before decoding: the controller's counters stay as they were and no status
    // is queued, so the host's next attempt is judged as if this one had not been sent.
    if (failWrites_ > 0) {
        --failWrites_;
        return -ETIMEDOUT;
    }
    wire::DecodedFrame frame;
    // An undecodable frame still counts as a completed transfer and gets a status. The echo stays
    // at the last accepted counter, which shows the host that this frame was not taken.
    if (!wire::DecodeFrame(std::span<const uint8_t>(bytes, size_t(std::max(size, 0))), frame)) {
        ++framesRejected_;
        QueueStatusLocked();
        return size;
    }
    if (bootLoader_.Refuses(frame.payload))
        return -EIO;
    if (holding_ && frame.payload.size() >= 2 && frame.payload[1] == holdCommand_) {
        ++heldWrites_;
        // Waiting releases lock_, so reads, other writes and ReleaseWrites can run meanwhile. The
        // frame is compared with the last accepted one after the wait, so frames accepted in
        // between count.
        holdReleased_.wait(g, [this] { return !holding_; });
        --heldWrites_;
    }
    // The countdown moves only for frames with a motion sub-packet, so status polling in between
    // does not use it up. The frame is dropped before acceptance, and its resend is therefore
    // executed rather than taken for a repeat.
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
    // anyAccepted_ guards the start, when lastAccepted_ is 0 and lastPayload_ is empty: a first
    // frame with counter 0 and no payload would otherwise pass as a repeat. A flagged repeat that
    // fails a test here goes on to normal acceptance, since its first copy was not the last frame
    // taken.
    if (frame.repeat && anyAccepted_ && frame.counter == lastAccepted_ && samePayload) {
        ++framesRepeated_; // the first copy arrived; only its reply was lost
        record.outcome = SimFrameRecord::Outcome::Repeated;
    } else if (AcceptFrameLocked(frame.payload)) {
        // Counter and payload change only on acceptance. A rejected frame leaves them alone, so
        // the same frame can be sent again later and still be executed.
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
    // Runs before the status is queued, so that reply already reports the motion as done. The
    // limit of 1000 rounds of 1000 ms ends the loop should the motion not drain, and the
    // conditions skip states that hold motion back.
    if (instant_ && !stalled_ && !paused_ && !emStopCommand_ && !emStopInput_)
        for (int i = 0; i < 1000 && (!queue_.empty() || run_.active); ++i)
            AdvanceLocked(1000.0);
    QueueStatusLocked();
    return size;
}

int SimController::BulkRead(uint8_t* bytes, int size) {
    bool frameWait = false;
    {
        // The flag is read in a scope of its own so that lock_ is free during the sleep below;
        // otherwise every read would block writers for a millisecond.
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
    // With no reply queued the timeout is returned at once, without waiting for one to arrive.
    if (replies_.empty())
        return -ETIMEDOUT;
    std::vector<uint8_t> reply = std::move(replies_.front());
    replies_.pop_front();
    // The reply has already left the queue, so whatever does not fit the caller's buffer is lost
    // rather than kept for the next read.
    const int n = std::min(int(reply.size()), size);
    std::memcpy(bytes, reply.data(), size_t(n));
    return n;
}

void SimController::ResetEndpoint() {}

void SimController::ResetDevice() {
    std::lock_guard g(lock_);
    // Unread replies are the only thing dropped. Position, queued motion and the last accepted
    // counter survive, so repeats are still recognised after a reset.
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
    // The first walk parses motion into items and adds up its bytes; the second walk executes.
    // Returning from the lambda skips just that sub-packet, so valid has to carry a failure to the
    // end of the walk.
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
    // Motion may fill the buffer exactly: with a capacity of 8192 and 8162 bytes held, 30 more fit
    // and 31 reject the whole frame, immediate commands included. A frame without motion passes
    // even when the buffer is full, so a flush or stop still gets through.
    if (motionBytes > 0 && bufferFill_ + motionBytes > config_.bufferCapacity)
        return false;
    // Walks in step with the motion sub-packets, relying on both passes meeting them in the same
    // order.
    auto item = items.begin();
    wire::ForEachSubPacket(payload, [&](std::span<const uint8_t> sub) {
        if (sub[1] != wire::CmdStatus) {
            Record(told_.accepted, sub[1]);
            if (recordCommands_)
                commands_.emplace_back(sub.begin(), sub.end());
        }
        if (sub[1] >= 0x80) {
            ExecuteImmediateLocked(sub);
            return;
        }
        // Tested for each sub-packet, because an emergency stop earlier in the same frame may just
        // have changed it. Motion dropped here still leaves the frame accepted, so the host sees
        // its counter echoed.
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
        // Advances for dropped motion too; otherwise a later sub-packet of the frame would be
        // queued with the wrong item.
        ++item;
    });
    return true;
}

// Returning false makes the caller reject the whole frame, so lengths must match exactly and an
// unknown command is an error. On failure the item may be partly filled and must be discarded.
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
        // An arc is described by quadrant, radius and offsets. Its target stays zero, which is
        // also what a motion record shows for it.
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

// A sub-packet of unsuitable length has no effect, but its frame stays accepted and its command
// byte is still logged. Replies queued from here come before the status of the same frame, which
// BulkWrite adds last.
void SimController::ExecuteImmediateLocked(std::span<const uint8_t> sub) {
    const uint8_t* p = sub.data();
    const size_t len = sub.size();
    if (p[1] != wire::CmdStatus)
        Record(told_.commandsSeen, p[1]);
    switch (p[1]) {
    case wire::CmdSettings:
        // The acceleration words are rate words of steps per second squared.
        if (len == size_t(wire::SettingsLength)) {
            ++told_.settingsReceived;
            told_.accelXY = double(wire::RateFromWord(wire::GetI32(p + 6)));
            told_.accelZ = double(wire::RateFromWord(wire::GetI32(p + 10)));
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
        // The second byte must match the check byte derived from the first. A valid request is
        // counted and changes nothing else here.
        if (len >= 8 && ControllerIds::RestartCheckBytes(p[6])[1] == p[7])
            ++told_.restarts;
        break;
    case wire::CmdEmStop:
        if (len >= 7) {
            // A zero byte lifts the commanded stop. The stop input is a separate flag, and the
            // status reports an emergency while either is set.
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
                    // The shift must be corrected before pos_ is overwritten. With register 1200
                    // and shift 200 the mechanics stand at 1000; setting the register to 0 makes
                    // the shift -1000, and 0 - (-1000) is still 1000.
                    const double value = wire::GetI32(p + 6 + 4 * i);
                    shift_[i] += value - pos_[i];
                    pos_[i] = value;
                }
        break;
    case wire::CmdFeedOverride:
        if (len >= 7)
            told_.feedOverride = std::clamp(int(p[6]), 75, 125);
        break;
    case wire::CmdLights:
        if (len >= 10)
            std::memcpy(told_.lights, p + 7, 3);
        break;
    case wire::CmdLimitMode:
        if (len >= 8) {
            told_.limitModeNormal = p[6];
            told_.limitOverrideMask = p[7];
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
            told_.runCommand[0] = wire::GetU16(p + 6);
            told_.runCommand[1] = wire::GetU16(p + 8);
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
            (p[1] == wire::CmdServoX ? told_.servoX : told_.servoY) = wire::GetI32(p + 22) != 0;
        break;
    default:
        break; // status requests and commands without an effect here
    }
}

void SimController::ApplyStreamItemLocked(const MotionItem& item) {
    // Streamed commands are logged here when they are executed, while the accepted log took them
    // on arrival. Comparing the two shows how the stream and the immediate commands interleaved.
    Record(told_.commandsSeen, item.command);
    switch (item.command) {
    case wire::SubDispenser:
        SetDispenserLocked(item.args[0] != 0);
        break;
    case wire::SubLights:
        // args begins at byte 6 of the sub-packet, so args + 1 matches the p + 7 of the immediate
        // lights command.
        std::memcpy(told_.lights, item.args + 1, 3);
        break;
    case wire::SubAux:
        std::memcpy(aux_, item.args, 3);
        UpdateSuctionLocked();
        break;
    default:
        break;
    }
}

// ---- replies -----------------------------------------------------------------------------------

void SimController::QueueReplyLocked(std::vector<uint8_t> reply) {
    // When the host does not read, the oldest replies give way, so it later finds the 16 most
    // recent.
    if (replies_.size() >= MaxQueuedReplies)
        replies_.pop_front();
    replies_.push_back(std::move(reply));
}

bool SimController::InputActiveLocked(int bit) const {
    // Checked before the position, so a missing Z- input also hides the surface sensor, desk
    // contact and changer, which share bit 4.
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
    // Inputs are active low: Z- alone gives 0xEF. Bits 5 and 7 have no switch here and stay set.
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
    // The expected order is erase, write chunks, commit. Byte 4 of the reply stays 0 unless a case
    // succeeds, so a break means a refusal the host can see, while a return sends no set-up reply.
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
            // Counting reads of offset 0 counts passes over the block rather than single chunks.
            if (offset == 0)
                ++told_.setupReads;
        }
        break;
    }
    case ids::CmdSetupErase:
        r[1] = ids::ReplySetupErase;
        r[4] = 1;
        // Only the staging copy is erased; reads still return the old flash_ until the commit.
        // Chunks the host leaves out are committed as 0xFF.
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
        // XOR undoes itself: 0x41 scrambled with 0x10 arrives as 0x51, and 0x51 ^ 0x10 is 0x41
        // again. The low three bits of k select one table entry for the whole chunk.
        for (int i = 0; i < count; ++i)
            staging_[size_t(offset + i)] = uint8_t(p[10 + i] ^ ids::SetupScramble[size_t(k & 7)]);
        ++told_.setupChunksWritten;
        r[4] = 1;
        break;
    }
    case ids::CmdSetupCommit:
        r[1] = ids::ReplySetupCommit;
        if (erased_) {
            flash_ = staging_;
            // The bit is flipped after the copy, so the write and the commit both report success
            // and only reading back reveals the difference. The fault applies to one commit.
            if (corruptOffset_ >= 0 && corruptOffset_ < ids::SetupBlockBytes) {
                flash_[size_t(corruptOffset_)] ^= 0x01;
                corruptOffset_ = -1;
            }
            ++told_.setupCommits;
            r[4] = 1;
        }
        // Further writes are refused until the next erase, and a second commit cannot store the
        // staging copy again.
        erased_ = false;
        break;
    default:
        return;
    }
    // Set last, because a read replaces r with a reply of another size.
    r[0] = uint8_t(r.size());
    QueueReplyLocked(std::move(r));
}

void SimController::QueueStatusLocked() {
    // A dropped reply returns before the stale and corrupt counters are touched, so those faults
    // wait for replies that are really queued.
    if (dropReplies_ > 0) {
        --dropReplies_;
        return;
    }
    wire::ControllerStatus s;
    uint16_t echo = lastAccepted_;
    if (staleEchoes_ > 0) {
        --staleEchoes_;
        // The previous counter wraps: 5 becomes 4, while 1 or 0 becomes 32767.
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
    // Derived from the mechanics, so setting the position registers does not make the encoder
    // jump. At 10000 steps per inch, 5000 steps read as 12700 micrometres.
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
    s.servoState = uint8_t((told_.servoX ? 1 : 0) | (told_.servoY ? 2 : 0));
    s.state = wire::StateAcceptsMotion;
    s.flags = ChangerFlagsLocked();
    s.outputFlags = uint8_t((told_.servoX ? wire::OutServoX : 0) | (told_.servoY ? wire::OutServoY : 0) |
                            (cabinetOpen_ ? wire::OutCabinetOpen : 0) | (done ? wire::OutInPosition : 0) |
                            (overTemperature_ ? wire::OutOverTemperature : 0));
    std::vector<uint8_t> reply(wire::StatusLength);
    wire::EncodeStatus(s, reply.data());
    // The damage is done after encoding, so in a short or long reply the length byte still claims
    // the regular size.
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

std::vector<uint8_t> SimController::SetupBlock() {
    std::lock_guard g(lock_);
    return flash_;
}

void SimController::SetSetupBlock(const std::vector<uint8_t>& bytes) {
    std::lock_guard g(lock_);
    flash_ = bytes;
    // Padded or cut to the full block, because chunk reads index flash_ by offsets checked against
    // that size, not against the vector.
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
    // Switching in either direction clears the record, so fetch it before turning recording off.
    // The other Record methods do the same.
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

void SimController::RecordPath(bool on) {
    std::lock_guard g(lock_);
    recordPath_ = on;
    path_.clear();
}

std::vector<SimPathSample> SimController::Path() {
    std::lock_guard g(lock_);
    return path_;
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
    // Motion already queued is not run by this call; the next write that gets past its fault
    // checks carries it out.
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
        // The flag changes under lock_, so a writer about to wait cannot miss it. If HoldWrites is
        // called again before a woken writer regains the mutex, that writer goes on waiting.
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
    // Put in front and outside the limit of 16, so two raw replies queued in a row are read in
    // reverse order.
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
    // Transfers now return -ENODEV. Queued motion, position and the last accepted counter are
    // kept, so after Reconnect a resend of the last accepted frame still counts as a repeat.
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
