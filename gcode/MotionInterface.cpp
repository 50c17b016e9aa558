/*
 * Forms the front of the motion controller: calls become commands in one slot, and the
 * controller's state is copied out as status. Setters check or clamp values where a range applies,
 * keep the task's copy in settings_, and SendSlot stamps the slot and runs the handler before it
 * returns. LoadMotionSettings applies the compiled-in axis and trajectory defaults through these
 * same setters, and has to follow MotionStart, which resets the joints they configure. The update
 * methods read the controller without sending anything. One instance serves the process, and
 * MotionLibrarySide offers it as a table of functions.
 */
#include "gcode/MotionInterface.h"

#include "gcode/Canon.h"
#include "gcode/ControlStatus.h"
#include "gcode/MotionSide.h"

#include <algorithm>
#include <memory>

namespace {
// Compiled-in defaults of every axis.
constexpr uint8_t AxisTypeCode = 1;
constexpr double AxisUnits = 1.0;
constexpr double AxisLowerLimit = -1.0;
constexpr double AxisUpperLimit = 1.0;
constexpr double AxisErrorLimit = 1.0;
constexpr double AxisMaxVelocity = 1.2;
constexpr double AxisMaxAcceleration = 120.0;

// Compiled-in trajectory defaults.
constexpr int32_t TrajectoryAxisCount = 3;
constexpr double TrajectoryDefaultVelocity = 1.0;
constexpr double TrajectoryMaxVelocity = 6.0;
constexpr double TrajectoryMaxAcceleration = 120.0;
constexpr double TrajectoryAcceleration = 1.0;

bool ValidAxis(int32_t axis) {
    return static_cast<uint32_t>(axis) < 3u;
}

double NotNegative(double value) {
    // With this argument order std::max returns 0 for NaN as well as for negative values.
    return std::max(0.0, value);
}

uint8_t Bit(uint16_t flags, int bit) {
    return static_cast<uint8_t>((flags >> bit) & 1u);
}

// Axes are only offered for saving; nothing is written.
int32_t DumpAxisSettings(int32_t) {
    return 0;
}
} // namespace

int32_t MotionInterface::SendSlot(int32_t type) {
    slot_.type = type;
    // Equal head and tail tell the handler that the slot is complete, and a fresh command number
    // keeps it from being ignored as a repeat.
    ++sendCounter_;
    slot_.head = slot_.tail = sendCounter_;
    ++commandCounter_;
    slot_.commandNumber = commandCounter_;
    MotionCommandHandler(controller_, slot_);
    // The 0 says that the command was handed over; whether the controller refused it shows in its
    // commandStatus.
    return 0;
}

int32_t MotionInterface::SendAxis(int32_t type, int32_t axis) {
    return Send(type, [axis](MotionCommand& c) { c.axis = axis; });
}

// The member pointer names the command field to fill, so one body serves backlash, error limits,
// velocity and acceleration. An axis outside 0 to 2 sends nothing and gives 0, not an error.
int32_t MotionInterface::SendAxisValue(int32_t type, int32_t axis, double MotionCommand::*field,
                                       double value) {
    if (!ValidAxis(axis))
        return 0;
    return Send(type, [&](MotionCommand& c) {
        c.axis = axis;
        c.*field = value;
    });
}

int32_t MotionInterface::SetJointLimit(int32_t type, int32_t axis, double (MotionTaskSettings::*stored)[3],
                                       double MotionCommand::*field, double value) {
    if (!ValidAxis(axis))
        return 0;
    (settings_.*stored)[axis] = NotNegative(value);
    // Must follow the store, because PushCanonLimits reads the settings. The clamped value thus
    // reaches settings, canonical layer and controller alike: an input of -5 arrives in all three
    // as 0.
    PushCanonLimits(axis);
    return SendAxisValue(type, axis, field, (settings_.*stored)[axis]);
}

// The canonical layer plans every move against the stored axis limits.
void MotionInterface::PushCanonLimits(int32_t axis) const {
    SetCanonAxisLimits(axis, settings_.axisMaxVelocity[axis], settings_.axisMaxAcceleration[axis]);
}

