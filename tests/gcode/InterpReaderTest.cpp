/*
 * Feeds single lines of G-code to the interpreter and checks the code each one returns or the
 * value its expressions produce. Two parameterised tests do most of the work: ErrorTable runs a
 * row's setup lines and compares the result of one more line, and ValueTable moves X to an
 * expression and reads the position back. The error tables follow the stages a line passes
 * through, from reading words to checking their combination to executing them. The remaining tests
 * cover limits, the timing of assignments and what InterpRead leaves in the block when the line is
 * not executed.
 */
#include "GcodeTestSupport.h"

#include <string>
#include <vector>

namespace {
// One row of the error tables. The prelude lines set up the state and must each return 0. The
// expected result of the line after them need not be an error: 0 is success, 1 a program end, and
// 2 comes from a probe or a block delete line.
struct ErrorCase {
    std::vector<const char*> prelude;
    const char* line;
    int32_t expected;
};

// GoogleTest finds this overload through the argument's namespace and prints a failing row as its
// line and code, such as "X1 X2" -> 117, instead of the raw bytes of the struct. The prelude is
// left out of that text.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << '"' << c.line << "\" -> " << c.expected;
}

// WithParamInterface only adds the parameter. TestWithParam would bring in a second testing::Test
// base beside the one InterpFixture already has.
class ErrorTable : public InterpFixture, public testing::WithParamInterface<ErrorCase> {};

// A line can break several rules, and the first check to fail decides the code, so a row has to
// get past the earlier ones. G38.2 X1 alone gives 50 for want of a feed rate; only after F10 and
// G41 does the same line reach 49.
TEST_P(ErrorTable, LineGivesItsCode) {
    const ErrorCase& c = GetParam();
    // ASSERT ends the test at a setup line that fails, because the code of the row's own line
    // means nothing without the state it relies on.
    for (const char* line : c.prelude)
        ASSERT_EQ(Run(line), 0) << line;
    EXPECT_EQ(Run(c.line), c.expected);
    // Only real errors have to name a function on the call stack; a result such as 1 for M2 is a
    // normal ending and is not checked for one.
    if (c.expected >= InterpMinError) {
        EXPECT_EQ(InterpStackName(0), "g_func");
    }
}

