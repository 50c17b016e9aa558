// Unit formatting and display conversions: the examples of their description as one table per
// operation, under both display units.
#include "base/Units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Sets the global display unit for one block and puts the old value back on leaving it, also when
// a failed ASSERT returns early. Without this, one test's unit would leak into the next.
struct MetricScope {
    explicit MetricScope(int32_t v) : saved(MetricDisplay) { MetricDisplay = v; }
    ~MetricScope() { MetricDisplay = saved; }
    int32_t saved;
};
} // namespace

TEST(Units, LengthTexts) {
    // Sizes are given in mils, thousandths of an inch. In the last row 125 mil is 0.125 inch,
    // times 25.4 is 3.175 mm.
    struct Case {
        int32_t metric;
        double mils;
        const char* text;
        const char* number;
        const char* unit;
    } cases[] = {
        {1, 19.7, "0.500 mm", "0.500", "mm"},    // snaps to 0.0197 inch
        {1, 39.37, "1.000 mm", "1.000", "mm"},   // snaps to 0.03937
        {0, 39.37, "39.37 mil", "39.37", "mil"}, // the list row is 0.03937
        {0, 5.0, " 5.00 mil", " 5.00", "mil"},   // "%5.2f"
        {0, 0.04, " 0.00 mil", " 0.00", "mil"},  // within 0.00005 of "undef"
        {1, 125.0, "3.175 mm", "3.175", "mm"},
    };
    for (const Case& c : cases) {
        MetricScope scope(c.metric);
        EXPECT_EQ(FormatMilSize(c.mils), c.text) << c.mils;
        std::string unit;
        // With a unit pointer the same call returns the bare number and stores the unit
        // separately, without the space between them.
        EXPECT_EQ(FormatMilSize(c.mils, &unit), c.number) << c.mils;
        EXPECT_EQ(unit, c.unit);
    }
    {
        MetricScope scope(1);
        // The input is in inches, the result in display units: 0.1 inch is 2.54 mm.
        EXPECT_DOUBLE_EQ(RoundToDisplayUnits(0.1, 1000), 2.54);
        EXPECT_EQ(FormatNamedMilLength("Gap", 10), "Gap: 0.254 mm");
        EXPECT_EQ(InchValueText(0.1), "2.540");
        EXPECT_DOUBLE_EQ(InchValueFromText("2.54"), 0.1);
        EXPECT_DOUBLE_EQ(FromDisplayLength(25.4), 1.0);
        // The argument counts tenths of a mil: 120 is 12 mil or 0.012 inch, which is 0.3048 mm and
        // prints as 0.305.
        EXPECT_EQ(MilSizeItemText(120), "0.305");
    }
    {
        MetricScope scope(0);
        EXPECT_DOUBLE_EQ(RoundToDisplayUnits(0.1, 10000), 0.1);
        EXPECT_EQ(FormatNamedMilLength("Gap", 10.04), "Gap: 10.0 mil");
        // Under inch display, values held in inches are shown and typed in mils, so 0.01234
        // becomes 12.3 and the text "40" becomes 0.04.
        EXPECT_EQ(InchValueText(0.01234), "12.3");
        EXPECT_DOUBLE_EQ(InchValueFromText("40"), 0.04);
        EXPECT_DOUBLE_EQ(FromDisplayLength(25.4), 25.4);
        EXPECT_EQ(MilSizeItemText(0), "0.0");
        EXPECT_EQ(MilSizeItemText(120), "12.0");
        // The first argument decides whether a size is shown at all: with 0 the text is a dash,
        // whatever the size.
        EXPECT_EQ(FormatToolSizeOrDash(0x80000, 0.008), "8.0");
        EXPECT_EQ(FormatToolSizeOrDash(0, 0.008), "-");
    }
    // Values above 1 count as 1 only when the main window loads them; here 2 means inch display.
    MetricScope two(2);
    EXPECT_EQ(FormatMilSize(10), "10.00 mil");
}

