#pragma once
// Hands the layer engine's outline tracing to the copper clearing of the geometry library.
#include "board/ViewState.h"

class TRubOutClass;

// Sets the tracer; call once at start-up (RunCopperClearing does it too).
void InstallRubOutTracer();
// A clearing run with the view's raster resolution and route tool.
bool RunCopperClearing(TRubOutClass& rubOut, const ViewState& view);
