// The Excellon reader's header lines: the tools it defines and the comments that size them (what
// the header states of the number format is read in formats/ExcellonStatedFormat.cpp).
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
    // A header block after holes switches the units as the body's codes do.
    const auto units = [&](const std::string& code, bool isInch) {
        if (inBody_)
            SwitchUnitsInBody(code, isInch);
        else
            StateUnits(isInch);
    };
    if (c == 'G') {
        const int32_t g = ReadIntToken();
        if (g == 70 || g == 71)
            units(g == 70 ? "G70" : "G71", g == 70);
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
        units(isInch ? "INCH" : "METRIC", isInch);
        ParseUnitFields(std::string_view(line).substr(isInch ? 4 : 6));
        return true;
    }
    if (c == 'M') {
        const int32_t m = ReadIntToken();
        if (m == 71 || m == 72) {
            units(m == 71 ? "M71" : "M72", m == 72);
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
        } else if (DrillTool first; size > 0 && !inBody_ && toolFromFile_[size_t(n)] &&
                                    toolList_->Lookup(uint64_t(n) + 1, &first) &&
                                    std::fabs(first.diameter - (inch ? size : size / 25.4)) > 1e-9) {
            // A tool the header sizes twice keeps its first size; the second is named.
            Note("T" + std::to_string(n) + " again",
                 line.substr(0, 40) + " sizes T" + std::to_string(n) +
                     " again: the size of its first definition (" +
                     std::string(first.sourceText, strnlen(first.sourceText, sizeof first.sourceText)) +
                     ") is kept");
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
    if (!UnitsStated() || origin.unitsByComment)
        toolsBeforeUnits_.push_back({number, inch != 0});
    return true;
}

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
