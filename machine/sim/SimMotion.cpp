// The simulated controller's motion: the queue of moves, their speed profiles, the clock that
// advances them, the limit switches and what the program can observe and set of the machine.
#include "machine/sim/SimController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace sim {

namespace {
constexpr double TwoPi = 6.283185307179586;
} // namespace

// ---- motion ------------------------------------------------------------------------------------

void SimController::HardStopLocked() {
    // The position stays where it is and executedTag_ is not advanced, so neither the broken-off
    // move nor the queued ones count as executed.
    queue_.clear();
    bufferFill_ = 0;
    run_.active = false;
}

// The queue is dropped at once; a running move decelerates to rest and ends there.
void SimController::FlushMotionLocked() {
    queue_.clear();
    bufferFill_ = 0;
    BeginStopLocked(true);
}

// With drop set, the rest of the running move is discarded, as a flush or an emergency stop needs;
// a pause passes false.
void SimController::BeginStopLocked(bool drop) {
    if (!run_.active)
        return;
    // A second stop must not start the deceleration afresh from a lower speed. It can only turn a
    // pause into a drop, never a drop back into a pause.
    if (run_.stopping) {
        run_.dropAfterStop = run_.dropAfterStop || drop;
        return;
    }
    // The speed and position at the moment of the stop are kept for Snapshot. They must be read
    // before StopProfile replaces the profile they come from.
    stopSpeed_ = run_.halted ? 0.0 : run_.Speed();
    std::copy(pos_, pos_ + 4, stopStart_);
    if (run_.halted || run_.accel <= 0 || stopSpeed_ <= 0) {
        if (drop)
            run_.active = false;
        else {
            run_.Profile(run_.from + run_.Covered());
            run_.durationMs = run_.elapsedMs = 0;
            run_.halted = true;
        }
        return;
    }
    run_.dropAfterStop = drop;
    run_.StopProfile();
}

// Returns false only when the queue is empty. True does not mean that a move is running, because a
// stream item is finished by the time this returns; the caller checks run_.active.
bool SimController::StartNextLocked() {
    if (queue_.empty())
        return false;
    MotionItem item = queue_.front();
    queue_.pop_front();
    // The buffer space is given back when the item is taken from the queue, not when its move
    // ends.
    bufferFill_ -= item.bytes;
    if (item.command != wire::SubLine && item.command != wire::SubArc) {
        ApplyStreamItemLocked(item);
        executedTag_ = item.tag;
        return true;
    }
    Running r;
    r.active = true;
    r.item = item;
    std::copy(pos_, pos_ + 4, r.start);
    std::copy(pos_, pos_ + 4, r.end);
    // The override is a percentage: a rate of 5000 at 50 gives 2500 steps per second. The floor of
    // 1 keeps Profile from dividing by zero.
    const double rate = std::max(1.0, item.rate * told_.feedOverride / 100.0);
    double distance = 0;
    if (item.command == wire::SubLine) {
        for (int i = 0; i < 4; ++i) {
            r.end[i] = item.target[i];
            // The longest single axis sets the duration, not the length of the diagonal: 3000 by
            // 4000 steps takes as long as 4000 alone. All the axes start and end together.
            distance = std::max(distance, std::fabs(r.end[i] - r.start[i]));
        }
    } else {
        // The quadrant gives the signs of the offsets from the centre, the same for both ends of
        // the arc. In quadrant 2 a start offset of 100, 0 means 100 steps left of the centre, so
        // the centre lies at the current X plus 100.
        const double sx = (item.quadrant == 2 || item.quadrant == 3) ? -1 : 1;
        const double sy = (item.quadrant == 3 || item.quadrant == 4) ? -1 : 1;
        const double s0x = sx * item.startOff[0], s0y = sy * item.startOff[1];
        const double e0x = sx * item.endOff[0], e0y = sy * item.endOff[1];
        r.centre[0] = pos_[0] - s0x;
        r.centre[1] = pos_[1] - s0y;
        r.end[0] = r.centre[0] + e0x;
        r.end[1] = r.centre[1] + e0y;
        r.radius = item.radius > 0 ? item.radius : std::hypot(s0x, s0y);
        r.angle0 = std::atan2(s0y, s0x);
        const double angle1 = std::atan2(e0y, e0x);
        double sweep = item.clockwise ? r.angle0 - angle1 : angle1 - r.angle0;
        // The sweep is first measured along the direction of travel, where it must not be
        // negative, and gets its sign afterwards. Clockwise from 90 to 0 degrees gives 90, stored
        // as -90. Equal angles give no movement, not a full circle.
        while (sweep < 0)
            sweep += TwoPi;
        r.sweep = item.clockwise ? -sweep : sweep;
        distance = r.radius * sweep;
    }
    // A line that leaves X and Y alone takes the Z acceleration, even if it only turns A.
    const bool zOnly = item.command == wire::SubLine && r.end[0] == r.start[0] && r.end[1] == r.start[1];
    double accel = zOnly ? told_.accelZ : told_.accelXY;
    // Once settings have been received, a zero acceleration is taken at its word and the move runs
    // at constant speed without ramps. Before that the configured default stands in.
    if (accel <= 0)
        accel = told_.settingsReceived ? 0 : config_.acceleration;
    r.distance = distance;
    r.speed = rate;
    r.accel = accel;
    r.Profile(0);
    run_ = r;
    return true;
}

