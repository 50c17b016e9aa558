// Canned cycles G81-G89 in the three planes: a and b are the hole-position axes, c the depth axis.
#include "gcode/Canon.h"
#include "gcode/Interp.h"

#include <cmath>
#include <cstdint>

namespace {
// Turns a canned cycle into canonical moves without caring which plane is active. ConvertCycle
// settles R and the repeat count, ConvertCycleInPlane turns the words into heights along the depth
// axis, and DrillHole sends the moves of one hole per repeat. The plane table maps a, b and c to
// X, Y and Z, and CycleMoves puts them back in place just before each call. R, depth, P, Q and the
// G87 words may be left out only while motionMode still equals the code, so motionMode is written
// last, after the whole cycle has succeeded.
struct CyclePlane {
    int a, b, c; // indexes into (X, Y, Z)
    int32_t missingDepthError;
    int32_t bottomAboveRError;
    // G87: which of I, J, K (0-2) offsets a and b and which gives the middle depth.
    int offsetAWord, offsetBWord, middleWord;
};

// In XZ the first hole axis is Z and the second X, so a, b, c always run in cyclic order. An
// unknown plane leaves out untouched and returns false.
bool CyclePlaneOf(int32_t plane, CyclePlane& out) {
    switch (plane) {
    case 1: // XY, depth Z
        out = {0, 1, 2, 195, 150, 0, 1, 2};
        return true;
    case 2: // YZ, depth X
        out = {1, 2, 0, 191, 148, 1, 2, 0};
        return true;
    case 3: // XZ, depth Y
        out = {2, 0, 1, 194, 149, 2, 0, 1};
        return true;
    default:
        return false;
    }
}

// Holes times (pecks per hole + 1) of one block; more is taken for a mistyped L or Q.
constexpr double MaxCycleSteps = 1e6;

// Values a cycle needs for its repeats, gathered before the first one.
struct CycleRun {
    CyclePlane plane{};
    // Height along c where the approach ends and the cycle's own moves begin. It is never below
    // bottom once the checks have passed.
    double rPlane = 0; // R'
    double bottom = 0;
    // Height for leaving a hole and travelling to the next one; it is at or above R'.
    double clearance = 0;
    double p = 0;                    // dwell of G82, G86, G88, G89
    double q = 0;                    // peck of G83
    double offsetA = 0, offsetB = 0; // G87
    double middle = 0;               // G87
    double pullBack = 0;             // G83: rapid stop above each peck
    int32_t spindleState = 1;        // as the cycle began
    int64_t maxPecks = 0;            // G83: bounds the pecks where rounding stalls the depth
};

class CycleMoves {
public:
    explicit CycleMoves(const CyclePlane& plane) : plane_(plane) {}
    void Traverse(double a, double b, double c) const {
        double p[3];
        Place(a, b, c, p);
        STRAIGHT_TRAVERSE(p[0], p[1], p[2]);
    }
    void Feed(double a, double b, double c) const {
        double p[3];
        Place(a, b, c, p);
        STRAIGHT_FEED(p[0], p[1], p[2]);
    }

private:
    // Callers pass p uninitialised. As a, b and c are a permutation of 0 to 2, the three writes
    // fill it; in XZ they go to p[2], p[0] and p[1].
    void Place(double a, double b, double c, double p[3]) const {
        p[plane_.a] = a;
        p[plane_.b] = b;
        p[plane_.c] = c;
    }
    // Held by reference, so the plane must outlive this object.
    const CyclePlane& plane_;
};

bool SpindleTurning(int32_t state) {
    return state == 2 || state == 3;
}

// Any state other than 2 starts the spindle counterclockwise, so callers must first make sure with
// SpindleTurning that it was turning at all.
void RestartSpindle(int32_t state) {
    if (state == 2)
        START_SPINDLE_CLOCKWISE();
    else
        START_SPINDLE_COUNTERCLOCKWISE();
}

// A P word the cycle needs: given, or the remembered one while the same cycle continues.
int32_t TakeDwell(InterpSetup& s, int32_t code, int32_t missingError, double& p) {
    if (s.block.p == -1.0) {
        if (s.motionMode != code)
            return InterpFail(missingError);
        p = s.cycleP;
    } else {
        p = s.block.p;
    }
    s.cycleP = p;
    return 0;
}

// Works as TakeDwell does, for Q and G83. The sign is not looked at here; PeckDrill refuses zero
// and negative pecks.
int32_t TakePeck(InterpSetup& s, double& q) {
    if (s.block.q == -1.0) {
        if (s.motionMode != 830)
            return InterpFail(143);
        q = s.cycleQ;
    } else {
        q = s.block.q;
    }
    s.cycleQ = q;
    return 0;
}

int32_t TakeBackBoreWords(InterpSetup& s, const CyclePlane& plane, CycleRun& run) {
    const InterpBlock& b = s.block;
    const InterpWord* const words[3] = {&b.i, &b.j, &b.k};
    double* remembered[3] = {&s.cycleI, &s.cycleJ, &s.cycleK};
    constexpr int32_t missingErrors[3] = {87, 90, 93};
    const int order[3] = {plane.offsetAWord, plane.offsetBWord, plane.middleWord};
    // The first G87 needs all three words, and they are checked before any is stored, so a refusal
    // leaves the remembered set whole. A continued G87 replaces only the words it gives.
    if (s.motionMode != 870)
        for (const int word : order)
            if (!words[word]->set)
                return InterpFail(missingErrors[word]);
    for (const int word : order)
        if (words[word]->set)
            *remembered[word] = words[word]->value;
    run.offsetA = *remembered[plane.offsetAWord];
    run.offsetB = *remembered[plane.offsetBWord];
    run.middle = *remembered[plane.middleWord];
    // In incremental mode the middle depth is counted up from the bottom: a bottom of -2 and a
    // word of 0.5 give -1.5. This is why run.bottom must be set before PrepareCode runs.
    if (s.distanceMode == 1)
        run.middle += run.bottom;
    return 0;
}

// The per-code checks and remembered values that come before the repeats.
int32_t PrepareCode(InterpSetup& s, int32_t code, CycleRun& run) {
    switch (code) {
    case 810:
    case 840:
    case 850:
        return 0;
    case 820:
        return InterpPassUp(TakeDwell(s, code, 74, run.p));
    case 830:
        return InterpPassUp(TakePeck(s, run.q));
    case 860:
        return InterpPassUp(TakeDwell(s, code, 75, run.p));
    case 870:
        return InterpPassUp(TakeBackBoreWords(s, run.plane, run));
    case 880:
        return InterpPassUp(TakeDwell(s, code, 76, run.p));
    case 890:
        return InterpPassUp(TakeDwell(s, code, 77, run.p));
    default:
        return InterpFail(33);
    }
}

// With R' 0.1, Q 0.5 and bottom -1, the loop feeds to -0.4 and -0.9, and the last feed goes to -1.
// That feed stands outside the loop so that the hole ends exactly at the bottom, whatever the
// multiple of Q, and a Q deeper than the hole gives a single feed.
int32_t PeckDrill(const CycleMoves& move, const CycleRun& run, double a, double b) {
    if (run.q <= 0.0)
        return InterpFail(128);
    double depth = run.rPlane - run.q;
    for (int64_t k = 0; depth > run.bottom && k < run.maxPecks; ++k, depth -= run.q) {
        move.Feed(a, b, depth);
        move.Traverse(a, b, run.clearance);
        // The rapid return stops a little above the depth already cut, so the tool meets uncut
        // material at feed rate.
        move.Traverse(a, b, depth + run.pullBack);
    }
    move.Feed(a, b, run.bottom);
    move.Traverse(a, b, run.clearance);
    return 0;
}

// The tool goes down and comes up beside the hole axis with the spindle stopped and oriented, and
// cuts only on the axis, from the bottom up to the middle depth. Each stop and orient must come
// before the sideways move, and both use the same angle so that the offset clears the tool on the
// same side both times.
void BackBore(const CycleMoves& move, const CycleRun& run, double a, double b) {
    const double oa = a + run.offsetA, ob = b + run.offsetB;
    const int32_t direction = run.spindleState == 2 ? 1 : -1;
    move.Traverse(oa, ob, run.rPlane);
    STOP_SPINDLE_TURNING();
    ORIENT_SPINDLE(0.0, direction);
    move.Traverse(oa, ob, run.bottom);
    move.Traverse(a, b, run.bottom);
    RestartSpindle(run.spindleState);
    move.Feed(a, b, run.middle);
    move.Feed(a, b, run.bottom);
    STOP_SPINDLE_TURNING();
    ORIENT_SPINDLE(0.0, direction);
    move.Traverse(oa, ob, run.bottom);
    move.Traverse(oa, ob, run.clearance);
    move.Traverse(a, b, run.clearance);
    RestartSpindle(run.spindleState);
}

// The code's own moves over one hole, the tool standing at R'.
int32_t DrillHole(int32_t code, const CycleMoves& move, const CycleRun& run, double a, double b) {
    switch (code) {
    case 810:
        move.Feed(a, b, run.bottom);
        move.Traverse(a, b, run.clearance);
        return 0;
    case 820:
        move.Feed(a, b, run.bottom);
        DWELL(run.p);
        move.Traverse(a, b, run.clearance);
        return 0;
    case 830:
        return InterpPassUp(PeckDrill(move, run, a, b));
    case 840:
        if (run.spindleState != 2)
            return InterpFail(157);
        return 0;
    case 850:
        move.Feed(a, b, run.bottom);
        move.Feed(a, b, run.clearance);
        return 0;
    case 860:
        if (!SpindleTurning(run.spindleState))
            return InterpFail(158);
        move.Feed(a, b, run.bottom);
        DWELL(run.p);
        // The spindle stops before the retract, so the tool is withdrawn without turning, and then
        // restarts in its former direction.
        STOP_SPINDLE_TURNING();
        move.Traverse(a, b, run.clearance);
        RestartSpindle(run.spindleState);
        return 0;
    case 870:
        if (!SpindleTurning(run.spindleState))
            return InterpFail(159);
        BackBore(move, run, a, b);
        return 0;
    case 880:
        if (!SpindleTurning(run.spindleState))
            return InterpFail(160);
        move.Feed(a, b, run.bottom);
        DWELL(run.p);
        STOP_SPINDLE_TURNING();
        PROGRAM_STOP();
        RestartSpindle(run.spindleState);
        return 0;
    default: // 890
        move.Feed(a, b, run.bottom);
        DWELL(run.p);
        move.Feed(a, b, run.clearance);
        return 0;
    }
}

int32_t ConvertCycleInPlane(InterpSetup& s, int32_t code, int32_t repeats, double r,
                            const CyclePlane& plane) {
    InterpBlock& b = s.block;
    InterpWord* const words[3] = {&b.x, &b.y, &b.z};
    double* const current[3] = {&s.currentX, &s.currentY, &s.currentZ};

    if (!words[plane.c]->set) {
        if (code != s.motionMode)
            return InterpFail(plane.missingDepthError);
        // The remembered value is the word as programmed, not a height, so in incremental mode it
        // is added to the new R' again.
        words[plane.c]->value = s.cycleCc;
    }
    const double depthWord = words[plane.c]->value;
    CycleRun run;
    run.plane = plane;
    double oldC = *current[plane.c];
    double a = 0, bb = 0, incrementA = 0, incrementB = 0;
    // From a level of 1, R -0.9 and depth -0.6 give R' 0.1 and bottom -0.5. The hole-axis words
    // become steps taken before each hole: X1 with L3 drills at 1, 2 and 3 from the start. In
    // absolute mode the steps stay 0 and repeats drill the same place.
    if (s.distanceMode == 1) {
        run.rPlane = r + oldC;
        run.bottom = run.rPlane + depthWord;
        a = *current[plane.a];
        bb = *current[plane.b];
        incrementA = words[plane.a]->set ? words[plane.a]->value : 0.0;
        incrementB = words[plane.b]->set ? words[plane.b]->value : 0.0;
    } else if (s.distanceMode == 0) {
        run.rPlane = r;
        run.bottom = depthWord;
        a = words[plane.a]->set ? words[plane.a]->value : *current[plane.a];
        bb = words[plane.b]->set ? words[plane.b]->value : *current[plane.b];
    } else {
        return InterpFail(32);
    }
    if (run.bottom > run.rPlane)
        return InterpFail(plane.bottomAboveRError);

    const CycleMoves move(plane);
    // A tool below R' is raised straight up before any sideways move. Updating oldC as well keeps
    // the clearance from falling below R'.
    if (oldC < run.rPlane) {
        move.Traverse(*current[plane.a], *current[plane.b], run.rPlane);
        oldC = run.rPlane;
    }
    run.clearance = s.retractMode == 1 ? oldC : run.rPlane;
    run.pullBack = s.lengthUnits == 2 ? 0.254 : 0.01;
    run.spindleState = s.spindleState;

    // Holes are drilled on the exact path; the former mode comes back after the last one.
    const int32_t savedMode = GET_PATH_CONTROL_MODE();
    double savedTolerance = 0;
    const bool pathChanged = savedMode != 2;
    if (pathChanged) {
        savedTolerance = GET_PATH_TOLERANCE();
        SET_PATH_CONTROL_MODE(2, 0.0);
    }

    VK_INTERP_TRY(PrepareCode(s, code, run));
    // A Q of zero or less gives 0 here to avoid the division and is refused later by PeckDrill.
    const double pecks = code == 830 && run.q > 0.0 ? std::ceil((run.rPlane - run.bottom) / run.q) : 0.0;
    // The product is taken in double so that it cannot overflow 32 bits, and the limit also makes
    // the cast below fit. 1000 holes of 999 pecks come to exactly 1e6 and still pass.
    if (static_cast<double>(repeats) * (pecks + 1) > MaxCycleSteps)
        return InterpFail(InterpCycleTooLong);
    run.maxPecks = static_cast<int64_t>(pecks);
    // The first hole is approached at the starting level, later ones at the clearance where the
    // hole before ended.
    double level = oldC;
    for (int32_t k = 0; k < repeats; ++k) {
        a += incrementA;
        bb += incrementB;
        move.Traverse(a, bb, level);
        if (level != run.rPlane)
            move.Traverse(a, bb, run.rPlane);
        VK_INTERP_TRY(DrillHole(code, move, run, a, bb));
        level = run.clearance;
    }

    *current[plane.a] = a;
    *current[plane.b] = bb;
    *current[plane.c] = run.clearance;
    s.cycleCc = depthWord;
    if (pathChanged)
        SET_PATH_CONTROL_MODE(savedMode, savedTolerance);
    return 0;
}
} // namespace

int32_t ConvertCycle(InterpSetup& s, int32_t code) {
    const InterpBlock& b = s.block;
    double r = b.r.value;
    if (!b.r.set) {
        if (code != s.motionMode)
            return InterpFail(146);
        r = s.cycleR;
    }
    // A missing L means one hole, while an explicit L0 is refused.
    const int32_t repeats = b.l == -1 ? 1 : b.l;
    if (repeats == 0)
        return InterpFail(43);
    CyclePlane plane;
    if (!CyclePlaneOf(s.plane, plane))
        return InterpFail(35);
    VK_INTERP_TRY(ConvertCycleInPlane(s, code, repeats, r, plane));
    s.cycleL = repeats;
    s.cycleR = r;
    s.motionMode = code;
    return 0;
}
