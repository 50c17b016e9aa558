/*
 * Checks how message records are stamped into raw storage and how the large status record is built
 * from them. The stamping tests fill a buffer with a marker byte, stamp part of it and copy the
 * head out, so they see both what was written and what was left alone. The status tests construct
 * a whole ControlStatus, whose nested records each carry a head with their own type and size.
 * Construct has to run before those heads can be read, and one nested record can be stamped again
 * later without disturbing the record around it.
 */
#include "gcode/ChannelMessage.h"
#include "gcode/ControlStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
// The head fields after type and size start at -1 rather than 0, the reserved ones too.
void ExpectStatusHead(const ChannelStatusMessage& head, int32_t type, int32_t size) {
    EXPECT_EQ(head.type, type);
    EXPECT_EQ(head.size, size);
    EXPECT_EQ(head.commandType, -1);
    EXPECT_EQ(head.echoSerialNumber, -1);
    EXPECT_EQ(head.status, -1);
    EXPECT_EQ(head.reserved1, -1);
    EXPECT_EQ(head.reserved2, -1);
    EXPECT_EQ(head.reserved3, -1);
}

TEST(ChannelMessageTest, CommandStampClearsTheRecord) {
    unsigned char bytes[16];
    std::memset(bytes, 0xAB, sizeof bytes);
    ChannelCommandMessage::Stamp(bytes, 1206, 12);
    ChannelCommandMessage head;
    // Copied rather than cast, because a byte array promises neither the alignment nor the type of
    // a message.
    std::memcpy(&head, bytes, sizeof head);
    EXPECT_EQ(head.type, 1206);
    EXPECT_EQ(head.size, 12);
    EXPECT_EQ(head.serialNumber, 0);
    EXPECT_EQ(bytes[12], 0xAB); // beyond the size nothing is touched
}

TEST(ChannelMessageTest, StatusStampSetsHeadAndClearsBody) {
    // Eight bytes more than the 392 stamped, to catch a write past the end.
    std::vector<unsigned char> bytes(400, 0x5A);
    ChannelStatusMessage::Stamp(bytes.data(), 199, 392);
    ChannelStatusMessage head;
    std::memcpy(&head, bytes.data(), sizeof head);
    ExpectStatusHead(head, 199, 392);
    for (char c : head.reservedText)
        EXPECT_EQ(c, 0);
    // ASSERT stops at the first wrong byte, and the index says which one it is.
    for (size_t i = sizeof head; i < 392; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[392], 0x5A);
}

TEST(ChannelMessageTest, SmallSizesAreStoredAsEight) {
    unsigned char bytes[12];
    std::memset(bytes, 0x11, sizeof bytes);
    // A size of 4 is raised to 8; byte 8 still holding 0x11 shows that the write ends there.
    ChannelMessage::Stamp(bytes, 7, 4);
    ChannelMessage head;
    std::memcpy(&head, bytes, sizeof head);
    EXPECT_EQ(head.size, 8);
    EXPECT_EQ(bytes[8], 0x11);
    ChannelMessage::Stamp(bytes, 7, 0);
    std::memcpy(&head, bytes, sizeof head);
    EXPECT_EQ(head.size, 8);
}

TEST(ChannelMessageTest, OperatorErrorReportNeedsAMessage) {
    EXPECT_EQ(BuildOperatorErrorCommand(3, nullptr), -1);
    EXPECT_EQ(BuildOperatorErrorCommand(3, ""), -1);
    // A text of 400 characters is still accepted. The temporary string lives until the call
    // returns, so its pointer stays valid.
    EXPECT_EQ(BuildOperatorErrorCommand(3, std::string(400, 'x').c_str()), 0);
}