// Words, values, parameters and expressions.
INSTANTIATE_TEST_SUITE_P(
    Reader, ErrorTable,
    testing::Values(
        ErrorCase{{}, "G38.25 X1", 84}, ErrorCase{{}, "G1000", 84}, ErrorCase{{}, "G-1", 124},
        ErrorCase{{}, "G0 G1 X1", 168}, ErrorCase{{}, "G17 G18", 168}, ErrorCase{{}, "G12", 173},
        ErrorCase{{}, "M200", 100}, ErrorCase{{}, "M-1", 127}, ErrorCase{{}, "M1.5", 135},
        ErrorCase{{}, "M50", 174}, ErrorCase{{}, "M3 M4", 169}, ErrorCase{{}, "T1.9999", 135},
        ErrorCase{{}, "T1.5", 135}, ErrorCase{{}, "T-1", 131}, ErrorCase{{}, "((x))", 132},
        ErrorCase{{}, "(open", 171}, ErrorCase{{}, "G1\nX1", 136}, ErrorCase{{}, "X1 X2", 117},
        ErrorCase{{}, "U1 U2", 117}, ErrorCase{{}, "E1 E2", 117}, ErrorCase{{}, "Y1 Y2", 118},
        ErrorCase{{}, "Z1 Z2", 119}, ErrorCase{{}, "A1 A2", 102}, ErrorCase{{}, "B1 B2", 103},
        ErrorCase{{}, "C1 C2", 104}, ErrorCase{{}, "D1 D2", 105}, ErrorCase{{}, "F1 F2", 106},
        ErrorCase{{}, "H1 H2", 107}, ErrorCase{{}, "I1 I2", 108}, ErrorCase{{}, "J1 J2", 109},
        ErrorCase{{}, "K1 K2", 110}, ErrorCase{{}, "L1 L2", 111}, ErrorCase{{}, "P1 P2", 112},
        ErrorCase{{}, "Q1 Q2", 113}, ErrorCase{{}, "R1 R2", 114}, ErrorCase{{}, "S1 S2", 115},
        ErrorCase{{}, "T1 T2", 116}, ErrorCase{{}, "F-1 F2", 123}, ErrorCase{{}, "D-1", 122},
        ErrorCase{{}, "H-1", 125}, ErrorCase{{}, "L-1", 126}, ErrorCase{{}, "S-1", 130},
        ErrorCase{{}, "D129", 166}, ErrorCase{{}, "H129", 164}, ErrorCase{{}, "V1", 13},
        ErrorCase{{}, "X1 N2", 13}, ErrorCase{{}, "%", 13}, ErrorCase{{}, "X", 133}, ErrorCase{{}, "X.", 134},
        ErrorCase{{}, "X&", 15}, ErrorCase{{}, "N", 14}, ErrorCase{{}, "N99999999999", 161},
        ErrorCase{{}, "X[acos[2]]", 9}, ErrorCase{{}, "X[asin[2]]", 10}, ErrorCase{{}, "X[1/0]", 11},
        ErrorCase{{}, "X[-2**0.5]", 12}, ErrorCase{{}, "X[sqrt[-1]]", 121}, ErrorCase{{}, "X[ln[0]]", 196},
        ErrorCase{{}, "X[1", 172}, ErrorCase{{}, "X[1 $ 2]", 175}, ErrorCase{{}, "X[1 an 2]", 176},
        ErrorCase{{}, "X[1 mo 2]", 177}, ErrorCase{{}, "X[1 ox 2]", 178}, ErrorCase{{}, "X[1 xr 2]", 179},
        ErrorCase{{}, "X[1 eg 2]", 202}, ErrorCase{{}, "X[1 nx 2]", 203}, ErrorCase{{}, "X[1 gx 2]", 204},
        ErrorCase{{}, "X[1 lx 2]", 205}, ErrorCase{{}, "X[ax[1]]", 180}, ErrorCase{{}, "X[cx[1]]", 181},
        ErrorCase{{}, "X[ex[1]]", 182}, ErrorCase{{}, "X[fx[1]]", 183}, ErrorCase{{}, "X[lx[1]]", 184},
        ErrorCase{{}, "X[rx[1]]", 185}, ErrorCase{{}, "X[sx[1]]", 186}, ErrorCase{{}, "X[tx[1]]", 187},
        ErrorCase{{}, "X[b[1]]", 188}, ErrorCase{{}, "X[atan[1]]", 156}, ErrorCase{{}, "X[atan[1]/1]", 96},
        ErrorCase{{}, "X[sin1]", 97}, ErrorCase{{}, "#1", 78}, ErrorCase{{}, "#0=1", 142},
        ErrorCase{{}, "#5400=1", 142}, ErrorCase{{}, "X#6000", 142}, ErrorCase{{}, "#1.5=1", 135},
        ErrorCase{{}, "X[1]]", 13}, ErrorCase{{}, "M100", 174}, ErrorCase{{}, "T129", 155}));

// Completion and checks.
INSTANTIATE_TEST_SUITE_P(
    Checks, ErrorTable,
    testing::Values(ErrorCase{{}, "G80 X1", 57}, ErrorCase{{}, "G80 G92", 6}, ErrorCase{{}, "G92 X0", 0},
                    ErrorCase{{}, "G92", 6}, ErrorCase{{}, "G2", 7}, ErrorCase{{}, "G38.2", 7},
                    ErrorCase{{"G80"}, "X1", 58}, ErrorCase{{}, "G10 L2 P1 X0", 0},
                    ErrorCase{{}, "G10 L2 P1.0001", 0}, ErrorCase{{}, "G10 L2 P0.9999", 0},
                    ErrorCase{{}, "G10 L2 P1.0002", 138}, ErrorCase{{}, "G10 L1 P1", 99},
                    ErrorCase{{}, "G10 L2 P0", 139}, ErrorCase{{}, "G10 L2 P10", 139},
                    ErrorCase{{}, "G1 G28 X0", 64}, ErrorCase{{}, "G0 G92 X0", 64},
                    ErrorCase{{}, "G1 X1 I1 F1", 88}, ErrorCase{{}, "G1 X1 J1 F1", 91},
                    ErrorCase{{}, "G1 X1 K1 F1", 94}, ErrorCase{{}, "G81 X0 Y0 Z-1 R1 A2", 53},
                    ErrorCase{{}, "G81 X0 Y0 Z-1 R1 B2", 51}, ErrorCase{{}, "G81 X0 Y0 Z-1 R1 C2", 52},
                    ErrorCase{{}, "G53 G1 X0 F1", 0}, ErrorCase{{"G91"}, "G53 G1 X0 F1", 62},
                    ErrorCase{{}, "G91 G53 G0 X0", 62}, ErrorCase{{}, "G53", 120},
                    ErrorCase{{}, "M0 M62 M6 M3 M7 P1", 163}, ErrorCase{{}, "M3 M7 M8 M48 M62 P1", 169},
                    ErrorCase{{}, "G4 P0", 0}, ErrorCase{{}, "G4", 73}, ErrorCase{{}, "G33 X1 K0.1 F5", 199},
                    ErrorCase{{}, "G33 X1", 198}, ErrorCase{{}, "G33 X1 K0.1", 0}, ErrorCase{{}, "D1", 72},
                    ErrorCase{{}, "G41 D1", 0}, ErrorCase{{}, "H1", 85}, ErrorCase{{}, "L1", 95},
                    ErrorCase{{}, "P1", 140}, ErrorCase{{}, "Q1", 144}, ErrorCase{{}, "R1", 151},
                    ErrorCase{{}, "G64 P0.1", 0}, ErrorCase{{}, "M62 P1", 0},
                    ErrorCase{{}, "G80 G1 X1 F10", 0}, ErrorCase{{}, "G1 G80 X1 F10", 0}));

