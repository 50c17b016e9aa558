/*
 * Turns short texts into pixels with a bitmap font, either as 1-bit rows in a new buffer or by
 * inverting pixels of an existing image. Both paths split the text into UTF-16 lines and pick a
 * glyph by the low byte of each unit. A horizontally doubled copy of the font sits behind one
 * atomic pointer: it must be built before it can be fetched, and a rebuild or a free swaps the
 * pointer before releasing the old block. The row copy is independent of the text code.
 */
#include "base/TextBitmap.h"

#include "base/Memory.h"
#include "base/TextEncoding.h"
#include "base/TextTime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace {

std::atomic<uint8_t*> g_doubleWidth{nullptr};

// The text's lines as UTF-16, as the class library's string list splits them.
std::vector<std::u16string> WideLines(std::string_view text) {
    std::vector<std::u16string> lines;
    for (const std::string& line : SplitTextLines(text))
        lines.push_back(NarrowToWide(line));
    return lines;
}

// Codes above 0xFF fold onto the 256 glyphs, so U+0141 shows glyph 0x41; the mask also keeps the
// index inside the font table.
const uint8_t* Glyph(char16_t c) {
    return kBuiltinFont + (c & 0xFF) * kGlyphHeight;
}

// Two bits for each bit of the nibble, the nibble's low bit in the lowest pair.
uint8_t DoubleNibble(uint8_t nibble) {
    // Nibble 0x5 has bits 0 and 2 set, which gives 0x03 | 0x30 = 0x33.
    uint8_t out = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (nibble & (1 << bit))
            out |= uint8_t(3 << (2 * bit));
    return out;
}

} // namespace

TextRows RenderTextRows(std::string_view text) {
    const std::vector<std::u16string> lines = WideLines(text);
    size_t longest = 0;
    for (const std::u16string& line : lines)
        longest = std::max(longest, line.size());
    TextRows out;
    // A longest line of 5 units gives a stride of 8. An empty text gives stride 0 and height 4, so
    // the row buffer is empty.
    out.stride = int32_t((longest + 3) / 4 * 4);
    out.width = int32_t(longest) * kGlyphWidth;
    out.height = int32_t(lines.size()) * kGlyphHeight + 4;
    out.rows.assign(size_t(out.stride) * size_t(out.height), 0);
    for (size_t n = 0; n < lines.size(); ++n) {
        for (size_t k = 0; k < lines[n].size(); ++k) {
            const uint8_t* glyph = Glyph(lines[n][k]);
            for (int r = 0; r < kGlyphHeight; ++r)
                out.rows[(2 + kGlyphHeight * n + size_t(r)) * size_t(out.stride) + k] = glyph[r];
        }
    }
    return out;
}

void DrawTextInvertRGB24(std::string_view text, int32_t x, int32_t y, uint8_t* pixels, int32_t width,
                         int32_t height) {
    if (!pixels || width <= 0 || height <= 0)
        return;
    const std::vector<std::u16string> lines = WideLines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        // Positions are 64-bit so that large offsets or long texts cannot overflow before the
        // clipping tests.
        const int64_t top = int64_t(y) + int64_t(n) * kGlyphHeight;
        if (top + kGlyphHeight > height)
            break;
        for (size_t k = 0; k < lines[n].size(); ++k) {
            const int64_t left = int64_t(x) + int64_t(k) * kGlyphWidth;
            if (left >= width)
                break; // this and the following characters lie beyond the right edge
            const uint8_t* glyph = Glyph(lines[n][k]);
            for (int r = 0; r < kGlyphHeight; ++r) {
                // A line that starts above the image still shows the rows that reach into it.
                const int64_t py = top + r;
                if (py < 0 || glyph[r] == 0)
                    continue;
                for (int c = 0; c < kGlyphWidth; ++c) {
                    const int64_t px = left + c;
                    if (px < 0 || px >= width || !(glyph[r] & (0x80 >> c)))
                        continue;
                    uint8_t* p = pixels + (py * width + px) * 3;
                    p[0] = uint8_t(~p[0]);
                    p[1] = uint8_t(~p[1]);
                    p[2] = uint8_t(~p[2]);
                }
            }
        }
    }
}

bool BuildDoubleWidthFont() {
    auto* block = static_cast<uint8_t*>(MemAlloc(256 * kGlyphHeight * 2));
    if (!block)
        return false;
    for (int i = 0; i < 256 * kGlyphHeight; ++i) {
        block[2 * i] = DoubleNibble(kBuiltinFont[i] >> 4);
        block[2 * i + 1] = DoubleNibble(kBuiltinFont[i] & 0x0F);
    }
    // Once the old block is released, pointers fetched earlier through GetDoubleWidthFont must no
    // longer be used.
    uint8_t* old = g_doubleWidth.exchange(block);
    MemFreeAndNull(&old);
    return true;
}

void FreeDoubleWidthFont() {
    uint8_t* old = g_doubleWidth.exchange(nullptr);
    MemFreeAndNull(&old);
}

const uint8_t* GetDoubleWidthFont() {
    return g_doubleWidth.load();
}

void CopyImageRows(uint8_t* destination, const uint8_t* source, int64_t byteCount, int32_t width,
                   int32_t rowCount, bool flip) {
    if (!destination || !source)
        return;
    if (!flip) {
        if (byteCount > 0)
            std::memcpy(destination, source, size_t(byteCount));
        return;
    }
    if (width <= 0 || rowCount <= 0)
        return;
    // Rows are packed without padding, and byteCount plays no part in a flip. With 3 rows,
    // destination row 0 receives source row 2. The buffers must not overlap, since memcpy does not
    // allow it.
    const size_t row = size_t(width) * 3;
    for (int32_t r = 0; r < rowCount; ++r)
        std::memcpy(destination + size_t(r) * row, source + size_t(rowCount - 1 - r) * row, row);
}