int32_t MotionInterface::SetAxisType(int32_t axis, uint8_t type) {
    if (ValidAxis(axis))
        settings_.axisType[axis] = type;
    return 0;
}

int32_t MotionInterface::SetAxisUnits(int32_t axis, double units) {
    if (ValidAxis(axis))
        settings_.axisUnits[axis] = units;
    return 0;
}

int32_t MotionInterface::SetAxisBacklash(int32_t axis, double backlash) {
    return SendAxisValue(MotionBacklash, axis, &MotionCommand::backlash, backlash);
}

// Sends both stored limits even when one changed, as the command carries the pair. The axis is
// used as an index without a check, so callers have to validate it first.
int32_t MotionInterface::SendPositionLimits(int32_t axis) {
    return Send(MotionPositionLimits, [&](MotionCommand& c) {
        c.axis = axis;
        c.lowerLimit = settings_.axisLowerLimit[axis];
        c.upperLimit = settings_.axisUpperLimit[axis];
    });
}

int32_t MotionInterface::SetAxisMinLimit(int32_t axis, double limit) {
    if (!ValidAxis(axis))
        return 0;
    settings_.axisLowerLimit[axis] = limit;
    return SendPositionLimits(axis);
}

int32_t MotionInterface::SetAxisMaxLimit(int32_t axis, double limit) {
    if (!ValidAxis(axis))
        return 0;
    settings_.axisUpperLimit[axis] = limit;
    return SendPositionLimits(axis);
}

int32_t MotionInterface::SetAxisErrorLimit(int32_t axis, double limit) {
    return SendAxisValue(MotionErrorLimit, axis, &MotionCommand::errorLimit, limit);
}

int32_t MotionInterface::SetAxisMinErrorLimit(int32_t axis, double limit) {
    return SendAxisValue(MotionMinErrorLimit, axis, &MotionCommand::minErrorLimit, limit);
}

int32_t MotionInterface::SetAxisHoming(int32_t axis, double home, double offset, double searchVelocity,
                                       double latchVelocity, int32_t flagA, int32_t flagB) {
    if (!ValidAxis(axis))
        return 0;
    return Send(MotionHoming, [&](MotionCommand& c) {
        c.axis = axis;
        c.home = home;
        c.offset = offset;
        c.searchVelocity = searchVelocity;
        c.latchVelocity = latchVelocity;
        // Two switches are packed into one number: flagB adds 1 and flagA adds 2, so both together
        // give 3.
        c.homingFlags = (flagB != 0 ? 1 : 0) + (flagA != 0 ? 2 : 0);
    });
}

int32_t MotionInterface::SetAxisMaxVelocity(int32_t axis, double velocity) {
    return SetJointLimit(MotionJointVelocity, axis, &MotionTaskSettings::axisMaxVelocity,
                         &MotionCommand::velocity, velocity);
}

int32_t MotionInterface::SetAxisMaxAcceleration(int32_t axis, double acceleration) {
    return SetJointLimit(MotionJointAcceleration, axis, &MotionTaskSettings::axisMaxAcceleration,
                         &MotionCommand::acceleration, acceleration);
}

int32_t MotionInterface::ActivateAxis(int32_t axis) {
    return ValidAxis(axis) ? SendAxis(MotionActivateJoint, axis) : 0;
}

int32_t MotionInterface::EnableAxis(int32_t axis) {
    return ValidAxis(axis) ? SendAxis(MotionEnableJoint, axis) : 0;
}

int32_t MotionInterface::DisableAxis(int32_t axis) {
    return ValidAxis(axis) ? SendAxis(MotionDisableJoint, axis) : 0;
}

int32_t MotionInterface::SetAxisCount(int32_t count) {
    if (count < 1 || count > 3)
        return -1;
    settings_.axisCount = count;
    // The count travels in the axis field. SendAxis makes no range check, which a count of 3
    // depends on, since ValidAxis refuses 3.
    return SendAxis(MotionAxisCount, count);
}

