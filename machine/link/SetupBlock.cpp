/*
 * Holds the program's copy of the controller's setup block and moves it to and from the controller
 * in fixed-size chunks. An operation queues a command code and polls, while the dialogues
 * installed as link hooks do the transfer on the link thread; they report back through the loaded
 * count in the link state and through WriteDone. Accessors and setters work on the copy alone, so
 * an edit reaches the controller only through UpdateFlashParams. That method also reads the block
 * back and compares every byte, and a block that is not loaded or not valid is not written.
 */
#include "machine/link/SetupBlock.h"

#include "base/LockedValue.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/MachineSpeeds.h"
#include "platform/Clock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

using platform::SleepMs;
namespace ids = ControllerIds;

namespace {

LockedValue<MachineSetupBlock> Block;
// Cleared by UpdateFlashParams before it queues the write and set by the write dialogue after the
// commit reply. It carries the result from the link thread to the waiting caller.
std::atomic<bool> WriteDone{false};
std::atomic<unsigned> WriteAttempts{0};
// Guards RememberedModelName, which GetMachineModelName both reads and replaces.
std::mutex NameLock;
std::string RememberedModelName; // "Settings"/"ModelName": the last name seen

void PostMain(uint32_t message, intptr_t w, intptr_t l) {
    if (auto& post = GetLinkHooks().postMainMessage)
        post(message, w, l);
}

bool Loaded() {
    return Link().parameterBlockLoaded.load() != 0;
}

// Returns the size the controller reports in byte 4 of its reply, or -1 when no reply came. The
// read dialogue demands the exact expected size, while the write dialogue accepts any positive
// one.
int QuerySizeUnits() {
    uint8_t p[10] = {};
    wire::BuildSubPacketHead(p, sizeof p, sizeof p, ids::CmdSetupSize, 0);
    uint8_t reply[wire::MaxTransfer];
    if (!ExchangeDialogue(p, sizeof p, ids::ReplySetupSize, reply))
        return -1;
    return reply[4];
}

double CurrentSquareAngle() {
    LinkLockGuard g;
    return Link().encoder.square.theta;
}

// Steps through the X, Y and Z fields at offsets 54, 58 and 62. The comparison is exact, so the
// smallest difference counts, and a NaN in the block always counts as different.
bool ResolutionsDiffer(const MachineSetupBlock& b) {
    const MotionSettings s = GetMotionSettings();
    for (int axis = 0; axis < 3; ++axis)
        if (double(b.F32(SetupField::ResolutionX + 4 * axis)) != s.resolution[axis])
            return true;
    return false;
}

// The motion parameters are computed after the new resolutions are set, and the view is told last,
// so that its refresh finds both in place.
void AdoptResolutions(const MachineSetupBlock& b) {
    SetAxisResolutionsInch(b.F32(SetupField::ResolutionX), b.F32(SetupField::ResolutionY),
                           b.F32(SetupField::ResolutionZ));
    ComputeMotionParameters();
    PostMain(UM_REFRESH_VIEW, 0, 0);
}

} // namespace

// Fails at once when the frame was not written whole. The caller's reply buffer is filled only on
// success and keeps its old content otherwise, so check the result before looking at any reply
// byte.
bool ExchangeDialogue(const uint8_t* packet, int length, uint8_t replyType, uint8_t* reply,
                      int sleepAfterMs) {
    if (UsbWriteFrame(packet, length, -1, false) != length)
        return false;
    if (sleepAfterMs)
        SleepMs(uint32_t(sleepAfterMs));
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Cleared for every attempt, so a type byte left from an earlier read cannot pass for a
        // new reply.
        uint8_t buffer[wire::MaxTransfer] = {};
        if (ReadControllerReply(buffer) && buffer[1] == replyType) {
            std::memcpy(reply, buffer, wire::MaxTransfer);
            return true;
        }
        SleepMs(2);
    }
    return false;
}

// ---- the block ---------------------------------------------------------------------------------

float MachineSetupBlock::F32(int offset) const {
    // Offsets are byte positions and may be odd (TravelX is 17), so values go through the wire
    // helpers instead of a cast pointer. The offset is not range-checked: all four bytes must lie
    // inside the block.
    return wire::GetF32(&bytes[size_t(offset)]);
}

