#pragma once
// Heads of the control layer's message records and the three stamps that initialise them.
#include <cstdint>

struct ChannelMessage {
    int32_t type;
    int32_t size; // whole record in bytes, never below 8

    // Base stamp: stores type and size; with zero-fill on, clears the first `size` bytes first.
    static void Stamp(void* record, int32_t type, int32_t size);
};
static_assert(sizeof(ChannelMessage) == 8);

// The heads below start with the base head's two fields.
struct ChannelCommandMessage : ChannelMessage {
    int32_t serialNumber;

    static void Stamp(void* record, int32_t type, int32_t size);
};
static_assert(sizeof(ChannelCommandMessage) == 12);

struct ChannelStatusMessage : ChannelMessage {
    int32_t commandType;
    int32_t echoSerialNumber;
    int32_t status; // -1 not reported, 1 done, 2 executing, 3 error
    int32_t reserved1;
    int32_t reserved2;
    int32_t reserved3;
    char reservedText[64];

    static void Stamp(void* record, int32_t type, int32_t size);
};
static_assert(sizeof(ChannelStatusMessage) == 96);

// Process-wide switch read by the stamps; nothing changes it, so every stamp clears its record.
extern int32_t ChannelMessageZeroFill;

// Command records of the control layer. Nothing passes them on: they are stamped, partly filled and
// dropped, or (the start-up ones) kept unread.
int32_t BuildIoCommand1206();
int32_t BuildIoCommand1207();
// Motion set-up request of every driver start (type 1101).
void BuildMotionSetupCommand();
// The three process-wide requests stamped at the first driver start (types 507, 515, 516).
void StampStartupCommands();
// Output-bit request (type 305) of the canonical set/clear output calls.
void BuildOutputBitCommand(int32_t index, bool set, bool auxiliary);
// Operator-error report (type 11): "[%d] " when `number` is not 0, then the message, cut to 254
// characters. -1 when the message is missing or empty, else 0.
int32_t BuildOperatorErrorCommand(int32_t number, const char* message);
