#include "formats/Excellon.h"
#include "formats/DistanceMode.h"
#include "formats/ExcellonBodyCodes.h"
#include "formats/ExcellonDetail.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/TextTime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int32_t kHitGrowth = 500;
constexpr int32_t kToolGrowth = 20;

// Decimal value truncated toward zero; values not strictly inside the int32 margin are invalid.
int32_t ToInt(double v) {
    if (!(v > -2147483640.0 && v < 2147483640.0))
        return ExcellonInvalidNumber;
    return static_cast<int32_t>(v);
}

bool IsNumberChar(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

ExcellonImportDefaults g_defaults;

} // namespace

ExcellonImportDefaults& GetExcellonImportDefaults() {
    return g_defaults;
}

void LoadExcellonImportSettings() {
    auto& d = g_defaults;
    d.integerDigits = ClampDigits(ReadMainIniInt("ExcellonImport", "Ints", d.integerDigits));
    d.decimalDigits = ClampDigits(ReadMainIniInt("ExcellonImport", "Decs", d.decimalDigits));
    const int zero = ReadMainIniInt("ExcellonImport", "ZOF", d.zeroMode);
    d.zeroMode = (zero == 'L' || zero == 'T') ? ZeroSuppression(zero) : 0;
    d.inch = ReadMainIniInt("ExcellonImport", "Inches", d.inch ? 1 : 0) != 0;
    d.absolute = ReadMainIniInt("ExcellonImport", "Abs", d.absolute ? 1 : 0) != 0;
}

void SaveExcellonImportSettings() {
    const auto& d = g_defaults;
    WriteMainIniInt("ExcellonImport", "Ints", d.integerDigits);
    WriteMainIniInt("ExcellonImport", "Decs", d.decimalDigits);
    WriteMainIniInt("ExcellonImport", "ZOF", d.zeroMode);
    WriteMainIniInt("ExcellonImport", "Inches", d.inch ? 1 : 0);
    WriteMainIniInt("ExcellonImport", "Abs", d.absolute ? 1 : 0);
}

void RememberExcellonFormat(const ExcellonReader* r) {
    if (!r)
        return;
    g_defaults.inch = r->inch != 0;
    g_defaults.integerDigits = ClampDigits(r->integerDigitsX);
    g_defaults.decimalDigits = ClampDigits(r->decimalDigitsX);
    g_defaults.absolute = r->absolute != 0;
    g_defaults.zeroMode = r->zeroMode;
}

// ---- set-up ------------------------------------------------------------------------------------

void ExcellonReader::Init(std::string_view name, int flags) {
    Release();
    Reset();
    fileName = std::string(name.substr(0, 260));
    reportName.clear();
    mirrorX = (flags & 1) ? 1 : 0;
    mirrorY = (flags & 2) ? 1 : 0;
    excluded = 0;
    spareA = spareB = 0.0;
    const auto& d = g_defaults;
    integerDigitsX = integerDigitsY = ClampDigits(d.integerDigits);
    decimalDigitsX = decimalDigitsY = ClampDigits(d.decimalDigits);
    zeroMode = d.zeroMode;
    inch = d.inch ? 1 : 0;
    absolute = d.absolute ? 1 : 0;
    origin = DrillFormatOrigins{};
    hitList_ = std::make_unique<KeyedArray>(uint32_t(sizeof(DrillHit)), 1, kHitGrowth);
    toolList_ = std::make_unique<KeyedArray>(uint32_t(sizeof(DrillTool)), 1, kToolGrowth);
}

void ExcellonReader::Reset() {
    line.clear();
    cursor = 0;
    word.clear();
    scaleX = scaleY = 1.0;
    offsetX = offsetY = 0.0;
    zeroMode = 0;
    decimalDigitsX = decimalDigitsY = integerDigitsX = integerDigitsY = 0;
    absolute = inch = 0;
    accumulatedX = accumulatedY = 0.0;
    unfinished = strict = 0;
    std::fill(std::begin(holeExtents), std::end(holeExtents), 0.0);
    longestDigitRun = -1;
    mirrorX = mirrorY = 0;
    origin = DrillFormatOrigins{};
    impliedCoordinates = pointCoordinates = 0;
    // The owner releases the lists before a reset; whatever is left is freed here, not leaked.
    hitList_.reset();
    toolList_.reset();
}

void ExcellonReader::Release() {
    Close();
    hitList_.reset();
    toolList_.reset();
}

bool ExcellonReader::HasToolsAndHits() const {
    return hitList_ && toolList_ && hitList_->Count() > 0 && toolList_->Count() > 0;
}

bool ExcellonReader::HasHits() const {
    return hitList_ && hitList_->Count() > 0;
}

bool ExcellonReader::HasTools() const {
    return toolList_ && toolList_->Count() > 0;
}

bool ExcellonReader::Open() {
    Close();
    const std::string path(StripFileUrl(fileName));
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        LogPrintf("cannot open input file '%s'\n", fileName.c_str());
        errorText = "the file cannot be opened";
        return false;
    }
    LogPrintf("  processing: '%s'\n", fileName.c_str());
    return true;
}

void ExcellonReader::Close() {
    file_.reset();
}

