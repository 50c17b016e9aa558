/*
 * Turns G-code into command records and estimates how long the machine needs to run them. The
 * constructor derives speeds and ramp constants from the current host, loading or interpreting
 * fills the records and extents, and the estimate walks the records once, adding to totals in the
 * program object. The last position and the feed-dependent ramp values live there too, so records
 * must be taken in order: a feed rate affects only the moves after it.
 */
#include "gcode/run/GcodeProgram.h"

#include "base/Memory.h"
#include "gcode/GcodeDriver.h"
#include "gcode/run/GcodeRunHost.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double Pi = std::numbers::pi;
constexpr size_t MaxFileName = 260;
constexpr size_t MaxLineBytes = 1023;
constexpr double MaxFeedSpeed = 27; // inches per second
constexpr double MinMoveTime = 0.001968503937007875;

double Resolution(const GcodeMotionParameters& m) {
    return (m.MachineResolutionX + m.MachineResolutionY) * 0.5;
}

void CopyExtents(GcodeProgram& p, const GcodeExtents& e) {
    p.MinX = e.minX;
    p.MaxX = e.maxX;
    p.MinY = e.minY;
    p.MaxY = e.maxY;
    p.EndMinX = e.endMinX;
    p.EndMinY = e.endMinY;
}

// The feed-dependent values as they are before any feed-rate record.
void ResetFeedModel(GcodeProgram& p) {
    // With the ramp distances at 0, a planar feed or a plunge of any length takes the full-speed
    // formula at this rate: 0.001 inch counts as 10 seconds until a feed-rate record comes. Arcs
    // use the start speed meanwhile, so that must be set before this call.
    p.FeedSpeed = 0.0001;
    p.ArcSpeed = p.StartSpeed;
    p.FeedRampTime = p.FeedRampDistance = p.FeedRampTotalTime = 0;
    p.FeedPlungeRampTime = p.FeedPlungeRampDistance = p.FeedPlungeRampTotalTime = 0;
}

// Ramp time of an accelerated move too short to reach its speed: up to v and back down.
double ShortRampTime(double accel, double length, double vs, double extraTime) {
    // Half the length is spent speeding up, so v squared is vs squared plus accel times length.
    // With accel 36, length 0.1 and vs 0.3, v is about 1.92 and the ramps take about 0.09 seconds.
    const double v = std::sqrt(accel * length + vs * vs);
    return 2 * (v - vs) / accel + extraTime;
}

// How one kind of move (traverse or feed, in XY or Z alone) takes its length: above longFrom at
// full speed after the whole ramp, above shortFrom on a ramp that never reaches it, else at the
// start speed.
struct RampRule {
    double longFrom, rampDistance, speed, rampTime;
    double shortFrom, shortLess, accel, shortTime;
};

double MoveTime(double length, double startSpeed, const RampRule& r) {
    // The long case is tested first, so it wins if the two thresholds cross. A length equal to a
    // threshold falls through to the next case, and length 0 takes no time.
    if (length > r.longFrom)
        return (length - r.rampDistance) / r.speed + r.rampTime;
    if (length > r.shortFrom)
        return ShortRampTime(r.accel, length - r.shortLess, startSpeed, r.shortTime);
    return length / startSpeed;
}

// Keeps references, so the program, motion values and settings must outlive it. It adds to
// whatever totals the program holds; EstimateRunTime clears them first.
class Estimator {
public:
    Estimator(GcodeProgram& p, const GcodeMotionParameters& motion, const GcodeProgramSettings& settings)
        : p_(p), motion_(motion), settings_(settings) {}

    void Run(std::span<const CanonRecord> records) {
        bool first = true;
        for (const CanonRecord& r : records) {
            switch (r.Op) {
            case CanonTraverse:
                // The first target also becomes the start position, so the approach from an
                // unknown place counts as length 0 and adds only the overhead.
                TakeFirstPoint(first, r);
                Traverse(r.P0, r.P1, r.P2);
                break;
            case CanonFeed:
                TakeFirstPoint(first, r);
                Feed(r.P0, r.P1, r.P2);
                break;
            case CanonFeedSegment:
                // The record brings its own XY start, which replaces the tracked one. Z stays at
                // the last height.
                p_.LastX = r.P0;
                p_.LastY = r.P1;
                Feed(r.P2, r.P3, p_.LastZ);
                break;
            case CanonArc:
                if (first) {
                    p_.LastX = r.P0;
                    p_.LastY = r.P1;
                    first = false;
                }
                Arc(r);
                break;
            case CanonDwell:
                p_.Duration += r.P0;
                break;
            case CanonToolSelect:
                ++p_.ToolChanges;
                break;
            case CanonFeedRate:
                FeedRate(r.P0);
                break;
            default:
                break;
            }
        }
    }

private:
    void TakeFirstPoint(bool& first, const CanonRecord& r) {
        if (!first)
            return;
        p_.LastX = r.P0;
        p_.LastY = r.P1;
        p_.LastZ = r.P2;
        first = false;
    }

