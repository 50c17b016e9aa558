/*
 * Keeps a text label beside the cursor, and in the distance states a line from the reference
 * point, by inverting pixels of the desk view. Each drawing starts by erasing the previous label,
 * then turns the cursor's desk position into text, the text and line into a list of pixels, and
 * inverts that list. The list is kept in mouseInfo_, because inverting the same pixels again is
 * what removes the label. Mouse events drive the cycle; state 0 means no label.
 */
#include "mainwindow/MouseInfoLabel.h"

#include "base/TextBitmap.h"
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "project/MainSettings.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

std::string Line(const std::string& format, double value) {
    return QString::asprintf(format.c_str(), value).toStdString();
}

// Rounding noise becomes a plain 0.0, so that an offset of -1e-9 does not print with a minus sign.
double Small(double v) {
    return std::fabs(v) < 1e-06 ? 0.0 : v;
}

// Integer error stepping that includes both end points; equal points give one pixel. From (0,0) to
// (3,1) err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
void AppendLinePixels(std::vector<QPoint>& out, QPoint a, QPoint b) {
    int x = a.x(), y = a.y();
    const int dx = std::abs(b.x() - x), dy = -std::abs(b.y() - y);
    const int sx = x < b.x() ? 1 : -1, sy = y < b.y() ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        out.emplace_back(x, y);
        if (x == b.x() && y == b.y())
            return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

} // namespace

std::string MouseInfoLabelText(int state, double x, double y, double dX, double dY, bool mm) {
    dX = Small(dX);
    dY = Small(dY);
    const double k = mm ? 25.4 : 1.0;
    // The length format and unit: millimetres with 3 decimals, inch with 4 and the inch sign.
    const std::string unit = mm ? "%.3fmm" : "%.4f\"";
    if (state == 3)
        return Line(" X " + unit, x * k) + "\r\n" + Line(" Y " + unit, y * k) + "\r\n" +
               Line("\x01X " + unit, dX * k) + "\r\n" + Line("\x01Y " + unit, dY * k);
    const double d = std::sqrt(dX * dX + dY * dY);
    // Counter-clockwise from the X axis, -180 to 180 degrees: offsets 3 and 4 give distance 5 and
    // angle 53.130. Without a distance there is no direction, so 0 is shown.
    double angle = d > 1e-06 ? std::atan2(dY, dX) * 180.0 / std::numbers::pi : 0.0;
    if (std::fabs(angle) < 5e-05)
        angle = 0.0;
    return Line(" \x01 " + unit, d * k) + "\r\n" + Line("\x01X " + unit, dX * k) + "\r\n" +
           Line("\x01Y " + unit, dY * k) + "\r\n" + Line(" \x03 %.3f\x02", angle);
}

XorMark MouseInfoLabelMark(QPoint cursor, std::optional<QPoint> reference, const std::string& text) {
    XorMark mark; // black NOT-XOR and the inverted text both invert the pixels
    if (reference)
        AppendLinePixels(mark.pixels, *reference, cursor);
    const TextRows rows = RenderTextRows(text);
    // Rows are packed eight pixels to a byte, leftmost in the high bit: column 10 is byte 1, mask
    // 0x20.
    for (int32_t r = 0; r < rows.height; ++r)
        for (int32_t c = 0; c < rows.width; ++c)
            if (rows.rows[size_t(r) * size_t(rows.stride) + size_t(c / 8)] & (0x80 >> (c % 8)))
                mark.pixels.emplace_back(cursor.x() + c, cursor.y() + r);
    return mark;
}

// ---- the view's label ------------------------------------------------------------------------------

void DeskView::SetMouseInfoState(int state) {
    // Erased while the old mark is still stored; the new state shows at the next drawing.
    EraseMouseInfoLabel();
    mouseInfo_.state = state;
    mouseInfo_.redraw = false;
}

// The shown flag makes a second call harmless: inverting once more would bring the label back.
void DeskView::EraseMouseInfoLabel() {
    if (!mouseInfo_.shown)
        return;
    ToggleMark(mouseInfo_.mark);
    mouseInfo_.shown = false;
}

void DeskView::DrawMouseInfoLabelAtCursor() {
    if (mouseInfo_.state != 0)
        DrawMouseInfoLabelAt(mapFromGlobal(QCursor::pos()));
}

void DeskView::DrawMouseInfoLabelAt(QPoint client) {
    EraseMouseInfoLabel();
    mouseInfo_.at = client;
    mouseInfo_.redraw = false;
    const int state = mouseInfo_.state;
    if (state == 0 || picture_.isNull())
        return;
    // Distances need a reference: none drawn until one is set.
    if (state != 3 && !referenceSet_)
        return;
    const DeskPoint p = DeskAt(client);
    // Mouse info without a reference counts its offsets from the desk origin, as the readout does.
    const double dX = referenceSet_ ? p.x - referenceX_ : p.x;
    // Raw Y runs against the displayed Y, hence the minus: reference 2.0 and cursor 1.5 give +0.5.
    const double dY = referenceSet_ ? -(p.yRaw - referenceYRaw_) : p.y;
    mouseInfo_.text = MouseInfoLabelText(state, p.x, p.y, dX, dY, CurrentSettings.UnitsMm != 0);
    std::optional<QPoint> from;
    if (state != 3) {
        const ViewPoint r =
            DeskToClient(LiveViewState, Rotation(), referenceX_, LiveViewState.DeskHeight - referenceYRaw_);
        // Rounds to the nearest pixel on both sides of zero: -2.7 becomes -3, where a bare cast
        // would give -2.
        from = QPoint(static_cast<int>(std::floor(r.x + 0.5)), static_cast<int>(std::floor(r.y + 0.5)));
    }
    mouseInfo_.mark = MouseInfoLabelMark(client, from, mouseInfo_.text);
    ToggleMark(mouseInfo_.mark);
    mouseInfo_.shown = true;
}

bool DeskView::MouseInfoEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove: {
        // The label leaves the picture while the move changes it, and follows the cursor.
        EraseMouseInfoLabel();
        const bool done = QWidget::event(event);
        // The state is read after the base class has handled the move, since that handling may
        // change it.
        if (mouseInfo_.state != 0)
            DrawMouseInfoLabelAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        return done;
    }
    case QEvent::Enter:
        DrawMouseInfoLabelAtCursor();
        break;
    case QEvent::Leave:
        EraseMouseInfoLabel();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
