#pragma once
// Excellon drill files: the reader and, at the same time, the in-memory drill layer (tool table,
// holes and slots, and the number format the file was read with). All coordinates leave the
// reader in inch; hit Y values are stored negated (the board's Y axis points down).
#include "base/KeyedArray.h"
#include "formats/ExcellonSurvey.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TaggedRecordStream;

struct DrillHit {
    double diameter; // inch, from the current tool
    double startX, startY;
    double endX, endY; // equal to the start for a hole
    int32_t toolNumber;
    uint8_t slot; // 1 when start and end differ
    int32_t mark; // free for the users of the list
};

// The tool record, also stored byte for byte in project files (little-endian, 536 bytes). The
// reader writes diameter, number and source text; other fields belong to the board model, the
// import dialog and the writers and pass through unchanged.
struct DrillTool {
    double diameter;       // 0: inch
    int32_t toolNumber;    // 8: 0..999
    char sourceText[128];  // 12: the line that defined the tool
    uint8_t attributes[4]; // 140
    int32_t attributeWord; // 144: written as 0 into project records
    double editedDiameter; // 152: set by the import dialog
    double extraValues[3]; // 160
    int32_t toolKind;      // 184: 0x20000 drill bit, 0x100000 router
    int32_t extraWord188;  // 188
    char comment[256];     // 192
    int32_t extraWord448;  // 448
    int32_t zDepthPresent; // 452
    uint8_t extra456[8];   // 456
    double zDepth;         // 464: inch, -1.0..1.0
    uint8_t extra472[8];   // 472
    char shortText[16];    // 480
    uint8_t extra496[8];   // 496
    uint8_t extra504[32];  // 504: zero when converted from older layouts
};
static_assert(sizeof(DrillTool) == 536);

inline constexpr int32_t DrillToolRecordSize = 536;
inline constexpr int32_t DrillToolRecordSize504 = 504;
inline constexpr int32_t DrillToolRecordSize152 = 152;
inline constexpr int32_t ExcellonInvalidNumber = 2147483640;
inline constexpr int32_t ExcellonMaxLine = 8187;
// Digit counts are kept to what the 31-character number field can hold.
inline constexpr int32_t ExcellonMaxDigits = 15;
// The most hits one file may make, repeats included: far above any board, far below what
// repeat codes can ask for (5,000 lines of R9999 ask for 50 million).
inline constexpr int32_t ExcellonMaxHits = 1000000;

// 0 none, 'L' leading zeros omitted, 'T' trailing zeros omitted.
using ZeroSuppression = uint8_t;

// Where the holes after a zero set (G93X..Y..) go: measured from the zero it sets (the format's
// own reading), with the set zero taken away (as gerbv reads it), or where they are written.
enum class DrillZeroSetReading : uint8_t { FromSetZero, Subtracted, AsWritten };

// Where a part of the number format a file was read with came from.
enum class DrillFormatOrigin : uint8_t {
    Setting,  // the import setting: the file states nothing
    File,     // stated in the file (unit line, format field or comment, M71/M72, G70/G71)
    Usual,    // the file states its units but no digits: the usual digits of those units
    Report,   // the drill report beside the file
    Given,    // set by the caller (the import dialog, a project record)
    Detected, // fitted to the board by the format search
    Written,  // zeros: the numbers keep their leading zeros, so the trailing ones are left out
};
struct DrillFormatOrigins {
    DrillFormatOrigin units = DrillFormatOrigin::Setting;
    DrillFormatOrigin digits = DrillFormatOrigin::Setting;
    DrillFormatOrigin zeros = DrillFormatOrigin::Setting;
    // Of the parts stated in the file (File), those its format comment stated where no command did.
    bool unitsByComment = false, digitsByComment = false, zerosByComment = false;
};
// A comment that states the number format (";FORMAT={3:3/ absolute / metric / suppress trailing
// zeros}", "; Format : 3.3 / Absolute / MM / Trailing", ";FILE_FORMAT=2:4") and, where commands
// state otherwise (the read follows them), what they state.
struct DrillFormatComment {
    int32_t line = 0; // 0: no such comment
    std::string text;
    int8_t inch = -1;   // -1: no units stated
    int16_t zeros = -1; // 'L', 'T', 0 (every zero written), -1: no zero rule stated
    int32_t ints = -1, decs = -1;
    int8_t commandInch = -1;   // the commands' units where they differ, else -1
    int16_t commandZeros = -1; // the commands' zero rule where it differs, else -1
    bool Disagrees() const { return commandInch >= 0 || commandZeros >= 0; }
};
// The units and digits a body's numbers are read in from a line on: the first numbers' (line 0),
// then each switch of units (M71/M72, G70/G71, a unit line) after them.
struct DrillUnitSpan {
    int32_t line = 0;
    bool inch = true;
    int32_t ints = 0, decs = 0;
};
// The usual digits of files that state their units only (what other readers take).
inline constexpr int32_t kUsualInchIntegerDigits = 2, kUsualInchDecimalDigits = 4;
inline constexpr int32_t kUsualMetricIntegerDigits = 3, kUsualMetricDecimalDigits = 3;

