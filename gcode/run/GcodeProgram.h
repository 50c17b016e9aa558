#pragma once
// One interpreted G-code program: its command records with their extents, an index from program
// lines to record ranges, and a run-time estimate from a trapezoidal motion model of the machine.
// Lengths in inches, speeds in inches per second, accelerations in inches per second squared,
// times in seconds.
#include "gcode/CanonRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records that line `line` (0-based) produced: [first, end).
struct LineIndexItem {
    int32_t line = 0;
    int32_t first = 0;
    int32_t end = 0;
};

class GcodeProgram {
public:
    // Takes the name (at most 260 characters; empty for an editor program) and computes the motion
    // constants from the machine; also hands the machine its traverse rate (MaxSPS).
    explicit GcodeProgram(std::string_view fileName = {});

    // Interprets FileName into Records and the extents; GcodeRunFile's result, 0 without a name.
    int32_t InterpretFile();
    // Mirrors the program about Y = h / 2. False (and nothing changed) when the records could not
    // be copied.
    bool FlipY(double h);
    void FreeLists();

    std::string FileName;
    std::unique_ptr<CanonList> Records;
    double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
    double EndMinX = 0, EndMinY = 0;
    std::optional<std::vector<LineIndexItem>> LineIndex; // none for a program built from a file

    // Estimate.
    double PathTraverse = 0, PathFeed = 0, PathPlunge = 0;
    int32_t PlungeCount = 0;
    double Duration = 0;
    double LastX = 0, LastY = 0, LastZ = 0;
    int32_t ToolChanges = 0;
    double MaxSpeed = 0;  // Vmax
    double FeedSpeed = 0; // 0.0001 until a feed-rate record
    double ArcSpeed = 0;  // min(FeedSpeed, StartSpeed)
    uint8_t Estimated = 0;

    // Motion constants.
    double Accel = 0, HalfAccel = 0; // A (XY)
    double StartSpeed = 0;           // Vs
    double FeedRampDistance = 0, TraverseRampDistance = 0;
    double TraverseRampTime = 0, TraverseRampTotalTime = 0;
    double FeedRampTime = 0, FeedRampTotalTime = 0;
    double MoveOverhead = 0;
    double MinDistance = 0, MinDistanceTime = 0; // D0
    double HalfMinDistance = 0, HalfMinDistanceTime = 0;
    double FeedPlungeRampDistance = 0, TraversePlungeRampDistance = 0;
    double TraversePlungeRampTime = 0, TraversePlungeRampTotalTime = 0;
    double FeedPlungeRampTime = 0, FeedPlungeRampTotalTime = 0;
    double AccelZ = 0, HalfAccelZ = 0;
};

// Builds the records and the line index from a program text (lines end with CR LF, LF or CR); a line
// that fails keeps the records made before its error and the next line goes on. Estimates when the
// "RunTimeInfo" setting is on. The low byte of the result is 1 when the program made any record.
int32_t LoadGcodeProgram(GcodeProgram& program, std::string_view text);

// The run-time estimate; false when the program has no records.
bool EstimateRunTime(GcodeProgram& program);

// Seconds for `distance` at `feedRate`, bounded below by a minimum move time (which also sets the
// distance) and above by the machine's start speed.
double ComputeMoveDuration(double& distance, double feedRate);

// A record's point in machine steps at the given resolutions (steps per inch): traverses and feeds
// give their target, a feed segment its end, an arc its start (and no Z). Other records give none.
struct StepPoint {
    int32_t x = 0, y = 0, z = 0;
    bool hasZ = false;
};
std::optional<StepPoint> CanonRecordToSteps(const CanonRecord& record, double resX, double resY, double resZ);

// The first record's point whose X and Y steps are both non-zero: where a run starts cutting.
std::optional<StepPoint> FirstProgramPoint(const CanonList& records, double resX, double resY, double resZ);
