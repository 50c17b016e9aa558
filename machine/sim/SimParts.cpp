// The parts on the simulated desk: where the nozzle and its tip are, the suction that lifts a part
// and sets it down, the dispenser's paste dots and the desk's surface.
#include "machine/sim/SimController.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double TwoPi = 6.283185307179586;
constexpr double DegToRad = TwoPi / 360.0;

// Brings an angle into the range above -180 up to and including 180: 270 becomes -90, and -180
// becomes 180. fmod keeps the sign, so both sides need a correction.
double NormalisedAngle(double deg) {
    deg = std::fmod(deg, 360.0);
    if (deg > 180.0)
        deg -= 360.0;
    else if (deg <= -180.0)
        deg += 360.0;
    return deg;
}

void Rotate(double& x, double& y, double deg) {
    const double c = std::cos(deg * DegToRad), s = std::sin(deg * DegToRad);
    // The new x is held back because the line for y still needs the old one. Positive angles turn
    // counterclockwise: (1, 0) by 90 degrees becomes (0, 1).
    const double rx = x * c - y * s;
    y = x * s + y * c;
    x = rx;
}
} // namespace

// Steps per inch for axis 0, 1 or 2, stored as floats from offset 54; the third ends at byte 66,
// hence the size check. A value out of range, or not a number, falls back to 10000.
double SimController::ResolutionLocked(int axis) const {
    // The program's steps per inch are those of the set-up block it reads from here.
    if (flash_.size() >= 66 && flash_[0] >= 1 && flash_[0] <= 254) {
        const double r = wire::GetF32(&flash_[size_t(54 + 4 * axis)]);
        if (r >= 1.0 && r <= 1e6)
            return r;
    }
    return 10000.0;
}

// In degrees, counterclockwise positive and not wrapped, so several turns add up.
double SimController::NozzleAngleLocked() const {
    // A positive A step turns the nozzle clockwise.
    return -PhysicalLocked(3) * 360.0 / kSimAStepsPerTurn;
}

void SimController::NozzleMechLocked(double& x, double& y) const {
    x = PhysicalLocked(0) / ResolutionLocked(0);
    y = PhysicalLocked(1) / ResolutionLocked(1);
}

// The axis the nozzle turns about. The runout is taken off at its phase, so that with A at zero
// the tip falls exactly on the mechanical position.
void SimController::NozzleAxisLocked(double& x, double& y) const {
    NozzleMechLocked(x, y);
    x -= runoutRadius_ * std::cos(runoutPhase_ * DegToRad);
    y -= runoutRadius_ * std::sin(runoutPhase_ * DegToRad);
}

// The tip circles the axis as A turns. With a runout of 0.002 inch at phase 0, half a turn puts it
// 0.004 inch left of where it was at zero.
void SimController::NozzleTipLocked(double& x, double& y) const {
    NozzleAxisLocked(x, y);
    const double a = (runoutPhase_ + NozzleAngleLocked()) * DegToRad;
    x += runoutRadius_ * std::cos(a);
    y += runoutRadius_ * std::sin(a);
}

void SimController::PartPoseLocked(const PartRecord& r, double& x, double& y, double& angle) const {
    // The held part is recognised by its address, so the argument must be the element of parts_
    // itself; a copy would yield the pose stored before the pick.
    if (held_ < 0 || &parts_[size_t(held_)] != &r) {
        x = r.x;
        y = r.y;
        angle = r.angle;
        return;
    }
    const double a = NozzleAngleLocked();
    // A held part turns about the nozzle's axis, not its tip, so its offset is rotated by the
    // nozzle angle and added to the axis.
    NozzleAxisLocked(x, y);
    double dx = r.offX, dy = r.offY;
    Rotate(dx, dy, a);
    x += dx;
    y += dy;
    angle = NormalisedAngle(r.offAngle + a);
}

// The height in Z steps at which a descending nozzle, or the part it holds, meets something. With
// the desk at 1000 and 10000 steps per inch, a part 0.02 inch high under the tip gives 1200.
double SimController::SupportTopLocked() const {
    double nx, ny;
    NozzleTipLocked(nx, ny);
    double top = config_.deskZ;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const PartRecord& r = parts_[i];
        if (int(i) == held_)
            continue;
        double dx = nx - r.x, dy = ny - r.y;
        // Turning by minus the part's angle brings the tip into the part's own frame, where the
        // outline is a plain rectangle.
        Rotate(dx, dy, -r.angle);
        if (std::fabs(dx) <= r.part.lengthInch / 2 && std::fabs(dy) <= r.part.widthInch / 2)
            top = std::max(top, config_.deskZ + r.part.heightInch * ResolutionLocked(2));
    }
    // The underside of a held part touches first, so the nozzle stops higher by that part's
    // height.
    if (held_ >= 0)
        top += parts_[size_t(held_)].part.heightInch * ResolutionLocked(2);
    return top;
}

