/*
 * Finds the number format (units, zeros, digits) under which a drill file's holes land on the
 * board, and holds the tool rows and settings from which the file is finally read. The search
 * scores a fixed set of trial formats against the board box, preferably from the survey of one
 * read instead of a read for each trial. The fitting functions use it to correct a reader in
 * place, and only where the file leaves the format open. The model loads a file for a first guess,
 * lets detection or row edits change it, and then reads the file anew in Confirm. Sizes are held
 * in inches throughout and turned into millimetres for display.
 */
#include "formats/ExcellonImport.h"

#include "base/Files.h"
#include "base/KeyedArray.h"
#include "base/Language.h"
#include "base/Memory.h"
#include "base/Units.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The highest digit counts the model's format takes; they match the ranges DrillTrialAt produces,
// 0 to 5 integer and 1 to 6 decimal digits.
constexpr int32_t kMaxIntegerItem = 5;
constexpr int32_t kMaxDecimalItem = 6;

// The format must hold exactly one conversion for a double; text beyond 63 characters is cut.
std::string Printf(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// An empty path and a file that cannot be loaded both give an empty string, so callers cannot tell
// them from an empty file.
std::string FileText(const std::string& path) {
    char* block = nullptr;
    int32_t length = 0;
    if (path.empty() || !LoadFileToMemory(path, &block, &length))
        return {};
    // The text is copied out before the loaded block is released, and a negative length counts as
    // none.
    std::string text(block, size_t(std::max(length, 0)));
    MemFreeAndNull(&block);
    return text;
}

// The format both axes of a reader take from a trial or the controls; the digits stay as set
// whatever the file states.
void SetReaderFormat(ExcellonReader& r, bool inch, ZeroSuppression zero, bool absolute, int32_t ints,
                     int32_t decs, DrillFormatOrigin origin = DrillFormatOrigin::Given) {
    r.inch = inch ? 1 : 0;
    r.zeroMode = zero;
    r.absolute = absolute ? 1 : 0;
    r.integerDigitsX = r.integerDigitsY = ints;
    r.decimalDigitsX = r.decimalDigitsY = decs;
    // Units, digits and zeros get the same origin. FitToBoard searches only for items marked
    // Setting or Usual, so a format marked Given or Detected here is not taken as open later,
    // unless the parse marks it otherwise.
    r.origin = {origin, origin, origin};
}

std::vector<DrillDiameterEntry> BuildInchList() {
    std::vector<DrillDiameterEntry> list;
    for (const StandardSize& s : StandardSizeList())
        list.push_back({s.label, s.inch});
    return list;
}

// The millimetre list: the standard sizes, 0.05 mm steps up to 2 mm and 0.1 mm steps up to
// 3.1 mm. Of two sizes within 0.006 mm the one nearer a round metric size stays; the standard sizes
// keep their inch values.
std::vector<DrillDiameterEntry> BuildMetricList() {
    struct Size {
        double mm;
        double inch;
    };
    std::vector<Size> sizes;
    // Zero sizes are left out because "undef" is put at the head of the finished list. The
    // millimetres are rounded to 0.001 for sorting and labels only.
    for (const StandardSize& s : StandardSizeList())
        if (s.inch > 0)
            sizes.push_back({std::floor(s.inch * 25.4 * 1000 + 0.5) / 1000, s.inch});
    for (int32_t i = 2; i <= 40; ++i)
        sizes.push_back({i * 0.05, std::floor(i * 0.05 / 25.4 * 100000 + 0.5) / 100000});
    for (int32_t i = 21; i <= 31; ++i)
        sizes.push_back({i * 0.1, std::floor(i * 0.1 / 25.4 * 100000 + 0.5) / 100000});
    // Standard sizes first among equals, so they win a tie.
    std::stable_sort(sizes.begin(), sizes.end(), [](const Size& a, const Size& b) { return a.mm < b.mm; });
    // The distance from the nearest multiple of 0.05 mm, counted in such steps: 0.749 gives 0.02
    // and 0.75 gives 0.
    auto offRound = [](double mm) { return std::fabs(mm / 0.05 - std::floor(mm / 0.05 + 0.5)); };
    std::vector<Size> kept;
    for (const Size& s : sizes) {
        // The sizes are in rising order, so comparing with the last kept one is enough. A standard
        // 0.0295 in (0.749 mm) gives way to 0.75 mm, held as 0.02953 in. A standard 0.0315 in
        // (0.800 mm) ties with the 0.8 mm step and stays; the 1e-9 keeps rounding noise from
        // upsetting such ties.
        if (!kept.empty() && s.mm - kept.back().mm < 0.006) {
            if (offRound(s.mm) + 1e-9 < offRound(kept.back().mm))
                kept.back() = s;
            continue;
        }
        kept.push_back(s);
    }
    // Picking "undef" gives a row the diameter 0, which InsertRows later replaces with a
    // placeholder.
    std::vector<DrillDiameterEntry> list{{"undef", 0.0}};
    for (const Size& s : kept) {
        // The label carries thousandths of an inch in brackets, without a trailing ".0": "0.800 mm
        // (31.5)", but "0.813 mm (32)". SetRowDiameter finds an entry by this exact text.
        std::string mils = Printf("%.1f", s.inch * 1000);
        if (mils.ends_with(".0"))
            mils.resize(mils.size() - 2);
        list.push_back({Printf("%.3f mm (", s.mm) + mils + ")", s.inch});
    }
    return list;
}

} // namespace