// Plans the path from fromDistance to the end as a start from rest, a cruise and an equal ramp
// down to rest. It also clears the stopping and halted marks, so a caller that wants them must set
// them afterwards.
void SimController::Running::Profile(double fromDistance) {
    from = fromDistance;
    length = std::max(0.0, distance - from);
    v0 = 0;
    stopping = halted = false;
    elapsedMs = 0;
    rampMs = 0;
    if (accel <= 0 || length <= 0) {
        durationMs = length * 1000.0 / speed;
        return;
    }
    // At speed 10000 and acceleration 100000 the ramp takes 0.1 s and 500 steps. A length of 3000
    // leaves 2000 to cruise in 0.2 s, 400 ms in all. A length of 250 is too short for that: the
    // ramp becomes 0.05 s and the move 100 ms.
    double ramp = speed / accel;
    const double rampDistance = 0.5 * accel * ramp * ramp;
    double cruise = 0;
    if (2 * rampDistance >= length)
        ramp = std::sqrt(length / accel); // never reaches the rate
    else
        cruise = (length - 2 * rampDistance) / speed;
    rampMs = ramp * 1000.0;
    durationMs = (2 * ramp + cruise) * 1000.0;
}

// Replaces the profile by a deceleration from the present speed. The distance and the speed are
// both read from the old profile, so they must be taken before any field is changed.
void SimController::Running::StopProfile() {
    const double at = from + Covered();
    const double v = Speed();
    const double left = std::max(0.0, distance - at);
    from = at;
    v0 = v;
    stopping = true;
    elapsedMs = 0;
    // At speed 1000 and acceleration 10000 the stop needs 50 steps and 100 ms. If only 30 steps
    // are left, the profile ends with the path after about 37 ms, still above zero speed.
    const double needed = v * v / (2 * accel);
    if (needed >= left) {
        length = left; // the end of the path comes first
        durationMs = (v - std::sqrt(std::max(0.0, v * v - 2 * accel * left))) / accel * 1000.0;
    } else {
        length = needed;
        durationMs = v / accel * 1000.0;
    }
}

