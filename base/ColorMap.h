#pragma once
// The layer colour map: 46 named drawing colours (TColor values, 0x00BBGGRR) and the layer
// palettes derived from them. Stored as section "DefColorMap" of the main settings file or of a
// colour profile, one key per entry named as in the table.
#include <array>
#include <cstdint>
#include <string>

struct ColorMapEntry {
    uint32_t colour;
    const char* name;
};

inline constexpr int ColorMapSize = 46;
inline constexpr int StrokeColourCount = 24;
inline constexpr int FlashColourCount = 22;
inline constexpr const char* ColorMapSection = "DefColorMap";

// Greys used instead of the palettes for plots drawn in the alternative colour set.
inline constexpr std::array<uint32_t, 8> AltColourSet = {0xC0C0C0, 0x808080, 0xE0E0E0, 0xD2D2D2,
                                                         0xE1E1E1, 0xEAEAEA, 0xA0A0A0, 0x000000};
// Colours of the Gerber-type layer kinds 9 to 22.
inline constexpr int FirstGerberLayerKind = 9;
inline constexpr int LastGerberLayerKind = 22;
inline constexpr std::array<uint32_t, 14> KindColourTable = {0x0080FF, 0x800000, 0x000080, 0x0080DF, 0xDF8000,
                                                             0xFFFFEF, 0xEFFFFF, 0x0080BF, 0xBF8000, 0x0080FF,
                                                             0x0080FF, 0x000000, 0x000000, 0x000000};

extern const std::array<ColorMapEntry, ColorMapSize> DefaultColorMap;
extern std::array<ColorMapEntry, ColorMapSize> ActiveColorMap;
extern std::array<uint32_t, StrokeColourCount> StrokeColours;
extern std::array<uint32_t, FlashColourCount> FlashColours;

// Built-in colours into the active map, then the palettes.
void ResetColorMap();
// Slots 0 to 3 of both palettes from the active map.
void UpdateLayerPalettes();
// The 46 colours from the main settings file / from a profile; a missing key takes the BUILT-IN
// colour, not the current one. Then the palettes.
void LoadColorMapFromMainIni();
void LoadColorMap(const std::string& path);
// The 46 colours in table order ("%i").
void SaveColorMapToMainIni();
void SaveColorMap(const std::string& path);
// The active colour of a named entry; 0 for an unknown name.
uint32_t ColorMapColour(const char* name);
// The colour of a Gerber-type layer kind (9 to 22); 0 for other kinds.
uint32_t KindColour(int kind);
