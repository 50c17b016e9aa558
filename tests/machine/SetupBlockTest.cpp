/*
 * Exercises the host's in-memory copy of the controller's set-up block against the simulated
 * controller. A test first plants a block or a fault in the simulator, then reads, so the host
 * copy follows the controller only after a successful read. Setters edit that copy, and
 * WriteSetupBlockToFlash sends it and reads it back to compare. A false result from the write
 * therefore does not mean that flash is unchanged, which is why the tests inspect the simulator's
 * block, chunk and commit counters as well as the return value.
 */
#include "MachineFixture.h"

#include "machine/sim/SimController.h"

#include <cmath>

namespace {

class SetupBlockTest : public MachineFixture {};

TEST_F(SetupBlockTest, ReadCopiesTheControllersBlockAndAdoptsItsResolutions) {
    auto block = sim::DefaultSetupBlock();
    wire::PutF32(&block[SetupField::ResolutionX], 12000.0f);
    wire::PutF32(&block[SetupField::ResolutionY], 12000.0f);
    block[SetupField::OptionB] = 0x20;
    wire::PutF32(&block[SetupField::Squareness], 0.01f);
    machine.controller->SetSetupBlock(block);
    ASSERT_TRUE(ReadSetupBlockFromController());
    EXPECT_TRUE(IsSetupBlockLoaded());
    const MachineSetupBlock got = GetSetupBlock();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), got.bytes.begin()));
    EXPECT_EQ(GetMotionSettings().resolution[0], 12000.0);
    EXPECT_EQ(CountMessages(UM_REFRESH_VIEW, 0), 2) << "adopted resolutions and a new resolution scale";
    EXPECT_GE(CountMessages(UM_SETUP_BLOCK_READ, 0) + int(messages.size()), 1);
    {
        // The block holds squareness in degrees and the encoder in radians, so 0.01 is stored as
        // about 0.000175. The inner scope releases the link lock before the getters below run.
        LinkLockGuard g;
        EXPECT_NEAR(Link().encoder.square.theta * 180.0 / M_PI, 0.01, 1e-6) << "squareness adopted";
    }
    EXPECT_TRUE(HasToolLengthSensor());
    EXPECT_EQ(GetSetupRevision(), 3);
    EXPECT_EQ(GetMachineModelName(), "Solvane 7");
    std::string serial;
    EXPECT_TRUE(GetMachineSerialNumber(serial));
    EXPECT_EQ(serial.size(), 7u);
}

TEST_F(SetupBlockTest, ReadFailsWhenTheControllerReportsAnotherSize) {
    machine.controller->SetSetupSizeUnits(64);
    // A size other than 128 units fails the read: no block counts as loaded, the revision reads -1
    // and the travel query returns false.
    EXPECT_FALSE(ReadSetupBlockFromController());
    EXPECT_FALSE(IsSetupBlockLoaded());
    EXPECT_EQ(GetSetupRevision(), -1);
    int32_t x, y, z;
    double rx, ry, rz;
    EXPECT_FALSE(GetMachineTravelSteps(x, y, z, rx, ry, rz));
}

TEST_F(SetupBlockTest, TravelStepsAndTheirLimits) {
    auto block = sim::DefaultSetupBlock();
    wire::PutF32(&block[SetupField::TravelX], 11.19f);
    // The three resolutions are consecutive 4-byte floats, X, Y, Z. With 100 steps per inch, 11.19
    // inch of travel gives 1119 steps.
    for (int axis = 0; axis < 3; ++axis)
        wire::PutF32(&block[SetupField::ResolutionX + 4 * axis], 100.0f);
    machine.controller->SetSetupBlock(block);
    ASSERT_TRUE(ReadSetupBlockFromController());
    int32_t x, y, z;
    double rx, ry, rz;
    EXPECT_FALSE(GetMachineTravelSteps(x, y, z, rx, ry, rz)) << "1119 steps is below 1120";
    // The outputs are filled even when the limit check returns false.
    EXPECT_EQ(x, 1119);
    EXPECT_EQ(rx, 100.0);
    machine.controller->SetSetupBlock(sim::DefaultSetupBlock());
    // Changing the simulator's block does not touch the host copy, so it has to be read again
    // before the default travel shows up.
    ASSERT_TRUE(ReadSetupBlockFromController());
    EXPECT_TRUE(GetMachineTravelSteps(x, y, z, rx, ry, rz));
    EXPECT_EQ(x, 113000);
    EXPECT_EQ(z, 25000);
}

