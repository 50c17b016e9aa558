// The simulated controller's boot loader on arbitrary sub-packets: the input is cut into
// length-prefixed pieces, each handed over with a flash or loader command byte of its own choice.
#include "machine/sim/SimBootLoader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::SimBootLoader loader;
    size_t at = 0;
    while (at < size) {
        const size_t n = data[at] % 62 + 1;
        if (at + n > size)
            break;
        std::vector<uint8_t> sub(data + at, data + at + n);
        sub[0] = uint8_t(n); // the piece's own length, as a sub-packet carries it
        if (sub.size() >= 2)
            sub[1] = uint8_t(0x92 + sub[1] % 4 + (sub[1] & 0x80 ? 0x20 : 0)); // 0x92..0x95 or 0xB2..0xB5
        loader.Refuses(sub);
        loader.Take(sub);
        at += n;
    }
    return 0;
}
