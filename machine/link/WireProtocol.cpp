/*
 * Turns commands into the controller's byte layout and its replies back into structures.
 * Sub-packets share one head, written by BuildSubPacketHead, and EncodeFrame wraps a payload with
 * the length and sequence word; the builders return the bytes written, or 0 when the room is too
 * small. DecodeReply sorts an incoming reply by type and firmware before DecodeStatus reads its
 * fields. MotionEncoder keeps the last commanded position to work out line rates, and passes X and
 * Y through the Squareness correction just before they are written.
 */
#include "machine/link/WireProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wire {

// The length byte counts the three head bytes too: a payload of 5 bytes gives a frame of 8.
// Nothing is written when the frame would be too long.
int EncodeFrame(std::span<uint8_t> out, std::span<const uint8_t> payload, uint16_t sequenceWord) {
    const size_t total = payload.size() + 3;
    if (total > size_t(MaxTransfer) || out.size() < total)
        return 0;
    out[0] = uint8_t(total);
    PutU16(&out[1], sequenceWord);
    if (!payload.empty())
        std::memcpy(&out[3], payload.data(), payload.size());
    return int(total);
}

// The payload is a view into the given bytes, not a copy, so that buffer must outlive the decoded
// frame. On failure the output is unchanged.
bool DecodeFrame(std::span<const uint8_t> bytes, DecodedFrame& out) {
    if (bytes.size() < 3 || bytes.size() > size_t(MaxTransfer) || bytes[0] != bytes.size())
        return false;
    const uint16_t word = GetU16(&bytes[1]);
    out.counter = word & 0x7FFF;
    out.repeat = (word & RepeatFlag) != 0;
    out.payload = bytes.subspan(3);
    return true;
}

// Bytes 0 to 5 are length, command and tag, so data starts at byte 6 and the length must be at
// least 6. The rest is zeroed, which gives bytes a builder does not set a defined value.
int BuildSubPacketHead(uint8_t* dst, int room, int length, uint8_t command, int32_t tag) {
    if (room < length)
        return 0;
    std::memset(dst, 0, size_t(length));
    dst[0] = uint8_t(length);
    dst[1] = command;
    PutI32(dst + 2, tag);
    return length;
}

int BuildSyncSubPacket(int32_t tag, uint8_t* dst, int room) {
    return BuildSubPacketHead(dst, room, SyncLength, SubSync, tag);
}

int BuildDispenserSubPacket(int32_t tag, bool on, uint8_t* dst, int room) {
    if (!BuildSubPacketHead(dst, room, DispenserLength, SubDispenser, tag))
        return 0;
    dst[6] = on ? 1 : 0;
    return DispenserLength;
}

static int BuildFourByteStream(uint8_t command, int32_t tag, const uint8_t bytes[4], uint8_t* dst, int room) {
    if (!BuildSubPacketHead(dst, room, 10, command, tag))
        return 0;
    std::memcpy(dst + 6, bytes, 4);
    return 10;
}

int BuildStreamLightsSubPacket(int32_t tag, const uint8_t levels[4], uint8_t* dst, int room) {
    return BuildFourByteStream(SubLights, tag, levels, dst, room);
}

int BuildStreamAuxSubPacket(int32_t tag, const uint8_t outputs[4], uint8_t* dst, int room) {
    return BuildFourByteStream(SubAux, tag, outputs, dst, room);
}

int BuildTwoByteStreamSubPacket(int32_t tag, uint8_t a, uint8_t b, uint8_t* dst, int room) {
    if (!BuildSubPacketHead(dst, room, 8, SubTwoByte, tag))
        return 0;
    dst[6] = a;
    dst[7] = b;
    return 8;
}

int BuildOneByteStreamSubPacket(int32_t tag, uint8_t a, uint8_t* dst, int room) {
    if (!BuildSubPacketHead(dst, room, 7, SubOneByte, tag))
        return 0;
    dst[6] = a;
    return 7;
}

