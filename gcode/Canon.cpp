/*
 * Turns machining calls made in program units into motion, spindle, coolant and tool records. A
 * move is scaled to millimetres, shifted by the origin and tool length offsets, rated against the
 * axis limits and handed to the Record functions in inches. The global Canon carries state between
 * calls, so units, offsets, plane and feed rate must be set before the moves that rely on them. A
 * move is measured from the held end point and then replaces it. The GET functions answer from
 * Canon, the controller status or a constant.
 */
#include "gcode/Canon.h"

#include "base/Memory.h"
#include "gcode/CanonRecord.h"
#include "gcode/ChannelMessage.h"
#include "gcode/ControlStatus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

// Lengths such as the end point, origin and tool length offset are held in millimetres and the
// feed rate in millimetres per second. The axis limits and path tolerance are in motion units. The
// end point is absolute: it already includes the origin and tool length offsets.
CanonState Canon;

namespace {
constexpr double MmPerInch = 25.4;
// In millimetres. Rounding residue below this counts as no movement, so it cannot bring an idle
// axis's limit into the speed calculation.
constexpr double ZeroMove = 1e-10;

// Status defaults for queries made while the interpreter is closed.
const ControlStatus& Status() {
    static const ControlStatus* fallback = [] {
        static ControlStatus record;
        ControlStatus::Construct(&record);
        return &record;
    }();
    return ControlStatusPtr ? *ControlStatusPtr : *fallback;
}

// Program units to millimetres.
double LengthFactor() {
    return MillimetresPerUnit(Canon.lengthUnits);
}

// Motion units per millimetre. Zero is replaced by 1 because callers divide by the result.
double MotionUnits() {
    const double u = Status().motion.traj.linearUnits;
    return u != 0 ? u : 1.0;
}

struct Distances {
    double d[3];
    bool any;
};

// Measures from the held end point, so it must run before a move updates that point. It also sets
// Canon.cartesianMove, which StraightMove reads when it chooses the feed speed.
Distances AxisDistances(double x, double y, double z) {
    Distances r{{std::fabs(x - Canon.endX), std::fabs(y - Canon.endY), std::fabs(z - Canon.endZ)}, false};
    for (double& d : r.d) {
        if (d < ZeroMove)
            d = 0;
        if (d != 0)
            r.any = true;
    }
    Canon.cartesianMove = r.any ? 1 : 0;
    return r;
}

// Largest of d / (limit / u) over the axes that move; an axis without a limit makes it infinite.
double SlowestAxisTime(const Distances& dist, const double (&limit)[3], double u) {
    double t = 0;
    for (int i = 0; i < 3; ++i) {
        if (dist.d[i] == 0)
            continue;
        const double axisLimit = limit[i] / u;
        t = std::max(t, axisLimit > 0 ? dist.d[i] / axisLimit : INFINITY);
    }
    return t;
}

// Highest speed at which the move keeps every axis within its maximum velocity.
double GetStraightVelocity(double x, double y, double z) {
    const Distances dist = AxisDistances(x, y, z);
    if (!dist.any)
        return Canon.feedRate;
    // The slowest axis fixes the duration. For a move of (30, 40, 0) with limits of 100 and one
    // unit per millimetre, Y needs 0.4 s, so the path speed is 50 / 0.4 = 125 while X runs at 75
    // and Y at 100. A moving axis with a zero limit gives infinite time and so speed 0.
    const double t = SlowestAxisTime(dist, Canon.maxVelocity, MotionUnits());
    const double length = std::sqrt(dist.d[0] * dist.d[0] + dist.d[1] * dist.d[1] + dist.d[2] * dist.d[2]);
    return t > 0 ? length / t : Canon.feedRate;
}

enum class StraightKind { Traverse, Feed, Probe };

void StraightMove(StraightKind kind, double x, double y, double z) {
    const double m = LengthFactor();
    const double tx = x * m + Canon.originX;
    const double ty = y * m + Canon.originY;
    const double tz = z * m + Canon.originZ + Canon.toolLengthOffset;
    const double u = MotionUnits();
    // Must come before the rate record below, because this call refreshes Canon.cartesianMove.
    const double v = GetStraightVelocity(tx, ty, tz);
    // A traverse runs at the highest speed the axes allow. Feeds and probes are also held to the
    // programmed feed rate, with the axis-limited speed passed as the ceiling. Multiplying by u
    // turns millimetres into motion units.
    if (kind == StraightKind::Traverse)
        RecordRateLimits(v * u, v * u);
    else
        RecordRateLimits((Canon.cartesianMove ? std::min(v, Canon.feedRate) : v) * u, v * u);

    const Distances dist = AxisDistances(tx, ty, tz);
    if (dist.any) {
        const double length =
            std::sqrt(dist.d[0] * dist.d[0] + dist.d[1] * dist.d[1] + dist.d[2] * dist.d[2]);
        // Same reasoning as for speed, with acceleration limits. If a moving axis has no limit, t
        // is infinite and length / t is 0, so no acceleration limit is recorded.
        const double t = SlowestAxisTime(dist, Canon.maxAcceleration, u);
        if (t > 0 && length / t != 0)
            RecordAccelerationLimit(length / t * u);
    }
    switch (kind) {
    case StraightKind::Traverse:
        RecordTraverse(tx / MmPerInch, ty / MmPerInch, tz / MmPerInch);
        break;
    case StraightKind::Feed:
        RecordFeed(tx / MmPerInch, ty / MmPerInch, tz / MmPerInch);
        break;
    case StraightKind::Probe:
        // A probe leaves only a log line instead of a motion record, yet its rate limits are
        // recorded and the end point still advances.
        LogPrintf("STRAIGHT_PROBE(%f, %f, %f)\r\n", tx / MmPerInch, ty / MmPerInch, tz / MmPerInch);
        break;
    }
    Canon.endX = tx;
    Canon.endY = ty;
    Canon.endZ = tz;
}

// The status position is in motion units and absolute, so dividing by u is enough and no offset is
// applied.
void SeatEndPointAtStatusPosition() {
    const double u = MotionUnits();
    const double* p = Status().motion.traj.position;
    Canon.endX = p[0] / u;
    Canon.endY = p[1] / u;
    Canon.endZ = p[2] / u;
}

void SeatEndPointAtProbePosition() {
    const double u = MotionUnits();
    const double* p = Status().motion.traj.probedPosition;
    Canon.endX = p[0] / u - Canon.originX;
    Canon.endY = p[1] / u - Canon.originY;
    Canon.endZ = p[2] / u - Canon.originZ - Canon.toolLengthOffset;
}
} // namespace

