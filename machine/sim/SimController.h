#pragma once
// The simulated controller board: the controller's side of the USB conversation. It takes frames
// with their sequence numbers and repeats, runs the immediate commands, queues the motion stream in
// its buffer and executes it at the commanded rates on a simulated clock (tests advance it; the
// program lets it follow real time), and answers every frame with a status reply. Faults can be
// injected for tests.
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimBootLoader.h"
#include "machine/sim/SimChanger.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace sim {

struct SimConfig {
    // Limit switches sit at the ends of travel (steps): X, Y, Z.
    int32_t travelMin[3] = {-500, -500, -80000};
    int32_t travelMax[3] = {113500, 99500, 500};
    uint16_t firmwareWord = 0x1267;
    uint16_t temperatureRaw = 49550; // about 25 degrees C
    uint16_t voltageRaw = 43000;     // about 23.8 V
    int bufferCapacity = 8192;       // motion bytes the controller holds
    bool irResult = true;
    // Acceleration in steps/s^2 until the host sends its settings packet; 0 = full rate at once.
    double acceleration = 0;
    // The surface (tool-length) sensor touches at this Z and below (steps); the Z- input is also
    // active at the bottom of travel.
    int32_t surfaceZ = INT32_MIN;
    // The desk's face, where the nozzle tip touches it (mechanics Z, steps). The program's Z+
    // reference sets the Z register to the Z travel (2.5 inch = 25000 steps by default) at the Z+
    // switch (travelMax[2]), so after it the desk lies at register Z 0 (within the few steps the
    // switch search settles in), the top of a part h inch high at register Z h x resolution Z, and
    // an absolute Z of floor(HeightJUKI x resolution Z + 0.5) puts the tip on a part that high.
    int32_t deskZ = 500 - 25000;
    // The desk and the parts on it close the Z- input while the tip (or a held part) touches them;
    // a descent with that input armed (switch mode 4, mask bit 16) ends exactly on the contact, one
    // in normal mode or with mask 0 goes on through. Off until a part is added or SetDeskContact
    // turns it on: a machine without parts keeps the travel end and the surface sensor as its only
    // Z- inputs.
    bool deskContact = false;
    // Paste: while the dispenser output is on with the needle tip at most pasteReachInch above the
    // desk (or the surface sensor's height when one is set), a dot builds up under the needle, which
    // sits at the spindle less needleOffsetInch (the program's needle-to-spindle offset); its
    // diameter is pasteGrowthInch x sqrt(open seconds).
    double needleOffsetInch[2] = {-0.324, 2.672};
    double pasteReachInch = 0.1;
    double pasteGrowthInch = 0.04;
    // Linear encoders on X and Y: the true motor steps per inch of the mechanics; they report
    // micrometres of the mechanics' position. 0: the encoders count motor steps.
    double encoderStepsPerInch[2] = {0, 0};
};

// A part to lay on the desk. Position in the position registers' coordinates at the moment it is
// added (register steps / resolution, inch); the part stays at that place of the mechanics when the
// registers are set again (homing).
struct SimPartSpec {
    double xInch = 0, yInch = 0;
    double angleDeg = 0; // direction of the body's length, counter-clockwise from +X seen from above
    double lengthInch = 0.12, widthInch = 0.06, heightInch = 0.0394;
    double terminalInch = 0; // metal end caps, drawn by the cameras; 0: none
};

// A dot of paste on the desk: centre in the position registers' coordinates when it was made.
struct SimPasteDot {
    double xInch = 0, yInch = 0;
    double diameterInch = 0;
    double openSeconds = 0;
};

enum class SimPartState { OnDesk, Held };

struct SimPart {
    int32_t id = 0;
    SimPartState state = SimPartState::OnDesk;
    double xInch = 0, yInch = 0;         // centre in the position registers' coordinates now
    double mechXInch = 0, mechYInch = 0; // centre on the mechanics (register minus its shift)
    double angleDeg = 0;                 // (-180, 180]
    double lengthInch = 0, widthInch = 0, heightInch = 0, terminalInch = 0;
    bool everPicked = false;
    int timesPlaced = 0; // releases of the part resting on the desk (or a part) after a pick
};

