/*
 * Checks how controller result codes become command results, and how commands and connecting
 * behave on the simulated controller. The code table calls MachineResultOfCode directly and needs
 * no connection, while the tests that execute commands call Connect() first. Results, flags and
 * the stored failure code live in the shared Machine() state, so a test that goes through several
 * cases must reset or allow for what earlier ones left there. Commands reach the controller
 * through the link thread, so its state is read after a wait or a short sleep, not straight after
 * the call.
 */
#include "MachineFixture.h"

namespace {

class DispatcherTest : public MachineFixture {};

TEST_F(DispatcherTest, ResultCodeTable) {
    // code and type are the inputs and inEmStop is set before the call; the other fields are what
    // must hold after it. emStop is thus the state afterwards, which is why the row that starts in
    // E-stop has both set.
    struct Case {
        int code;
        int32_t type;
        int32_t result;
        bool stored;
        const char* log; // nullptr: no line
        bool idle;
        bool emStop;
        bool inEmStop = false; // the machine is already in E-stop
    };
    // The same code can give different results by command type: busy level 17 comes back as 17
    // from a status poll, but as 1 from a rapid line. Being stored and being logged are
    // independent: 246 is stored without a line, 242 is logged without being stored.
    const Case cases[] = {
        {17, CmdStatusPoll, 17, false, nullptr, false, false},
        {17, CmdRapidLine, 1, false, nullptr, false, false},
        {0, CmdStatusPoll, 0, false, nullptr, false, false},
        // 212 and 213 lie in the busy levels (232 or less) and are taken as such: a full buffer
        // must not read as a syntax error.
        {212, CmdStatusPoll, 212, false, nullptr, false, false},
        {212, CmdRapidLine, 1, false, nullptr, false, false},
        {213, CmdStatusPoll, 213, false, nullptr, false, false},
        {232, CmdStatusPoll, 232, false, nullptr, false, false},
        {235, CmdRapidLine, 1, false, nullptr, false, false},
        {236, CmdStatusPoll, 1, false, nullptr, true, false},
        {237, CmdRapidLine, 2, false, nullptr, false, false},
        {238, CmdStatusPoll, 0, true, "Command timeout", false, false},
        {239, CmdResetQueues, 0, true, "Controller failed to reset", false, false},
        {240, CmdRapidLine, 0, true, "Controller not initialized ...", false, false},
        {240, CmdPause, 0, false, "Controller not initialized ...", false, true, true},
        {241, CmdRapidLine, 0, false, "Command is already in progress", false, false},
        {242, CmdRapidLine, 0, false, "Port does not exist", false, false},
        {243, CmdRapidLine, 0, false, "Port is already open", false, false},
        {246, CmdRapidLine, 0, true, nullptr, false, false},
        {247, CmdRapidLine, 0, false, "DoEmStop (1)", true, true},
        {248, CmdRapidLine, 0, true, "Invalid checksum", false, false},
        {249, CmdRapidLine, 0, true, "Unknown command", false, false},
        {253, CmdStatusPoll, 253, false, nullptr, false, false},
        {233, CmdRapidLine, 0, false, nullptr, false, false},
        {234, CmdRapidLine, 0, false, nullptr, false, false},
        {244, CmdRapidLine, 0, false, nullptr, false, false},
        {245, CmdRapidLine, 0, false, nullptr, false, false},
        {250, CmdRapidLine, 0, false, nullptr, false, false},
        {251, CmdRapidLine, 0, false, nullptr, false, false},
        {252, CmdRapidLine, 0, false, nullptr, false, false},
        {254, CmdRapidLine, 0, false, nullptr, false, false},
        {255, CmdRapidLine, 0, false, nullptr, false, false},
    };
    for (const Case& c : cases) {
        MachineState& m = Machine();
        // The rows share one machine state. Without this reset the idle flag set by 236 would
        // still be up for 237, which expects it down.
        m.storedResultCode = 0;
        m.idleAcknowledged = false;
        m.emStop = c.inEmStop;
        ClearLog();
        EXPECT_EQ(MachineResultOfCode(c.type, c.code), c.result) << c.code;
        EXPECT_EQ(m.storedResultCode != 0, c.stored) << c.code;
        EXPECT_EQ(m.idleAcknowledged.load(), c.idle) << c.code;
        EXPECT_EQ(m.emStop.load(), c.emStop) << c.code;
        // A row without a text demands an empty log, so an unexpected line fails it too.
        if (c.log)
            EXPECT_TRUE(Logged(c.log)) << c.code;
        else
            EXPECT_TRUE(log.empty()) << c.code << ": " << (log.empty() ? "" : log.front());
        m.emStop = false;
        m.stopRequested = false;
        m.storedResultCode = 0;
    }
}

TEST_F(DispatcherTest, EveryTypeOnTheController) {
    Connect();
    struct Case {
        int32_t type;
        bool refusedInEmStop;
    };
    // Types 0 and 30 must also return 1 in the first pass.
    const Case cases[] = {{1, false},  {2, false},  {3, false},  {4, false},  {5, false},  {6, false},
                          {7, true},   {8, false},  {10, false}, {11, true},  {12, true},  {13, true},
                          {14, true},  {15, true},  {16, true},  {17, true},  {18, false}, {19, false},
                          {20, true},  {21, false}, {22, false}, {23, false}, {24, true},  {25, false},
                          {26, false}, {27, false}, {0, false},  {30, false}};
    for (const Case& c : cases) {
        // One filled-in command serves every type: a rate, a target and an arc with radius, end
        // point and quadrant, of which each type uses what it needs.
        MachineCommand cmd;
        cmd.type = c.type;
        cmd.rate = 1000;
        cmd.arcRadius = 100;
        cmd.x = cmd.arcEndDy = 100;
        cmd.quadrant = 1;
        EXPECT_EQ(MachineCommand::Execute(cmd), 1) << "type " << c.type;
        if (c.type != CmdPause) { // a feed hold is never idle
            EXPECT_TRUE(WaitSimIdle()) << c.type;
        }
    }
    EXPECT_EQ(Machine().firmwareVersion.load(), 4.0);
    // This raises only the program's own flag; the controller is not told to stop here.
    Machine().emStop = true;
    for (const Case& c : cases) {
        // These types are left out of the second pass, so their refusedInEmStop value is not
        // checked.
        if (c.type == CmdStatusPoll || c.type == CmdFlush || c.type == CmdReadVersion)
            continue;
        // Commands left over from the previous type must be out before the count is taken, or
        // their late arrival would look like a refused command getting through.
        ASSERT_TRUE(WaitUntil([] { return Link().queue.Count() == 0; }));
        platform::SleepMs(10);
        const size_t before = Sim().accepted.size();
        MachineCommand cmd;
        cmd.type = c.type;
        cmd.x = 500;
        EXPECT_EQ(MachineCommand::Execute(cmd), c.refusedInEmStop ? 0 : 1) << "type " << c.type;
        if (c.refusedInEmStop) {
            // Gives the link thread time to send; an immediate count would pass even if the
            // command had been queued.
            platform::SleepMs(20);
            EXPECT_EQ(Sim().accepted.size(), before) << "type " << c.type << " reached the controller";
        }
    }
    EXPECT_TRUE(Machine().paused) << "type 7 under E-stop leaves the pause set";
    // An explicit stop must still be taken while the program's E-stop flag is already set.
    MachineCommand stop;
    stop.type = CmdEmergencyStop;
    EXPECT_EQ(MachineCommand::Execute(stop), 1);
    EXPECT_TRUE(WaitUntil([this] { return Sim().emergencyStop; }));
}

// The pause fails on the offline link and stores 238. From then on moves and polls return 0, even
// with the controller plugged in again, and the four further calls add no second message.
TEST_F(DispatcherTest, AStoredFailureShutsTheDispatcherOffAndTellsTheMainWindowOnce) {
    Connect();
    machine.controller->Disconnect();
    ASSERT_TRUE(WaitUntil([] { return IsControllerOffline(); }));
    MachineCommand pause;
    pause.type = CmdPause;
    ClearLog();
    EXPECT_EQ(MachineCommand::Execute(pause), 0);
    EXPECT_TRUE(Logged("Command timeout"));
    EXPECT_EQ(Machine().storedResultCode.load(), 238);
    EXPECT_FALSE(Machine().initialised);
    machine.controller->Reconnect();
    MachineCommand move;
    move.type = CmdRapidLine;
    move.x = 1000;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MachineCommand::Execute(move), 0);
    EXPECT_EQ(PollMachineStatus(), 0);
    EXPECT_EQ(CountMessages(UM_LINK_EVENT, 238), 1);
    EXPECT_TRUE(IsMotionFifoEmpty()) << "nothing reached the link";
}

