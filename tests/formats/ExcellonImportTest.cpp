// The drill import logic: the format search over generated files in every searched format and
// over real drill files, the tool rows, the diameter lists and the final read.
#include "formats/ExcellonImport.h"
#include "DrillTestFiles.h"
#include "GerbvReference.h"
#include "base/KeyedArray.h"
#include "base/Units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(VK_CORPUS_DIR) / "drill";

fs::path Scratch(const std::string& name) {
    const fs::path dir = fs::current_path() / "excellon-import";
    fs::create_directories(dir);
    return dir / name;
}

// Holes spread over most of what the integer digits hold, with full decimal digits.
std::vector<TestHole> HolesFor(const TestDrillFormat& f, uint32_t seed) {
    std::mt19937 rng(seed);
    const double unit = f.inch ? 1.0 : 1 / 25.4;
    const double span = std::pow(10.0, f.ints) * 0.9 * unit;
    const double step = std::pow(10.0, -f.decs) * unit;
    std::uniform_int_distribution<long long> pick(1, std::max<long long>(2, llround(span / step)));
    std::vector<TestHole> holes;
    for (int i = 0; i < 12; ++i) {
        const double x = double(pick(rng)) * step, y = double(pick(rng)) * step;
        holes.push_back({i < 6 ? 0.03 : 0.04, x, y, x, y, false});
    }
    // The far corner with a digit in every place.
    const double far = std::floor(span / step) * step;
    holes.push_back({0.05, far, far, far, far, false});
    return holes;
}

DrillBoardBox CentreBox(const std::vector<TestHole>& holes) {
    DrillBoardBox b{1e30, -1e30, 1e30, -1e30};
    for (const TestHole& h : holes) {
        b.minX = std::min(b.minX, h.x);
        b.maxX = std::max(b.maxX, h.x);
        b.minY = std::min(b.minY, -h.y);
        b.maxY = std::max(b.maxY, -h.y);
    }
    return b;
}

std::vector<TestHole> ReadWith(const std::string& file, const DrillFormatTrial& t) {
    ExcellonReader r;
    r.Init(file, 0);
    if (!r.Open())
        return {};
    r.inch = t.inch;
    r.zeroMode = t.zeroMode;
    r.absolute = 1;
    r.integerDigitsX = r.integerDigitsY = t.integerDigits;
    r.decimalDigitsX = r.decimalDigitsY = t.decimalDigits;
    // As the search's reads take it: the whole format given.
    r.origin.digits = r.origin.zeros = DrillFormatOrigin::Given;
    r.Parse(1);
    r.Close();
    return HolesOf(r);
}

// A read of the file with the whole format set, as the fit's own read again takes it.
bool LoadWithFormat(ExcellonReader& again, const std::string& file, bool inch, ZeroSuppression zeros,
                    int32_t ints, int32_t decs) {
    again.Init(file, 0);
    again.inch = inch ? 1 : 0;
    again.zeroMode = zeros;
    again.integerDigitsX = again.integerDigitsY = ints;
    again.decimalDigitsX = again.decimalDigitsY = decs;
    again.origin = {DrillFormatOrigin::Detected, DrillFormatOrigin::Detected, DrillFormatOrigin::Detected};
    return again.Load();
}

} // namespace

TEST(DrillFormatSearch, TrialOrder) {
    const DrillFormatTrial first = DrillTrialAt(0), last = DrillTrialAt(215), t = DrillTrialAt(108 + 36 + 13);
    EXPECT_EQ(first.inch, 0);
    EXPECT_EQ(first.zeroMode, 0);
    EXPECT_EQ(first.integerDigits, 0);
    EXPECT_EQ(first.decimalDigits, 1);
    EXPECT_EQ(last.inch, 1);
    EXPECT_EQ(last.zeroMode, 'T');
    EXPECT_EQ(last.integerDigits, 5);
    EXPECT_EQ(last.decimalDigits, 6);
    EXPECT_EQ(t.inch, 1);
    EXPECT_EQ(t.zeroMode, 'L');
    EXPECT_EQ(t.integerDigits, 2);
    EXPECT_EQ(t.decimalDigits, 2);
}

TEST(DrillFormatSearch, EqualScoresGoToTheLaterTrial) {
    std::vector<DrillFormatTrial> trials(3);
    for (auto& t : trials) {
        t.success = 1;
        t.longestDigitRun = 6;
        t.integerDigits = 2;
        t.decimalDigits = 4;
        t.centreExtents[0] = 0, t.centreExtents[1] = 1, t.centreExtents[2] = 0, t.centreExtents[3] = 1;
    }
    const DrillBoardBox box{0, 1, 0, 1};
    EXPECT_EQ(ChooseDrillFormat(trials, box), 2);
    trials[2].longestDigitRun = 5; // fewer digits than the format: not scored
    EXPECT_EQ(ChooseDrillFormat(trials, box), 1);
    trials[1].success = trials[0].success = 0;
    EXPECT_EQ(ChooseDrillFormat(trials, box), -1);
}

// Every format the search tries, written out and searched: the chosen format reads the holes the
// file's own format reads. One case per unit and zero mode (36 digit layouts each), so that the
// sharded runs share the 216 searches of 216 trials each.
class EverySearchedFormat : public ::testing::TestWithParam<std::tuple<bool, char>> {};

