/*
 * Draws labels, correction values, a scale cross, match scores, a measuring line and hole markers
 * over the camera picture. Frame positions pass through MapFramePoint, while small helpers choose
 * text, colour and font height without drawing. The measuring line and hole marker draw their
 * lines through the canvas, finish it, and then combine a text bitmap with the image. Pen settings
 * stay as the last function left them, so each drawing function sets its own before drawing lines.
 */
#include "vision/CameraViewOverlays.h"

#include "vision/VisionStore.h"

#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// Colours as 0x00BBGGRR.
constexpr uint32_t kRed = 0x0000FF, kLime = 0x00FF00, kGreen = 0x008000, kBlue = 0xFF0000;
constexpr double kPi = std::numbers::pi;

std::string Format(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The marks of the fixed font (codes 1..4) as the characters they show.
QString ShownText(const std::string& text) {
    QString out;
    for (const QChar c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
        switch (c.unicode()) {
        case 1:
            out += QChar(0x2194); // length
            break;
        case 2:
            out += QChar(0x00B0); // degree
            break;
        case 3:
            out += QChar(0x2220); // angle
            break;
        case 4:
            out += QChar(0x2300); // diameter
            break;
        default:
            out += c;
        }
    }
    return out;
}

void Line(Canvas& canvas, double x0, double y0, double x1, double y1) {
    canvas.MoveTo(static_cast<int32_t>(std::lround(x0)), static_cast<int32_t>(std::lround(y0)));
    canvas.LineTo(static_cast<int32_t>(std::lround(x1)), static_cast<int32_t>(std::lround(y1)));
}

} // namespace

double FoldCorrectionAngle(double a) {
    // Takes off the nearest multiple of 90: 93 gives 3 and -178 gives 2. The comparison is strict,
    // so exactly 45 comes back unchanged, as does 405 or more.
    for (const int k : {-360, -270, -180, -90, 0, 90, 180, 270, 360})
        if (std::fabs(k - a) < 45)
            return a - k;
    return a;
}

int32_t CorrectionFontHeight(double sx) {
    return static_cast<int32_t>(std::floor(sx * 23 + 0.5));
}

bool CorrectionFontHeightDrawn(int32_t h) {
    return h >= 4 && h < 1024;
}

int32_t ScoreLabelFontHeight(double zoomX) {
    // Rounds to whole pixels: zoom 0.5 gives 15, while 0.1 gives 3, which
    // ScoreLabelFontHeightDrawn turns down.
    return static_cast<int32_t>(std::floor(static_cast<float>(zoomX) * 30.0 + 0.5));
}

bool ScoreLabelFontHeightDrawn(int32_t h) {
    return h >= 4 && h <= 1023;
}

bool ScoreLabelShown(const DetectedObject& o) {
    return o.alive != 0 && o.candidate != 0 && o.matchScore >= 0.5;
}

uint32_t ScoreLabelColour(double matchExtra) {
    // g is added to the green byte and the mask keeps that byte's upper four bits: 0 gives 0xA000,
    // 20 gives 0xC000, and the cap of 64 gives 0xE000.
    const int g = matchExtra < 0 ? 0 : std::min(static_cast<int>(matchExtra * 1000), 64);
    return static_cast<uint32_t>((g * 256 + 0xAF00) & 0xF000);
}

std::string ScoreLabelText(double matchScore) {
    return "\u2190" + Format("%.1f%%", matchScore * 100);
}

void DrawCameraLabel(Canvas& canvas, bool bottom, const ScreenRect& view, int32_t objectCount) {
    canvas.SetFont({"Tahoma", 26, 0});
    canvas.TextOut(4, 1, bottom ? "Bottom Camera" : "Top Camera", kGreen);
    if (objectCount < 0)
        return;
    char text[64];
    // A one-digit count is padded to two characters; the whole text is then placed by its measured
    // width, so the font must be set first.
    std::snprintf(text, sizeof text, "%s %-2i", "Components:", objectCount);
    const ScreenPoint extent = canvas.TextExtent(text);
    canvas.TextOut(view.right - extent.x - 4, 1, text, kGreen);
}