// Limits are given in motion units per second and per second squared. An axis outside 0 to 2 is
// ignored, which keeps the array writes in bounds.
void SetCanonAxisLimits(int axis, double maxVelocity, double maxAcceleration) {
    if (axis < 0 || axis > 2)
        return;
    Canon.maxVelocity[axis] = maxVelocity;
    Canon.maxAcceleration[axis] = maxAcceleration;
}

// Takes absolute millimetres with the offsets already included, unlike the move functions, which
// scale and shift their arguments.
void SetCanonEndPoint(double x, double y, double z) {
    Canon.endX = x;
    Canon.endY = y;
    Canon.endZ = z;
}

// Uses the length units in force at the time of the call. The held end point stays where it is,
// since it is absolute; only later targets shift.
void SET_ORIGIN_OFFSETS(double x, double y, double z) {
    const double m = LengthFactor();
    Canon.originX = x * m;
    Canon.originY = y * m;
    Canon.originZ = z * m;
    RecordOriginOffsets(Canon.originX / MmPerInch, Canon.originY / MmPerInch, Canon.originZ / MmPerInch);
}

// Lengths already stored in millimetres stay valid, so only later arguments are read in the new
// units. The status is written through the pointer, leaving the shared fallback record at its
// defaults.
void USE_LENGTH_UNITS(int32_t units) {
    Canon.lengthUnits = units;
    if (ControlStatusPtr)
        ControlStatusPtr->task.programUnits = units;
}

void SET_FEED_RATE(double ratePerMinute) {
    // Per minute becomes per second. With a factor of 25.4, a rate of 60 is stored as 25.4 mm/s
    // and recorded as 1 inch per second.
    Canon.feedRate = LengthFactor() * ratePerMinute / 60.0;
    RecordFeedRate(Canon.feedRate / MmPerInch);
}

void SET_PATH_CONTROL_MODE(int32_t mode, double tolerance) {
    // Stored in motion units, while the record below gets the tolerance as programmed, and gets it
    // even when nothing changed.
    const double stored = tolerance * LengthFactor() * MotionUnits();
    if (mode != Canon.pathControlMode || stored != Canon.pathTolerance) {
        Canon.pathControlMode = mode;
        Canon.pathTolerance = stored;
    }
    RecordPathControlMode(mode, tolerance);
}

