#pragma once
// The arithmetic of the layer viewer: zoom percent and its list, fitting, the wheel's limits and
// the cursor readouts.
#include <array>
#include <string>

// Named apart from the desk view's table: two program-wide inline variables of one name are one
// variable, whichever the linker keeps.
inline constexpr std::array<int, 22> kViewerZoomSteps = {
    10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 150, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1500, 2000};

// The number at the start of a zoom text; outside 1..20000 or no number: 100.
double ZoomFromText(const std::string& text);
// "%5.f%" of a zoom.
std::string ZoomText(double zoom);
// The next list step above (up) or below the zoom; the zoom itself when there is none.
double ZoomStep(double zoom, bool up);
// One wheel step: up to min(3000, 1.5 z), down to max(25, z / 1.5); z itself when that would not
// pass it.
double WheelZoom(double zoom, bool up);
// The zoom that fits a world of the given dots (100 per inch, already padded) into a client.
double FitZoom(double worldDotsX, double worldDotsY, int clientW, int clientH, double screenDpi);
// Dots per pixel of a zoom.
inline double DotsPerPixelOfZoom(double zoom, double screenDpi) {
    return 100.0 / (zoom * screenDpi / 100.0);
}

// The three readouts of a cursor at (x, y) inch with the measure point (mx, my).
std::array<std::string, 3> CursorReadouts(double x, double y, double mx, double my, bool millimetres);
