// Byte layouts of frames, sub-packets and the status reply, the frame counter, the squareness
// transform and the straight-move rate rule.
#include "machine/link/WireProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace wire;

// Checks the wire layer as plain bytes and numbers, with no controller behind it. Frames wrap
// sub-packets, which MotionEncoder and two free builders fill and ForEachSubPacket walks; status
// replies pass through EncodeStatus and DecodeStatus, and DecodeReply sorts whatever comes back by
// its length and type. Many expectations are written out by hand, so an encoder and a decoder that
// are wrong in the same way still fail. The tests share no state, but within a test the order of
// calls counts, since FrameCounter and MotionEncoder remember their last value.
TEST(FrameCounter, AdvanceAndWrap) {
    struct Case {
        const char* name;
        uint16_t start;
        uint16_t expected;
    };
    // The counter has 15 bits because bit 15 of the same word is the repeat flag. It therefore
    // runs from 1 to 32767 and skips 0 when it wraps.
    const Case cases[] = {
        {"the first frame of the program carries 12346", FirstFrameCounter, 12346},
        {"32766 goes on to 32767", 32766, 32767},
        {"after 32767 comes 1, never 0", 32767, 1},
        {"1 goes on to 2", 1, 2},
    };
    for (const Case& c : cases) {
        FrameCounter counter(c.start);
        // Advance steps first and returns the new value, and Current gives that number again
        // without stepping. A start of 12345 would thus send 12346 first.
        EXPECT_EQ(counter.Advance(), c.expected) << c.name;
        EXPECT_EQ(counter.Current(), c.expected) << c.name;
    }
    EXPECT_EQ(FrameCounter{}.Advance(), 12346) << "the default start is the program's";
}

TEST(Frame, EncodeGoldenBytesAndLimits) {
    const uint8_t payload[6] = {6, 0x83, 0, 0, 0, 0};
    // The buffer has room for 67 bytes, so the refusal of a 65-byte frame further down comes from
    // the 64-byte frame limit and not from lack of space.
    uint8_t out[67] = {};
    ASSERT_EQ(EncodeFrame(out, payload, 12346), 9);
    // Three header bytes and six of payload make 9. The counter follows the length byte with its
    // low byte first: 12346 is 0x303A, sent as 0x3A, 0x30.
    const uint8_t golden[9] = {9, 0x3A, 0x30, 6, 0x83, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), std::vector<uint8_t>(golden, golden + 9));
    // Repeat: same counter with bit 15.
    ASSERT_EQ(EncodeFrame(out, payload, uint16_t(12346 | RepeatFlag)), 9);
    // The flag ends up in the high counter byte, 0x30 becoming 0xB0, so a repeat carries the same
    // 15-bit number as the frame it repeats.
    EXPECT_EQ(out[2], 0x30 | 0x80);

    // 61 bytes of payload and 3 of header fill a frame of 64 exactly. One byte more must give 0,
    // which tells the caller that nothing can be sent.
    std::vector<uint8_t> big(61, 0);
    EXPECT_EQ(EncodeFrame(out, big, 1), 64);
    big.push_back(0);
    EXPECT_EQ(EncodeFrame(out, big, 1), 0);
}

TEST(Frame, DecodeChecksLengthByte) {
    // The counter bytes read 0xB03A. The decoder has to split off bit 15 as the repeat flag and
    // leave 0x303A, which is 12346.
    const uint8_t good[9] = {9, 0x3A, 0xB0, 6, 0x83, 0, 0, 0, 0};
    DecodedFrame f;
    ASSERT_TRUE(DecodeFrame(good, f));
    EXPECT_EQ(f.counter, 12346);
    EXPECT_TRUE(f.repeat);
    EXPECT_EQ(f.payload.size(), 6u);
    // The length byte claims 10 while nine bytes arrived.
    const uint8_t bad[9] = {10, 0x3A, 0x30, 6, 0x83, 0, 0, 0, 0};
    EXPECT_FALSE(DecodeFrame(bad, f));
    // Two bytes cannot even hold the header, so the decoder must check the size before it reads
    // the counter.
    EXPECT_FALSE(DecodeFrame(std::span<const uint8_t>(good, 2), f));
}