    void MoveTo(double x, double y, double z, double t) {
        p_.Duration += t + p_.MoveOverhead;
        p_.LastX = x;
        p_.LastY = y;
        p_.LastZ = z;
    }

    void Traverse(double x, double y, double z) {
        const double dx = x - p_.LastX, dy = y - p_.LastY, dz = z - p_.LastZ;
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double d0 = p_.MinDistance;
        p_.PathTraverse += length;
        const bool planar = dx != 0 || dy != 0;
        // A move with any XY part uses the XY acceleration even if Z moves too. A pure Z move uses
        // AccelZ and begins to ramp above half the minimum distance instead of the whole.
        const RampRule rule = planar ? RampRule{p_.TraverseRampDistance,
                                                p_.TraverseRampDistance,
                                                p_.MaxSpeed,
                                                p_.TraverseRampTotalTime,
                                                d0,
                                                d0 / 2,
                                                p_.Accel,
                                                p_.HalfMinDistanceTime}
                                     : RampRule{p_.TraversePlungeRampDistance,
                                                p_.TraversePlungeRampDistance,
                                                p_.MaxSpeed,
                                                p_.TraversePlungeRampTotalTime,
                                                d0 / 2,
                                                d0 / 2,
                                                p_.AccelZ,
                                                p_.HalfMinDistanceTime};
        MoveTo(x, y, z, MoveTime(length, p_.StartSpeed, rule));
    }

    void Feed(double x, double y, double z) {
        const double dx = x - p_.LastX, dy = y - p_.LastY, dz = z - p_.LastZ;
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double d0 = p_.MinDistance;
        const bool planar = dx != 0 || dy != 0;
        if (planar) {
            p_.PathFeed += length;
        } else if (dz < 0) {
            p_.PathPlunge += length;
            ++p_.PlungeCount;
        }
        // A plunge goes over to the full-speed formula at the planar ramp's distance. The depth
        // limiter stops plunges only: a feed up (a dispenser's rise) ramps as a plain Z move.
        if (!planar && dz > 0 && settings_.DepthLimiter) {
            // With the limiter on, FeedPlungeRampDistance and its total time describe a limited
            // plunge, so the plain Z ramp up and down is rebuilt here from FeedPlungeRampTime,
            // which FeedRate sets in both modes.
            const double uz = p_.FeedPlungeRampTime, vs = p_.StartSpeed;
            const RampRule up{p_.FeedRampDistance,
                              (p_.AccelZ / 2 * uz + vs) * 2 * uz + d0,
                              p_.FeedSpeed,
                              2 * uz + d0 / vs,
                              d0,
                              d0,
                              p_.AccelZ,
                              p_.MinDistanceTime};
            MoveTo(x, y, z, MoveTime(length, p_.StartSpeed, up));
            return;
        }
        const RampRule rule = planar ? RampRule{p_.FeedRampDistance,
                                                p_.FeedRampDistance,
                                                p_.FeedSpeed,
                                                p_.FeedRampTotalTime,
                                                d0,
                                                d0,
                                                p_.Accel,
                                                p_.MinDistanceTime}
                                     : RampRule{p_.FeedRampDistance,
                                                p_.FeedPlungeRampDistance,
                                                p_.FeedSpeed,
                                                p_.FeedPlungeRampTotalTime,
                                                d0,
                                                d0,
                                                p_.AccelZ,
                                                p_.MinDistanceTime};
        MoveTo(x, y, z, MoveTime(length, p_.StartSpeed, rule));
    }