// ---- scanning ----------------------------------------------------------------------------------

bool ExcellonReader::ReadLineFrom(std::FILE* f, bool dropBlanks, bool* atEnd) {
    line.clear();
    cursor = 0;
    *atEnd = false;
    overlong_ = false;
    longComment_ = false;
    ++lineNumber_;
    bool readAny = false;
    for (;;) {
        const int c = std::getc(f);
        if (c == EOF) {
            if (!readAny)
                *atEnd = true;
            return readAny;
        }
        readAny = true;
        if (c == '\n')
            return true;
        if (c == '\r' || (dropBlanks && c == ' '))
            continue;
        // A comment too long for a line says nothing the read needs: it is passed, named.
        if (int32_t(line.size()) >= ExcellonMaxLine && line[0] == ';') {
            int next = 0;
            while ((next = std::getc(f)) != EOF && next != '\n') {
            }
            line.clear();
            longComment_ = true;
            return true;
        }
        if (int32_t(line.size()) >= ExcellonMaxLine) {
            LogPrintf("data block exceeded limit. Probably not a Drill file\n");
            line.clear();
            *atEnd = true;
            overlong_ = true;
            return false;
        }
        line.push_back(char(c));
    }
}

bool ExcellonReader::ReadLine(bool dropBlanks) {
    if (!file_)
        return true;
    bool atEnd = false;
    const bool got = ReadLineFrom(file_.get(), dropBlanks, &atEnd);
    // True when nothing more was read: the end of the file with an empty line, or a discarded line.
    return atEnd || (!got && line.empty());
}

char ExcellonReader::NextChar() {
    if (cursor >= int32_t(line.size()))
        return 0;
    return line[size_t(cursor++)];
}

double ExcellonReader::ReadRealToken() {
    std::string text;
    while (cursor < int32_t(line.size()) && IsNumberChar(line[size_t(cursor)]) && text.size() < 35)
        text.push_back(line[size_t(cursor++)]);
    return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
}

int32_t ExcellonReader::ReadIntToken() {
    return ToInt(ReadRealToken());
}

int32_t ExcellonReader::ReadDigitToken() {
    int64_t v = 0;
    int n = 0;
    while (cursor < int32_t(line.size()) && std::isdigit(static_cast<unsigned char>(line[size_t(cursor)])) &&
           n < 28) {
        v = std::min<int64_t>(v * 10 + (line[size_t(cursor++)] - '0'), ExcellonInvalidNumber);
        ++n;
    }
    return int32_t(v);
}

const std::string& ExcellonReader::ReadWord() {
    word.clear();
    while (cursor < int32_t(line.size()) && line[size_t(cursor)] != '*' && line[size_t(cursor)] != ',') {
        if (word.size() < 255)
            word.push_back(line[size_t(cursor)]);
        ++cursor;
    }
    return word;
}

bool ExcellonReader::LineContains(std::string_view text, bool matchCase) const {
    return FindTextEnd(line, text, matchCase) >= 0;
}

double ExcellonReader::ReadCoordinate(int axis, bool noAccumulate) {
    SurveyCoordinate(axis);
    double sign = 1.0;
    if (cursor < int32_t(line.size()) && line[size_t(cursor)] == '-') {
        sign = -1.0;
        ++cursor;
    } else if (cursor < int32_t(line.size()) && line[size_t(cursor)] == '+') {
        ++cursor;
    }
    const int32_t ints = ClampDigits(axis == 0 ? integerDigitsX : integerDigitsY);
    const int32_t decs = ClampDigits(axis == 0 ? decimalDigitsX : decimalDigitsY);
    const int32_t total = ints + decs;
    // Whether every number of the parse is read with one format (a rescale to another needs it).
    if (const ReadFormat now{ints, decs, zeroMode, inch}; readFormat_.ints < 0)
        readFormat_ = now;
    else if (!(now == readFormat_))
        formatSteady_ = false;
    // A number with a decimal point is read as written, however many digits it has.
    size_t end = size_t(cursor);
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    const bool written = end < line.size() && line[end] == '.';
    std::string text;
    bool point = false;
    bool overflow = false;
    int32_t digitsBeforePoint = 0;
    while (cursor < int32_t(line.size()) && text.size() < 29) {
        const char c = line[size_t(cursor)];
        if (c == '.') {
            point = true;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!point) {
                const int32_t j = digitsBeforePoint++;
                longestDigitRun = std::max(longestDigitRun, j + 1);
                if (j >= total && !written) {
                    overflow = true;
                    overflowed_ = true;
                    if (!strict) {
                        text.push_back(c); // kept in the text, but the cursor stays on it
                        break;
                    }
                }
            }
        } else {
            break;
        }
        text.push_back(c);
        ++cursor;
    }
    double value = 0.0;
    if (overflow && strict)
        return 0.0;
    ++(point ? pointCoordinates : impliedCoordinates);
    if (point) {
        value = std::strtod(text.c_str(), nullptr);
    } else {
        const int32_t m = int32_t(text.size());
        const int32_t start = zeroMode == 'L' ? total - m : 0;
        if (start < 0) {
            value = 0.0;
        } else {
            std::string field(31, '0');
            for (int32_t i = 0; i < m && start + i < 31; ++i)
                field[size_t(start + i)] = text[size_t(i)];
            field.insert(size_t(ints), 1, '.');
            field.resize(size_t(ints + 1 + decs));
            value = std::strtod(field.c_str(), nullptr);
        }
    }
    double result = sign * (axis == 0 ? scaleX : scaleY) * value + (axis == 0 ? offsetX : offsetY);
    if (!inch)
        result /= 25.4;
    if (!noAccumulate) {
        double& acc = axis == 0 ? accumulatedX : accumulatedY;
        acc += result;
        result = acc;
    }
    return result;
}

