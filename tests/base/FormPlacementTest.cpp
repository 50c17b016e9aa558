// Form placement records in the main settings file and the unique-name counter.
#include "base/FormPlacement.h"
#include "base/Settings.h"
#include "tests/base/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Screen size the fixture's provider reports. The expected values depend on it: the centred case
// wants left (1920 - 800) / 2 = 560.
int32_t g_screenW = 1920, g_screenH = 1080;

class FormPlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        FullScreenClientSizeProvider = [](int32_t& w, int32_t& h) {
            w = g_screenW;
            h = g_screenH;
        };
        // Drops a counter left in memory by an earlier test, so that numbering starts from what
        // the settings hold.
        ResetUniqueIdCounter();
    }
    void TearDown() override {
        FullScreenClientSizeProvider = nullptr;
        ResetUniqueIdCounter();
    }
    // Constructed with the fixture, so it exists before SetUp runs and outlives TearDown.
    TempHome home;
};

} // namespace

TEST_F(FormPlacementTest, RestoredPlacements) {
    struct Case {
        const char* what;
        int32_t left, top, width, height; // stored (width 0 and height 0: nothing stored)
        bool screenDefaults;
        int32_t minWidth;
        bool applied;
        // Checked when applied is true. In the centred row 1500 + 800 = 2300 passes 1920. In the
        // 2500-wide row centring would give -290, so left is 0. In the 64-pixel row the minimum
        // raises 40 to 60, still too narrow.
        FormPlacement expected;
    } cases[] = {
        {"never written, no defaults", 0, 0, 0, 0, false, 0, false, {}},
        {"never written, screen defaults", 0, 0, 0, 0, true, 0, true, {0, 0, 1920, 1080}},
        {"kept", 100, 50, 800, 600, false, 0, true, {100, 50, 800, 600}},
        {"centred when the right edge leaves the screen",
         1500,
         10,
         800,
         600,
         false,
         0,
         true,
         {560, 10, 800, 600}},
        {"wider than the screen: at 0", 100, 0, 2500, 600, false, 0, true, {0, 0, 2500, 600}},
        {"raised to the minimum width", 10, 10, 100, 300, false, 400, true, {10, 10, 400, 300}},
        {"64 pixels or less is never applied", 10, 10, 40, 300, false, 60, false, {}},
        {"negative left raised to 0", -30, 20, 300, 300, false, 0, true, {0, 20, 300, 300}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row gets its own section, so no row reads a record stored by another.
        const std::string section = "Form" + std::to_string(n++);
        if (c.width || c.height)
            WriteFormPlacement(section, c.left, c.top, c.width, c.height);
        FormPlacement p;
        EXPECT_EQ(ComputeRestoredPlacement(section, c.screenDefaults, c.minWidth, 0, p), c.applied) << c.what;
        if (c.applied) {
            EXPECT_EQ(p.left, c.expected.left) << c.what;
            EXPECT_EQ(p.top, c.expected.top) << c.what;
            EXPECT_EQ(p.width, c.expected.width) << c.what;
            EXPECT_EQ(p.height, c.expected.height) << c.what;
        }
    }
}

TEST_F(FormPlacementTest, RestoredWithinABound) {
    WriteFormPlacement("Tool", 1500, 900, 800, 600);
    FormPlacement p;
    // A bound of zero size stands for the screen: 1920 - 800 = 1120 and 1080 - 600 = 480. The 1000
    // by 700 bound below gives 200 and 100 in the same way.
    ASSERT_TRUE(ComputeRestoredPlacementWithin("Tool", 0, 0, 0, 0, false, p));
    EXPECT_EQ(p.left, 1120); // pulled back, not centred
    EXPECT_EQ(p.top, 480);
    ASSERT_TRUE(ComputeRestoredPlacementWithin("Tool", 0, 0, 1000, 700, true, p));
    EXPECT_EQ(p.left, 200);
    EXPECT_EQ(p.top, 100);
    EXPECT_FALSE(ComputeRestoredPlacementWithin("Nothing", 0, 0, 1000, 700, true, p));
}

TEST_F(FormPlacementTest, SavingAnUnchangedPlacementLeavesTheFileAlone) {
    WriteFormPlacement("Same", 0, 10, 300, 200);
    const auto path = GetMainIniPath();
    const auto before = std::filesystem::last_write_time(path);
    const auto size = std::filesystem::file_size(path);
    // Backdating the file by an hour makes a rewrite visible even if it stores the same bytes
    // within the clock's resolution.
    std::filesystem::last_write_time(path, before - std::chrono::hours(1));
    WriteFormPlacement("Same", 0, 10, 300, 200);
    // A 0 for a key never written is not written either.
    WriteFormPlacement("Zero", 0, 0, 0, 0);
    EXPECT_EQ(std::filesystem::last_write_time(path), before - std::chrono::hours(1));
    EXPECT_EQ(std::filesystem::file_size(path), size);
    int32_t l, t, w, h;
    // A default width of -1 yields the screen width, while a default of 77 comes back as it is.
    ReadFormPlacement("Zero", l, t, w, h, -1, 77);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 77);
}

TEST_F(FormPlacementTest, UniqueNamesCountOnAcrossRuns) {
    EXPECT_EQ(SaveUniqueIdCounter(), -1);
    const std::string a = MakeUniqueObjectName();
    // Both name makers draw from one counter, hence 1 and then 2.
    const std::string b = MakeUniqueName("Text", ".v");
    EXPECT_EQ(a, "Obj1");
    EXPECT_EQ(b, "Text2.v");
    ResetUniqueIdCounter(); // a new run reads the counter back
    // Ids 1 and 2 survive the reset although the one earlier save returned -1, so drawing an id
    // already stores it.
    EXPECT_EQ(NextUniqueId(), 3);
    EXPECT_EQ(ReadMainIniInt("Settings", "unqid", 0), 3);
    EXPECT_EQ(SaveUniqueIdCounter(), 3);
    // A limit of 6 leaves five characters, so the id is cut off with the rest of the prefix.
    EXPECT_EQ(MakeUniqueName("LongPrefix", "", 6), "LongP");
}

TEST(FormPlacementText, ParseLeadingNumber) {
    EXPECT_EQ(ParseLeadingNumber("123abc"), 123);
    EXPECT_EQ(ParseLeadingNumber("x12"), 0);
    EXPECT_EQ(ParseLeadingNumber(""), 0);
    // Too large for 32 bits, so the result stops at the maximum instead of wrapping.
    EXPECT_EQ(ParseLeadingNumber("99999999999"), INT32_MAX);
}