struct ExcellonImportDefaults {
    int32_t integerDigits = 2;
    int32_t decimalDigits = 4;
    ZeroSuppression zeroMode = 'L';
    bool inch = true;
    bool absolute = true;
};
ExcellonImportDefaults& GetExcellonImportDefaults();
void LoadExcellonImportSettings();
void SaveExcellonImportSettings();
class ExcellonReader;
void RememberExcellonFormat(const ExcellonReader* reader);
// The format a reader read its file with and where each part came from, for the operator:
// "millimetres, 3.3 digits, leading zeros omitted (units and zeros stated in the file; no digits
// stated: 3.3 taken, usual for millimetres)".
std::string DescribeDrillFormat(const ExcellonReader& reader);
// The first part of that alone: "millimetres, 3.3 digits, leading zeros omitted", with the body's
// switches of units: "inch, 2.4 digits, leading zeros omitted, switched to millimetres (3.3
// digits) at line 9".
std::string DrillFormatName(const ExcellonReader& reader);
// True when part of the format was not stated in the file (or its report) and mattered.
bool DrillFormatAssumed(const ExcellonReader& reader);

class ExcellonReader {
public:
    ExcellonReader() = default;
    ~ExcellonReader() { Release(); }
    ExcellonReader(const ExcellonReader&) = delete;
    ExcellonReader& operator=(const ExcellonReader&) = delete;

    void Init(std::string_view fileName, int flags);
    void Reset();
    bool ReadDrillReport(const char* reportName);
    bool Open();
    void Close();
    bool Parse(int strictMode);
    bool Load();
    bool LoadStrict();
    bool LoadStrictMirrored(int flags);
    void Release();
    bool HasToolsAndHits() const;
    bool HasHits() const;
    bool HasTools() const;
    // The last parse met a number with more digits than the format holds.
    bool DigitsOverflowed() const { return overflowed_; }
    bool SaveToRecord(TaggedRecordStream& stream) const;
    static std::unique_ptr<ExcellonReader> LoadFromRecord(TaggedRecordStream& record,
                                                          KeyedArray* embeddedFiles);
    double ReadCoordinate(int axis, bool noAccumulate);

    // Scanning of the current line from the cursor.
    bool ReadLine(bool dropBlanks);
    int32_t ReadIntToken();
    double ReadRealToken();
    int32_t ReadDigitToken();
    char NextChar();
    const std::string& ReadWord();
    bool LineContains(std::string_view text, bool matchCase) const;

    // Drawing data.
    KeyedArray* hits() { return hitList_.get(); }
    KeyedArray* tools() { return toolList_.get(); }
    const KeyedArray* hits() const { return hitList_.get(); }
    const KeyedArray* tools() const { return toolList_.get(); }

