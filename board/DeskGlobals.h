#pragma once
// Globals of the main window, the pick-and-place panel and the dispenser that the layer drawing
// reads. They live here, below the board model, and the higher layers write them.
#include "board/Canvas.h"

#include <array>
#include <cstdint>
#include <string>

extern uint8_t ShowOrigin;            // "ShowOrigin": the gold origin marker of layers; initially 1
extern uint8_t TransparentGerberMode; // fill pass of raster plots drawn with the merge pen
extern uint8_t DispensingModeActive;  // the main window is in dispensing mode
extern char ViewSide;                 // board side shown: 'T', 'B', anything else both

// Component panel state.
extern uint8_t PnpShowOnlySelected;
extern uint8_t PnpShowComment;
extern uint8_t PnpShowFootprint;
extern uint8_t PnpSelectionActive;
extern uint8_t PnpBlinkPhase;

// Client rectangle of the board view's window; the main window keeps it current.
extern ScreenRect BoardViewClientRect;

struct DispenserTool {
    double diameter = 0; // inch
    uint8_t enabled = 0;
    uint8_t processed = 0;
};
inline constexpr int32_t kDispenserToolCount = 64; // 8 needles x 8 tools
extern std::array<DispenserTool, kDispenserToolCount> DispenserToolTable;

// Face of the texts drawn on the desk (designators, comments): setting "DeskFontFace" of section
// "Settings"; a face the system lacks falls back to the user interface's sans-serif family.
inline constexpr const char* kDefaultDeskFontFace = "Tahoma";
extern std::string DeskFontFace;
void LoadDeskFontSetting();