    // The Z of an arc record is not used; the arc runs at ArcSpeed.
    void Arc(const CanonRecord& r) {
        const double sx = r.P0, sy = r.P1, ex = r.P2, ey = r.P3, cx = r.P4, cy = r.P5;
        const bool ccw = r.Direction >= 0;
        const double firstX = ccw ? ex : sx, firstY = ccw ? ey : sy;
        const double secondX = ccw ? sx : ex, secondY = ccw ? sy : ey;
        const double r1 = std::hypot(firstX - cx, firstY - cy);
        double radius = r1;
        double swept = 2 * Pi;
        if (sx != ex || sy != ey) {
            radius = (r1 + std::hypot(secondX - cx, secondY - cy)) / 2;
            if (radius <= 0.00001) {
                p_.LastX = firstX;
                p_.LastY = firstY;
                Feed(secondX, secondY, p_.LastZ);
                return;
            }
            const double chord2 = (sx - ex) * (sx - ex) + (sy - ey) * (sy - ey);
            // Law of cosines on the chord. From (1,0) to (0,1) about the origin chord2 is 2 and c
            // is 0: a quarter turn, or three quarters when Flag is set. Rounding can push c just
            // past 1 or -1, where acos gives NaN, hence the limits. An angle of 0 between
            // differing ends counts as a whole turn.
            const double c = 1 - chord2 / (2 * radius * radius);
            const double d = c > 0.9999999999999 ? 0 : c < -0.999999999999 ? Pi : std::acos(c);
            swept = d == 0 ? 2 * Pi : r.Flag ? 2 * Pi - d : d;
        } else if (r1 < 0.00001) {
            p_.LastX = cx;
            p_.LastY = cy;
            return;
        }
        const double length = radius * swept;
        p_.PathFeed += length;
        // No ramp is needed because ArcSpeed is never above the start speed. A quarter turn of
        // radius 1 at 0.3 inches per second takes about 5.24 seconds.
        p_.Duration += length / p_.ArcSpeed + p_.MoveOverhead;
        p_.LastX = ex;
        p_.LastY = ey;
    }

    void FeedRate(double inchPerSecond) {
        const double f = std::min(inchPerSecond, MaxFeedSpeed);
        p_.FeedSpeed = f > 0 ? f : 0.0001;
        const double vs = p_.StartSpeed, d0 = p_.MinDistance;
        p_.ArcSpeed = std::min(p_.FeedSpeed, vs);
        // Clamped at 0 because a feed no faster than the start speed needs no ramp. With accel 36,
        // start speed 0.3 and a rate of 1, u is about 0.0194 seconds; ramping up and down then
        // covers about 0.025 inches, to which the minimum distance is added.
        const double u = std::max(0.0, (p_.FeedSpeed - vs) / p_.Accel);
        p_.FeedRampTime = u;
        p_.FeedRampDistance = (p_.Accel / 2 * u + vs) * 2 * u + d0;
        p_.FeedRampTotalTime = 2 * u + d0 / vs;
        const double uz = std::max(0.0, (p_.FeedSpeed - vs) / p_.AccelZ);
        p_.FeedPlungeRampTime = uz;
        if (!settings_.DepthLimiter) {
            p_.FeedPlungeRampDistance = (p_.AccelZ / 2 * uz + vs) * 2 * uz + d0;
            p_.FeedPlungeRampTotalTime = 2 * uz + d0 / vs;
            return;
        }
        // Z-only feeds end on the depth limiter: one ramp up, then its travel.
        const int k = std::min(motion_.AccelCoef, motion_.AccelCoefZ);
        // Six eighths of the smaller coefficient, rounded up: 8 gives 6. Only a coefficient of 0
        // gives 0, and the factor then becomes 1 so that the division by e still works.
        const int scaled = (6 * k + 7) / 8;
        const double factor = scaled == 0 ? 1.0 : scaled;
        const double e = factor * p_.AccelZ;
        const double rampTime = (p_.FeedSpeed - vs) / e;
        const double d1 = (e * rampTime / 2 + vs) * rampTime;
        // Time to cover, at start speed, the limiter travel left after the ramp. With AccelZ 38,
        // factor 6, start speed 0.3, a rate of 1 and a travel of 20, the ramp covers about 0.002
        // inches and the remaining 0.018 take 0.06 seconds. A ramp longer than the travel adds
        // nothing.
        const double g = std::max(0.0, (motion_.DepthLimiterTravel / 1000.0 - d1) / vs);
        p_.FeedPlungeRampDistance = (p_.AccelZ / 2 * uz + vs) * uz + d1;
        p_.FeedPlungeRampTotalTime = uz + rampTime + g;
    }

