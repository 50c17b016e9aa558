/*
 * Stateless calculations for the viewer: reading and writing zoom texts, stepping and fitting the
 * zoom, and formatting the cursor position. Zooms are percentages; world sizes come in hundredths
 * of an inch, cursor positions in inches.
 */
#include "viewer/ViewerMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

double ZoomFromText(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    const double z = std::strtod(s, &end);
    // Written as a negated range so that NaN, which fails both comparisons, also falls back to
    // 100.
    if (end == s || !(z >= 1 && z <= 20000))
        return 100;
    return z;
}

std::string ZoomText(double zoom) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5.f%%", zoom);
    return buf;
}

double ZoomStep(double zoom, bool up) {
    if (up) {
        for (int step : kViewerZoomSteps)
            if (step > zoom)
                return step;
    } else {
        for (auto it = kViewerZoomSteps.rbegin(); it != kViewerZoomSteps.rend(); ++it)
            if (*it < zoom)
                return *it;
    }
    return zoom;
}

// The final comparison keeps a limit from moving the zoom the wrong way: at 20, a step down gives
// max(25, 13.3) = 25, which is larger, so 20 stays.
double WheelZoom(double zoom, bool up) {
    const double next = up ? std::min(3000.0, 1.5 * zoom) : std::max(25.0, zoom / 1.5);
    return (up ? next > zoom : next < zoom) ? next : zoom;
}

// The axis with the larger ratio decides, so both fit: 2000 dots are 20 inches, 960 pixels at 96
// dpi are 10, giving 50 percent.
double FitZoom(double worldDotsX, double worldDotsY, int clientW, int clientH, double screenDpi) {
    if (clientW <= 0 || clientH <= 0 || !(worldDotsX > 0) || !(worldDotsY > 0))
        return 100;
    return 100.0 / std::max((worldDotsX / 100.0) / (clientW / screenDpi),
                            (worldDotsY / 100.0) / (clientH / screenDpi));
}

namespace {

double RoundTo(double v, double unit) {
    return std::floor(v / unit + 0.5) * unit;
}

} // namespace

// The second text is the distance in the chosen unit, the third the same distance in the other.
std::array<std::string, 3> CursorReadouts(double x, double y, double mx, double my, bool mm) {
    const double dx = x - mx;
    const double dy = y - my;
    const double d = std::sqrt(dx * dx + dy * dy);
    char a[96], b[96], c[96];
    auto metric = [](char* out, double ddx, double ddy, double dd) {
        std::snprintf(out, 96, " dX%6.3f, dY%6.3f, d%6.3f mm", RoundTo(ddx * 25.4, 0.001),
                      RoundTo(ddy * 25.4, 0.001), RoundTo(dd * 25.4, 0.0001));
    };
    auto inch = [](char* out, double ddx, double ddy, double dd) {
        std::snprintf(out, 96, " dX%5.4f, dY%5.4f, d%5.4f\"", ddx, ddy, dd);
    };
    if (mm) {
        std::snprintf(a, sizeof a, " X%6.3f, Y%6.3f mm", RoundTo(x * 25.4, 0.001), RoundTo(y * 25.4, 0.001));
        metric(b, dx, dy, d);
        inch(c, dx, dy, d);
    } else {
        std::snprintf(a, sizeof a, " X%5.4f, Y%5.4f\"", x, y);
        inch(b, dx, dy, d);
        metric(c, dx, dy, d);
    }
    return {a, b, c};
}