    std::string fileName;
    std::string line;
    int32_t cursor = 0;
    std::string word;
    double scaleX = 1.0, scaleY = 1.0;
    double offsetX = 0.0, offsetY = 0.0;
    ZeroSuppression zeroMode = 'L';
    int32_t decimalDigitsX = 4, decimalDigitsY = 4;
    int32_t integerDigitsX = 2, integerDigitsY = 2;
    uint8_t absolute = 1;
    uint8_t inch = 1;
    double accumulatedX = 0.0, accumulatedY = 0.0;
    uint8_t unfinished = 0;
    uint8_t strict = 0;
    // minX - r, maxX + r, minY - r, maxY + r, then min and max centre X and Y; Y as in the file.
    double holeExtents[8] = {};
    std::string reportName;
    int32_t longestDigitRun = -1;
    uint8_t excluded = 0;
    uint8_t mirrorX = 0;
    double spareA = 0.0;
    uint8_t mirrorY = 0;
    double spareB = 0.0;
    uint8_t countersink = 0; // set by the board model for a countersink drill layer
    // Why the last load failed, when it failed on the hits (empty otherwise).
    std::string errorText;
    // Where units, digits and zero mode came from. Digits whose origin is Report or Given are not
    // replaced by what the file states.
    DrillFormatOrigins origin;
    // Coordinates of the last parse without and with a decimal point.
    int32_t impliedCoordinates = 0, pointCoordinates = 0;
    // The last parse's hole centres as written (see DrillCoordinateSurvey).
    DrillCoordinateSurvey survey;
    // Tools of the last parse whose size came from a ";T01 Holesize 1. = 32.0 ... MILS" comment.
    int32_t toolsSizedByComments = 0;
    // How the next parse places the holes after a zero set; kept by Init.
    DrillZeroSetReading zeroSetReading = DrillZeroSetReading::FromSetZero;
    // The last parse met a zero set that moves holes (a non-zero G93).
    bool zeroSetMoves = false;
    // The last parse's hole centres as the other readings of its zero sets place them (Subtracted,
    // then AsWritten; X low, X high, Y low, Y high, Y as in the file): the board tells which one
    // fits without another read. Meant after a parse that measured from the set zero.
    double zeroSetCentres[2][4] = {};
    // The last parse's hits as the other reading `to` of its zero sets places them, without
    // reading the file again; false when it cannot (the reader is then unchanged).
    bool TakeZeroSetReading(DrillZeroSetReading to);
    // What the last parse did with codes that draw nothing or were read one way of several, for the
    // operator ("G93 at line 5 (G93X010000Y005000): ..."); empty when there were none.
    std::string ReadNotesText() const;
    // The last parse's format comment and how the commands differ from it.
    DrillFormatComment formatComment;
    // The last parse's units from its first numbers on, when its body switches them (else empty).
    const std::vector<DrillUnitSpan>& unitSpans() const { return unitSpans_; }
    // The units the last parse's first numbers were read in.
    bool FirstUnitsInch() const { return unitSpans_.empty() ? inch != 0 : unitSpans_[0].inch; }
    // The line and code of a unit statement after numbers read in units the file did not state
    // (0 and empty: none); those numbers keep the units they were read in (origin.units).
    int32_t LateUnitsLine() const { return lateUnits_.line; }
    const std::string& LateUnitsCode() const { return lateUnits_.code; }
    bool LateUnitsInch() const { return lateUnits_.inch; }
    // Adds to the note of the format comment (what the board says of its reading).
    void AddToFormatCommentNote(const std::string& text);

