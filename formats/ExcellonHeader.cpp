// The Excellon reader's header lines: units, zero rule and digits, the tools it defines, and the
// comments that state digits or tool sizes.
#include "formats/DistanceMode.h"
#include "formats/Excellon.h"
#include "formats/ExcellonDetail.h"

#include "base/TextTime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool ExcellonReader::ParseHeaderLine(int lineIndex, bool* headerEnded, int32_t* lastTool, DrillTool* current,
                                     bool* failed) {
    const char c = line[0];
    cursor = 1;
    if (c == 'G') {
        const int32_t g = ReadIntToken();
        if (g == 70 || g == 71)
            StateUnits(g == 70);
        else
            TakeDistanceCode(g, absolute);
        return true;
    }
    // ICI,ON: incremental coordinates from here on; ICI,OFF: absolute again.
    if (line.rfind("ICI,", 0) == 0) {
        if (line.compare(4, 2, "ON") == 0 || line.compare(4, 3, "OFF") == 0)
            absolute = line[5] == 'N' ? 0 : 1;
        return true;
    }
    const bool isInch = line.rfind("INCH", 0) == 0;
    const bool isMetric = line.rfind("METRIC", 0) == 0;
    if (isInch || isMetric) {
        StateUnits(isInch);
        ParseUnitFields(std::string_view(line).substr(isInch ? 4 : 6));
        return true;
    }
    if (c == 'M') {
        const int32_t m = ReadIntToken();
        if (m == 71 || m == 72) {
            StateUnits(m == 72);
            ParseUnitFields(std::string_view(line).substr(size_t(cursor)));
        }
        return true;
    }
    if (c == ';') {
        ParseFormatComment();
        ParseSizeComment();
        return true;
    }
    if (c == 'T') {
        *lastTool = 0;
        const int32_t n = ReadIntToken();
        if (n == 0)
            return true;
        if (ToolOutOfRange(n)) {
            *failed = true;
            return Fail(ToolRangeText(line, lineNumber_));
        }
        *lastTool = n;
        const double size = ToolSizeOnLine();
        // A header block after holes (a second file's table) sizes its tools anew.
        if (size > 0 && (inBody_ ? RedefineTool(n, size) : DefineSizedTool(n, size))) {
            std::memset(current, 0, sizeof *current);
            toolList_->Lookup(uint64_t(ListedTool(n)) + 1, current);
        }
        return true;
    }
    if (c == '%' && lineIndex == 0)
        return true;
    if (c == '%' || c == 'X' || c == 'Y') {
        *headerEnded = true;
        return true;
    }
    return true;
}

double ExcellonReader::ToolSizeOnLine() {
    // Letters and numbers in any order: "T1C0.8", "T1F00S00C0.0300", "T01C0.035F200S65".
    for (char letter = NextChar(); letter != 0; letter = NextChar()) {
        const double value = ReadRealToken();
        if (letter == 'C')
            return value;
    }
    return 0;
}

int32_t ExcellonReader::ListedTool(int32_t number) const {
    const auto it = toolAlias_.find(number);
    return it == toolAlias_.end() ? number : it->second;
}

bool ExcellonReader::RedefineTool(int32_t number, double size) {
    const int32_t listed = ListedTool(number);
    const double diameter = inch ? size : size / 25.4;
    DrillTool old;
    if (!toolList_->Lookup(uint64_t(listed) + 1, &old))
        return DefineSizedTool(number, size);
    // Tools the report or the caller sized stay; so does a tool given its own size again.
    if (!toolFromFile_[size_t(listed)] || std::fabs(old.diameter - diameter) <= 1e-9)
        return false;
    if (!toolUsed_[size_t(listed)])
        return DefineSizedTool(listed, size, true);
    // Holes drilled at the old size keep it: the new size is another tool, under a free number.
    for (int32_t free = 1; free <= 999; ++free)
        if (toolList_->Find(uint64_t(free) + 1) < 0 && DefineSizedTool(free, size)) {
            toolAlias_[number] = free;
            return true;
        }
    return false;
}

bool ExcellonReader::DefineSizedTool(int32_t number, double size, bool replace, std::string_view source) {
    if (!DefineTool(number, inch ? size : size / 25.4, replace, source))
        return false;
    if (origin.units != DrillFormatOrigin::File)
        toolsBeforeUnits_.push_back({number, inch != 0});
    return true;
}

void ExcellonReader::StateUnits(bool isInch) {
    // Sizes given before the file states its units are in the units it states (Veribest writes
    // its tools, then M71 after the header's end).
    if (origin.units != DrillFormatOrigin::File)
        for (const auto& [number, wasInch] : toolsBeforeUnits_)
            if (auto* t = static_cast<DrillTool*>(toolList_->FindPayload(uint64_t(number) + 1));
                t && wasInch != isInch)
                t->diameter = isInch ? t->diameter * 25.4 : t->diameter / 25.4;
    toolsBeforeUnits_.clear();
    // Digits stated before any units belong to the units stated first.
    if (origin.units != DrillFormatOrigin::File && origin.digits == DrillFormatOrigin::File &&
        statedDigits_.inch < 0)
        statedDigits_.inch = isInch ? 1 : 0;
    inch = isInch ? 1 : 0;
    origin.units = DrillFormatOrigin::File;
    // A file that states its units but not its digits is read with the usual digits of those
    // units, not with the setting's (a metric file read as 2.4 comes out ten times too small).
    if (origin.digits == DrillFormatOrigin::Setting || origin.digits == DrillFormatOrigin::Usual) {
        integerDigitsX = integerDigitsY = isInch ? kUsualInchIntegerDigits : kUsualMetricIntegerDigits;
        decimalDigitsX = decimalDigitsY = isInch ? kUsualInchDecimalDigits : kUsualMetricDecimalDigits;
        origin.digits = DrillFormatOrigin::Usual;
    }
}