// Suction at the nozzle: auxiliary outputs 1 and 2 (output bytes 0 and 2) both on.
// Picking: with suction on, a part is taken when the nozzle axis lies inside its body shrunk by
// kSimPickMarginInch on every side (at most a quarter of the side) and the tip is no higher than
// kSimPickReachInch above its top. The held part keeps its offset and angle in the nozzle's frame:
// turning A (25600 steps a turn, positive clockwise seen from above, as the program's component
// angles count) turns it about the nozzle. When suction ends the part lies where it was carried.
inline constexpr double kSimPickMarginInch = 0.002;
inline constexpr double kSimPickReachInch = 0.001;
// A part let go with its bottom at most this high above what it lands on counts as placed.
inline constexpr double kSimPlaceReachInch = 0.01;
inline constexpr int32_t kSimAStepsPerTurn = 25600;

// The set-up block a new simulated controller holds: valid, travel 11.3 x 9.9 x 2.5 inch, 10000
// steps per inch on every axis, model "Solvane 7".
std::vector<uint8_t> DefaultSetupBlock();

enum class ReplyFault {
    None,
    Short,       // 61 bytes while the length byte says 62
    Long,        // 63 bytes while the length byte says 62
    UnknownType, // a reply of a type the host does not know
};

// One frame as it arrived, for tests that check sequence words and repeats.
struct SimFrameRecord {
    uint16_t sequenceWord = 0;
    int size = 0;             // bytes of the transfer
    uint8_t firstCommand = 0; // command byte of the first sub-packet, 0 when there is none
    enum class Outcome { Accepted, Repeated, Rejected } outcome = Outcome::Accepted;
};

// One motion sub-packet as it entered the controller's buffer, in wire values (X and Y in the
// controller's frame).
struct SimMotionRecord {
    uint8_t command = 0;
    int32_t tag = 0;
    int32_t target[4] = {0, 0, 0, 0};
    int32_t rate = 0;
};

// Where the head was at the end of one slice of the machine's clock (at most 1 ms of motion), in
// position-register steps.
struct SimPathSample {
    double clockMs = 0;
    int32_t x = 0, y = 0, z = 0;
    bool dispenserOn = false;
};

// What the controller holds as it was told (outputs, modes, counts): one record in the controller,
// copied whole into a snapshot.
struct SimCommandedState {
    uint8_t lights[3] = {0, 0, 0};
    int feedOverride = 100;
    uint8_t limitModeNormal = 1;
    uint8_t limitOverrideMask = 0;
    bool servoX = false, servoY = false;
    int32_t runCommand[2] = {0, 0};
    int settingsReceived = 0;
    double accelXY = 0, accelZ = 0; // steps/s^2 in force
    int setupChunksWritten = 0;
    int setupCommits = 0;
    int setupReads = 0;
    int restarts = 0;
    std::vector<uint8_t> commandsSeen; // command bytes executed, in order (status requests left out)
    std::vector<uint8_t> accepted;     // command bytes as frames were accepted (status requests left out)
};

// What a test can look at.
struct SimSnapshot : SimCommandedState {
    int32_t x = 0, y = 0, z = 0, a = 0;
    int32_t executedTag = 0;
    bool moving = false;
    size_t queuedItems = 0;
    int bufferFill = 0;
    uint16_t lastAcceptedCounter = 0;
    int framesAccepted = 0;
    int framesRepeated = 0; // repeats of an accepted frame, not executed again
    int framesRejected = 0;
    bool paused = false;
    bool emergencyStop = false;
    uint8_t auxOutputs[3] = {0, 0, 0};
    int32_t heldPart = -1; // id of the part on the nozzle, -1: none
    bool dispenserOn = false;
    // The switch inputs as the status reports them: bit 0 X-, 1 Y-, 2 X+, 3 Y+, 4 Z-, 6 Z+; a
    // cleared bit is a closed switch.
    uint8_t inputs = 0xFF;
    uint64_t clockMs = 0;
    // Of clockMs, the milliseconds in which the machine moved; the rest it stood.
    double movingMs = 0;
    // Position of the mechanics (the switches sit at fixed places here); the position registers
    // above move with every register set.
    int32_t physical[3] = {0, 0, 0};
    // The last deceleration to rest (feed hold, emergency stop, flush): speed when it began (steps
    // per second along the path) and the position then.
    double stopSpeed = 0;
    int32_t stopStart[4] = {0, 0, 0, 0};
};