TEST_P(EverySearchedFormat, IsFoundOrAnEquivalent) {
    const auto [inch, zero] = GetParam();
    int checked = 0;
    for (int ints = 0; ints <= 5; ++ints)
        for (int decs = 1; decs <= 6; ++decs) {
            const TestDrillFormat f{inch, zero, ints, decs, false};
            const std::vector<TestHole> holes = HolesFor(f, uint32_t(ints * 10 + decs));
            const std::string name = std::string(f.inch ? "i" : "m") + (zero ? zero : '0') +
                                     std::to_string(ints) + std::to_string(decs);
            SCOPED_TRACE(name);
            const fs::path file = Scratch(name + ".drl");
            std::ofstream(file, std::ios::binary) << WriteTestDrillFile(holes, f);
            DrillFormatTrial best;
            ASSERT_GE(AutoDetectDrillFormat(file.string(), "", CentreBox(holes), &best), 0);
            DrillFormatTrial truth;
            truth.inch = f.inch;
            truth.zeroMode = ZeroSuppression(zero);
            truth.integerDigits = ints;
            truth.decimalDigits = decs;
            EXPECT_EQ(
                CompareHoles(ReadWith(file.string(), best), ReadWith(file.string(), truth), 1e-9, false), "")
                << "chosen " << (best.inch ? "inch " : "mm ") << int(best.zeroMode) << " "
                << best.integerDigits << "." << best.decimalDigits;
            ++checked;
        }
    EXPECT_EQ(checked, 36);
}

INSTANTIATE_TEST_SUITE_P(DrillFormatSearch, EverySearchedFormat,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(char(0), 'L', 'T')),
                         [](const ::testing::TestParamInfo<std::tuple<bool, char>>& info) {
                             const char zero = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param) ? "Inch" : "Millimetre") +
                                    (zero == 'L'   ? "LeadingZerosOmitted"
                                     : zero == 'T' ? "TrailingZerosOmitted"
                                                   : "NoZerosOmitted");
                         });

TEST(DrillFormatSearch, CorpusFilesLoadToTheBoardGerbvReads) {
    if (!fs::exists(kCorpus) || GerbvPath().empty())
        GTEST_SKIP() << "no corpus or no gerbv";
    const char* const sample[] = {
        "gerbonara/eagle-newer/drills.xln", "gerbonara/kicad-x2-tests/Flashpads-PTH.drl",
        "gerbonara/p-cad/ZXINET.DRL",       "gerbonara/geda/controller.plated-drill.cnc",
        "gerbonara/diptrace/mainboard.drl", "gerbonara/easyeda/Gerber_Drill_PTH.DRL",
        "gerbonara/fritzing/combined.txt",  "gerbonara/pads/Drill.drl",
        "gerbv/hellboard/hellboard.drl",    "tracespace/arduino-uno/arduino-uno.drl",
    };
    int tried = 0;
    for (const char* rel : sample) {
        const fs::path p = kCorpus / rel;
        if (!fs::exists(p))
            continue;
        SCOPED_TRACE(rel);
        const auto reference = GerbvHoles(p.string(), Scratch(p.filename().string() + ".gbr").string());
        if (reference.empty())
            continue;
        ++tried;
        std::vector<TestHole> centres = reference;
        DrillFormatTrial best;
        ASSERT_GE(AutoDetectDrillFormat(p.string(), "", CentreBox(centres), &best), 0);
        // The chosen format puts every hole where gerbv, reading the header, puts it.
        EXPECT_EQ(
            CompareHoles(WithoutRoutedSlots(ReadWith(p.string(), best), p.string()), reference, 2e-4, false),
            "")
            << "chosen " << (best.inch ? "inch " : "mm ") << int(best.zeroMode) << " " << best.integerDigits
            << "." << best.decimalDigits;
    }
    EXPECT_GT(tried, 3);
}

// The search reads the file once: what that read saw of the written numbers gives every trial
// exactly as a read of the file with the trial's format does.
TEST(DrillFormatSearch, OneReadStandsForEveryTrial) {
    std::vector<fs::path> files;
    // Generated files in some formats, with and without their units line.
    for (const TestDrillFormat& f :
         {TestDrillFormat{true, 'L', 2, 4, false}, TestDrillFormat{false, 'T', 3, 3, true},
          TestDrillFormat{false, 0, 4, 2, false}, TestDrillFormat{true, 'T', 1, 5, true}}) {
        std::vector<TestHole> holes = HolesFor(f, 7);
        holes[2].slot = true;
        holes[2].endX = holes[3].x;
        holes[2].endY = holes[3].y;
        const fs::path file = Scratch(std::string("survey-") + char('a' + files.size()) + ".drl");
        std::ofstream(file, std::ios::binary) << WriteTestDrillFile(holes, f);
        files.push_back(file);
    }
    // Modal coordinates, a hole before any Y, a decimal point, a unit change and a number longer
    // than any trial.
    const fs::path mixed = Scratch("survey-mixed.drl");
    std::ofstream(mixed, std::ios::binary) << "M48\nT1C0.02\n%\nT1\nX1234\nY-56\nX1.5Y0.25\nX-"
                                              "0012Y00340\nM71\nX12345Y1\nX1234567890123456789Y7\n"
                                              "X+7G85X8\nM30\n";
    files.push_back(mixed);
    // A sign without digits, and no digit in the whole file.
    const fs::path bare = Scratch("survey-bare.drl");
    std::ofstream(bare, std::ios::binary) << "M48\nT1C0.02\n%\nT1\nX-Y\nM30\n";
    files.push_back(bare);
    if (fs::exists(kCorpus))
        for (const char* rel : {"gerbonara/eagle-newer/drills.xln", "gerbonara/pads/Drill.drl",
                                "gerbv/ekf2/drill0.exc", "gerbonara/misc/altium-old-composite-drill.txt",
                                "gerbonara/orcad/arena_12-12_v6_L1-L6.drl", "tracespace/mchck/mchck.drl"})
            if (fs::exists(kCorpus / rel))
                files.push_back(kCorpus / rel);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        ExcellonReader r;
        r.Init(file.string(), 0);
        ASSERT_TRUE(r.Open());
        r.Parse(1);
        r.Close();
        for (int32_t i = 0; i < kDrillFormatTrials; ++i) {
            DrillFormatTrial fromSurvey = DrillTrialAt(i), read = DrillTrialAt(i);
            ASSERT_TRUE(SurveyDrillFormat(r.survey, fromSurvey)) << i;
            EvaluateDrillFormat(file.string(), "", read);
            SCOPED_TRACE(i);
            EXPECT_EQ(fromSurvey.success, read.success);
            EXPECT_EQ(fromSurvey.hits, read.hits);
            EXPECT_EQ(fromSurvey.longestDigitRun, read.longestDigitRun);
            EXPECT_EQ(fromSurvey.inch, read.inch);
            EXPECT_EQ(fromSurvey.zeroMode, read.zeroMode);
            for (int k = 0; k < 4; ++k)
                EXPECT_DOUBLE_EQ(fromSurvey.centreExtents[k], read.centreExtents[k]) << k;
        }
    }
}

