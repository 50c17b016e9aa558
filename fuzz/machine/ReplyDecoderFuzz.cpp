// Feeds arbitrary bytes to the host as controller replies: the reply decoder on its own, and the
// link's reply reader (status applied under the link lock, dialogue and infrared replies) with the
// bytes coming up from the simulated controller as one bulk read.
#include "machine/link/ControllerIds.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimUsbBackend.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A controller whose device stays open across inputs; the link thread is never started.
sim::SimulatedMachine& Machine() {
    static sim::SimulatedMachine machine = [] {
        sim::SimulatedMachine m = sim::MakeSimulatedMachine();
        SetUsbBackend(m.backend);
        if (!OpenControllerDevice())
            __builtin_trap();
        return m;
    }();
    return machine;
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One bulk read never yields more than a transfer.
    const size_t n = size < size_t(wire::MaxTransfer) ? size : size_t(wire::MaxTransfer);
    if (n == 0)
        return 0;
    const std::span<const uint8_t> bytes(data, n);
    const wire::Reply r = wire::DecodeReply(bytes, ControllerIds::ControllerFirmwareWord);
    switch (r.kind) {
    case wire::ReplyKind::BadLength:
        Check(bytes[0] != n);
        break;
    case wire::ReplyKind::Status: {
        // Encoding the decoded status gives back every byte the host reads.
        Check(n == size_t(wire::StatusLength));
        uint8_t again[wire::StatusLength];
        wire::EncodeStatus(r.status, again);
        for (size_t i = 0; i < n; ++i) {
            const bool unused =
                i == 4 || i == 40 || i == 41 || i == 50 || i == 51 || i == 54 || i == 58 || i == 59;
            Check(unused || again[i] == bytes[i]);
        }
        break;
    }
    case wire::ReplyKind::OtherFirmware:
        Check(r.firmwareWord != ControllerIds::ControllerFirmwareWord);
        break;
    default:
        break;
    }

    // The reader sleeps after a communication error or a firmware mismatch (the link is failed
    // then); those paths are left to the decoder above.
    if (r.kind == wire::ReplyKind::BadLength || r.kind == wire::ReplyKind::OtherFirmware)
        return 0;
    Machine().controller->QueueRawReply(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    uint8_t buffer[wire::MaxTransfer];
    const bool applied = ReadControllerReply(buffer);
    if (r.kind == wire::ReplyKind::Dialogue)
        Check(applied == (n <= size_t(wire::DialogueCopyMax)));
    if (r.kind == wire::ReplyKind::IrTest)
        Check(!applied && Link().irReplyArrived);
    Link().irReplyArrived = false;
    return 0;
}