// Steps covered since the current profile began; the distance along the whole move is this plus
// from. Once the time is up it returns the exact length, so rounding cannot leave a move short of
// its end.
double SimController::Running::Covered() const {
    if (durationMs <= 0 || elapsedMs >= durationMs)
        return length;
    const double t = elapsedMs / 1000.0;
    if (stopping)
        return std::min(length, v0 * t - 0.5 * accel * t * t);
    if (accel <= 0)
        return length * elapsedMs / durationMs;
    const double ramp = rampMs / 1000.0, total = durationMs / 1000.0;
    const double top = accel * ramp; // speed at the end of the ramp
    const double rampDistance = 0.5 * accel * ramp * ramp;
    double s;
    if (t < ramp)
        s = 0.5 * accel * t * t;
    else if (t <= total - ramp)
        s = rampDistance + top * (t - ramp);
    else {
        // The last ramp is reckoned backwards from the end, as the mirror image of the first. In a
        // 3000 step move lasting 400 ms with 100 ms ramps, 50 ms before the end leaves 125 steps
        // to go.
        const double left = total - t;
        s = length - 0.5 * accel * left * left;
    }
    return std::clamp(s, 0.0, length);
}

// Speed along the path in steps per second, from the same profile sections as Covered; the two
// must be changed together, because StopProfile relies on both.
double SimController::Running::Speed() const {
    if (halted || durationMs <= 0 || elapsedMs >= durationMs)
        return 0;
    const double t = elapsedMs / 1000.0;
    if (stopping)
        return std::max(0.0, v0 - accel * t);
    if (accel <= 0)
        return speed;
    const double ramp = rampMs / 1000.0, total = durationMs / 1000.0;
    if (t < ramp)
        return accel * t;
    if (t <= total - ramp)
        return accel * ramp;
    return accel * (total - t);
}

double SimController::Running::Fraction() const {
    // A move that goes nowhere counts as complete, which also avoids a division by zero.
    if (distance <= 0)
        return 1.0;
    return std::clamp((from + Covered()) / distance, 0.0, 1.0);
}

void SimController::Interpolate(double t) {
    const Running& r = run_;
    // The last point of an arc is left to the straight-line code below, which lands on the stored
    // end even if the radius does not quite fit the offsets. Until then Z and A hold their start
    // values.
    if (r.item.command == wire::SubArc && t < 1.0) {
        const double angle = r.angle0 + r.sweep * t;
        pos_[0] = r.centre[0] + r.radius * std::cos(angle);
        pos_[1] = r.centre[1] + r.radius * std::sin(angle);
        for (int i = 2; i < 4; ++i)
            pos_[i] = r.start[i];
        return;
    }
    for (int i = 0; i < 4; ++i)
        pos_[i] = r.start[i] + (r.end[i] - r.start[i]) * t;
}

void SimController::FinishLocked() {
    Interpolate(1.0);
    // The tag advances only for a move that reached its end by its normal profile.
    executedTag_ = run_.item.tag;
    run_.active = false;
}

bool SimController::CheckLimitsLocked() {
    // A switch reached while moving towards it stops all motion at once, unless it is overridden:
    // the override mode with mask 0 lifts every switch, with a mask only the masked ones. The Z-
    // input stops a downward move at the bottom of travel in normal mode, and wherever it touches
    // while the override mask holds its bit (a surface search arms it that way).
    if (!run_.active)
        return false;
    // Any mode other than 1 counts as the override mode. There a mask of 0x04 lifts only bit 2,
    // while a mask of 0 lifts every switch in the table below.
    const bool normal = told_.limitModeNormal == 1;
    const auto overridden = [&](int bit) {
        return !normal && (told_.limitOverrideMask == 0 || (told_.limitOverrideMask & (1 << bit)) != 0);
    };
    struct Switch {
        int bit, axis, direction;
    };
    // Input bit, axis and the direction of travel that the switch blocks. Bit 4, the lower Z
    // input, has rules of its own and is handled after the loop.
    static constexpr Switch switches[] = {{0, 0, -1}, {1, 1, -1}, {2, 0, +1}, {3, 1, +1}, {6, 2, +1}};
    for (const Switch& sw : switches) {
        // The direction is that of the whole move, from start to end. A move from X 100 to 500
        // that begins on the switch at the low end gives +400, which is not towards that switch,
        // so the machine can drive off it.
        const double d = run_.end[sw.axis] - run_.start[sw.axis];
        if (d * sw.direction > 0 && !overridden(sw.bit) && InputActiveLocked(sw.bit)) {
            HardStopLocked();
            return true;
        }
    }
    if (run_.end[2] < run_.start[2] && InputActiveLocked(4)) {
        // Here the mask bit works the other way round: it arms the input instead of lifting it. In
        // override mode without this bit, the input does not stop a downward move.
        const bool armed = !normal && (told_.limitOverrideMask & 0x10) != 0;
        const bool bottom = normal && PhysicalLocked(2) <= config_.travelMin[2];
        if (armed || bottom) {
            // The clamp has to come first, so that the position left by the hard stop is the point
            // of contact and not up to one slice below it.
            if (armed)
                ClampToContactLocked();
            HardStopLocked();
            return true;
        }
    }
    return false;
}

