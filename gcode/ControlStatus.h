#pragma once
// The control status record: task, motion and IO status kept by the interpreter driver while the
// interpreter is open. The layout (type codes, sizes, field order) is fixed; fields that nothing
// reads are kept so that the records keep their sizes.
#include "gcode/ChannelMessage.h"

#include <cstdint>

struct TaskStatus {
    ChannelStatusMessage head; // type 599
    int32_t heartbeat;
    int32_t stateWords[4];
    int32_t motionLine;
    int32_t motionLineNext;
    int32_t currentLine;
    char fileName[255];
    char commandText[255];
    double spareDoubles[6];
    int32_t activeGCodes[12];
    int32_t activeMCodes[7];
    double activeSettings[3];
    int32_t programUnits;
    int32_t lastError;
};

struct TrajStatus {
    ChannelStatusMessage head; // type 299
    double linearUnits;
    double angularUnits;
    double spareDouble;
    int32_t axisCount;
    int32_t modeWord;
    int32_t enabledWord;
    int32_t inPosition;
    int32_t queueDepth;
    int32_t activeDepth;
    int32_t queueFull;
    int32_t commandId;
    int32_t paused;
    int32_t spareWord;
    double position[3];
    double position2[3];
    double velocity;
    double acceleration;
    double velocityLimit;
    double maxAcceleration;
    double probedPosition[3];
    double spareDoubles[3];
    int32_t lastWord;
    int32_t spareTail[3];
};

struct AxisStatus {
    ChannelStatusMessage head; // type 199
    int32_t word0;
    uint8_t typeByte;
    double units;
    double tenDoubles[10];
    double fifteenDoubles[15];
    uint8_t sixBytes[6];
    double reportValue1;
    double fourDoubles[4];
    uint8_t nineBytes[9];
    double twoDoubles[2];
};

struct MotionStatus {
    ChannelStatusMessage head; // type 399
    int32_t heartbeat;
    TrajStatus traj;
    AxisStatus axis[3];
    int32_t debugLevel;

    static void Construct(MotionStatus* record);
};

struct ToolStatusEntry {
    int32_t id;
    double length;
    double diameter;
};

struct ToolStatus {
    ChannelStatusMessage head; // type 1199
    int32_t preparedTool;
    int32_t toolInSpindle;
    ToolStatusEntry table[129];
};

struct SpindleStatus {
    ChannelStatusMessage head; // type 1399
    double spindleSpeed;
    int32_t word0;
    int32_t word1;
    int64_t word2;
};

struct CoolantStatus {
    ChannelStatusMessage head; // type 1499
    int32_t mist;
    int32_t flood;
};

struct AuxStatus {
    ChannelStatusMessage head; // type 1299
    int32_t word0;
    uint8_t bytes[8];
    int64_t words[64];
};

struct LubeStatus {
    ChannelStatusMessage head; // type 1599
    int32_t word0;
    int32_t word1;
};

struct IoStatus {
    ChannelStatusMessage head; // type 1699
    int32_t word0;
    ToolStatus tool;
    SpindleStatus spindle;
    CoolantStatus coolant;
    AuxStatus aux;
    LubeStatus lube;
    int32_t spareTail[4];

    static void Construct(IoStatus* record);
};

struct ControlStatus {
    ChannelStatusMessage head; // type 1999
    TaskStatus task;
    MotionStatus motion;
    IoStatus io;
    int32_t debugFlags;

    // Builds the whole tree over the given storage; every byte is defined afterwards, whatever the
    // storage held.
    static void Construct(ControlStatus* record);
};

static_assert(sizeof(TaskStatus) == 800);
static_assert(sizeof(TrajStatus) == 304);
static_assert(sizeof(AxisStatus) == 392);
static_assert(sizeof(MotionStatus) == 1592);
static_assert(sizeof(ToolStatus) == 3200);
static_assert(sizeof(SpindleStatus) == 120);
static_assert(sizeof(CoolantStatus) == 104);
static_assert(sizeof(AuxStatus) == 624);
static_assert(sizeof(LubeStatus) == 104);
static_assert(sizeof(IoStatus) == 4272);
static_assert(sizeof(ControlStatus) == 6768);

// The one control status record; null while the interpreter is closed.
extern ControlStatus* ControlStatusPtr;
