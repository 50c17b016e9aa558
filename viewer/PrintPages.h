#pragma once
// The 32 print pages shared by the print command (which renders each page's layers) and the print
// preview (which shows, edits and prints them), and the print settings of section "Print".
#include "viewer/LayerMetafile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct PrintLayerSlot {
    int32_t number = 0; // page role 0..13, -1 in record 14
    int32_t negative = 0;
    int32_t mirror = 0;
    std::string name; // at most 67 characters
    std::unique_ptr<LayerMetafile> metafile;
    uint8_t print = 0;
    int32_t caption = 0;
    int32_t mirrorCaption = 0;
    int32_t includeMechanical = 0;
    int32_t bounds[4] = {0, 0, 0, 0}; // left, top, right, bottom in page units, Y made positive
    int32_t listIndex = -1;
    int32_t tabIndex = -2;
    int32_t layerIndex = -1;
    uint8_t spare[16] = {};
};

inline constexpr int32_t kPrintSlotCount = 32;
inline constexpr int32_t kPrintRoleCount = 14;
using PrintPageTable = std::array<PrintLayerSlot, kPrintSlotCount>;

extern PrintPageTable PrintLayerOptions;
extern std::string PrintPrinterName; // at most 128 characters
extern double PrintScaleX;           // percent, used only inside 10..1000
extern double PrintScaleY;
extern int32_t PrintPreviewOpenCount;

// The table as the program starts with it (names, mirrors, captions; no pages).
void ResetPrintLayerOptions();
// Reads section "Print" of the main settings file; missing keys keep the current values.
int32_t LoadPrintSettings();
// Writes section "Print" once a print preview was opened in this run; false otherwise.
bool SavePrintSettings();
// Copies the picture's bounds into the page, Y made positive for a mirrored page.
void UpdatePageBounds(PrintLayerSlot& page);
// True for a scale the print uses (10..1000 percent).
bool IsPrintScaleUsable(double percent);