// ---- tools and hits ----------------------------------------------------------------------------

bool ExcellonReader::DefineTool(int32_t number, double diameter, bool replace, std::string_view source) {
    if (!toolList_)
        return false;
    const uint64_t key = uint64_t(number) + 1;
    if (!replace && toolList_->Find(key) >= 0)
        return false;
    DrillTool t;
    std::memset(&t, 0, sizeof t);
    t.diameter = diameter;
    t.toolNumber = number;
    CopyText(t.sourceText, sizeof t.sourceText, source.empty() ? std::string_view(line) : source);
    if (toolList_->Insert(key, &t) == KeyedArray::kFailed)
        return false;
    if (!ToolOutOfRange(number))
        toolFromFile_[size_t(number)] = true;
    return true;
}

void ExcellonReader::NoteLongComment() {
    if (longComment_)
        Note("long comment",
             "a comment of more than " + std::to_string(ExcellonMaxLine) + " characters is passed unread");
}

bool ExcellonReader::Fail(const std::string& text) {
    errorText = text;
    return false;
}

bool ExcellonReader::FailHits(const std::string& text) {
    errorText = text;
    // A format that reads fewer repeats might have kept within the limit.
    if (survey.stepping)
        survey.summable = false;
    LogPrintf("%s: %s\n", fileName.c_str(), text.c_str());
    return false;
}

bool ExcellonReader::MakeHit(double sx, double sy, double ex, double ey, const DrillTool& tool) {
    const uint32_t classes = uint32_t(positionClass_[0]) | uint32_t(positionClass_[1]) << 8;
    return MakeHit(sx, sy, ex, ey, tool, classes | classes << 16);
}

bool ExcellonReader::MakeHit(double sx, double sy, double ex, double ey, const DrillTool& tool,
                             uint32_t classes) {
    if (!hitList_)
        return false;
    if (hitCounter_ >= ExcellonMaxHits)
        return FailHits("more than " + std::to_string(ExcellonMaxHits) + " hits");
    if (noToolLine_ > 0) {
        Note("T0",
             "T0 selects no tool: the holes after it are drilled with " + noToolKept_ +
                 ", the tool selected before it",
             noToolLine_);
        noToolLine_ = 0;
    }
    DrillHit h{};
    h.diameter = tool.diameter;
    h.toolNumber = tool.toolNumber;
    h.startX = sx;
    h.startY = -sy;
    h.endX = ex;
    h.endY = -ey;
    h.slot = (sx != ex || sy != ey) ? 1 : 0;
    h.mark = 0;
    // Long lists grow in proportion to their size, so that big files do not copy the list over
    // and over.
    if (hitList_->GrowthStep() < hitList_->Count() / 4)
        hitList_->SetGrowthStep(hitList_->Count() / 4);
    if (hitList_->Insert(uint64_t(hitCounter_ + 1), &h) == KeyedArray::kFailed)
        return FailHits("the hit list cannot take more hits (" + std::to_string(hitCounter_) + " stored)");
    // The zeros the hit's ends hold, kept where they change: another reading of the zero sets
    // moves the hits by them.
    const double* zs = startZeroSet_ ? startZero_ : zeroIn_;
    startZeroSet_ = false;
    const bool noZero = zs[0] == 0 && zs[1] == 0 && zeroIn_[0] == 0 && zeroIn_[1] == 0;
    if (!(zeroRuns_.empty() && noZero)) {
        const ZeroRun run{hitCounter_, {zs[0], zs[1]}, {zeroIn_[0], zeroIn_[1]}};
        const ZeroRun* last = zeroRuns_.empty() ? nullptr : &zeroRuns_.back();
        if (!last || last->start[0] != run.start[0] || last->start[1] != run.start[1] ||
            last->end[0] != run.end[0] || last->end[1] != run.end[1])
            zeroRuns_.push_back(run);
    }
    ++hitCounter_;
    hitClasses_.push_back(classes);
    if (!ToolOutOfRange(tool.toolNumber))
        toolUsed_[size_t(tool.toolNumber)] = true;
    // The zero taken off once more (Subtracted) or left out (AsWritten).
    for (int k = 0; k < 2; ++k) {
        const double f = k == 0 ? 2.0 : 1.0, ax = ex - f * zeroIn_[0], ay = ey - f * zeroIn_[1];
        double* c = zeroSetCentres[k];
        if (firstHit_) {
            c[0] = c[1] = ax;
            c[2] = c[3] = ay;
        } else {
            c[0] = std::min(c[0], ax), c[1] = std::max(c[1], ax);
            c[2] = std::min(c[2], ay), c[3] = std::max(c[3], ay);
        }
    }
    WidenExtents(ex, ey, tool.diameter / 2);
    return true;
}