    GcodeProgram& p_;
    const GcodeMotionParameters& motion_;
    const GcodeProgramSettings& settings_;
};

// The views point into the text, which must outlive them. Empty lines are kept so that an
// element's index is its line number; a line end at the very end of the text adds no further line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}
} // namespace

// The host's resolution, accelerations, acceleration scale and start rate must not be zero, since
// the constants divide by them. They are fixed here: a later change on the machine shows only in a
// new program object.
GcodeProgram::GcodeProgram(std::string_view fileName) : FileName(fileName.substr(0, MaxFileName)) {
    GcodeRunHost& host = CurrentGcodeRunHost();
    const GcodeMotionParameters m = host.MotionParameters();
    const GcodeProgramSettings settings = host.Settings();
    const double r = Resolution(m);
    Accel = m.Accel / r / m.AccelScale;
    AccelZ = m.AccelZ / r / m.AccelScale;
    HalfAccel = Accel / 2;
    HalfAccelZ = AccelZ / 2;
    // Summed in 64 bits so that three large rates cannot overflow; the division drops the
    // fraction. The host gets the same average that MaxSpeed is made from, which keeps its
    // traverse rate in step with the estimate.
    const auto maxSps = static_cast<int32_t>(
        (int64_t{m.AxisMaxRateX} + int64_t{m.AxisMaxRateY} + int64_t{m.AxisMaxRateZ}) / 3);
    host.SetMaxSPS(maxSps);
    MaxSpeed = maxSps / r;
    StartSpeed = m.StartSPS / r;
    const double vs = StartSpeed;
    TraverseRampTime = std::max(0.0, (MaxSpeed - vs) / Accel);
    TraversePlungeRampTime = std::max(0.0, (MaxSpeed - vs) / AccelZ);
    MinDistance = std::max(0.00063, settings.ESDD);
    const double t = TraverseRampTime, tz = TraversePlungeRampTime, d0 = MinDistance;
    // Distance for ramping up and down again, plus half the minimum distance. With the built-in
    // host's values t is about 0.103 seconds, from 0.3 to 4 inches per second, and the distance
    // about 0.45 inches.
    TraverseRampDistance = (Accel / 2 * t + vs) * 2 * t + d0 / 2;
    TraversePlungeRampDistance = (AccelZ / 2 * tz + vs) * 2 * tz + d0 / 2;
    TraverseRampTotalTime = 2 * t + (d0 / 2) / vs;
    TraversePlungeRampTotalTime = 2 * tz + (d0 / 2) / vs;
    MinDistanceTime = d0 / vs;
    HalfMinDistance = d0 / 2;
    HalfMinDistanceTime = (d0 / 2) / vs;
    MoveOverhead = 0.000225;
    ResetFeedModel(*this);
}

int32_t GcodeProgram::InterpretFile() {
    if (FileName.empty())
        return 0;
    // The present extents go in, and whatever GcodeRunFile leaves in them is copied back whatever
    // its result.
    GcodeExtents extents{MinX, MaxX, MinY, MaxY, EndMinX, EndMinY};
    const int32_t result = GcodeRunFile(FileName, Records, &extents);
    CopyExtents(*this, extents);
    return result;
}

bool GcodeProgram::FlipY(double h) {
    GcodeExtents extents{MinX, MaxX, MinY, MaxY, EndMinX, EndMinY};
    if (!FlipProgramY(Records, extents, h))
        return false;
    CopyExtents(*this, extents);
    return true;
}

void GcodeProgram::FreeLists() {
    // Extents and totals stay as they are. A later estimate finds no records, clears Estimated and
    // returns false.
    Records.reset();
    LineIndex.reset();
}

