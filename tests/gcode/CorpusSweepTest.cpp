// Real programs of other CAM tools and senders through the whole driver, under the sanitizers.
// Every program must interpret without a crash; the ones that stay inside what the interpreter
// implements (straight moves, offsets, units, parameters) must reach their end without an error.
#include "GcodeTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

fs::path CorpusRoot() {
    return fs::path(VK_CORPUS_DIR) / "gcode";
}

// Result of one interpreted program. The fields are copied out of the global interpreter right
// after the run, since the next Interpret resets it.
struct Outcome {
    // 1 when the driver reports success, which covers both a program end and a stop at a probe;
    // endCode tells the two apart.
    int32_t runResult = 0;
    int32_t endCode = 0; // the code that stopped the run: 0 for M2/M30, 2 for a probe, or an error code
    int32_t line = 0;
    size_t records = 0;
};

// The error code behind the driver's "Error G%i" text.
int32_t CodeOfErrorText(const std::string& text) {
    // Only a text that starts with the prefix carries a number. The -1 for other text, an empty
    // one included, matches no row of Cases, so CheckCase reports it.
    if (text.rfind("Error G", 0) != 0)
        return -1;
    // Seven characters are the prefix and 432 is the offset between the number shown and the code:
    // "Error G549" gives 549 - 432 = 117, and the end-of-file status 82 arrives as "Error G514".
    return std::atoi(text.c_str() + 7) - 432;
}

Outcome Interpret(const fs::path& path) {
    // Modal state such as the distance mode outlives a run, so without this reset the end of a
    // program could depend on the one swept before it.
    ResetInterpreterForTest();
    std::unique_ptr<CanonList> list;
    GcodeExtents extents;
    Outcome o;
    o.runResult = GcodeRunFile(path.string(), list, &extents);
    if (o.runResult == 1)
        o.endCode = Interp.probePending ? 2 : 0;
    else
        o.endCode = CodeOfErrorText(GcodeDriverErrorText());
    o.line = Interp.sequenceNumber;
    o.records = list ? list->Count() : 0;
    // Without a list the empty span makes the loop run zero times. Records kept before an error
    // are checked too, and the expectation is non-fatal, so one bad value does not hide the
    // others.
    for (const CanonRecord& r : list ? list->Records() : std::span<const CanonRecord>{})
        for (double v : {r.P0, r.P1, r.P2, r.P3, r.P4, r.P5, r.P6})
            EXPECT_TRUE(std::isfinite(v)) << path << " record op " << r.Op;
    return o;
}

std::vector<fs::path> AllCorpusPrograms() {
    std::vector<fs::path> out;
    // recursive_directory_iterator throws on a missing directory; the empty result lets the caller
    // skip instead.
    if (!fs::is_directory(CorpusRoot()))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(CorpusRoot())) {
        const std::string ext = e.path().extension().string();
        // The comparison is case-sensitive and takes these three endings alone, so a file ending
        // in .NC is passed over.
        if (e.is_regular_file() && (ext == ".nc" || ext == ".ngc" || ext == ".gcode"))
            out.push_back(e.path());
    }
    // Directory iteration order is unspecified; sorting makes failures appear in the same order on
    // each run.
    std::sort(out.begin(), out.end());
    return out;
}

// What each corpus program does here. End 0: it ends with M2/M30; 2: a G38.2 probe ends the
// compile (the rest waits for the machine); 82: it runs to its last line
// without M2/M30 (the end-of-file status of a file that did not begin with a percent line). Any
// other end is the code that stops it, for the reason given; an empty reason means the program
// stays inside what the interpreter implements and must run to its end.
struct CorpusCase {
    // Relative to CorpusRoot() with forward slashes, the exact spelling that FindCase compares.
    const char* path;
    int32_t end;
    const char* reason;
    bool sample; // also part of the default run
};

