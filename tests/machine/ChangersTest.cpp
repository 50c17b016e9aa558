// The nozzle changer and the tool changer's verified moves on the simulated machine, with the
// table, INI, failure texts and soft-limit zones around them.
#include "MachineFixture.h"

#include "machine/link/NozzleChanger.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/ToolChanger.h"

#include <filesystem>
#include <fstream>
#include <limits>

namespace {

// Four holders along Y at X 2 inch, Y 1..4 inch; the beam 0.3 inch right of a holder; nozzles snap
// on at register Z 7000 and are given back at 10000; the spindle pad at (5, 1) inch.
NozzleChangerGeometry TestGeometry(int count = 4) {
    // The heights are inches relative to the Z+ switch, at 10000 steps per inch. The X and Y
    // fields give only the first and last holder, so the default count of 4 puts the holders 1
    // inch apart in Y. Callers pass other counts to probe the limits.
    NozzleChangerGeometry g;
    g.magic = NozzleTableMagic;
    g.count = count;
    g.firstX = 2.0f;
    g.lastX = 2.0f;
    g.firstY = 1.0f;
    g.lastY = 4.0f;
    g.pickZ = -1.8f;   // Z+ switch 25000 - 18000
    g.returnZ = -1.5f; // 10000
    g.testOffsetX = 0.3f;
    g.spindleTestX = 5.0f;
    g.spindleTestY = 1.0f;
    g.spindleTestZ = -1.5f; // test target 25000 - 15000 - 2362 = 7638
    return g;
}

// The holder table is global and outlives a test, so each user starts from here. The loop runs to
// MaxNozzleHolders inclusive because record 0 is the spindle and the holders start at 1.
void ResetTable() {
    for (int i = 0; i <= MaxNozzleHolders; ++i)
        SetNozzleRecord(i, NozzleHolderRecord{});
    // The holder count is kept apart from the count inside the geometry, so both have to be set to
    // 4.
    SetNozzleHolderCountN(4);
    SetNozzleGeometry(TestGeometry());
}

// Runs the changer moves against a simulated controller whose holders match TestGeometry. A test
// calls Holders() to place the nozzles, then compares the program's table from States() with the
// simulator's own record of what moved.
class NozzleChanger : public MachineFixture {
protected:
    std::vector<std::string> popups;

    void SetUp() override {
        MachineFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be
        // checked here before going on without a machine.
        if (HasFatalFailure())
            return;
        ResetTable();
        NozzleChangerHooks& h = GetNozzleChangerHooks();
        h = {};
        // The hook answers for the homing state, so no homing run is needed before the changer
        // moves.
        h.isMachineHomed = [] { return true; };
        h.popup = [this](int, int, const std::string& text) { popups.push_back(text); };
        Connect();
        ASSERT_TRUE(FindLimitsXY());
        ASSERT_TRUE(FindLimitZPlus());
        // Pick and return heights are measured down from this switch. With 25000 the pick height
        // becomes 25000 - 18000 = 7000, which is what Holders() gives the simulator, so a shifted
        // switch would spoil all the later Z values.
        ASSERT_NEAR(Machine().zPlusSwitchSteps, 25000, 3);
    }
    void TearDown() override {
        // The popup hook captures this fixture, so it has to go before the object does.
        GetNozzleChangerHooks() = {};
        MachineFixture::TearDown();
    }
    // Sets up the simulated changer with the positions of TestGeometry in steps. Entry k of the
    // vector is holder k + 1, so the second entry lies at Y 20000. A later call replaces the whole
    // changer, but the program's table keeps its old states until the holders are checked again.
    void Holders(std::vector<bool> full, bool spindleFull) {
        sim::SimChangerSpec c;
        for (size_t k = 0; k < full.size(); ++k)
            c.holders.push_back({20000, int32_t(10000 + 10000 * k), full[k]});
        c.irDx = 3000;
        c.pickZ = 7000;
        c.returnZ = 10000;
        c.spindleFull = spindleFull;
        c.padX = 50000;
        c.padY = 10000;
        // The spindle test goes down to 7638. An empty spindle ends 638 steps above the pad, while
        // a nozzle 1000 steps long would reach 6638 and so meets it.
        c.padZ = 7000;
        c.nozzleLength = 1000;
        machine.controller->SetChanger(c);
    }
    // Lists the program's view with the spindle first and then holders 1 to 4: 1 is full, 0 is
    // empty and -1 is not known.
    std::vector<int> States() {
        std::vector<int> s;
        for (int i = 0; i <= 4; ++i)
            s.push_back(NozzleRecord(i).state);
        return s;
    }
};

} // namespace

