/*
 * Simulates nozzles moving between holders and the spindle, and derives the beam, Z- input and
 * sensor flag from where the spindle stands. SetChanger converts positions to mechanics steps
 * once, and the other methods compare them with PhysicalLocked. ChangerUpdateLocked alone moves
 * nozzles; the query methods read the result. The Locked methods take no lock themselves, so lock_
 * must be held around them.
 */
#include "machine/sim/SimChanger.h"

#include "machine/sim/SimController.h"

#include <cstdlib>

namespace sim {

namespace {
constexpr int32_t Reach = 40; // steps around a point that count as standing on it
}

void SimController::SetChanger(const SimChangerSpec& spec) {
    std::lock_guard g(lock_);
    // From the registers' steps now to the mechanics, where the changer stays.
    const auto mx = [&](int32_t v) { return int32_t(v - shift_[0]); };
    const auto my = [&](int32_t v) { return int32_t(v - shift_[1]); };
    const auto mz = [&](int32_t v) { return int32_t(v - shift_[2]); };
    // Copies everything, then overwrites the absolute positions: with a shift of 200, register
    // step 1000 is kept as 800. Offsets and lengths need no shift. The live holders are those in
    // changer_, whose counters restart at zero.
    changerSpec_ = spec;
    changerSpec_.irDx = spec.irDx;
    changerSpec_.pickZ = mz(spec.pickZ);
    changerSpec_.returnZ = mz(spec.returnZ);
    changerSpec_.padX = mx(spec.padX);
    changerSpec_.padY = my(spec.padY);
    changerSpec_.padZ = mz(spec.padZ);
    changerSpec_.sensorX = mx(spec.sensorX);
    changerSpec_.sensorY = my(spec.sensorY);
    changerSpec_.sensorZ = mz(spec.sensorZ);
    changer_ = {};
    for (SimNozzleHolder h : spec.holders) {
        h.x = mx(h.x);
        h.y = my(h.y);
        changer_.holders.push_back(h);
    }
    changer_.spindleFull = spec.spindleFull;
    haveChanger_ = true;
}

SimChangerState SimController::Changer() {
    std::lock_guard g(lock_);
    return changer_;
}

void SimController::SetToolInCollet(bool on) {
    std::lock_guard g(lock_);
    changerSpec_.toolInCollet = on;
}

bool SimController::NearLocked(int32_t x, int32_t y) const {
    // A square window, tested per axis: 40 steps off in both X and Y still counts, 41 in either
    // does not.
    return std::abs(PhysicalLocked(0) - x) <= Reach && std::abs(PhysicalLocked(1) - y) <= Reach;
}

bool SimController::IrBeamClearLocked() {
    if (!haveChanger_)
        return config_.irResult;
    ++changer_.irTests;
    // Only a full holder blocks the beam; an empty one lets it through.
    for (const SimNozzleHolder& h : changer_.holders)
        if (h.full && NearLocked(h.x + changerSpec_.irDx, h.y + changerSpec_.irDy))
            return false;
    return true;
}

bool SimController::ChangerZMinusLocked() const {
    if (!haveChanger_)
        return false;
    const double z = PhysicalLocked(2);
    const SimChangerSpec& c = changerSpec_;
    // Lower Z is further down. With padZ -5000 and nozzleLength 300, a full spindle closes the
    // input at -4700, a bare one at -5000.
    if (c.padZ != 0 && NearLocked(c.padX, c.padY) &&
        z <= c.padZ + (changer_.spindleFull ? c.nozzleLength : 0))
        return true;
    return c.toolSensor && NearLocked(c.sensorX, c.sensorY) &&
           z <= c.sensorZ + (c.toolInCollet ? c.toolLength : 0);
}

uint8_t SimController::ChangerFlagsLocked() const {
    const SimChangerSpec& c = changerSpec_;
    // A tool in the collet keeps this flag off at any height; it shows only on the Z- input.
    if (haveChanger_ && c.toolSensor && !c.toolInCollet && NearLocked(c.sensorX, c.sensorY) &&
        PhysicalLocked(2) <= c.sensorZ)
        return 0x80;
    return 0;
}

void SimController::ChangerUpdateLocked() {
    if (!haveChanger_)
        return;
    const double z = PhysicalLocked(2);
    for (SimNozzleHolder& h : changer_.holders) {
        if (!NearLocked(h.x, h.y))
            continue;
        // Picking works at any depth from pickZ + 10 down, but returning needs Z within 10 steps
        // either side of returnZ. If the spindle is also in that band after a pick, the next
        // update puts the nozzle back.
        if (!changer_.spindleFull && h.full && z <= changerSpec_.pickZ + 10) {
            h.full = false;
            changer_.spindleFull = true;
            ++changer_.picks;
        } else if (changer_.spindleFull && !h.full && std::abs(z - changerSpec_.returnZ) <= 10) {
            h.full = true;
            changer_.spindleFull = false;
            ++changer_.returns;
        }
    }
}

} // namespace sim
