#pragma once
// Drill data exported as a Gerber layer (round flashes for holes, round strokes for slots) turned
// into two Excellon files beside the Gerber file: "<path>.DRILL" and "<path>.DRILLSLOT".
#include <string>

class PrimitiveList;
class LayerPreview;

// The hole and slot files' texts from a primitive list in dots of `dotsPerInch` (Y down); false
// when the list has neither a hole nor a slot.
bool GerberPrimitivesToExcellon(const PrimitiveList& primitives, double dotsPerInch, std::string& holeText,
                                std::string& slotText);

// The hole file's name of a Gerber file.
std::string DrillFileNameFor(const std::string& gerberPath);
std::string SlotFileNameFor(const std::string& gerberPath);

// Converts a loaded Gerber preview and writes both files; the result is the slot file's write.
// `holeWritten` tells whether the hole file was written.
bool GerberLayerToExcellon(const LayerPreview& preview, const std::string& gerberPath, bool* holeWritten);
