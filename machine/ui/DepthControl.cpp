/*
 * Converts tool depths between display text and mil and checks them against the Z travel. The text
 * has the opposite sign of the stored depth.
 */
#include "machine/ui/DepthControl.h"

#include "base/Settings.h"
#include "base/Text.h"
#include "machine/link/CommandLayer.h"

#include <cmath>

std::string DepthText(double depthMil, bool metric) {
    return metric ? FormatText("%.3f mm", -depthMil / 1000 * 25.4) : FormatText("%.1f mil", -depthMil);
}

double DepthZLimitMil() {
    return 1000 * (UseAlternateModelLimits() ? 0.47501 : 0.43501);
}

// Metric "-0.254" becomes 0.254 / 25.4 * 1000 = 10 mil, which is valid.
DepthReading ReadDepth(const std::string& text, bool metric) {
    DepthReading r;
    r.mil = -ParseIniDouble(text);
    if (metric)
        r.mil = r.mil / 25.4 * 1000;
    const double limit = DepthZLimitMil();
    r.valid = r.mil >= -limit && r.mil <= 50.0;
    r.aboveSurface = r.mil < 0 && r.mil >= -limit;
    return r;
}

std::string DepthErrorText(double errorMil) {
    // Rounds to whole micrometres: 0.5 mil is 12.7, shown as 13.
    return FormatText("%.2f (%i um)", errorMil, static_cast<int>(std::floor(errorMil * 25.4 + 0.5)));
}

int CalDataProgressValue(int percent) {
    return percent > 100 ? 100 : percent;
}