// Execution.
INSTANTIATE_TEST_SUITE_P(
    Execution, ErrorTable,
    testing::Values(ErrorCase{{}, "G1 X1", 42}, ErrorCase{{}, "G93 G1 X1", 80}, ErrorCase{{}, "G38.2 X1", 50},
                    ErrorCase{{}, "G93 G38.2 X1", 48}, ErrorCase{{"F10"}, "G38.2 A1", 192},
                    ErrorCase{{"F10", "G41"}, "G38.2 X1", 49}, ErrorCase{{"G41"}, "G18", 65},
                    ErrorCase{{"G41"}, "G19", 66}, ErrorCase{{"G41"}, "G20", 40},
                    ErrorCase{{"G41"}, "G92 X0", 39}, ErrorCase{{"G41"}, "G28", 61},
                    ErrorCase{{"G41"}, "G41", 55}, ErrorCase{{}, "G18 G41", 54}, ErrorCase{{}, "G43", 137},
                    ErrorCase{{"F10"}, "G91 G38.2 Z-0.005", 162},
                    ErrorCase{{"G21", "F10"}, "G91 G38.2 Z-0.2", 162}, ErrorCase{{"F10"}, "G38.2 Z-1", 2},
                    ErrorCase{{}, "G2 X1 Y1 I1 F10", 0}, ErrorCase{{}, "G81 X0 Y0 Z-1 R1", 0},
                    ErrorCase{{}, "M2", 1}, ErrorCase{{}, "/G0 X1", 2}));

// Arcs from (0, 0, 0): which word combinations and geometries are refused.
INSTANTIATE_TEST_SUITE_P(
    Arcs, ErrorTable,
    testing::Values(ErrorCase{{"F10"}, "G2 X3 Y0 R1", 8}, ErrorCase{{"F10"}, "G2 X0 Y0 R1", 70},
                    ErrorCase{{"F10"}, "G2 X2 Y0 I0.5", 152}, ErrorCase{{"F10"}, "G2 X1 Y1", 147},
                    ErrorCase{{"F10"}, "G2 X1 Y1 R1 I1", 101}, ErrorCase{{}, "G93 G2 X1 Y1 R1", 79},
                    ErrorCase{{}, "G2 X1 Y1 R1", 44}, ErrorCase{{"F10"}, "G2 X1 K1", 92},
                    ErrorCase{{"F10", "G18"}, "G2 X1 J1", 89}, ErrorCase{{"F10", "G19"}, "G2 Y1 I1", 86},
                    ErrorCase{{"F10"}, "G2 Z1 I1", 189}, ErrorCase{{"F10", "G18"}, "G2 Y1 I1", 190},
                    ErrorCase{{"F10", "G19"}, "G2 X1 J1", 193}, ErrorCase{{"F10"}, "G2 X1 I0 J0", 197},
                    ErrorCase{{"F10"}, "G18 G2 X1 Z1 K1", 0}, ErrorCase{{"F10"}, "G93 G2 X1 Y1 R1 F2", 0}));