// ---- parse -------------------------------------------------------------------------------------

namespace {

// The arc from (sx, sy) to (ex, ey) about its centre, or of the radius (the shorter way round), as
// chords of at most 10 degrees: their end points, the last one the arc's end.
std::vector<std::pair<double, double>> ArcChords(double sx, double sy, double ex, double ey, bool centred,
                                                 double cx, double cy, double radius, bool clockwise) {
    if (!centred) {
        const double dx = ex - sx, dy = ey - sy, d = std::hypot(dx, dy);
        if (d == 0)
            return {{ex, ey}};
        // A radius of half the chord (a half turn) leaves only the rounding of the places under
        // the root, which it would blow up to a centre off by 1e-8: that is the chord's middle.
        const double q = radius * radius - d * d / 4;
        const double h = (q > 1e-12 * radius * radius ? std::sqrt(q) : 0.0) * (clockwise ? -1 : 1);
        cx = (sx + ex) / 2 - h * dy / d;
        cy = (sy + ey) / 2 + h * dx / d;
    }
    const double a0 = std::atan2(sy - cy, sx - cx);
    double sweep = std::atan2(ey - cy, ex - cx) - a0;
    if (!clockwise && sweep <= 0)
        sweep += 2 * M_PI;
    if (clockwise && sweep >= 0)
        sweep -= 2 * M_PI;
    const double r = std::hypot(sx - cx, sy - cy);
    // Chords of at most 10 degrees. A sweep a whole number of them long (a half turn) comes out a
    // little over or under it with the rounding of the places, which the zero set or format shifts:
    // that rounding must not add a chord.
    const int n = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 18) - 1e-9)));
    std::vector<std::pair<double, double>> points;
    for (int k = 1; k < n; ++k) {
        const double a = a0 + sweep * k / n;
        points.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    points.emplace_back(ex, ey);
    return points;
}

} // namespace

void ExcellonReader::Note(const std::string& code, const std::string& text, int32_t at) {
    for (ReadNote& n : notes_)
        if (n.code == code) {
            ++n.more;
            return;
        }
    notes_.push_back({code, text, at > 0 ? at : lineNumber_, 0});
}

std::string ExcellonReader::ReadNotesText() const {
    std::string text;
    for (const ReadNote& n : notes_) {
        text += (text.empty() ? "" : "; ") + n.text + " (line " + std::to_string(n.line);
        if (n.more > 0)
            text += " and " + std::to_string(n.more) + (n.more == 1 ? " more line" : " more lines");
        text += ")";
    }
    return text;
}

uint8_t ExcellonReader::WrittenClass(int axis) {
    const WrittenNumber& w = lastWritten_[axis];
    if (w.kind < 0)
        return kNoClass;
    const auto k = uint8_t((w.units * 3 + w.zeros) * DrillCoordinateSurvey::kKinds + w.kind);
    classesMet_.set(k);
    return k;
}

bool ExcellonReader::Parse(int strictMode) {
    if (!file_ || !hitList_ || !toolList_)
        return false;
    strict = strictMode ? 1 : 0;
    holeExtents[0] = holeExtents[1] = holeExtents[2] = holeExtents[3] = 0.0;
    impliedCoordinates = pointCoordinates = 0;
    unfinished = 1;
    DrillTool current;
    std::memset(&current, 0, sizeof current);
    int32_t lastTool = -1;
    hitCounter_ = 0;
    errorText.clear();
    lineNumber_ = 0;
    overflowed_ = false;
    commentSizes_.clear();
    toolsBeforeUnits_.clear();
    toolsSizedByComments = 0;
    toolAlias_.clear();
    toolFromFile_.reset();
    toolUsed_.reset();
    inBody_ = false;
    statedDigits_ = StatedDigits{};
    survey = DrillCoordinateSurvey{};
    survey.startedAbsolute = absolute != 0;
    notes_.clear();
    zeroSetMoves = false;
    zeroRuns_.clear();
    zeroShiftable_ = true;
    startZeroSet_ = false;
    zero_[0] = zero_[1] = zeroIn_[0] = zeroIn_[1] = 0.0;
    zeroClass_[0] = zeroClass_[1] = positionClass_[0] = positionClass_[1] = kNoClass;
    hitClasses_.clear();
    classesMet_.reset();
    readFormat_ = ReadFormat{};
    formatSteady_ = true;
    currentWritten_[0] = currentWritten_[1] = WrittenNumber{};
    formatComment = DrillFormatComment{};
    commandUnits_ = commandZeros_ = CommandStatement{};
    leadingZeroPlace_.clear();
    unitSpans_.clear();
    lateUnits_ = LateUnits{};
    noToolLine_ = 0;
    // Increments start from the origin with every read, not from where an earlier read ended.
    accumulatedX = accumulatedY = 0.0;
    const bool ended = ParseLines(current, lastTool);
    NoteFormatComment();
    survey.finalUnits = UnitsInForce();
    if (!survey.numbersSeen)
        survey.firstUnits = survey.finalUnits;
    survey.finalZeros = ZerosInForce();
    survey.absolute = absolute != 0;
    survey.ended = ended;
    // A lenient read that got through read every line as a strict one does.
    survey.complete = strict || ended;
    return ended;
}