void ExcellonReader::StateDigits(int32_t ints, int32_t decs) {
    if (origin.digits == DrillFormatOrigin::Report || origin.digits == DrillFormatOrigin::Given ||
        origin.digits == DrillFormatOrigin::Detected)
        return;
    if (ints < 0 || decs < 0 || ints + decs < 1 || ints + decs > ExcellonMaxDigits)
        return;
    integerDigitsX = integerDigitsY = ints;
    decimalDigitsX = decimalDigitsY = decs;
    origin.digits = DrillFormatOrigin::File;
    statedDigits_ = {ints, decs, int8_t(origin.units == DrillFormatOrigin::File ? inch : -1)};
}

void ExcellonReader::ParseUnitFields(std::string_view fields) {
    while (!fields.empty()) {
        const size_t comma = fields.find(',');
        const std::string_view field = fields.substr(0, comma);
        fields = comma == std::string_view::npos ? std::string_view() : fields.substr(comma + 1);
        if (field.rfind("LZ", 0) == 0) {
            zeroMode = 'T';
            origin.zeros = DrillFormatOrigin::File;
        } else if (field.rfind("TZ", 0) == 0) {
            zeroMode = 'L';
            origin.zeros = DrillFormatOrigin::File;
        } else if (const size_t point = field.find('.');
                   point != std::string_view::npos &&
                   field.find_first_not_of("0.") == std::string_view::npos &&
                   field.find('.', point + 1) == std::string_view::npos) {
            StateDigits(int32_t(point), int32_t(field.size() - point - 1));
        }
    }
}

namespace {

// "i:d" (or "i.d" with that separator) at the start of text: both counts, or false.
bool ReadDigitPair(std::string_view text, int32_t* ints, int32_t* decs, char separator = ':') {
    const auto digit = [&](size_t i) {
        return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
    };
    if (!digit(0) || text.size() < 3 || text[1] != separator || !digit(2) || digit(3))
        return false;
    *ints = text[0] - '0';
    *decs = text[2] - '0';
    return true;
}

} // namespace

void ExcellonReader::ParseSizeComment() {
    // Blanks are gone: ";T01Holesize1.=32.000000Tolerance=+2.0/-2.0PLATEDMILSQuantity=1" (Allegro,
    // OrCAD), ";Holesize1=0.0120inch" (EasyEDA).
    std::string_view text = std::string_view(line).substr(1);
    cursor = 1;
    int32_t number = -1;
    if (text.size() > 1 && text[0] == 'T' && std::isdigit(static_cast<unsigned char>(text[1]))) {
        cursor = 2;
        number = ReadDigitToken();
        text = std::string_view(line).substr(size_t(cursor));
    }
    if (FindTextEnd(text, "Holesize", false) != int32_t(std::strlen("Holesize")))
        return;
    cursor += 8;
    if (number < 0)
        number = ReadDigitToken();
    const size_t equals = line.find('=', size_t(cursor));
    if (equals == std::string::npos || ToolOutOfRange(number) || number == 0)
        return;
    cursor = int32_t(equals + 1);
    const double value = ReadRealToken();
    // Only a size whose unit the comment names.
    const std::string_view rest = std::string_view(line).substr(size_t(cursor));
    double inchValue = 0;
    if (FindTextEnd(rest, "MIL", false) >= 0)
        inchValue = value / 1000;
    else if (FindTextEnd(rest, "INCH", false) >= 0)
        inchValue = value;
    else if (FindTextEnd(rest, "MM", false) >= 0)
        inchValue = value / 25.4;
    if (!(inchValue > 0 && inchValue < 10))
        return;
    commentSizes_.push_back({number, inchValue, line.substr(0, sizeof(DrillTool::sourceText) - 1)});
}

bool ExcellonReader::DefineToolFromComment(int32_t number) {
    for (const CommentSize& c : commentSizes_)
        if (c.tool == number && DefineTool(number, c.inch, false, c.text)) {
            ++toolsSizedByComments;
            return true;
        }
    return false;
}

void ExcellonReader::ParseFormatComment() {
    // Blanks are gone from the line: ";FILE_FORMAT=2:4", ";FILE_FORMAT4:4", ";FORMAT={3:3/absolute/...}".
    // Writers differ in letter case (";file_format=4:2").
    std::string_view text = std::string_view(line).substr(1);
    std::string head(text.substr(0, 12));
    for (char& ch : head)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    int32_t ints = 0, decs = 0;
    if (head.rfind("FILE_FORMAT", 0) == 0) {
        text.remove_prefix(11);
        if (!text.empty() && text[0] == '=')
            text.remove_prefix(1);
    } else if (head.rfind("FORMAT={", 0) == 0) {
        text.remove_prefix(8);
        if (text.size() > 3 && text[3] != '/')
            return;
    } else if (head.rfind("FORMAT:", 0) == 0) {
        // Mentor's header: "; Format  : 2.5 / Absolute / INCH / Leading".
        text.remove_prefix(7);
        if (ReadDigitPair(text, &ints, &decs, '.') && text.size() > 3 && text[3] == '/')
            StateDigits(ints, decs);
        return;
    } else {
        return;
    }
    if (ReadDigitPair(text, &ints, &decs))
        StateDigits(ints, decs);
}