// Canned cycles from Z5 in G90.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ErrorTable,
    testing::Values(
        ErrorCase{{"F10", "G0 Z5"}, "G81 X1 Z-1", 146}, ErrorCase{{"F10", "G0 Z5"}, "G81 X1 Z-1 R2 L0", 43},
        ErrorCase{{"F10", "G0 Z5"}, "G81 X1 R2", 195},
        ErrorCase{{"F10", "G0 Z5", "G18"}, "G81 X1 Z1 R2", 194},
        ErrorCase{{"F10", "G0 Z5", "G19"}, "G81 Y1 Z1 R2", 191},
        ErrorCase{{"F10", "G0 Z5"}, "G81 X1 Z3 R2", 150},
        ErrorCase{{"F10", "G0 X5", "G19"}, "G81 Y1 X3 R2", 148},
        ErrorCase{{"F10", "G0 Y5", "G18"}, "G81 X1 Y3 R2", 149},
        ErrorCase{{"F10", "G0 Z5"}, "G82 X1 Z-1 R2", 74}, ErrorCase{{"F10", "G0 Z5"}, "G86 X1 Z-1 R2", 75},
        ErrorCase{{"F10", "G0 Z5"}, "G88 X1 Z-1 R2", 76}, ErrorCase{{"F10", "G0 Z5"}, "G89 X1 Z-1 R2", 77},
        ErrorCase{{"F10", "G0 Z5"}, "G87 X1 Z-1 R2 J0 K0", 87},
        ErrorCase{{"F10", "G0 Z5"}, "G87 X1 Z-1 R2 I0 K0", 90},
        ErrorCase{{"F10", "G0 Z5"}, "G87 X1 Z-1 R2 I0 J0", 93},
        ErrorCase{{"F10", "G0 Z5"}, "G83 X1 Z-1 R2", 143},
        ErrorCase{{"F10", "G0 Z5"}, "G83 X1 Z-1 R2 Q0", 128},
        // 3 / 0.000001 pecks; 3 / 0.0001 = 30,000 pecks are a long but real program. L likewise.
        ErrorCase{{"F10", "G0 Z5"}, "G83 X1 Z-1 R2 Q0.000001", InterpCycleTooLong},
        ErrorCase{{"F10", "G0 Z5"}, "G83 X1 Z-1 R2 Q0.0001", 0},
        ErrorCase{{"F10", "G0 Z5"}, "G81 X1 Z-1 R2 L1000001", InterpCycleTooLong},
        ErrorCase{{"F10", "G0 Z5"}, "G83 X1 Z-1 R2 Q0.0001 L100", InterpCycleTooLong},
        ErrorCase{{"F10", "G0 Z5"}, "G84 X1 Z-1 R2", 157},
        ErrorCase{{"F10", "G0 Z5"}, "G86 X1 Z-1 R2 P1", 158},
        ErrorCase{{"F10", "G0 Z5"}, "G87 X1 Z-1 R2 I0 J0 K0", 159},
        ErrorCase{{"F10", "G0 Z5"}, "G88 X1 Z-1 R2 P1", 160},
        ErrorCase{{"F10", "G0 Z5", "M4"}, "G84 X1 Z-1 R2", 157},
        ErrorCase{{"F10", "G0 Z5", "M4"}, "G86 X1 Z-1 R2 P1", 0}));

// O-word lines given as text.
INSTANTIATE_TEST_SUITE_P(Owords, ErrorTable,
                         testing::Values(ErrorCase{{}, "o7 foo", 208}, ErrorCase{{}, "o1 endsub", 212},
                                         ErrorCase{{}, "o6 call", 214}, ErrorCase{{}, "o1 if 1", 33},
                                         ErrorCase{{"o1 sub"}, "o1 sub", 211},
                                         ErrorCase{{}, "o5 if [1]", 0}));

// The limit counts characters as given, so trailing blanks use it up although they add nothing to
// the move.
TEST_F(InterpFixture, LineOf255CharactersIsRefused) {
    std::string line = "G0 X1";
    // The 5 characters of the move plus 249 blanks make 254, the longest line accepted; one more
    // blank gives 255 and code 67.
    line.resize(254, ' ');
    EXPECT_EQ(Run(line.c_str()), 0);
    line.push_back(' ');
    EXPECT_EQ(Run(line.c_str()), 67);
}

