/*
 * Selects the active motion side through one process-wide pointer, so an installed record must
 * stay alive.
 */
#include "gcode/MotionSide.h"

#include "gcode/MotionInterface.h"

namespace {
const MotionSide* current = nullptr;
} // namespace

void SetMotionSide(const MotionSide* side) {
    current = side;
}

const MotionSide& CurrentMotionSide() {
    return current ? *current : MotionLibrarySide();
}