// ---- format search ------------------------------------------------------------------------------

DrillFormatTrial DrillTrialAt(int32_t index) {
    // The index is a mixed-radix number: decimals change fastest, then integer digits, zeros and
    // units. Index 159 is 108 + 36 + 2 * 6 + 3, which gives inch, 'L' and 2.4. The order matters,
    // since ChooseDrillFormat lets the later of two equal trials win.
    DrillFormatTrial t;
    t.absolute = 1;
    t.decimalDigits = index % 6 + 1;
    t.integerDigits = index / 6 % 6;
    const int32_t zero = index / 36 % 3;
    t.zeroMode = zero == 0 ? 0 : zero == 1 ? 'L' : 'T';
    t.inch = index / 108 == 1 ? 1 : 0;
    return t;
}

// Reads the file once in the trial's format and writes the outcome back into the same trial.
// `file` and `report` are paths, not contents. The return value tells whether the parse succeeded;
// t.success also requires that the read was not left unfinished.
bool EvaluateDrillFormat(std::string_view file, std::string_view report, DrillFormatTrial& t,
                         DrillZeroSetReading zeroSet) {
    ExcellonReader r;
    r.Init(file, 0);
    r.zeroSetReading = zeroSet;
    if (!report.empty())
        r.ReadDrillReport(std::string(report).c_str());
    // Cleared before Open, so a trial whose file does not open scores as unusable.
    t.success = 0;
    if (!r.Open())
        return false;
    SetReaderFormat(r, t.inch != 0, t.zeroMode, t.absolute != 0, t.integerDigits, t.decimalDigits);
    const bool ok = r.Parse(1);
    r.Close();
    // The format is taken back from the reader because the file's own statements may have changed
    // what the trial set.
    t.absolute = r.absolute;
    // The units of the first numbers: those the format reads them in.
    t.inch = r.FirstUnitsInch();
    t.zeroMode = r.zeroMode;
    t.integerDigits = r.integerDigitsX;
    t.decimalDigits = r.decimalDigitsX;
    // Entries 4 to 7 are the extents of the hole centres, with Y negated. Turning the sign also
    // swaps the ends: centres from Y 1 to 3 are held as -3 and -1, so the minimum comes from entry
    // 7 and the maximum from entry 6.
    t.centreExtents[0] = r.holeExtents[4];
    t.centreExtents[1] = r.holeExtents[5];
    t.centreExtents[2] = -r.holeExtents[7];
    t.centreExtents[3] = -r.holeExtents[6];
    t.hits = r.hits() ? r.hits()->Count() : 0;
    t.longestDigitRun = r.longestDigitRun;
    t.success = ok && !r.unfinished ? 1 : 0;
    return ok;
}

// Lower is better and 0 is a perfect fit; -1 marks a trial that cannot be used.
double ScoreDrillFormat(const DrillFormatTrial& t, const DrillBoardBox& b) {
    if (!t.success)
        return -1;
    // Digits of the longest number that the format has no room for. Six digits read as 2.3 leave
    // one over and cost 10 points; a format with more digits than the longest number is ruled out.
    const int32_t d = t.longestDigitRun - (t.integerDigits + t.decimalDigits);
    if (d < 0)
        return -1;
    const double* e = t.centreExtents;
    // D measures how far the four edges of the hole field lie from the board's, and F and H are
    // the two diagonals. Holes filling a 4 by 3 board exactly score 0; the same field moved by 1
    // in X keeps its diagonal but has D = 1.414, so it scores 14.14.
    const double D = std::sqrt((e[0] - b.minX) * (e[0] - b.minX) + (e[1] - b.maxX) * (e[1] - b.maxX) +
                               (e[2] - b.minY) * (e[2] - b.minY) + (e[3] - b.maxY) * (e[3] - b.maxY));
    const double F = std::hypot(b.maxX - b.minX, b.maxY - b.minY);
    const double H = std::hypot(e[1] - e[0], e[3] - e[2]);
    return std::fabs(H - F) + 10 * D + 10.0 * d;
}