class SimController {
public:
    explicit SimController(SimConfig config = {});

    // ---- transport (called by the USB backend) -------------------------------------------------
    // Returns bytes taken, or a negative errno as libusb does.
    int BulkWrite(const uint8_t* bytes, int size);
    int BulkRead(uint8_t* bytes, int size);
    void ResetEndpoint();
    void ResetDevice();
    bool IsConnected() const;

    // ---- time ------------------------------------------------------------------------------------
    void Advance(uint32_t ms);
    // Follow the real clock (the program) instead of Advance (tests); scale > 1 runs the
    // controller's time that much faster than the real clock.
    void SetRealTime(bool on, double scale = 1.0);

    // ---- observation and inputs ---------------------------------------------------------------
    SimSnapshot Snapshot();
    void SetCabinetOpen(bool open);
    void SetEmergencyStopInput(bool on);
    void SetOverTemperature(bool on);
    // Puts the machine at a place; the position registers read the same values.
    void SetPosition(int32_t x, int32_t y, int32_t z, int32_t a);
    // A switch (input bit of the status byte) that never reports active.
    void SetSwitchMissing(int inputBit, bool missing);
    void SetSurfaceZ(int32_t z);

    // ---- parts on the desk ----------------------------------------------------------------------
    // Returns the part's id (from 1); the desk contact goes on.
    int32_t AddPart(const SimPartSpec& spec);
    // count parts, the first as given, each next one step further (reel strip pockets, a tray row).
    std::vector<int32_t> AddPartRow(const SimPartSpec& first, double stepXInch, double stepYInch, int count);
    std::vector<SimPart> Parts();
    void ClearParts();
    // Paste dots dispensed so far, oldest first.
    std::vector<SimPasteDot> PasteDots();
    void ClearPaste();
    void SetNeedleOffset(double xInch, double yInch);
    // The part on the nozzle, -1 when none.
    int32_t HeldPart();
    // A bent nozzle: at A 0 its tip is where the program places the nozzle, but it turns about an
    // axis radius inch away in the direction phaseDeg + 180 degrees, so the tip runs on a circle and
    // a held part swings about that axis as A turns. 0: a straight nozzle.
    void SetNozzleRunout(double radiusInch, double phaseDeg);
    void SetDeskContact(bool on);
    // The desk's face in register steps now (about 0 after the program's Z reference).
    int32_t DeskRegisterZ();

    // ---- set-up block in flash ------------------------------------------------------------------
    std::vector<uint8_t> SetupBlock();
    void SetSetupBlock(const std::vector<uint8_t>& bytes);
    // The size the controller reports in 32-byte units (128 normally).
    void SetSetupSizeUnits(int units);
    // After the next committed write the byte at offset differs from what was written (-1: off).
    void CorruptFlashAfterWrite(int offset);
    // The next count chunk reads answer with no data.
    void FailSetupReads(int count);

    // ---- records (off until asked for; kept whole while on) ---------------------------------------
    void RecordFrames(bool on);
    std::vector<SimFrameRecord> Frames();
    void RecordMotion(bool on);
    std::vector<SimMotionRecord> Motion();
    // The head's path as the machine moved it, one sample a slice of motion.
    void RecordPath(bool on);
    std::vector<SimPathSample> Path();
    // Every sub-packet of the accepted frames but the status requests, whole, in the order accepted:
    // what the host told the controller.
    void RecordCommands(bool on);
    std::vector<std::vector<uint8_t>> Commands();
    // Motion is executed the moment it is accepted, as by a controller with no mechanics
    // (benchmarks of the link).
    void SetInstantMotion(bool on);

