/*
 * Takes the machine's set-up block over into the global parameters, each value only within its
 * range. The link thread posts a copy of the block and raises a flag; the UI thread polls the
 * flag, takes the copy out under the lock and applies it. The parameters themselves have no lock,
 * so they rely on being applied on the UI thread alone.
 */
#include "pnp/SetupBlockParameters.h"

#include "pnp/PnpRunState.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

MachineMotionLimits MotionLimits;
MachineZHeights ZHeights;

namespace {

// The block holds 32-bit floats: a bound like 1.1 is compared as the float the block would hold
// for it, so a value written as exactly the bound is taken. A NaN fails both comparisons.
bool InRange(double v, double low, double high) {
    // As floats 1.1 is about 1.10000002 and 0.9 about 0.89999998, so the plain double bounds would
    // refuse both.
    return v >= double(float(low)) && v <= double(float(high));
}

void TakeFloat(const MachineSetupBlock& block, int offset, double low, double high, double& out) {
    const double v = block.F32(offset);
    if (InRange(v, low, high))
        out = v;
}

bool TakeHeight(const MachineSetupBlock& block, int offset, double low, double high, double& out) {
    const double v = block.F32(offset);
    if (!InRange(v, low, high))
        return false;
    out = v;
    return true;
}

void TakeDelay(const MachineSetupBlock& block, int offset, int32_t& out) {
    // A raw value above 0x7FFFFFFF turns negative in the cast and fails the range.
    const int32_t v = int32_t(block.U32(offset));
    if (v >= 1 && v <= 5000)
        out = v;
}

} // namespace

void ApplySetupBlockPnpParameters(const MachineSetupBlock& block) {
    constexpr int P = SetupField::PickPlaceSpeeds, M = SetupField::MaximumSpeeds, Z = SetupField::ZOffsets;
    constexpr double kMaxSlowHeight = 0.590551; // 15 mm
    PnpMotionParameters& p = PnpMotion;
    TakeFloat(block, P + 0, 1, 1000, p.BasePickSpeed);
    TakeFloat(block, P + 4, 1, 240, p.BasePickSpeedSlow);
    TakeFloat(block, P + 8, 1, 1000, p.BasePickSpeedUp);
    TakeDelay(block, P + 12, p.PumpDelayPick);
    TakeFloat(block, P + 16, 0, kMaxSlowHeight, p.PickHeightSlow);
    TakeFloat(block, P + 20, 1, 1000, p.BasePlaceSpeed);
    TakeFloat(block, P + 24, 1, 240, p.BasePlaceSpeedSlow);
    TakeFloat(block, P + 28, 1, 1000, p.BasePlaceSpeedUp);
    TakeDelay(block, P + 32, p.PumpDelayPlace);
    TakeFloat(block, P + 36, 0, kMaxSlowHeight, p.PlaceHeightSlow);
    TakeFloat(block, P + 40, 1, 1000, p.BaseTraverseSpeed);
    TakeFloat(block, P + 44, 0, kMaxSlowHeight, p.HeightJUKI);

    MachineMotionLimits& m = MotionLimits;
    TakeFloat(block, M + 0, 5, 2000, m.MaxSpeedX);
    TakeFloat(block, M + 4, 5, 2000, m.MaxSpeedY);
    TakeFloat(block, M + 8, 5, 2000, m.MaxSpeedZ);
    TakeFloat(block, M + 12, 432, 216000, m.MaxSpeedA);
    TakeFloat(block, M + 16, 432, 216000, m.MaxRotationSpeedA);
    TakeFloat(block, M + 20, 0.9, 1.1, m.ServoCoefficientX);
    TakeFloat(block, M + 24, 0.9, 1.1, m.ServoCoefficientY);

    MachineZHeights& z = ZHeights;
    // Each height is taken by its own statement: joined by && the first refusal would skip the
    // others.
    const bool zero = TakeHeight(block, Z + 0, -5, -1, z.ZeroOffset);
    const bool safe = TakeHeight(block, Z + 4, -5, -0.02, z.SafeOffset);
    const bool top = TakeHeight(block, Z + 8, -5, -0.02, z.TopCameraFocus);
    const bool bottom = TakeHeight(block, Z + 12, -5, -0.02, z.BottomCameraFocus);
    // All four must pass in the same block; a later block with a refused height leaves Valid set
    // and that height as it was.
    if (zero && safe && top && bottom)
        z.Valid = true;
}

namespace {
std::mutex PendingLock;
std::optional<MachineSetupBlock> PendingBlock; // under PendingLock
std::atomic<bool> BlockPending{false};
} // namespace

void PostSetupBlockPnpParameters(const MachineSetupBlock& block) {
    {
        std::lock_guard g(PendingLock);
        PendingBlock = block;
    }
    // Raised after the block is stored; the other way round the UI thread could clear the flag,
    // find nothing and leave the block lying until the next post.
    BlockPending = true;
}

bool ApplyPendingSetupBlockPnpParameters(MachineSetupBlock* applied) {
    // The flag is cleared before the block is taken, so a post in between is not lost: its block
    // is taken now, and the next call finds none and returns false.
    if (!BlockPending.exchange(false))
        return false;
    std::optional<MachineSetupBlock> block;
    {
        std::lock_guard g(PendingLock);
        block.swap(PendingBlock);
    }
    if (block) {
        ApplySetupBlockPnpParameters(*block);
        if (applied != nullptr)
            *applied = *block;
    }
    return block.has_value();
}
