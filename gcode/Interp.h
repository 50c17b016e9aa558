#pragma once
// The RS-274/NGC interpreter: its one state record, the held block, the entry points the driver uses
// and the status and error codes. Every function returns 0 or a status/error code; nothing throws.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// Status codes of every entry point; 4 and above are errors (InterpErrorText gives their texts).
enum InterpStatus : int32_t {
    InterpOk = 0,
    InterpExitProgram = 1,   // M2 or M30 executed
    InterpExecuteFinish = 2, // after G38.2, or a line beginning with "/"
    InterpEndFile = 3,       // closing percent line
    InterpFileNotOpen = 4,
    InterpMinError = 4,
};

// Error code of a line with more parameter assignments than the pending arrays hold.
inline constexpr int32_t InterpTooManyAssignments = 213;
// Error code of a canned-cycle block that would make more than a million holes and pecks (a huge L or
// a tiny G83 Q is a typing error; unchecked, it would run the compile out of time and memory).
inline constexpr int32_t InterpCycleTooLong = 216;
inline constexpr int InterpMaxAssignments = 50;
inline constexpr int InterpMaxLine = 255; // a line of this many characters or more is refused
inline constexpr int InterpParameterCount = 5400;
inline constexpr int InterpCallStackSize = 50;

// A word given at most once per line: whether the line had it, and its value.
struct InterpWord {
    bool set = false;
    double value = 0;
};

struct InterpBlock {
    InterpWord a, b, c;
    std::string comment;
    int32_t d = -1;
    double f = -1.0;
    std::array<int32_t, 14> g{}; // one G code (times ten) per modal group, -1 none
    int32_t h = -1;
    InterpWord i, j, k;
    int32_t l = -1;
    int32_t lineNumber = -1;
    int32_t motionToBe = -1;
    int32_t mCount = 0;
    std::array<int32_t, 200> m{}; // one M code per M group, -1 none
    int32_t userM = 0;
    double p = -1.0;
    double q = -1.0;
    InterpWord r;
    double s = -1.0;
    int32_t t = -1;
    InterpWord x, y, z;
    InterpWord e{false, -1.0}, u{false, -1.0};
    int32_t lineFilePosition = 0; // where the line began in the file; kept across clears
    int32_t owordKeyword = 0;     // 0 none, 1 sub ... 13 return
    int32_t owordNumber = 0;
    std::array<double, 30> callArguments{};

    InterpBlock() { Clear(); }
    // Back to the absent values, as before each line.
    void Clear();
    bool HasAxisWord() const { return x.set || y.set || z.set || a.set || b.set || c.set; }
};

struct InterpToolSlot {
    int32_t id = 0;
    double lengthOffset = 0;
    double diameter = 0;
};

struct SubCallContext {
    int32_t filePosition = 0;
    int32_t lineNumber = 0;
    std::array<double, 30> savedParameters{};
};