void DrawPlacementCorrection(Canvas& canvas, double sx, double sy, double ax, double ay,
                             const PlacementCorrectionView& c, bool metric) {
    if (!c.shown)
        return;
    canvas.SetPenWidth(0);
    canvas.SetPenColor(kBlue);
    const int32_t h = CorrectionFontHeight(sx);
    if (!CorrectionFontHeightDrawn(h))
        return;
    canvas.SetFont({"Tahoma", h, 0});
    // One line's height, measured from a sample in the font just set; the rows below are multiples
    // of it.
    const int32_t L = canvas.TextExtent("\u0394Wp").y;
    const auto x = static_cast<int32_t>(std::floor(sx * 40 + ax));
    const auto y0 = static_cast<int32_t>(std::floor(sy * -40 + ay));
    const auto offset = [metric](const char* axis, double inch) {
        return metric ? std::string(axis) + Format(" %.0f\u00B5m", inch * 1000 * 25.4)
                      : std::string(axis) + Format(" %.1fmil", inch * 1000);
    };
    canvas.TextOut(x, y0 + L, offset("\u0394x", c.dx), kLime);
    canvas.TextOut(x, y0 + 2 * L, offset("\u0394y", c.dy), kLime);
    canvas.TextOut(x, y0 + 3 * L, Format("\u0394\u03B1 %.2f\u00B0", FoldCorrectionAngle(c.angle)), kLime);
    if (c.reference.empty())
        return;
    canvas.TextOut(x, y0 + 4 * L, "Dr: " + c.reference, kBlue);
    canvas.TextOut(x, y0 + 5 * L, "Ft: " + c.second, kBlue);
    canvas.TextOut(x, y0 + 6 * L, Format("\u0394\u03B1 %.2f\u00B0", c.secondAngle), kBlue);
}

void DrawScaleCross(Canvas& canvas, double cx, double cy, double scale, double angleRad, double spacing) {
    // R is the distance from the centre to the corner at 0,0, so a cross in the middle of the view
    // reaches its edges at any angle.
    const double R = std::sqrt(cx * cx + cy * cy);
    const double d1 = angleRad + kPi / 2, d2 = angleRad + kPi;
    canvas.SetPenWidth(0);
    const auto arm = [&](double dir, double length, uint32_t colour) {
        canvas.SetPenColor(colour);
        // Window Y grows downwards, hence the minus; at angle 0 the red arm points up.
        Line(canvas, cx, cy, cx + std::cos(dir) * length, cy - std::sin(dir) * length);
    };
    arm(d1, R, kRed);
    arm(d1 + kPi, R, kLime);
    arm(d2, R, kLime);
    arm(d2 + kPi, R, kLime);
    // Ticks less than 3 pixels apart are left out. This also catches a spacing of 0, with which
    // the loop below would not end.
    if (spacing * scale < 3 || spacing >= 20)
        return;
    for (int n = 1; n * spacing < 20 && n * spacing * scale < R; ++n) {
        const double dist = n * spacing * scale;
        // With spacing 0.1 and scale 100 the ticks are 10 pixels apart, and the fifth, at 50, is
        // 19 pixels long instead of 9.
        const double half = n % 5 == 0 ? 9.5 : 4.5;
        for (int k = 0; k < 4; ++k) {
            const double dir = d1 + k * kPi / 2;
            const double px = cx + std::cos(dir) * dist, py = cy - std::sin(dir) * dist;
            const double tx = std::cos(dir + kPi / 2) * half, ty = -std::sin(dir + kPi / 2) * half;
            canvas.SetPenColor(k == 0 ? kRed : kGreen);
            Line(canvas, px - tx, py - ty, px + tx, py + ty);
        }
    }
}

// Rotates, zooms, then shifts with Y flipped: at theta 0 and zoom 2, the point (10, 5) lands at
// offsetX + 20, offsetY - 10.
void MapFramePoint(const PainterGeometry& g, double theta, double px, double py, double* x, double* y) {
    const double s = std::sin(theta), c = std::cos(theta);
    *x = (s * py + c * px) * g.zoomX + g.offsetX;
    *y = g.offsetY - (c * py - s * px) * g.zoomY;
}