TEST(SubPackets, WalkerRejectsBadLengths) {
    // A sub-packet's first byte is its own length, counting itself. The walker visits offset 0,
    // steps 6 to the second one and ends exactly at 12.
    const uint8_t twoSyncs[12] = {6, 'R', 1, 0, 0, 0, 6, 'R', 2, 0, 0, 0};
    int n = 0;
    EXPECT_TRUE(ForEachSubPacket(std::span<const uint8_t>(twoSyncs), [&](auto) { ++n; }));
    EXPECT_EQ(n, 2);
    // A length of 7 in a buffer of 6 would take the walk past its end.
    const uint8_t overrun[6] = {7, 'R', 1, 0, 0, 0};
    EXPECT_FALSE(ForEachSubPacket(std::span<const uint8_t>(overrun), [](auto) {}));
    // A length of 0 would never move the walk forward, so it has to end as an error.
    const uint8_t zero[3] = {0, 0, 0};
    EXPECT_FALSE(ForEachSubPacket(std::span<const uint8_t>(zero), [](auto) {}));
}

TEST(SubPackets, LineGoldenBytes) {
    MotionEncoder enc;
    uint8_t out[25];
    ASSERT_EQ(enc.BuildLine(7, 1000, -2, 3, 4, 20000, false, out, 25), 25);
    // Length, 'V', tag 7, X 1000, Y -2, Z 3, A 4.
    const uint8_t head[22] = {25,   'V',  7,    0, 0, 0, 0xE8, 3, 0, 0, 0xFE,
                              0xFF, 0xFF, 0xFF, 3, 0, 0, 0,    4, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 22), std::vector<uint8_t>(head, head + 22));
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(enc.lastX, 1000);
    EXPECT_FALSE(enc.inPosition);
    // One byte short of the 25 a line needs. The encoder must not take over the new position when
    // it returns 0, or its idea of the last target would differ from what was sent.
    uint8_t small[24];
    EXPECT_EQ(enc.BuildLine(8, 0, 0, 0, 0, 0, false, small, 24), 0);
    EXPECT_EQ(enc.lastX, 1000) << "a refused build changes nothing";
}

TEST(SubPackets, ArcSyncAndDispenserGoldenBytes) {
    MotionEncoder enc;
    uint8_t out[30];
    // The last position is taken from 123 and 456, which are passed apart from the arc's own
    // numbers. The five 32-bit values of the arc start at byte 7, four bytes apart.
    ASSERT_EQ(enc.BuildArc(9, 500, 500, 0, 0, 500, 8000, 1, false, 123, 456, out, 30), 30);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], 'H');
    EXPECT_EQ(out[6], 1);
    EXPECT_EQ(GetI32(out + 7), 500);
    EXPECT_EQ(GetI32(out + 11), 500);
    EXPECT_EQ(GetI32(out + 23), 500);
    EXPECT_EQ(out[27], 0);
    EXPECT_EQ(GetU16(out + 28), RateWord(8000));
    EXPECT_EQ(enc.lastX, 123);
    EXPECT_EQ(enc.lastY, 456);
    ASSERT_EQ(enc.BuildArc(9, 500, 500, 0, 0, 500, 0, 1, true, 0, 0, out, 30), 30);
    // Word 2 reads back as (2 - 1) * 4 = 4, the lowest rate above zero that a word can carry.
    EXPECT_EQ(GetU16(out + 28), 2) << "no rate gives word 2";
    EXPECT_EQ(out[27], 1);
    // An arc needs 30 bytes, and 29 are refused.
    EXPECT_EQ(enc.BuildArc(9, 1, 1, 1, 1, 1, 1, 1, true, 0, 0, out, 29), 0);

    uint8_t sync[6];
    EXPECT_EQ(BuildSyncSubPacket(0x01020304, sync, 6), 6);
    // The tag 0x01020304 goes out low byte first, after the length and the type letter.
    const uint8_t goldenSync[6] = {6, 'R', 4, 3, 2, 1};
    EXPECT_EQ(std::vector<uint8_t>(sync, sync + 6), std::vector<uint8_t>(goldenSync, goldenSync + 6));
    EXPECT_EQ(BuildSyncSubPacket(1, sync, 5), 0);
    uint8_t disp[7];
    EXPECT_EQ(BuildDispenserSubPacket(2, true, disp, 7), 7);
    EXPECT_EQ(disp[1], 'U');
    EXPECT_EQ(disp[6], 1);
}

