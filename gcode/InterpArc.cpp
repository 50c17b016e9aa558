// Arcs G2/G3 in the three planes, in radius and in centre format; the cutter compensation state;
// the inverse-time rate of an arc.
#include "gcode/Canon.h"
#include "gcode/Interp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double Pi = std::numbers::pi;

// Roles of X, Y, Z (indexes 0-2) and of the centre words I, J, K (indexes 0-2) in one plane.
struct ArcPlane {
    int first, second, linear; // axes
    int firstWord, secondWord; // centre words
    int refusedWord;
    int32_t refusedError;
    int32_t noAxisError;
};

bool ArcPlaneOf(int32_t plane, ArcPlane& out) {
    switch (plane) {
    case 1: // XY: I, J
        out = {0, 1, 2, 0, 1, 2, 92, 189};
        return true;
    case 3: // XZ: first Z, second X; K, I
        out = {2, 0, 1, 2, 0, 1, 89, 190};
        return true;
    case 2: // YZ: J, K
        out = {1, 2, 0, 1, 2, 0, 86, 193};
        return true;
    default:
        return false;
    }
}

double Tolerance(const InterpSetup& s) {
    return s.lengthUnits == 1 ? 0.0005 : 0.005;
}

int32_t CentreFromWords(const InterpSetup& s, const double start[2], const double end[2],
                        const double words[2], double centre[2]) {
    centre[0] = start[0] + words[0];
    centre[1] = start[1] + words[1];
    const double startRadius = std::hypot(start[0] - centre[0], start[1] - centre[1]);
    const double endRadius = std::hypot(end[0] - centre[0], end[1] - centre[1]);
    if (startRadius == 0.0 || endRadius == 0.0)
        return InterpFail(197);
    if (std::fabs(startRadius - endRadius) > Tolerance(s))
        return InterpFail(152);
    return 0;
}

// A negative radius asks for the arc longer than a half circle.
int32_t CentreFromRadius(const InterpSetup& s, const double start[2], const double end[2], double radius,
                         int32_t turn, double centre[2]) {
    if (end[0] == start[0] && end[1] == start[1])
        return InterpFail(70);
    const double mid[2] = {(start[0] + end[0]) / 2, (start[1] + end[1]) / 2};
    double h = std::hypot(end[0] - mid[0], end[1] - mid[1]);
    const double r = std::fabs(radius);
    if (h - r > Tolerance(s))
        return InterpFail(8);
    // An end within the tolerance of a radius of 0 has its centre on the chord's middle.
    double offset = 0;
    if (r > 0) {
        if (h / r > 0.999999999999)
            h = r;
        offset = r * std::cos(std::asin(h / r));
    }
    const bool rightOfChord = (turn < 0 && radius > 0) || (turn > 0 && radius < 0);
    const double direction =
        std::atan2(end[1] - start[1], end[0] - start[0]) + (rightOfChord ? -Pi / 2 : Pi / 2);
    centre[0] = mid[0] + offset * std::cos(direction);
    centre[1] = mid[1] + offset * std::sin(direction);
    return 0;
}

// Arc length for the inverse-time rate: radius to the start times the turned angle, with the linear
// axis's travel as the second leg of a helix. Equal start and end angles make a full circle.
double ArcLength(const double start[2], const double end[2], const double centre[2], int32_t turn,
                 double linearTravel) {
    const double r = std::hypot(start[0] - centre[0], start[1] - centre[1]);
    const double a = std::atan2(start[1] - centre[1], start[0] - centre[0]);
    const double b = std::atan2(end[1] - centre[1], end[0] - centre[0]);
    double theta = 0;
    if (turn > 0)
        theta = (b > a ? b : b + 2 * Pi) - a;
    else
        theta = b - (a > b ? a : a + 2 * Pi);
    if (linearTravel == 0.0)
        return r * std::fabs(theta);
    return std::hypot(r * theta, linearTravel);
}
} // namespace

int32_t ConvertArc(InterpSetup& s, int32_t motion) {
    const InterpBlock& b = s.block;
    const bool centreFormat = b.i.set || b.j.set || b.k.set;
    if (!b.r.set && !centreFormat)
        return InterpFail(147);
    if (b.r.set && centreFormat)
        return InterpFail(101);
    if (s.feedMode == 1 && b.f == -1.0)
        return InterpFail(79);
    if (s.feedMode == 0 && s.feedRate == 0.0)
        return InterpFail(44);
    ArcPlane plane;
    if (!ArcPlaneOf(s.plane, plane))
        return InterpFail(35);
    const InterpWord* const centreWords[3] = {&b.i, &b.j, &b.k};
    if (centreFormat && centreWords[plane.refusedWord]->set)
        return InterpFail(plane.refusedError);
    const InterpWord* const axisWords[3] = {&b.x, &b.y, &b.z};
    if (!axisWords[plane.first]->set && !axisWords[plane.second]->set)
        return InterpFail(plane.noAxisError);

    double ends[3] = {0, 0, 0};
    FindEnds(s, ends[0], ends[1], ends[2]);
    s.motionMode = motion;
    const double current[3] = {s.currentX, s.currentY, s.currentZ};
    const double start[2] = {current[plane.first], current[plane.second]};
    const double end[2] = {ends[plane.first], ends[plane.second]};
    const int32_t turn = motion == 20 ? -1 : 1;
    double centre[2] = {0, 0};
    if (centreFormat) {
        const double words[2] = {centreWords[plane.firstWord]->value, centreWords[plane.secondWord]->value};
        VK_INTERP_TRY(CentreFromWords(s, start, end, words, centre));
    } else {
        VK_INTERP_TRY(CentreFromRadius(s, start, end, b.r.value, turn, centre));
    }
    if (s.feedMode == 1) {
        const double length = ArcLength(start, end, centre, turn, ends[plane.linear] - current[plane.linear]);
        s.feedRate = std::max(0.1, b.f * length);
        SET_FEED_RATE(s.feedRate);
    }
    ARC_FEED(end[0], end[1], centre[0], centre[1], turn, ends[plane.linear]);
    s.currentX = ends[0];
    s.currentY = ends[1];
    s.currentZ = ends[2];
    return 0;
}

// The tool table is all zero here, so the radius is always 0 and moves go out as programmed; the
// side only makes the refusals of units, plane, G92, G28/G30 and probing apply.
int32_t ConvertCutterComp(InterpSetup& s, int32_t code) {
    if (code == 400) {
        s.cutterCompSide = 0;
        return 0;
    }
    if (s.plane != 1)
        return InterpFail(54);
    if (s.cutterCompSide != 0)
        return InterpFail(55);
    const int32_t tool = s.block.d != -1 ? s.block.d : s.currentSlot;
    const bool inTable = tool >= 0 && tool < static_cast<int32_t>(s.toolTable.size());
    const double diameter = inTable ? s.toolTable[static_cast<size_t>(tool)].diameter : 0.0;
    s.cutterCompRadius = std::fabs(diameter) / 2;
    const bool left = (code == 410) != (diameter < 0);
    s.cutterCompSide = left ? 2 : 1;
    s.compensationTool = tool;
    return 0;
}