// One row per program. A file in the corpus without a row fails the full sweep, so a new program
// needs its end code entered here. The order of rows does not affect the lookup as long as the
// paths are unique, since FindCase takes the first match.
constexpr CorpusCase Cases[] = {
    {"bcnc/sample.gcode", 82, "", true},
    {"camotics/botomata_bottom.nc", 0, "", false},
    {"camotics/cameo.nc", 0, "", false},
    {"camotics/heart_cutout.ngc", 15, "named parameter #<z_safe>", true},
    {"camotics/tiger.nc", 0, "", false},
    {"cncjs/Circle_Diamond_Square_Calibration.gcode", 152,
     "N624 centre 29.0 from the start, 27.6 from the end", false},
    {"cncjs/full-circle-without-xyz.gcode", 7, "arc without axis words", false},
    {"cncjs/helical-thread-milling.gcode", 82, "", false},
    {"cncjs-gcode-parser/spaces.gcode", 82, "", true},
    {"cncjs-gcode-parser/special-fields.gcode", 13, "line checksum *57", true},
    {"cncjs-gcode-toolpath/arc-r.nc", 7, "arc without axis words", false},
    {"cncjs-gcode-toolpath/arc-zx-plane.nc", 82, "", true},
    {"cncjs-gcode-toolpath/coordinate.nc", 82, "", true},
    {"cncjs-gcode-toolpath/g92offset.nc", 6, "G92 without axis words", true},
    {"cncjs-gcode-toolpath/linear.nc", 82, "", true},
    {"cncjs-gcode-toolpath/motion.nc", 6, "G92 without axis words", false},
    {"cncjs-gcode-toolpath/one-inch-circle.nc", 82, "", false},
    {"grbl/8x_gear_test.nc", 152,
     "millimetres without G21: read as inches an arc end is 0.0012 off its circle", false},
    {"grbl/HSM_test.nc", 82, "", true},
    {"grbl/braid_cut2d.nc", 0, "", false},
    {"grbl-plotter/gcode_scale.nc", 174, "M98 subroutine call", false},
    {"grbl-plotter/gcode_subroutine.nc", 174, "M98 subroutine call", true},
    {"grbl-plotter/script_probing_tool.nc", 132, "nested comment", false},
    {"gsender/KB-850_test.nc", 13, "controller command $H", false},
    {"gsender/SheepTile-v2.nc", 42, "G1 before any feed rate", true},
    {"gsender/TrainDriveShaft_GRBL.nc", 174, "M29", false},
    {"gsender/best_cnc.nc", 13, "';' comment", false},
    {"gsender/inline-comment.gcode", 13, "';' comment", false},
    {"gsender/jsdc_with_error.gcode", 13, "';' comment", false},
    {"gsender/longmill-line_invalid_gcode.nc", 166, "D above the highest tool slot", false},
    {"gsender/quarter_inch_six_holes_for_30_track.nc", 0, "", false},
    {"gsender/toolchange.nc", 13, "';' comment", true},
    {"kroneum/enclosure_Rev_0.2/cap.nc", 132, "nested comment", false},
    {"kroneum/pcb_Rev_0.3/cutout.nc", 82, "", true},
    {"kroneum/pcb_Rev_0.3/holes.nc", 82, "", true},
    {"kroneum/pcb_Rev_0.3/isolation.nc", 82, "", false},
    {"kroneum/pcb_Rev_0.4/cutout.nc", 132, "nested comment", false},
    {"kroneum/pcb_Rev_0.4/holes.nc", 132, "nested comment", false},
    {"pcb2gcode/D1MiniGSR/back.ngc", 0, "", false},
    {"pcb2gcode/D1MiniGSR/drill.ngc", 173, "G91.1 arc distance mode", true},
    {"pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/drill.ngc", 0, "", false},
    {"pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/front.ngc", 0, "", false},
    {"pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/outline.ngc", 0, "", true},
    {"pcb2gcode/KeyboardControllerM102/KeyboardControllerM102Silkscreen_front.ngc", 0, "", false},
    {"pcb2gcode/backtrack/test-F.Cu-front-0.3mm.nc", 0, "", true},
    {"pcb2gcode/example_board/all.ngc", 0, "", true},
    {"pcb2gcode/example_board_al_custom_tiled/back.ngc", 2, "the G38.2 probe ends the compile", false},
    {"pcb2gcode/example_board_al_mach3/front.ngc", 174, "M40 probe log", false},
    {"pcb2gcode/example_board_al_mach4/front.ngc", 174, "M40 probe log", false},
    {"pcb2gcode/example_board_al_ngc/front.ngc", 2, "the G38.2 probe ends the compile", true},
    {"pcb2gcode/example_board_al_ngc_tiled/back.ngc", 2, "the G38.2 probe ends the compile", false},
    {"pcb2gcode/lift-mill/front.ngc", 0, "", false},
    {"pcb2gcode/milldrilldiatest/drill.ngc", 173, "G91.1 arc distance mode", false},
    {"pcb2gcode/milldrilldiatest/milldrill.ngc", 173, "G91.1 arc distance mode", false},
    {"pcb2gcode/multivibrator/back.ngc", 0, "", false},
    {"pcb2gcode/multivibrator/milldrill.ngc", 173, "G91.1 arc distance mode", false},
    {"pcb2gcode/multivibrator/outline.ngc", 0, "", false},
    {"pcb2gcode/multivibrator-clockwise/front.ngc", 0, "", false},
    {"pcb2gcode/multivibrator-clockwise/milldrill.ngc", 173, "G91.1 arc distance mode", false},
    {"pcb2gcode/multivibrator-extra-passes-two-isolators-tiles/milldrill.ngc", 173, "G91.1 arc distance mode",
     false},
    {"pcb2gcode/multivibrator-extra-passes-two-isolators-tiles-al/back.ngc", 2,
     "the G38.2 probe ends the compile", false},
    {"pcb2gcode/multivibrator_nom6/drill.ngc", 173, "G91.1 arc distance mode", false},
    {"pcb2gcode/multivibrator_pre_post_milling_gcode/back.ngc", 185, "free text 'preamble line1'", false},
    {"pcb2gcode/project-controller/milldrill.ngc", 173, "G91.1 arc distance mode", false},
    {"pcb2gcode/slots-milldrill-metric/milldrill.ngc", 173, "G91.1 arc distance mode", false},
    {"pcb2gcode/slots-with-drill-metric/drill.ngc", 173, "G91.1 arc distance mode", false},
    {"ugs/Gates_combined_R12.nc", 0, "", false},
    {"ugs/arc_rword_test.gcode", 0, "", false},
    {"ugs/circle_test.nc", 0, "", true},
    {"ugs/comments.gcode", 13, "';' comment", false},
    {"ugs/electric_turtle.nc", 0, "", false},
    {"ugs/g17-g18-g19.gcode", 82, "", false},
    {"ugs/mixing_units.nc", 82, "", true},
    {"ugs/no_spaces.gcode", 13, "';' comment", false},
    {"ugs/rotation.ngc", 0, "", false},
};