TEST(LineRate, Rules) {
    struct Case {
        const char* name;
        int32_t x, y, z, a, rate;
        bool rapid;
        int32_t maxX;
        int32_t expected;
    };
    // In the diagonal case the path is 5000 steps long and Y covers 4000 of them, so 10000 becomes
    // 10000 * 4000 / 5000 = 8000. The last case raises the X limit to 400000 so that the general
    // cap of 240000 is what holds the rate down.
    const Case cases[] = {
        {"no change on any axis is sent at R", 0, 0, 0, 0, 12000, false, 40000, 12000},
        {"dominant axis rate of a diagonal", 3000, 4000, 0, 0, 10000, false, 40000, 8000},
        {"rapid with XYZ change uses R", 3000, 4000, 0, 0, 10000, true, 40000, 10000},
        {"axis limit caps", 10000, 0, 0, 0, 50000, false, 30000, 30000},
        {"A of 12801 folds to 1", 0, 0, 0, 12801, 10000, false, 40000, 1},
        {"zero rate takes the default", 1000, 0, 0, 0, 0, false, 40000, 40000},
        {"capped at 240000", 1000, 0, 0, 0, 300000, false, 400000, 240000},
    };
    for (const Case& c : cases) {
        // A new encoder per case keeps a position or limit of one case out of the next.
        MotionEncoder enc;
        enc.limits.maxRate[0] = c.maxX;
        EXPECT_EQ(enc.LineRate(c.x, c.y, c.z, c.a, c.rate, c.rapid), c.expected) << c.name;
    }
}

// Acceleration words of a settings packet are 32-bit: the whole range reads back without overflow.
TEST(LineRate, RateWordsOverTheWholeRange) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // A word w stands for the rate (w - 1) * 4, which for the largest word is about 8.6e9 and
    // needs 64 bits.
    EXPECT_EQ(RateFromWord(kMax), (int64_t(kMax) - 1) * 4);
    // Subtracting 1 from the smallest int32 would overflow in 32 bits. Words of 1 and below give 0
    // rather than a negative rate.
    EXPECT_EQ(RateFromWord(std::numeric_limits<int32_t>::min()), 0);
    EXPECT_EQ(RateFromWord(1), 0);
    EXPECT_EQ(RateFromWord(RateWord(8000)), 8000);
    // The way out rounds up to the next multiple of 4 and adds 1: 8000 gives 8003 / 4 + 1 = 2001,
    // and back (2001 - 1) * 4 = 8000. For the largest int32 the + 3 must be done in 64 bits.
    EXPECT_EQ(RateWord(kMax), int32_t((int64_t(kMax) + 3) / 4 + 1));
}

TEST(Status, EncodeDecodeRoundTripAndLength) {
    ControllerStatus s;
    // Bit 15 is set on purpose: the echo has to come back as the raw word, repeat flag included.
    // The time below has its top bit set too and must stay unsigned.
    s.echo = 0x8123;
    s.executedTag = -5;
    s.x = 1;
    s.y = -2;
    s.z = 3;
    s.a = 4;
    s.encoderX = 5;
    s.encoderY = 6;
    s.timeMs = 0xDEADBEEF;
    s.bufferFill = 7000;
    s.inputs = 0x4F;
    s.outputFlags = OutCabinetOpen;
    uint8_t bytes[StatusLength];
    EncodeStatus(s, bytes);
    EXPECT_EQ(bytes[0], 62);
    EXPECT_EQ(bytes[1], 'u');
    EXPECT_EQ(GetU16(bytes + 42), 7000);
    EXPECT_EQ(bytes[57], 32);
    ControllerStatus d;
    ASSERT_TRUE(DecodeStatus(bytes, d));
    EXPECT_EQ(d.echo, 0x8123);
    EXPECT_EQ(d.executedTag, -5);
    EXPECT_EQ(d.y, -2);
    EXPECT_EQ(d.timeMs, 0xDEADBEEFu);
    EXPECT_EQ(d.outputFlags, OutCabinetOpen);
    // The length byte still says 62, but the span ends one byte early and must be refused.
    EXPECT_FALSE(DecodeStatus(std::span<const uint8_t>(bytes, 61), d));
}

