/*
 * Keeps the table of named drawing colours and derives the first slots of the stroke and flash
 * palettes from it. Loading and resetting both change the active table and then call
 * UpdateLayerPalettes; code that changes an active colour directly must make that call too, or the
 * palettes keep the old colours. The tables are plain globals without a lock.
 */
#include "base/ColorMap.h"

#include "base/Settings.h"

#include <cstring>

// The names double as settings keys and as look-up keys in ColorMapColour, so renaming one loses
// its stored value and breaks look-ups by the old text.
const std::array<ColorMapEntry, ColorMapSize> DefaultColorMap = {{
    {0x000000, "Desktop"},
    {0xFFFFFF, "Object"},
    {0xFF0000, "Gerber Top"},
    {0xFF0000, "Gerber Top Flash"},
    {0x0000FF, "Gerber Bottom"},
    {0x0000FF, "Gerber Bottom Flash"},
    {0xC0C0C0, "Traverse gray"},
    {0x808000, "Feed gray"},
    {0x000080, "Feed arc"},
    {0x800080, "Feed arc gray"},
    {0xFF0000, "Spindle"},
    {0xC0C0C0, "Border"},
    {0xFF0000, "Rubout selection"},
    {0x0000FF, "Selection rectangle"},
    {0x00FF00, "Tool path 1"},
    {0x0000FF, "Tool path 2"},
    {0xFF00FF, "Tool path 3"},
    {0xF0CAA6, "Contour 1"},
    {0x800000, "Contour 2"},
    {0x000080, "Contour 3"},
    {0xC0DCC0, "Contour 4"},
    {0xC0C0C0, "Contour 5"},
    {0x4080C0, "Mechanical selected"},
    {0xEFEFEF, "Mechanical inside"},
    {0xDFDFDF, "Mechanical outside"},
    {0xFFFF00, "Gerber vector"},
    {0x00FF00, "Polygon fill"},
    {0xFF00FF, "Non polygon fill"},
    {0x00FF00, "Tool path Top"},
    {0xFFFF00, "Tool path Bottom"},
    {0x0000FF, "Tool path top 2"},
    {0xFF0000, "Tool path bottom 2"},
    {0x008000, "Tool path 4"},
    {0x000080, "Tool path 5"},
    {0x00FFFF, "Drill"},
    {0x008000, "Drill point"},
    {0xFF0000, "Traverse"},
    {0x0000FF, "Feed"},
    {0x00E0C0, "Rubout Top from"},
    {0x00FF00, "Rubout Top to"},
    {0xE0C000, "Rubout Bottom from"},
    {0xF0CAA6, "Rubout Bottom to"},
    {0x00CFCF, "Countersink"},
    {0xC020FF, "Warning"},
    {0x00DF00, "IPD Top"},
    {0xEBEB00, "IPD Bottom"},
}};

std::array<ColorMapEntry, ColorMapSize> ActiveColorMap = DefaultColorMap;

// UpdateLayerPalettes overwrites slots 0 to 3 and leaves the rest. Slot 2 starts as 0x008000 and
// becomes 0x4080C0 once the default map has been applied.
std::array<uint32_t, StrokeColourCount> StrokeColours = {
    0xFF0000, 0x0000FF, 0x008000, 0xFFFFFF, 0xFFFF00, 0xF0CAA6, 0x808080, 0x808080,
    0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080,
    0x808080, 0x808080, 0x808080, 0x808080, 0x000000, 0x000000, 0x000000, 0x000000,
};

std::array<uint32_t, FlashColourCount> FlashColours = {
    0x800000, 0x000080, 0x008000, 0xFFFFFF, 0xFFFF00, 0xF0CAA6, 0x808080, 0x808080,
    0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080,
    0x808080, 0x808080, 0x000000, 0x000000, 0x000000, 0x000000,
};

uint32_t ColorMapColour(const char* name) {
    // The comparison is case-sensitive. A result of 0 may also be a real black entry, so it does
    // not prove that the name is unknown.
    for (const ColorMapEntry& entry : ActiveColorMap)
        if (std::strcmp(entry.name, name) == 0)
            return entry.colour;
    return 0;
}

uint32_t KindColour(int kind) {
    if (kind < FirstGerberLayerKind || kind > LastGerberLayerKind)
        return 0;
    // Kind 9 reads index 0 and kind 22 reads index 13, the last entry; the range test above keeps
    // the index within the table.
    return KindColourTable[static_cast<size_t>(kind - FirstGerberLayerKind)];
}

void UpdateLayerPalettes() {
    // Flips the 24 colour bits so that slot 3 contrasts with the background: a black desktop gives
    // 0xFFFFFF.
    const uint32_t inverseDesk = ColorMapColour("Desktop") ^ 0xFFFFFF;
    StrokeColours[0] = ColorMapColour("Gerber Top");
    StrokeColours[1] = ColorMapColour("Gerber Bottom");
    StrokeColours[2] = ColorMapColour("Mechanical selected");
    StrokeColours[3] = inverseDesk;
    FlashColours[0] = ColorMapColour("Gerber Top Flash");
    FlashColours[1] = ColorMapColour("Gerber Bottom Flash");
    FlashColours[2] = ColorMapColour("Mechanical selected");
    FlashColours[3] = inverseDesk;
}

void ResetColorMap() {
    ActiveColorMap = DefaultColorMap;
    UpdateLayerPalettes();
}

void LoadColorMap(const std::string& path) {
    for (int i = 0; i < ColorMapSize; ++i) {
        // Name and fallback come from the default table, while the value is stored by index in the
        // active one, so both tables must keep the same order.
        const int value = ReadIniInt(path, ColorMapSection, DefaultColorMap[i].name,
                                     static_cast<int>(DefaultColorMap[i].colour));
        ActiveColorMap[i].colour = static_cast<uint32_t>(value);
    }
    UpdateLayerPalettes();
}

void LoadColorMapFromMainIni() {
    LoadColorMap(GetMainIniPath());
}

void SaveColorMap(const std::string& path) {
    for (const ColorMapEntry& entry : ActiveColorMap)
        WriteIniInt(path, ColorMapSection, entry.name, static_cast<int>(entry.colour));
}

void SaveColorMapToMainIni() {
    SaveColorMap(GetMainIniPath());
}
