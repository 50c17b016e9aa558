// Whole program texts as the editor compiles them: any bytes, with any mix of line ends, must give
// a line index that names each non-empty line once, in order, over the records it made.
#include "gcode/run/GcodeProgram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    GcodeProgram program;
    LoadGcodeProgram(program, text);
    if (!program.LineIndex || !program.Records)
        std::abort();
    // Lines end with CR LF, LF or CR: there are at most as many as bytes.
    const int32_t records = program.Records->Count();
    int32_t line = -1, next = 0;
    for (const LineIndexItem& item : *program.LineIndex) {
        if (item.line <= line || size_t(item.line) >= size || item.first != next || item.end < item.first ||
            item.end > records)
            std::abort();
        line = item.line;
        next = item.end;
    }
    if (next != records)
        std::abort();
    program.FlipY(program.MaxY + program.MinY);
    return 0;
}
