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

// One dispenser tool: a dot size of one needle (lengths in inch).
struct DispenserTool {
    double diameter = 0;     // of the dot; 0 = not set
    double margin = 0;       // keep-out ring, percent of the diameter (may be negative)
    double duration = 0;     // seconds of flow for one dot
    double distance = 0;     // needle tip above the surface when the flow starts
    double distancePlus = 0; // rise of the needle while the material flows
    uint8_t enabled = 0;
    uint8_t processed = 0;   // dots already dispensed
    int32_t index = 0;       // work list: the slot the entry was placed at
    int32_t needle = 0;      // work list: the needle current when collected
};
inline constexpr int32_t kDispenserToolCount = 64; // 8 needles x 8 tools
// The parameters of every needle's tools (entry = needle x 8 + tool) and the selection the next
// dot layout and program use (one slot per entry, largest diameter first).
extern std::array<DispenserTool, kDispenserToolCount> DispenserToolTable;
extern std::array<DispenserTool, kDispenserToolCount> DispenserWorkList;
// Pass bits of the dot layout: 16 "Basic", 31 "Advanced".
extern int32_t DispenserAlgorithmCode;

// Face of the texts drawn on the desk (designators, comments): setting "DeskFontFace" of section
// "Settings"; a face the system lacks falls back to the user interface's sans-serif family.
inline constexpr const char* kDefaultDeskFontFace = "Tahoma";
extern std::string DeskFontFace;
void LoadDeskFontSetting();
