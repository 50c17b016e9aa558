// The drill report beside a drill file (tool sizes and the number format) and the operator's text
// of the format a reader read its file with.
#include "formats/Excellon.h"

#include "base/Files.h"
#include "base/Memory.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* UnitsText(bool inch) {
    return inch ? "inch" : "millimetres";
}

// The letter names the zeros that are left out, not those that are kept.
const char* ZerosText(ZeroSuppression z) {
    return z == 'L' ? "leading zeros omitted" : z == 'T' ? "trailing zeros omitted" : "no zeros omitted";
}

// These origins mean that the format was assumed. Written is not among them: there the numbers
// themselves show that they keep their leading zeros.
bool Unstated(DrillFormatOrigin o) {
    return o == DrillFormatOrigin::Setting || o == DrillFormatOrigin::Usual ||
           o == DrillFormatOrigin::Detected;
}

} // namespace

// With 12 coordinates that have a point and none without, only the units can make this true; a
// single coordinate without one brings in digits and zeros. A file with no coordinates at all
// counts as implied too.
bool DrillFormatAssumed(const ExcellonReader& r) {
    // Digits and zeros do not matter when every coordinate has its decimal point.
    const bool implied = r.impliedCoordinates > 0 || r.pointCoordinates == 0;
    return Unstated(r.origin.units) || (implied && (Unstated(r.origin.digits) || Unstated(r.origin.zeros)));
}

std::string DrillFormatName(const ExcellonReader& r) {
    const bool implied = r.impliedCoordinates > 0 || r.pointCoordinates == 0;
    const auto digits = [](int32_t ints, int32_t decs) {
        return std::to_string(ints) + "." + std::to_string(decs) + " digits";
    };
    // A body that switches its units begins in the units of its first numbers.
    const std::vector<DrillUnitSpan>& spans = r.unitSpans();
    // The first span holds the format before the first switch. Without spans the units never
    // switched after the first numbers, and the reader's own fields hold for the whole body.
    const bool startInch = spans.empty() ? r.inch != 0 : spans[0].inch;
    std::string text = UnitsText(startInch);
    if (!implied)
        text += ", decimal points";
    else if (spans.empty())
        text += ", " + digits(r.integerDigitsX, r.decimalDigitsX) + ", " + ZerosText(r.zeroMode);
    else
        text += ", " + digits(spans[0].ints, spans[0].decs) + ", " + ZerosText(r.zeroMode);
    // At most four spans are named, the starting one included, so that a file that switches often
    // keeps a short text. Of six spans, three switches are named and " and 2 more times" follows.
    constexpr size_t kNamed = 4;
    for (size_t i = 1; i < spans.size() && i < kNamed; ++i) {
        // The last switch is joined with "and" only when all are named; otherwise the closing
        // count brings its own "and".
        text += i == 1 ? ", switched to " : i + 1 == spans.size() ? " and to " : ", to ";
        text += UnitsText(spans[i].inch);
        if (implied)
            text += " (" + digits(spans[i].ints, spans[i].decs) + ")";
        text += " at line " + std::to_string(spans[i].line);
    }
    if (spans.size() > kNamed)
        text += " and " + std::to_string(spans.size() - kNamed) + " more times";
    return text;
}

