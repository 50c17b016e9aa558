/*
 * Turns canonical calls into fixed-size records and appends them to the one current list. Each
 * Record... function fills a shared staging record, which then gets its op and line index and is
 * copied into the list. Feed moves, feed segments and arcs also widen the process-wide extents,
 * but only when a list was there to record into. A list has to be made current with BeginCanonList
 * or AttachCanonList first, and DetachCanonList hands it to the caller and so switches recording
 * off.
 */
#include "gcode/CanonRecord.h"

#include "base/NumericHelpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

// Copied into each record as it is appended, so it has to be set before the calls that belong to
// that line.
int32_t CurrentLineIndex = -1;
CanonExtents CanonExtentsState;

namespace {
// Sole owner of the list being filled; null means that recording is off.
std::unique_ptr<CanonList> currentList;
// Fields an op does not define keep what the previous record left in them.
CanonRecord staging{};

// Lets SetParams reach the named P fields by position, so the order here decides which value lands
// in which field.
constexpr double CanonRecord::*ParamFields[] = {&CanonRecord::P0, &CanonRecord::P1, &CanonRecord::P2,
                                                &CanonRecord::P3, &CanonRecord::P4, &CanonRecord::P5,
                                                &CanonRecord::P6};

// Sets the leading P fields in order, P0 first.
template <class... V> void SetParams(CanonRecord& r, V... values) {
    // An eighth value would index past the table, so it is refused at compile time.
    static_assert(sizeof...(V) <= std::size(ParamFields));
    // The comma fold below runs left to right, so the first value meets index 0. Three values set
    // P0 to P2 and leave P3 to P6 as the previous record had them.
    size_t i = 0;
    ((r.*ParamFields[i++] = values), ...);
}

// Without a current list nothing is recorded and the staging fields stay as they are.
template <class Fill> bool Record(int32_t op, Fill&& fill) {
    if (!currentList)
        return false;
    // Op and Line are stored after the fill, so a fill cannot override them.
    fill(staging);
    staging.Op = op;
    staging.Line = CurrentLineIndex;
    currentList->Append(staging);
    return true;
}

// The first-point flag is dropped after every point, so only the first point after a reset is
// passed on as the start of a new box.
void BoxTake(double x, double y) {
    CanonExtents& e = CanonExtentsState;
    TakeIntoBox(e.boxFirst, x, y, e.MinX, e.MaxX, e.MinY, e.MaxY);
    e.boxFirst = false;
}

// Takes the minimum of each axis separately: (5, 3) followed by (2, 7) gives (2, 3), which need
// not be a point of the path. The first point replaces the stored values, since a leftover 0 would
// otherwise beat every positive coordinate.
void EndMinTake(double x, double y) {
    CanonExtents& e = CanonExtentsState;
    if (e.endFirst) {
        e.EndMinX = x;
        e.EndMinY = y;
        e.endFirst = false;
        return;
    }
    e.EndMinX = std::min(e.EndMinX, x);
    e.EndMinY = std::min(e.EndMinY, y);
}
} // namespace

// Allocates nothing until the first Append. The floor of 10 matters there: growing by half from
// capacity 0 gives 0, so the step alone provides the first slots.
CanonList::CanonList(int32_t growth) : growth_(std::max(growth, 10)) {}

// Leaves `out` untouched when it returns false.
bool CanonList::GetAt(int32_t index, CanonRecord* out) const {
    if (index < 0 || index >= count_)
        return false;
    *out = records_[static_cast<size_t>(index)];
    return true;
}

// With a growth of 20000 the capacity runs 0, 20000, 40000, 60000, 90000: the fixed step leads at
// first, and growth by half takes over once it is larger.
bool CanonList::Append(const CanonRecord& record) {
    if (count_ == capacity_) {
        // At least a whole step, and geometrically, so that a long program neither reallocates per
        // record nor once per step.
        const int64_t wanted = std::max<int64_t>(int64_t{capacity_} + growth_, int64_t{capacity_} * 3 / 2);
        // Count and capacity are 32-bit, so the new size is worked out in 64 bits and refused
        // before it could wrap.
        if (wanted > INT32_MAX)
            return false;
        // On a null block realloc acts as malloc, which covers the first growth. When it fails the
        // old block stays valid and owned, so the records so far survive.
        auto* grown = static_cast<CanonRecord*>(
            std::realloc(records_.get(), static_cast<size_t>(wanted) * sizeof(CanonRecord)));
        if (!grown)
            return false;
        (void)records_.release();
        // realloc has already taken over the old block, so ownership is released before this
        // reset; otherwise the reset would free that block a second time.
        records_.reset(grown);
        capacity_ = static_cast<int32_t>(wanted);
    }
    records_[static_cast<size_t>(count_++)] = record;
    return true;
}

bool BeginCanonList(int32_t growth) {
    currentList = std::make_unique<CanonList>(std::max(20000, growth));
    return true;
}

void AttachCanonList(std::unique_ptr<CanonList> list) {
    // The recorder owns the current list, so one still current here is freed, never leaked.
    if (list) {
        currentList = std::move(list);
        return;
    }
    currentList = std::make_unique<CanonList>(20000);
}

// The move leaves the current list null, so later Record calls do nothing until another list is
// begun or attached.
std::unique_ptr<CanonList> DetachCanonList() {
    return std::move(currentList);
}