int32_t ChooseDrillFormat(std::span<const DrillFormatTrial> trials, const DrillBoardBox& box) {
    double best = 1e32;
    int32_t chosen = -1;
    for (size_t i = 0; i < trials.size(); ++i) {
        const double s = ScoreDrillFormat(trials[i], box);
        // With <= the last of several equal trials wins, so inch beats metric on a tie. A score
        // that is not a number fails both comparisons and is passed over.
        if (s >= 0 && s <= best) {
            best = s;
            chosen = int32_t(i);
        }
    }
    return chosen;
}

// Returns the index of the best trial, or -1 with `best` untouched when no trial can be used. The
// best trial is only the nearest one: callers that need the holes on the board must check its
// centres themselves.
int32_t SearchDrillFormat(const DrillCoordinateSurvey& survey, std::string_view file, std::string_view report,
                          const DrillBoardBox& box, DrillFormatTrial* best, DrillZeroSetReading zeroSet) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<DrillFormatTrial> trials;
    trials.reserve(kDrillFormatTrials);
    for (int32_t i = 0; i < kDrillFormatTrials; ++i)
        trials.push_back(DrillTrialAt(i));
    // When the survey can answer for the trials, the file is not read again; otherwise each trial
    // costs a full read.
    if (!SurveyDrillFormats(survey, trials))
        for (DrillFormatTrial& t : trials)
            EvaluateDrillFormat(file, report, t, zeroSet);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    LogPrintf("Drill Format Auto detect %i ms\n", int(ms));
    const int32_t chosen = ChooseDrillFormat(trials, box);
    if (chosen < 0)
        return -1;
    const DrillFormatTrial& t = trials[size_t(chosen)];
    // A zero mode of 0 is printed as the character '0', since %c would otherwise put a null
    // character into the log line.
    LogPrintf("BEST #%3i %i %c %c %i %i\n", chosen, t.absolute, t.inch ? 'i' : 'm',
              t.zeroMode ? t.zeroMode : '0', t.integerDigits, t.decimalDigits);
    if (best)
        *best = t;
    return chosen;
}

namespace {

// One strict read of the file, whose survey stands for every trial.
DrillCoordinateSurvey SurveyDrillFile(std::string_view file, std::string_view report,
                                      DrillZeroSetReading zeroSet = DrillZeroSetReading::FromSetZero) {
    ExcellonReader r;
    r.Init(file, 0);
    r.zeroSetReading = zeroSet;
    if (!report.empty())
        r.ReadDrillReport(std::string(report).c_str());
    if (!r.Open())
        return {};
    // Which format is used here does not matter, as the survey records what was written rather
    // than where it lands; the first trial simply serves.
    const DrillFormatTrial any = DrillTrialAt(0);
    SetReaderFormat(r, any.inch != 0, any.zeroMode, true, any.integerDigits, any.decimalDigits);
    r.Parse(1);
    r.Close();
    return r.survey;
}

// Expects minimum X, maximum X, minimum Y, maximum Y. The margin is 5% of the board's diagonal but
// at least 0.1: a 4 by 3 board allows 0.25, a 1 by 1 board 0.1.
bool CentresOnBoard(const double* e, const DrillBoardBox& box) {
    const double margin = std::max(0.1, 0.05 * std::hypot(box.maxX - box.minX, box.maxY - box.minY));
    return e[0] >= box.minX - margin && e[1] <= box.maxX + margin && e[2] >= box.minY - margin &&
           e[3] <= box.maxY + margin;
}

} // namespace

// For callers without a reader at hand: it makes the one surveying read itself and then searches.
int32_t AutoDetectDrillFormat(std::string_view file, std::string_view report, const DrillBoardBox& box,
                              DrillFormatTrial* best) {
    DrillCoordinateSurvey survey = SurveyDrillFile(file, report);
    if (!survey.complete)
        survey.summable = false; // the file did not open: every trial says so
    return SearchDrillFormat(survey, file, report, box, best);
}

// No holes, or a box without area, count as on the board: there is nothing to judge by, and
// FitToBoard then leaves the format alone.
bool DrillHitsOnBoard(const ExcellonReader& r, const DrillBoardBox& box) {
    if (!r.HasHits() || !(box.maxX > box.minX && box.maxY > box.minY))
        return true;
    const double* e = r.holeExtents; // centres, Y as in the file
    const double centres[4] = {e[4], e[5], -e[7], -e[6]};
    return CentresOnBoard(centres, box);
}

