// O-word subroutines, branches and loops. Programs run as files (jumps move the file's read
// position); each lists the moves it must record, worked out by following the control flow by hand.
#include "GcodeTestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr int32_t T = CanonTraverse, F = CanonFeed;

class Owords : public testing::Test {
protected:
    std::unique_ptr<CanonList> list;

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vk_gcode_oword_test_" + std::to_string(getpid()));

    void SetUp() override { ResetInterpreterForTest(); }
    void TearDown() override {
        GcodeEnd();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Runs `program` as a file; GcodeRunFile's result (1 for a clean end, 0 after an error).
    int32_t RunProgram(const std::string& program) {
        std::filesystem::create_directories(folder);
        const auto path =
            folder / (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".ngc");
        {
            std::ofstream out(path, std::ios::binary);
            out << program;
        }
        GcodeExtents extents;
        return GcodeRunFile(path.string(), list, &extents);
    }

    std::vector<CanonRecord> Moves() const {
        std::vector<CanonRecord> out;
        for (const CanonRecord& r : list->Records())
            if (r.Op == T || r.Op == F)
                out.push_back(r);
        return out;
    }

    void ExpectError(int32_t code) const { EXPECT_EQ(GcodeDriverErrorText(), InterpErrorText(code)); }
};

TEST_F(Owords, SubroutineSeesItsArgumentsAndRestoresTheCallersParameters) {
    // The definition is passed over. Call 1 sets #1 = 1, #2 = 2: feed to (1, 2); endsub restores
    // #1 = 7, #2 = 8. Call 2: feed to (3, 4). The last line sees 7 and 8 again.
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "#1=7 #2=8\n"
                         "o100 sub\n"
                         "  G1 X#1 Y#2\n"
                         "o100 endsub\n"
                         "o100 call [1] [2]\n"
                         "o100 call [3] [1+3]\n"
                         "G0 X#1 Y#2\n"
                         "M2\n"),
              1);
    ExpectSteps(Moves(), {{F, 1, 2, 0}, {F, 3, 4, 0}, {T, 7, 8, 0}});
}

TEST_F(Owords, ReturnLeavesTheSubroutineEarly) {
    // Call with #1 = 2: feed to X2, the return skips the X99 line.
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "o200 sub\n"
                         "  G1 X#1\n"
                         "  o200 return\n"
                         "  G1 X99\n"
                         "o200 endsub\n"
                         "o200 call [2]\n"
                         "G1 Y1\n"
                         "M2\n"),
              1);
    ExpectSteps(Moves(), {{F, 2, 0, 0}, {F, 2, 1, 0}});
}

TEST_F(Owords, NestedCallsEachKeepTheirOwnParameters) {
    // o1 call [1]: #1 = 1, feed X1; o2 call [2]: #1 = 2, feed X20; back in o1 #1 = 1 again: feed Y1.
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "o2 sub\n"
                         "  G1 X[#1*10]\n"
                         "o2 endsub\n"
                         "o1 sub\n"
                         "  G1 X#1\n"
                         "  o2 call [#1+1]\n"
                         "  G1 Y#1\n"
                         "o1 endsub\n"
                         "o1 call [1]\n"
                         "M2\n"),
              1);
    ExpectSteps(Moves(), {{F, 1, 0, 0}, {F, 20, 0, 0}, {F, 20, 1, 0}});
}

TEST_F(Owords, WhileLoopRereadsItsHeadEachPass) {
    // #1 = 0, 1, 2 pass the test and feed to X1, X2, X3; at #1 = 3 the head skips to its endwhile.
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "#1=0\n"
                         "o1 while [#1 lt 3]\n"
                         "  G1 X[#1+1]\n"
                         "  #1=[#1+1]\n"
                         "o1 endwhile\n"
                         "G0 X0\n"
                         "M2\n"),
              1);
    ExpectSteps(Moves(), {{F, 1, 0, 0}, {F, 2, 0, 0}, {F, 3, 0, 0}, {T, 0, 0, 0}});
}

