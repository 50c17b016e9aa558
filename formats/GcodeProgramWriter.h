#pragma once
// The shared beginning of every generated G-code program and the tool path of one straight router
// cut, written into the process-wide output text (base/OutputText.h) with the line numbering and
// modal-word state that all generated lines share. UI thread only.
#include <cstdint>
#include <string>
#include <string_view>

struct DrillTool;

// Settings section "GCode": which words are left out when they repeat, and the line numbers.
struct GcodeOutputOptions {
    bool modalX = true, modalY = true, modalZ = true, modalF = true, modalG = true;
    bool includeN = true;
    int32_t stepN = 1;
    // Always on (no keys): a tool change is not repeated for the tool in use; R is modal.
    bool modalTool = true;
    bool modalR = true;
};
extern GcodeOutputOptions GcodeOutput;
// Reads and writes the section "GCode" of the main settings file ("Modal_X" ... "StepN").
void LoadGcodeOutputOptions();
void SaveGcodeOutputOptions();

// Values of the main window's settings the writer needs; the main window sets them.
struct GcodeWriterSettings {
    bool unitsMM = false;         // lengths (X, Y, I, J) written in millimetres
    int32_t toolNumberOffset = 0; // added to the tool number of a tool change
    bool metricDisplay = false;   // length texts in millimetres
    double slotDistanceInch = 0.04;
    double slotOverlapping = 0.7;
    std::string toolChangePrefix, toolChangeSuffix, toolChangeMacro;
    // The router cut's depth and feed in the program's units (never converted) and the spindle
    // speed; no setting fills them, so a user of the router writer gives real values.
    double routerCutZ = -0.0;
    double routerFeed = 0.0;
    double routerSpeed = 0.0;
};
extern GcodeWriterSettings GcodeWriter;

inline constexpr double GcodeUnknown = -1e20;

// What the generated text last wrote; "unknown" forces the next word out.
struct GcodeModalCache {
    double x = GcodeUnknown, y = GcodeUnknown, z = GcodeUnknown, f = GcodeUnknown;
    int32_t motion = -1;
    int32_t tool = -1;
    double r = GcodeUnknown;
    double s = -1.0;
    double extra1 = GcodeUnknown, extra2 = GcodeUnknown;
};
extern GcodeModalCache GcodeCache;
extern int32_t GcodeLineNumber;

// The comment line's fixed parts.
inline constexpr const char* GcodeReleaseDate = "May 13 2024";
inline constexpr const char* GcodeBuildTag = "Linux";

// Appends the program header and starts the numbering and the modal cache afresh.
void WriteGcodeProgramHeader();

// A straight segment of a tool path, in inch.
struct PathSegment {
    bool valid = false;
    double startX = 0, startY = 0, endX = 0, endY = 0;
};
inline constexpr int32_t DrillToolKindRouter = 0x100000;

// Appends the cut of a router tool along the segment; 0 when nothing was written (segment not
// valid, tool not a router), else 1. comment null: the tool's own comment.
int32_t WriteRouterPathGcode(const PathSegment& segment, const DrillTool& tool, const char* comment);

// ---- companions --------------------------------------------------------------------------------
// floor(length + 0.5) of the segment.
int32_t SegmentLength(double x1, double y1, double x2, double y2);
// True when the segment is longer than the slot distance or at least overlapping x `length`.
bool IsLongSegment(double x1, double y1, double x2, double y2, double length);
// Clips the segment to the box; true with the clipped ends when part of it lies inside.
bool ClipSegmentToBox(double& x1, double& y1, double& x2, double& y2, double minX, double minY, double maxX,
                      double maxY);
void RotatePoint(double& x, double& y, double centreX, double centreY, double angleRadians);
// '(' -> '{', ')' -> '}' so that the text can stand inside a comment.
std::string BracesForParentheses(std::string_view text);
// The prefix trimmed at its end and ending with one blank; the suffix trimmed and starting with one.
std::string ToolChangePrefix(std::string_view text);
std::string ToolChangeSuffix(std::string_view text);
// Per channel round(a - (a - b) / n * k) of two 0xRRGGBB colours.
uint32_t BlendColour(uint32_t a, uint32_t b, int32_t n, int32_t k);
// A length in thousandths of an inch as text ("%.3f mm" with a metric display, else "%.2f").
std::string FormatLengthText(double thousandths);