void SELECT_PLANE(int32_t plane) {
    LogPrintf("SELECT_PLANE\r\n");
    Canon.plane = plane;
}

void STRAIGHT_TRAVERSE(double x, double y, double z) {
    StraightMove(StraightKind::Traverse, x, y, z);
}
void STRAIGHT_FEED(double x, double y, double z) {
    StraightMove(StraightKind::Feed, x, y, z);
}
void STRAIGHT_PROBE(double x, double y, double z) {
    StraightMove(StraightKind::Probe, x, y, z);
}

// End and centre coordinates are absolute program positions in the order of the selected plane's
// axes, not offsets from the start. The start is the held end point.
void ARC_FEED(double firstEnd, double secondEnd, double firstCentre, double secondCentre, int32_t rotation,
              double axisEnd) {
    const double m = LengthFactor();
    firstEnd *= m;
    secondEnd *= m;
    firstCentre *= m;
    secondCentre *= m;
    axisEnd *= m;
    const double tlo = Canon.toolLengthOffset;
    // Indexes into (X, Y, Z) of the first, second and helix axes of the plane.
    int first = 0, second = 1, helix = 2;
    // Plane 2 works in Y and Z with X as helix axis, plane 3 in Z and X with Y as helix axis;
    // other values fall back to X and Y.
    if (Canon.plane == 2) {
        first = 1, second = 2, helix = 0;
    } else if (Canon.plane == 3) {
        first = 2, second = 0, helix = 1;
    }
    const double origin[3] = {Canon.originX, Canon.originY, Canon.originZ + tlo};
    const double held[3] = {Canon.endX, Canon.endY, Canon.endZ};
    double end[3];
    end[first] = firstEnd + origin[first];
    end[second] = secondEnd + origin[second];
    end[helix] = axisEnd + origin[helix];
    const double c1 = firstCentre + origin[first];
    const double c2 = secondCentre + origin[second];

    const double theta1 = std::atan2(held[second] - c2, held[first] - c1);
    double theta2 = std::atan2(end[second] - c2, end[first] - c1);
    const double r = std::hypot(held[first] - c1, held[second] - c2);
    const double h = std::fabs(end[helix] - held[helix]);

    const double u = MotionUnits();
    // The direction of travel turns through the plane, so the lower limit of its two axes applies
    // to the whole arc. The helix axis counts only when it moves more than 0.001 mm.
    double vlim = std::min(Canon.maxVelocity[first], Canon.maxVelocity[second]) / u;
    double alim = std::min(Canon.maxAcceleration[first], Canon.maxAcceleration[second]) / u;
    if (h > 0.001) {
        vlim = std::min(vlim, Canon.maxVelocity[helix] / u);
        alim = std::min(alim, Canon.maxAcceleration[helix] / u);
    }
    constexpr double Pi = std::numbers::pi;
    // atan2 gives angles within one turn, so the end angle is moved to the side the rotation asks
    // for. Counterclockwise from 90 to 0 degrees becomes 90 to 360, an angle of 270. Equal start
    // and end angles give a full circle, not an empty arc.
    if (rotation < 0 && theta2 >= theta1)
        theta2 -= 2 * Pi;
    else if (rotation >= 0 && theta1 >= theta2)
        theta2 += 2 * Pi;
    const double angle = theta2 - theta1;

    // Path length of the helix: the unrolled arc and the axial travel are the two legs of a right
    // triangle.
    const double length = std::hypot(r * angle, h);
    RecordRateLimits(length == 0 ? Canon.feedRate * u : std::min(Canon.feedRate, vlim) * u, vlim * u);
    Canon.cartesianMove = 1;
    if (alim != 0)
        RecordAccelerationLimit(alim * u);

    // The record takes the centre as X and Y. In plane 2 the Y centre is c1 and in plane 3 the X
    // centre is c2; the helix axis has no centre, so its end coordinate stands in.
    double centreX = c1, centreY = c2; // XY plane
    if (Canon.plane == 2) {
        centreX = end[0];
        centreY = c1;
    } else if (Canon.plane == 3) {
        centreX = c2;
        centreY = end[1];
    }
    const double k = 1.0 / MmPerInch;
    // The first argument is 1 for arcs of half a turn or more, the second is the direction.
    // Rotation 0 is recorded as a straight feed segment.
    if (rotation > 0)
        RecordArc(angle >= Pi ? 1 : 0, +1, held[0] * k, held[1] * k, centreX * k, centreY * k, end[0] * k,
                  end[1] * k, end[2] * k);
    else if (rotation < 0)
        RecordArc(angle <= -Pi ? 1 : 0, -1, held[0] * k, held[1] * k, centreX * k, centreY * k, end[0] * k,
                  end[1] * k, end[2] * k);
    else
        RecordFeedSegment(held[0] * k, held[1] * k, end[0] * k, end[1] * k, end[2] * k);
    Canon.endX = end[0];
    Canon.endY = end[1];
    Canon.endZ = end[2];
}