TEST_F(Owords, DoWhileRunsItsBodyAtLeastOnce) {
    // o2: body once (condition 0). o3: #3 = 1 then 2; the while jumps back to the do while #3 < 2.
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "o2 do\n"
                         "  G1 Y1\n"
                         "o2 while [0]\n"
                         "#3=0\n"
                         "o3 do\n"
                         "  #3=[#3+1]\n"
                         "  G1 Z#3\n"
                         "o3 while [#3 lt 2]\n"
                         "M2\n"),
              1);
    ExpectSteps(Moves(), {{F, 0, 1, 0}, {F, 0, 1, 1}, {F, 0, 1, 2}});
}

TEST_F(Owords, BreakAndContinueLeaveOrRestartTheLoop) {
    // Pass 1: #1 = 1, feed X1. Pass 2: #1 = 2, continue skips to the endwhile, which jumps back to
    // the head. Pass 3: #1 = 3, feed X3, break skips to the endwhile, which goes on: feed Y1.
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "#1=0\n"
                         "o4 while [1]\n"
                         "  #1=[#1+1]\n"
                         "  o5 if [#1 eq 2]\n"
                         "    o4 continue\n"
                         "  o5 endif\n"
                         "  G1 X#1\n"
                         "  o6 if [#1 ge 3]\n"
                         "    o4 break\n"
                         "  o6 endif\n"
                         "o4 endwhile\n"
                         "G1 Y1\n"
                         "M2\n"),
              1);
    ExpectSteps(Moves(), {{F, 1, 0, 0}, {F, 3, 0, 0}, {F, 3, 1, 0}});
}

TEST_F(Owords, BranchesRunOneArmOnly) {
    // o3: if [0] skips, elseif [1] runs (X2), else is skipped. o4: if [1] runs (Y1), elseif and else
    // skip. o5: nothing true, else runs (Z1). o6 nests an if inside the taken else: Z2 only.
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "o3 if [0]\n"
                         "  G1 X1\n"
                         "o3 elseif [1]\n"
                         "  G1 X2\n"
                         "o3 else\n"
                         "  G1 X3\n"
                         "o3 endif\n"
                         "o4 if [1]\n"
                         "  G1 Y1\n"
                         "o4 elseif [1]\n"
                         "  G1 Y2\n"
                         "o4 else\n"
                         "  G1 Y3\n"
                         "o4 endif\n"
                         "o5 if [0]\n"
                         "  G1 Z9\n"
                         "o5 elseif [0]\n"
                         "  G1 Z8\n"
                         "o5 else\n"
                         "  G1 Z1\n"
                         "o5 endif\n"
                         "o6 if [0]\n"
                         "o6 else\n"
                         "  o7 if [1]\n"
                         "    G1 Z2\n"
                         "  o7 else\n"
                         "    G1 Z7\n"
                         "  o7 endif\n"
                         "o6 endif\n"
                         "M2\n"),
              1);
    ExpectSteps(Moves(), {{F, 2, 0, 0}, {F, 2, 1, 0}, {F, 2, 1, 1}, {F, 2, 1, 2}});
}

TEST_F(Owords, LoopsAndCallsInsideASubroutine) {
    // o10 draws #1 pecks of depth #2 at X = 1 .. #1; called for (2, 0.5) then (1, 0.25).
    ASSERT_EQ(RunProgram("G20 F10\n"
                         "o10 sub\n"
                         "  #3=1\n"
                         "  o11 while [#3 le #1]\n"
                         "    G0 X#3 Z0.1\n"
                         "    G1 Z[0-#2]\n"
                         "    #3=[#3+1]\n"
                         "  o11 endwhile\n"
                         "o10 endsub\n"
                         "o10 call [2] [0.5]\n"
                         "o10 call [1] [0.25]\n"
                         "M2\n"),
              1);
    ExpectSteps(
        Moves(),
        {{T, 1, 0, 0.1}, {F, 1, 0, -0.5}, {T, 2, 0, 0.1}, {F, 2, 0, -0.5}, {T, 1, 0, 0.1}, {F, 1, 0, -0.25}});
}