namespace {

// The file read again with the trial's format (what the rescale of the read holes stands for).
bool ReadWithFormat(ExcellonReader& r, const DrillFormatTrial& best) {
    // Both the report name and the format are put in place between Init and Load, so that Load
    // runs with them.
    const std::string report = r.reportName;
    r.Init(r.fileName, 0);
    r.reportName = report;
    SetReaderFormat(r, best.inch != 0, best.zeroMode, best.absolute != 0, best.integerDigits,
                    best.decimalDigits, DrillFormatOrigin::Detected);
    return r.Load();
}

// The search on what a read of the file saw, and the read again with the format that puts the
// holes on the board; the reader is left as it was when no format does.
DrillBoardFit SearchAndReadAgain(ExcellonReader& r, const DrillBoardBox& box) {
    // The read the import made stands for every trial when it got through the file; the format
    // changes only where the holes' written numbers land, not which numbers are read.
    DrillCoordinateSurvey fresh;
    // The reference points either into the reader or at `fresh`, which is declared outside the
    // expression so that it outlives the search. The reader must not be initialised again while
    // the survey is in use.
    const DrillCoordinateSurvey& survey =
        DrillSurveyStandsForReads(r.survey)
            ? r.survey
            : (fresh = SurveyDrillFile(r.fileName, r.reportName, r.zeroSetReading));
    DrillFormatTrial best;
    // The search returns the nearest format even when it is a poor one, so its holes are checked
    // against the board before the reader is touched.
    if (SearchDrillFormat(survey, r.fileName, r.reportName, box, &best, r.zeroSetReading) < 0 ||
        best.hits == 0 || !CentresOnBoard(best.centreExtents, box))
        return DrillBoardFit::Missed;
    // A format shorter than the longest number would leave that number out of the reading.
    if (best.longestDigitRun != best.integerDigits + best.decimalDigits)
        return DrillBoardFit::Missed;
    // The holes read already take the format without another read of the file, where they can.
    if (r.RescaleToFormat(best.inch != 0, best.zeroMode, best.integerDigits, best.decimalDigits))
        return DrillBoardFit::Fitted;
    // The costlier way, for holes that cannot be rescaled from what the first read kept.
    return ReadWithFormat(r, best) ? DrillBoardFit::Fitted : DrillBoardFit::Missed;
}

// The holes after a zero set, read the other ways other readers take it: true when one of them
// puts the holes on the board, and the reader takes that reading; else the reader stays. The
// parse already placed the holes each way: the hits move by the zeros they hold, or, where they
// cannot, the file is read that way.
bool ReadZeroSetToBoard(ExcellonReader& r, const DrillBoardBox& box) {
    // Only the default reading is questioned, so a reader already moved to another one is not
    // moved again.
    if (r.zeroSetReading != DrillZeroSetReading::FromSetZero)
        return false;
    // The order must match r.zeroSetCentres, where entry 0 holds the centres for Subtracted and
    // entry 1 those for AsWritten. It is also the order of preference: the first reading that fits
    // is final, even if taking it then yields no tools or holes.
    const DrillZeroSetReading readings[] = {DrillZeroSetReading::Subtracted, DrillZeroSetReading::AsWritten};
    for (size_t k = 0; k < std::size(readings); ++k) {
        const double* c = r.zeroSetCentres[k];
        const double centres[4] = {c[0], c[1], -c[3], -c[2]};
        if (!CentresOnBoard(centres, box))
            continue;
        if (r.TakeZeroSetReading(readings[k]))
            return r.HasToolsAndHits();
        // The names are copied first because Init sets the reader up anew; the reading has to be
        // set after Init and before Load.
        const std::string file = r.fileName, report = r.reportName;
        r.Init(file, 0);
        r.reportName = report;
        r.zeroSetReading = readings[k];
        return r.Load() && r.HasToolsAndHits();
    }
    return false;
}

// Setting and Usual mark digits that came from defaults, not from the file, so the search may
// change them.
bool DigitsOpen(const ExcellonReader& r) {
    return r.origin.digits == DrillFormatOrigin::Setting || r.origin.digits == DrillFormatOrigin::Usual;
}

} // namespace