int32_t MotionInterface::SetTrajectoryUnits(double linear, double angular) {
    // Both units are checked before either is stored, so a refusal leaves the old pair intact; the
    // negated test refuses NaN too.
    if (!(linear > 0) || !(angular > 0))
        return -1;
    settings_.linearUnits = linear;
    settings_.angularUnits = angular;
    return 0;
}

int32_t MotionInterface::SetTrajectoryVelocity(double velocity, double cap) {
    // Brings a value into the range 0 to maxVelocity: with a maximum of 6, 8 becomes 6 and -1
    // becomes 0.
    const auto clamp = [this](double v) { return std::min(NotNegative(v), settings_.maxVelocity); };
    return Send(MotionTrajectoryVelocity, [&](MotionCommand& c) {
        c.velocity = clamp(velocity);
        c.velocityCap = clamp(cap);
    });
}

int32_t MotionInterface::SetTrajectoryMaxVelocity(double velocity) {
    settings_.maxVelocity = NotNegative(velocity);
    return Send(MotionVelocityLimit, [&](MotionCommand& c) { c.velocity = settings_.maxVelocity; });
}

int32_t MotionInterface::SetTrajectoryMaxAcceleration(double acceleration) {
    // No command goes out: the maximum bounds later SetTrajectoryAcceleration calls and appears in
    // the trajectory status.
    settings_.maxAcceleration = NotNegative(acceleration);
    return 0;
}

int32_t MotionInterface::SetTrajectoryAcceleration(double acceleration) {
    const double a = std::min(NotNegative(acceleration), settings_.maxAcceleration);
    return Send(MotionTrajectoryAcceleration, [a](MotionCommand& c) { c.acceleration = a; });
}

int32_t MotionInterface::SetHomePose(const Vector3& pose) {
    return Send(MotionHomePose, [&](MotionCommand& c) { c.pose = pose; });
}

int32_t MotionInterface::EnableMotion() {
    return Send(MotionEnable, [](MotionCommand&) {});
}

int32_t MotionInterface::DisableMotion() {
    return Send(MotionDisable, [](MotionCommand&) {});
}

int32_t MotionInterface::SetMotionMode(int32_t mode) {
    if (mode < 1 || mode > 3)
        return -1;
    // Modes 1, 2 and 3 map to command types 14, 15 and 16, so the free, coordinated and
    // teleoperation types must stay consecutive and in this order.
    return Send(MotionFreeMode + mode - 1, [](MotionCommand&) {});
}

int32_t MotionInterface::MotionStart() {
    // The leading :: selects the free function; without it the name would find this member.
    return ::MotionStart(controller_, slot_);
}

int32_t MotionInterface::ResetAxisVelocityLimits() {
    for (int32_t axis = 0; axis < 3; ++axis) {
        // The controller gets no command here; its joints take the same 1.0 from MotionInit.
        settings_.axisMaxVelocity[axis] = 1.0;
        PushCanonLimits(axis);
    }
    return 0;
}

int32_t MotionInterface::LoadAxisSettings(int32_t axis, const char*) {
    if (!ValidAxis(axis))
        return -1;
    // The chain runs left to right and stops at the first failure, so activation, placed last, is
    // not reached by an axis whose settings failed.
    const bool failed =
        SetAxisType(axis, AxisTypeCode) != 0 || SetAxisUnits(axis, AxisUnits) != 0 ||
        SetAxisBacklash(axis, 0) != 0 || SetAxisMinLimit(axis, AxisLowerLimit) != 0 ||
        SetAxisMaxLimit(axis, AxisUpperLimit) != 0 || SetAxisErrorLimit(axis, AxisErrorLimit) != 0 ||
        SetAxisMinErrorLimit(axis, AxisErrorLimit) != 0 || SetAxisHoming(axis, 0, 0, 0, 0, 0, 0) != 0 ||
        SetAxisMaxVelocity(axis, AxisMaxVelocity) != 0 ||
        SetAxisMaxAcceleration(axis, AxisMaxAcceleration) != 0 || ActivateAxis(axis) != 0;
    return failed ? -1 : 0;
}

