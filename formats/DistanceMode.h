#pragma once
// G90 and G91, as Gerber and drill files both write them: absolute or incremental coordinates.
#include <cstdint>

// Sets absolute for G90 (1) or G91 (0); false, with absolute as it was, for any other code.
inline bool TakeDistanceCode(int32_t code, uint8_t& absolute) {
    if (code != 90 && code != 91)
        return false;
    absolute = code == 90 ? 1 : 0;
    return true;
}
