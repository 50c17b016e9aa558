/*
 * Appends printf-formatted text plus CR LF to out, keeping what it already holds.
 */
#include "formats/WriterText.h"

#include "base/Text.h"

#include <cstdarg>

void AppendCrLfLine(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out += FormatTextV(format, args);
    va_end(args);
    out += "\r\n";
}
