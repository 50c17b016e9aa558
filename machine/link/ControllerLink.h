#pragma once
// The controller link: one time-critical thread owns the USB conversation; other threads queue
// immediate commands (CommandQueue) and push motion segments (MotionFifo), and read the decoded
// status that the thread keeps under the link lock.
#include "machine/link/CommandQueue.h"
#include "machine/link/ControllerIds.h"
#include "machine/link/LinkTypes.h"
#include "machine/link/RingFifo.h"
#include "machine/link/UsbBackend.h"
#include "machine/link/WireProtocol.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

inline constexpr int32_t MotionFifoCapacity = 927;
inline constexpr int32_t MotionFifoBacklog = 696;
inline constexpr int LinkThreadStackBytes = 128000;

// Values the link sends that come from the settings and other parts of the program. Set them with
// SetLinkConfig (the defaults are the program's); the link copies them when it builds a packet.
struct LinkConfig {
    uint16_t vendorId = ControllerIds::VendorId;
    uint16_t productId = ControllerIds::ProductId;
    int powerDownTimeoutSec = 900; // "TimeOutPowerDown[sec]", 5..3888000
    int32_t xHomeOffsetSteps = 0;
    int32_t yHomeOffsetSteps = 0;
    uint8_t accelCoefficient = 100; // smaller of the XY and Z coefficients of the speed set-up
    double esddInch = 0.01968503937007874;
    double deskWidthInch = 11.3; // usable desk
    double deskHeightInch = 9.9;
    int light1 = 0; // "LIGHT1"
    int light2 = 0; // "LIGHT2"
    bool bottomCameraActive = false;
};
void SetLinkConfig(const LinkConfig& config);
LinkConfig GetLinkConfig();
// Takes the controller's USB ids from the main settings ("Settings"/"UsbVendorId", "UsbProductId");
// a missing or out-of-range value keeps the built-in id.
void LoadControllerIdsFromSettings();

// Scoped hold of the process-wide link lock (recursive).
class LinkLockGuard {
public:
    LinkLockGuard();
    ~LinkLockGuard();
    LinkLockGuard(const LinkLockGuard&) = delete;
    LinkLockGuard& operator=(const LinkLockGuard&) = delete;
};

// State of the link. Fields marked [L] are read and written under the link lock; atomics are the
// flags the Parts share without a lock; the device is guarded by deviceMutex.
struct LinkState {
    // Device (discovery opens and closes it).
    std::recursive_mutex deviceMutex;
    std::unique_ptr<UsbDeviceHandle> device;
    UsbDeviceRecord deviceRecord;
    bool haveDeviceRecord = false;
    UsbDriverVersion driverVersion;
    std::atomic<bool> deviceOpen{false};
    std::atomic<int> reopenCounter{0};
    std::atomic<int> linkFailed{0};

