// Feeds arbitrary bytes to both decoders of the controller conversation: the controller's side
// (frames and sub-packets, through the simulated controller) and the host's side (replies).
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimController.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    wire::ControllerStatus status;
    wire::DecodeStatus(bytes, status);
    wire::DecodedFrame frame;
    if (wire::DecodeFrame(bytes, frame))
        wire::ForEachSubPacket(frame.payload, [](std::span<const uint8_t>) {});

    sim::SimController controller;
    // Several transfers per input: split at each 64-byte boundary.
    for (size_t at = 0; at < size; at += wire::MaxTransfer) {
        const size_t n = size - at < size_t(wire::MaxTransfer) ? size - at : size_t(wire::MaxTransfer);
        controller.BulkWrite(data + at, int(n));
        controller.Advance(50);
    }
    uint8_t reply[wire::MaxTransfer];
    while (controller.BulkRead(reply, sizeof reply) > 0) {
    }
    return 0;
}
