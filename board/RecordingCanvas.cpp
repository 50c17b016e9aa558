/*
 * Turns the calls a RecordingCanvas has logged into text, joining the drawing state, the end
 * points and, for text calls, the string and font.
 */
#include "board/RecordingCanvas.h"

#include <cstdio>

std::string RecordingCanvas::Describe() const {
    // Indexed by the value of Op, so the order must follow that enum.
    static const char* const names[] = {"Polyline", "Polygon", "LineTo", "FillRect", "Text"};
    std::string text;
    char line[160];
    for (const Call& c : calls_) {
        std::snprintf(line, sizeof line, "%s n=%zu pen=%06X w=%d style=%d brush=%06X rop=%d",
                      names[static_cast<int>(c.op)], c.pointCount, c.penColor, c.penWidth,
                      static_cast<int>(c.penStyle), c.brushColor, static_cast<int>(c.rasterOp));
        text += line;
        if (!c.points.empty()) {
            std::snprintf(line, sizeof line, " (%d,%d)..(%d,%d)", c.points.front().x, c.points.front().y,
                          c.points.back().x, c.points.back().y);
            text += line;
        }
        if (c.op == Op::Text) {
            // snprintf cuts at 159 characters, so a long text loses its tail instead of
            // overrunning the buffer.
            std::snprintf(line, sizeof line, " \"%s\" h=%d a=%.1f", c.text.c_str(), c.font.height,
                          c.font.angle);
            text += line;
        }
        text += '\n';
    }
    return text;
}
