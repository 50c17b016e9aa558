#include "board/PlotContext.h"

void PlotContext::Draw(int32_t /*flags*/, const int32_t* /*clipRect*/, bool /*allowTransparent*/,
                       int32_t /*listKey*/) {}
