// Frames as they leave the host, seen by the simulated controller: sequence words, repeats, write
// retries and the frame size limit. The device is open but no link thread runs, so every frame on
// the wire is the test's own.
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/sim/SimUsbBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

class FrameWrite : public ::testing::Test {
protected:
    sim::SimulatedMachine machine = sim::MakeSimulatedMachine();

    // Backend first, then the open, then the recording, so that nothing sent while opening is in
    // the record.
    void SetUp() override {
        SetUsbBackend(machine.backend);
        ASSERT_TRUE(OpenControllerDevice());
        machine.controller->RecordFrames(true);
    }
    void TearDown() override {
        CloseControllerDevice();
        SetUsbBackend(nullptr);
        GetLinkHooks() = LinkHooks{};
    }

    // Makes the shortest useful payload, a single 6-byte sub-packet. That is why a successful
    // write of it returns 6: the result counts payload bytes without the frame's own three.
    static std::vector<uint8_t> StatusRequest() {
        std::vector<uint8_t> p(wire::SyncLength);
        wire::BuildSubPacketHead(p.data(), wire::SyncLength, wire::SyncLength, wire::CmdStatus, 0);
        return p;
    }
};

} // namespace

// The counter runs from 1 to 32767 and skips 0, and bit 15 of the word on the wire marks a repeat.
// A new frame moves the counter on first: 500 becomes 501, and if the first attempt times out, the
// retry carries 501 | 0x8000 while the counter stays at 501. An asked-for repeat sends the current
// number again without moving it.
TEST_F(FrameWrite, SequenceWords) {
    struct Case {
        const char* name;
        uint16_t counterBefore;
        bool repeat;
        int failedAttempts; // write time-outs before the controller takes the frame
        int expectedResult;
        uint16_t expectedWord; // as the controller received it
        uint16_t counterAfter;
    };
    const Case cases[] = {
        {"first frame of the program", wire::FirstFrameCounter, false, 0, 6, 12346, 12346},
        {"after 32767 comes 1", 32767, false, 0, 6, 1, 1},
        {"repeat of n carries n | 0x8000", 12346, true, 0, 6, 12346 | 0x8000, 12346},
        {"repeat of 32767", 32767, true, 0, 6, 0xFFFF, 32767},
        {"repeat of 1", 1, true, 0, 6, 0x8001, 1},
        {"a retried write goes out as a repeat", 500, false, 1, 6, 501 | 0x8000, 501},
        {"three retries, the last one taken", 600, false, 3, 6, 601 | 0x8000, 601},
    };
    const auto packet = StatusRequest();
    for (const Case& c : cases) {
        // Every round needs a fresh record, as exactly one frame is expected below.
        machine.controller->RecordFrames(true);
        // Attempts that time out never reach the controller's record, so even three retries leave
        // one frame in it.
        machine.controller->FailWrites(c.failedAttempts);
        Link().counter = wire::FrameCounter(c.counterBefore);
        EXPECT_EQ(UsbWriteFrame(packet.data(), int(packet.size()), -1, c.repeat), c.expectedResult) << c.name;
        const auto frames = machine.controller->Frames();
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].sequenceWord, c.expectedWord) << c.name;
        EXPECT_EQ(Link().counter.Current(), c.counterAfter) << c.name;
        // The number kept as last sent has no repeat bit, so it equals the counter even after a
        // retry.
        EXPECT_EQ(Link().lastCounterSent.load(), c.counterAfter) << c.name;
    }
}

// One write and three retries make four attempts; the case with three failures above is the last
// that still succeeds.
TEST_F(FrameWrite, FourTimeOutsGiveUpWithTheError) {
    const auto packet = StatusRequest();
    Link().counter = wire::FrameCounter(700);
    machine.controller->FailWrites(4);
    EXPECT_EQ(UsbWriteFrame(packet.data(), int(packet.size()), -1, false), -ETIMEDOUT);
    EXPECT_TRUE(machine.controller->Frames().empty());
    EXPECT_EQ(Link().counter.Current(), 701) << "the counter moved on for the lost frame";
}

// A frame adds 3 bytes to its payload, so 61 bytes fill the 64-byte limit exactly and 62 are
// refused with -2. An empty payload is valid: it returns 0 and still sends 3 bytes.
TEST_F(FrameWrite, PayloadSizes) {
    struct Case {
        const char* name;
        int payload;
        int expectedResult;
        int expectedTransfer; // 0: nothing written
    };
    const Case cases[] = {
        {"empty payload", 0, 0, 3},
        {"one status request", 6, 6, 9},
        {"61 bytes fill a 64-byte frame", 61, 61, 64},
        {"62 bytes are refused", 62, -2, 0},
        {"a negative length is refused", -1, -2, 0},
    };
    for (const Case& c : cases) {
        // Sync markers followed by a one-byte stream command make any length from 0 to 62 a valid
        // run of sub-packets.
        std::vector<uint8_t> payload(size_t(std::max(c.payload, 0)) + 8, 0);
        // The buffer has 8 spare bytes and treats a negative length as zero, so the refused
        // lengths can be passed without reading outside it.
        int at = 0;
        // Stopping below 12 leaves 7 to 11 bytes for the last sub-packet, never a rest of 1 to 5
        // when the payload has at least 6. For 61 bytes, nine markers take 54 and the last
        // sub-packet gets 7.
        while (c.payload - at >= 12 || c.payload - at == wire::SyncLength)
            at += wire::BuildSyncSubPacket(0, payload.data() + at, wire::SyncLength);
        if (c.payload - at > 0)
            wire::BuildSubPacketHead(payload.data() + at, c.payload - at, c.payload - at, wire::CmdNoArgument,
                                     0);
        machine.controller->RecordFrames(true);
        EXPECT_EQ(UsbWriteFrame(payload.data(), c.payload, -1, false), c.expectedResult) << c.name;
        const auto frames = machine.controller->Frames();
        // Refused lengths must put nothing on the wire, so there is no frame to look at.
        if (c.expectedTransfer == 0) {
            EXPECT_TRUE(frames.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].size, c.expectedTransfer) << c.name;
        EXPECT_EQ(frames[0].outcome, sim::SimFrameRecord::Outcome::Accepted) << c.name;
    }
}
