#include "base/FloatingPoint.h"

#include <cfenv>

// SSE2 arithmetic has no precision control, so rounding and the status flags are all there is.
void ResetFloatingPointMode() {
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);
}
