#pragma once
// A text in the built-in font as a drawable 1-bit image.
#include <QImage>

#include <string_view>

// A Format_Mono image of the text's rows (RenderTextRows): a set bit, a glyph pixel, is white. A
// null image for an empty text or when the image cannot be made.
QImage CreateTextBitmap(std::string_view text);