void SimController::AdvanceLocked(double ms) {
    // The clock follows the slices: a stream item (the dispenser output) takes the time at which
    // the motion before it ended, however long the caller's step.
    struct ClockAtEnd {
        double& clock;
        const double end;
        // The destructor runs on every return, so simulated time passes in full even while the
        // machine is stalled, held or idle.
        ~ClockAtEnd() { clock = end; }
    } atEnd{clockMs_, clockMs_ + ms};
    if (stalled_)
        return;
    // Slices of at most 1 ms, so that a limit switch stops a move close to where it sits.
    while (ms > 0) {
        const bool hold = paused_ || emStopCommand_ || emStopInput_;
        if (!run_.active) {
            // A hold keeps queued items from starting, stream items included.
            if (hold || !StartNextLocked())
                return;
            if (!run_.active)
                continue; // a stream item took no time
        }
        if (run_.halted) {
            if (hold)
                return;
            run_.Profile(run_.from + run_.Covered()); // resume where the hold left it
        } else if (hold && !run_.stopping) {
            // An emergency stop discards the rest of the move; a pause does not. The loop then
            // looks again, since the move may have ended at once or may now be decelerating.
            BeginStopLocked(emStopCommand_ || emStopInput_);
            continue;
        }
        // The last slice is cut to the end of the profile. A move with 2.4 ms left runs 1, 1 and
        // 0.4 ms, and the next item starts at that instant with the time that remains.
        const double slice = std::min({ms, 1.0, run_.durationMs - run_.elapsedMs});
        run_.elapsedMs += std::max(slice, 0.0);
        ms -= std::max(slice, 0.0);
        clockMs_ += std::max(slice, 0.0);
        movingMs_ += std::max(slice, 0.0);
        const bool finished = run_.elapsedMs >= run_.durationMs;
        Interpolate(run_.Fraction());
        // The point is recorded before the limits are checked, so it may lie slightly below the
        // contact height that an armed descent is then set to.
        if (recordPath_)
            path_.push_back({clockMs_, int32_t(std::lround(pos_[0])), int32_t(std::lround(pos_[1])),
                             int32_t(std::lround(pos_[2])), dispenser_});
        const bool stopped = CheckLimitsLocked();
        // With the suction on and nothing held, every slice tries for a part, so one can be picked
        // up in the middle of a descent.
        if (held_ < 0 && aux_[0] != 0 && aux_[2] != 0)
            UpdateSuctionLocked();
        ChangerUpdateLocked();
        // A limit stop has already ended the move, so it must not go on to be counted as executed.
        if (stopped)
            continue;
        if (!finished)
            continue;
        // A move that ended in a deceleration does not advance the tag, even if it came to the end
        // of its path.
        if (!run_.stopping)
            FinishLocked();
        else if (run_.dropAfterStop)
            run_.active = false;
        else {
            run_.Profile(run_.from + run_.Covered());
            run_.durationMs = run_.elapsedMs = 0;
            run_.halted = true;
        }
    }
}

void SimController::Advance(uint32_t ms) {
    std::lock_guard g(lock_);
    AdvanceLocked(ms);
}