TEST_F(Owords, CallBeforeTheDefinitionFailsAfterEnteringTheCall) {
    EXPECT_EQ(RunProgram("G20\no100 call [5]\no100 sub\no100 endsub\nM2\n"), 0);
    ExpectError(210);
    // The arguments were already in place (closing the file ends the call state, not them).
    EXPECT_DOUBLE_EQ(Interp.parameters[1], 5);
}

TEST_F(Owords, TheEleventhNestedCallFails) {
    // Each pass raises #1 of the caller into the callee's argument: the 11th call is refused.
    EXPECT_EQ(RunProgram("G20 F10\n"
                         "o1 sub\n"
                         "  G1 X#1\n"
                         "  o1 call [#1+1]\n"
                         "o1 endsub\n"
                         "o1 call [1]\n"
                         "M2\n"),
              0);
    ExpectError(207);
    EXPECT_DOUBLE_EQ(Interp.parameters[1], 10);
    ASSERT_EQ(Moves().size(), 10u);
    EXPECT_DOUBLE_EQ(Moves().back().P0, 10);
}

TEST_F(Owords, MalformedProgramsGiveTheirCodes) {
    struct Case {
        const char* program;
        int32_t code;
    };
    const Case cases[] = {
        {"o1 sub\no1 sub\n", 211},   // a definition inside its own definition
        {"o1 endsub\n", 212},        // endsub outside any call or definition
        {"o1 endwhile\nM2\n", 210},  // no loop head to jump to
        {"o7 foo\n", 208},           // unknown keyword
        {"o1 while 1\n", 33},        // the condition must be bracketed
        {"o1.5 if [1]\n", 135},      // o-numbers are integers
        {"o1 sub\nG1 X1\nM2\n", 82}, // the file ends inside the definition
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ResetInterpreterForTest();
        EXPECT_EQ(RunProgram(c.program), 0);
        ExpectError(c.code);
    }
}

TEST_F(Owords, TheTableHoldsAThousandTargets) {
    std::string program;
    for (int n = 1; n <= 1001; ++n)
        program += "o" + std::to_string(n) + " do\n";
    EXPECT_EQ(RunProgram(program), 0);
    ExpectError(209);
    EXPECT_EQ(Interp.sequenceNumber, 1001);
}

using OwordLines = InterpFixture;

TEST_F(OwordLines, BranchesWorkOnGivenTextButJumpsNeedAFile) {
    ASSERT_EQ(RunAll({"G20 F10", "o5 if [0]", "G1 X1", "o5 else", "G1 X2", "o5 endif"}), 0);
    ASSERT_EQ(RecordsOf(F).size(), 1u);
    EXPECT_DOUBLE_EQ(RecordsOf(F)[0].P0, 2);
    EXPECT_EQ(Run("o6 call"), 214);
    EXPECT_EQ(Run("o6 endsub"), 214); // leaving the call entered above
    EXPECT_EQ(Interp.callDepth, 0);
    ASSERT_EQ(Run("o8 while [1]"), 0);
    EXPECT_EQ(Run("o8 endwhile"), 214);
}

TEST_F(OwordLines, CallArgumentsAreLimitedToThirty) {
    std::string call = "o7 call";
    for (int i = 0; i < 30; ++i)
        call += "[" + std::to_string(i) + "]";
    ASSERT_EQ(Run(call.c_str()), 214); // read, then refused for lack of a file
    EXPECT_DOUBLE_EQ(Interp.block.callArguments[29], 29);
    EXPECT_EQ(Run((call + "[30]").c_str()), 206);
}
} // namespace