// Gives the number of the last line, counted from 1. A last line without a newline counts and a
// final newline adds none, so "G0\nG1" and "G0\nG1\n" both give 2.
int32_t LineCount(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    int32_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Returns a pointer into the static table, or null for a program with no row, which the full sweep
// reports as a failure.
const CorpusCase* FindCase(const std::string& relative) {
    for (const CorpusCase& c : Cases)
        if (relative == c.path)
            return &c;
    return nullptr;
}

// Interprets one program and holds its outcome against the row. The expectations are non-fatal, so
// after a mismatch the caller still goes on to the next program.
void CheckCase(const CorpusCase& c) {
    const fs::path path = CorpusRoot() / c.path;
    // Checked first because the driver answers a file it cannot open with a plain failure, which
    // would look like a wrong end code.
    if (!fs::exists(path)) {
        ADD_FAILURE() << "corpus file absent: " << path;
        return;
    }
    const Outcome o = Interpret(path);
    EXPECT_EQ(o.endCode, c.end) << c.path << " stopped at line " << o.line
                                << (*c.reason ? " (expected: " : "") << c.reason << (*c.reason ? ")" : "");
    // Error texts decode by subtraction, so "Error G432" would also give 0 and "Error G434" would
    // give 2. The driver's own result excludes those readings.
    if (c.end == 0 || c.end == 2) {
        EXPECT_EQ(o.runResult, 1) << c.path;
    }
    if (c.end == 82) {
        // The end-of-file status only counts as a clean end when it comes after the last line.
        EXPECT_EQ(o.line, LineCount(path)) << c.path;
    }
    // A probe or an error may stop a program before its first move, so a record is demanded only
    // from programs that run to their end.
    if (c.end == 0 || c.end == 82) {
        EXPECT_GT(o.records, 0u) << c.path;
    }
}

TEST(CorpusSample, RepresentativeProgramsEndAsExpected) {
    if (!fs::is_directory(CorpusRoot()))
        GTEST_SKIP() << "no corpus at " << CorpusRoot();
    for (const CorpusCase& c : Cases)
        if (c.sample)
            CheckCase(c);
}

// The whole corpus: ctest -L corpus-full (sets VK_GCODE_CORPUS_FULL).
TEST(CorpusFull, EveryProgramInterpretsWithoutCrashAndEndsAsExpected) {
    // Only the presence of the variable counts, so a value of 0 turns the sweep on as well.
    if (!std::getenv("VK_GCODE_CORPUS_FULL"))
        GTEST_SKIP() << "set VK_GCODE_CORPUS_FULL to sweep the whole corpus";
    const std::vector<fs::path> programs = AllCorpusPrograms();
    if (programs.empty())
        GTEST_SKIP() << "no corpus at " << CorpusRoot();
    for (const fs::path& p : programs) {
        // generic_string() writes forward slashes on every platform, as the paths in Cases do.
        const std::string relative = fs::relative(p, CorpusRoot()).generic_string();
        if (const CorpusCase* c = FindCase(relative)) {
            CheckCase(*c);
        } else {
            // An unlisted program is run as well: it still gets the crash and finite-value checks,
            // and the failure names the end code and line needed to write its row.
            const Outcome o = Interpret(p);
            ADD_FAILURE() << relative << " is not classified yet (end " << o.endCode << " at line " << o.line
                          << ")";
        }
    }
}
} // namespace
