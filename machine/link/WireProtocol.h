#pragma once
// Byte layouts of the controller's USB conversation: frames, sub-packets, replies and the status
// packet; the frame counter; the squareness transform and the straight-move rate rule. Everything
// here is free of device and thread state so that the link and the simulated controller share it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace wire {

inline constexpr int OutEndpoint = 2;
inline constexpr int InEndpoint = 0x81;
inline constexpr int MaxTransfer = 64;
inline constexpr int MaxPayload = MaxTransfer - 3;
inline constexpr int DefaultWriteTimeoutMs = 3900;
inline constexpr int DefaultReadTimeoutMs = 2500;
inline constexpr uint16_t FirstFrameCounter = 12345;
inline constexpr uint16_t RepeatFlag = 0x8000;
inline constexpr int SubPacketHead = 6;
inline constexpr int MaxRate = 240000;

// Immediate commands (0x80 + queued code).
enum Command : uint8_t {
    CmdSettings = 0x81,
    CmdStatus = 0x83,
    CmdPauseOn = 0x84,
    CmdPauseOff = 0x85,
    CmdFlush = 0x86,
    CmdEmStop = 0x87,
    CmdSetPosition = 0x88,
    CmdFeedOverride = 0x89,
    CmdLights = 0x8B,
    CmdLimitMode = 0x8D,
    CmdNoArgument = 0xA1,
    CmdIrTest = 0xA7,
    CmdSoftLimits = 0xA8,
    CmdRunThread = 0xB1,
    CmdAuxOutputs = 0xB6,
    CmdDispenser = 0xB8,
    CmdServoX = 0xB9,
    CmdServoY = 0xBA,
};

// Motion stream sub-packets.
enum Stream : uint8_t {
    SubLine = 'V',
    SubArc = 'H',
    SubSync = 'R',
    SubDispenser = 'U',
    SubLights = 'I',
    SubAux = 'S',
    SubTwoByte = 'J',
    SubOneByte = 'K',
};

inline constexpr int LineLength = 25;
inline constexpr int ArcLength = 30;
inline constexpr int SyncLength = 6;
inline constexpr int DispenserLength = 7;
inline constexpr int SettingsLength = 55;
inline constexpr int ServoLength = 34;

// Replies.
inline constexpr uint8_t ReplyStatus = 117; // 'u'
inline constexpr int StatusLength = 62;
inline constexpr uint8_t ReplyIrTest = 39;
inline constexpr int IrTestLength = 10;
inline constexpr int ReadyInputMask = 0x4F;
inline constexpr uint8_t StateAcceptsMotion = 32;
inline constexpr int BufferFillLimit = 7681;