void PaintObjectScoreLabels(VisionStore* store, Canvas& canvas, const PainterGeometry& g, bool paused,
                            bool bottomCamera) {
    if (store == nullptr || paused || bottomCamera)
        return;
    const CanvasFont savedFont = canvas.Font();
    canvas.SetPenWidth(0);
    canvas.SetPenColor(kBlue);
    VisionStoreLock lock(*store);
    const double theta = g.viewAngle * kPi / 180;
    // Written under the store's lock and before the early return below, so they follow the view
    // angle even when no label is drawn.
    store->viewCos = static_cast<float>(std::cos(theta));
    store->viewSin = static_cast<float>(std::sin(theta));
    const int32_t h = ScoreLabelFontHeight(g.zoomX);
    if (store->objects.empty() || !ScoreLabelFontHeightDrawn(h))
        return;
    const double cx0 = g.captureWidth * 0.5, cy0 = g.captureHeight * 0.5;
    for (const DetectedObject& o : store->objects) {
        if (!ScoreLabelShown(o))
            continue;
        auto alpha = static_cast<float>(g.viewAngle - o.angle);
        // A matchValue of -65536 or less is not used as an angle.
        if (o.matchValue > -65536.0)
            alpha += static_cast<float>(o.matchValue);
        canvas.SetFont({"Tahoma", h, std::floor(alpha * 10 + 0.5) / 10});
        const std::string text = ScoreLabelText(o.matchScore);
        const int32_t w = canvas.TextExtent(text).x;
        double x = 0, y = 0;
        MapFramePoint(g, theta, o.centreX - cx0, o.centreY - cy0, &x, &y);
        const float a = alpha * static_cast<float>(kPi) / 180.0f;
        // Starts the text half its width back along its own direction, which centres it on the
        // object: a width of 60 starts 30 pixels to the left at 0 degrees and 30 pixels lower at
        // 90.
        canvas.TextOut(static_cast<int32_t>(x) - static_cast<int32_t>(std::cos(a) * w / 2),
                       static_cast<int32_t>(y) + static_cast<int32_t>(std::sin(a) * w / 2), text,
                       ScoreLabelColour(o.matchExtra));
    }
    canvas.SetFont(savedFont);
}

std::string MeasuringLineText(double dx, double dy, bool metric) {
    // Rounding noise becomes a true 0 first: -1e-7 would print as -0.0000, and as dy beside a
    // negative dx it would turn the angle from 180 to -180.
    if (std::fabs(dx) < 1e-06)
        dx = 0;
    if (std::fabs(dy) < 1e-06)
        dy = 0;
    double length = std::sqrt(dx * dx + dy * dy);
    double angle = 0;
    if (length > 1e-06) {
        angle = std::atan2(dy, dx) * 180 / kPi;
        if (std::fabs(angle) < 5e-05)
            angle = 0;
    }
    std::string unit = "\"";
    const char* number = "%.4f";
    // Converted last, so the noise limits above are in inches. Offsets of 0.3 and 0.4 give a
    // length of 0.5000" or 12.700mm and an angle of 53.130.
    if (metric) {
        length *= 25.4;
        dx *= 25.4;
        dy *= 25.4;
        unit = "mm";
        number = "%.3f";
    }
    return " \x01 " + Format(number, length) + unit + "\r\n\x01X " + Format(number, dx) + unit +
           "\r\n\x01Y " + Format(number, dy) + unit + "\r\n \x03 " + Format("%.3f", angle) + "\x02";
}

void PaintMeasuringLine(QImage& image, QImageCanvas& canvas, const PainterGeometry& g, const MeasuringLine& m,
                        const ScreenRect& clip) {
    double d[4] = {m.x1 - m.cameraX, m.y1 - m.cameraY, m.x2 - m.cameraX, m.y2 - m.cameraY};
    // theta below is the negated view angle. At quarter turns that is half a turn away from
    // viewAngle itself, and negating the offsets makes up for it; at 0 and -180 the sign makes no
    // difference.
    if (g.viewAngle == -90 || g.viewAngle == -270)
        for (double& v : d)
            v = -v;
    const double theta = -g.viewAngle * kPi / 180;
    double sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
    MapFramePoint(g, theta, static_cast<float>(m.pixelsPerInchX * d[0]),
                  static_cast<float>(m.pixelsPerInchY * d[1]), &sx1, &sy1);
    MapFramePoint(g, theta, static_cast<float>(m.pixelsPerInchX * d[2]),
                  static_cast<float>(m.pixelsPerInchY * d[3]), &sx2, &sy2);
    const RasterOp savedOp = canvas.GetRasterOp();
    canvas.SetPenWidth(0);
    canvas.SetPenColor(kBlue);
    // NotXor undoes itself: drawing the same line again brings the picture back.
    canvas.SetRasterOp(RasterOp::NotXor);
    Line(canvas, sx1, sy1, sx2, sy2);
    canvas.SetRasterOp(savedOp);

    const QImage text = CreateTextBitmap(MeasuringLineText(m.x2 - m.x1, m.y2 - m.y1, m.metric));
    auto x = static_cast<int32_t>(std::lround(sx2)) + 2, y = static_cast<int32_t>(std::lround(sy2)) + 2;
    // Text leaving the clip area on either side is set flush with the right edge: with clip.right
    // 640 and width 120, x = 600 becomes 520.
    if (x + text.width() > clip.right || x < clip.left)
        x = clip.right - text.width();
    if (y + text.height() > clip.bottom || y < clip.top)
        y = clip.bottom - text.height();
    // BlitTextBitmap opens its own QPainter on the image, and Qt allows one active painter per
    // image, so the canvas has to finish first.
    canvas.Finish();
    BlitTextBitmap(image, text, x, y, false);
}

