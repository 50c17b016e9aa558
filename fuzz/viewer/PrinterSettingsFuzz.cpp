// The printer settings record reader: any bytes give a record or nothing, never a read outside them.
#include "viewer/PrinterSelect.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto record = DecodePrinterSettings(std::span<const uint8_t>(data, size));
    if (record) {
        // What was read encodes back to the same length.
        const std::vector<uint8_t> again = EncodePrinterSettings(*record);
        if (again.size() != size && record->deviceName.size() < 127)
            __builtin_trap();
    }
    return 0;
}