// ---- status ------------------------------------------------------------------------------------

void EncodeStatus(const ControllerStatus& s, uint8_t out[StatusLength]) {
    // Clearing first sets the bytes that no field uses, such as 4, 40 and 41, to zero. The offsets
    // must stay equal to those in DecodeStatus.
    std::memset(out, 0, StatusLength);
    out[0] = StatusLength;
    out[1] = ReplyStatus;
    PutU16(out + 2, s.echo);
    PutI32(out + 5, s.executedTag);
    out[9] = s.firmwareHigh;
    out[10] = s.firmwareLow;
    out[11] = s.motionDone;
    PutI32(out + 12, s.x);
    PutI32(out + 16, s.y);
    PutI32(out + 20, s.z);
    PutI32(out + 24, s.a);
    PutI32(out + 28, s.encoderX);
    PutI32(out + 32, s.encoderY);
    PutI32(out + 36, int32_t(s.timeMs));
    PutU16(out + 42, s.bufferFill);
    PutU16(out + 44, s.framesPending);
    PutU16(out + 46, s.temperatureRaw);
    PutU16(out + 48, s.voltageRaw);
    out[52] = s.emergencyStop;
    out[53] = s.pause;
    out[55] = s.inputs;
    out[56] = s.servoState;
    out[57] = s.state;
    out[60] = s.flags;
    out[61] = s.outputFlags;
}

// Length and type are checked before the first field is written, so a refused reply leaves the
// status as it was.
bool DecodeStatus(std::span<const uint8_t> b, ControllerStatus& s) {
    if (b.size() != size_t(StatusLength) || b[0] != StatusLength || b[1] != ReplyStatus)
        return false;
    s.echo = GetU16(&b[2]);
    s.executedTag = GetI32(&b[5]);
    s.firmwareHigh = b[9];
    s.firmwareLow = b[10];
    s.motionDone = b[11];
    s.x = GetI32(&b[12]);
    s.y = GetI32(&b[16]);
    s.z = GetI32(&b[20]);
    s.a = GetI32(&b[24]);
    s.encoderX = GetI32(&b[28]);
    s.encoderY = GetI32(&b[32]);
    s.timeMs = uint32_t(GetI32(&b[36]));
    s.bufferFill = GetU16(&b[42]);
    s.framesPending = GetU16(&b[44]);
    s.temperatureRaw = GetU16(&b[46]);
    s.voltageRaw = GetU16(&b[48]);
    s.emergencyStop = b[52];
    s.pause = b[53];
    s.inputs = b[55];
    s.servoState = b[56];
    s.state = b[57];
    s.flags = b[60];
    s.outputFlags = b[61];
    return true;
}

Reply DecodeReply(std::span<const uint8_t> b, uint16_t expectedFirmware) {
    Reply r;
    // The first byte must equal the size received; the empty test comes first because b[0] does
    // not exist otherwise.
    if (b.empty() || b[0] != b.size()) {
        r.kind = ReplyKind::BadLength;
        return r;
    }
    r.type = b.size() >= 2 ? b[1] : 0;
    if (r.type != ReplyStatus) {
        // A type that fits neither case keeps the default kind, with the type filled in for the
        // caller.
        if ((r.type >= 14 && r.type <= 21) || r.type == 25)
            r.kind = ReplyKind::Dialogue;
        else if (r.type == ReplyIrTest && b.size() == size_t(IrTestLength)) {
            r.kind = ReplyKind::IrTest;
            r.irResult = b[4] != 0;
        }
        return r;
    }
    // The firmware is compared before the full length check, so a status from other firmware with
    // another length is reported as OtherFirmware and not as ShortStatus. Eleven bytes are enough
    // to reach the version at 9 and 10.
    if (b.size() >= 11) {
        r.firmwareWord = uint16_t(b[9] << 8 | b[10]);
        if (r.firmwareWord != expectedFirmware) {
            r.kind = ReplyKind::OtherFirmware;
            return r;
        }
    }
    r.kind = DecodeStatus(b, r.status) ? ReplyKind::Status : ReplyKind::ShortStatus;
    return r;
}