void SimController::SetRealTime(bool on, double scale) {
    std::lock_guard g(lock_);
    realTime_ = on;
    timeScale_ = scale > 0 ? scale : 1.0;
    // Starting the count here keeps the time before this call out of the simulation.
    realBase_ = std::chrono::steady_clock::now();
}

// Real time advances only when a caller asks: the time since the last call is simulated in one go,
// multiplied by the scale. With a scale of 10, 50 ms on the steady clock become 500 ms of motion.
void SimController::SyncRealTimeLocked() {
    if (!realTime_)
        return;
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - realBase_).count();
    realBase_ = now;
    AdvanceLocked(ms * timeScale_);
}

// ---- observation and inputs --------------------------------------------------------------------

SimSnapshot SimController::Snapshot() {
    std::lock_guard g(lock_);
    // Catch up first, so that all the values below belong to the same moment.
    SyncRealTimeLocked();
    SimSnapshot s;
    s.x = int32_t(std::lround(pos_[0]));
    s.y = int32_t(std::lround(pos_[1]));
    s.z = int32_t(std::lround(pos_[2]));
    s.a = int32_t(std::lround(pos_[3]));
    s.executedTag = executedTag_;
    s.moving = run_.active;
    s.queuedItems = queue_.size();
    s.bufferFill = bufferFill_;
    s.lastAcceptedCounter = lastAccepted_;
    s.framesAccepted = framesAccepted_;
    s.framesRepeated = framesRepeated_;
    s.framesRejected = framesRejected_;
    s.paused = paused_;
    s.emergencyStop = emStopCommand_ || emStopInput_;
    std::copy(aux_, aux_ + 3, s.auxOutputs);
    // held_ is an index into parts_, while callers are given the part's id.
    s.heldPart = held_ >= 0 ? parts_[size_t(held_)].part.id : -1;
    s.dispenserOn = dispenser_;
    s.inputs = InputsLocked();
    // Assigns the base class part of the snapshot, which copies all the commanded settings at
    // once.
    static_cast<SimCommandedState&>(s) = told_;
    s.clockMs = uint64_t(clockMs_);
    s.movingMs = movingMs_;
    for (int i = 0; i < 3; ++i)
        s.physical[i] = int32_t(std::lround(PhysicalLocked(i)));
    s.stopSpeed = stopSpeed_;
    for (int i = 0; i < 4; ++i)
        s.stopStart[i] = int32_t(std::lround(stopStart_[i]));
    return s;
}

void SimController::SetCabinetOpen(bool open) {
    std::lock_guard g(lock_);
    cabinetOpen_ = open;
}

void SimController::SetEmergencyStopInput(bool on) {
    std::lock_guard g(lock_);
    emStopInput_ = on;
    // Releasing the input only clears the flag; the dropped moves do not come back.
    if (on)
        FlushMotionLocked();
}

void SimController::SetOverTemperature(bool on) {
    std::lock_guard g(lock_);
    overTemperature_ = on;
}

void SimController::SetPosition(int32_t x, int32_t y, int32_t z, int32_t a) {
    std::lock_guard g(lock_);
    pos_[0] = x;
    pos_[1] = y;
    pos_[2] = z;
    pos_[3] = a;
    // Without a shift, the program's position and the physical one agree again. A move still
    // running would overwrite this position at its next slice, so the machine should be at rest.
    std::fill(shift_, shift_ + 4, 0.0);
}

void SimController::SetSwitchMissing(int inputBit, bool missing) {
    std::lock_guard g(lock_);
    // Bits 0 to 7 only; a higher one is lost in the cast and changes nothing.
    const auto bit = uint8_t(1 << inputBit);
    missingSwitches_ = missing ? uint8_t(missingSwitches_ | bit) : uint8_t(missingSwitches_ & ~bit);
}

void SimController::SetSurfaceZ(int32_t z) {
    std::lock_guard g(lock_);
    // INT32_MIN stands for no surface of its own, in which case the paste is measured from the
    // desk height.
    config_.surfaceZ = z;
}

} // namespace sim