bool ExcellonReader::ParseLines(DrillTool& current, int32_t& lastTool) {
    static const std::string kOverlong =
        "not a drill file the Excellon reader can read (a line of more than " +
        std::to_string(ExcellonMaxLine) + " characters)";
    // Every Gerber command ends with '*', which Excellon never writes.
    static const std::string kGerber = "a Gerber file, not an Excellon drill file";
    // Header.
    bool headerEnded = false;
    bool failed = false;
    bool atEnd = false;
    for (int lineIndex = 0; !headerEnded; ++lineIndex) {
        ReadLineFrom(file_.get(), true, &atEnd);
        if (atEnd)
            return Fail(overlong_ ? kOverlong
                                  : "not a drill file the Excellon reader can read (its header never ends)");
        NoteLongComment();
        if (line.empty())
            continue;
        if (line.back() == '*')
            return Fail(kGerber);
        ParseHeaderLine(lineIndex, &headerEnded, &lastTool, &current, &failed);
        if (failed)
            return false;
    }
    const auto selectLast = [&] {
        DrillTool t;
        if (lastTool >= 0 && toolList_->Lookup(uint64_t(ListedTool(lastTool)) + 1, &t))
            current = t;
    };
    selectLast();

    // Body; the line that ended the header may be its first line. A file that states no zero rule
    // but writes "X01095" keeps its leading zeros: read as leading zeros omitted, each place would
    // move by a power of ten with its length.
    if (origin.zeros == DrillFormatOrigin::Setting && zeroMode == 'L' && LeadingZerosAhead()) {
        zeroMode = 'T';
        origin.zeros = DrillFormatOrigin::Written;
    }
    inBody_ = true;
    unfinished = 1;
    firstHit_ = true;
    double x = 0, y = 0;
    bool repeatsCounted = false;
    // Route mode (G00 to G03): places are moves, and a move cuts a slot while the tool is down
    // (M14 or M15 to M16 or M17); drill mode (G05): each place is a hole.
    struct {
        bool on = false, toolDown = false;
        int32_t motion = 0;
        // The line of a G41/G42 in force: cuts beside the path, which this reader does not offset.
        int32_t compensation = 0, compensationLine = 0;
    } route;
    bool unfinishedEnded = false;
    const auto at = [&] { return "line " + std::to_string(lineNumber_) + ": "; };
    // Increments from a switch to incremental coordinates go on from where the holes stand.
    const auto distanceChanged = [&](uint8_t wasAbsolute) {
        if (!wasAbsolute || absolute)
            return;
        accumulatedX = mirrorX ? -x : x;
        accumulatedY = mirrorY ? -y : y;
        // The survey's sums go on from the position too: from any place written, which this read's
        // format may have taken as 0 (too many digits for it) where another format does not.
        if (survey.stepping || currentWritten_[0].kind >= 0 || currentWritten_[1].kind >= 0) {
            if (!survey.stepping)
                StartSurveySteps();
            SurveyStep(DrillCoordinateSurvey::kIncrementsFrom, 0);
        }
    };
    // A line of places from `from`: a hole (a G85 slot) in drill mode, a move or cut in route mode;
    // `drill`: a hole whatever the mode (G38, G48).
    const auto coordinates = [&](int32_t from, bool drill = false) {
        // Increments are sums: the survey keeps them in order.
        if (!absolute && !survey.stepping)
            StartSurveySteps();
        cursor = from;
        bool slot = false;
        double sx = 0, sy = 0;
        uint32_t slotClasses = 0;
        const double px = x, py = y;
        const double pz[2] = {zeroIn_[0], zeroIn_[1]};
        double slotZero[2] = {};
        const auto startsAt = [&](const double* zero) {
            startZero_[0] = zero[0];
            startZero_[1] = zero[1];
            startZeroSet_ = true;
        };
        const uint32_t fromClasses = uint32_t(positionClass_[0]) | uint32_t(positionClass_[1]) << 8;
        const auto readAxis = [&](int axis, double& place) {
            ++cursor;
            place = ReadCoordinate(axis, absolute != 0);
            currentWritten_[axis] = lastWritten_[axis];
            const uint8_t k = WrittenClass(axis);
            if (survey.stepping)
                SurveyStep(absolute ? DrillCoordinateSurvey::kAbsoluteNumber
                                    : DrillCoordinateSurvey::kIncrement,
                           axis);
            if (absolute) {
                place += zero_[axis];
                zeroIn_[axis] = (axis == 0 ? mirrorX : mirrorY) ? -zero_[axis] : zero_[axis];
                positionClass_[axis] = Combine(zeroClass_[axis], k);
            } else {
                positionClass_[axis] = Combine(positionClass_[axis], k);
            }
            if (axis == 0 ? mirrorX : mirrorY)
                place = -place;
        };
        double arc[2] = {}, radius = 0;
        bool centred = false, radial = false;
        while (cursor < int32_t(line.size())) {
            const char l = line[size_t(cursor)];
            if (l == 'X') {
                readAxis(0, x);
            } else if (l == 'Y') {
                readAxis(1, y);
            } else if (l == 'I' || l == 'J') {
                ++cursor;
                const int axis = l == 'I' ? 0 : 1;
                arc[axis] = ReadCoordinate(axis, true);
                WrittenClass(axis);
                if (axis == 0 ? mirrorX : mirrorY)
                    arc[axis] = -arc[axis];
                centred = true;
            } else if (l == 'A') {
                ++cursor;
                radius = ReadCoordinate(0, true);
                WrittenClass(0);
                radial = true;
            } else if (l == 'G') {
                const int32_t codeAt = cursor++;
                const int32_t g = ReadDigitToken();
                if (g == 85) {
                    slot = true;
                    sx = x;
                    sy = y;
                    slotZero[0] = zeroIn_[0];
                    slotZero[1] = zeroIn_[1];
                    slotClasses = uint32_t(positionClass_[0]) | uint32_t(positionClass_[1]) << 8;
                } else if (g == 81) {
                    Note("G81", "G81 read as drill mode (G05)");
                } else if (g != 5) {
                    // Another code among the places (a canned circle, X..Y..G84X..) gives them
                    // another meaning: named, not read as holes.
                    cursor = codeAt;
                    return Fail(at() + BodyCodeText('G', g) + " in " + line.substr(0, 40) + " is not read");
                }
            } else {
                break;
            }
        }
        // A number longer than the format is no place to drill: named, not read as another.
        if (overflowed_ && !strict)
            return Fail(OverflowText());
        const uint32_t toClasses = uint32_t(positionClass_[0]) | uint32_t(positionClass_[1]) << 8;
        if (!route.on || drill) {
            if (slot)
                startsAt(slotZero);
            if (!(slot ? MakeHit(sx, sy, x, y, current, slotClasses | toClasses << 16)
                       : MakeHit(x, y, x, y, current, toClasses | toClasses << 16)))
                return false;
            SurveyHit();
        } else if (route.toolDown && route.compensation != 0) {
            return Fail(at() + "the cut " + line.substr(0, 40) + " is made with " +
                        BodyCodeText('G', route.compensation) + " from line " +
                        std::to_string(route.compensationLine) + ", which is not read");
        } else if (route.toolDown && route.motion == 1) {
            startsAt(pz);
            if (!MakeHit(px, py, x, y, current, fromClasses | toClasses << 16))
                return false;
            SurveyHit();
        } else if (route.toolDown && route.motion >= 2) {
            if (!centred && !radial)
                return Fail(at() + "the arc " + line.substr(0, 40) +
                            " gives neither its centre (I, J) nor its radius (A)");
            // Mirrored once, the arc turns the other way.
            const bool clockwise = (route.motion == 2) != (mirrorX != mirrorY);
            const std::vector<std::pair<double, double>> points =
                ArcChords(px, py, x, y, centred, px + arc[0], py + arc[1], radius, clockwise);
            // Each format bends an arc differently: the format search reads the file again.
            survey.summable = false;
            // An arc's bend is taken again from its places, whose rounding another reading of the
            // zeros shifts: such hits come from a read that way, not from a shift.
            if (pz[0] != 0 || pz[1] != 0 || zeroIn_[0] != 0 || zeroIn_[1] != 0)
                zeroShiftable_ = false;
            // The chords' ends mix every number of the arc.
            constexpr uint32_t kMixed = 0xFFFFFFFFu;
            double fromX = px, fromY = py;
            for (const auto& [cx, cy] : points) {
                if (!MakeHit(fromX, fromY, cx, cy, current, kMixed))
                    return false;
                SurveyHit();
                fromX = cx;
                fromY = cy;
            }
        }
        // The end code may follow the last place on its line ("X001Y03M30").
        if (line.compare(size_t(cursor), 3, "M30") == 0) {
            unfinished = 0;
            unfinishedEnded = true;
        }
        return true;
    };
    const auto placeFollows = [&] {
        return cursor < int32_t(line.size()) && (line[size_t(cursor)] == 'X' || line[size_t(cursor)] == 'Y');
    };
    bool pending = line[0] == 'X' || line[0] == 'Y';
    // Eagle writes its unit line and a '%' before M48, ekf2 repeats "G90 M72 M48 %" after the
    // header: a further M48 opens a header block in the body, '%' or M95 closes it, and a '%'
    // elsewhere ends nothing. Only M30 or M00 end the file (or a '%' as its last line).
    bool headerBlock = false;
    bool percentLast = false;
    for (;;) {
        if (!pending) {
            ReadLineFrom(file_.get(), true, &atEnd);
            if (atEnd) {
                if (overlong_)
                    return Fail(kOverlong);
                if (!percentLast)
                    return Fail("the file ends without an end code (M30): it may be cut short");
                unfinished = 0;
                return true;
            }
            NoteLongComment();
            if (line.empty())
                continue;
        }
        if (line.back() == '*')
            return Fail(kGerber);
        pending = false;
        const char c = line[0];
        cursor = 1;
        percentLast = c == '%';
        if (!headerBlock && line.rfind("M48", 0) == 0) {
            headerBlock = true;
            lastTool = -1;
            continue;
        }
        if (headerBlock) {
            if (c == '%' || line.rfind("M95", 0) == 0) {
                headerBlock = false;
                selectLast();
                continue;
            }
            if (c != 'X' && c != 'Y') {
                bool blockEnded = false;
                DrillTool defined;
                const uint8_t was = absolute;
                ParseHeaderLine(1, &blockEnded, &lastTool, &defined, &failed);
                distanceChanged(was);
                if (failed)
                    return false;
                continue;
            }
            // A hole ends the block.
            headerBlock = false;
            selectLast();
        }
        // Digits stated in a comment after the header's end hold for the holes when none was read yet.
        if (c == ';') {
            if (!HasHits()) {
                ParseFormatComment();
                // The selected tool's size may have been taken in the comment's units only now.
                if (current.toolNumber > 0)
                    toolList_->Lookup(uint64_t(current.toolNumber) + 1, &current);
            }
            continue;
        }
        // A unit line among the holes switches the units as M71 and M72 do.
        if (const bool isInch = line.rfind("INCH", 0) == 0; isInch || line.rfind("METRIC", 0) == 0) {
            SwitchUnitsInBody(isInch ? "INCH" : "METRIC", isInch);
            if (current.toolNumber > 0)
                toolList_->Lookup(uint64_t(current.toolNumber) + 1, &current);
            continue;
        }
        if (c == 'T') {
            const int32_t n = ReadIntToken();
            // T0 puts the tool away: holes after it are drilled with the tool selected before.
            noToolLine_ = n == 0 && current.toolNumber > 0 ? lineNumber_ : 0;
            if (n == 0) {
                noToolKept_ = "T" + std::to_string(current.toolNumber);
                continue;
            }
            if (ToolOutOfRange(n))
                return Fail(ToolRangeText(line, lineNumber_));
            // A size on the line holds from here on, even for a tool the file sized before.
            const double d = ToolSizeOnLine();
            DrillTool t;
            if (d > 0 && RedefineTool(n, d)) {
            } else if (toolList_->Lookup(uint64_t(ListedTool(n)) + 1, &t)) {
                current = t;
                continue;
            } else if (DefineToolFromComment(n) || DefineToolFromLater(n)) {
            } else if (!strict) {
                return Fail("line " + std::to_string(lineNumber_) + ": tool T" + std::to_string(n) +
                            " has no size anywhere in the file");
            } else {
                const double placeholder = (n + 1) * 0.00001;
                DefineTool(n, inch ? placeholder : placeholder / 25.4, false);
            }
            toolList_->Lookup(uint64_t(ListedTool(n)) + 1, &current);
            continue;
        }
        if (c == 'R') {
            const int32_t n = ReadIntToken();
            const bool counted = n >= 1 && n <= 9999;
            // R#M02X#Y# repeats a pattern, not the last hole.
            if (line.compare(size_t(cursor), 3, "M02") == 0)
                return Fail(at() + line.substr(0, 40) +
                            " repeats a pattern of holes (M02), which is not read");
            // The repeats' places mix the offset with the position: the survey keeps them in order.
            if (counted && !survey.stepping && RepeatMoves(std::string_view(line).substr(1)))
                StartSurveySteps();
            double dx = 0, dy = 0;
            uint8_t offsetClass[2] = {kNoClass, kNoClass};
            while (cursor < int32_t(line.size())) {
                const char l = NextChar();
                if (l == 'X') {
                    dx = ReadCoordinate(0, true);
                    offsetClass[0] = WrittenClass(0);
                    if (mirrorX)
                        dx = -dx;
                } else if (l == 'Y') {
                    dy = ReadCoordinate(1, true);
                    offsetClass[1] = WrittenClass(1);
                    if (mirrorY)
                        dy = -dy;
                } else {
                    continue;
                }
                if (survey.stepping)
                    SurveyStep(DrillCoordinateSurvey::kRepeatOffset, l == 'X' ? 0 : 1);
            }
            if (survey.stepping)
                SurveyStep(DrillCoordinateSurvey::kRepeat, absolute ? 0 : 1, counted ? n : 0);
            if (overflowed_ && !strict)
                return Fail(OverflowText());
            if (n >= 1 && n <= 9999 && std::fabs(dx) + std::fabs(dy) > 0) {
                // Refused before any of the repeats is made: at the first one the rest of the body
                // is counted too, so a flood of repeat lines does not build a million hits first.
                int64_t asked = int64_t(hitCounter_) + n;
                if (!repeatsCounted) {
                    repeatsCounted = true;
                    asked += HitsAhead();
                }
                if (asked > ExcellonMaxHits)
                    return FailHits("the repeat codes ask for more than " + std::to_string(ExcellonMaxHits) +
                                    " hits");
                positionClass_[0] = Combine(positionClass_[0], offsetClass[0]);
                positionClass_[1] = Combine(positionClass_[1], offsetClass[1]);
                const uint32_t classes = uint32_t(positionClass_[0]) | uint32_t(positionClass_[1]) << 8;
                for (int32_t k = 1; k <= n; ++k)
                    if (!MakeHit(x + k * dx, y + k * dy, x + k * dx, y + k * dy, current,
                                 classes | classes << 16))
                        return false;
                survey.hits += n;
                x += n * dx;
                y += n * dy;
                // Increments go on from the last repeat, where the tool stands (the sums are kept
                // unmirrored).
                if (!absolute) {
                    accumulatedX += n * (mirrorX ? -dx : dx);
                    accumulatedY += n * (mirrorY ? -dy : dy);
                }
            }
        } else if (c == 'M') {
            const int32_t m = ReadIntToken();
            const BodyCode code = BodyCodeOf('M', m);
            if (m == 14 || m == 15 || m == 16 || m == 17)
                route.toolDown = m == 14 || m == 15;
            // A pattern repeated at an offset (M02X..Y..) and drilled text (M97, M98) make holes
            // this reader does not place: refused by name rather than left out.
            if ((m == 2 && placeFollows()) || m == 97 || m == 98)
                return Fail(at() + line.substr(0, 40) +
                            (m == 2 ? " repeats a pattern of holes (M02), which is not read"
                                    : " drills text (M97, M98), which is not read"));
            if (code.action == BodyCode::kRefused || (code.action == BodyCode::kUnknown && placeFollows()))
                return Fail(at() + BodyCodeText('M', m) + " in " + line.substr(0, 40) + " is not read");
            if (code.action != BodyCode::kRead)
                Note(CodeName('M', m), BodyCodeText('M', m) + " is not applied");
            // Units given after the header's end (M71 right after the '%') hold from here on.
            if (m == 71 || m == 72) {
                SwitchUnitsInBody(CodeName('M', m), m == 72);
                // The selected tool's size may have been taken in these units only now.
                if (current.toolNumber > 0)
                    toolList_->Lookup(uint64_t(current.toolNumber) + 1, &current);
            }
        } else if (c == 'G') {
            // G90/G91 and the route codes hold from here on; G05 is drill mode again, and
            // coordinates after any of these codes on the line are read as the mode says.
            const int32_t g = ReadDigitToken();
            const BodyCode code = BodyCodeOf('G', g);
            bool drill = false;
            if (g == 70 || g == 71) {
                SwitchUnitsInBody(CodeName('G', g), g == 70);
                if (current.toolNumber > 0)
                    toolList_->Lookup(uint64_t(current.toolNumber) + 1, &current);
            } else if (g >= 0 && g <= 3) {
                route.on = true;
                route.motion = g;
            } else if (g == 5 || g == 81) {
                route.on = false;
                route.toolDown = false;
                if (g == 81)
                    Note("G81", "G81 read as drill mode (G05)");
            } else if (g == 40 || g == 41 || g == 42) {
                route.compensation = g == 40 ? 0 : g;
                route.compensationLine = lineNumber_;
            } else if (g == 93) {
                ReadZeroSet();
                if (overflowed_ && !strict)
                    return Fail(OverflowText());
                continue;
            } else if (g == 85) {
                // A slot from where the tool stands.
                cursor = 0;
            } else if (g == 38 || g == 48) {
                // Drilled where written; the camera's correction is the machine's.
                drill = true;
                Note(CodeName('G', g),
                     BodyCodeText('G', g) + " is drilled where written, without the camera's correction");
            } else if (const uint8_t was = absolute; TakeDistanceCode(g, absolute)) {
                distanceChanged(was);
            } else if (code.action == BodyCode::kRefused ||
                       (code.action == BodyCode::kUnknown && placeFollows())) {
                return Fail(at() + BodyCodeText('G', g) + " in " + line.substr(0, 40) + " is not read");
            } else {
                if (code.action != BodyCode::kRead)
                    Note(CodeName('G', g), BodyCodeText('G', g) + " is not applied");
                // A dwell's number (G04X..) is a time, no place.
                continue;
            }
            if (cursor == 0 || placeFollows()) {
                if (!coordinates(cursor, drill))
                    return false;
                if (unfinishedEnded)
                    return true;
            }
        } else if (c == 'I' && (line == "ICI,ON" || line == "ICI,OFF")) {
            const uint8_t was = absolute;
            absolute = line == "ICI,OFF" ? 1 : 0;
            distanceChanged(was);
        } else if (c == 'X' || c == 'Y') {
            if (formatComment.zeros == 'T' && leadingZeroPlace_.empty() && WritesLeadingZero(line))
                leadingZeroPlace_ = line.substr(0, 40);
            if (!coordinates(0))
                return false;
            if (unfinishedEnded)
                return true;
        }
        if (line.rfind("M30", 0) == 0 || line.rfind("M00", 0) == 0) {
            unfinished = 0;
            return true;
        }
    }
}

bool ExcellonReader::LoadWithReport(int strictMode) {
    if (!reportName.empty())
        ReadDrillReport(nullptr);
    if (!Open())
        return false;
    const bool ok = Parse(strictMode);
    Close();
    return ok;
}

bool ExcellonReader::Load() {
    return LoadWithReport(0);
}

bool ExcellonReader::LoadStrict() {
    return LoadWithReport(1);
}

bool ExcellonReader::LoadStrictMirrored(int flags) {
    mirrorX = (flags & 1) ? 1 : 0;
    mirrorY = (flags & 2) ? 1 : 0;
    if (!Open())
        return false;
    const bool ok = Parse(1);
    Close();
    return ok;
}