// Scales the 16-bit reading to volts, undoing the 5.1/6.1 divider at a 3.3 V full scale, and takes
// 10 mV per kelvin: 49500 gives about 2.981 V, which is about 25 degrees.
double TemperatureCelsius(uint16_t raw) {
    return (raw * 6.1 / 5.1 / 65536.0 * 3.3 - 2.7315) * 100.0;
}

// The factor of 11 undoes the input divider, so half scale, 32768, gives 18.15 V.
double SupplyVolts(uint16_t raw) {
    return raw * 110.0 / 10.0 / 65536.0 * 3.3;
}

void FormatFirmwareVersion(uint16_t word, char* out, size_t size) {
    const int high = word >> 8;
    std::snprintf(out, size, "%i.%i.%i.%03i", ((high >> 6) & 3) + 1, (high >> 3) & 7, high & 7, word & 0xFF);
}

// ---- squareness --------------------------------------------------------------------------------

void Squareness::Set(double radians) {
    // Angles below 0.0001 degree count as none. Theta is then exactly 0, so the sine and tangent
    // are 0 and the cosine 1, and the transforms leave the coordinates unchanged without testing
    // the flag.
    on = std::fabs(radians) >= 1.7453292519943298e-06;
    theta = on ? radians : 0.0;
    sinT = std::sin(theta);
    cosT = std::cos(theta);
    invCos = 1.0 / cosT;
    tanT = std::tan(theta);
}

namespace {

// Nearest whole step; an angle near 90 degrees in the settings gives values past the int32 range
// (or NaN), which end at the range's edge (0 for NaN) instead of an undefined conversion.
int32_t RoundToStep(double v) {
    const double r = std::floor(v + 0.5);
    // NaN has to be caught before the clamp, which would let it through to the cast.
    if (std::isnan(r))
        return 0;
    return int32_t(std::clamp(r, double(INT32_MIN), double(INT32_MAX)));
}

} // namespace

// Y is divided by its own steps per inch and multiplied by those of X, so the shift comes out in X
// steps. With equal resolutions and 0.001 rad, y = 10000 moves x by 10. Both results are computed
// before either is stored, since x needs the old y.
void Squareness::Forward(int32_t& x, int32_t& y, double rx, double ry) const {
    const double nx = x + y / ry * sinT * rx;
    const double ny = y * cosT;
    x = RoundToStep(nx);
    y = RoundToStep(ny);
}

// Undoes Forward up to rounding: the given y is already shortened by the cosine, so the tangent is
// used here where Forward uses the sine.
void Squareness::Inverse(int32_t& x, int32_t& y, double rx, double ry) const {
    const double nx = x - y / ry * tanT * rx;
    const double ny = y * invCos;
    x = RoundToStep(nx);
    y = RoundToStep(ny);
}

// Works without the resolution ratio, so it takes both encoder counts as being of the same scale.
void Squareness::InverseEncoder(int32_t& x, int32_t& y) const {
    const double nx = x - tanT * y;
    const double ny = y * invCos;
    x = RoundToStep(nx);
    y = RoundToStep(ny);
}

// ---- motion encoder ----------------------------------------------------------------------------