namespace {

uint8_t SurveyUnits(int32_t inch) {
    return inch ? DrillCoordinateSurvey::kInch : DrillCoordinateSurvey::kMetric;
}

// Anything other than 'L', including 0, counts as trailing zeros kept.
uint8_t SurveyZeros(int32_t zeros) {
    return zeros == 'L' ? DrillCoordinateSurvey::kLeadingOmitted : DrillCoordinateSurvey::kTrailingKept;
}

// True when the centres lie on the board within a tenth of its size of one of its corners.
bool InACorner(const double* c, const DrillBoardBox& box) {
    // On a 4 by 3 board at the origin the corner is 0.4 by 0.3. Holes read ten times too small
    // fall into it, which is why holes on the board can still point to a wrong format.
    const double w = (box.maxX - box.minX) / 10, h = (box.maxY - box.minY) / 10;
    return CentresOnBoard(c, box) && (c[1] <= box.minX + w || c[0] >= box.maxX - w) &&
           (c[3] <= box.minY + h || c[2] >= box.maxY - h);
}

// Where the commands contradict the format comment and the holes as read gather in a corner of
// the board or miss it, while the comment's reading puts them across it: the note says so.
void NoteWhereTheCommentFits(ExcellonReader& r, const DrillBoardBox& box) {
    // Adds text to a note and leaves the holes and the format as they are. Mirrored readers are
    // passed over, as are those without holes or a board to compare.
    const DrillFormatComment& c = r.formatComment;
    if (!c.Disagrees() || r.mirrorX || r.mirrorY || !r.HasHits() ||
        !(box.maxX > box.minX && box.maxY > box.minY))
        return;
    const double* e = r.holeExtents; // centres, Y as in the file
    const double asRead[4] = {e[4], e[5], -e[7], -e[6]};
    const bool onBoard = CentresOnBoard(asRead, box);
    // Holes spread across the board give no reason to doubt the commands.
    if (onBoard && !InACorner(asRead, box))
        return;
    DrillFormatTrial t;
    // A negative field means that the comment does not state it; the reader's own value then
    // stands in.
    t.inch = c.inch >= 0 ? uint8_t(c.inch) : r.inch;
    t.zeroMode = c.zeros >= 0 ? ZeroSuppression(c.zeros) : r.zeroMode;
    t.integerDigits = c.ints >= 0 ? c.ints : r.integerDigitsX;
    t.decimalDigits = c.decs >= 0 ? c.decs : r.decimalDigitsX;
    using S = DrillCoordinateSurvey;
    // Units or zeros that no command set are passed as open, so the survey is not asked to restate
    // numbers from a command that was never given.
    const uint8_t fromUnits = c.commandInch >= 0 ? SurveyUnits(c.commandInch) : S::kOpen,
                  fromZeros = c.commandZeros >= 0 ? SurveyZeros(c.commandZeros) : S::kOpen;
    // The comment is mentioned only if its reading has holes, puts them on the board and keeps
    // them out of a corner; otherwise it explains the misfit no better.
    if (!SurveyDrillFormatRestated(r.survey, fromUnits, SurveyUnits(t.inch), fromZeros,
                                   SurveyZeros(t.zeroMode), t) ||
        t.hits == 0 || !CentresOnBoard(t.centreExtents, box) || InACorner(t.centreExtents, box))
        return;
    r.AddToFormatCommentNote(
        onBoard ? "; so read, the holes gather in a corner of the board: the comment's reading "
                  "spreads them across it"
                : "; so read, the holes miss the board: the comment's reading puts them on it");
}

// The cheap checks come first and the search last, as it may replace the whole format. Holes
// already on the board end the matter, however the format was arrived at.
DrillBoardFit FitToBoard(ExcellonReader& r, const DrillBoardBox& box) {
    if (DrillHitsOnBoard(r, box))
        return DrillBoardFit::OnBoard;
    // Readers differ on a zero set: the board settles it where the format's reading misses it.
    if (r.zeroSetMoves && !r.mirrorX && !r.mirrorY && ReadZeroSetToBoard(r, box))
        return DrillBoardFit::OnBoard;
    // A format the file states in full is kept: the operator hears that the holes miss the board.
    const auto open = [](DrillFormatOrigin o) {
        return o == DrillFormatOrigin::Setting || o == DrillFormatOrigin::Usual;
    };
    // One open item is enough to go on to the search.
    if (!open(r.origin.units) && !DigitsOpen(r) && !open(r.origin.zeros))
        return DrillBoardFit::Missed;
    // The trials are read without a mirror, so their centres could not be set against those of a
    // mirrored reader.
    if (r.mirrorX || r.mirrorY)
        return DrillBoardFit::Missed;
    return SearchAndReadAgain(r, box);
}

} // namespace

// After a fit the format comes from the board, so the comment is not weighed against it. It is
// weighed when the holes were already on the board too, since they may be crowded into a corner.
DrillBoardFit FitDrillFormatToBoard(ExcellonReader& r, const DrillBoardBox& box) {
    const DrillBoardFit fit = FitToBoard(r, box);
    if (fit != DrillBoardFit::Fitted)
        NoteWhereTheCommentFits(r, box);
    return fit;
}

// Used when numbers are longer than the digits allow, whether or not the holes already land on the
// board. False means that no better format was applied.
bool FitLongNumbersToBoard(ExcellonReader& r, const DrillBoardBox& box) {
    if (!r.DigitsOverflowed() || !DigitsOpen(r) || r.mirrorX || r.mirrorY ||
        !(box.maxX > box.minX && box.maxY > box.minY))
        return false;
    return SearchAndReadAgain(r, box) == DrillBoardFit::Fitted;
}

// ---- tables -------------------------------------------------------------------------------------

const std::vector<DrillDiameterEntry>& DrillDiameterList(bool metric) {
    // Both lists are built on the first call and live as long as the program, so callers may keep
    // the reference.
    static const std::vector<DrillDiameterEntry> inch = BuildInchList();
    static const std::vector<DrillDiameterEntry> mm = BuildMetricList();
    return metric ? mm : inch;
}

// The only link between the texts shown and the kinds stored: SetRowType looks up by text and
// CellText by kind.
std::span<const DrillTypeEntry> DrillTypeTable() {
    static constexpr std::array<DrillTypeEntry, 2> table = {
        {{"Drill bit", kDrillBitKind}, {"Router", kRouterKind}}};
    return table;
}

