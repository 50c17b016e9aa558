/*
 * Holds the interpreter's state record and the entry points that open, read, execute and close a
 * G-code program. InterpRead takes one line from the file or the given text and parses it into the
 * held block; InterpExecute then applies the pending parameter assignments and runs that block, so
 * without a text it needs a read before it. O-word lines take their own path, and ordinary lines
 * being skipped are read but not run. State stays from run to run; InterpSynch refreshes position,
 * units, feed, spindle and tool data from the canonical side.
 */
#include "gcode/Interp.h"

#include "base/Memory.h"
#include "gcode/Canon.h"

#include <cctype>

InterpSetup Interp;

namespace {
void ClearOwordState(InterpSetup& s) {
    s.definingSub = 0;
    s.skipping = 0;
    s.callDepth = 0;
    s.owordCount = 0;
}

void ClearLineState(InterpSetup& s) {
    s.lineText.clear();
    s.blockText.clear();
    s.lineLength = 0;
    ClearOwordState(s);
}

// The size counts a terminating byte, as for a character buffer: 256 gives at most 255 characters,
// and below 2 nothing fits.
std::string Truncated(const std::string& text, int32_t size) {
    if (size < 2)
        return {};
    return text.substr(0, static_cast<size_t>(size - 1));
}

// Reads the first line of the file that is not blank; 67 for a line too long, 81 at the end.
int32_t ReadFirstNonBlankLine(std::FILE* f, std::string& line) {
    for (;;) {
        const int32_t r = InterpGetFileLine(f, line);
        if (r == EOF)
            return 81;
        if (r != 0 || !line.empty())
            return r;
    }
}

// Clears the pending flag at the end, so one probe move is taken over once, by the first read
// after it.
void TakeProbeResult(InterpSetup& s) {
    s.currentX = GET_POSITION_X();
    s.currentY = GET_POSITION_Y();
    s.currentZ = GET_POSITION_Z();
    s.currentA = GET_POSITION_A();
    s.currentB = GET_POSITION_B();
    s.currentC = GET_POSITION_C();
    s.parameters[5061] = GET_PROBE_POSITION_X();
    s.parameters[5062] = GET_PROBE_POSITION_Y();
    s.parameters[5063] = GET_PROBE_POSITION_Z();
    s.parameters[5064] = GET_PROBE_POSITION_A();
    s.parameters[5065] = GET_PROBE_POSITION_B();
    s.parameters[5066] = GET_PROBE_POSITION_C();
    s.parameters[5067] = GET_PROBE_VALUE();
    s.probePending = 0;
}
} // namespace

int32_t InterpFail(int32_t code) {
    Interp.callStackDepth = 1;
    return code;
}

// Status codes below 4 pass through without an entry. The depth stops at 50, however many levels
// pass the error up.
int32_t InterpPassUp(int32_t code) {
    if (code >= InterpMinError && Interp.callStackDepth <= InterpCallStackSize - 1)
        ++Interp.callStackDepth;
    return code;
}

int32_t InterpOpen(const std::string& fileName) {
    InterpSetup& s = Interp;
    if (s.file)
        return InterpFail(5);
    if (fileName.size() >= static_cast<size_t>(InterpMaxLine))
        return InterpFail(83);
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(fileName.c_str(), "rb"));
    if (!f)
        return InterpFail(170);
    // A failed open leaves no file behind, so the next open is not refused with 5.
    std::string line;
    if (const int32_t r = ReadFirstNonBlankLine(f.get(), line); r != 0)
        return InterpFail(r);
    // A non-blank character is sure to be found: the line is not empty and its trailing blanks are
    // already removed.
    const size_t first = line.find_first_not_of(" \t\r\n\v\f");
    if (line.substr(first) == "%") {
        s.percentFlag = 1;
        s.sequenceNumber = 1;
    } else {
        std::rewind(f.get());
        s.percentFlag = 0;
        s.sequenceNumber = 0;
    }
    s.file = std::move(f);
    s.fileName = fileName;
    ClearLineState(s);
    return 0;
}

int32_t InterpRead(const char* text) {
    InterpSetup& s = Interp;
    // The probe result is valid only once the queued motion has finished; until then every read is
    // refused with 145.
    if (s.probePending) {
        if (!GET_QUEUE_EMPTY())
            return InterpFail(145);
        TakeProbeResult(s);
    }
    if (!text && !s.file)
        return InterpFail(InterpFileNotOpen);
    // Taken before the read moves the file position on, so it marks the start of this line.
    if (!text)
        s.block.lineFilePosition = static_cast<int32_t>(std::ftell(s.file.get()));
    const int32_t readResult = InterpReadLine(text);
    if (readResult == InterpEndFile) {
        LogPrintf("END_OF_FILE\r");
        return readResult;
    }
    if (readResult != 0 && readResult != InterpExecuteFinish)
        return InterpPassUp(readResult);
    if (s.lineLength != 0) {
        VK_INTERP_TRY(ParseBlock(s));
    } else if (s.block.owordKeyword != 0) {
        // An empty line is not parsed, so the keyword of the line before would remain and
        // InterpExecute would run that o-word step again.
        s.block.owordKeyword = 0;
    }
    return readResult;
}