// Assignments wait in fixed-size arrays until the line has been read, so their number per line is
// bounded. The test fills the arrays exactly, then goes one over.
TEST_F(InterpFixture, MoreAssignmentsThanThePendingArraysHoldRefuseTheLine) {
    std::string line;
    for (int i = 1; i <= InterpMaxAssignments; ++i)
        line += "#" + std::to_string(i) + "=1";
    // The line must stay under the length limit, or code 67 would hide the result under test.
    // Fifty assignments take 9 * 4 + 41 * 5 = 241 characters, and the 51st brings that to 246.
    ASSERT_LT(line.size(), 255u);
    EXPECT_EQ(Run(line.c_str()), 0);
    EXPECT_EQ(Interp.parameters[50], 1.0);
    line += "#51=1";
    ASSERT_LT(line.size(), 255u);
    // The accepted line left #1 at 1, the same value the refused line assigns. Setting it to 7
    // makes any assignment that slips through visible.
    Interp.parameters[1] = 7;
    EXPECT_EQ(Run(line.c_str()), InterpTooManyAssignments);
    EXPECT_EQ(Interp.parameters[1], 7.0); // nothing of the refused line was applied
    // The count may reach the capacity of the arrays but not pass it, even after the refusal.
    EXPECT_LE(Interp.assignmentCount, InterpMaxAssignments);
}

// A line that moves X, and the position it must reach in the active units.
struct ValueCase {
    const char* line;
    double x;
};

// A fixture class of its own is needed because the parameter type differs from that of ErrorTable.
class ValueTable : public InterpFixture, public testing::WithParamInterface<ValueCase> {};

// The lines carry no G word: the starting motion mode turns the X word into a rapid, so currentX
// ends up holding the value of the expression.
TEST_P(ValueTable, RapidMoveGoesToTheValue) {
    ASSERT_EQ(Run(GetParam().line), 0);
    // The functions work in degrees and go through floating point, so sin[30]+tan[45] is compared
    // with 1.5 within a tolerance.
    EXPECT_NEAR(Interp.currentX, GetParam().x, 1e-9);
}

// Operators of equal rank group from the left, powers included: 2**3**2 is 8**2 = 64, not 2**9 =
// 512, and 2-3-4 is -5. Comparison binds more loosely than addition, so 1+2 lt 4 tests 3 against
// 4. A mod result is not negative: -7 mod 2 gives 1. Equality has a tolerance that takes in a
// difference of 0.00005 but not 0.0002. round sends halves away from zero and fix goes down, so
// both turn -2.5 into -3. Blanks inside a number are dropped, which makes "x 1 0" the value 10.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ValueTable,
    testing::Values(ValueCase{"X[1+2*3]", 7}, ValueCase{"X[2**3**2]", 64}, ValueCase{"X[-7 mod 2]", 1},
                    ValueCase{"X[1 eq 1.00005]", 1}, ValueCase{"X[1 eq 1.0002]", 0},
                    ValueCase{"X[1 ne 1.0002]", 1}, ValueCase{"X[atan[1]/[1]]", 45}, ValueCase{"x 1 0", 10},
                    ValueCase{"X[2-3-4]", -5}, ValueCase{"X[8/4/2]", 1}, ValueCase{"X[1+2 lt 4]", 1},
                    ValueCase{"X[1 and 0 or 1]", 1}, ValueCase{"X[1 xor 1]", 0},
                    ValueCase{"X[round[-2.5]]", -3}, ValueCase{"X[fix[-2.5]]", -3},
                    ValueCase{"X[fup[2.1]]", 3}, ValueCase{"X[abs[-4]]", 4}, ValueCase{"X[cos[60]]", 0.5},
                    ValueCase{"X[sin[30]+tan[45]]", 1.5}, ValueCase{"X[acos[0]]", 90},
                    ValueCase{"X[asin[1]]", 90}, ValueCase{"X[sqrt[16]]", 4}, ValueCase{"X[ln[exp[2]]]", 2},
                    ValueCase{"X+.5", 0.5}, ValueCase{"X[[1+2]*[3+4]]", 21}, ValueCase{"X[2 ge 2]", 1},
                    ValueCase{"X[2 gt 2]", 0}, ValueCase{"X[2 le 1]", 0}));