// Where the one read cannot stand for a trial, the survey and the fit say so and the file is read
// again: what they give for a trial is what a read with the trial's format gives.
TEST(DrillFormatSearch, TheSurveyAndTheFitStandForReadsOrStepAside) {
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        // Its half turn's places land apart by the rounding of each format and of the zero set.
        {"a routed half turn after a zero set",
         "M48\nT1C0.01\n%\nT1\nG93X22732Y-11447\nG00X-4602Y1563\nM15\nG02X-2842Y-2661A2288\nM16\nM30\n"},
        // A radius of half the chord: the centre lies in the chord's middle in every format.
        {"a routed half turn given by its radius",
         "M48\nINCH\nT1C0.01\n%"
         "\nT1\nG00X77192Y11341\nM15\nG01X82192Y11341\nG03X82192Y16341A2500\nM16\nM30\n"},
        // The reader takes 29 characters of a number: not its point.
        {"a point past what the reader takes",
         "M48\nT1C0.01\n%\nT1\nX-444444444444444444444444444444.44444444444444444444444Y1000\nM30\n"},
        // Increments go on from a place too long for the surveying read's format, not from 0.
        {"increments after a place of many digits", "M48\nT1C0.01\n%\nT1\nX8456248\nG91X\nX1000\nM30\n"},
        // Units stated only after the first holes: the tool keeps the size it drilled them with.
        {"M72 among the holes", "M48\nT1C0.8\n%\nT1\nX10000Y10000\nX20000Y15000\nM72\nX5000Y5000\nM30\n"},
        {"an INCH line among the holes",
         "M48\nT1C0.8\n%\nT1\nX10000Y10000\nX20000Y15000\nINCH\nX5000Y5000\nM30\n"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path file = Scratch("aside.drl");
        std::ofstream(file, std::ios::binary) << f.text;
        ExcellonReader surveyed;
        surveyed.Init(file.string(), 0);
        ASSERT_TRUE(surveyed.Open());
        surveyed.Parse(1);
        surveyed.Close();
        for (int32_t i = 0; i < kDrillFormatTrials; ++i) {
            SCOPED_TRACE(i);
            DrillFormatTrial fromSurvey = DrillTrialAt(i), read = DrillTrialAt(i);
            EvaluateDrillFormat(file.string(), "", read);
            if (SurveyDrillFormat(surveyed.survey, fromSurvey)) {
                EXPECT_EQ(fromSurvey.hits, read.hits);
                for (int k = 0; k < 4; ++k)
                    EXPECT_DOUBLE_EQ(fromSurvey.centreExtents[k], read.centreExtents[k]) << k;
            }
            ExcellonReader fitted;
            fitted.Init(file.string(), 0);
            if (!fitted.Load() || !fitted.RescaleToFormat(read.inch != 0, read.zeroMode, read.integerDigits,
                                                          read.decimalDigits))
                continue;
            ExcellonReader again;
            ASSERT_TRUE(LoadWithFormat(again, file.string(), read.inch != 0, read.zeroMode,
                                       read.integerDigits, read.decimalDigits));
            ASSERT_EQ(fitted.hits()->Count(), again.hits()->Count());
            for (int32_t h = 0; h < again.hits()->Count(); ++h) {
                DrillHit a{}, b{};
                fitted.hits()->GetAt(h, &a);
                again.hits()->GetAt(h, &b);
                ASSERT_NEAR(a.endX, b.endX, 1e-9) << "hit " << h;
                ASSERT_NEAR(a.endY, b.endY, 1e-9) << "hit " << h;
                ASSERT_NEAR(a.diameter, b.diameter, 1e-9) << "hit " << h;
            }
        }
    }
}

