// Small programs whose command records were worked out by hand: units, offsets, the G92 family,
// G53, coordinate systems, parameters and expressions. Each program X.ngc has X.expect beside it:
//   <op> [P0=..] .. [P6=..] [Flag=..] [Direction=..]   one record, only the named fields compared
//   result <n>                                         what GcodeRunFile returns
//   error <code>                                       the code that stopped the run
//   param <number> <value>                             a parameter after the run
// Lines starting with '#' are notes.
#include "GcodeTestSupport.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {
// `fields` holds just the names written on the line, so a field left out is never compared.
// `sourceLine` is kept so that a mismatch can be traced back to its line in the .expect file.
struct ExpectedRecord {
    int32_t op = 0;
    std::map<std::string, double> fields;
    int sourceLine = 0;
};

// The defaults matter when a line is absent: without `result` the run has to return -1, and with
// `error` left at 0 no error text is compared.
struct Expectation {
    std::vector<ExpectedRecord> records;
    int32_t result = -1;
    int32_t error = 0;
    std::map<int, double> parameters;
};

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(VK_TEST_DATA_DIR) + "/gcode/records/" + name + extension;
}

// A file that can't be opened is a non-fatal failure here; the expectation then comes back without
// records, and the caller's check for an empty list ends the test.
Expectation ReadExpectation(const std::string& path) {
    Expectation e;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::string line;
    // `n` also counts blank lines and notes, which keeps it equal to the line number in the file.
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string head;
        if (!(words >> head) || head[0] == '#')
            continue;
        if (head == "result") {
            words >> e.result;
        } else if (head == "error") {
            words >> e.error;
        } else if (head == "param") {
            int number = 0;
            double value = 0;
            words >> number >> value;
            e.parameters[number] = value;
        } else {
            // Any other first word has to be an op number: std::stoi throws on a misspelt keyword,
            // so such a line can't be skipped unnoticed.
            ExpectedRecord r;
            r.op = std::stoi(head);
            r.sourceLine = n;
            for (std::string field; words >> field;) {
                // "P0=1.5" gives the key P0 and the value 1.5. Without '=', `eq` is npos and eq +
                // 1 wraps to 0, so the whole word goes to std::stod, which throws for a bare "P0".
                const size_t eq = field.find('=');
                r.fields[field.substr(0, eq)] = std::stod(field.substr(eq + 1));
            }
            e.records.push_back(std::move(r));
        }
    }
    return e;
}

double FieldOf(const CanonRecord& r, const std::string& name) {
    static const std::map<std::string, double CanonRecord::*> doubles = {
        {"P0", &CanonRecord::P0}, {"P1", &CanonRecord::P1}, {"P2", &CanonRecord::P2},
        {"P3", &CanonRecord::P3}, {"P4", &CanonRecord::P4}, {"P5", &CanonRecord::P5},
        {"P6", &CanonRecord::P6}};
    if (const auto it = doubles.find(name); it != doubles.end())
        return r.*(it->second);
    if (name == "Flag")
        return r.Flag;
    if (name == "Direction")
        return r.Direction;
    // NAN is not near any value, so the caller's comparison fails as well.
    ADD_FAILURE() << "unknown field " << name;
    return NAN;
}

class GoldenRecords : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ResetInterpreterForTest(); }
    // Runs even when an ASSERT has left the test body early.
    void TearDown() override { GcodeEnd(); }
};

TEST_P(GoldenRecords, MatchTheHandWorkedSequence) {
    const std::string name = GetParam();
    const Expectation expected = ReadExpectation(ProgramPath(name, ".expect"));
    ASSERT_FALSE(expected.records.empty());

    std::unique_ptr<CanonList> list;
    GcodeExtents extents;
    const int32_t result = GcodeRunFile(ProgramPath(name, ".ngc"), list, &extents);
    EXPECT_EQ(result, expected.result);
    if (expected.error != 0) {
        EXPECT_EQ(GcodeDriverErrorText(), InterpErrorText(expected.error));
    }
    // The records are read through this pointer, so a run that left no list must stop here.
    ASSERT_TRUE(list);

    const std::span<const CanonRecord> got = list->Records();
    EXPECT_EQ(got.size(), expected.records.size());
    // A differing count is not fatal: the common part is still compared. The first differing op
    // does end the test, since later records would be out of step.
    for (size_t i = 0; i < std::min(got.size(), expected.records.size()); ++i) {
        const ExpectedRecord& want = expected.records[i];
        SCOPED_TRACE(name + ".expect line " + std::to_string(want.sourceLine));
        ASSERT_EQ(got[i].Op, want.op) << "record " << i;
        for (const auto& [field, value] : want.fields)
            EXPECT_NEAR(FieldOf(got[i], field), value, 1e-6) << field << " of record " << i;
    }
    // Read from the global interpreter state, which still holds the values the run left behind.
    for (const auto& [number, value] : expected.parameters)
        EXPECT_NEAR(Interp.parameters[static_cast<size_t>(number)], value, 1e-9) << "#" << number;
}

// Each name is the common stem of an .ngc and .expect pair; a new pair is run only once its name
// is listed here.
INSTANTIATE_TEST_SUITE_P(Programs, GoldenRecords,
                         testing::Values("units", "g92_family", "g92_units", "g53", "g53_incremental",
                                         "coordinate_systems", "coordinate_systems_mm", "parameters",
                                         "expression_error", "g28_g30"));
} // namespace
