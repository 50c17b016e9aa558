#pragma once
// The canonical machining layer: every effect of a program as a call that keeps the canonical state
// in millimetres and records command records in inches; plus the state queries with which the
// interpreter synchronises itself.
#include <cstdint>

// Millimetres per unit of a length-unit code (1 inch, 2 millimetre, 3 centimetre).
constexpr double MillimetresPerUnit(int32_t lengthUnits) {
    switch (lengthUnits) {
    case 1:
        return 25.4;
    case 3:
        return 10.0;
    default:
        return 1.0;
    }
}

struct CanonState {
    int32_t lengthUnits = 1; // 1 inch, 2 millimetre, 3 centimetre
    int32_t plane = 1;       // 1 XY, 2 YZ, 3 XZ
    double originX = 0, originY = 0, originZ = 0;
    double originA = 0, originB = 0, originC = 0;
    double endX = 0, endY = 0, endZ = 0; // mm, machine-absolute
    double endA = 0, endB = 0, endC = 0;
    double feedRate = 0; // mm per second
    double toolLengthOffset = 0;
    double spindleSpeed = 0;
    int32_t spindleDirection = 0; // 0 stopped, 1 clockwise, -1 counter-clockwise
    int32_t pathControlMode = 0;
    double pathTolerance = 0;
    int32_t cartesianMove = 0;
    double maxVelocity[3] = {0, 0, 0};     // motion units per second
    double maxAcceleration[3] = {0, 0, 0}; // motion units per second squared
};

// Process-wide; nothing resets it as a whole.
extern CanonState Canon;

// Axis limits as the motion side sets them at each driver start.
void SetCanonAxisLimits(int axis, double maxVelocity, double maxAcceleration);
// Replaces the end point (mm, machine-absolute) and nothing else.
void SetCanonEndPoint(double x, double y, double z);

// ---- calls -------------------------------------------------------------------------------------
void SET_ORIGIN_OFFSETS(double x, double y, double z);
void USE_LENGTH_UNITS(int32_t units);
void SET_FEED_RATE(double ratePerMinute);
void SET_PATH_CONTROL_MODE(int32_t mode, double tolerance);
void SELECT_PLANE(int32_t plane);
void STRAIGHT_TRAVERSE(double x, double y, double z);
void STRAIGHT_FEED(double x, double y, double z);
void STRAIGHT_PROBE(double x, double y, double z);
void ARC_FEED(double firstEnd, double secondEnd, double firstCentre, double secondCentre, int32_t rotation,
              double axisEnd);
void DWELL(double seconds);
void START_SPINDLE_CLOCKWISE();
void START_SPINDLE_COUNTERCLOCKWISE();
void SET_SPINDLE_SPEED(double speed);
void STOP_SPINDLE_TURNING();
void USE_TOOL_LENGTH_OFFSET(double length);
void CHANGE_TOOL(int32_t slot);
void SELECT_TOOL(int32_t slot);
void FLOOD_OFF();
void FLOOD_ON();
void MIST_OFF();
void MIST_ON();
void PROGRAM_STOP();
void OPTIONAL_PROGRAM_STOP();
void PROGRAM_END();
void START_SPEED_FEED_SYNCH(double k);
void STOP_SPEED_FEED();
void SET_MOTION_OUTPUT_BIT(int32_t index);
void CLEAR_MOTION_OUTPUT_BIT(int32_t index);
void SET_AUX_OUTPUT_BIT(int32_t index);
void CLEAR_AUX_OUTPUT_BIT(int32_t index);
void ORIENT_SPINDLE(double orientation, int32_t direction);
void MESSAGE(const char* text);
void COMMENT(const char* text);
void ENABLE_FEED_OVERRIDE();
void ENABLE_SPEED_OVERRIDE();
void DISABLE_FEED_OVERRIDE();
void DISABLE_SPEED_OVERRIDE();
void PALLET_SHUTTLE();
void TURN_PROBE_ON();
void TURN_PROBE_OFF();

// ---- queries -----------------------------------------------------------------------------------
double GET_LENGTH_UNIT_FACTOR();
double GET_ANGLE_UNIT_FACTOR();
int32_t GET_LENGTH_UNITS();
int32_t GET_PLANE();
double GET_FEED_RATE();
double GET_TRAVERSE_RATE();
int32_t GET_PATH_CONTROL_MODE();
double GET_PATH_TOLERANCE();
double GET_SPINDLE_SPEED();
int32_t GET_SPINDLE_STATE();
int32_t GET_MIST();
int32_t GET_FLOOD();
int32_t GET_TOOL_IN_SPINDLE();
int32_t GET_PREPARED_TOOL();
int32_t GET_TOOL_MAX();
bool GET_QUEUE_EMPTY();
double GET_PROBE_VALUE();
void GET_PARAMETER_FILE_NAME(char* buffer, int32_t size);
double GET_POSITION_X();
double GET_POSITION_Y();
double GET_POSITION_Z();
double GET_POSITION_A();
double GET_POSITION_B();
double GET_POSITION_C();
double GET_PROBE_POSITION_X();
double GET_PROBE_POSITION_Y();
double GET_PROBE_POSITION_Z();
double GET_PROBE_POSITION_A();
double GET_PROBE_POSITION_B();
double GET_PROBE_POSITION_C();