TEST_F(InterpFixture, ParameterReferencesNestAndAssignmentsApplyAfterTheLine) {
    ASSERT_EQ(Run("#2=3 #3=9"), 0);
    // The inner reference is resolved first: #2 is 3, so ##2 reads #3, which is 9.
    ASSERT_EQ(Run("X##2"), 0);
    EXPECT_DOUBLE_EQ(Interp.currentX, 9);
    ASSERT_EQ(Run("X#[1+2]"), 0);
    EXPECT_DOUBLE_EQ(Interp.currentX, 9);
    // The X word is evaluated while #1 is still 0, and the 5 is stored only once the whole line
    // has been read. A separate line is needed to move to the new value.
    ASSERT_EQ(Run("#1=5 G0 X#1"), 0);
    EXPECT_DOUBLE_EQ(Interp.currentX, 0); // the old value of #1
    ASSERT_EQ(Run("G0 X#1"), 0);
    EXPECT_DOUBLE_EQ(Interp.currentX, 5);
    // Pending assignments are applied in the order written, so the last one to the same parameter
    // wins.
    ASSERT_EQ(Run("#3=1 #3=2"), 0);
    EXPECT_DOUBLE_EQ(Interp.parameters[3], 2);
    // Right-hand sides also see the values from before the line: #2 receives the old 5, not the 2
    // being assigned to #1.
    ASSERT_EQ(Run("#1=2 #2=#1"), 0);
    EXPECT_DOUBLE_EQ(Interp.parameters[2], 5);
}

// A value very close to an integer is taken as that integer. The margin is narrow: T1.9999 in the
// Reader table is already refused with 135.
TEST_F(InterpFixture, IntegerWordsToleratePrintingNoise) {
    ASSERT_EQ(Run("T1.00005"), 0);
    EXPECT_EQ(Interp.selectedSlot, 1);
    // The value goes to the nearest integer; cutting off the fraction would select slot 1.
    ASSERT_EQ(Run("T1.99995"), 0);
    EXPECT_EQ(Interp.selectedSlot, 2);
}

// A later comment replaces the earlier one in the block, and its capital letter is kept even
// though words may be written in either case.
TEST_F(InterpFixture, LastCommentOfTheLineIsKept) {
    ASSERT_EQ(InterpRead("(first)(Second)"), 0);
    EXPECT_EQ(Interp.block.comment, "Second");
}

// The read succeeds and only marks the block through userM. Run goes on to execute the line, which
// is why M100 gives 174 in the Reader table.
TEST_F(InterpFixture, M100IsReadAndRefusedOnlyWhenExecuted) {
    EXPECT_EQ(InterpRead("M3 M100"), 0);
    EXPECT_EQ(Interp.block.userM, 1);
}

// No feed rate has been set, yet the read accepts the arc: a missing feed is found only on
// execution.
TEST_F(InterpFixture, ArcBlockPassesTheChecks) {
    EXPECT_EQ(InterpRead("G2 X1 Y1 I1"), 0);
}

// The slash changes the result to 2, but the rest of the line is still parsed into the block. The
// position stays at 0 because InterpRead does not execute, so the caller can decide whether to
// skip the line.
TEST_F(InterpFixture, BlockDeleteLineIsReadAndLeftToTheCaller) {
    EXPECT_EQ(InterpRead("/G0 X3"), 2);
    EXPECT_EQ(Interp.block.x.value, 3);
    EXPECT_EQ(Interp.currentX, 0);
}

// The U word is written after X on the line, yet its output is recorded first: the order of
// execution is fixed and does not follow the order of the words.
TEST_F(InterpFixture, DispenserRecordPrecedesTheLinesMoves) {
    ASSERT_EQ(Run("G0 X1 U3"), 0);
    const auto records = Records();
    // Checked with ASSERT because the lines below index the first record and take the last.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].Op, CanonDispenserOutput);
    EXPECT_DOUBLE_EQ(records[0].P0, 3);
    EXPECT_EQ(records.back().Op, CanonTraverse);
}

// The number in the text is the code plus 432, so 3 gives 435 and 216 gives 648. Codes just
// outside 3 to 216 give an empty text, including 2, which is a result and not an error.
TEST(InterpErrorTextTest, CodesMapToTheirTexts) {
    EXPECT_EQ(InterpErrorText(3), "Error G435");
    EXPECT_EQ(InterpErrorText(135), "Error G567");
    EXPECT_EQ(InterpErrorText(216), "Error G648");
    EXPECT_EQ(InterpErrorText(2), "");
    EXPECT_EQ(InterpErrorText(217), "");
    // An index beyond the recorded entries gives an empty name, so callers can ask without
    // checking the depth first.
    EXPECT_EQ(InterpStackName(20), "");
}
} // namespace
