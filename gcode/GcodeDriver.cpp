/*
 * Runs G-code lines or whole files through the interpreter and hands the caller the list of
 * canonical records they produce. DriverStart builds the status record, starts the motion side and
 * synchronises the interpreter; GcodeRunFile then alternates read and execute steps until a result
 * is not zero, and closes and stops again. For single lines, GcodeBegin starts the driver,
 * GcodeEnd stops it, and the list is attached only while a line runs. The interpreter, the
 * extents, the status record and the error text are process-wide and not locked here, so runs must
 * not overlap.
 */
#include "gcode/GcodeDriver.h"

#include "gcode/Canon.h"
#include "gcode/ControlStatus.h"
#include "gcode/Interp.h"
#include "gcode/MotionSide.h"

#include <cstring>

namespace {
int32_t debugFlags = 0;
std::string errorText;
// Owns the record that ControlStatusPtr points to while the driver runs; DriverStart sets both and
// DriverStop clears both.
std::unique_ptr<ControlStatus> statusRecord;

// Cuts the text to fit and terminates it: with capacity 4, "abcd" is stored as "abc". The capacity
// must be at least 1.
void CopyText(char* destination, size_t capacity, const std::string& text) {
    const size_t n = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(destination, text.data(), n);
    destination[n] = 0;
}

// Code 0 leaves the last error in place. The text is kept outside the status record, so it can
// still be read after DriverStop has freed that record.
void ReportError(int32_t code) {
    if (code == 0)
        return;
    if (ControlStatusPtr)
        ControlStatusPtr->task.lastError = code;
    errorText = InterpErrorText(code).substr(0, 255);
}

void SetUpTaskStatus(TaskStatus& task, const TrajStatus& traj) {
    ++task.heartbeat;
    task.stateWords[0] = 2;
    task.stateWords[1] = 4;
    if (traj.commandId > 0)
        task.motionLine = traj.commandId;
    CopyText(task.fileName, sizeof task.fileName, InterpFileName(sizeof task.fileName));
    InterpActiveGCodes(task.activeGCodes);
    InterpActiveMCodes(task.activeMCodes);
    InterpActiveSettings(task.activeSettings);
}

// Returns at once without a status record, so GcodeRunFile may call it after DriverStart has
// already stopped the driver itself. InterpExit leaves an open program file open; CloseStep is
// what closes it.
void DriverStop() {
    if (!ControlStatusPtr)
        return;
    InterpExit();
    CurrentMotionSide().haltMotion();
    ControlStatusPtr = nullptr;
    statusRecord.reset();
}

// Starts the status record and the motion side; opens `fileName` when given. Returns the open result,
// or 1 when a set-up step failed.
int32_t DriverStart(const char* fileName) {
    StampStartupCommands();
    const MotionSide& motion = CurrentMotionSide();
    motion.resetAxisVelocityLimits();
    debugFlags = 0;
    motion.motionStart();
    statusRecord = std::make_unique<ControlStatus>();
    ControlStatus::Construct(statusRecord.get());
    ControlStatusPtr = statusRecord.get();
    ControlStatus& status = *ControlStatusPtr;
    motion.loadTaskSettings();
    BuildMotionSetupCommand();
    if (motion.updateIoStatus(status.io) != 0) {
        DriverStop();
        return 1;
    }
    motion.loadMotionSettings();
    if (motion.updateMotionStatus(status.motion) != 0) {
        DriverStop();
        return 1;
    }
    SetUpTaskStatus(status.task, status.motion.traj);
    BuildIoCommand1207();
    motion.enableMotion();
    for (int32_t axis = 0; axis < status.motion.traj.axisCount; ++axis)
        motion.enableAxis(axis);
    motion.setMotionMode(2);
    // Done before the file is opened, so that the first line starts from the canonical position
    // and units, not from where an earlier run left the interpreter.
    InterpSynch();

    status.task.motionLine = 0;
    status.task.motionLineNext = 0;
    status.task.currentLine = 0;
    int32_t result = 0;
    if (fileName) {
        result = InterpOpen(fileName);
        if (result >= InterpMinError)
            ReportError(result);
    }
    status.task.stateWords[3] = 2;
    status.debugFlags = debugFlags;
    return result;
}

// On result 4 (no file open) the file named in the status record is opened and the read is tried
// once more; there is no further retry.
int32_t ReadStep() {
    int32_t r = InterpRead();
    if (r == InterpFileNotOpen && ControlStatusPtr && ControlStatusPtr->task.fileName[0] != 0) {
        const int32_t opened = InterpOpen(ControlStatusPtr->task.fileName);
        if (opened >= InterpMinError)
            ReportError(opened);
        r = InterpRead();
    }
    if (r >= InterpMinError)
        ReportError(r);
    return r;
}

// Null text runs the block that ReadStep left and never synchronises; only a non-empty text does,
// and then only while the machine reports being in position.
int32_t ExecuteStep(const char* text) {
    if (text && *text && ControlStatusPtr && ControlStatusPtr->motion.traj.inPosition != 0)
        InterpSynch();
    const int32_t r = InterpExecute(text);
    if (r >= InterpMinError)
        ReportError(r);
    return r;
}

int32_t CloseStep() {
    const int32_t r = InterpClose();
    if (r >= InterpMinError)
        ReportError(r);
    return r;
}

void CopyExtents(GcodeExtents* out) {
    if (!out)
        return;
    const CanonExtents& e = CanonExtentsState;
    out->minX = e.MinX;
    out->maxX = e.MaxX;
    out->minY = e.MinY;
    out->maxY = e.MaxY;
    out->endMinX = e.EndMinX;
    out->endMinY = e.EndMinY;
}
} // namespace