    // The last parse's hit coordinates can be taken to another number format without reading the
    // file again: every number was read with one format, and each coordinate is known to come from
    // numbers of one class (or the classes all scale alike). False when the file must be read again.
    bool RescaleToFormat(bool toInch, ZeroSuppression toZeros, int32_t toInts, int32_t toDecs);

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Reads one line from `file` with carriage returns (and spaces when asked) dropped. Returns
    // false at the end of the input: end of file with nothing read, or an over-long line.
    bool ReadLineFrom(std::FILE* f, bool dropBlanks, bool* atEnd);
    bool ParseHeaderLine(int lineIndex, bool* headerEnded, int32_t* lastTool, DrillTool* current,
                         bool* failed);
    // A unit line's fields after INCH or METRIC: LZ, TZ and a digit pattern such as 000.000.
    void ParseUnitFields(std::string_view fields);
    // Comments that state the format: ";FILE_FORMAT=2:4", ";FORMAT={3:3/ absolute / metric / ...}",
    // "; Format  : 2.5 / Absolute / INCH / Leading". Their units and zero rule hold where no command
    // states them; their digits as a command's do.
    void ParseFormatComment();
    // Units stated by a command (or, byComment, by a format comment, which a command overrules).
    void StateUnits(bool isInch, bool byComment = false);
    // The note of a format comment the commands contradict, at the end of a parse.
    void NoteFormatComment();
    void StateDigits(int32_t ints, int32_t decs, bool byComment = false);
    // A zero rule ('L', 'T', 0) stated by a command (or by a format comment).
    void StateZeros(ZeroSuppression zeros, bool byComment = false);
    bool DefineTool(int32_t number, double diameter, bool replace, std::string_view source = {});
    // A tool of the file's size, in the units in force; false when the tool is defined already.
    bool DefineSizedTool(int32_t number, double size, bool replace = false, std::string_view source = {});
    // A size the body gives a tool: true when it holds from here on (a tool not yet drilled with
    // takes it; one drilled with leaves those holes be and the new size gets a free number).
    bool RedefineTool(int32_t number, double size);
    // The tool list's number of the file's tool number (another after a new size in the body).
    int32_t ListedTool(int32_t number) const;
    // The C value among the letters and numbers after a tool number; 0 without one.
    double ToolSizeOnLine();
    bool LoadWithReport(int strictMode);
    // False (with errorText set) when the hit cannot be stored.
    bool MakeHit(double sx, double sy, double ex, double ey, const DrillTool& tool);
    // The same with the classes of the four coordinates (start X, start Y, end X, end Y).
    bool MakeHit(double sx, double sy, double ex, double ey, const DrillTool& tool, uint32_t classes);
    bool FailHits(const std::string& text);
    // The hole extents widened by a hit's end point (Y as in the file) and radius; the first hit of
    // a parse sets them.
    void WidenExtents(double ex, double ey, double r) {
        double* e = holeExtents;
        if (firstHit_) {
            firstHit_ = false;
            e[0] = ex - r, e[1] = ex + r, e[2] = ey - r, e[3] = ey + r;
            e[4] = e[5] = ex;
            e[6] = e[7] = ey;
            return;
        }
        e[0] = std::min(e[0], ex - r), e[1] = std::max(e[1], ex + r);
        e[2] = std::min(e[2], ey - r), e[3] = std::max(e[3], ey + r);
        e[4] = std::min(e[4], ex), e[5] = std::max(e[5], ex);
        e[6] = std::min(e[6], ey), e[7] = std::max(e[7], ey);
    }
    // The hits the rest of the body asks for (stops counting past ExcellonMaxHits): one per
    // coordinate line, n per repeat that moves. Reads ahead and returns to where it was.
    int64_t HitsAhead();
    // Shows `visit` the lines after the current one, until it returns true or the file ends, and
    // returns to where the read was.
    void ScanAhead(const std::function<bool()>& visit);
    // True when a place on this line or in the rest of the file writes a leading zero ("X01095"):
    // its writer keeps leading zeros.
    bool LeadingZerosAhead();
    // A body T line selects a tool defined nowhere yet: the size a later line of the file gives it.
    bool DefineToolFromLater(int32_t number);
    // Sets errorText and returns false: the cause of a failed parse, with its line.
    bool Fail(const std::string& text);
    // The header and body lines; false with errorText set when the file cannot be read.
    bool ParseLines(DrillTool& current, int32_t& lastTool);
    std::string OverflowText() const;
    // A ";T01 Holesize 1. = 32.000000 ... MILS" comment (Allegro, OrCAD): the size it gives.
    void ParseSizeComment();
    // The written form of the coordinate at the cursor, for the survey.
    void SurveyCoordinate(int axis);
    void SurveyHit();
    // The survey keeps steps from here on, beginning with the position as written.
    void StartSurveySteps();
    void SurveyStep(DrillCoordinateSurvey::StepOp op, int axis, double value = 0);
    // The units and zero rule in force as the survey keeps them: stated in the file, or open.
    uint8_t UnitsInForce() const;
    uint8_t ZerosInForce() const;
    // A body T line selects a tool defined nowhere: a size from the comments, when they give one.
    bool DefineToolFromComment(int32_t number);
    // Names a code the parse read one way of several or that draws nothing (once per code, counting
    // the further lines).
    void Note(const std::string& code, const std::string& text, int32_t at = 0);
    // Names a comment line passed for its length (longComment_).
    void NoteLongComment();
    // The class of the number last read on an axis (DrillCoordinateSurvey's classes).
    uint8_t WrittenClass(int axis);
    // A zero set on the line at the cursor (after "G93").
    void ReadZeroSet();
    static std::string ZeroSetNote(const std::string& what, DrillZeroSetReading reading);
    // M71/M72, G70/G71 or a unit line after the header: the units, and the digits of those units,
    // from here on.
    void SwitchUnitsInBody(const std::string& code, bool isInch);
    // The note of a switch: "M72 switches to inch: the numbers after it are read as 2.4 digits, how".
    std::string SwitchText(const std::string& code, bool isInch, const std::string& how) const;
    // Where the digits after a switch come from, when the file states none for those units.
    std::string DigitsHow() const;
    // The note of the late unit statement (lateUnits_), a switch from the first numbers' units or not.
    std::string LateUnitsText(bool switches, const std::string& how) const;
    // After the numbers before the late unit statement take other units (`firstInch`) and digits:
    // its switch, or none, in the spans and the note.
    void RestateLateUnits(bool firstInch, int32_t ints, int32_t decs);
    // The file states units, by a command before its first numbers or by one after them.
    bool UnitsStated() const { return origin.units == DrillFormatOrigin::File || lateUnits_.line > 0; }
    // The first units a command states after numbers read in units the file had not stated: its
    // line (0: none), units and code. The numbers before it keep the units they were read in.
    struct LateUnits {
        int32_t line = 0;
        bool inch = true;
        std::string code;
    } lateUnits_;
    // What the commands stated of the units and zero rule the first numbers are read in (-1: none),
    // and the line that stated it.
    struct CommandStatement {
        int16_t value = -1;
        std::string text;
    } commandUnits_, commandZeros_;
    // The first place that writes a leading zero, where a format comment says trailing zeros are
    // left out.
    std::string leadingZeroPlace_;
    std::vector<DrillUnitSpan> unitSpans_;