void MachineSetupBlock::SetF32(int offset, float value) {
    wire::PutF32(&bytes[size_t(offset)], value);
}

uint32_t MachineSetupBlock::U32(int offset) const {
    return uint32_t(wire::GetI32(&bytes[size_t(offset)]));
}

std::string MachineSetupBlock::ModelName() const {
    const char* p = reinterpret_cast<const char*>(&bytes[SetupField::ModelName]);
    // The length is capped at 9, so a field with no terminating zero still ends inside its 10
    // bytes.
    return std::string(p, strnlen(p, 9));
}

std::string MachineSetupBlock::SerialText() const {
    const char* p = reinterpret_cast<const char*>(&bytes[SetupField::SerialText]);
    std::string text(p, strnlen(p, 15));
    // Text made up of blanks alone gives an empty string. For "  AB 12 " the first non-blank is at
    // 2 and the last at 6, so 5 characters are kept: "AB 12", with the inner blank.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

SetupBlockHooks& GetSetupBlockHooks() {
    static SetupBlockHooks hooks;
    return hooks;
}

MachineSetupBlock GetSetupBlock() {
    return Block.Get();
}

// The change lives in memory only. The next completed read replaces the whole block and drops any
// edit that was not written.
void EditSetupBlock(const std::function<void(MachineSetupBlock&)>& edit) {
    Block.With(edit);
}

bool IsSetupBlockLoaded() {
    return Loaded();
}

void ResetSetupBlock() {
    // The mark goes before the bytes, so the zeros never stand in the copy while it still counts
    // as loaded.
    Link().parameterBlockLoaded = 0;
    Block.With([](MachineSetupBlock& b) { b.bytes.fill(0); });
}

// ---- dialogues ---------------------------------------------------------------------------------

void InstallSetupBlockDialogues() {
    LinkHooks& h = GetLinkHooks();
    h.readParameterBlock = RunSetupBlockReadDialogue;
    h.writeParameterBlock = RunSetupBlockWriteDialogue;
    h.rereadSetupBlock = ReadSetupBlockFromController;
    h.machineModelName = GetMachineModelName;
    h.parameterBlockRevision = GetSetupRevision;
}

// Collects the chunks in a local block and publishes it only when the last one has arrived, so a
// failure half-way leaves the shared copy as it was. The controller must report exactly the
// expected size before the first chunk is requested.
bool RunSetupBlockReadDialogue() {
    const uint32_t startTick = platform::SystemTickMs();
    if (QuerySizeUnits() != ids::SetupBlockUnits)
        return false;
    MachineSetupBlock read;
    for (int offset = 0; offset < ids::SetupBlockBytes; offset += ids::SetupChunkBytes) {
        uint8_t p[9] = {};
        wire::BuildSubPacketHead(p, sizeof p, sizeof p, ids::CmdSetupRead, 0);
        // The request carries the byte offset at 6 and the chunk length at 8. The reply repeats
        // the length at 4 and has its data from 13 on; a different length ends the read.
        wire::PutU16(p + 6, uint16_t(offset));
        p[8] = ids::SetupChunkBytes;
        uint8_t reply[wire::MaxTransfer];
        if (!ExchangeDialogue(p, sizeof p, ids::ReplySetupRead, reply) || reply[4] != ids::SetupChunkBytes)
            return false;
        std::memcpy(&read.bytes[size_t(offset)], reply + 13, ids::SetupChunkBytes);
    }
    // The copy is stored before the count goes up, because waiting threads take a nonzero count as
    // leave to use the copy.
    Block.Set(read);
    Link().parameterBlockLoaded.fetch_add(1);
    if (ResolutionsDiffer(read))
        AdoptResolutions(read);
    // The block holds the squareness in degrees and the link uses radians: 0.5 becomes about
    // 0.00873. Values of 60 degrees or more, and NaN, fail the test and are ignored. The smallest
    // change that is applied is about 0.0001 degree, so rounding noise does not set the angle
    // again.
    const float a = read.F32(SetupField::Squareness);
    if (std::fabs(a) < 60) {
        const double theta = a / 180.0 * M_PI;
        if (std::fabs(theta - CurrentSquareAngle()) >= 1.7453292519943298e-06)
            SetSquareFixAngle(theta);
    }
    if (auto& handOn = GetSetupBlockHooks().blockRead)
        handOn(read);
    // Computed after the squareness and the blockRead hook, so that anything they changed is taken
    // into account.
    ComputeMotionParameters();
    PostMain(UM_SETUP_BLOCK_READ, intptr_t(startTick), 0);
    return true;
}

bool RunSetupBlockWriteDialogue() {
    // One snapshot serves the whole transfer, so an edit made meanwhile cannot mix old and new
    // chunks. The order is size query, erase, chunks, commit; any failed step ends the dialogue
    // with WriteDone still unset.
    const MachineSetupBlock block = Block.Get();
    // Only a block that was read whole goes back; never zeros or a half-filled copy.
    if (!Loaded() || !block.IsValid())
        return false;
    const int units = QuerySizeUnits();
    if (units <= 0)
        return false;
    uint8_t reply[wire::MaxTransfer];
    {
        uint8_t p[8] = {};
        wire::BuildSubPacketHead(p, sizeof p, sizeof p, ids::CmdSetupErase, 0);
        // The erase gets a full second before its reply is looked for, and byte 4 of the reply
        // must be 1.
        if (!ExchangeDialogue(p, sizeof p, ids::ReplySetupErase, reply, 1000) || reply[4] != 1)
            return false;
    }
    // A controller that reports more than the block holds still gets the block and no more.
    const int chunks = std::min(units, ids::SetupBlockUnits);
    for (int k = 0; k < chunks; ++k) {
        uint8_t p[42] = {};
        wire::BuildSubPacketHead(p, sizeof p, sizeof p, ids::CmdSetupWrite, 0);
        const int offset = k * ids::SetupChunkBytes;
        wire::PutU16(p + 6, uint16_t(offset));
        p[8] = ids::SetupChunkBytes;
        // Each chunk carries its index, and its bytes are XORed with one table entry chosen by the
        // low three bits of that index: chunk 10 uses entry 2. The read dialogue copies its data
        // without this step.
        p[9] = uint8_t(k & 0xFF);
        for (int i = 0; i < ids::SetupChunkBytes; ++i)
            p[10 + i] = uint8_t(block.bytes[size_t(offset + i)] ^ ids::SetupScramble[size_t(k & 7)]);
        if (!ExchangeDialogue(p, sizeof p, ids::ReplySetupWrite, reply) || reply[4] != 1)
            return false;
    }
    uint8_t p[7] = {};
    wire::BuildSubPacketHead(p, sizeof p, sizeof p, ids::CmdSetupCommit, 0);
    p[6] = uint8_t(chunks);
    if (!ExchangeDialogue(p, sizeof p, ids::ReplySetupCommit, reply))
        return false;
    WriteDone = true;
    return true;
}

// ---- operations --------------------------------------------------------------------------------

bool ReadSetupBlockFromController() {
    // Must not run on the link thread, which has to work off the queue this method waits for. The
    // loaded count is cleared before anything else, so even a read refused during a firmware
    // update leaves the block marked as not loaded.
    LinkState& s = Link();
    s.parameterBlockLoaded = 0;
    if (s.firmwareUpdateRunning)
        return false;
    // Stays set while the wait lasts, and each later exit clears it; ReloadSetupBlock relies on
    // it.
    s.parameterReadRunning = true;
    SleepMs(10);
    QueueCommandCode(3);
    QueueCommandCode(15);
    QueueCommandCode(3);
    SleepMs(10);
    const auto queueBusy = [&] { return s.queueExists && s.queue.Count() > 0; };
    if (queueBusy())
        SleepMs(200);
    int polls = 0;
    // Waits up to 3500 polls of 1 ms for the queue to empty, and ends early once the block is
    // loaded. Going offline or a starting firmware update gives up at once.
    for (; polls < 3500 && queueBusy(); ++polls) {
        if (s.firmwareUpdateRunning || IsControllerOffline()) {
            s.parameterReadRunning = false;
            return false;
        }
        if (Loaded())
            break;
        SleepMs(1);
    }
    SleepMs(40);
    // An empty queue does not yet mean that the dialogue has finished, so the count gets up to 100
    // further waits of 10 ms. After a full timeout above, this second wait is skipped.
    if (polls < 3500)
        for (int i = 0; i < 100 && !Loaded(); ++i) {
            if (s.linkFailed || !IsControllerConnected())
                break;
            SleepMs(10);
        }
    s.parameterReadRunning = false;
    return Loaded();
}

bool TryReadSetupBlock() {
    // Checked before the read is called, so a refusal here keeps the loaded mark, which
    // ReadSetupBlockFromController would have cleared.
    if (IsControllerOffline() || Link().firmwareUpdateRunning)
        return false;
    return ReadSetupBlockFromController();
}

bool ReloadSetupBlock() {
    // A second read would clear the loaded count that the first one is waiting for.
    if (Link().parameterReadRunning)
        return false;
    return ReadSetupBlockFromController();
}

bool WriteSetupBlockToFlash(bool restartAfter) {
    return UpdateFlashParams(restartAfter);
}

// Sends the block, reads it back and compares. True means that the controller returned exactly the
// bytes sent and, if a restart was asked for, that the restart frame went out. A block that is not
// loaded or not valid is never queued and ends as a write failure.
bool UpdateFlashParams(bool restartAfter) {
    LinkState& s = Link();
    MachineDebugf("Update flash params in progress [#%u] ... ", WriteAttempts.fetch_add(1));
    const MachineSetupBlock kept = Block.Get();
    WriteDone = false;
    if (Loaded() && kept.IsValid()) {
        QueueCommandCode(17);
        // The loop ends on WriteDone, on an empty queue or after 2500 polls, but WriteDone alone
        // decides whether the write succeeded.
        for (int i = 0; i < 2500 && s.queueExists && s.queue.Count() > 0; ++i) {
            if (WriteDone)
                break;
            if (IsControllerOffline())
                return false;
            SleepMs(1);
        }
        SleepMs(40);
    }
    if (!WriteDone) {
        MachineDebugf("FAIL (W)\n");
        return false;
    }
    // Zeroed so that the comparison below can only pass on bytes that came from the controller.
    Block.With([](MachineSetupBlock& b) { b.bytes.fill(0); });
    if (!ReadSetupBlockFromController()) {
        // The zeroed copy is not loaded, so no later write can send it.
        MachineDebugf("FAIL (R)\n");
        return false;
    }
    if (GetSetupBlock().bytes != kept.bytes) {
        MachineDebugf("FAIL\n"); // the block in memory is now what the controller holds
        return false;
    }
    if (!restartAfter) {
        MachineDebugf("OK\n");
        return true;
    }
    MachineDebugf("OK\nRestart in progress ... ");
    if (SendControllerRestart()) {
        // SendControllerRestart has already slept 1700 ms, so about 4.7 seconds pass before
        // success is reported.
        SleepMs(3000);
        MachineDebugf("OK\n");
        return true;
    }
    // While this flag is set, ReadSetupBlockFromController refuses to start. The false result
    // below concerns the restart only; the block has been written and compared by then.
    s.firmwareUpdateRunning = true;
    if (auto& restart = GetSetupBlockHooks().usbRestart)
        restart();
    MachineDebugf("FAIL\n");
    return false;
}

// Builds the two check bytes from one random byte. True means that the frame was written whole; no
// reply is awaited. The call blocks for 1.7 seconds on success and 1.9 on failure.
bool SendControllerRestart() {
    static std::mt19937 random{std::random_device{}()};
    const auto check = ids::RestartCheckBytes(uint8_t(random() & 0xFF));
    uint8_t p[8] = {};
    wire::BuildSubPacketHead(p, sizeof p, sizeof p, ids::CmdRestart, 0);
    p[6] = check[0];
    p[7] = check[1];
    const bool accepted = UsbWriteFrame(p, sizeof p, -1, false) == int(sizeof p);
    SleepMs(accepted ? 1700 : 1900);
    return accepted;
}

bool ServiceControllerRestart() {
    return SendControllerRestart();
}

// Reads first, so the new name is put into the controller's current block and not into an older
// copy. Names are cut to 9 characters: "Solvane 7 Pro" is stored as "Solvane 7". If that name is
// already there, nothing is written.
bool SetSetupModelName(const std::string& name) {
    if (IsControllerOffline() || Link().firmwareUpdateRunning || !ReadSetupBlockFromController())
        return false;
    const std::string wanted = name.substr(0, 9);
    if (GetSetupBlock().ModelName() == wanted)
        return true;
    EditSetupBlock([&](MachineSetupBlock& b) {
        // All 10 bytes are cleared first, so a shorter name keeps no tail of the old one and a
        // 9-character name still ends in a zero.
        std::memset(&b.bytes[SetupField::ModelName], 0, 10);
        std::memcpy(&b.bytes[SetupField::ModelName], wanted.data(), wanted.size());
    });
    const bool written = UpdateFlashParams(false);
    // Read again even after a failed write, so the copy shows what the controller holds and not
    // the name that was wanted.
    if (!ReadSetupBlockFromController())
        return false;
    return written;
}

bool GetSetupModelName(std::string& name) {
    const MachineSetupBlock b = GetSetupBlock();
    if (!Loaded() || !b.IsValid() || b.ModelName().empty())
        return false;
    name = b.ModelName();
    return true;
}

std::string GetMachineModelName() {
    std::string name;
    // Held across the lookup and the update. The name comes from the block if possible, then from
    // the last one seen, then from the fixed default, so the result is never empty.
    std::lock_guard g(NameLock);
    if (GetSetupModelName(name)) {
        RememberedModelName = name.substr(0, 12);
        return name;
    }
    if (!RememberedModelName.empty())
        return RememberedModelName;
    return "Solvane 7";
}

bool GetMachineSerialNumber(std::string& serial) {
    const MachineSetupBlock block = GetSetupBlock();
    if (!Loaded() || !block.IsValid())
        return false;
    // The block's own serial text; a block without one (a fresh controller) answers with the
    // controller family's.
    serial = block.SerialText();
    if (serial.empty())
        serial = ids::MachineSerialText;
    // Texts of three characters or fewer are refused, but serial has been overwritten by then.
    return serial.size() > 3;
}

// Stores the value as given; the read dialogue takes this field as degrees. The result says
// whether the copy changed, so a caller can skip a needless flash write.
bool SetSetupBlockAngle(float theta) {
    bool changed = false;
    EditSetupBlock([&](MachineSetupBlock& b) {
        if (b.F32(SetupField::Squareness) != theta) {
            b.SetF32(SetupField::Squareness, theta);
            changed = true;
        }
    });
    return changed;
}

bool SetMachineResolution(double rx, double ry, double rz) {
    bool changed = false;
    EditSetupBlock([&](MachineSetupBlock& b) {
        const double want[3] = {rx, ry, rz};
        // One axis off by more than 0.01 is enough to rewrite all three. With 1000 stored,
        // 1000.005 on every axis changes nothing, while 1000.02 on X also stores the small
        // differences on Y and Z.
        for (int axis = 0; axis < 3; ++axis)
            changed |= std::fabs(b.F32(SetupField::ResolutionX + 4 * axis) - want[axis]) > 0.01;
        if (changed)
            for (int axis = 0; axis < 3; ++axis)
                b.SetF32(SetupField::ResolutionX + 4 * axis, float(want[axis]));
    });
    return changed;
}

bool SetCameraCalibration(int camera, float angle, float resX, float resY) {
    if (camera < 0 || camera > 1)
        return false;
    bool changed = false;
    EditSetupBlock([&](MachineSetupBlock& b) {
        const int record = camera == 0 ? SetupField::Camera0 : SetupField::Camera1;
        // The angles sit side by side outside the camera records. Camera 1 uses offset 2022 for
        // its angle and 1130 and 1134 for its resolutions.
        const int fields[3] = {SetupField::CameraAngle0 + 4 * camera, record + SetupField::CameraResolutionX,
                               record + SetupField::CameraResolutionY};
        const float values[3] = {angle, resX, resY};
        for (int i = 0; i < 3; ++i)
            if (b.F32(fields[i]) != values[i]) {
                b.SetF32(fields[i], values[i]);
                changed = true;
            }
    });
    return changed;
}

// Without a loaded block the outputs are left alone. Otherwise all six are filled, even when the
// result is false because a travel lies outside the accepted limits.
bool GetMachineTravelSteps(int32_t& xSteps, int32_t& ySteps, int32_t& zSteps, double& rx, double& ry,
                           double& rz) {
    if (!Loaded())
        return false;
    const MachineSetupBlock b = GetSetupBlock();
    rx = b.F32(SetupField::ResolutionX);
    ry = b.F32(SetupField::ResolutionY);
    rz = b.F32(SetupField::ResolutionZ);
    // Single precision, as the block holds them: 11.19 inch at 100 steps per inch is 1119 steps.
    const auto steps = [](float travel, double resolution) {
        const double v = double(travel * float(resolution));
        // Converting a value outside the int32_t range is undefined, so NaN, infinity and huge
        // products become 0, which then fails the minimum checks below.
        return std::isfinite(v) && std::fabs(v) < 2e9 ? int32_t(v) : 0;
    };
    xSteps = steps(b.F32(SetupField::TravelX), rx);
    ySteps = steps(b.F32(SetupField::TravelY), ry);
    zSteps = steps(b.F32(SetupField::TravelZ), rz);
    return xSteps >= 1120 && ySteps >= 990 && zSteps >= 100 && xSteps < 2336801 && ySteps < 2336801 &&
           zSteps < 1016001;
}

bool HasToolLengthSensor() {
    return Loaded() && (GetSetupBlock().bytes[SetupField::OptionB] & 0x20) != 0;
}

bool HasZHomeOption() {
    // Both bits must be set; 0x10 or 0x08 alone does not count. A zeroed block answers false.
    return (GetSetupBlock().bytes[SetupField::OptionB] & 0x18) == 0x18;
}

int GetSetupRevision() {
    if (!Loaded())
        return -1;
    const uint8_t r = GetSetupBlock().bytes[SetupField::Revision];
    // The results are -1 for no loaded block, 0 for a stored 0 or 255, and otherwise the revision
    // itself.
    return r >= 1 && r <= 254 ? r : 0;
}

int CameraSetupQueryStub() {
    return 0;
}

void CameraSetupNotifyStub() {}

// Compares the block with the current settings and the desk. An invalid block skips the
// comparison, but the event is still counted.
bool ApplyResolutionChange(uint32_t startTick) {
    const MachineSetupBlock b = GetSetupBlock();
    if (b.IsValid()) {
        if (ResolutionsDiffer(b))
            AdoptResolutions(b);
        if (auto& desk = GetSetupBlockHooks().deskSize) {
            double w = 0, h = 0, z = 0;
            desk(w, h, z);
            // Travel and desk may differ by 0.0005 inch. A width of 24.000 against 24.001 posts
            // the message with its first value 1 and, if Z agrees, its second 0; when everything
            // agrees, no message is posted.
            const bool xy = std::fabs(b.F32(SetupField::TravelX) - w) > 0.0005 ||
                            std::fabs(b.F32(SetupField::TravelY) - h) > 0.0005;
            const bool zDiffers = std::fabs(b.F32(SetupField::TravelZ) - z) > 0.0005;
            if (xy || zDiffers) {
                MachineDebugf("DPI %f %f %f", b.F32(SetupField::ResolutionX), b.F32(SetupField::ResolutionY),
                              b.F32(SetupField::ResolutionZ));
                PostMain(UM_FLASH_PARAMS_LOADED, xy ? 1 : 0, zDiffers ? 1 : 0);
            }
        }
    }
    Link().eventsPosted.fetch_add(1);
    MachineDebugf("flash params: %s %ims\n", "OK", int(platform::SystemTickMs() - startTick));
    return true;
}

bool IsServiceModeCode(int value) {
    return value == ReadMainIniInt("Settings", ids::ServiceCodeKey, ids::ServiceCodeDefault);
}