TEST(NozzleTable, GeometryCountsAndTexts) {
    ResetTable();
    double x = 0, y = 0;
    // The last holder checks the interpolation: 1.0 + 3 * (4.0 - 1.0) / 3 = 4.0.
    NozzleHolderPosition(4, x, y);
    EXPECT_DOUBLE_EQ(y, 4.0);
    SetNozzleGeometry(TestGeometry(1));
    NozzleHolderPosition(1, x, y); // no division by count - 1
    EXPECT_DOUBLE_EQ(x, 2.0);
    EXPECT_DOUBLE_EQ(y, 1.0);
    // One count too small and one too large. Both must be refused as a bad table before the holder
    // number matters.
    for (int count : {0, 33}) {
        SetNozzleGeometry(TestGeometry(count));
        int state = 0, code = 0;
        EXPECT_FALSE(TestNozzleHolder(1, state, code, true));
        EXPECT_EQ(code, NozzleBadTable) << count;
    }
    // The holder record of the set-up block reads back.
    MachineSetupBlock block;
    // The loop above left a geometry with count 33, which is refused, so the table can only be
    // usable afterwards if the block's values really replaced it.
    WriteNozzleGeometry(block, TestGeometry(7));
    AdoptNozzleGeometry(block);
    EXPECT_EQ(GetNozzleGeometry().count, 7);
    EXPECT_FLOAT_EQ(GetNozzleGeometry().spindleTestZ, -1.5f);
    EXPECT_TRUE(IsNozzleTableUsable());

    // A code carries the reason in its low byte and the holder number above it. Holder 0 or 0xFFFF
    // gives the text without a number, as the plain 9 and NozzleCode(10, 0xFFFF) show. A reason
    // without a text of its own, such as 13, is shown with 9000 added.
    const std::pair<int, const char*> texts[] = {
        {1, "Invalid Nozzle Holders Information"},
        {2, "Home Z+ Failed"},
        {3, "Nozzle Holder Check Failed"},
        {4, "Machine Not Homed"},
        {5, "Move to Rapid Height Failed"},
        {6, "Move to Position Failed"},
        {7, "Spindle Not Full"},
        {8, "Spindle Not Empty"},
        {NozzleCode(9, 3), "Nozzle Holder #3 Not Empty"},
        {9, "Nozzle Holder Not Empty"},
        {NozzleCode(10, 3), "Nozzle Holder #3 Not Full"},
        {NozzleCode(10, 0xFFFF), "Nozzle Holder Not Full"},
        {11, "Invalid Nozzle Holder Number"},
        {12, "IR Test Failed"},
        {NozzleCode(14, 0xFFFF), "No Empty Tool Holder"},
        {15, "Motion Error - Servo Error"},
        {13, "Unknown Error #9013"},
    };
    for (const auto& [code, text] : texts)
        EXPECT_EQ(NozzleErrorText(code), text) << code;
}

TEST(NozzleTable, HoldersReadBackFromTheIni) {
    ResetTable();
    const std::string ini = (std::filesystem::temp_directory_path() / "vk-nozzles.ini").string();
    // The file name is the same on every run, so a file left by an aborted run must not supply
    // keys to this one.
    std::filesystem::remove(ini);
    NozzleHolderRecord spindle;
    spindle.state = 1;
    // For record 0 this field is the holder the spindle's nozzle came from, not a number of its
    // own.
    spindle.holder = 2;
    spindle.name = "CN040";
    spindle.speed = 3;
    SetNozzleRecord(0, spindle);
    NozzleHolderRecord h;
    h.state = 0;
    h.name = "A-very-long-nozzle-name";
    h.comment = "fine pitch";
    h.speed = 1;
    SetNozzleRecord(2, h);
    ASSERT_TRUE(SaveNozzleHolders(ini));
    // Clears the table between saving and loading, so that the values checked below can only come
    // from the file.
    ResetTable();
    ASSERT_TRUE(LoadNozzleHolders(ini));
    EXPECT_EQ(NozzleHolderCountN(), 4);
    EXPECT_EQ(NozzleRecord(0).holder, 2);
    EXPECT_EQ(NozzleRecord(0).speed, 3);
    EXPECT_EQ(NozzleRecord(2).name, "A-very-long-no"); // 14 characters kept
    EXPECT_EQ(NozzleRecord(2).comment, "fine pitch");
    EXPECT_EQ(NozzleRecord(2).state, 0);
    // Holder 3 was never set, and its unknown state has to survive the round trip without turning
    // into empty.
    EXPECT_EQ(NozzleRecord(3).state, -1);
    EXPECT_EQ(NozzleRecord(3).speed, 2); // missing: normal
    // Overwrites the file with a count beyond the allowed range. The load has to refuse it.
    std::ofstream(ini) << "[NozzleHolders]\nN=40\n";
    EXPECT_FALSE(LoadNozzleHolders(ini));
    std::filesystem::remove(ini);
}