int32_t InterpExecute(const char* text) {
    InterpSetup& s = Interp;
    if (text) {
        if (const int32_t r = InterpRead(text); r != 0)
            return r;
    }
    if (s.block.owordKeyword != 0)
        return InterpPassUp(ExecuteOwordStep(s));
    if (s.skipping != 0)
        return 0;
    // Every read of a parameter on the line saw the old values; a later assignment wins.
    for (int32_t i = 0; i < s.assignmentCount; ++i)
        s.parameters[static_cast<size_t>(s.assignmentNumbers[static_cast<size_t>(i)])] =
            s.assignmentValues[static_cast<size_t>(i)];
    // Executing the same block again must not repeat the assignments.
    s.assignmentCount = 0;
    if (s.lineLength == 0)
        return 0;
    const int32_t r = ExecuteBlock(s);
    FillActiveCodes(s);
    if (r >= InterpEndFile)
        return InterpPassUp(r);
    return r;
}

int32_t InterpClose() {
    Interp.file.reset();
    ClearLineState(Interp);
    return 0;
}

// Leaves the file open; without InterpClose the next InterpOpen is refused with 5.
int32_t InterpExit() {
    ClearLineState(Interp);
    return 0;
}

int32_t InterpSynch() {
    InterpSetup& s = Interp;
    s.pathControlMode = GET_PATH_CONTROL_MODE();
    s.currentA = GET_POSITION_A();
    s.currentB = GET_POSITION_B();
    s.currentC = GET_POSITION_C();
    s.currentSlot = GET_TOOL_IN_SPINDLE();
    s.currentX = GET_POSITION_X();
    s.currentY = GET_POSITION_Y();
    s.currentZ = GET_POSITION_Z();
    s.feedRate = GET_FEED_RATE();
    s.flood = GET_FLOOD() != 0 ? 1 : 0;
    s.lengthUnits = GET_LENGTH_UNITS();
    s.mist = GET_MIST() != 0 ? 1 : 0;
    s.plane = GET_PLANE();
    s.selectedSlot = GET_PREPARED_TOOL();
    s.spindleSpeed = GET_SPINDLE_SPEED();
    s.spindleState = GET_SPINDLE_STATE();
    s.toolMax = GET_TOOL_MAX();
    s.traverseRate = GET_TRAVERSE_RATE();
    // Tool entries from an earlier run are dropped; offsets, distance mode and parameters are not
    // touched here.
    s.toolTable.fill(InterpToolSlot{});
    return 0;
}

// The number shown is the code plus 432: code 170, a file that cannot be opened, reads "Error
// G602".
std::string InterpErrorText(int32_t code) {
    if (code < 3 || code > 216)
        return {};
    return "Error G" + std::to_string(code + 432);
}

std::string InterpStackName(int32_t index, int32_t size) {
    if (index < 0 || index >= 20 || index >= Interp.callStackDepth)
        return {};
    return Truncated("g_func", size);
}

std::string InterpLineText(int32_t size) {
    return Truncated(Interp.lineText, size);
}

int32_t InterpSequenceNumber() {
    return Interp.sequenceNumber;
}

// A name that does not fit with its terminating byte comes back empty, not cut, unlike the line
// text.
std::string InterpFileName(int32_t size) {
    if (Interp.fileName.size() >= static_cast<size_t>(size > 0 ? size : 0))
        return {};
    return Interp.fileName;
}

// The caller provides room for 12 values here, 7 for the M codes and 3 for the settings; no size
// is checked.
void InterpActiveGCodes(int32_t* destination) {
    for (size_t i = 0; i < Interp.activeGCodes.size(); ++i)
        destination[i] = Interp.activeGCodes[i];
}

void InterpActiveMCodes(int32_t* destination) {
    for (size_t i = 0; i < Interp.activeMCodes.size(); ++i)
        destination[i] = Interp.activeMCodes[i];
}

void InterpActiveSettings(double* destination) {
    for (size_t i = 0; i < Interp.activeSettings.size(); ++i)
        destination[i] = Interp.activeSettings[i];
}
