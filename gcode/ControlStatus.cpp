/*
 * Builds the control status tree in place, from the outer record inwards. Each record is stamped
 * with its type code and full size, which also clears it, and then gets the defaults that differ
 * from zero. A parent's stamp spans its nested records, so it has to run before they are
 * constructed or it would wipe them.
 */
#include "gcode/ControlStatus.h"

#include <cstring>

ControlStatus* ControlStatusPtr = nullptr;

namespace {
// The size comes from the pointer's type, so pass the whole record and not its `head`, which would
// clear and report only 96 bytes.
template <class T> void StampStatus(T* record, int32_t type) {
    ChannelStatusMessage::Stamp(record, type, static_cast<int32_t>(sizeof(T)));
}

// programUnits and lastError are not set here and keep the 0 left by the stamp.
void ConstructTask(TaskStatus* task) {
    StampStatus(task, 599);
    task->heartbeat = 0;
    task->stateWords[0] = 1;
    task->stateWords[1] = 1;
    task->stateWords[2] = 2;
    task->stateWords[3] = 1;
    task->motionLine = 0;
    task->motionLineNext = 0;
    task->currentLine = 0;
    task->fileName[0] = 0;
    task->commandText[0] = 0;
    for (double& d : task->spareDoubles)
        d = 0;
    // 0 is a valid G and M code number, so -1 keeps an unused slot distinct from a real code.
    for (int32_t& g : task->activeGCodes)
        g = -1;
    for (int32_t& m : task->activeMCodes)
        m = -1;
    for (double& s : task->activeSettings)
        s = 0;
}

// The queue counters and positions are left to the stamp's zeros.
void ConstructTraj(TrajStatus* traj) {
    StampStatus(traj, 299);
    traj->linearUnits = 1.0;
    traj->angularUnits = 1.0;
    traj->axisCount = 1;
    traj->modeWord = 1;
    traj->enabledWord = 0;
    traj->inPosition = 1;
    traj->velocity = 1.0;
    traj->acceleration = 1.0;
    traj->velocityLimit = 1.0;
    traj->maxAcceleration = 1.0;
}

void ConstructAxis(AxisStatus* axis) {
    StampStatus(axis, 199);
    axis->word0 = 0;
    axis->typeByte = 1;
    axis->units = 1.0;
    static constexpr double Fifteen[15] = {1.0, 1.0, 0, 1.0, 0,   -1.0, 1.0, -1.0,
                                           1.0, 1.0, 0, 1.0, 1.0, 2.0,  0};
    for (int i = 0; i < 15; ++i)
        axis->fifteenDoubles[i] = Fifteen[i];
    for (uint8_t& b : axis->sixBytes)
        b = 1;
    // The other eight bytes stay 0 from the stamp.
    axis->nineBytes[0] = 1;
}
} // namespace

void MotionStatus::Construct(MotionStatus* record) {
    StampStatus(record, 399);
    record->heartbeat = 0;
    ConstructTraj(&record->traj);
    for (AxisStatus& axis : record->axis)
        ConstructAxis(&axis);
}

// Each of the five nested records has a head of its own and needs its own stamp after the outer
// one.
void IoStatus::Construct(IoStatus* record) {
    StampStatus(record, 1699);
    record->word0 = 0;
    StampStatus(&record->tool, 1199);
    StampStatus(&record->spindle, 1399);
    record->spindle.word1 = 1;
    StampStatus(&record->coolant, 1499);
    StampStatus(&record->aux, 1299);
    record->aux.word0 = 1;
    StampStatus(&record->lube, 1599);
    record->lube.word1 = 1;
}

// Needs storage for the full 6768 bytes and does not touch ControlStatusPtr; publishing the record
// is left to the caller.
void ControlStatus::Construct(ControlStatus* record) {
    StampStatus(record, 1999);
    ConstructTask(&record->task);
    MotionStatus::Construct(&record->motion);
    IoStatus::Construct(&record->io);
    record->debugFlags = 0;
}