TEST(NozzleTable, SecondCameraFromTheBlocksCameraRecord) {
    // Builds a set-up block that holds only what the lookup reads: the validity byte at the start,
    // and the flags and two offsets of the first camera record.
    const auto block = [](uint8_t validity, uint32_t flags, float x, float y) {
        MachineSetupBlock b;
        b.bytes[0] = validity;
        const int r = SetupField::Camera1;
        // Stores the flags low byte first, whatever the byte order of the host: flags 4 become the
        // bytes 4, 0, 0, 0.
        for (int k = 0; k < 4; ++k)
            b.bytes[size_t(r + k)] = uint8_t(flags >> (8 * k));
        b.SetF32(r + SetupField::CameraOffsetX, x);
        b.SetF32(r + SetupField::CameraOffsetY, y);
        return b;
    };
    // Erased bytes, all ones, read as a float that is not a number. In the last case the flags are
    // all ones too, so the enable bit looks set and the offsets alone must rule the record out.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        MachineSetupBlock b;
        bool known;
    } cases[] = {
        {"enabled camera", block(1, 1, 6.5f, 3.25f), true},
        {"camera not enabled", block(1, 4, 6.5f, 3.25f), false},
        {"erased block", block(255, 1, 6.5f, 3.25f), false},
        {"offsets not numbers (erased record)", block(1, 0xFFFFFFFF, nan, nan), false},
    };
    for (const Case& c : cases) {
        double x = -1, y = -1;
        EXPECT_EQ(SecondCameraPosition(c.b, x, y), c.known) << c.name;
        if (c.known) {
            // Exact comparison works here because 6.5 and 3.25 have exact float values, so
            // widening to double changes nothing.
            EXPECT_EQ(x, 6.5) << c.name;
            EXPECT_EQ(y, 3.25) << c.name;
        }
    }
    // Its zones: the narrow and the wide square around it.
    double x = 0, y = 0;
    ASSERT_TRUE(SecondCameraPosition(block(1, 1, 6.5f, 3.25f), x, y));
    LoadSoftLimitZones(false, true, x, y);
    // Zone 1 reaches 0.5 inch from the camera, so 6.5 - 0.5 = 6.0. Zone 2 reaches 1.7 inch.
    EXPECT_DOUBLE_EQ(GetSoftLimitZone(1).xMin, 6.0);
    EXPECT_DOUBLE_EQ(GetSoftLimitZone(2).yMax, 3.25 + 1.7);
    LoadSoftLimitZones(false, false, 0, 0);
}

