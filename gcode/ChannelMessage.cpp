/*
 * Initialises message records in place: the base stamp writes type and size and clears the rest,
 * and the command and status stamps then set the fields of their own heads. The Build functions
 * stamp a local record, fill in what their request carries and let it go on return. The start-up
 * requests live in static storage instead and are stamped once.
 */
#include "gcode/ChannelMessage.h"

#include <algorithm>
#include <cstring>
#include <string>

int32_t ChannelMessageZeroFill = 1;

namespace {
// Writes eight bytes whatever `size` says, so the storage must hold at least a base head.
void StoreHead(void* record, int32_t type, int32_t size) {
    const int32_t head[2] = {type, size};
    std::memcpy(record, head, sizeof head);
}
} // namespace

void ChannelMessage::Stamp(void* record, int32_t type, int32_t size) {
    StoreHead(record, type, size);
    if (ChannelMessageZeroFill != 0) {
        if (size > 0)
            std::memset(record, 0, static_cast<size_t>(size));
        // The clear has just wiped the head, so it is written again.
        StoreHead(record, type, size);
    }
    // A size below the head's own eight bytes is stored as 8: a size of 4 clears four bytes, yet
    // the record reports 8.
    if (size <= 7)
        StoreHead(record, type, 8);
}

// The serial number is written whatever `size` is, so the storage must hold the full 12-byte head.
void ChannelCommandMessage::Stamp(void* record, int32_t type, int32_t size) {
    ChannelMessage::Stamp(record, type, size);
    static_cast<ChannelCommandMessage*>(record)->serialNumber = 0;
}

// The base stamp has to come first, because its clear would turn the -1 marks back into 0. The
// storage must hold all 96 bytes of the head.
void ChannelStatusMessage::Stamp(void* record, int32_t type, int32_t size) {
    ChannelMessage::Stamp(record, type, size);
    auto* head = static_cast<ChannelStatusMessage*>(record);
    head->commandType = -1;
    head->echoSerialNumber = -1;
    head->status = -1;
    head->reserved1 = -1;
    head->reserved2 = -1;
    head->reserved3 = -1;
    std::memset(head->reservedText, 0, sizeof head->reservedText);
}

int32_t BuildIoCommand1206() {
    ChannelCommandMessage request;
    ChannelCommandMessage::Stamp(&request, 1206, sizeof request);
    return 0;
}

int32_t BuildIoCommand1207() {
    ChannelCommandMessage request;
    ChannelCommandMessage::Stamp(&request, 1207, sizeof request);
    return 0;
}

void BuildMotionSetupCommand() {
    ChannelCommandMessage request;
    ChannelCommandMessage::Stamp(&request, 1101, sizeof request);
}

namespace {
// The stamp gets the size of the whole struct, so it clears `spare` along with the head.
struct StartupRequest507 {
    ChannelCommandMessage head;
    int32_t spare;
};
static_assert(sizeof(StartupRequest507) == 16);

StartupRequest507 startup507;
ChannelCommandMessage startup515;
ChannelCommandMessage startup516;
bool startupStamped = false;

// Four single bytes after the 12-byte head make 16 without padding.
struct OutputBitRequest {
    ChannelCommandMessage head;
    uint8_t index;
    uint8_t start;
    uint8_t end;
    uint8_t auxiliary;
};
static_assert(sizeof(OutputBitRequest) == 16);

struct OperatorErrorRequest {
    ChannelCommandMessage head;
    int32_t id;
    char text[256];
};
static_assert(sizeof(OperatorErrorRequest) == 272);
} // namespace

void StampStartupCommands() {
    if (startupStamped)
        return;
    // Later calls return early and leave the three records as first stamped.
    startupStamped = true;
    ChannelCommandMessage::Stamp(&startup507, 507, sizeof startup507);
    ChannelCommandMessage::Stamp(&startup515, 515, sizeof startup515);
    ChannelCommandMessage::Stamp(&startup516, 516, sizeof startup516);
}

void BuildOutputBitCommand(int32_t index, bool set, bool auxiliary) {
    OutputBitRequest request;
    ChannelCommandMessage::Stamp(&request, 305, sizeof request);
    // Only the low eight bits fit the field, so an index of 300 would be stored as 44.
    request.index = static_cast<uint8_t>(index & 0xFF);
    // Both bytes carry the same level, 1 to set the output and 0 to clear it.
    request.start = request.end = set ? 1 : 0;
    request.auxiliary = auxiliary ? 1 : 0;
}

// A missing or empty message is turned down before anything is built.
int32_t BuildOperatorErrorCommand(int32_t number, const char* message) {
    if (!message || !*message)
        return -1;
    OperatorErrorRequest request;
    ChannelCommandMessage::Stamp(&request, 11, sizeof request);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + string.
    std::string text;
    if (number != 0)
        text.append("[").append(std::to_string(number)).append("] ");
    text += message;
    // The cut applies to prefix and message together: number 12 adds the five characters "[12] ",
    // which leaves 249 for the message.
    text.resize(std::min<size_t>(text.size(), 254));
    // The extra byte copies the terminator, so at most 255 of the 256 bytes are written.
    std::memcpy(request.text, text.c_str(), text.size() + 1);
    return 0;
}