bool SimController::DeskContactLocked() const {
    return config_.deskContact && PhysicalLocked(2) <= SupportTopLocked();
}

void SimController::ClampToContactLocked() {
    // The desk and the parts are solid: an armed descent ends where it touches, not past it.
    if (!config_.deskContact)
        return;
    const double top = SupportTopLocked();
    // Contact below the travel range is left alone. The shift is added because pos_ is in the
    // program's coordinates and top is physical.
    if (PhysicalLocked(2) < top && top > config_.travelMin[2])
        pos_[2] = top + shift_[2];
}

// Both outputs, 0 and 2, must be on for suction. Depending on that and on held_, the call picks up
// a part, lets one go or changes nothing.
void SimController::UpdateSuctionLocked() {
    const bool suction = aux_[0] != 0 && aux_[2] != 0;
    if (held_ >= 0) {
        if (suction)
            return;
        PartRecord& r = parts_[size_t(held_)];
        double x, y, angle;
        // The pose must be taken while held_ is still set; afterwards PartPoseLocked would return
        // the stored pose from before the pick.
        PartPoseLocked(r, x, y, angle);
        // Only a part let go where it rests on the desk or on another part is placed; one let go
        // in the air falls where it was.
        const bool resting =
            PhysicalLocked(2) <= SupportTopLocked() + kSimPlaceReachInch * ResolutionLocked(2);
        r.x = x;
        r.y = y;
        r.angle = angle;
        if (resting)
            ++r.part.timesPlaced;
        held_ = -1;
        return;
    }
    if (!suction)
        return;
    double nx, ny;
    NozzleTipLocked(nx, ny);
    const double tip = PhysicalLocked(2), resZ = ResolutionLocked(2);
    int best = -1;
    double bestTop = 0;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const PartRecord& r = parts_[i];
        const double top = config_.deskZ + r.part.heightInch * resZ;
        // A part is out of reach if the tip is too far above its top. Where several lie under the
        // tip the highest wins, and the first added wins between equals.
        if (tip > top + kSimPickReachInch * resZ || (best >= 0 && top <= bestTop))
            continue;
        double dx = nx - r.x, dy = ny - r.y;
        Rotate(dx, dy, -r.angle);
        // The margin keeps the tip away from the edges, but takes at most a quarter of the size,
        // so at least the middle half of a tiny part can still be picked.
        const double mL = std::min(kSimPickMarginInch, r.part.lengthInch / 4);
        const double mW = std::min(kSimPickMarginInch, r.part.widthInch / 4);
        if (std::fabs(dx) <= r.part.lengthInch / 2 - mL && std::fabs(dy) <= r.part.widthInch / 2 - mW) {
            best = int(i);
            bestTop = top;
        }
    }
    if (best < 0)
        return;
    PartRecord& r = parts_[size_t(best)];
    const double a = NozzleAngleLocked();
    NozzleAxisLocked(nx, ny);
    // The offset from the axis is turned back to nozzle angle zero, the inverse of PartPoseLocked,
    // so the part does not jump when picked. A part at 10 degrees picked at 30 stores -20, and at
    // nozzle angle 90 it lies at 70.
    r.offX = r.x - nx;
    r.offY = r.y - ny;
    Rotate(r.offX, r.offY, -a);
    r.offAngle = r.angle - a;
    r.part.everPicked = true;
    held_ = best;
}

int32_t SimController::AddPart(const SimPartSpec& spec) {
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    PartRecord r;
    r.part.id = nextPartId_++;
    r.part.lengthInch = spec.lengthInch;
    r.part.widthInch = spec.widthInch;
    r.part.heightInch = spec.heightInch;
    r.part.terminalInch = spec.terminalInch;
    // The caller gives program coordinates and the record holds mechanical ones. A shift of 500
    // steps at 10000 per inch takes off 0.05 inch.
    r.x = spec.xInch - shift_[0] / ResolutionLocked(0);
    r.y = spec.yInch - shift_[1] / ResolutionLocked(1);
    r.angle = NormalisedAngle(spec.angleDeg);
    parts_.push_back(r);
    // A part needs something solid to lie on, so adding one turns desk contact on, even after
    // SetDeskContact(false).
    config_.deskContact = true;
    return r.part.id;
}