// ConnectMachine returns 1 after a full initialisation, 2 when an existing connection is kept and
// 0 on failure.
TEST_F(DispatcherTest, ConnectReadsTheBlockSetsSpeedsAndSwitchMode) {
    ClearLog();
    EXPECT_EQ(ConnectMachine(false), 1);
    EXPECT_TRUE(Machine().connected);
    EXPECT_TRUE(IsSetupBlockLoaded());
    EXPECT_TRUE(Logged("Firmware Version 4.000000 detected"));
    EXPECT_TRUE(Logged("1 == CNCMachineInitialize_Ex ()\r\n"));
    // The X and Y figures correspond to 10000 steps per inch: 99000 * 60 / 10000 = 594.0 and
    // 121950 * 60 / 10000 = 731.7. For A, 69120 steps per second at 972 degrees per second is
    // 25600 steps per turn.
    EXPECT_TRUE(Logged("MAX SPEED X = 594.0 ipm (99000 sps)\r\n"));
    EXPECT_TRUE(Logged("MAX SPEED Y = 731.7 ipm (121950 sps)\r\n"));
    EXPECT_TRUE(Logged("MAX SPEED A = 972.0 deg/s (69120 sps)\r\n"));
    EXPECT_TRUE(Logged("VkCNC7_acceleration_coef = 4\r\n"));
    const auto s = Sim();
    EXPECT_GE(s.settingsReceived, 2) << "the initialisation and the speed mode";
    // The expected value makes the same trip through the packed rate word as the sent one, so
    // rounding in the word cannot break the exact comparison.
    EXPECT_EQ(s.accelXY, double(wire::RateFromWord(wire::RateWord(5832000 / 10))));
    EXPECT_EQ(s.limitModeNormal, 1);
    EXPECT_EQ(s.limitOverrideMask, 0);
    // The mode values alone would not prove that the command was sent.
    EXPECT_GE(std::count(s.commandsSeen.begin(), s.commandsSeen.end(), wire::CmdLimitMode), 1);
    // Kept: nothing sent.
    const size_t seen = Sim().commandsSeen.size();
    EXPECT_EQ(ConnectMachine(true), 2);
    // Leaves time for a wrongly sent command to show up before the counts are compared.
    platform::SleepMs(30);
    EXPECT_EQ(Sim().commandsSeen.size(), seen);
    // Not kept: the initialisation runs again.
    EXPECT_EQ(ConnectMachine(false), 1);
    EXPECT_GT(Sim().settingsReceived, s.settingsReceived);
    EXPECT_EQ(GetMachineReadyState(), 16);
    EXPECT_TRUE(DisconnectMachine(false));
    EXPECT_FALSE(Machine().connected);
}

TEST_F(DispatcherTest, ConnectFailsWithoutAController) {
    // The link is stopped before the device goes away, so the connection attempt itself has to
    // find out that nothing answers.
    StopControllerLink();
    machine.controller->Disconnect();
    EXPECT_EQ(ConnectMachine(false), 0);
    EXPECT_FALSE(Machine().connected);
}

} // namespace
