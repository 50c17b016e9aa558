#pragma once
// Short texts put into images without the system's fonts: the built-in 8 x 16 bitmap font, text
// turned into 1-bit rows, text drawn into 24-bit images by inverting pixels (readable on any
// background), the double-width font and the row copy that turns bottom-up frames upright.
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr int32_t kGlyphWidth = 8;
inline constexpr int32_t kGlyphHeight = 16;
// 256 glyphs of 16 rows, top row first, the most significant bit the leftmost pixel; indexed by
// the low 8 bits of a character's UTF-16 code. Codes 1, 2 and 3 are delta, degree and phi.
extern const uint8_t kBuiltinFont[256 * 16];

// 1-bit rows of a text: stride = the longest line's length rounded up to 4 bytes, width = longest
// line x 8 pixels, height = lines x 16 + 4 (2 empty rows above and below). A set bit is a glyph
// pixel. Lines end at CR LF or LF; lengths count UTF-16 units.
struct TextRows {
    std::vector<uint8_t> rows;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};
TextRows RenderTextRows(std::string_view text);

// Inverts all three bytes of every pixel of a 24-bit image (rows of width x 3 bytes, top-down)
// where a glyph bit is set; lines go 16 rows apart from (x, y). Drawing stops before the first
// line that would end below the image; pixels outside the image on any side are skipped.
void DrawTextInvertRGB24(std::string_view text, int32_t x, int32_t y, uint8_t* pixels, int32_t width,
                         int32_t height);

// The built-in font with every pixel doubled horizontally: 256 x 16 rows of two bytes, byte 0 the
// doubled high nibble, byte 1 the doubled low nibble, in a process-wide counted block of 8192
// bytes. GetDoubleWidthFont is null until it is built and after it is freed.
bool BuildDoubleWidthFont();
void FreeDoubleWidthFont();
const uint8_t* GetDoubleWidthFont();

// Without flip: copies byteCount bytes. With flip: copies rowCount rows of width x 3 bytes in
// reverse order (the source's last row becomes the destination's first).
void CopyImageRows(uint8_t* destination, const uint8_t* source, int64_t byteCount, int32_t width,
                   int32_t rowCount, bool flip);