bool GcodeBegin(std::unique_ptr<CanonList>& list) {
    ResetCanonExtents(true);
    BeginCanonList(0);
    DriverStart(nullptr);
    list = DetachCanonList();
    return true;
}

bool GcodeEnd() {
    CloseStep();
    DriverStop();
    return true;
}

// Calls InterpExecute directly, so an error shows only in the returned code and the driver's error
// text keeps its old value.
int32_t GcodeRunLine(const char* text, std::unique_ptr<CanonList>& list) {
    AttachCanonList(std::move(list));
    const int32_t r = InterpExecute(text);
    list = DetachCanonList();
    return r;
}

int32_t GcodeRunLineExtents(const char* text, std::unique_ptr<CanonList>& list, GcodeExtents* extents) {
    const int32_t r = GcodeRunLine(text, list);
    CopyExtents(extents);
    return r;
}

int32_t GcodeRunFile(const std::string& fileName, std::unique_ptr<CanonList>& list, GcodeExtents* extents) {
    ResetCanonExtents(false);
    BeginCanonList(0);
    if (DriverStart(fileName.c_str()) != 0) {
        // Nothing may record into a list that nobody owns: drop it, and close the driver again.
        DetachCanonList();
        DriverStop();
        return 0;
    }
    int32_t r = 0;
    // Any non-zero result ends the loop. Program end (1) and the closing percent line (3) count as
    // success, while 4 and above make the function return 0 although the list and extents are
    // still handed over.
    for (;;) {
        r = ReadStep();
        if (r != 0)
            break;
        if (ControlStatusPtr) {
            ControlStatusPtr->task.currentLine = InterpSequenceNumber();
            CopyText(ControlStatusPtr->task.commandText, sizeof ControlStatusPtr->task.commandText,
                     InterpLineText(sizeof ControlStatusPtr->task.commandText));
        }
        r = ExecuteStep(nullptr);
        if (r != 0)
            break;
    }
    CloseStep();
    DriverStop();
    list = DetachCanonList();
    CopyExtents(extents);
    return r < InterpMinError ? 1 : 0;
}

// The units are selected first, because a change of units converts the stored position and would
// scale values set before it. The interpreter keeps x, y and z in the chosen unit, the end point
// in millimetres: x = 2 with inch gives 2 and 50.8.
int32_t GcodeSetPosition(double x, double y, double z, bool inch) {
    InterpChangeUnits(Interp, inch ? 200 : 210);
    Interp.currentX = x;
    Interp.currentY = y;
    Interp.currentZ = z;
    const double k = inch ? 25.4 : 1.0;
    SetCanonEndPoint(x * k, y * k, z * k);
    return 0;
}

const std::string& GcodeDriverErrorText() {
    return errorText;
}

bool FlipProgramY(std::unique_ptr<CanonList>& list, GcodeExtents& extents, double h) {
    if (list) {
        auto flipped = std::make_unique<CanonList>(list->Growth());
        // Each record is copied and changed in the copy, so the caller's list stays whole until
        // the finished one replaces it.
        for (CanonRecord r : list->Records()) {
            switch (r.Op) {
            case CanonTraverse:
            case CanonFeed:
                r.P1 = h - r.P1;
                break;
            case CanonFeedSegment:
                r.P1 = h - r.P1;
                r.P3 = h - r.P3;
                break;
            case CanonArc:
                r.P1 = h - r.P1;
                r.P3 = h - r.P3;
                r.P5 = h - r.P5;
                r.Direction = -r.Direction;
                break;
            default:
                break;
            }
            if (!flipped->Append(r))
                return false;
        }
        list = std::move(flipped);
    }
    // The old minimum is saved because the next line overwrites it. The end minimum keeps its
    // distance above the minimum: with h = 100, minY 10, maxY 30 and endMinY 12 become 70, 90 and
    // 72.
    const double oldMinY = extents.minY, oldEndMinY = extents.endMinY;
    extents.minY = h - extents.maxY;
    extents.maxY = h - oldMinY;
    extents.endMinY = extents.minY + (oldEndMinY - oldMinY);
    return true;
}
