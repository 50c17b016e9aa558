/*
 * Defines the live view state; DrawCanvas aliases the record's own Canvas pointer.
 */
#include "board/ViewState.h"

ViewState LiveViewState;
::Canvas*& DrawCanvas = LiveViewState.Canvas;

int32_t MachineModeActive = 0;
double DeskYReference = 0.0;
double ArcPrecision = 0.1;
void (*ApplyDrillMirrorSetting)(uint8_t* mirror) = nullptr;