void DWELL(double seconds) {
    RecordDwell(seconds);
}

void START_SPINDLE_CLOCKWISE() {
    RecordSpindleClockwise(Canon.spindleSpeed);
    Canon.spindleDirection = 1;
}

// Counterclockwise is expressed by a negated speed in the record, while Canon.spindleSpeed keeps
// its sign for a later start in either direction.
void START_SPINDLE_COUNTERCLOCKWISE() {
    RecordSpindleCounterClockwise(-Canon.spindleSpeed);
    Canon.spindleDirection = -1;
}

void SET_SPINDLE_SPEED(double speed) {
    Canon.spindleSpeed = speed;
    RecordSpindleSpeed(speed);
    // A turning spindle is started again in its current direction so that it takes the new speed.
    // With direction 0 the speed is only kept for the next start.
    if (Canon.spindleDirection == -1)
        RecordSpindleCounterClockwise(-speed);
    else if (Canon.spindleDirection == 1)
        RecordSpindleClockwise(speed);
}

void STOP_SPINDLE_TURNING() {
    RecordSpindleStop();
    Canon.spindleDirection = 0;
}

// Added to Z in later moves; the held end point is not shifted. The log shows the length as
// programmed.
void USE_TOOL_LENGTH_OFFSET(double length) {
    Canon.toolLengthOffset = length * LengthFactor();
    LogPrintf("USE_TOOL_LENGTH_OFFSET(%f)\r\n", length);
}

void CHANGE_TOOL(int32_t slot) {
    RecordToolChange(slot);
}
void SELECT_TOOL(int32_t slot) {
    RecordToolSelect(slot);
}
void FLOOD_OFF() {
    RecordFloodOff();
}
void FLOOD_ON() {
    RecordFloodOn();
}
void MIST_OFF() {
    RecordMistOff();
}
void MIST_ON() {
    RecordMistOn();
}
void PROGRAM_STOP() {
    RecordProgramStop();
}
// Recorded exactly like PROGRAM_STOP, so the two cannot be told apart afterwards.
void OPTIONAL_PROGRAM_STOP() {
    RecordProgramStop();
}
void PROGRAM_END() {
    RecordProgramEnd();
}
void START_SPEED_FEED_SYNCH(double k) {
    LogPrintf("START_SPEED_FEED_SYNCH(%f)\r\n", k);
}
void STOP_SPEED_FEED() {
    LogPrintf("STOP_SPEED_FEED\r\n");
}
// In BuildOutputBitCommand the second argument is the new bit state and the third selects
// auxiliary instead of motion outputs.
void SET_MOTION_OUTPUT_BIT(int32_t index) {
    LogPrintf("SET_MOTION_OUTPUT_BIT(%i)\r\n", index);
    BuildOutputBitCommand(index, true, false);
}
void CLEAR_MOTION_OUTPUT_BIT(int32_t index) {
    LogPrintf("CLEAR_MOTION_OUTPUT_BIT(%i)\r\n", index);
    BuildOutputBitCommand(index, false, false);
}
void SET_AUX_OUTPUT_BIT(int32_t index) {
    LogPrintf("SET_AUX_OUTPUT_BIT(%i)\r\n", index);
    BuildOutputBitCommand(index, true, true);
}
void CLEAR_AUX_OUTPUT_BIT(int32_t index) {
    LogPrintf("CLEAR_AUX_OUTPUT_BIT(%i)\r\n", index);
    BuildOutputBitCommand(index, false, true);
}
// The calls with empty bodies are accepted but record nothing and change no state.
void ORIENT_SPINDLE(double, int32_t) {}
void MESSAGE(const char*) {}
void COMMENT(const char*) {}
void ENABLE_FEED_OVERRIDE() {}
void ENABLE_SPEED_OVERRIDE() {}
void DISABLE_FEED_OVERRIDE() {}
void DISABLE_SPEED_OVERRIDE() {}
void PALLET_SHUTTLE() {}
void TURN_PROBE_ON() {}
void TURN_PROBE_OFF() {}