namespace {

struct SteppedFile {
    const char* name;
    const char* text;
    bool inch;
    std::vector<std::pair<double, double>> holes; // in the file's unit, Y as in the file
    // The fit takes the holes read to the format: false where a place sums numbers the formats
    // scale apart (a decimal point among implied ones), which the fit reads again.
    bool withoutTheFile = true;
};

// Files whose holes miss the board as read with the usual digits of their units, placed by
// increments (G91, ICI) or by repeats, the way CAD programs write them.
const std::vector<SteppedFile>& SteppedFiles() {
    static const std::vector<SteppedFile> files = {
        {"absolute, millimetres 2.4, leading zeros omitted",
         "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX0Y0\nX150000Y100000\nX75000Y50000\nM30\n",
         false,
         {{0, 0}, {15, 10}, {7.5, 5}}},
        {"G91, millimetres 2.4, leading zeros omitted",
         "M48\nMETRIC,TZ\nT1C0.8\nG91\n%\nT1\nX100000Y50000\nX20000\nY40000\nX-90000Y-80000\nM30\n",
         false,
         {{10, 5}, {12, 5}, {12, 9}, {3, 1}}},
        {"ICI, millimetres 2.4, leading zeros omitted",
         "M48\nMETRIC,TZ\nT1C0.8\nICI,ON\n%\nT1\nX100000Y50000\nX20000\nY40000\nX-90000Y-80000\nM30\n",
         false,
         {{10, 5}, {12, 5}, {12, 9}, {3, 1}}},
        {"repeats, millimetres 2.4, leading zeros omitted",
         "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX10000Y10000\nR5X20000\nX120000Y80000\nR2Y-30000\nM30\n",
         false,
         {{1, 1}, {3, 1}, {5, 1}, {7, 1}, {9, 1}, {11, 1}, {12, 8}, {12, 5}, {12, 2}}},
        {"G91 and repeats, inch 3.3, trailing zeros omitted",
         "M48\nINCH,LZ\nT1C0.02\nG91\n%\nT1\nX0005Y0005\nR3X001\nX002Y0015\nX-00225Y001234\nM30\n",
         true,
         {{0.5, 0.5}, {1.5, 0.5}, {2.5, 0.5}, {3.5, 0.5}, {5.5, 2}, {3.25, 3.234}}},
        {"G91, inch 3.3, every digit written, zeros unstated",
         "M48\nINCH\nT1C0.02\nG91\n%\nT1\nX000500Y000500\nX002000\nY001500\nX-002250Y001234\nM30\n",
         true,
         {{0.5, 0.5}, {2.5, 0.5}, {2.5, 2}, {0.25, 3.234}}},
        {"G91 half way, after absolute holes, millimetres 2.4",
         "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX100000Y50000\nX120000Y60000\nG91\nX10000\nY-20000\nR2X5000\nM30\n",
         false,
         {{10, 5}, {12, 6}, {13, 6}, {13, 4}, {13.5, 4}, {14, 4}}},
        // Only Y written before the switch: the increments go on from that Y.
        {"G91 half way, after holes that write Y alone, millimetres 2.4",
         "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nY50000\nG91\nY10000\nX20000\nM30\n",
         false,
         {{0, 5}, {0, 6}, {2, 6}}},
        {"ICI,ON half way, after absolute holes, millimetres 2.4",
         "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX100000Y50000\nICI,ON\nX20000Y10000\nICI,OFF\nX30000Y20000\nM30\n",
         false,
         {{10, 5}, {12, 6}, {3, 2}}},
        {"a zero set, millimetres 2.4",
         "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX10000Y10000\nG93X50000Y20000\nX10000Y10000\nX70000Y60000\nM30\n",
         false,
         {{1, 1}, {6, 3}, {12, 8}}},
        {"G91, millimetres 2.4, decimal points among the digits",
         "M48\nMETRIC\nT1C0.8\nG91\n%\nT1\nX10.0Y5.0\nX020000\nY4.0\nR2X-2.5\nM30\n",
         false,
         {{10, 5}, {12, 5}, {12, 9}, {9.5, 9}, {7, 9}},
         false},
    };
    return files;
}

std::vector<TestHole> InInch(const SteppedFile& f) {
    std::vector<TestHole> holes;
    const double unit = f.inch ? 1.0 : 1 / 25.4;
    for (const auto& [x, y] : f.holes)
        holes.push_back({0, x * unit, y * unit, x * unit, y * unit, false});
    return holes;
}

} // namespace

// Holes placed by increments or repeats: the one read stands for every trial as a read with the
// trial's format does, the search needs no other read of the file, and the fit puts the holes
// where the file means them.
TEST(DrillFormatSearch, IncrementsAndRepeatsFromOneRead) {
    for (const SteppedFile& f : SteppedFiles()) {
        SCOPED_TRACE(f.name);
        const fs::path file = Scratch("stepped.drl");
        std::ofstream(file, std::ios::binary) << f.text;
        ExcellonReader r;
        r.Init(file.string(), 0);
        ASSERT_TRUE(r.Load());
        std::vector<DrillFormatTrial> read;
        for (int32_t i = 0; i < kDrillFormatTrials; ++i) {
            DrillFormatTrial fromSurvey = DrillTrialAt(i);
            read.push_back(DrillTrialAt(i));
            ASSERT_TRUE(SurveyDrillFormat(r.survey, fromSurvey)) << i;
            EvaluateDrillFormat(file.string(), "", read.back());
            SCOPED_TRACE(i);
            EXPECT_EQ(fromSurvey.success, read.back().success);
            EXPECT_EQ(fromSurvey.hits, read.back().hits);
            EXPECT_EQ(fromSurvey.longestDigitRun, read.back().longestDigitRun);
            EXPECT_EQ(fromSurvey.inch, read.back().inch);
            EXPECT_EQ(fromSurvey.zeroMode, read.back().zeroMode);
            EXPECT_EQ(fromSurvey.absolute, read.back().absolute);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(fromSurvey.centreExtents[k], read.back().centreExtents[k],
                            1e-12 * std::max(1.0, std::fabs(read.back().centreExtents[k])))
                    << k;
        }
        const std::vector<TestHole> holes = InInch(f);
        const DrillBoardBox box = CentreBox(holes);
        // No file to read a trial from: the survey alone makes the choice.
        EXPECT_EQ(SearchDrillFormat(r.survey, Scratch("no-such-file.drl").string(), "", box, nullptr),
                  ChooseDrillFormat(read, box));
        EXPECT_FALSE(DrillHitsOnBoard(r, box));
        // Nor a file to read the holes again from: the fit takes the holes read to the format.
        if (f.withoutTheFile)
            fs::remove(file);
        ASSERT_EQ(FitDrillFormatToBoard(r, box), DrillBoardFit::Fitted);
        EXPECT_EQ(CompareHoles(HolesOf(r), holes, 1e-9, false), "");
    }
}