// ---- the model ----------------------------------------------------------------------------------

ExcellonImportModel::ExcellonImportModel(std::string fileName, std::string reportName,
                                         const ExcellonReader* initial, const DrillBoardBox* boardBox,
                                         bool automatic)
    : fileName_(std::move(fileName)), reportName_(std::move(reportName)), automatic_(automatic) {
    // The board box is copied and the initial reader is only read from, so neither has to outlive
    // the constructor.
    folder_ = ExtractFolderFromPath(fileName_);
    if (boardBox) {
        boxGiven_ = true;
        box_ = *boardBox;
    }
    initialGiven_ = initial != nullptr;
    // Row 0 stands for the heading and tools start at row 1. RowsFromTools keeps the first row and
    // replaces those after it.
    rows_.assign(2, DrillTool{});
    LoadFile();
    // Comes after LoadFile so that the caller's reader overrides the guess made from the file.
    if (initial) {
        FormatFromReader(*initial);
        RowsFromTools(initial->tools());
    }
}

// Digit counts outside the selectable range leave the former choice in place, and a zero mode
// other than 'T' or 'L' becomes 0. The units are those of the first numbers, because a file may
// switch them later.
void ExcellonImportModel::FormatFromReader(const ExcellonReader& r) {
    format.inch = r.FirstUnitsInch();
    format.zeroMode = r.zeroMode == 'T' || r.zeroMode == 'L' ? r.zeroMode : 0;
    format.absolute = r.absolute != 0;
    format.mirrorX = r.mirrorX != 0;
    format.mirrorY = r.mirrorY != 0;
    if (r.integerDigitsX >= 0 && r.integerDigitsX <= kMaxIntegerItem)
        format.integerDigits = r.integerDigitsX;
    if (r.decimalDigitsX >= 0 && r.decimalDigitsX <= kMaxDecimalItem)
        format.decimalDigits = r.decimalDigitsX;
}

void ExcellonImportModel::RowsFromTools(const KeyedArray* tools) {
    // Without a tool list only the heading row is left.
    rows_.resize(1);
    if (tools == nullptr)
        return;
    for (int32_t i = 0; i < tools->Count(); ++i) {
        DrillTool t{};
        tools->GetAt(i, &t);
        // The line that defined the tool serves as its first comment; the last byte is set to zero
        // so the text ends within the field.
        std::memcpy(t.comment, t.sourceText, sizeof t.sourceText);
        t.comment[sizeof t.comment - 1] = 0;
        // Only tools with neither an edited size nor a kind get these defaults, so earlier choices
        // survive a rebuild of the rows.
        if (t.editedDiameter <= 0 && t.toolKind == 0) {
            t.editedDiameter = t.diameter;
            t.toolKind = kDrillBitKind;
        }
        rows_.push_back(t);
    }
}

// The fifth column, Z depth, appears as soon as one tool has such a depth.
void ExcellonImportModel::UpdateColumns() {
    columns_ = 4;
    for (size_t i = 1; i < rows_.size(); ++i)
        if (rows_[i].zDepthPresent)
            columns_ = 5;
}

// The report is read before the file is parsed, so the sizes it gives are known when the file's
// own tool definitions come up. The digit guesses at the end change only `format`; the holes
// already read stay as they are until Confirm.
void ExcellonImportModel::LoadFile() {
    reader_ = std::make_unique<ExcellonReader>();
    reader_->Init(fileName_, 0);
    reportPageVisible = !reportName_.empty() && FileExists(reportName_);
    if (!reportName_.empty())
        reader_->ReadDrillReport(reportName_.c_str());
    if (reader_->Open()) {
        reader_->Parse(1);
        reader_->Close();
    }
    RowsFromTools(reader_->tools());
    UpdateColumns();
    FormatFromReader(*reader_);
    const int32_t h = reader_->longestDigitRun;
    const double* e = reader_->holeExtents;
    // Six digits against a reader set to 2.3 suggest 2.4. Runs outside 4 to 7 digits are left to
    // the reader's own format.
    if (h >= 4 && h <= 7 && h > reader_->integerDigitsX + reader_->decimalDigitsX) {
        // More digits than the format holds: most such files are 2.n with the rest decimals.
        format.integerDigits = 2;
        format.decimalDigits = std::min(h - 2, kMaxDecimalItem);
    } else if (e[1] - e[0] > 12.0 || e[3] - e[2] > 16.0) {
        // A field wider than 12 or higher than 16 inches is taken as a sign of one decimal too
        // few; 2.3 then becomes 2.4.
        format.decimalDigits = std::min(reader_->decimalDigitsX + 1, kMaxDecimalItem);
    }
    drillText = FileText(fileName_);
    reportText = reportPageVisible ? FileText(reportName_) : std::string();
}