double GET_LENGTH_UNIT_FACTOR() {
    return MotionUnits();
}

double GET_ANGLE_UNIT_FACTOR() {
    const double a = Status().motion.traj.angularUnits;
    return a != 0 ? a : 1.0;
}

int32_t GET_LENGTH_UNITS() {
    return Canon.lengthUnits;
}
int32_t GET_PLANE() {
    return Canon.plane;
}
double GET_FEED_RATE() {
    // Reverses SET_FEED_RATE using the current units, so the number changes if the units were
    // switched since.
    return Canon.feedRate / LengthFactor() * 60.0;
}

double GET_TRAVERSE_RATE() {
    // Motion units per second become millimetres per second, then program units per minute.
    return Status().motion.traj.velocityLimit / MotionUnits() / LengthFactor() * 60.0;
}

int32_t GET_PATH_CONTROL_MODE() {
    return Canon.pathControlMode;
}
double GET_PATH_TOLERANCE() {
    return Canon.pathTolerance;
}
double GET_SPINDLE_SPEED() {
    return Status().io.spindle.spindleSpeed;
}

// Judged from the reported speed, not from Canon.spindleDirection: 1 is stopped, 2 is positive
// speed and 3 is negative.
int32_t GET_SPINDLE_STATE() {
    const double s = Status().io.spindle.spindleSpeed;
    return s == 0 ? 1 : (s > 0 ? 2 : 3);
}

int32_t GET_MIST() {
    return Status().io.coolant.mist;
}
int32_t GET_FLOOD() {
    return Status().io.coolant.flood;
}
int32_t GET_TOOL_IN_SPINDLE() {
    return Status().io.tool.toolInSpindle;
}
int32_t GET_PREPARED_TOOL() {
    return Status().io.tool.preparedTool;
}
int32_t GET_TOOL_MAX() {
    return 128;
}
bool GET_QUEUE_EMPTY() {
    return Status().motion.traj.queueDepth == 0;
}
double GET_PROBE_VALUE() {
    return 0.0;
}

void GET_PARAMETER_FILE_NAME(char* buffer, int32_t size) {
    if (!buffer || size < 0)
        return;
    // This system has no parameter file: the name is empty.
    if (size > 0)
        buffer[0] = 0;
}

// Not a pure query: the seating step overwrites all three held coordinates with the reported
// position, so the next move is measured from there. GET_POSITION_Y and GET_POSITION_Z do the
// same.
double GET_POSITION_X() {
    SeatEndPointAtStatusPosition();
    return (Canon.endX - Canon.originX) / LengthFactor();
}

double GET_POSITION_Y() {
    SeatEndPointAtStatusPosition();
    return (Canon.endY - Canon.originY) / LengthFactor();
}

double GET_POSITION_Z() {
    SeatEndPointAtStatusPosition();
    const double m = LengthFactor();
    // Undoes both shifts that StraightMove adds to Z, the origin and the tool length offset.
    return (Canon.endZ - Canon.originZ) / m - Canon.toolLengthOffset / m;
}

double GET_POSITION_A() {
    SeatEndPointAtStatusPosition();
    return Canon.endA - Canon.originA;
}

double GET_POSITION_B() {
    SeatEndPointAtStatusPosition();
    return Canon.endB - Canon.originB;
}

double GET_POSITION_C() {
    SeatEndPointAtStatusPosition();
    return Canon.endC - Canon.originC;
}

double GET_PROBE_POSITION_X() {
    SeatEndPointAtProbePosition();
    return Canon.endX / LengthFactor();
}

double GET_PROBE_POSITION_Y() {
    SeatEndPointAtProbePosition();
    return Canon.endY / LengthFactor();
}

double GET_PROBE_POSITION_Z() {
    SeatEndPointAtProbePosition();
    const double m = LengthFactor();
    return Canon.endZ / m - Canon.toolLengthOffset / m;
}

double GET_PROBE_POSITION_A() {
    SeatEndPointAtProbePosition();
    return Status().motion.traj.linearUnits;
}

double GET_PROBE_POSITION_B() {
    return GET_PROBE_POSITION_A();
}
double GET_PROBE_POSITION_C() {
    return GET_PROBE_POSITION_A();
}