// The fit takes the holes it has read to the chosen format as a read of the file with that format
// places them, sizes included: numbers of several lengths, points and zero rules, tools sized in
// units the file never states, slots, routes, arcs, repeats, increments and zero sets.
TEST(DrillFormatSearch, TheFitPlacesTheHolesAsAReadWithItsFormat) {
    const char* files[] = {
        "M48\nT1C0.8\nT2C1.0\n%\nT1\nX150000Y100000\nT2\nX75000Y50000\nX0Y0\nM30\n",
        "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX15Y1\nX1.5Y0.25\nX0015Y00100\nX123456Y12\nM30\n",
        "M48\nT1C0.8\n%\nT1\nX15Y1\nX1.5Y0.25\nX0015Y00100\nX123456Y12\nM30\n",
        "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX10000Y10000G85X20000Y10000\nG00X30000Y30000\nM15\nG01X40000\n"
        "G02X50000Y40000I0J10000\nM16\nG05\nG93X1000Y2000\nX5000Y5000\nR3X1000Y-500\nG91\nX1000\nM30\n",
        "M48\nT1C0.8\n%\nT1\nX1000Y1000\nG93X1000Y2000\nX5000Y5000\nG00X6000Y6000\nM15\nG03X8000Y6000A1000\n"
        "M16\nM30\n",
        "M48\nT1C0.8\n%\nT1\nX1000Y1000\nM71\nX5000Y5000\nM30\n",
    };
    int fitted = 0;
    for (const char* text : files) {
        SCOPED_TRACE(text);
        const fs::path file = Scratch("fit-again.drl");
        std::ofstream(file, std::ios::binary) << text;
        for (const int32_t target : {20, 57, 100, 130, 165, 200}) {
            SCOPED_TRACE(target);
            // The board where the target format puts the holes.
            DrillFormatTrial trial = DrillTrialAt(target);
            const std::vector<TestHole> there = ReadWith(file.string(), trial);
            if (there.empty())
                continue;
            const DrillBoardBox box = CentreBox(there);
            if (!(box.maxX > box.minX && box.maxY > box.minY))
                continue;
            ExcellonReader r;
            r.Init(file.string(), 0);
            ASSERT_TRUE(r.Load()) << r.errorText;
            if (FitDrillFormatToBoard(r, box) != DrillBoardFit::Fitted)
                continue;
            ++fitted;
            ExcellonReader again;
            ASSERT_TRUE(LoadWithFormat(again, file.string(), r.FirstUnitsInch(), r.zeroMode, r.integerDigitsX,
                                       r.decimalDigitsX))
                << again.errorText;
            // Hit by hit, in the file's order.
            const std::vector<TestHole> ours = HolesOf(r), read = HolesOf(again);
            ASSERT_EQ(ours.size(), read.size());
            for (size_t i = 0; i < ours.size(); ++i)
                EXPECT_EQ(CompareHoles({ours[i]}, {read[i]}, 1e-9), "") << "hit " << i;
            for (int k = 0; k < 8; ++k)
                EXPECT_NEAR(r.holeExtents[k], again.holeExtents[k], 1e-9) << k;
        }
    }
    EXPECT_GT(fitted, 10);
}

// A unit statement among the holes of a file that states no units before them switches from the
// units its first holes are fitted in: the holes after it are in the stated units, the tool keeps
// the size it drilled the first ones with, and the format's name and the notes say so.
TEST(DrillFormatSearch, TheFitCarriesAUnitSwitchAmongTheHoles) {
    const struct {
        const char* code;
        const char* text;
    } files[] = {
        {"M72", "M48\nT1C0.8\n%\nT1\nX90000Y90000\nX80000Y60000\nM72\nX5000Y5000\nM30\n"},
        {"INCH", "M48\nT1C0.8\n%\nT1\nX90000Y90000\nX80000Y60000\nINCH\nX5000Y5000\nM30\n"},
    };
    // As the format defines it read in millimetres, 2.3 digits, leading zeros omitted: 90 mm and
    // 80 mm, then 5 inch; the tool 0.8 mm throughout. Read as the setting's inch, 2.4 digits, they
    // miss that board.
    const double tool = 0.8 / 25.4;
    const std::vector<TestHole> truth = {{tool, 90 / 25.4, 90 / 25.4, 90 / 25.4, 90 / 25.4, false},
                                         {tool, 80 / 25.4, 60 / 25.4, 80 / 25.4, 60 / 25.4, false},
                                         {tool, 5, 5, 5, 5, false}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.code);
        const fs::path file = Scratch("switch-among-holes.drl");
        std::ofstream(file, std::ios::binary) << f.text;
        ExcellonReader r;
        r.Init(file.string(), 0);
        ASSERT_TRUE(r.Load()) << r.errorText;
        ASSERT_EQ(FitDrillFormatToBoard(r, CentreBox(truth)), DrillBoardFit::Fitted);
        EXPECT_EQ(CompareHoles(HolesOf(r), truth, 1e-9), "");
        EXPECT_EQ(DrillFormatName(r),
                  "millimetres, 2.3 digits, leading zeros omitted, switched to inch (2.3 digits) at line 7");
        EXPECT_EQ(
            r.ReadNotesText(),
            std::string(f.code) +
                " switches to inch: the numbers after it are read as 2.3 digits, as fitted to the board, "
                "from the millimetres the numbers before it were read in, which the file does not state "
                "(line 7)");
        EXPECT_NE(DescribeDrillFormat(r).find(std::string(f.code) +
                                              " at line 7 states inch after the first numbers"),
                  std::string::npos)
            << DescribeDrillFormat(r);
        // Read again with the format the fit chose, the file places its holes the same way.
        ExcellonReader again;
        ASSERT_TRUE(LoadWithFormat(again, file.string(), false, 'L', 2, 3)) << again.errorText;
        EXPECT_EQ(CompareHoles(HolesOf(again), truth, 1e-9), "");
        EXPECT_EQ(DrillFormatName(again), DrillFormatName(r));
        EXPECT_EQ(again.ReadNotesText(), r.ReadNotesText());
    }
}

