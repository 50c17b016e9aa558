#include "gcode/ChannelMessage.h"

#include <cstring>

int32_t ChannelMessageZeroFill = 1;

namespace {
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
        StoreHead(record, type, size);
    }
    if (size <= 7)
        StoreHead(record, type, 8);
}

void ChannelCommandMessage::Stamp(void* record, int32_t type, int32_t size) {
    ChannelMessage::Stamp(record, type, size);
    static_cast<ChannelCommandMessage*>(record)->serialNumber = 0;
}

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
