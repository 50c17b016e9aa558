// The program's built-in 8 x 16 bitmap font, 16 bytes a glyph, top row first; the rows are generated
// data (tools/gen-font-table.py), kept apart as the stroke font's are.
#include "base/TextBitmap.h"

const uint8_t kBuiltinFont[256 * 16] = {
#include "base/BuiltinFont.inc"
};