TEST(NozzleTable, SoftLimitZones) {
    ResetTable();
    // The park coordinate is read while the zones are loaded. The hooks are cleared right after
    // that, and the safe point still has Y 9.0.
    GetNozzleChangerHooks().deskParkCoordinate = [] { return 9.0; };
    LoadSoftLimitZones(true, true, 6.0, 3.0);
    GetNozzleChangerHooks() = {};
    double sx = 0, sy = 0;
    ASSERT_TRUE(GetChangerSafePoint(sx, sy));
    EXPECT_DOUBLE_EQ(sx, 2.0 - 0.7); // holders along Y
    EXPECT_DOUBLE_EQ(sy, 9.0);
    // Zone 0 is the area the head may use. Its right edge is the safe X, 2.0 - 0.7 = 1.3 inch, so
    // 13000 steps still pass and 14000 do not. On the low side -201 steps are -0.0201 inch, just
    // past the -0.02 limit.
    SelectSoftLimitZone(0);
    struct Case {
        const char* name;
        int32_t x, y;
        bool allowed;
    } cases[] = {
        {"inside zone 0", 10000, 50000, true},
        {"right of the changer line", 14000, 50000, false},
        {"edge, round half up", 13000, 90000, true},
        {"below -0.02", -201, 1000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSoftLimitZone(c.x, c.y), c.allowed) << c.name;
    // Zone 2 around the second camera is refused even inside zone 0.
    LoadSoftLimitZones(true, true, 1.0, 3.0);
    // The point (1.0, 3.0) inch is the centre given for the camera, so it lies in the refused
    // square.
    EXPECT_FALSE(CheckSoftLimitZone(10000, 30000));
    // A homing run in progress suspends the check. The counter is put back so that the next steps
    // test the other two ways round it separately.
    Machine().homingCounter = 1;
    EXPECT_TRUE(CheckSoftLimitZone(10000, 30000));
    Machine().homingCounter = 0;
    SetSoftLimitsDisabled(true);
    EXPECT_TRUE(CheckSoftLimitZone(500000, 30000));
    SetSoftLimitsDisabled(false);
    // With no zone selected even 50 inches in X is accepted. Zone 0 and unloaded zones are
    // restored afterwards because this state is shared with the other tests.
    SelectSoftLimitZone(-1);
    EXPECT_TRUE(CheckSoftLimitZone(500000, 30000));
    SelectSoftLimitZone(0);
    LoadSoftLimitZones(false, false, 0, 0);
}

TEST_F(NozzleChanger, CheckPickReturnOnTheSimulatedHolders) {
    Holders({true, true, false, true}, false);
    int code = 0;
    // The check tests the holders and the spindle on the machine and fills the table. The calls
    // below that count or look up holders work from these records.
    ASSERT_TRUE(CheckAllNozzleHoldersCore(code)) << NozzleErrorText(code);
    EXPECT_EQ(States(), (std::vector<int>{0, 1, 1, 0, 1}));
    EXPECT_TRUE(CheckNozzleHolderTable());
    EXPECT_EQ(CountFullHolders(), 3);
    int holder = 0;
    // The ordinal counts full holders only. Holder 3 is empty, so the third full one is holder 4.
    EXPECT_TRUE(FullHolderByOrdinal(3, holder));
    EXPECT_EQ(holder, 4);

    // Picking from the empty holder 3 names it.
    EXPECT_FALSE(PickNozzleCore(3, code));
    EXPECT_EQ(NozzleErrorText(code), "Nozzle Holder #3 Not Full");

    // The failed pick left its code behind, so it is cleared before the next call.
    code = 0;
    // Holder 2 is holders[1] in the simulator. The pick must change both sides: the simulated
    // nozzle moves to the spindle, and the table marks the spindle full with 2 as its home.
    ASSERT_TRUE(PickNozzleCore(2, code)) << NozzleErrorText(code);
    EXPECT_TRUE(machine.controller->Changer().spindleFull);
    EXPECT_FALSE(machine.controller->Changer().holders[1].full);
    EXPECT_EQ(NozzleRecord(0).state, 1);
    EXPECT_EQ(NozzleRecord(0).holder, 2);
    EXPECT_EQ(NozzleRecord(2).state, 0);
    // Holders 2 and 3 are both empty now. The answer has to be 2, where the nozzle in the spindle
    // came from.
    ASSERT_TRUE(FindFreeNozzleHolder(holder));
    EXPECT_EQ(holder, 2);
    int state = -1;
    ASSERT_TRUE(TestSpindleNozzle(state, code));
    EXPECT_EQ(state, 1);

    // Back into its own holder.
    ASSERT_TRUE(ReturnNozzleAuto(code)) << NozzleErrorText(code);
    EXPECT_FALSE(machine.controller->Changer().spindleFull);
    EXPECT_TRUE(machine.controller->Changer().holders[1].full);
    EXPECT_EQ(States(), (std::vector<int>{0, 1, 1, 0, 1}));
    ASSERT_TRUE(TestSpindleNozzle(state, code));
    EXPECT_EQ(state, 0);
}

TEST_F(NozzleChanger, CycleAllAndNoEmptyHolder) {
    Holders({true, false, true, true}, false);
    int code = 0;
    ASSERT_TRUE(CycleAllNozzles(code)) << NozzleErrorText(code);
    const sim::SimChangerState s = machine.controller->Changer();
    // Three holders are full, so a full cycle is three picks and three returns, with the empty
    // holder skipped.
    EXPECT_EQ(s.picks, 3);
    EXPECT_EQ(s.returns, 3);
    EXPECT_FALSE(s.spindleFull);
    EXPECT_EQ(CountFullHolders(), 3);
    EXPECT_FALSE(IsNozzleOperationActive());

    // All holders full and a nozzle in the spindle: nowhere to put it.
    Holders({true, true, true, true}, true);
    // The simulated changer was just replaced, so the table has to be read again from the machine
    // before the return can know that no holder is free.
    ASSERT_TRUE(CheckAllNozzleHoldersCore(code));
    EXPECT_EQ(NozzleRecord(0).state, 1);
    EXPECT_FALSE(ReturnNozzleAuto(code));
    // The mask drops the holder number in the upper bits and leaves the reason.
    EXPECT_EQ(code & 0xFF, NozzleNoEmptyHolder);
    EXPECT_EQ(NozzleErrorText(code), "No Empty Tool Holder");
    // The menu's Return shows no message for it.
    popups.clear();
    EXPECT_FALSE(ReturnNozzle());
    EXPECT_TRUE(popups.empty());
    // A holder number outside the table fails before anything moves.
    const auto before = Sim();
    int state = 0;
    EXPECT_FALSE(TestNozzleHolder(9, state, code, false));
    EXPECT_EQ(code, NozzleBadHolderNumber);
    EXPECT_EQ(Sim().x, before.x);
}

// ---- tool changer ----------------------------------------------------------------------------

TEST(ToolChanger, TablesAndTexts) {
    // Without the square option the position must match exactly. With it each axis may be one step
    // off in either direction, so (1, -1) passes and 2 does not.
    const struct {
        int32_t dx, dy, dz;
        bool square, reached;
    } moves[] = {
        {0, 0, 0, false, true}, {1, 0, 0, false, false}, {1, -1, 0, true, true}, {2, 0, 0, true, false}};
    for (const auto& m : moves)
        EXPECT_EQ(PositionReached(m.dx, m.dy, m.dz, m.square), m.reached) << m.dx << m.square;

    AtcToolHolderTable& t = AtcTable();
    t = {};
    AtcTool tool;
    tool.toolType = 5;
    tool.size = 0.125;
    tool.toolName = "mill";
    for (int s : {3, 7}) {
        t.toolSlots[size_t(s)].state = AtcSlotHoldsTool;
        t.toolSlots[size_t(s)].toolType = 5;
        // Slightly off the tool's 0.125, so a match shows that sizes are compared with a
        // tolerance. The later 0.2 lies outside it.
        t.toolSlots[size_t(s)].size = 0.12505;
        t.toolSlots[size_t(s)].toolName = "mill";
    }
    EXPECT_EQ(FindSlotForTool(tool, true), 7); // the highest-numbered match
    t.toolSlots[7].toolName = "drill";
    EXPECT_EQ(FindSlotForTool(tool, true), 3);
    // Slots 3 and 7 both match once the name is ignored. This search returns the lower one, while
    // FindSlotForTool gave the higher.
    EXPECT_EQ(FindSlotForToolAnyName(tool), 3);
    tool.size = 0.2;
    t.currentSlot = 4;
    t.toolSlots[4].state = AtcSlotEmpty;
    EXPECT_EQ(FindSlotForTool(tool, false), 4); // nothing matches: the current slot when empty
    ClearSlot(3);
    EXPECT_EQ(t.toolSlots[3].state, AtcSlotEmpty);
    SetSpindleSlotState(1);
    // Slot 0 of the table stands for the spindle.
    EXPECT_EQ(t.toolSlots[0].state, AtcSlotHoldsTool);
    t = {};

    EXPECT_EQ(ShowToolChangeFault(15, "", 0, 0), 7);
    std::string shown;
    // The hook writes to a local string by reference, so it must be cleared before this test ends.
    // Its answer, 6, comes back as the result of ShowToolChangeFault.
    GetToolChangerHooks().messageBox = [&](const std::string& text, const std::string& caption, int,
                                           int flags) {
        shown = caption + "|" + text + "|" + std::to_string(flags);
        return 6;
    };
    EXPECT_EQ(ShowToolChangeFault(13, "TH03", 4, 1), 6);
    EXPECT_EQ(shown, "VkPNP -> Change Tool! (ATC)|No tool detected in the collet\r\nTH03|129");
    GetToolChangerHooks() = {};

    SetToolChangeStatus(AtcReturnTool | 5, 3);
    EXPECT_EQ(ToolChangeStatusText(), "(Return Tool TH03)");
    // A return reads back as a place with its low number 5 kept, while the status text still says
    // return.
    EXPECT_EQ(ToolChangeOperation(), AtcPlaceTool | 5);
    SetToolChangeStatus(AtcGoHome, -1);
    EXPECT_EQ(ToolChangeStatusText(), "(Go to Home Position)");
    SetToolChangeStatus(0, -1);
    EXPECT_EQ(ToolChangeStatusText(), "");
}

namespace {

// A tool-changer machine: room left of X 0 for the removal and sensor points; the sensor at
// (-0.85, 8.445) inch is pressed by the collet at register Z 3000.
class ToolChangerMachine : public MachineFixture {
protected:
    sim::SimConfig Config() override {
        sim::SimConfig c;
        // The sensor lies at X -8500, which the head can only reach if travel goes below 0.
        c.travelMin[0] = -30000;
        return c;
    }
    std::vector<std::string> boxes;
    std::vector<std::string> popups;
    void SetUp() override {
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Connect();
        ASSERT_TRUE(FindLimitZPlus());
        sim::SimChangerSpec c;
        c.toolSensor = true;
        c.sensorX = -8500;
        c.sensorY = 84450;
        c.sensorZ = 3000;
        c.toolLength = 4000;
        machine.controller->SetChanger(c);
        ToolChangerHooks& h = GetToolChangerHooks();
        h.messageBox = [this](const std::string& text, const std::string& caption, int, int) {
            boxes.push_back(caption + "|" + text);
            // Confirms each box at once, so the removal goes on without an operator.
            return 1;
        };
        h.popup = [this](int, int, const std::string& text) { popups.push_back(text); };
    }
    void TearDown() override {
        GetToolChangerHooks() = {};
        MachineFixture::TearDown();
    }
};

} // namespace

TEST_F(ToolChangerMachine, RetractsAndTheToolChangeZone) {
    MachineState& m = Machine();
    ASSERT_TRUE(MoveAndVerify(10000, 50000, 5000, 20000, 0));
    // A requested stop is set aside for the retract and stays afterwards.
    m.stopRequested = true;
    // The same kind of move worked a moment ago, so its failure shows that the stop request blocks
    // ordinary moves. The retract below has to get past that.
    EXPECT_FALSE(MoveAndVerify(10000, 50000, 4000, 20000, 0));
    EXPECT_TRUE(RetractZIgnoringStop());
    EXPECT_EQ(GetMachinePosition().z, m.zReferenceSteps.load());
    EXPECT_TRUE(m.stopRequested);
    // Left set, the request would make the next move fail as well.
    m.stopRequested = false;
    // Y above 0: nothing after the retract.
    ASSERT_TRUE(MoveAndVerify(10000, 5000, 5000, 20000, 0));
    MoveYToToolChangeZone();
    // The call returns no result, so the machine has to come to rest before its position means
    // anything.
    WaitMachineIdle();
    EXPECT_EQ(GetMachinePosition().y, 5000);
    EXPECT_EQ(GetMachinePosition().z, m.zReferenceSteps.load());
}

TEST_F(ToolChangerMachine, ManualRemovalMeasuresTheStackHeight) {
    // The work lies under the head: a stack whose top is 0.2 inch above the desk, 0.1 inch below
    // where the collet presses the sensor.
    ASSERT_TRUE(MoveAndVerify(20000, 20000, Machine().zReferenceSteps, 20000, 0));
    sim::SimPartSpec stack;
    stack.xInch = 2.0;
    stack.yInch = 2.0;
    stack.lengthInch = stack.widthInch = 0.5;
    stack.heightInch = 0.2;
    machine.controller->AddPart(stack);
    int fault = 0;
    ASSERT_TRUE(RemoveToolAndMeasureStack(fault)) << fault;
    // Exactly one box means that the removal was asked for and no fault followed.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "VkPNP -> Warning|Please, remove the tool!\r\n\r\nConfirm to continue!");
    EXPECT_TRUE(StackHeightValid());
    EXPECT_NEAR(StackHeightInch(), 0.05, 0.002);
    ASSERT_FALSE(popups.empty());
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test. The digits after the 5 are left open, in line with the tolerance above.
    EXPECT_EQ(popups.back().rfind("New stack height: 5", 0), 0u) << popups.back();
    // The head went to the sensor at negative X in between and must come back over the work.
    EXPECT_EQ(GetMachinePosition().x, 20000);
    // A tool left in the collet is reported.
    boxes.clear();
    machine.controller->SetToolInCollet(true);
    EXPECT_FALSE(RemoveToolAndMeasureStack(fault));
    // The request to remove the tool comes first here too. The fault is the second box, because
    // the collet is only tested after the operator confirms.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "VkPNP -> Fault!|Tool detected in the collet!");
}
