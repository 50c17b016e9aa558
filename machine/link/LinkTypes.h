#pragma once
// Records handed to the link thread: queued immediate commands and motion segments.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>

// Payload of the command queue (64 bytes, zero-filled).
struct ControllerCommand {
    uint8_t code = 0;          // 1..58, sent as 0x80 + code
    uint8_t byteArg = 0;       // state, percent, mask, flag or divisor
    uint8_t secondByteArg = 0; // code 13: the axis mask
    uint8_t reserved0 = 0;
    uint16_t testParam1 = 0; // code 39
    uint16_t testParam2 = 0;
    int32_t intArgs[5] = {0, 0, 0, 0, 0}; // codes 1, 8, 49
    uint8_t reserved[36] = {};

    // The record of a code with its byte argument and its integer arguments (at most five) in order.
    static ControllerCommand Of(uint8_t code, uint8_t byteArg = 0, std::initializer_list<int32_t> ints = {}) {
        ControllerCommand c;
        c.code = code;
        c.byteArg = byteArg;
        std::copy_n(ints.begin(), std::min(ints.size(), std::size(c.intArgs)), c.intArgs);
        return c;
    }
};
static_assert(sizeof(ControllerCommand) == 64);

enum MotionSegmentType : int32_t {
    SegRapid = 1,
    SegFeed = 2,
    SegArcClockwise = 3,
    SegArcCounterClockwise = 4,
    SegSync = 7,
    SegDispenser = 9,
};

// Item of the motion FIFO (84 bytes; unused fields zero).
struct MotionSegment {
    int32_t type = 0;
    int32_t outputValue = 0;
    int32_t x = 0, y = 0, z = 0, a = 0; // target, or the arc's absolute end X and Y
    int32_t rate = 0;                   // 0 = the link's default rate
    int32_t secondRate = 0;             // carried, not sent
    int32_t radius = 0;
    int32_t startOffsetX = 0, startOffsetY = 0;
    int32_t endOffsetX = 0, endOffsetY = 0;
    uint8_t quadrant = 0;
    uint8_t pad[3] = {};
    int32_t tag = 0;
    int32_t reserved[6] = {};
};
static_assert(sizeof(MotionSegment) == 84);