TEST(ControlStatusTest, ConstructionGivesTheDefaults) {
    auto record = std::make_unique<ControlStatus>();
    ControlStatus::Construct(record.get());
    const ControlStatus& c = *record;
    // A record's size counts the records nested in it: 800 + 1592 + 4272 = 6664, which leaves 104
    // of the 6768 for the outer record's own fields.
    ExpectStatusHead(c.head, 1999, 6768);
    ExpectStatusHead(c.task.head, 599, 800);
    ExpectStatusHead(c.motion.head, 399, 1592);
    ExpectStatusHead(c.motion.traj.head, 299, 304);
    for (const AxisStatus& a : c.motion.axis)
        ExpectStatusHead(a.head, 199, 392);
    ExpectStatusHead(c.io.head, 1699, 4272);
    ExpectStatusHead(c.io.tool.head, 1199, 3200);
    ExpectStatusHead(c.io.spindle.head, 1399, 120);
    ExpectStatusHead(c.io.coolant.head, 1499, 104);
    ExpectStatusHead(c.io.aux.head, 1299, 624);
    ExpectStatusHead(c.io.lube.head, 1599, 104);

    const TrajStatus& t = c.motion.traj;
    EXPECT_EQ(t.linearUnits, 1.0);
    EXPECT_EQ(t.angularUnits, 1.0);
    EXPECT_EQ(t.velocity, 1.0);
    EXPECT_EQ(t.acceleration, 1.0);
    EXPECT_EQ(t.velocityLimit, 1.0);
    EXPECT_EQ(t.maxAcceleration, 1.0);
    EXPECT_EQ(t.axisCount, 1);
    EXPECT_EQ(t.inPosition, 1);
    EXPECT_EQ(t.position[0], 0);
    EXPECT_EQ(t.probedPosition[2], 0);
    EXPECT_EQ(c.io.spindle.spindleSpeed, 0);
    EXPECT_EQ(c.io.coolant.mist, 0);
    EXPECT_EQ(c.io.coolant.flood, 0);
    EXPECT_EQ(c.io.tool.preparedTool, 0);
    EXPECT_EQ(c.io.tool.toolInSpindle, 0);
    // Filled with -1 because 0 could not be told from G0 or M0.
    for (int32_t g : c.task.activeGCodes)
        EXPECT_EQ(g, -1);
    for (int32_t m : c.task.activeMCodes)
        EXPECT_EQ(m, -1);
    EXPECT_EQ(c.task.stateWords[0], 1);
    EXPECT_EQ(c.task.stateWords[2], 2);
    // Taken from the second axis, so setting up the first alone would not pass.
    EXPECT_EQ(c.motion.axis[1].fifteenDoubles[5], -1.0);
    EXPECT_EQ(c.motion.axis[1].fifteenDoubles[13], 2.0);
    EXPECT_EQ(c.io.aux.word0, 1);
    EXPECT_EQ(c.io.lube.word1, 1);
    EXPECT_EQ(c.io.spindle.word1, 1);
}

TEST(ControlStatusTest, ConstructionOverDirtyStorageMatchesCleanStorage) {
    std::vector<unsigned char> clean(sizeof(ControlStatus), 0);
    std::vector<unsigned char> dirty(sizeof(ControlStatus), 0xC3);
    auto* a = reinterpret_cast<ControlStatus*>(clean.data());
    auto* b = reinterpret_cast<ControlStatus*>(dirty.data());
    ControlStatus::Construct(a);
    ControlStatus::Construct(b);
    // Compares padding as well as fields: a byte that Construct skipped would be 0 in one buffer
    // and 0xC3 in the other.
    EXPECT_EQ(std::memcmp(clean.data(), dirty.data(), clean.size()), 0);
}

TEST(ControlStatusTest, NestedStampLeavesTheOuterHeadIntact) {
    auto record = std::make_unique<ControlStatus>();
    ControlStatus::Construct(record.get());
    // A value a stamp would not leave behind: stamping the outer head would set it back to -1.
    record->io.head.status = 2;
    ChannelStatusMessage::Stamp(&record->io.coolant, 1499, sizeof(CoolantStatus));
    EXPECT_EQ(record->io.head.status, 2);
    EXPECT_EQ(record->io.head.type, 1699);
}
} // namespace