TEST(Units, SizeList) {
    const auto list = StandardSizeList();
    ASSERT_EQ(list.size(), 59u);
    EXPECT_STREQ(list[0].label, "undef");
    EXPECT_STREQ(list[24].label, "0.0313 (1/32\")");
    EXPECT_STREQ(list[39].label, "0.063  (1.6mm)");
    EXPECT_STREQ(list[58].label, "0.125  (1/8\")");
    for (size_t i = 1; i < list.size(); ++i) {
        // The rows must rise strictly, so a duplicate size fails too.
        EXPECT_GT(list[i].inch, list[i - 1].inch) << list[i].label;
        // This label is rounded to four places while its row holds 0.03937. For the other rows
        // atof reads the number and stops at the bracketed part.
        if (std::string(list[i].label) != "0.0394 (1.0mm)") {
            EXPECT_DOUBLE_EQ(list[i].inch, std::atof(list[i].label)) << list[i].label;
        }
    }
    // 0.03940 is 0.00003 away from the row 0.03937 and snaps to it; 0.0333 has no row within
    // 0.00005 and comes back unchanged.
    EXPECT_DOUBLE_EQ(SnapToSizeList(list, 0.03940, 0.00005), 0.03937);
    EXPECT_DOUBLE_EQ(SnapToSizeList(list, 0.0333, 0.00005), 0.0333);
}

TEST(Units, Feeds) {
    double defaultFeed = 12.0;
    static double* feed = &defaultFeed;
    DefaultFeedProvider = [] { return *feed; };
    {
        MetricScope scope(1);
        // Feeds are held in inches per minute: 60 is one inch per second, or 25.4 mm/s. The way
        // back is 10 * 60 / 25.4 = 23.622.
        EXPECT_EQ(FormatFeed(60), "25.4 mm/s");
        EXPECT_NEAR(FromDisplayFeed(10), 23.622, 0.0005);
        EXPECT_EQ(FromDisplayFeed2(10), FromDisplayFeed(10));
        EXPECT_EQ(FormatDefaultFeed(), "5.1 mm/s");
    }
    {
        MetricScope scope(0);
        EXPECT_EQ(FormatFeed(12.34), "12.3 in/m");
        // A feed of 0 stands for the default, which the provider supplies as 12.
        EXPECT_EQ(FormatFeed(0), "12.0 in/m");
        EXPECT_DOUBLE_EQ(FromDisplayFeed(10), 10);
    }
    // The provider reads a local variable of this test through a pointer, so it must be removed
    // before the test ends.
    DefaultFeedProvider = nullptr;
    MetricScope scope(0);
    EXPECT_EQ(FormatFeed(-1), "0.0 in/m");
}

TEST(Units, DxfUnitsReadingsAndDepths) {
    // Factors turn a drawing unit into inches: code 4 is millimetres, 2 feet, 6 metres and 10
    // yards. Codes 0, -1, 3, 11 and 15 leave lengths as they are.
    struct Dxf {
        int32_t code;
        double factor;
    } dxf[] = {{0, 1.0},  {1, 1.0},      {15, 1.0},
               {-1, 1.0}, {4, 1 / 25.4}, {2, 12.000024015748032},
               {3, 1.0},  {11, 1.0},     {6, 39.37007874015748},
               {10, 36.0}};
    for (const Dxf& d : dxf)
        EXPECT_NEAR(GetDxfUnitToInch(d.code), d.factor, 1e-15) << d.code;

    EXPECT_NEAR(ConvertBoardTemperature(0), -273.15f, 1e-3);
    EXPECT_NEAR(ConvertSupplyVoltage(65535), 36.2994f, 1e-3);

    MetricScope scope(1);
    // The display value is in mm, the limits in inches: -20 mm is about -0.787 and stops at
    // -0.43501, while 5 mm is about 0.197 and stops at 0.05.
    EXPECT_DOUBLE_EQ(ClampDepthFromDisplay(-20), -0.43501);
    EXPECT_NEAR(ClampDepthFromDisplay(-5), -0.19685, 1e-5);
    EXPECT_DOUBLE_EQ(ClampDepthFromDisplay(5), 0.05);
    EXPECT_NEAR(ClampNegatedDepthFromDisplay(5), 0.19685, 1e-5);
    EXPECT_TRUE(IsDepthInRange(-0.2));
    // The maximum depth itself is already out of range, and so is 0.000005, which is too close to
    // zero.
    EXPECT_FALSE(IsDepthInRange(0.43501));
    EXPECT_FALSE(IsDepthInRange(0.000005));
    EXPECT_DOUBLE_EQ(GetMaxDepth(), 0.43501);
    // The limit counts as reached here, whereas the next check needs a value strictly above its
    // limit.
    EXPECT_TRUE(IsAtLeastTenthMil(0.0001));
    EXPECT_FALSE(IsAboveMicroInch(0.000001));
    EXPECT_TRUE(IsAboveMicroInch2(0.0000011));
    EXPECT_TRUE(IsSmallPositiveInch(0.05));
    EXPECT_FALSE(IsSmallPositiveInch(-0.001));
}