struct OwordEntry {
    int32_t number = 0;
    int32_t keyword = 0;
    int32_t filePosition = 0;
    int32_t lineNumber = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The interpreter's single state record. Never reset as a whole: each run starts from what earlier
// runs left (see InterpSynch).
struct InterpSetup {
    double axisOffsetA = 0, currentA = 0, originOffsetA = 0;
    double axisOffsetB = 0, currentB = 0, originOffsetB = 0;
    double axisOffsetC = 0, currentC = 0, originOffsetC = 0;
    std::array<int32_t, 12> activeGCodes{};
    std::array<int32_t, 7> activeMCodes{};
    std::array<double, 3> activeSettings{};
    double axisOffsetX = 0, axisOffsetY = 0, axisOffsetZ = 0; // G92 offsets
    InterpBlock block;
    std::string blockText; // last line normalised (comments closed, lower case, no blanks)
    int32_t pathControlMode = 0;
    int32_t currentSlot = 0;
    double currentX = 0, currentY = 0, currentZ = 0;
    double cutterCompRadius = 0;
    int32_t cutterCompSide = 0; // 0 off, 1 right (G42), 2 left (G41)
    double cycleCc = 0, cycleI = 0, cycleJ = 0, cycleK = 0;
    int32_t cycleL = 0;
    double cycleP = 0, cycleQ = 0, cycleR = 0;
    int32_t distanceMode = 0; // 0 absolute, 1 incremental
    int32_t feedMode = 0;     // 0 per minute, 1 inverse time
    int32_t feedOverride = 0;
    double feedRate = 0;
    std::string fileName;
    std::unique_ptr<std::FILE, FileCloser> file;
    int32_t flood = 0;
    int32_t lengthOffsetIndex = 0;
    int32_t lengthUnits = 0; // 1 inch, 2 mm, 3 cm
    int32_t lineLength = 0;
    std::string lineText; // last line as read
    int32_t mist = 0;
    int32_t motionMode = 0;
    int32_t originIndex = 0;
    double originOffsetX = 0, originOffsetY = 0, originOffsetZ = 0;
    std::array<double, InterpParameterCount> parameters{};
    int32_t assignmentCount = 0;
    std::array<int32_t, InterpMaxAssignments> assignmentNumbers{};
    std::array<double, InterpMaxAssignments> assignmentValues{};
    int32_t percentFlag = 0;
    int32_t plane = 0;
    int32_t probePending = 0;
    int32_t retractMode = 0;
    int32_t selectedSlot = 0;
    int32_t sequenceNumber = 0; // lines read so far from the file
    double spindleSpeed = 0;
    int32_t speedOverride = 0;
    int32_t spindleState = 0;
    int32_t callStackDepth = 0; // entries of the error call stack, all "g_func"
    double toolLengthOffset = 0;
    int32_t toolMax = 128;
    std::array<InterpToolSlot, 129> toolTable{};
    int32_t compensationTool = 0;
    double traverseRate = 0;
    // o-word control
    int32_t definingSub = 0;
    int32_t continuePending = 0;
    int32_t branchTaken = 0;
    int32_t skipping = 0;
    double conditionValue = 0;
    int32_t callDepth = 0;
    std::array<SubCallContext, 10> callContexts{};
    int32_t owordCount = 0;
    std::array<OwordEntry, 1000> owordTable{};
};

// The one interpreter of the process.
extern InterpSetup Interp;

// ---- entry points ------------------------------------------------------------------------------
int32_t InterpOpen(const std::string& fileName);
int32_t InterpRead(const char* text = nullptr);
int32_t InterpExecute(const char* text = nullptr);
int32_t InterpClose();
int32_t InterpExit();
int32_t InterpSynch();
// "Error G%i" with code + 432 for codes 3-216, else an empty text.
std::string InterpErrorText(int32_t code);
std::string InterpStackName(int32_t index, int32_t size = 80);
std::string InterpLineText(int32_t size = 256);
int32_t InterpSequenceNumber();
std::string InterpFileName(int32_t size = 256);
void InterpActiveGCodes(int32_t* destination);
void InterpActiveMCodes(int32_t* destination);
void InterpActiveSettings(double* destination);

// ---- pieces shared by the reader, the checks and the execution ---------------------------------
// The error call stack: a detected error starts it, each level passing it up adds an entry.
int32_t InterpFail(int32_t code);
int32_t InterpPassUp(int32_t code);

// Block reader.
int32_t InterpReadLine(const char* text);
// Next line of a file: at most 254 characters with its end, cut at a zero byte, trailing blanks
// removed. 0, EOF at the end of the file, or 67 for a longer line (its rest is passed over).
int32_t InterpGetFileLine(std::FILE* f, std::string& line);
int32_t ParseBlock(InterpSetup& setup);
int32_t ReadValue(InterpSetup& setup, std::string_view text, size_t& pos, double& result);
int32_t ReadExpression(InterpSetup& setup, std::string_view text, size_t& pos, double& result);
// The integer rule: whole within 0.0001 (a remainder above 0.9999 rounds up), else 135.
int32_t ToInteger(double value, int32_t& result);
// Modal group of a G code times ten, or -1 when unknown; M group of M0-M199, or -1.
int32_t GCodeGroup(int32_t code);
int32_t MCodeGroup(int32_t code);

// Completion and checks of the held block.
int32_t CompleteAndCheckBlock(InterpSetup& setup);

// Execution.
int32_t ExecuteBlock(InterpSetup& setup);
void FindEnds(const InterpSetup& setup, double& x, double& y, double& z);
void FillActiveCodes(InterpSetup& setup);
// G20 (200) or G21 (210): selects the units and converts positions and offsets when they change.
int32_t InterpChangeUnits(InterpSetup& setup, int32_t code);

// Arcs G2/G3 (motion code times ten) of the held block; cutter compensation G40/G41/G42.
int32_t ConvertArc(InterpSetup& setup, int32_t motion);
int32_t ConvertCutterComp(InterpSetup& setup, int32_t code);
// Canned cycles G81-G89 (motion code times ten) of the held block.
int32_t ConvertCycle(InterpSetup& setup, int32_t motion);
// O-word control: reads an o-word line from `text` at `pos` (just at the "o") into the held block;
// runs the o-word step of the held block.
int32_t ReadOwordLine(InterpSetup& setup, std::string_view text, size_t& pos);
int32_t ExecuteOwordStep(InterpSetup& setup);

// Propagates a non-zero code from `expr`, adding a call-stack entry on the way up.
#define VK_INTERP_TRY(expr)                                                                                  \
    do {                                                                                                     \
        if (const int32_t vkInterpResult = (expr); vkInterpResult != 0)                                      \
            return InterpPassUp(vkInterpResult);                                                             \
    } while (0)