TEST_F(SetupBlockTest, WriteSendsTheBlockScrambledAndChecksTheReadBack) {
    ASSERT_TRUE(ReadSetupBlockFromController());
    EXPECT_TRUE(SetSetupBlockAngle(0.25f));
    EXPECT_FALSE(SetSetupBlockAngle(0.25f)) << "unchanged";
    EXPECT_TRUE(SetMachineResolution(10000, 10000, 20000));
    // A difference of 0.005 counts as unchanged. Floats near 20000 are about 0.002 apart, so this
    // is a tolerance in the comparison, not rounding.
    EXPECT_FALSE(SetMachineResolution(10000, 10000, 20000.005));
    ClearLog();
    ASSERT_TRUE(WriteSetupBlockToFlash(false));
    EXPECT_TRUE(LoggedStart("Update flash params in progress [#"));
    EXPECT_TRUE(Logged("OK\n"));
    const auto flash = machine.controller->SetupBlock();
    EXPECT_EQ(wire::GetF32(&flash[SetupField::Squareness]), 0.25f);
    EXPECT_EQ(wire::GetF32(&flash[SetupField::ResolutionZ]), 20000.0f);
    EXPECT_EQ(Sim().setupChunksWritten, 128);
}

TEST_F(SetupBlockTest, ReadBackDifferingInOneByteFailsAndKeepsWhatTheControllerHolds) {
    ASSERT_TRUE(ReadSetupBlockFromController());
    SetSetupBlockAngle(1.5f);
    // The damage comes after the write, so only the read-back can notice it. Byte 2500 lies
    // outside the squareness field, which is why 1.5 still reads correctly below.
    machine.controller->CorruptFlashAfterWrite(2500);
    ClearLog();
    EXPECT_FALSE(WriteSetupBlockToFlash(false));
    EXPECT_TRUE(Logged("FAIL\n"));
    const auto flash = machine.controller->SetupBlock();
    const MachineSetupBlock mem = GetSetupBlock();
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), mem.bytes.begin())) << "the read-back block is kept";
    EXPECT_EQ(mem.F32(SetupField::Squareness), 1.5f);
}

TEST_F(SetupBlockTest, AFailedReadBackLeavesNoBlockToWrite) {
    ASSERT_TRUE(ReadSetupBlockFromController());
    // The write goes through, the read-back does not.
    machine.controller->FailSetupReads(100000);
    ClearLog();
    EXPECT_FALSE(WriteSetupBlockToFlash(false));
    EXPECT_TRUE(Logged("FAIL (R)\n"));
    EXPECT_FALSE(IsSetupBlockLoaded());
    // Reads work again from here, so the refusal below comes from the missing block and not from a
    // failing read.
    machine.controller->FailSetupReads(0);
    // Taken after the first attempt, so that only a commit by the second one would show.
    const int commits = Sim().setupCommits;
    const auto flash = machine.controller->SetupBlock();
    ClearLog();
    EXPECT_FALSE(WriteSetupBlockToFlash(false)) << "no block of zeros goes to the controller";
    EXPECT_TRUE(Logged("FAIL (W)\n"));
    EXPECT_EQ(Sim().setupCommits, commits);
    EXPECT_EQ(machine.controller->SetupBlock(), flash);
}

TEST_F(SetupBlockTest, WriteStopsAtTheBlockWhateverSizeTheControllerReports) {
    ASSERT_TRUE(ReadSetupBlockFromController());
    SetSetupBlockAngle(0.5f);
    machine.controller->SetSetupSizeUnits(200);
    // The new angle has reached flash by the time the read-back fails on the size: false here
    // means unverified, not unwritten.
    EXPECT_FALSE(WriteSetupBlockToFlash(false)) << "the read-back insists on 128 units";
    EXPECT_EQ(Sim().setupChunksWritten, 128);
    EXPECT_EQ(wire::GetF32(&machine.controller->SetupBlock()[SetupField::Squareness]), 0.5f);
}

TEST_F(SetupBlockTest, ModelName) {
    Connect();
    const int commits = Sim().setupCommits;
    // Unlike SetSetupBlockAngle, an unchanged value returns true here. A changed name is committed
    // by the call itself, without a separate write.
    EXPECT_TRUE(SetSetupModelName("Solvane 7"));
    EXPECT_EQ(Sim().setupCommits, commits) << "the same name is not written";
    EXPECT_TRUE(SetSetupModelName("Bench-12345"));
    EXPECT_EQ(Sim().setupCommits, commits + 1);
    std::string name;
    EXPECT_TRUE(GetSetupModelName(name));
    EXPECT_EQ(name, "Bench-123") << "at most 9 characters";
}

TEST(ServiceMode, CodeIsASettingWithItsDefault) {
    EXPECT_TRUE(IsServiceModeCode(ControllerIds::ServiceCodeDefault));
    EXPECT_FALSE(IsServiceModeCode(-853));
}

} // namespace