// ---- little-endian fields ----------------------------------------------------------------------
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutI32(uint8_t* p, int32_t v) {
    const auto u = uint32_t(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}
inline uint16_t GetU16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline int32_t GetI32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

inline void PutF32(uint8_t* p, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutI32(p, int32_t(u));
}
inline float GetF32(const uint8_t* p) {
    const auto u = uint32_t(GetI32(p));
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// Rate word of a step rate: ((v + 3) / 4) + 1.
constexpr int32_t RateWord(int32_t v) {
    return int32_t((int64_t(v) + 3) / 4 + 1);
}
// The step rate a controller reads back from a rate word. 64 bits: a settings packet carries
// 32-bit words, and four times one of them does not fit in 32.
constexpr int64_t RateFromWord(int32_t word) {
    return word > 1 ? (int64_t(word) - 1) * 4 : 0;
}

// ---- frame counter -----------------------------------------------------------------------------
// 15-bit counter: a new frame advances it (1..32767, then 1 again); a repeat reuses it with bit 15.
class FrameCounter {
public:
    explicit FrameCounter(uint16_t start = FirstFrameCounter) : value_(start) {}
    uint16_t Advance() {
        value_ = value_ >= 32767 ? 1 : uint16_t(value_ + 1);
        return value_;
    }
    uint16_t Current() const { return value_; }

private:
    uint16_t value_;
};

// Writes a frame (length byte, sequence word, payload) into out; returns its length, or 0 when the
// payload does not fit in one transfer.
int EncodeFrame(std::span<uint8_t> out, std::span<const uint8_t> payload, uint16_t sequenceWord);

// One decoded frame as the controller sees it. Returns false for a frame whose length byte does
// not match the transfer or whose size is outside 3..64.
struct DecodedFrame {
    uint16_t counter = 0;
    bool repeat = false;
    std::span<const uint8_t> payload;
};
bool DecodeFrame(std::span<const uint8_t> bytes, DecodedFrame& out);

// Walks the sub-packets of a payload; false when a length byte is below 2 or runs past the end.
// The callback receives each sub-packet (head included).
template <class F> bool ForEachSubPacket(std::span<const uint8_t> payload, F&& f) {
    size_t at = 0;
    while (at < payload.size()) {
        const size_t len = payload[at];
        if (len < 2 || at + len > payload.size())
            return false;
        f(payload.subspan(at, len));
        at += len;
    }
    return true;
}

// ---- sub-packet builders (no state) ------------------------------------------------------------
// Each writes the head {length, command, tag} and returns the length, or 0 when room is too small.
int BuildSubPacketHead(uint8_t* dst, int room, int length, uint8_t command, int32_t tag);
int BuildSyncSubPacket(int32_t tag, uint8_t* dst, int room);
int BuildDispenserSubPacket(int32_t tag, bool on, uint8_t* dst, int room);
int BuildStreamLightsSubPacket(int32_t tag, const uint8_t levels[4], uint8_t* dst, int room);
int BuildStreamAuxSubPacket(int32_t tag, const uint8_t outputs[4], uint8_t* dst, int room);
int BuildTwoByteStreamSubPacket(int32_t tag, uint8_t a, uint8_t b, uint8_t* dst, int room);
int BuildOneByteStreamSubPacket(int32_t tag, uint8_t a, uint8_t* dst, int room);

// ---- status packet -----------------------------------------------------------------------------
struct ControllerStatus {
    uint16_t echo = 0; // sequence word of the last accepted frame
    int32_t executedTag = 0;
    uint8_t firmwareHigh = 0x12;
    uint8_t firmwareLow = 0x67;
    uint8_t motionDone = 1;
    int32_t x = 0, y = 0, z = 0, a = 0;
    int32_t encoderX = 0, encoderY = 0;
    uint32_t timeMs = 0;
    uint16_t bufferFill = 0;
    uint16_t framesPending = 0;
    uint16_t temperatureRaw = 0;
    uint16_t voltageRaw = 0;
    uint8_t emergencyStop = 0;
    uint8_t pause = 0;
    uint8_t inputs = 0xFF; // a clear bit is an active switch
    uint8_t servoState = 0;
    uint8_t state = StateAcceptsMotion;
    uint8_t flags = 0;
    uint8_t outputFlags = 0;

    uint16_t FirmwareWord() const { return uint16_t(firmwareHigh << 8 | firmwareLow); }
};
void EncodeStatus(const ControllerStatus& s, uint8_t out[StatusLength]);
// False unless the bytes are a whole 62-byte 'u' reply.
bool DecodeStatus(std::span<const uint8_t> bytes, ControllerStatus& out);

// ---- replies -----------------------------------------------------------------------------------
enum class ReplyKind {
    BadLength,     // the length byte differs from the bytes read: a communication error
    Status,        // a whole 62-byte status of the expected firmware (status filled in)
    OtherFirmware, // a status of another firmware version (firmwareWord filled in)
    ShortStatus,   // a 'u' reply of another size: counted, never applied
    Dialogue,      // types 14..21 and 25, for a caller waiting on the set-up block or loader
    IrTest,        // the infrared test result (irResult filled in)
    Ignored,       // any other type, or a test result of the wrong size
};
inline constexpr int DialogueCopyMax = 63; // longest dialogue reply handed to a caller

struct Reply {
    ReplyKind kind = ReplyKind::Ignored;
    uint8_t type = 0;
    uint16_t firmwareWord = 0;
    bool irResult = false;
    ControllerStatus status;
};
// Takes apart one reply as read (1..64 bytes); the firmware test compares status bytes 9 and 10
// with expectedFirmware.
Reply DecodeReply(std::span<const uint8_t> bytes, uint16_t expectedFirmware);

// Output and alarm flags (status byte 61) and controller flags (byte 60).
inline constexpr uint8_t OutServoX = 0x02, OutServoY = 0x04, OutCabinetOpen = 0x20, OutInPosition = 0x40,
                         OutOverTemperature = 0x80;
inline constexpr uint8_t FlagSpindleFailure = 0x02, FlagSec = 0x04, FlagKa = 0x08, FlagFp = 0x10;

double TemperatureCelsius(uint16_t raw);
double SupplyVolts(uint16_t raw);
// "%i.%i.%i.%03i" of a firmware version word.
void FormatFirmwareVersion(uint16_t word, char* out, size_t size);

// ---- squareness ------------------------------------------------------------------------------
struct Squareness {
    bool on = false;
    double theta = 0, sinT = 0, cosT = 1, invCos = 1, tanT = 0;

    // Below 0.0001 degree the correction is off.
    void Set(double radians);
    // Host frame to machine frame (sending).
    void Forward(int32_t& x, int32_t& y, double rx, double ry) const;
    // Machine frame to host frame (positions, then encoder counts without the resolution ratio).
    void Inverse(int32_t& x, int32_t& y, double rx, double ry) const;
    void InverseEncoder(int32_t& x, int32_t& y) const;
};

// ---- motion encoder (the line and arc builders with their kept target) -------------------------
struct AxisLimits {
    int32_t maxRate[4] = {40000, 40000, 40000, 40000}; // X, Y, Z, A
};

class MotionEncoder {
public:
    int32_t defaultRate = 40000;
    AxisLimits limits;
    double rx = 10000.0, ry = 10000.0;
    Squareness square;
    int32_t lastX = 0, lastY = 0, lastZ = 0, lastA = 0;
    bool inPosition = true; // cleared by an XY move
    bool xyMoved = false;

    // The step rate the line builder would send (before the frame is written).
    int32_t LineRate(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, bool rapid) const;
    int BuildLine(int32_t tag, int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, bool rapid,
                  uint8_t* dst, int room);
    int BuildArc(int32_t tag, int32_t radius, int32_t startX, int32_t startY, int32_t endX, int32_t endY,
                 int32_t rate, uint8_t quadrant, bool clockwise, int32_t endAbsX, int32_t endAbsY,
                 uint8_t* dst, int room);
};

} // namespace wire
