// What the Excellon reader looks up in the rest of the file before it reads on: the holes the body
// asks for, whether its writer keeps leading zeros, the size a later line gives a tool.
#include "formats/Excellon.h"
#include "formats/ExcellonDetail.h"

#include <cstdio>
#include <functional>
#include <string>

void ExcellonReader::ScanAhead(const std::function<bool()>& visit) {
    std::FILE* f = file_.get();
    const long start = std::ftell(f);
    const std::string current = line;
    const int32_t currentCursor = cursor;
    const int32_t currentLine = lineNumber_;
    bool atEnd = false;
    for (;;) {
        ReadLineFrom(f, true, &atEnd);
        if (atEnd || (!line.empty() && visit()))
            break;
    }
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    line = current;
    cursor = currentCursor;
    lineNumber_ = currentLine;
}

int64_t ExcellonReader::HitsAhead() {
    int64_t hits = 0;
    ScanAhead([&] {
        const char c = line[0];
        if (c == 'X' || c == 'Y') {
            ++hits;
        } else if (c == 'R') {
            cursor = 1;
            const int32_t n = ReadIntToken();
            if (n >= 1 && n <= 9999 && RepeatMoves(std::string_view(line).substr(size_t(cursor))))
                hits += n;
        }
        // Past the limit the exact count no longer matters.
        return hits > ExcellonMaxHits || line.rfind("M30", 0) == 0 || line.rfind("M00", 0) == 0;
    });
    return hits;
}

bool ExcellonReader::LeadingZerosAhead() {
    bool written = WritesLeadingZero(line);
    if (!written)
        ScanAhead([&] { return written = WritesLeadingZero(line); });
    return written;
}

bool ExcellonReader::DefineToolFromLater(int32_t number) {
    double size = 0;
    std::string source;
    ScanAhead([&] {
        cursor = 1;
        if (line[0] != 'T' || ReadIntToken() != number)
            return false;
        size = ToolSizeOnLine();
        source = line;
        return size > 0;
    });
    return size > 0 && DefineSizedTool(number, size, false, source);
}