int32_t MotionInterface::LoadTrajectorySettings(const char*) {
    if (SetAxisCount(TrajectoryAxisCount) != 0 || SetTrajectoryUnits(1.0, 1.0) != 0)
        return -1;
    settings_.defaultVelocity = TrajectoryDefaultVelocity;
    // The default velocity travels only as the cap; the starting velocity is 0.
    if (SetTrajectoryVelocity(0, settings_.defaultVelocity) != 0)
        return -1;
    settings_.maxVelocity = TrajectoryMaxVelocity;
    // The maximum acceleration must come before the acceleration, which is clamped against it: the
    // smaller of 1 and 120 stays 1.
    const bool failed = SetTrajectoryMaxVelocity(TrajectoryMaxVelocity) != 0 ||
                        SetTrajectoryMaxAcceleration(TrajectoryMaxAcceleration) != 0 ||
                        SetTrajectoryAcceleration(TrajectoryAcceleration) != 0 || SetHomePose({0, 0, 0}) != 0;
    return failed ? -1 : 0;
}

int32_t MotionInterface::LoadTaskSettings(const char*) {
    return 0;
}

int32_t MotionInterface::LoadMotionSettings() {
    // One or two failed axes are tolerated; the load fails if all three do or if the trajectory
    // defaults fail. The trajectory part runs whatever the axes gave, and settingsLoaded is set on
    // success alone.
    int32_t failedAxes = 0;
    for (int32_t axis = 0; axis < 3; ++axis) {
        settings_.axisInUse[axis] = 1;
        if (LoadAxisSettings(axis, nullptr) != 0)
            ++failedAxes;
    }
    if (LoadTrajectorySettings(nullptr) != 0 || failedAxes == 3)
        return -1;
    settings_.settingsLoaded = 1;
    return 0;
}

int32_t MotionInterface::HaltMotion() {
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (settings_.axisInUse[axis] && ControlStatusPtr && settings_.settingsLoaded)
            DumpAxisSettings(axis);
        settings_.axisInUse[axis] = 0;
    }
    DisableMotion();
    settings_.settingsLoaded = 0;
    return 0;
}

int32_t MotionInterface::UpdateIoStatus(IoStatus& io) {
    // While the echoed serial number is 0 the status keeps its old value; the spindle speed is
    // copied either way.
    if (io.head.echoSerialNumber != 0)
        io.head.status = 2;
    io.spindle.spindleSpeed = settings_.spindleSpeed;
    return 0;
}

int32_t MotionInterface::UpdateAxisStatus(MotionStatus& motion, int32_t count) {
    if (count < 1 || count > 3)
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        AxisStatus& axis = motion.axis[i];
        const JointReport& report = controller_.reports[i];
        axis.typeByte = settings_.axisType[i];
        axis.units = settings_.axisUnits[i];
        axis.reportValue1 = report.value1;
        axis.fourDoubles[2] = 0;
        axis.fourDoubles[3] = report.value2;
        // Entry b names the flag bit copied to nineBytes[1 + b]: homed, bit 10, is entry 1 and
        // lands in nineBytes[2]. Element 0 is not written here.
        constexpr int FlagBits[8] = {9, 10, 13, 0, 5, 4, 7, 6};
        for (int b = 0; b < 8; ++b)
            axis.nineBytes[1 + b] = Bit(report.flags, FlagBits[b]);
        // Error outranks position: bits 3 and 2 together give 3. Without an error, in position
        // gives 1 and anything else 2.
        axis.head.status = Bit(report.flags, 3) ? 3 : Bit(report.flags, 2) ? 1 : 2;
    }
    return 0;
}

