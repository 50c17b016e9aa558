// Completion (which motion a block runs) and the checks that refuse word combinations.
#include "gcode/Interp.h"

#include <cmath>

namespace {
// Settles which motion a block will run, then turns down words that do not go with it.
// CompleteAndCheckBlock needs its order: CompleteMotion writes motionToBe, and both later checks
// read it. That is the only thing changed in the setup; the modal state is read but left alone,
// and the first failure ends the work. A code is ten times its G number (810 is G81), and -1 marks
// an absent code or word.
bool IsCycle(int32_t code) {
    return code >= 810 && code <= 890;
}
// These codes take the axis words for themselves, so no motion may claim them in the same block.
// 921 to 923 are not among them: axis words beside those still belong to the motion.
bool IsAxisUsing(int32_t g0) {
    return g0 == 100 || g0 == 280 || g0 == 300 || g0 == 920;
}

int32_t CompleteMotion(InterpSetup& s) {
    InterpBlock& b = s.block;
    const int32_t m = b.g[1];
    const int32_t g0 = b.g[0];
    const bool axes = b.HasAxisWord();
    const bool axisUsing = IsAxisUsing(g0);
    if (m == -1) {
        if (axisUsing) {
            if (g0 == 920 && !axes)
                return InterpFail(6);
            b.motionToBe = -1;
        } else if (!axes) {
            b.motionToBe = -1;
        } else if (s.motionMode != 800 && s.motionMode != -1) {
            b.motionToBe = s.motionMode; // the modal motion continues
        } else {
            return InterpFail(58);
        }
        return 0;
    }
    if (m == 800) {
        if (axes && !axisUsing)
            return InterpFail(57);
        if (g0 == 920 && !axes)
            return InterpFail(6);
        b.motionToBe = 800;
        return 0;
    }
    if (axisUsing)
        return InterpFail(64);
    // G0 and G1 may stand without axis words and then just set the mode; the other motions need at
    // least one.
    if (m == 0 || m == 10 || axes) {
        b.motionToBe = m;
        return 0;
    }
    return InterpFail(7);
}

int32_t CheckGroupZero(const InterpSetup& s) {
    const InterpBlock& b = s.block;
    switch (b.g[0]) {
    case 40:
        if (b.p == -1.0)
            return InterpFail(73);
        return 0;
    case 100: {
        if (b.l != 2)
            return InterpFail(99);
        // The small addition lets a P just under a whole number count as that number: 1.99995
        // becomes 2.00005 and truncates to 2, while 2.5 leaves 0.5001 and is refused. The negated
        // range test also catches NaN.
        const double p = b.p + 0.0001;
        if (!(p > -1e9 && p < 1e9))
            return InterpFail(139);
        const double n = std::trunc(p);
        if (p - n > 0.0002)
            return InterpFail(138);
        if (n < 1 || n > 9)
            return InterpFail(139);
        return 0;
    }
    case 530:
        if (b.motionToBe != 0 && b.motionToBe != 10)
            return InterpFail(120);
        // The distance mode of this block is not yet applied to the setup, so its own G90 or G91
        // is looked at first and the modal one only when neither is given.
        if (b.g[3] == 910 || (b.g[3] == -1 && s.distanceMode == 1))
            return InterpFail(62);
        return 0;
    case -1:
    case 280:
    case 300:
    case 920:
    case 921:
    case 922:
    case 923:
        return 0;
    default:
        return InterpFail(16);
    }
}

bool IsArcOrG87(int32_t motion) {
    return motion == 20 || motion == 30 || motion == 870;
}

int32_t CheckOtherWords(const InterpSetup& s) {
    const InterpBlock& b = s.block;
    const int32_t motion = b.motionToBe;
    if (IsCycle(b.g[1])) {
        if (b.a.set)
            return InterpFail(53);
        if (b.b.set)
            return InterpFail(51);
        if (b.c.set)
            return InterpFail(52);
    }
    if (b.d != -1 && b.g[7] != 410 && b.g[7] != 420)
        return InterpFail(72);
    if (b.h != -1 && b.g[8] != 430)
        return InterpFail(85);
    if (b.i.set && !IsArcOrG87(motion))
        return InterpFail(88);
    if (b.j.set && !IsArcOrG87(motion))
        return InterpFail(91);
    if (b.k.set && !IsArcOrG87(motion)) {
        if (motion != 330)
            return InterpFail(94);
        if (b.f != -1.0)
            return InterpFail(199);
    }
    if (motion == 330 && !b.k.set)
        return InterpFail(198);
    // The completed motion is tested, so a block that merely continues a modal cycle may still
    // carry L.
    if (b.l != -1 && !IsCycle(motion) && b.g[0] != 100)
        return InterpFail(95);
    if (b.p != -1.0) {
        const bool used = b.g[0] == 40 || b.g[0] == 100 || b.g[13] == 640 || b.m[5] != -1 || b.userM ||
                          motion == 820 || motion == 860 || motion == 880 || motion == 890;
        if (!used)
            return InterpFail(140);
    }
    if (b.q != -1.0 && motion != 830 && !b.userM)
        return InterpFail(144);
    if (b.r.set && motion != 20 && motion != 30 && !IsCycle(motion))
        return InterpFail(151);
    return 0;
}
} // namespace

int32_t CompleteAndCheckBlock(InterpSetup& s) {
    VK_INTERP_TRY(CompleteMotion(s));
    VK_INTERP_TRY(CheckGroupZero(s));
    if (s.block.mCount > 4)
        return InterpFail(163);
    VK_INTERP_TRY(CheckOtherWords(s));
    return 0;
}
