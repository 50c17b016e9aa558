/*
 * Converts between lengths and feeds kept in inches and the numbers and texts shown to the user.
 * The functions that depend on the unit ask IsMetricDisplay at the moment of the call, so a text
 * has to be parsed under the same setting that produced it. FormatMilSize first pulls a size onto
 * a row of kSizes, so that nominal sizes print cleanly. The depth test and the clamps share
 * kDepthLimit, while the DXF factors and the ADC conversions ignore the display switch.
 */
#include "base/Units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int32_t MetricDisplay = 0;
double (*DefaultFeedProvider)() = nullptr;

namespace {

constexpr double kDepthLimit = 0.43501;

constexpr std::array<StandardSize, 59> kSizes = {{
    {"undef", 0.0},
    {"0.003", 0.003},
    {"0.004", 0.004},
    {"0.005", 0.005},
    {"0.006", 0.006},
    {"0.007", 0.007},
    {"0.008", 0.008},
    {"0.009", 0.009},
    {"0.010", 0.010},
    {"0.011", 0.011},
    {"0.012", 0.012},
    {"0.013", 0.013},
    {"0.0135", 0.0135},
    {"0.014", 0.014},
    {"0.015", 0.015},
    {"0.016", 0.016},
    {"0.017", 0.017},
    {"0.018", 0.018},
    {"0.019", 0.019},
    {"0.0197 (0.5mm)", 0.0197},
    {"0.020", 0.020},
    {"0.025", 0.025},
    {"0.030", 0.030},
    {"0.031", 0.031},
    {"0.0313 (1/32\")", 0.0313},
    {"0.0315 (0.8mm)", 0.0315},
    {"0.035", 0.035},
    {"0.0394 (1.0mm)", 0.03937},
    {"0.040", 0.040},
    {"0.0433 (1.1mm)", 0.0433},
    {"0.045", 0.045},
    {"0.0472 (1.2mm)", 0.0472},
    {"0.050", 0.050},
    {"0.0512 (1.3mm)", 0.0512},
    {"0.055", 0.055},
    {"0.0591 (1.5mm)", 0.0591},
    {"0.060", 0.060},
    {"0.062", 0.062},
    {"0.0625 (1/16\")", 0.0625},
    {"0.063  (1.6mm)", 0.063},
    {"0.065", 0.065},
    {"0.070", 0.070},
    {"0.0709 (1.8mm)", 0.0709},
    {"0.0748 (1.9mm)", 0.0748},
    {"0.075", 0.075},
    {"0.078", 0.078},
    {"0.0787 (2.0mm)", 0.0787},
    {"0.080", 0.080},
    {"0.085", 0.085},
    {"0.090", 0.090},
    {"0.093", 0.093},
    {"0.0938 (3/32\")", 0.0938},
    {"0.0945 (2.4mm)", 0.0945},
    {"0.095", 0.095},
    {"0.0984 (2.5mm)", 0.0984},
    {"0.100", 0.100},
    {"0.1094 (7/64\")", 0.1094},
    {"0.1181 (3.0mm)", 0.1181},
    {"0.125  (1/8\")", 0.125},
}};

// Halves go up, towards positive infinity, for both signs: with s = 1, 2.5 gives 3 and -2.5 gives
// -2. s must not be 0.
double Round(double x, double s) {
    return std::floor(x * s + 0.5) / s;
}

std::string Format(const char* format, double v) {
    // snprintf stays within the buffer; a longer result is cut to 63 characters.
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

} // namespace

std::span<const StandardSize> StandardSizeList() {
    return kSizes;
}

double RoundToDisplayUnits(double inch, double scale) {
    // With scale 1000, 0.03937 inch gives 1.0 under metric display and 0.039 otherwise; the second
    // case stays in inches, not mils.
    return IsMetricDisplay() ? Round(inch * 25.4, scale) : Round(inch, scale);
}

double SnapToSizeList(std::span<const StandardSize> list, double value, double tolerance) {
    // The first row within the tolerance wins, not the nearest: 0.0314 with tolerance 0.0005
    // against StandardSizeList gives 0.031, although 0.0313 is closer.
    for (const StandardSize& s : list)
        if (std::fabs(s.inch - value) <= tolerance)
            return s.inch;
    return value;
}

std::string FormatMilSize(double mils, std::string* unit) {
    double inch = mils / 1000.0;
    // The closest rows lie 0.0002 inch apart, so this window matches one row at most. 39.4 mil is
    // 0.00003 inch away from 0.03937 and takes its value, which prints as 1.000 mm; unsnapped it
    // would print as 1.001.
    for (const StandardSize& s : kSizes)
        if (std::fabs(s.inch - inch) < 0.00005) {
            inch = s.inch;
            break;
        }
    const bool metric = IsMetricDisplay();
    const double v = metric ? Round(inch * 25.4, 1000) : Round(inch * 1000, 100);
    if (unit)
        *unit = metric ? "mm" : "mil";
    if (metric)
        return Format(unit ? "%.3f" : "%.3f mm", v);
    return Format(unit ? "%5.2f" : "%5.2f mil", v);
}

std::string FormatNamedMilLength(const char* name, double mils) {
    char text[300];
    if (IsMetricDisplay())
        std::snprintf(text, sizeof text, "%s: %.3f mm", name, Round(mils / 1000 * 25.4, 1000));
    else
        std::snprintf(text, sizeof text, "%s: %.1f mil", name, Round(mils, 10));
    return text;
}

std::string InchValueText(double inch) {
    return IsMetricDisplay() ? Format("%.3f", Round(inch * 25.4, 1000))
                             : Format("%.1f", Round(inch * 1000, 10));
}

double InchValueFromText(const std::string& text) {
    const std::string head = text.substr(0, 255);
    // strtod stops at the first character that cannot belong to a number, so trailing unit text is
    // ignored and a text without a number gives 0. Under metric display "0.5" becomes about
    // 0.019685 inch; otherwise "19.7" becomes 0.0197.
    const double v = std::strtod(head.c_str(), nullptr);
    return IsMetricDisplay() ? v / 25.4 : v / 1000;
}

std::string FormatToolSizeOrDash(int32_t toolFlags, double inch) {
    return (toolFlags & 0x80000) ? InchValueText(inch) : std::string("-");
}

std::string MilSizeItemText(int32_t index) {
    // Index 120 is 12.0 mil, shown as 0.305 under metric display.
    const double mils = index / 10.0;
    return IsMetricDisplay() ? Format("%.3f", Round(mils / 1000 * 25.4, 1000)) : Format("%.1f", mils);
}

double FromDisplayLength(double value) {
    // Without metric display the value counts as inches, whereas InchValueFromText expects mils;
    // the two are not interchangeable.
    return IsMetricDisplay() ? value / 25.4 : value;
}

std::string FormatFeed(double feed) {
    // The default is put in before the conversion because it is in inches per minute as well. A
    // feed of 100 shows as 42.3 mm/s.
    if (feed <= 0)
        feed = DefaultFeedProvider ? DefaultFeedProvider() : 0.0;
    return IsMetricDisplay() ? Format("%.1f mm/s", Round(feed * 25.4 / 60, 10))
                             : Format("%.1f in/m", Round(feed, 10));
}

std::string FormatDefaultFeed() {
    return FormatFeed(DefaultFeedProvider ? DefaultFeedProvider() : 0.0);
}

double FromDisplayFeed(double value) {
    return IsMetricDisplay() ? value / 25.4 * 60 : value;
}

double FromDisplayFeed2(double value) {
    return FromDisplayFeed(value);
}

double GetDxfUnitToInch(int32_t code) {
    switch (code) {
    case 2:
        return 12.000024015748032;
    case 4:
        return 0.03937007874015748;
    case 5:
        return 0.39370078740157477;
    case 6:
        return 39.37007874015748;
    case 7:
        return 39370.07874015748;
    case 8:
        return 1e-6;
    case 9:
        return 0.001;
    case 10:
        return 36.0;
    case 12:
        return 3.937007874015748e-8;
    case 13:
        return 3.9370078740157485e-5;
    case 14:
        return 3.937007874015748;
    // Drawings with a code that has no case keep their numbers, read as inches.
    default:
        return 1.0;
    }
}

float ConvertBoardTemperature(uint16_t raw) {
    // Raw 49504 gives v of about 2.9815 and a result of about 25.0; raw 0 gives -273.15.
    const float v = static_cast<float>(raw * 6.1 / 5.1 / 65536 * 3.3);
    return static_cast<float>((v - 2.7315) * 100);
}

float ConvertSupplyVoltage(uint16_t raw) {
    // Raw 32768 is half of the range: 0.5 x 3.3 x 11 = 18.15.
    return static_cast<float>(raw * 110.0 / 10 / 65536 * 3.3);
}

double GetMaxDepth() {
    return kDepthLimit;
}

bool IsDepthInRange(double z) {
    // The sign is ignored and a depth of practically zero is refused: -0.2 and 0.2 pass, 0.000005
    // and 0.43501 do not.
    return std::fabs(z) > 0.00001 && std::fabs(z) < kDepthLimit;
}

double ClampDepthFromDisplay(double display) {
    // The input is millimetres or mils. Without metric display, -500 becomes -0.5 and is held at
    // -0.43501, while 100 becomes 0.1 and is held at 0.05.
    const double d = display / (IsMetricDisplay() ? 25.4 : 1000.0);
    return std::clamp(d, -kDepthLimit, 0.05);
}

double ClampNegatedDepthFromDisplay(double display) {
    // Negating before and after mirrors the range to -0.05..0.43501, so 500 mil returns 0.43501.
    return -ClampDepthFromDisplay(-display);
}

bool IsAboveMicroInch(double v) {
    return v > 0.000001;
}

bool IsAboveMicroInch2(double v) {
    return IsAboveMicroInch(v);
}

bool IsAtLeastTenthMil(double v) {
    return v >= 0.0001;
}

bool IsSmallPositiveInch(double v) {
    return v >= 0 && v <= 0.05;
}
