// Feeds arbitrary bytes to the block reader twice: line by line as given texts, and as a program
// file read through the interpreter's own file reader (percent lines, long lines, program ends).
#include "gcode/Canon.h"
#include "gcode/CanonRecord.h"
#include "gcode/GcodeDriver.h"
#include "gcode/Interp.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
void FreshInterpreter() {
    GcodeEnd();
    Interp = InterpSetup{};
    Canon = CanonState{};
    ResetCanonExtents(true);
}

void RunAsLines(const uint8_t* data, size_t size, std::unique_ptr<CanonList>& list) {
    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') {
            line.push_back(static_cast<char>(data[i]));
            continue;
        }
        GcodeRunLine(line.c_str(), list);
        line.clear();
    }
}

void RunAsFile(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    std::FILE* f = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
    if (!f)
        return;
    Interp.file.reset(f);
    Interp.percentFlag = size > 0 && data[0] == '%';
    for (int lines = 0; lines < 10000; ++lines) {
        if (InterpRead() != 0 || InterpExecute() != 0)
            break;
    }
    InterpClose();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FreshInterpreter();
    std::unique_ptr<CanonList> list;
    GcodeBegin(list);
    RunAsLines(data, size, list);
    AttachCanonList(std::move(list));
    RunAsFile(data, size);
    DetachCanonList();
    GcodeEnd();
    return 0;
}