int32_t MotionInterface::UpdateTrajectoryStatus(MotionStatus& motion) {
    TrajStatus& traj = motion.traj;
    const MotionControllerState& c = controller_;
    const uint16_t flags = c.motionFlags;
    traj.axisCount = settings_.axisCount;
    traj.linearUnits = settings_.linearUnits;
    traj.angularUnits = settings_.angularUnits;
    // The numbers match those SetMotionMode takes: 1 free, 2 coordinated, 3 teleoperated, the last
    // winning if both bits are set.
    traj.modeWord = Bit(flags, 4) ? 3 : Bit(flags, 2) ? 2 : 1;
    traj.enabledWord = settings_.axisCount > 0 && Bit(flags, 0) ? 1 : 0;
    traj.inPosition = Bit(flags, 1);
    traj.queueDepth = c.queueDepth;
    traj.activeDepth = c.activeDepth;
    traj.queueFull = c.queueFull;
    traj.commandId = c.currentId;
    traj.paused = c.paused;
    traj.position[0] = c.commandedPosition.x;
    traj.position[1] = c.commandedPosition.y;
    traj.position[2] = c.commandedPosition.z;
    traj.position2[0] = c.actualPosition.x;
    traj.position2[1] = c.actualPosition.y;
    traj.position2[2] = c.actualPosition.z;
    traj.velocity = c.trajectoryVelocity;
    traj.acceleration = c.trajectoryAcceleration;
    traj.maxAcceleration = settings_.maxAcceleration;
    traj.lastWord = 0;
    // Reads fields filled above, so it must stay after them. Status 1 needs both in position and a
    // queue depth of 0; an error outranks both.
    traj.head.status = Bit(flags, 3) ? 3 : (traj.inPosition == 0 || traj.queueDepth != 0) ? 2 : 1;
    return 0;
}

int32_t MotionInterface::UpdateMotionStatus(MotionStatus& motion) {
    motion.heartbeat = controller_.cycleCounter;
    motion.head.commandType = controller_.commandEcho;
    motion.head.echoSerialNumber = controller_.commandNumberEcho;
    const int32_t axisResult = UpdateAxisStatus(motion, 3);
    // Must precede the code below, which reads the axis count and the trajectory status it fills
    // in.
    UpdateTrajectoryStatus(motion);
    motion.debugLevel = controller_.debugValue;

    int32_t axisStatus = 1;
    for (int32_t i = 0; i < motion.traj.axisCount && i < 3; ++i) {
        const int32_t s = motion.axis[i].head.status;
        if (s == 2 || s == 3) {
            axisStatus = s;
            break;
        }
    }
    const int32_t trajStatus = motion.traj.head.status;
    // The higher value wins: 3 from either part gives 3, otherwise 2 from either gives 2, and 1
    // needs both at 1.
    motion.head.status = (axisStatus == 3 || trajStatus == 3)   ? 3
                         : (axisStatus == 2 || trajStatus == 2) ? 2
                                                                : 1;
    return axisResult != 0 ? -1 : 0;
}

namespace {
struct ProcessMotion {
    // Not value-initialised: it only ever lives in static storage, zero from the start, and writing
    // the zeros again would make the 0.6 MB of segment storage resident before any move uses it.
    MotionControllerState controller;
    MotionInterface front{controller};
};

// The instance is built on the first call; the language guarantees a single construction even if
// several threads arrive together.
ProcessMotion& Process() {
    // Static storage: the controller with its segment storage is too large for a thread's stack and
    // lives as long as the process.
    static ProcessMotion motion;
    return motion;
}

// Entries match MotionSide's members by position, so their order must follow that type. Each
// lambda fetches the process instance when called, so setting up the table does not itself build
// the controller.
const MotionSide LibrarySide = {
    [] { ProcessMotionInterface().ResetAxisVelocityLimits(); },
    [] { return ProcessMotionInterface().MotionStart(); },
    [] { return ProcessMotionInterface().LoadTaskSettings(nullptr); },
    [](IoStatus& io) { return ProcessMotionInterface().UpdateIoStatus(io); },
    [] { return ProcessMotionInterface().LoadMotionSettings(); },
    [](MotionStatus& motion) { return ProcessMotionInterface().UpdateMotionStatus(motion); },
    [] { return ProcessMotionInterface().EnableMotion(); },
    [](int32_t axis) { return ProcessMotionInterface().EnableAxis(axis); },
    [](int32_t mode) { return ProcessMotionInterface().SetMotionMode(mode); },
    [] { return ProcessMotionInterface().HaltMotion(); },
};
} // namespace

MotionInterface& ProcessMotionInterface() {
    return Process().front;
}

const MotionSide& MotionLibrarySide() {
    return LibrarySide;
}