// Puts the reason for each part in brackets after the name of the format, as in "inch, 2.4 digits,
// leading zeros omitted (units, digits and zero rule stated in the file)".
std::string DescribeDrillFormat(const ExcellonReader& r) {
    const bool implied = r.impliedCoordinates > 0 || r.pointCoordinates == 0;
    const std::string digits = std::to_string(r.integerDigitsX) + "." + std::to_string(r.decimalDigitsX);
    const std::string text = DrillFormatName(r);
    // The parts that count, grouped by where they came from.
    struct Part {
        const char* name;
        DrillFormatOrigin origin;
        std::string value;
        bool byComment;
    };
    std::vector<Part> parts{
        {"units", r.origin.units, UnitsText(r.FirstUnitsInch()), r.origin.unitsByComment}};
    // Digits and zero rule are explained only where some coordinate depends on them, by the same
    // test as in DrillFormatName, so the reasons match the parts named.
    if (implied) {
        parts.push_back({"digits", r.origin.digits, digits, r.origin.digitsByComment});
        parts.push_back({"zero rule", r.origin.zeros, ZerosText(r.zeroMode), r.origin.zerosByComment});
    }
    // Parts the file states in its format comment are named apart from those its commands state.
    const auto joined = [&](DrillFormatOrigin o, bool byComment = false) {
        // Two names give "units and digits", three give "units, digits and zero rule", and no
        // match gives an empty text that the callers skip.
        std::vector<std::string> names;
        for (const Part& p : parts)
            if (p.origin == o && (o != DrillFormatOrigin::File || p.byComment == byComment))
                names.emplace_back(p.name);
        std::string text;
        for (size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        return text;
    };
    std::vector<std::string> notes;
    const struct {
        DrillFormatOrigin origin;
        const char* where;
    } groups[] = {{DrillFormatOrigin::File, " stated in the file"},
                  {DrillFormatOrigin::Report, " from the drill report"},
                  {DrillFormatOrigin::Given, " as set for this layer"}};
    // The default argument keeps parts stated by a format comment out of the File group; the call
    // after this loop picks them up.
    for (const auto& g : groups)
        if (const std::string names = joined(g.origin); !names.empty())
            notes.push_back(names + g.where);
    if (const std::string names = joined(DrillFormatOrigin::File, true); !names.empty())
        notes.push_back(names + " stated in the file's format comment");
    // The remaining origins get a note for each part, since most of these name the value taken, as
    // in "no digits stated: 3.3 taken, usual for millimetres".
    for (const Part& p : parts) {
        if (p.origin == DrillFormatOrigin::Setting)
            notes.push_back(std::string("no ") + p.name + " stated: " + p.value + " from the import setting");
        else if (p.origin == DrillFormatOrigin::Usual)
            notes.push_back(std::string("no ") + p.name + " stated: " + p.value + " taken, usual for " +
                            UnitsText(r.inch != 0));
        else if (p.origin == DrillFormatOrigin::Detected)
            notes.push_back(p.name + std::string(" fitted to the board"));
        else if (p.origin == DrillFormatOrigin::Written)
            notes.push_back(std::string("no ") + p.name + " stated: " + p.value +
                            ", as the numbers keep their leading zeros");
    }
    // Units a command states only after the first numbers hold from there on.
    if (r.LateUnitsLine() > 0)
        notes.push_back(r.LateUnitsCode() + " at line " + std::to_string(r.LateUnitsLine()) + " states " +
                        UnitsText(r.LateUnitsInch()) + " after the first numbers");
    std::string why;
    for (const std::string& n : notes)
        why += (why.empty() ? "" : "; ") + n;
    return text + " (" + why + ")";
}

// ---- drill report ------------------------------------------------------------------------------

bool ExcellonReader::ReadDrillReport(const char* name) {
    // A null name keeps the report name set earlier; with none set, there is nothing to read and
    // no message.
    if (name)
        reportName = name;
    if (reportName.empty())
        return false;
    const std::string path(StripFileUrl(reportName));
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        LogPrintf("cannot open input file '%s'\n", reportName.c_str());
        return false;
    }
    // The state only moves forward: the setup title, then the format line, then the tools. Tool
    // lines before the format line are passed over, because their sizes cannot be converted until
    // the units are known.
    enum { kSeekSetup, kSeekFormat, kTools } state = kSeekSetup;
    int defined = 0;
    bool atEnd = false;
    for (;;) {
        // Fills the same line member that the drill file is read into, so it must not run while a
        // drill line is still in use.
        ReadLineFrom(f.get(), false, &atEnd);
        if (atEnd)
            break;
        if (state == kSeekSetup) {
            if (LineContains("NC Drill Setup", false))
                state = kSeekFormat;
            continue;
        }
        if (state == kSeekFormat) {
            if (!LineContains("Format:", false))
                continue;
            state = kTools;
            struct Rule {
                const char* text;
                int what;
            } const rules[] = {{"imperial", 0}, {"INCH", 0},   {"metric", 1},  {"absolute", 2}, {"increm", 3},
                               {"no zero", 4},  {"nozero", 4}, {"leading", 5}, {"trailing", 6}};
            // Every rule is tried, so one line can set units, coordinate mode and zeros together.
            // Where two of a kind match, the later one wins: a line with both "leading" and
            // "trailing" ends as 'L'.
            for (const Rule& r : rules) {
                if (!LineContains(r.text, false))
                    continue;
                // The numbers are grouped: 0 and 1 are units, 4 and above are zeros. The
                // coordinate mode between them has no origin to record.
                if (r.what <= 1)
                    origin.units = DrillFormatOrigin::Report;
                else if (r.what >= 4)
                    origin.zeros = DrillFormatOrigin::Report;
                switch (r.what) {
                case 0:
                    inch = 1;
                    break;
                case 1:
                    inch = 0;
                    break;
                case 2:
                    absolute = 1;
                    break;
                case 3:
                    absolute = 0;
                    break;
                case 4:
                    zeroMode = 0;
                    break;
                case 5:
                    // The report names the zeros that are kept while zeroMode names those left
                    // out, so the letters cross over, just as for LZ and TZ in ParseUnitFields.
                    zeroMode = 'T';
                    break;
                case 6:
                    zeroMode = 'L';
                    break;
                }
            }
            bool found = false;
            // Finds "2.5" by trying pairs in order: 1.3 to 1.6 fail, then 2.2 to 2.4, then 2.5
            // gives two integer and five decimal digits. The lowest pair wins, not the leftmost,
            // and without a match the digits and their origin stay unchanged.
            for (int i = 1; i <= 5 && !found; ++i)
                for (int d = 0; d <= 6 && !found; ++d) {
                    // Pairs of fewer than four digits in all, such as 2.1, are not taken for a
                    // coordinate format.
                    if (i + d < 4)
                        continue;
                    const std::string fmt = std::to_string(i) + "." + std::to_string(d);
                    if (LineContains(fmt, false)) {
                        integerDigitsX = integerDigitsY = i;
                        decimalDigitsX = decimalDigitsY = d;
                        origin.digits = DrillFormatOrigin::Report;
                        found = true;
                    }
                }
            continue;
        }
        // The digit after the T keeps out headings and other words that begin with that letter.
        if (line.size() < 2 || line[0] != 'T' || !std::isdigit(static_cast<unsigned char>(line[1])))
            continue;
        cursor = 1;
        const int32_t n = ReadDigitToken();
        if (n > 999)
            continue;
        while (cursor < int32_t(line.size()) && (line[size_t(cursor)] == ' ' || line[size_t(cursor)] == '\t'))
            ++cursor;
        double d = ReadRealToken();
        if (d <= 0)
            continue;
        if (inch) {
            // Sizes go to DefineTool in inches. Thousandths are known by "th" right after the
            // number or by a value above 10: "35th" and "35" both give 0.035, while 0.035 stays as
            // it is.
            if (line.compare(size_t(cursor), 2, "th") == 0 || d > 10)
                d /= 1000;
        } else {
            // A metric size is converted too: 0.8 becomes about 0.0315.
            d /= 25.4;
        }
        if (DefineTool(n, d, true))
            ++defined;
    }
    // Emptied so that the last line of the report is not left behind as a line of the drill file.
    // The result tells only whether a tool was defined; format values taken from the report stay
    // set even when it is false.
    line.clear();
    return defined > 0;
}