TEST(Status, FirmwareVersionTextAndConversions) {
    char text[32];
    // The low byte becomes the last number in decimal: 0x67 is 103, and 0xCB in the second word is
    // 203.
    FormatFirmwareVersion(0x1267, text, sizeof text);
    EXPECT_STREQ(text, "1.2.2.103");
    FormatFirmwareVersion(0x02CB, text, sizeof text);
    EXPECT_STREQ(text, "1.0.2.203");
    EXPECT_NEAR(SupplyVolts(65536 / 2), 18.15, 0.01);
    EXPECT_NEAR(TemperatureCelsius(0), -273.15, 0.01);
}

TEST(Squareness, IdentityBelowThresholdAndRoundTrip) {
    Squareness sq;
    sq.Set(1e-7);
    // The coordinates alone would not show the difference, since 5678 * 1e-7 is far less than half
    // a step. The flag is what proves that the transform is off.
    EXPECT_FALSE(sq.on);
    int32_t x = 1234, y = -5678;
    sq.Forward(x, y, 10000, 10000);
    EXPECT_EQ(x, 1234);
    EXPECT_EQ(y, -5678);
    sq.InverseEncoder(x, y);
    EXPECT_EQ(x, 1234);

    sq.Set(0.001);
    EXPECT_TRUE(sq.on);
    x = 50000;
    y = 40000;
    sq.Forward(x, y, 10000, 10000);
    // The skew adds 40000 * sin(0.001), about 40 steps, so X becomes 50040, while Y stays at 40000
    // after rounding. Adding 0.5 before floor rounds negative values by the same rule as positive
    // ones.
    EXPECT_EQ(x, int32_t(std::floor(50000 + 40000 * std::sin(0.001) + 0.5)));
    EXPECT_EQ(y, int32_t(std::floor(40000 * std::cos(0.001) + 0.5)));
    sq.Inverse(x, y, 10000, 10000);
    // Both directions round to whole steps, so the way back may be off by one.
    EXPECT_NEAR(x, 50000, 1);
    EXPECT_NEAR(y, 40000, 1);
}

TEST(Squareness, OutOfRangeStepsEndAtTheRangeEdge) {
    // A squareness angle typed near 90 degrees, or a resolution not yet known, drives the inverse
    // terms past any step count; the steps end at the int32 range's edge, 0 when undefined.
    const struct {
        double degrees, ry;
        int32_t x, y, expectX, expectY;
    } cases[] = {
        {90.0, 10000, 1000, 1000, INT32_MIN, INT32_MAX},
        {-90.0, 10000, 1000, -1000, INT32_MIN, INT32_MIN},
        {0.001 * 180 / std::numbers::pi, 0, 1000, 1000, INT32_MIN, 1000},
        {0.001 * 180 / std::numbers::pi, 0, 1000, 0, 0, 0},
    };
    // At 90 degrees the cosine is about 6e-17, and Y divided by it leaves the int32 range. With a
    // Y resolution of 0, a Y of 1000 gives an infinite X term, which ends at the edge, and a Y of
    // 0 gives 0 / 0, which ends as 0. Converting such doubles to int32 without a clamp would be
    // undefined behaviour.
    for (const auto& c : cases) {
        Squareness sq;
        sq.Set(c.degrees * std::numbers::pi / 180.0);
        int32_t x = c.x, y = c.y;
        sq.Inverse(x, y, 10000, c.ry);
        EXPECT_EQ(x, c.expectX) << c.degrees << " " << c.ry;
        EXPECT_EQ(y, c.expectY) << c.degrees << " " << c.ry;
    }
}

