/*
 * Holds the shared view, component panel and dispenser state with its starting values, and reads
 * the desk font's name from the main settings.
 */
#include "board/DeskGlobals.h"

#include "base/Settings.h"

uint8_t ShowOrigin = 1;
uint8_t TransparentGerberMode = 0;
uint8_t DispensingModeActive = 0;
char ViewSide = 'T';
uint8_t PnpShowOnlySelected = 0;
uint8_t PnpShowComment = 0;
uint8_t PnpShowFootprint = 0;
uint8_t PnpSelectionActive = 0;
uint8_t PnpBlinkPhase = 0;
ScreenRect BoardViewClientRect{0, 0, 1920, 1080};
std::array<DispenserTool, kDispenserToolCount> DispenserToolTable{};
std::array<DispenserTool, kDispenserToolCount> DispenserWorkList{};
int32_t DispenserAlgorithmCode = 16;
std::string DeskFontFace = kDefaultDeskFontFace;

void LoadDeskFontSetting() {
    std::string face;
    ReadMainIniString("Settings", "DeskFontFace", face, kDefaultDeskFontFace);
    // An entry that is present but empty also gives the default face.
    DeskFontFace = face.empty() ? std::string(kDefaultDeskFontFace) : face;
}