// A zero set (G93) whose holes miss the board measured from it is read the way that puts them on
// the board, the zero taken off (as gerbv reads it) or left out, and the read says which. The holes
// read already take that reading: the file is not read again.
TEST(DrillFormatSearch, TheBoardSettlesAZeroSet) {
    // The same holes by absolute places, and by increments after the first place from the zero.
    for (const char* body : {"X005000Y002500\nX010000Y010000\n", "X005000Y002500\nG91\nX005000Y007500\n"}) {
        SCOPED_TRACE(body);
        const fs::path file = Scratch("zero-set.drl");
        const std::string text = "M48\n;FILE_FORMAT=2:4\nINCH,LZ\nT1C0.02\n%\nT1\nX001000Y001000\n"
                                 "G93X010000Y005000\n" +
                                 std::string(body) + "M30\n";
        const auto holes = [](std::vector<std::pair<double, double>> at) {
            std::vector<TestHole> v;
            for (const auto& [x, y] : at)
                v.push_back({0.02, x, y, x, y, false});
            return v;
        };
        struct Case {
            const char* name;
            std::vector<TestHole> holes;
            const char* note;
        } cases[] = {
            {"measured from the set zero", holes({{0.1, 0.1}, {1.5, 0.75}, {2, 1.5}}),
             "the holes after it are measured from the zero it sets"},
            {"the zero taken off", holes({{0.1, 0.1}, {-0.5, -0.25}, {0, 0.5}}),
             "the zero it sets is taken off"},
            {"as written", holes({{0.1, 0.1}, {0.5, 0.25}, {1, 1}}),
             "left out, the holes after it read as written"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::ofstream(file, std::ios::binary) << text;
            ExcellonReader r;
            r.Init(file.string(), 0);
            ASSERT_TRUE(r.Load());
            // Another read would find other holes.
            std::ofstream(file, std::ios::binary) << "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX090000Y090000\nM30\n";
            EXPECT_EQ(FitDrillFormatToBoard(r, CentreBox(c.holes)), DrillBoardFit::OnBoard);
            EXPECT_EQ(CompareHoles(HolesOf(r), c.holes, 1e-9), "");
            EXPECT_NE(r.ReadNotesText().find(c.note), std::string::npos) << r.ReadNotesText();
            EXPECT_NE(r.ReadNotesText().find("G93X010000Y005000"), std::string::npos);
        }
    }
}

// A zero set back to nothing (G93X0Y0) holds in the fit of the digits too: the last hole lies on
// the board only measured from the origin again.
TEST(DrillFormatSearch, TheFitTakesAZeroSetBackToNothing) {
    const fs::path file = Scratch("zero-reset.drl");
    std::ofstream(file, std::ios::binary)
        << "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX100000Y50000\nG93X050000Y050000\n"
           "X10000Y10000\nG93X0Y0\nX120000Y60000\nM30\n";
    std::vector<TestHole> truth;
    for (const auto& [x, y] : {std::pair{10.0, 5.0}, {6.0, 6.0}, {12.0, 6.0}})
        truth.push_back({0.8 / 25.4, x / 25.4, y / 25.4, x / 25.4, y / 25.4, false});
    ExcellonReader r;
    r.Init(file.string(), 0);
    ASSERT_TRUE(r.Load()) << r.errorText;
    EXPECT_EQ(FitDrillFormatToBoard(r, CentreBox(truth)), DrillBoardFit::Fitted);
    EXPECT_EQ(CompareHoles(HolesOf(r), truth, 1e-9), "");
    EXPECT_EQ(r.integerDigitsX, 2);
    EXPECT_EQ(r.decimalDigitsX, 4);
}

// A format comment the commands contradict: the read keeps the commands' reading, and where that
// gathers the holes in a corner of the board or off it while the comment's reading spreads them
// across it, the note says the comment's reading fits.
TEST(DrillFormatSearch, TheBoardTellsWhereAContradictedFormatCommentFits) {
    const std::string header =
        "M48\nINCH,TZ\n;FORMAT={2:4/ absolute / inch / suppress trailing zeros}\nT1C0.02\n%\nT1\n";
    const char* kept = "X015Y0075\nX03Y02\nX0275Y0175\nM30\n";
    const char* full = "X015000Y007500\nX030000Y020000\nX027500Y017500\nM30\n";
    const DrillBoardBox board{0, 3, -2, 0}, aside{1, 4, -3, -0.5};
    struct Case {
        const char* name;
        const char* body;
        DrillBoardBox box;
        DrillBoardFit fit;
        double x; // the first hole, inch
        const char* says;
    } cases[] = {
        {"in a corner of a 3 x 2 in board", kept, board, DrillBoardFit::OnBoard, 0.0015,
         "so read, the holes gather in a corner of the board: the comment's reading spreads them across it"},
        {"off the board", kept, aside, DrillBoardFit::Missed, 0.0015,
         "so read, the holes miss the board: the comment's reading puts them on it"},
        {"every digit written: across the board as read", full, board, DrillBoardFit::OnBoard, 1.5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Scratch("contradicted.drl");
        std::ofstream(file, std::ios::binary) << header << c.body;
        ExcellonReader r;
        r.Init(file.string(), 0);
        ASSERT_TRUE(r.Load()) << r.errorText;
        EXPECT_EQ(FitDrillFormatToBoard(r, c.box), c.fit);
        ASSERT_EQ(r.hits()->Count(), 3);
        EXPECT_NEAR(HolesOf(r)[0].x, c.x, 1e-9);
        const std::string notes = r.ReadNotesText();
        EXPECT_NE(notes.find("states trailing zeros omitted where INCH,TZ states leading zeros omitted"),
                  std::string::npos)
            << notes;
        if (*c.says == 0)
            EXPECT_EQ(notes.find("the comment's reading"), std::string::npos) << notes;
        else
            EXPECT_NE(notes.find(c.says), std::string::npos) << notes;
    }
}

// A file that states units, digits and zeros is read as it says, holes off the board or not.
TEST(DrillFormatSearch, AStatedFormatIsNotRefitted) {
    for (const char* text :
         {"M48\nMETRIC,TZ,000.000\nT1C0.8\nG91\n%\nT1\nX100000Y50000\nX20000\nR2Y40000\nM30\n",
          "M48\n;FILE_FORMAT=3:3\nMETRIC,TZ\nT1C0.8\n%\nT1\nX100000Y50000\nX120000Y60000\nM30\n"}) {
        SCOPED_TRACE(text);
        const fs::path file = Scratch("stated.drl");
        std::ofstream(file, std::ios::binary) << text;
        ExcellonReader r;
        r.Init(file.string(), 0);
        ASSERT_TRUE(r.Load());
        const std::vector<TestHole> asRead = HolesOf(r);
        // The holes as they would lie with 2.4 digits.
        std::vector<TestHole> tenthSize = asRead;
        for (TestHole& h : tenthSize)
            h.x /= 10, h.y /= 10, h.endX /= 10, h.endY /= 10;
        const DrillBoardBox box = CentreBox(tenthSize);
        EXPECT_EQ(FitDrillFormatToBoard(r, box), DrillBoardFit::Missed);
        EXPECT_EQ(CompareHoles(HolesOf(r), asRead, 1e-12, false), "");
        EXPECT_EQ(r.integerDigitsX, 3);
        EXPECT_EQ(r.decimalDigitsX, 3);
    }
}

TEST(DrillDiameterLists, EntriesAndValues) {
    const auto& inch = DrillDiameterList(false);
    ASSERT_EQ(inch.size(), 59u);
    EXPECT_EQ(inch[0].text, "undef");
    EXPECT_EQ(inch[27].text, "0.0394 (1.0mm)");
    EXPECT_DOUBLE_EQ(inch[27].inch, 0.03937);
    EXPECT_EQ(inch[39].text, "0.063  (1.6mm)");
    EXPECT_EQ(inch[58].text, "0.125  (1/8\")");
    const auto& mm = DrillDiameterList(true);
    // The sizes between the two ends are not listed anywhere; ours are the standard sizes and round
    // metric ones.
    ASSERT_GE(mm.size(), 80u);
    EXPECT_EQ(mm[1].text, "0.076 mm (3)");
    EXPECT_EQ(mm.back().text, "3.175 mm (125)");
    bool one = false, eight = false;
    for (size_t i = 1; i < mm.size(); ++i) {
        EXPECT_GT(mm[i].inch, mm[i - 1].inch) << mm[i].text;
        if (mm[i].text == "1.000 mm (39.4)")
            one = mm[i].inch == 0.03937;
        if (mm[i].text == "0.800 mm (31.5)")
            eight = mm[i].inch == 0.0315;
    }
    EXPECT_TRUE(one);
    EXPECT_TRUE(eight);
}

// ---- the model ----------------------------------------------------------------------------------

namespace {
const std::vector<TestHole> kHoles = {
    {0.0320, 0.1000, 0.2000, 0.1000, 0.2000, false},
    {0.0400, 1.5000, 1.7500, 1.5000, 1.7500, false},
    {0.0400, 1.0125, 0.0100, 1.0125, 0.0100, false},
};
} // namespace

TEST(ExcellonImportModel, LoadShowsTheFileFormatAndRows) {
    const fs::path file = Scratch("model.drl");
    std::ofstream(file, std::ios::binary) << WriteTestDrillFile(kHoles, {true, 'T', 2, 4, true});
    ExcellonImportModel m(file.string(), "", nullptr, nullptr, false);
    EXPECT_FALSE(m.autoDetectEnabled());
    EXPECT_FALSE(m.drillDefsEnabled());
    EXPECT_TRUE(m.format.inch);
    EXPECT_EQ(m.format.zeroMode, 'T'); // "INCH,LZ": the "Leading Zero" button
    ASSERT_EQ(m.RowCount(), 3);
    EXPECT_EQ(m.ColumnCount(), 4);
    EXPECT_EQ(m.CellText(1, 0), " #1");
    EXPECT_EQ(m.CellText(1, 1), "0.0320");
    EXPECT_EQ(m.CellText(1, 2), "Drill bit");
    EXPECT_EQ(m.CellText(2, 3), "T02C0.0400");
    EXPECT_EQ(m.HeaderText(1, 0), "Hole");
    EXPECT_EQ(m.HeaderText(1, 1), "[in]");
    EXPECT_NE(m.drillText.find("M48"), std::string::npos);
    EXPECT_FALSE(m.reportPageVisible);
    ASSERT_TRUE(m.Confirm());
    EXPECT_EQ(CompareHoles(HolesOf(*m.reader()), kHoles, 1e-9), "");
}

TEST(ExcellonImportModel, RowEditors) {
    const fs::path file = Scratch("rows.drl");
    std::ofstream(file, std::ios::binary) << WriteTestDrillFile(kHoles, {true, 'L', 2, 4, true});
    ExcellonImportModel m(file.string(), "", nullptr, nullptr, false);
    MetricDisplay = 0;
    m.SetRowDiameter(1, "40"); // above 8: thousandths of an inch
    EXPECT_DOUBLE_EQ(m.Row(1).diameter, 0.040);
    m.SetRowDiameter(1, "0.0394 (1.0mm)");
    EXPECT_DOUBLE_EQ(m.Row(1).editedDiameter, 0.03937);
    m.SetRowDiameter(1, "nonsense");
    EXPECT_DOUBLE_EQ(m.Row(1).diameter, 0.0);
    m.SetRowDiameter(1, "-3");
    EXPECT_DOUBLE_EQ(m.Row(1).diameter, 0.0);
    m.format.inch = false;
    m.SetRowDiameter(2, "0.8");
    EXPECT_DOUBLE_EQ(m.Row(2).diameter, 0.8 / 25.4);
    EXPECT_EQ(m.CellText(2, 1), "0.800 mm");
    EXPECT_EQ(m.HeaderText(1, 1), "[mm]");
    m.SetRowType(2, "Router");
    EXPECT_EQ(m.Row(2).toolKind, kRouterKind);
    m.SetRowType(2, "Laser");
    EXPECT_EQ(m.Row(2).toolKind, kRouterKind);
    m.SetRowComment(2, "via (plated)");
    EXPECT_EQ(m.CellText(2, 3), "via  plated ");
    m.SetRowZ(2, "-5.5");
    EXPECT_DOUBLE_EQ(m.Row(2).zDepth, -1.0);
    m.format.inch = true;
    // Row 1 is now "undef": the hits of tool 1 take the placeholder diameter 2 x 0.00001.
    m.SetRowDiameter(1, "undef");
    ASSERT_TRUE(m.Confirm());
    const auto holes = HolesOf(*m.reader());
    ASSERT_EQ(holes.size(), 3u);
    EXPECT_NEAR(holes[0].diameter, 0.00002, 1e-12);
}

TEST(ExcellonImportModel, DetectionSwitchesUnitsAndRescalesRows) {
    // A metric file without a unit line: read as inch first, then found to be millimetres.
    const TestDrillFormat f{false, 'L', 3, 3, false};
    const fs::path file = Scratch("metric.drl");
    std::ofstream(file, std::ios::binary) << WriteTestDrillFile(kHoles, f);
    const DrillBoardBox box = CentreBox(kHoles);
    ExcellonImportModel m(file.string(), "", nullptr, &box, false);
    EXPECT_TRUE(m.autoDetectEnabled());
    ASSERT_TRUE(m.format.inch);
    const double before = m.Row(1).diameter; // 0.8128 read as inch
    ASSERT_TRUE(m.AutoDetect());
    EXPECT_FALSE(m.format.inch);
    EXPECT_NEAR(m.Row(1).diameter, before / 25.4, 1e-12);
    ASSERT_TRUE(m.Confirm());
    EXPECT_EQ(CompareHoles(HolesOf(*m.reader()), kHoles, 2e-5), "");
}

TEST(ExcellonImportModel, AutomaticModeNeedsAnEndCode) {
    const DrillBoardBox box = CentreBox(kHoles);
    std::string text = WriteTestDrillFile(kHoles, {true, 'L', 2, 4, true});
    const fs::path complete = Scratch("auto.drl");
    std::ofstream(complete, std::ios::binary) << text;
    ExcellonImportModel ok(complete.string(), "", nullptr, &box, true);
    EXPECT_TRUE(ok.RunAutoImport());
    EXPECT_EQ(ok.result, 1);

    text.resize(text.find("M30"));
    const fs::path open = Scratch("auto-unfinished.drl");
    std::ofstream(open, std::ios::binary) << text;
    ExcellonImportModel stays(open.string(), "", nullptr, &box, true);
    EXPECT_FALSE(stays.RunAutoImport());
    EXPECT_EQ(stays.result, 0);
}

TEST(ExcellonImportModel, MissingFileLeavesEverythingEmpty) {
    ExcellonImportModel m(Scratch("absent.drl").string(), "", nullptr, nullptr, false);
    EXPECT_EQ(m.RowCount(), 1);
    EXPECT_TRUE(m.drillText.empty());
    EXPECT_FALSE(m.Confirm());
    EXPECT_EQ(m.result, 0);
}