std::string FormatHoleLabel(const HoleLabelSource& h, bool metric) {
    // Shows the diameter, not the radius: 0.02 inch reads 1.016mm here and 40.00mil below.
    // Roundness is printed as a percentage without scaling.
    if (metric)
        return "\x04" + Format(":%.3fmm", 2 * h.radius * 25.4) + "\n" + Format("X:%.4fmm", h.x * 25.4) +
               "\n" + Format("Y:%.4fmm", h.machineY * 25.4) + "\n" + Format("Q:%.2f%%", h.roundness);
    return "\x04" + Format(":%.2fmil", 2 * h.radius * 1000) + "\n" + Format("X:%.5f", h.x) + "\n" +
           Format("Y:%.5f", h.machineY) + "\n" + Format("Q:%.2f%%", h.roundness);
}

void DrawHoleMarker(QImage& image, QImageCanvas& canvas, double x, double y, double r,
                    const std::string& text) {
    const RasterOp savedOp = canvas.GetRasterOp();
    canvas.SetPenWidth(0);
    // Under NotXor a black pen inverts the pixels it crosses, so the cross shows on light and dark
    // areas.
    canvas.SetPenColor(0x000000);
    canvas.SetRasterOp(RasterOp::NotXor);
    const auto px = static_cast<int32_t>(std::floor(x + 0.5)), py = static_cast<int32_t>(std::floor(y + 0.5));
    canvas.MoveTo(static_cast<int32_t>(std::floor(x - r + 0.5)), py);
    canvas.LineTo(static_cast<int32_t>(std::floor(x + r + 0.5)), py);
    canvas.MoveTo(px, static_cast<int32_t>(std::floor(y - r + 0.5)));
    canvas.LineTo(px, static_cast<int32_t>(std::floor(y + r + 0.5)));
    canvas.SetRasterOp(savedOp);
    if (text.empty())
        return;
    canvas.Finish();
    BlitTextBitmap(image, CreateTextBitmap(text), px + 4, py + 4, true);
}

QImage CreateTextBitmap(const std::string& text) {
    QStringList lines = ShownText(text).split(QChar('\n'));
    // Accepts both line endings: MeasuringLineText uses \r\n and FormatHoleLabel uses \n.
    for (QString& line : lines)
        if (line.endsWith(QChar('\r')))
            line.chop(1);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(14);
    // Without smoothing the pixels stay pure black or white, which the bitwise blit relies on.
    font.setStyleStrategy(QFont::NoAntialias);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, static_cast<int>(line.size()) * 8);
    // Cells are 8 by 16 pixels, so "ab" above "cde" needs 24 by 32. Empty text still gets width 1,
    // because a QImage of width 0 is null and can't be painted on.
    QImage bitmap(std::max(width, 1), static_cast<int>(lines.size()) * 16, QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    QPainter p(&bitmap);
    p.setFont(font);
    p.setPen(Qt::white);
    for (qsizetype i = 0; i < lines.size(); ++i)
        for (qsizetype k = 0; k < lines[i].size(); ++k) // one 8-pixel cell a character
            p.drawText(QRect(static_cast<int>(k) * 8, static_cast<int>(i) * 16, 8, 16), Qt::AlignCenter,
                       QString(lines[i][k]));
    return bitmap;
}

void BlitTextBitmap(QImage& image, const QImage& bitmap, int32_t x, int32_t y, bool orInstead) {
    QPainter p(&image);
    // The black background changes nothing in either mode; white text turns pixels white with OR
    // and inverts them with XOR.
    p.setCompositionMode(orInstead ? QPainter::RasterOp_SourceOrDestination
                                   : QPainter::RasterOp_SourceXorDestination);
    p.drawImage(x, y, bitmap);
}
