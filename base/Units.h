#pragma once
// Lengths are kept in inch everywhere; only their texts follow the unit switch. These are the
// conversions and text forms that depend on it, the standard tool sizes that shown sizes snap to,
// the inch factor of DXF drawing units, the controller's ADC readings and the Z-depth limits.
#include <cstdint>
#include <span>
#include <string>

// 1: lengths are shown in millimetres; anything else: inch and mils. Loaded from "Units[mm]" by
// the main window (values above 1 count as 1) and read at every call.
extern int32_t MetricDisplay;
inline bool IsMetricDisplay() {
    return MetricDisplay == 1;
}

// One row of the standard size list: the label shown and the size in inch.
struct StandardSize {
    const char* label;
    double inch;
};
// The 59 rows, "undef" (0.0) first, then ascending sizes; the hole, drill and tool dialogs fill
// their size boxes from it.
std::span<const StandardSize> StandardSizeList();

// floor(x x s + 0.5) / s of the value in millimetres (metric display) or inch.
double RoundToDisplayUnits(double inch, double scale);
// The size of the first row within the tolerance of the value; the value itself when none is.
double SnapToSizeList(std::span<const StandardSize> list, double value, double tolerance);
// A size in mils, snapped to the list, as "%.3f mm" or "%5.2f mil"; with unit, the number alone
// and the unit text ("mm" or "mil") apart.
std::string FormatMilSize(double mils, std::string* unit = nullptr);
// "name: %.3f mm" or "name: %.1f mil".
std::string FormatNamedMilLength(const char* name, double mils);
// The text an inch value shows in an edit: "%.3f" millimetres or "%.1f" mils.
std::string InchValueText(double inch);
// The inch value of an edit's text (its first 255 characters): millimetres or mils.
double InchValueFromText(const std::string& text);
// Bit 0x80000 of the tool flags set: as InchValueText; otherwise "-".
std::string FormatToolSizeOrDash(int32_t toolFlags, double inch);
// The 121 entries of a mil-size box: 0.0 to 12.0 mil in steps of 0.1.
std::string MilSizeItemText(int32_t index);
inline constexpr int32_t kMilSizeItems = 121;
// Millimetres to inch under metric display; unchanged otherwise.
double FromDisplayLength(double value);

// The default feed (inches per minute) that FormatFeed shows for a feed of 0 or less; the board
// model sets it, null reads as 0.0.
extern double (*DefaultFeedProvider)();
// "%.1f mm/s" or "%.1f in/m" of a feed in inches per minute.
std::string FormatFeed(double inchPerMinute);
std::string FormatDefaultFeed();
// mm/s to inches per minute under metric display; unchanged otherwise.
double FromDisplayFeed(double value);
double FromDisplayFeed2(double value);

// Inches per drawing unit of a DXF header's unit code (codes 3 and 11 keep the factor 1.0).
double GetDxfUnitToInch(int32_t code);

// Controller readings of 16-bit ADC words.
float ConvertBoardTemperature(uint16_t raw);
float ConvertSupplyVoltage(uint16_t raw);

// Z depths in inch: the deepest travel below the surface is 0.43501.
double GetMaxDepth();
bool IsDepthInRange(double z);
double ClampDepthFromDisplay(double display);
double ClampNegatedDepthFromDisplay(double display);
bool IsAboveMicroInch(double v);
bool IsAboveMicroInch2(double v);
bool IsAtLeastTenthMil(double v);
bool IsSmallPositiveInch(double v);