void ExcellonImportModel::InsertRows(ExcellonReader& r) const {
    for (size_t i = 1; i < rows_.size(); ++i) {
        DrillTool t = rows_[i];
        // A tool without a size gets a tiny one that differs by number, such as 0.00004 for tool
        // 3, so it is neither zero nor equal to another tool's placeholder. Only the copy is
        // changed; the row keeps its 0.
        if (t.diameter == 0)
            t.diameter = (t.toolNumber + 1) * 0.00001;
        // Tools are keyed by number plus one, the same rule the reader uses for its lookups.
        r.tools()->Insert(uint64_t(t.toolNumber) + 1, &t);
    }
}

// Rebuilds the rows by reading the file in the trial's format. If the file cannot be opened, the
// format and the rows stay as they were.
void ExcellonImportModel::ApplyFormat(const DrillFormatTrial& trial) {
    ExcellonReader scratch;
    scratch.Init(fileName_, 0);
    if (!reportName_.empty())
        scratch.ReadDrillReport(reportName_.c_str());
    if (!scratch.Open())
        return;
    if (format.inch != (trial.inch != 0)) {
        // The rows were read under the other unit.
        format.inch = trial.inch != 0;
        // Row sizes are in inches, so a 0.8 read as millimetres is held as 0.0315. If the file
        // turns out to be in inches, multiplying by 25.4 restores 0.8; the other way round it is
        // divided.
        for (size_t i = 1; i < rows_.size(); ++i)
            rows_[i].diameter = format.inch ? rows_[i].diameter * 25.4 : rows_[i].diameter / 25.4;
    }
    format.zeroMode = trial.zeroMode;
    format.absolute = trial.absolute != 0;
    if (trial.integerDigits >= 0)
        format.integerDigits = std::min(trial.integerDigits, kMaxIntegerItem);
    if (trial.decimalDigits >= 0)
        format.decimalDigits = std::min(trial.decimalDigits, kMaxDecimalItem);
    for (size_t i = 1; i < rows_.size(); ++i)
        rows_[i].editedDiameter = rows_[i].diameter;
    // The reader gets the trial's digits as they are, while the model's format is held to the
    // selectable range.
    SetReaderFormat(scratch, trial.inch != 0, trial.zeroMode, trial.absolute != 0, trial.integerDigits,
                    trial.decimalDigits);
    // The rows must go in before Parse so that their sizes stand when the file defines the same
    // tools. Afterwards the rows are taken back from the reader, and their number may have
    // changed.
    InsertRows(scratch);
    scratch.Parse(1);
    scratch.Close();
    RowsFromTools(scratch.tools());
    UpdateColumns();
}

// Needs a board box to judge by. False means that nothing was changed.
bool ExcellonImportModel::AutoDetect() {
    DrillFormatTrial best;
    if (!boxGiven_)
        return false;
    // The model's reader has read the file already; its survey stands for every trial.
    const int32_t chosen = reader_ && DrillSurveyStandsForReads(reader_->survey)
                               ? SearchDrillFormat(reader_->survey, fileName_, reportName_, box_, &best)
                               : AutoDetectDrillFormat(fileName_, reportName_, box_, &best);
    if (chosen < 0)
        return false;
    ApplyFormat(best);
    return true;
}

// Makes the final read with the format, mirrors and rows as they now stand. The former reader is
// destroyed, so pointers to its tools or holes no longer hold, even when the new read fails.
bool ExcellonImportModel::Confirm() {
    reader_ = std::make_unique<ExcellonReader>();
    reader_->Init(fileName_, 0);
    if (!reportName_.empty())
        reader_->ReadDrillReport(reportName_.c_str());
    // Cleared before Open, so an earlier success does not outlast a file that no longer opens.
    result = 0;
    if (!reader_->Open())
        return false;
    SetReaderFormat(*reader_, format.inch, format.zeroMode, format.absolute, format.integerDigits,
                    format.decimalDigits);
    reader_->mirrorX = format.mirrorX ? 1 : 0;
    reader_->mirrorY = format.mirrorY ? 1 : 0;
    InsertRows(*reader_);
    result = reader_->Parse(0) ? 1 : 0;
    reader_->Close();
    return result != 0;
}

// True means that the automatic import ran, not that it succeeded: the outcome is in `result`. If
// detection finds nothing, Confirm still reads the file in the format LoadFile chose.
bool ExcellonImportModel::RunAutoImport() {
    if (!automatic_ || !reader_ || reader_->unfinished)
        return false;
    AutoDetect();
    Confirm();
    return true;
}

bool ExcellonImportModel::ReadReport(const std::string& path) {
    if (!reader_ || folder_.empty())
        return false;
    reportName_ = path;
    const bool defined = reader_->ReadDrillReport(path.c_str());
    reportText = FileText(path);
    reportPageVisible = true;
    // The row count includes the heading, hence the + 1. Rows are rebuilt only when the tools
    // still match them in number; otherwise they stay as they are.
    if (defined && reader_->tools() && reader_->tools()->Count() + 1 == RowCount())
        RowsFromTools(reader_->tools());
    return defined;
}