std::vector<int32_t> SimController::AddPartRow(const SimPartSpec& first, double stepXInch, double stepYInch,
                                               int count) {
    std::vector<int32_t> ids;
    SimPartSpec spec = first;
    for (int i = 0; i < count; ++i) {
        // AddPart takes the lock for each part, so none is taken here. A count of zero or less
        // gives an empty list.
        ids.push_back(AddPart(spec));
        spec.xInch += stepXInch;
        spec.yInch += stepYInch;
    }
    return ids;
}

std::vector<SimPart> SimController::Parts() {
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    std::vector<SimPart> out;
    out.reserve(parts_.size());
    for (size_t i = 0; i < parts_.size(); ++i) {
        const PartRecord& r = parts_[i];
        SimPart p = r.part;
        p.state = int(i) == held_ ? SimPartState::Held : SimPartState::OnDesk;
        // The pose is asked for with the record itself, not the copy, or a held part would not be
        // recognised.
        PartPoseLocked(r, p.mechXInch, p.mechYInch, p.angleDeg);
        p.xInch = p.mechXInch + shift_[0] / ResolutionLocked(0);
        p.yInch = p.mechYInch + shift_[1] / ResolutionLocked(1);
        out.push_back(p);
    }
    return out;
}

void SimController::ClearParts() {
    std::lock_guard g(lock_);
    parts_.clear();
    // held_ is an index and would point past the emptied list. The id counter runs on, so old ids
    // are not given out again.
    held_ = -1;
}

int32_t SimController::HeldPart() {
    std::lock_guard g(lock_);
    SyncRealTimeLocked();
    return held_ >= 0 ? parts_[size_t(held_)].part.id : -1;
}

// Plain setters under the lock, as the fault setters are: one line of state each, nothing to share.
void SimController::SetNozzleRunout(double radiusInch, double phaseDeg) {
    std::lock_guard g(lock_);
    runoutRadius_ = radiusInch;
    runoutPhase_ = phaseDeg;
}

void SimController::SetDeskContact(bool on) {
    std::lock_guard g(lock_);
    config_.deskContact = on;
}

void SimController::SetDispenserLocked(bool on) {
    if (on == dispenser_)
        return;
    // The dot must be made before the opening time is overwritten, since its size comes from that
    // time. Setting the present state again does nothing, so a repeated on does not restart the
    // flow.
    if (!on)
        GrowPasteLocked();
    dispenser_ = on;
    dispenserOpenedMs_ = on ? clockMs_ : -1;
}

// The paste that flowed since the output went on lands under the needle, when the tip was close
// enough to the surface to leave it there (the flow position is where the needle is now).
void SimController::GrowPasteLocked() {
    if (dispenserOpenedMs_ < 0)
        return;
    const double seconds = (clockMs_ - dispenserOpenedMs_) / 1000.0;
    const double surface = config_.surfaceZ != INT32_MIN ? double(config_.surfaceZ) : double(config_.deskZ);
    const double height = (PhysicalLocked(2) - surface) / ResolutionLocked(2);
    // Too high above the surface, the paste leaves no dot at all, not a smaller one.
    if (seconds <= 0 || height > config_.pasteReachInch)
        return;
    SimPasteDot dot;
    dot.xInch = pos_[0] / ResolutionLocked(0) - config_.needleOffsetInch[0];
    dot.yInch = pos_[1] / ResolutionLocked(1) - config_.needleOffsetInch[1];
    dot.openSeconds = seconds;
    // The diameter grows with the square root of the time: four times as long open gives a dot
    // twice as wide.
    dot.diameterInch = config_.pasteGrowthInch * std::sqrt(seconds);
    paste_.push_back(dot);
}

std::vector<SimPasteDot> SimController::PasteDots() {
    std::lock_guard g(lock_);
    // A dot joins the list when the output goes off, so paste still flowing is not in it.
    return paste_;
}

void SimController::ClearPaste() {
    std::lock_guard g(lock_);
    paste_.clear();
}

// Moves only the simulator's needle; the set-up block keeps the offset written there.
void SimController::SetNeedleOffset(double xInch, double yInch) {
    std::lock_guard g(lock_);
    config_.needleOffsetInch[0] = xInch;
    config_.needleOffsetInch[1] = yInch;
}

int32_t SimController::DeskRegisterZ() {
    std::lock_guard g(lock_);
    // The physical desk height plus the shift, which is the Z the program sees at the desk.
    return int32_t(std::lround(config_.deskZ + shift_[2]));
}

} // namespace sim
