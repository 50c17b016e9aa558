#pragma once
// The task-level front of the motion controller: checks and clamps arguments, keeps a task-level copy
// of some settings, and hands each command straight to the controller's handler in the same thread.
// The loaders set up three axes and the trajectory from compiled-in defaults; the status updates copy
// controller state into the control status record.
#include "gcode/MotionController.h"

#include <cstdint>

struct IoStatus;
struct MotionStatus;
struct MotionSide;

// Process-wide settings the interface keeps across driver starts.
struct MotionTaskSettings {
    uint8_t axisType[3] = {0, 0, 0};
    double axisUnits[3] = {0, 0, 0};
    double axisLowerLimit[3] = {0, 0, 0};
    double axisUpperLimit[3] = {0, 0, 0};
    double axisMaxVelocity[3] = {1.0, 0, 0};
    double axisMaxAcceleration[3] = {1.0, 0, 0};
    int32_t axisInUse[3] = {0, 0, 0};
    int32_t axisCount = 0;
    double linearUnits = 1.0;
    double angularUnits = 1.0;
    double defaultVelocity = 1.0;
    double maxVelocity = 10.0;
    double maxAcceleration = 1.7976931348623157e308;
    uint8_t settingsLoaded = 0;
    double spindleSpeed = 0;
};

class MotionInterface {
public:
    // The controller must outlive the interface.
    explicit MotionInterface(MotionControllerState& controller) : controller_(controller) {}

    const MotionCommand& Slot() const { return slot_; }
    const MotionTaskSettings& Settings() const { return settings_; }
    uint8_t SendCounter() const { return sendCounter_; }
    int32_t CommandCounter() const { return commandCounter_; }
    MotionControllerState& Controller() { return controller_; }

    // Axis operations: an axis outside 0-2 (negative ones too) returns 0 and does nothing.
    int32_t SetAxisType(int32_t axis, uint8_t type);
    int32_t SetAxisUnits(int32_t axis, double units);
    int32_t SetAxisBacklash(int32_t axis, double backlash);
    int32_t SetAxisMinLimit(int32_t axis, double limit);
    int32_t SetAxisMaxLimit(int32_t axis, double limit);
    int32_t SetAxisErrorLimit(int32_t axis, double limit);
    int32_t SetAxisMinErrorLimit(int32_t axis, double limit);
    int32_t SetAxisHoming(int32_t axis, double home, double offset, double searchVelocity,
                          double latchVelocity, int32_t flagA, int32_t flagB);
    int32_t SetAxisMaxVelocity(int32_t axis, double velocity);
    int32_t SetAxisMaxAcceleration(int32_t axis, double acceleration);
    int32_t ActivateAxis(int32_t axis);
    int32_t EnableAxis(int32_t axis);
    int32_t DisableAxis(int32_t axis);

    // Trajectory operations.
    int32_t SetAxisCount(int32_t count);
    int32_t SetTrajectoryUnits(double linear, double angular);
    int32_t SetTrajectoryVelocity(double velocity, double cap);
    int32_t SetTrajectoryMaxVelocity(double velocity);
    int32_t SetTrajectoryMaxAcceleration(double acceleration);
    int32_t SetTrajectoryAcceleration(double acceleration);
    int32_t SetHomePose(const Vector3& pose);
    int32_t EnableMotion();
    int32_t DisableMotion();
    int32_t SetMotionMode(int32_t mode);

    // Loaders, halt and status updates: 0 on success, -1 on failure.
    int32_t MotionStart();
    int32_t ResetAxisVelocityLimits();
    int32_t LoadAxisSettings(int32_t axis, const char* settingsFileName);
    int32_t LoadTrajectorySettings(const char* settingsFileName);
    int32_t LoadTaskSettings(const char* settingsFileName);
    int32_t LoadMotionSettings();
    int32_t HaltMotion();
    int32_t UpdateIoStatus(IoStatus& io);
    int32_t UpdateMotionStatus(MotionStatus& motion);
    int32_t UpdateAxisStatus(MotionStatus& motion, int32_t count);
    int32_t UpdateTrajectoryStatus(MotionStatus& motion);

    // Fills the slot with `type` after `fill` has set its fields, stamps it and hands it over.
    template <typename Fill> int32_t Send(int32_t type, Fill&& fill) {
        fill(slot_);
        return SendSlot(type);
    }

private:
    int32_t SendSlot(int32_t type);
    int32_t SendAxis(int32_t type, int32_t axis);
    // The axis and one value of it; an axis out of range sends nothing.
    int32_t SendAxisValue(int32_t type, int32_t axis, double MotionCommand::*field, double value);
    // Stores a joint's speed or acceleration limit, hands it to the canonical layer and sends it.
    int32_t SetJointLimit(int32_t type, int32_t axis, double (MotionTaskSettings::*stored)[3],
                          double MotionCommand::*field, double value);
    // Command 33 with both stored limits of the axis.
    int32_t SendPositionLimits(int32_t axis);
    void PushCanonLimits(int32_t axis) const;

    MotionControllerState& controller_;
    MotionCommand slot_{};
    uint8_t sendCounter_ = 0;
    int32_t commandCounter_ = 0;
    MotionTaskSettings settings_;
};

// The one controller and interface of the process; they keep their values across driver starts.
MotionInterface& ProcessMotionInterface();
// The driver-side operations over the process-wide interface.
const MotionSide& MotionLibrarySide();