// ---- rows ---------------------------------------------------------------------------------------

void ExcellonImportModel::SetRowDiameter(int32_t row, const std::string& text) {
    if (row < 1 || row >= RowCount())
        return;
    double value = -1;
    // A listed text gives its exact inch value, with no loss from the rounded label. The start
    // value of -1 tells "not found" from "undef", which is a valid 0.
    for (const DrillDiameterEntry& e : DrillDiameterList(IsMetricDisplay()))
        if (e.text == text) {
            value = e.inch;
            break;
        }
    if (value < 0) {
        // Typed text is read in the file's units, not those of the display; text that is not a
        // number gives 0.
        value = std::strtod(text.c_str(), nullptr);
        if (!format.inch)
            value /= 25.4;
        if (value < 0)
            value = 0;
        // Sizes from 8 inches up are taken as thousandths: 32 typed in an inch format becomes
        // 0.032.
        if (value > 7.99999999)
            value /= 1000; // thousandths of an inch
    }
    rows_[size_t(row)].diameter = rows_[size_t(row)].editedDiameter = value;
}

void ExcellonImportModel::SetRowType(int32_t row, const std::string& text) {
    if (row < 1 || row >= RowCount())
        return;
    for (const DrillTypeEntry& e : DrillTypeTable())
        if (text == e.text) {
            rows_[size_t(row)].toolKind = e.kind;
            // A text outside the table falls through and leaves the row's kind as it was.
            return;
        }
}

void ExcellonImportModel::SetRowComment(int32_t row, const std::string& text) {
    if (row < 1 || row >= RowCount())
        return;
    std::string c = text.substr(0, 255);
    std::replace(c.begin(), c.end(), '(', ' ');
    std::replace(c.begin(), c.end(), ')', ' ');
    DrillTool& t = rows_[size_t(row)];
    // Clearing the whole field first removes the rest of a longer old comment and supplies the
    // terminator, since the copy below brings none. The cut at 255 characters leaves room for it.
    std::memset(t.comment, 0, sizeof t.comment);
    std::memcpy(t.comment, c.data(), c.size());
}

void ExcellonImportModel::SetRowZ(int32_t row, const std::string& text) {
    if (row < 1 || row >= RowCount())
        return;
    const std::string head = text.substr(0, 14);
    // Limited to -1 to 1, and text that is not a number gives 0. Whether the row has a depth at
    // all is not changed here, so CellText shows the value only if zDepthPresent is already set.
    rows_[size_t(row)].zDepth = std::clamp(std::strtod(head.c_str(), nullptr), -1.0, 1.0);
}

std::string ExcellonImportModel::DiameterText(int32_t row) const {
    const double d = rows_[size_t(row)].editedDiameter;
    if (format.inch)
        return Printf("%.4f", std::floor(d * 10000 + 0.5) / 10000);
    return Printf("%.3f mm", std::floor(d * 25.4 * 1000 + 0.5) / 1000);
}

std::string ExcellonImportModel::CellText(int32_t row, int32_t column) const {
    // Row 0 and rows out of range give the first heading line, so the row can be used as an index
    // below.
    if (row <= 0 || row >= RowCount())
        return HeaderText(column, 0);
    const DrillTool& t = rows_[size_t(row)];
    switch (column) {
    case 0:
        return " #" + std::to_string(row);
    case 1:
        return DiameterText(row);
    case 2:
        // A tool with a Z depth shows no type.
        if (!t.zDepthPresent)
            for (const DrillTypeEntry& e : DrillTypeTable())
                if (e.kind == t.toolKind)
                    return e.text;
        return {};
    case 3:
        return std::string(t.comment, strnlen(t.comment, sizeof t.comment));
    case 4:
        return t.zDepthPresent ? Printf("%.4f", t.zDepth) : std::string();
    default:
        return {};
    }
}

std::string ExcellonImportModel::HeaderText(int32_t column, int32_t line) const {
    switch (column) {
    case 1:
        if (line == 0)
            return TranslateText("[S234]", "Hole");
        // Inches are named only when both the display and the file's format use them, whereas the
        // Z column below follows the display alone.
        return IsMetricDisplay() || !format.inch ? TranslateText("[S219]", "[mm]")
                                                 : TranslateText("[S217]", "[in]");
    case 2:
        return line == 0 ? TranslateText("[S222]", "Type") : std::string();
    case 3:
        return line == 0 ? TranslateText("[S231]", "Comment") : std::string();
    case 4:
        if (line == 0)
            return TranslateText("[S235]", "Z depth");
        return IsMetricDisplay() ? TranslateText("[S216]", "[mm]") : TranslateText("[S217]", "[in]");
    default:
        return {};
    }
}