    // ---- faults --------------------------------------------------------------------------------
    void FailWrites(int count);
    // Only frames that carry motion sub-packets time out (count of failed attempts).
    void FailMotionWrites(int count);
    // Writes of frames whose first sub-packet carries this command wait until released, as a
    // transfer that takes long; HeldWrites counts the writes waiting now.
    void HoldWrites(uint8_t command);
    void ReleaseWrites();
    int HeldWrites();
    // A reply of any bytes, read before the status replies still queued.
    void QueueRawReply(std::vector<uint8_t> bytes);
    void FailReads(int count);
    void DropReplies(int count);
    void CorruptReplies(int count, ReplyFault kind);
    void StaleEchoes(int count);
    void SetStalled(bool stalled);
    void Disconnect();
    void Reconnect();
    void SetFirmwareWord(uint16_t word);

    // ---- boot loader (firmware updates, SimBootLoader.cpp) --------------------------------------
    SimBootLoaderState BootLoaderState();
    // The flash block with this index after the start block (start = 0) is refused; -1: off.
    void RefuseFlashBlock(int index);

    // ---- changers (SimChanger.cpp) --------------------------------------------------------------
    void SetChanger(const SimChangerSpec& spec);
    SimChangerState Changer();
    void SetToolInCollet(bool on);

private:
    void BootLoaderLocked(std::span<const uint8_t> sub);
    SimBootLoader bootLoader_;
    // The infrared beam: false when a full holder blocks it here.
    bool IrBeamClearLocked();
    bool ChangerZMinusLocked() const;
    uint8_t ChangerFlagsLocked() const;
    void ChangerUpdateLocked();
    bool NearLocked(int32_t x, int32_t y) const;
    SimChangerSpec changerSpec_;
    SimChangerState changer_;
    bool haveChanger_ = false;

    struct MotionItem {
        uint8_t command = 0;
        int32_t tag = 0;
        int bytes = 0;
        int32_t target[4] = {0, 0, 0, 0};
        int32_t rate = 0;
        // arc
        uint8_t quadrant = 1;
        int32_t radius = 0;
        int32_t startOff[2] = {0, 0}, endOff[2] = {0, 0};
        bool clockwise = false;
        uint8_t args[4] = {0, 0, 0, 0};
    };
    struct Running {
        bool active = false;
        MotionItem item;
        double start[4] = {0, 0, 0, 0};
        double end[4] = {0, 0, 0, 0};
        double centre[2] = {0, 0};
        double angle0 = 0, sweep = 0, radius = 0;
        double distance = 0; // path length
        // The speed profile in force covers length from the path distance from: a trapezoid (or
        // triangle) from rest, or a deceleration from v0 to rest when stopping.
        double from = 0, length = 0, v0 = 0;
        double speed = 0, accel = 0, rampMs = 0;
        double durationMs = 0, elapsedMs = 0;
        bool stopping = false;
        bool dropAfterStop = false; // the move ends where it comes to rest
        bool halted = false;        // at rest part-way (feed hold)
        void Profile(double fromDistance);
        void StopProfile();
        double Covered() const;
        double Speed() const;
        double Fraction() const;
    };

    void SyncRealTimeLocked();
    void AdvanceLocked(double ms);
    bool StartNextLocked();
    void FinishLocked();
    void Interpolate(double t);
    bool CheckLimitsLocked();
    void FlushMotionLocked();
    void BeginStopLocked(bool drop);
    void HardStopLocked();
    bool InputActiveLocked(int bit) const;
    double PhysicalLocked(int axis) const { return pos_[axis] - shift_[axis]; }
    void SetupDialogueLocked(std::span<const uint8_t> sub);
    bool AcceptFrameLocked(std::span<const uint8_t> payload);
    void ExecuteImmediateLocked(std::span<const uint8_t> sub);
    bool ParseMotionLocked(std::span<const uint8_t> sub, MotionItem& out) const;
    void ApplyStreamItemLocked(const MotionItem& item);
    void QueueStatusLocked();
    void QueueReplyLocked(std::vector<uint8_t> reply);
    uint8_t InputsLocked() const;