    // Thread life.
    std::atomic<bool> threadRunning{false};
    std::atomic<bool> started{false};
    std::atomic<bool> cycling{false}; // synchronised with the controller and running its cycles
    std::atomic<bool> ended{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> fifoBlock{false};
    // Signalled when the thread's life, the reopen counter, link failed or the status serial change,
    // when work for the thread is posted and when it has sent a queued command.
    std::mutex changeMutex;
    std::condition_variable changed;
    // Counts the commands queued, segments pushed and status requests made: the link thread's
    // pauses between cycles end when it moves.
    std::atomic<uint32_t> workPosted{0};
    // Queued commands the thread has taken from the queue and sent (or dropped); counted before
    // the command leaves the queue.
    std::atomic<uint32_t> commandsTaken{0};
    // The count of commands taken that the controller's last answered round came after: a caller
    // that saw its command taken waits until this reaches the count.
    std::atomic<uint32_t> commandsAnswered{0};

    // Hand-off structures.
    RingFifo fifo; // [L]
    std::atomic<bool> fifoExists{false};
    CommandQueue queue;
    std::atomic<bool> queueExists{false};

    // Motion frame being assembled [L].
    uint8_t motionFrame[wire::MaxPayload] = {};
    int pendingBytes = 0;
    wire::MotionEncoder encoder; // [L] kept target, rates, squareness

    // Status [L].
    uint8_t statusCopy[wire::StatusLength] = {};
    wire::ControllerStatus status;
    int32_t curX = 0, curY = 0, curZ = 0, curA = 0;
    int32_t encX = 0, encY = 0;
    int32_t displayedX = 0, displayedY = 0, displayedZ = 0, displayedA = 0;
    bool idle = false;
    // Idle as the last answered status saw it: a status request still waiting for its answer
    // clears `idle` but not this; motion and commands that move or reset the machine clear both,
    // and any other command sent clears this until the controller has answered after it.
    bool settledIdle = false;
    bool paused = false;
    bool emergencyStop = false;
    // The state byte of the last emergency-stop command (code 7) sent: tells the program's own stop
    // from one the controller made by itself (its emergency-stop input).
    std::atomic<bool> emergencyStopAsked{false};
    bool cabinetOpen = false;
    uint8_t readyByte = 0;
    uint8_t lastInputs = 0xFF;
    uint8_t lastServoState = 0;
    uint8_t lastFlags = 0;
    std::atomic<bool> motionDone{false};
    std::atomic<int> statusChanged{0};

    // Sequencing.
    wire::FrameCounter counter;
    std::atomic<uint16_t> lastCounterSent{0};
    std::atomic<uint32_t> statusDue{0};
    std::atomic<bool> flushRequest{false};
    std::atomic<bool> firmwareUpdateRunning{false};
    std::atomic<bool> parameterReadRunning{false};
    std::atomic<int> parameterBlockLoaded{0};

    // Counters.
    std::atomic<int> statusReplies{0};
    std::atomic<uint32_t> statusSerial{0}; // full status replies applied; never reset
    std::atomic<int> pendingFrames{0};
    std::atomic<int> writeErrors{0};
    std::atomic<int> readErrors{0};
    std::atomic<int> cycleErrors{0};
    std::atomic<int> completedCycles{0};
    std::atomic<int> cycleCount{0};
    std::atomic<int> eventsPosted{0};
    std::atomic<int> segmentsPerSecond{0};
    std::atomic<int> idlePolls{0};            // [L]
    std::atomic<uint32_t> staleAnswers{0};    // status answers to an older frame, read past
    std::atomic<uint32_t> settledIdleEnds{0}; // times settledIdle went false

    // Infrared test reply.
    std::atomic<bool> irReplyArrived{false};
    std::atomic<int> irResult{0};

    // Outputs sent by code 54 and the remembered dispenser value.
    uint8_t auxOutputs[3] = {0, 0, 0}; // [L]
    std::atomic<int> dispenserValue{-1};
    // Tag of the segments pushed from now on (the executed-line sequence number).
    std::atomic<int32_t> currentTag{0};

    // Running sum and count of the Z positions of status replies [L].
    int64_t zSum = 0;
    int32_t zCount = 0;
};
LinkState& Link();

// ---- wire transfers ----------------------------------------------------------------------------
// Sends one frame; returns the payload bytes accepted, -1 without a device, -2 when too long, or the
// negative USB error of the last of four attempts. timeoutMs < 0: the default 3900 ms.
int UsbWriteFrame(const uint8_t* payload, int length, int timeoutMs, bool repeat);
// Reads one reply (at most min(length, 64) bytes, buffer zeroed first); -1 without a device, or the
// negative USB error after three attempts. timeoutMs < 0: the default 2500 ms.
int UsbReadFrame(uint8_t* buffer, int length, int timeoutMs);

// ---- life --------------------------------------------------------------------------------------
bool StartControllerLink();
bool StopControllerLink();
// Wakes the waits of WaitForLinkChange; call after changing a flag one of them tests.
void NotifyLinkChange();
// Waits until done() holds, at most timeoutMs (< 0: without a limit); the last result of done().
// Flags changed without a notification are seen within 10 ms. done() runs under the change mutex:
// it reads atomics and takes no lock.
bool WaitForLinkChange(const std::function<bool()>& done, int timeoutMs);
// Tells the link thread that there is work for it (a command queued, motion pushed, a status
// wanted now): a pause of its cycle ends at once.
void PostLinkWork();
// Lowers the reopen counter and wakes a link thread waiting for the open to end.
void LowerReopenCounter();
// The count of full status replies applied so far: a status is fresh when the count has moved
// since a given moment.
uint32_t GetStatusSerial();
void PostLinkEvent(int code, intptr_t value);
// Reads one reply and applies it; buffer (64 bytes) may be null. timeoutMs < 0: the default.
bool ReadControllerReply(uint8_t* buffer, int timeoutMs = -1);
bool IsMotionFifoEmpty();
void ClearLinkBlockFlag();
bool IsControllerConnected();
bool IsControllerOffline();
// Sends a status request outside the queue: new frame, motion done and idle cleared.
int SendSyncFrame();
// The sub-packet the link thread sends for a queued command (0 for codes that send nothing).
int BuildCommandSubPacket(const ControllerCommand& command, uint8_t* packet);