bool HasCurrentCanonList() {
    return currentList != nullptr;
}

// Without `clearValues` the old numbers stay readable until the next feed or arc is recorded.
void ResetCanonExtents(bool clearValues) {
    CanonExtents& e = CanonExtentsState;
    e.boxFirst = true;
    e.endFirst = true;
    if (clearValues)
        e.MinX = e.MinY = e.MaxX = e.MaxY = e.EndMinX = e.EndMinY = 0;
}

namespace {
// The result tells the caller whether a list was current, which RecordFeed uses to decide about
// the extents.
bool RecordPoint(int32_t op, double x, double y, double z) {
    return Record(op, [&](CanonRecord& r) { SetParams(r, x, y, z); });
}
} // namespace

// Traverses leave the extents alone, so they cover cutting moves only.
void RecordTraverse(double x, double y, double z) {
    RecordPoint(CanonTraverse, x, y, z);
}

void RecordFeed(double x, double y, double z) {
    if (!RecordPoint(CanonFeed, x, y, z))
        return;
    BoxTake(x, y);
    EndMinTake(x, y);
}

// A segment carries its own start point, so both of its ends go into the box and the end minimum.
void RecordFeedSegment(double x0, double y0, double x1, double y1, double z) {
    if (!Record(CanonFeedSegment, [&](CanonRecord& r) { SetParams(r, x0, y0, x1, y1, z); }))
        return;
    BoxTake(x0, y0);
    BoxTake(x1, y1);
    EndMinTake(x0, y0);
    EndMinTake(x1, y1);
}

void RecordArc(int32_t largeArc, int32_t direction, double startX, double startY, double centreX,
               double centreY, double endX, double endY, double endZ) {
    const bool recorded = Record(CanonArc, [&](CanonRecord& r) {
        // The field order differs from the parameter order: start, end, centre, then the end Z in
        // P6.
        SetParams(r, startX, startY, endX, endY, centreX, centreY, endZ);
        r.Flag = largeArc;
        r.Direction = direction;
    });
    if (!recorded)
        return;
    // The box takes the square of the whole circle, whatever part of it the arc covers.
    const double r = std::hypot(startX - centreX, startY - centreY);
    // Two opposite corners span the square. With centre (1, 1) and start (3, 1) the radius is 2
    // and the corners are (-1, -1) and (3, 3).
    BoxTake(centreX - r, centreY - r);
    BoxTake(centreX + r, centreY + r);
    // Only the real ends count here, so this minimum can lie inside the box.
    EndMinTake(startX, startY);
    EndMinTake(endX, endY);
}

namespace {
void RecordP0(int32_t op, double p0) {
    Record(op, [p0](CanonRecord& r) { r.P0 = p0; });
}
// Integer arguments such as a tool slot travel in Flag; the P fields then still hold older values
// and mean nothing for the op.
void RecordFlag(int32_t op, int32_t flag) {
    Record(op, [flag](CanonRecord& r) { r.Flag = flag; });
}
void RecordBare(int32_t op) {
    Record(op, [](CanonRecord&) {});
}
} // namespace

void RecordDwell(double seconds) {
    RecordP0(CanonDwell, seconds);
}
void RecordSpindleClockwise(double speed) {
    RecordP0(CanonSpindleClockwise, speed);
}
// Stores the value as given; the caller has already applied the sign.
void RecordSpindleCounterClockwise(double negatedSpeed) {
    RecordP0(CanonSpindleCounterClockwise, negatedSpeed);
}
void RecordSpindleStop() {
    RecordBare(CanonSpindleStop);
}
void RecordToolChange(int32_t slot) {
    RecordFlag(CanonToolChange, slot);
}
void RecordToolSelect(int32_t slot) {
    RecordFlag(CanonToolSelect, slot);
}
void RecordFloodOff() {
    RecordBare(CanonFloodOff);
}
void RecordFloodOn() {
    RecordBare(CanonFloodOn);
}
void RecordMistOff() {
    RecordBare(CanonMistOff);
}
void RecordMistOn() {
    RecordBare(CanonMistOn);
}
void RecordProgramStop() {
    RecordBare(CanonProgramStop);
}
void RecordProgramEnd() {
    RecordBare(CanonProgramEnd);
}

void RecordRateLimits(double velocity, double maxVelocity) {
    Record(CanonRateLimits, [&](CanonRecord& r) { SetParams(r, velocity, maxVelocity); });
}

void RecordAccelerationLimit(double acceleration) {
    RecordP0(CanonAccelerationLimit, acceleration);
}

void RecordOriginOffsets(double x, double y, double z) {
    RecordPoint(CanonOriginOffsets, x, y, z);
}

void RecordFeedRate(double inchPerSecond) {
    RecordP0(CanonFeedRate, inchPerSecond);
}

// The mode goes into Flag and the tolerance into P0, so a reader needs both fields.
void RecordPathControlMode(int32_t mode, double tolerance) {
    Record(CanonPathControlMode, [&](CanonRecord& r) {
        r.P0 = tolerance;
        r.Flag = mode;
    });
}

void RecordSpindleSpeed(double speed) {
    RecordP0(CanonSpindleSpeed, speed);
}
void RecordDispenserOutput(double u) {
    RecordP0(CanonDispenserOutput, u);
}
void RecordEWord(double) {}
