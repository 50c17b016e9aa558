/*
 * Hands rendered text rows to CreateMonoDib, which copies them, so the image outlives the local
 * buffer.
 */
#include "base/gui/TextBitmapImage.h"

#include "base/TextBitmap.h"
#include "base/gui/MonoBitmap.h"

QImage CreateTextBitmap(std::string_view text) {
    const TextRows t = RenderTextRows(text);
    if (t.width <= 0)
        return {};
    return CreateMonoDib(t.width, t.height, t.rows.data(), int64_t(t.rows.size()), t.stride);
}