    struct PartRecord {
        SimPart part;        // id, size, counts; position fields unused
        double x = 0, y = 0; // mechanics, inch (lying on the desk)
        double angle = 0;
        // While held: centre offset and angle in the nozzle's frame (A at 0).
        double offX = 0, offY = 0, offAngle = 0;
    };
    double ResolutionLocked(int axis) const;
    double NozzleAngleLocked() const; // degrees, counter-clockwise seen from above
    void NozzleMechLocked(double& x, double& y) const;
    void NozzleAxisLocked(double& x, double& y) const; // the axis a held part turns about
    void NozzleTipLocked(double& x, double& y) const;  // where the tip touches
    void PartPoseLocked(const PartRecord& r, double& x, double& y, double& angle) const;
    double SupportTopLocked() const; // mechanics Z steps the tip rests on here
    bool DeskContactLocked() const;
    void UpdateSuctionLocked();
    void ClampToContactLocked();

    mutable std::mutex lock_;
    SimConfig config_;
    double clockMs_ = 0;
    double movingMs_ = 0; // of clockMs_, the time a move ran
    bool realTime_ = false;
    double timeScale_ = 1.0;
    std::chrono::steady_clock::time_point realBase_;

    double pos_[4] = {0, 0, 0, 0};
    double shift_[4] = {0, 0, 0, 0}; // position register minus the mechanics' position
    uint8_t missingSwitches_ = 0;
    double stopSpeed_ = 0;
    double stopStart_[4] = {0, 0, 0, 0};
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> staging_;
    bool erased_ = false;
    int setupUnits_ = 128;
    int corruptOffset_ = -1;
    int failSetupReads_ = 0;
    std::deque<MotionItem> queue_;
    int bufferFill_ = 0;
    Running run_;
    int32_t executedTag_ = 0;

    uint16_t lastAccepted_ = 0;
    bool anyAccepted_ = false;
    std::vector<uint8_t> lastPayload_;
    int framesAccepted_ = 0, framesRepeated_ = 0, framesRejected_ = 0;
    std::deque<std::vector<uint8_t>> replies_;

    bool paused_ = false;
    bool emStopCommand_ = false;
    bool emStopInput_ = false;
    bool cabinetOpen_ = false;
    bool overTemperature_ = false;
    uint8_t aux_[3] = {0, 0, 0};
    bool dispenser_ = false;
    void SetDispenserLocked(bool on);
    void GrowPasteLocked();
    double dispenserOpenedMs_ = -1; // clock when the output went on near the surface, -1: not
    std::vector<SimPasteDot> paste_;
    SimCommandedState told_;

    uint8_t holdCommand_ = 0;
    bool holding_ = false;
    int heldWrites_ = 0;
    std::condition_variable holdReleased_;
    bool recordFrames_ = false, recordMotion_ = false, recordCommands_ = false, instant_ = false;
    bool recordPath_ = false;
    std::vector<SimFrameRecord> frames_;
    std::vector<SimMotionRecord> motion_;
    std::vector<SimPathSample> path_;
    std::vector<std::vector<uint8_t>> commands_;

    int failWrites_ = 0, failMotionWrites_ = 0, failReads_ = 0, dropReplies_ = 0, corruptReplies_ = 0,
        staleEchoes_ = 0;
    ReplyFault replyFault_ = ReplyFault::None;
    bool stalled_ = false;
    bool connected_ = true;

    std::vector<PartRecord> parts_;
    int32_t nextPartId_ = 1;
    int held_ = -1;                             // index into parts_
    double runoutRadius_ = 0, runoutPhase_ = 0; // inch, degrees
};

} // namespace sim