int32_t MotionEncoder::LineRate(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, bool rapid) const {
    // The differences are formed in double, because subtracting two far apart int32 positions
    // could overflow.
    const double dX = double(x) - lastX, dY = double(y) - lastY, dZ = double(z) - lastZ,
                 dA = double(a) - lastA;
    const double r = rate != 0 ? rate : defaultRate;
    // The A axis turns: only the shortest part of a turn of 25600 steps counts.
    double foldA = std::fmod(std::fabs(dA) + 3276800.0, 25600.0);
    if (foldA > 12800.0)
        foldA -= 12800.0;
    // The small addend keeps the divisions below defined when nothing moves.
    const double length = std::sqrt(dX * dX + dY * dY + dZ * dZ + dA * dA) + 0.00001;
    const double m = std::max({std::fabs(dX), std::fabs(dY), std::fabs(dZ), foldA});
    const auto component = [&](double d) { return std::floor(d * r / length + 0.5); };
    // The rate sent is that of the axis moving furthest: 300 steps in X and 400 in Y at rate 1000
    // make a length of 500 and components of 600 and 800, so 800 is used. A rapid move in X, Y or
    // Z starts from the full 1000 instead.
    double s = component(m);
    const double v[4] = {component(std::fabs(dX)), component(std::fabs(dY)), component(std::fabs(dZ)),
                         component(foldA)};
    if (rapid && (dX != 0 || dY != 0 || dZ != 0))
        s = r;
    for (int i = 0; i < 4; ++i)
        if (limits.maxRate[i] < v[i])
            s = limits.maxRate[i];
    // Without any movement the component is 0, and the requested rate takes its place.
    if (s <= 0)
        s = r;
    s = std::clamp(s, 1.0, double(MaxRate));
    return int32_t(s);
}

int MotionEncoder::BuildLine(int32_t tag, int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate,
                             bool rapid, uint8_t* dst, int room) {
    // Must come before the last position is updated below, as the rate depends on the distance
    // from it. If the packet does not fit, nothing has changed yet and the same line can be built
    // again.
    const int32_t s = LineRate(x, y, z, a, rate, rapid);
    if (!BuildSubPacketHead(dst, room, LineLength, SubLine, tag))
        return 0;
    if (x != lastX || y != lastY) {
        inPosition = false;
        xyMoved = true;
    }
    int32_t tx = x, ty = y;
    square.Forward(tx, ty, rx, ry);
    PutI32(dst + 6, tx);
    PutI32(dst + 10, ty);
    PutI32(dst + 14, z);
    PutI32(dst + 18, a);
    // The rate goes out in units of four, rounded up, plus one: 1000 becomes 251, and the lowest
    // rate, 1, becomes 2.
    PutU16(dst + 22, uint16_t(((s + 3) >> 2) + 1));
    dst[24] = rapid ? 1 : 0;
    // Stores the position as commanded, not the squareness-corrected one, so the next line is
    // compared in the same coordinates.
    lastX = x;
    lastY = y;
    lastZ = z;
    lastA = a;
    return LineLength;
}

int MotionEncoder::BuildArc(int32_t tag, int32_t radius, int32_t startX, int32_t startY, int32_t endX,
                            int32_t endY, int32_t rate, uint8_t quadrant, bool clockwise, int32_t endAbsX,
                            int32_t endAbsY, uint8_t* dst, int room) {
    if (!BuildSubPacketHead(dst, room, ArcLength, SubArc, tag))
        return 0;
    // Start and end are by-value copies, so correcting them does not reach the caller; the radius
    // is sent as given.
    square.Forward(startX, startY, rx, ry);
    square.Forward(endX, endY, rx, ry);
    // The arc's rate is capped at defaultRate; zero or a negative rate gives 2, the same word a
    // line has at its lowest rate.
    const int32_t word = rate > 0 ? RateWord(std::min(rate, defaultRate)) : 2;
    dst[6] = quadrant;
    PutI32(dst + 7, radius);
    PutI32(dst + 11, startX);
    PutI32(dst + 15, startY);
    PutI32(dst + 19, endX);
    PutI32(dst + 23, endY);
    dst[27] = clockwise ? 1 : 0;
    PutU16(dst + 28, uint16_t(word));
    // The absolute end is passed in separately and becomes the starting point for the next line's
    // rate; Z and A keep their last values.
    lastX = endAbsX;
    lastY = endAbsY;
    return ArcLength;
}

} // namespace wire
