#pragma once
// Command records of the canonical machining calls, the list that holds a program's records, and
// the process-wide recorder (current list, staging record, extents, current line index).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <type_traits>

enum CanonOp : int32_t {
    CanonTraverse = 100,
    CanonFeed = 101,
    CanonFeedSegment = 102,
    CanonArc = 103,
    CanonDwell = 104,
    CanonSpindleClockwise = 105,
    CanonSpindleCounterClockwise = 106,
    CanonSpindleStop = 107,
    CanonToolChange = 108,
    CanonToolSelect = 109,
    CanonFloodOff = 110,
    CanonFloodOn = 111,
    CanonMistOff = 113,
    CanonMistOn = 114,
    CanonProgramStop = 116,
    CanonProgramEnd = 117,
    CanonRateLimits = 118,
    CanonAccelerationLimit = 119,
    CanonOriginOffsets = 120,
    CanonFeedRate = 122,
    CanonPathControlMode = 123,
    CanonSpindleSpeed = 124,
    CanonDispenserOutput = 127,
};

// Lengths in inches, machine-absolute; rates in inches per second.
struct CanonRecord {
    double P0, P1, P2, P3, P4, P5, P6;
    int32_t Flag;
    int32_t Direction;
    int32_t Op;
    int32_t Line;
};
static_assert(sizeof(CanonRecord) == 72);
static_assert(std::is_trivially_copyable_v<CanonRecord>);

// A program's records in order; record i has the key i + 1. Records are never deleted or replaced.
class CanonList {
public:
    explicit CanonList(int32_t growth = 20000);

    int32_t Count() const { return count_; }
    // Copies record `index` out; false when the index is out of range.
    bool GetAt(int32_t index, CanonRecord* out) const;
    static int64_t KeyAt(int32_t index) { return int64_t{index} + 1; }
    std::span<const CanonRecord> Records() const { return {records_.get(), static_cast<size_t>(count_)}; }
    int32_t Growth() const { return growth_; }
    // False when the list could not grow; the record is then not kept.
    bool Append(const CanonRecord& record);

private:
    struct FreeBlock {
        void operator()(CanonRecord* p) const { std::free(p); }
    };
    // Grown with realloc: the records are plain bytes, and a large block can grow in place
    // instead of being copied into freshly faulted pages.
    std::unique_ptr<CanonRecord[], FreeBlock> records_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t growth_;
};

struct CanonExtents {
    double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0; // path box of feed moves and arcs
    bool boxFirst = true;
    double EndMinX = 0, EndMinY = 0; // smallest start/end point of feed moves and arcs
    bool endFirst = true;
};

// Process-wide recorder state; belongs to the one thread that interprets at a time.
extern int32_t CurrentLineIndex;
extern CanonExtents CanonExtentsState;

// Frees the current list (if any) and makes a new one with growth max(20000, growth).
bool BeginCanonList(int32_t growth);
// Makes `list` current; with null, makes a fresh empty list current. A list still current is freed.
void AttachCanonList(std::unique_ptr<CanonList> list);
// Hands the current list to the caller and leaves none current.
std::unique_ptr<CanonList> DetachCanonList();
bool HasCurrentCanonList();

// Sets both first-point flags; with `clearValues` the six values become 0 as well.
void ResetCanonExtents(bool clearValues);

void RecordTraverse(double x, double y, double z);
void RecordFeed(double x, double y, double z);
void RecordFeedSegment(double x0, double y0, double x1, double y1, double z);
void RecordArc(int32_t largeArc, int32_t direction, double startX, double startY, double centreX,
               double centreY, double endX, double endY, double endZ);
void RecordDwell(double seconds);
void RecordSpindleClockwise(double speed);
void RecordSpindleCounterClockwise(double negatedSpeed);
void RecordSpindleStop();
void RecordToolChange(int32_t slot);
void RecordToolSelect(int32_t slot);
void RecordFloodOff();
void RecordFloodOn();
void RecordMistOff();
void RecordMistOn();
void RecordProgramStop();
void RecordProgramEnd();
void RecordRateLimits(double velocity, double maxVelocity);
void RecordAccelerationLimit(double acceleration);
void RecordOriginOffsets(double x, double y, double z);
void RecordFeedRate(double inchPerSecond);
void RecordPathControlMode(int32_t mode, double tolerance);
void RecordSpindleSpeed(double speed);
void RecordDispenserOutput(double u);
void RecordEWord(double e);