    struct ReadNote {
        std::string code, text;
        int32_t line = 0, more = 0;
    };
    std::vector<ReadNote> notes_;
    // The digits the file stated and the units they were stated in (-1: none stated yet).
    struct StatedDigits {
        int32_t ints = 0, decs = 0;
        int8_t inch = -1;
    } statedDigits_;
    // The zero a G93 set (inch, as written before mirroring) and the class of its numbers.
    double zero_[2] = {};
    // The zero the current position holds, placed (mirrored) as the position is.
    double zeroIn_[2] = {};
    // Position classes: which numbers made a coordinate. kNoClass: none (0); kMixedClass: numbers
    // of several classes.
    static constexpr uint8_t kNoClass = 0xFE, kMixedClass = 0xFF;
    static uint8_t Combine(uint8_t a, uint8_t b) {
        return a == kNoClass ? b : b == kNoClass || a == b ? a : kMixedClass;
    }
    uint8_t zeroClass_[2] = {kNoClass, kNoClass};
    // From hit firstHit on, the zeros its start and end hold (placed as the hits are).
    struct ZeroRun {
        int32_t firstHit = 0;
        double start[2] = {}, end[2] = {};
    };
    std::vector<ZeroRun> zeroRuns_;
    // False when a hit's places hold the zeros otherwise than a shift by them stands for.
    bool zeroShiftable_ = true;
    // The start's zero of the next hit when it is not the end's (a slot, a cut).
    double startZero_[2] = {};
    bool startZeroSet_ = false;
    uint8_t positionClass_[2] = {kNoClass, kNoClass};
    // Per hit, the classes of start X, start Y, end X and end Y, a byte each; the classes met.
    std::vector<uint32_t> hitClasses_;
    std::bitset<256> classesMet_;
    // The format every number of the parse was read with, and whether it stayed the same.
    struct ReadFormat {
        int32_t ints = -1, decs = -1;
        ZeroSuppression zeros = 0;
        uint8_t inch = 0;
        bool operator==(const ReadFormat&) const = default;
    } readFormat_;
    bool formatSteady_ = true;

    struct WrittenNumber {
        int8_t units = 0, zeros = 0, kind = -1; // kind -1: none yet (the axis is at 0)
        double value = 0;
    };
    WrittenNumber lastWritten_[2], currentWritten_[2];
    struct CommentSize {
        int32_t tool;
        double inch;
        std::string text;
    };
    std::vector<CommentSize> commentSizes_;
    // Tools the file sized before it stated its units, and whether they were taken as inch.
    std::vector<std::pair<int32_t, bool>> toolsBeforeUnits_;
    std::map<int32_t, int32_t> toolAlias_;
    std::bitset<1000> toolFromFile_, toolUsed_; // sized by this read's file; drilled with
    bool inBody_ = false;
    int32_t lineNumber_ = 0;
    bool overlong_ = false;
    // The line read was a comment longer than a line may be: passed unread.
    bool longComment_ = false;
    // The line of a T0 among the holes whose tool the next hole is drilled with (0: none), and
    // that tool's name.
    int32_t noToolLine_ = 0;
    std::string noToolKept_;
    bool overflowed_ = false;

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<KeyedArray> hitList_;
    std::unique_ptr<KeyedArray> toolList_;
    int32_t hitCounter_ = 0;
    bool firstHit_ = true;
};