TEST(Reply, DecodeByKind) {
    uint8_t status[StatusLength];
    ControllerStatus st;
    st.x = 77;
    EncodeStatus(st, status);
    const auto bytes = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
    std::vector<uint8_t> good(status, status + StatusLength);
    // Byte 10 holds the low byte of the firmware word, so 0x66 and 0x68 lie one version below and
    // above the 0x1267 asked for.
    std::vector<uint8_t> older = good, newer = good, shortStatus = good, longStatus = good;
    older[10] = 0x66;
    newer[10] = 0x68;
    shortStatus.pop_back();
    // The length byte is lowered with the size, so the reply agrees with itself and is told apart
    // from one that was cut off on the way.
    shortStatus[0] = 61;
    longStatus.push_back(0); // length byte still says 62
    std::vector<uint8_t> dialogue64(64, 0);
    dialogue64[0] = 64;
    dialogue64[1] = 15;

    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        ReplyKind kind;
    };
    // The length byte is judged against the bytes received before the type counts: {0, 117} has
    // the status type but ends as BadLength. A lone byte of 1 has the right length and no type to
    // read, so it is ignored.
    const Case cases[] = {
        {"whole status", good, ReplyKind::Status},
        {"older firmware", older, ReplyKind::OtherFirmware},
        {"newer firmware", newer, ReplyKind::OtherFirmware},
        {"61-byte status with a matching length byte", shortStatus, ReplyKind::ShortStatus},
        {"63 bytes whose length byte says 62", longStatus, ReplyKind::BadLength},
        {"61 bytes whose length byte says 62", std::vector<uint8_t>(good.begin(), good.end() - 1),
         ReplyKind::BadLength},
        {"set-up block size", bytes({5, 14, 0, 0, 128}), ReplyKind::Dialogue},
        {"set-up block chunk", bytes({6, 15, 0, 0, 32, 0}), ReplyKind::Dialogue},
        {"64-byte dialogue reply", dialogue64, ReplyKind::Dialogue},
        {"block erased", bytes({5, 16, 0, 0, 1}), ReplyKind::Dialogue},
        {"chunk written", bytes({5, 17, 0, 0, 1}), ReplyKind::Dialogue},
        {"loader sector", bytes({5, 18, 0, 0, 100}), ReplyKind::Dialogue},
        {"loader data", bytes({5, 19, 0, 0, 101}), ReplyKind::Dialogue},
        {"loader entry", bytes({5, 21, 0, 0, 7}), ReplyKind::Dialogue},
        {"block write finished", bytes({2, 25}), ReplyKind::Dialogue},
        {"type 20 goes to a waiting caller too", bytes({5, 20, 0, 0, 1}), ReplyKind::Dialogue},
        {"type 22 is nobody's", bytes({5, 22, 0, 0, 1}), ReplyKind::Ignored},
        {"infrared test", bytes({10, 39, 0, 0, 1, 0, 0, 0, 0, 0}), ReplyKind::IrTest},
        {"infrared test of the wrong size", bytes({9, 39, 0, 0, 1, 0, 0, 0, 0}), ReplyKind::Ignored},
        {"unknown type", bytes({4, 0x7A, 1, 2}), ReplyKind::Ignored},
        {"a lone length byte", bytes({1}), ReplyKind::Ignored},
        {"a zero length byte", bytes({0, 117}), ReplyKind::BadLength},
    };
    for (const Case& c : cases) {
        const Reply r = DecodeReply(c.reply, 0x1267);
        EXPECT_EQ(int(r.kind), int(c.kind)) << c.name;
    }
    EXPECT_EQ(DecodeReply(good, 0x1267).status.x, 77);
    // The word found is reported along with the kind, so a caller can name the controller's
    // version.
    EXPECT_EQ(DecodeReply(older, 0x1267).firmwareWord, 0x1266);
    // Byte 4 carries the test's result, 1 for true and 0 for false.
    EXPECT_TRUE(DecodeReply(bytes({10, 39, 0, 0, 1, 0, 0, 0, 0, 0}), 0x1267).irResult);
    EXPECT_FALSE(DecodeReply(bytes({10, 39, 0, 0, 0, 0, 0, 0, 0, 0}), 0x1267).irResult);
}