int32_t LoadGcodeProgram(GcodeProgram& program, std::string_view text) {
    program.Estimated = 0;
    const std::vector<std::string_view> lines = SplitLines(text);
    program.LineIndex.emplace();
    program.LineIndex->reserve(lines.size() + 10);
    GcodeBegin(program.Records);
    GcodeExtents extents{program.MinX, program.MaxX,    program.MinY,
                         program.MaxY, program.EndMinX, program.EndMinY};
    std::string line;
    for (size_t n = 0; n < lines.size(); ++n) {
        // Bytes past the limit are dropped, and a zero byte ends the line because the interpreter
        // is given a C string.
        line.assign(lines[n].substr(0, MaxLineBytes));
        if (const size_t zero = line.find('\0'); zero != std::string::npos)
            line.resize(zero);
        if (line.empty())
            continue;
        const int32_t first = program.Records ? program.Records->Count() : 0;
        GcodeRunLineExtents(line.c_str(), program.Records, &extents);
        // A line that made no record gets an empty range, first equal to end. Blank lines get no
        // item but still count in n, so the numbers match the text.
        program.LineIndex->push_back({static_cast<int32_t>(n), first, program.Records->Count()});
    }
    CopyExtents(program, extents);
    GcodeEnd();
    if (CurrentGcodeRunHost().Settings().RunTimeInfo)
        EstimateRunTime(program);
    return program.Records && program.Records->Count() > 0 ? 1 : 0;
}

bool EstimateRunTime(GcodeProgram& program) {
    program.Estimated = 0;
    if (!program.Records)
        return false;
    const uint32_t start = GetTicks2ms();
    GcodeProgram& p = program;
    p.PathTraverse = p.PathFeed = p.PathPlunge = 0;
    p.PlungeCount = 0;
    p.Duration = 0;
    p.LastX = p.LastY = p.LastZ = 0;
    // A second estimate of the same program gives the same figures: the tool count and the feed
    // model start afresh as well.
    p.ToolChanges = 0;
    ResetFeedModel(p);
    const GcodeRunHost& host = CurrentGcodeRunHost();
    // The estimator takes only the acceleration coefficients and the limiter travel from this
    // fresh copy; accelerations and traverse ramps are those the constructor computed.
    const GcodeMotionParameters motion = host.MotionParameters();
    const GcodeProgramSettings settings = host.Settings();
    Estimator(p, motion, settings).Run(p.Records->Records());
    p.Estimated = 1;
    LogPrintf("Total: path_traverse=%f, path_feed=%f, duration_sec=%f ToolChanges=%i path_plunge=%f\n",
              p.PathTraverse, p.PathFeed, p.Duration, p.ToolChanges, p.PathPlunge);
    // A tick is 2 ms, hence the doubling. The unsigned subtraction stays right across a wrap of
    // the counter.
    LogPrintf("Time: %ims\n", static_cast<int>((GetTicks2ms() - start) * 2));
    return true;
}

double ComputeMoveDuration(double& distance, double feedRate) {
    const GcodeMotionParameters m = CurrentGcodeRunHost().MotionParameters();
    double t = distance / feedRate;
    if (std::isnan(t))
        t = 0; // no distance at no rate
    if (t < MinMoveTime) {
        t = MinMoveTime;
        distance = t * feedRate;
    } else if (const double cap = m.StartSPS / Resolution(m); t > cap) {
        t = cap;
        distance = cap * feedRate;
    }
    LogPrintf("Distance=%f, Duration=%f, FeedRate=%f\n", distance, t * 60, feedRate);
    return t * 60;
}

std::optional<StepPoint> CanonRecordToSteps(const CanonRecord& r, double resX, double resY, double resZ) {
    // Rounds to the nearest step with halves going up: 2.5 gives 3 and -2.5 gives -2. The program
    // run rounds its moves the same way.
    const auto steps = [](double inch, double res) { return int32_t(std::floor(inch * res + 0.5)); };
    StepPoint p;
    switch (r.Op) {
    case CanonTraverse:
    case CanonFeed:
        p = {steps(r.P0, resX), steps(r.P1, resY), steps(r.P2, resZ), true};
        return p;
    case CanonFeedSegment:
        p = {steps(r.P2, resX), steps(r.P3, resY), steps(r.P4, resZ), true};
        return p;
    case CanonArc:
        p = {steps(r.P0, resX), steps(r.P1, resY), 0, false};
        return p;
    default:
        return std::nullopt;
    }
}

std::optional<StepPoint> FirstProgramPoint(const CanonList& records, double resX, double resY, double resZ) {
    // A point with either coordinate at zero is passed over, not just the origin: steps (0, 5000)
    // do not count.
    for (const CanonRecord& r : records.Records())
        if (const auto p = CanonRecordToSteps(r, resX, resY, resZ); p && p->x != 0 && p->y != 0)
            return p;
    return std::nullopt;
}
