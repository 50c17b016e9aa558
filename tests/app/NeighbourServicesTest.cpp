// The services of other subsystems that start-up calls: colour map and firmware image checks.
#include "TestEnv.h"

#include "base/ColorMap.h"
#include "machine/link/FirmwareImages.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Entry 0 is overwritten first, so the checks see what the reset puts back and not merely values
// nobody had touched.
TEST(ColorMap, ResetGivesBuiltInColoursAndPalettes) {
    ActiveColorMap[0].colour = 0x123456;
    ResetColorMap();
    EXPECT_EQ(ColorMapColour("Desktop"), 0x000000u);
    EXPECT_EQ(ColorMapColour("IPD Bottom"), 0xEBEB00u);
    EXPECT_EQ(StrokeColours[0], 0xFF0000u);
    EXPECT_EQ(StrokeColours[3], 0xFFFFFFu);
    EXPECT_EQ(FlashColours[3], 0xFFFFFFu);
    EXPECT_EQ(FlashColours[2], 0x4080C0u);
}

// The white desktop (16777215 is 0xFFFFFF) also turns stroke and flash colour 3 from white, their
// value after a reset, to black.
TEST(ColorMap, MissingKeysLoadTheBuiltInColourNotTheCurrentOne) {
    TempUserEnv env;
    const std::string profile = (env.Root() / "white.cpf").string();
    std::ofstream(profile) << "[DefColorMap]\nDesktop=16777215\n";
    ResetColorMap();
    // A loader that left entries without a key alone would keep this 0x111111; the expected
    // 0xFF0000 can only come from the built-in table.
    ActiveColorMap[2].colour = 0x111111; // "Gerber Top", not in the profile
    LoadColorMap(profile);
    EXPECT_EQ(ColorMapColour("Desktop"), 0xFFFFFFu);
    EXPECT_EQ(ColorMapColour("Gerber Top"), 0xFF0000u);
    EXPECT_EQ(StrokeColours[3], 0x000000u);
    EXPECT_EQ(FlashColours[3], 0x000000u);
    ResetColorMap();
}

TEST(ColorMap, SavedMapLoadsBackFromTheMainSettings) {
    TempUserEnv env;
    ResetColorMap();
    // Gives each entry a value of its own, so a swapped or skipped entry shows: entry 2 becomes
    // 0x020406.
    for (int i = 0; i < ColorMapSize; ++i)
        ActiveColorMap[i].colour = static_cast<uint32_t>(i * 0x010203);
    SaveColorMapToMainIni();
    EXPECT_EQ(ReadMainIniInt("DefColorMap", "Gerber Top", -1), 2 * 0x010203);
    // Wipes the map between saving and loading, so the values compared below must have come from
    // the settings file.
    ResetColorMap();
    LoadColorMapFromMainIni();
    for (int i = 0; i < ColorMapSize; ++i)
        EXPECT_EQ(ActiveColorMap[i].colour, static_cast<uint32_t>(i * 0x010203)) << ActiveColorMap[i].name;
    ResetColorMap();
}

TEST(FirmwareImages, BuiltInImagesPassAndVersionsReadAsTheirText) {
    EXPECT_TRUE(CheckAcDriveImageVersion(true));
    EXPECT_TRUE(CheckStepperDriveImageVersion(true));
    EXPECT_TRUE(CheckControllerImageVersion(true));
    EXPECT_TRUE(CheckPnpControllerImageVersion(true));
    EXPECT_TRUE(CheckSecondLinkImageVersion(false));
    // The high byte splits into 2, 3 and 3 bits, the first counted from 1; the low byte follows as
    // three decimal digits. 0x12 is 00 010 010, giving 1.2.2, and 0x67 is 103.
    EXPECT_EQ(FormatFirmwareVersionText(0x1267), "v1.2.2.103");
    EXPECT_EQ(FormatFirmwareVersionText(0x0216), "v1.0.2.022");
    EXPECT_EQ(FormatFirmwareVersionText(0x0B6F), "v1.1.3.111");
    EXPECT_EQ(FormatFirmwareVersionText(0xFFFF), "v4.7.7.255");
}

TEST(FirmwareImages, MismatchIsReportedOnlyWhenAsked) {
    std::vector<std::string> boxes;
    auto previous = platform::SetMessageBoxHandler(
        [&](const std::string& text, const std::string& caption, platform::MsgButtons, platform::MsgIcon) {
            boxes.push_back(caption + "|" + text);
            return static_cast<int>(platform::MsgOk);
        });
    // Bytes 0x12 and 0x68 make version 104 where 0x1267 expects 103, so one step in the last part
    // already counts as a mismatch.
    const FirmwareImageRecord wrong{FirmwareImageKind::Controller, "VkCNC9.BIN", 0x12, 0x68, 0x1267};
    EXPECT_FALSE(CheckFirmwareImageVersion(wrong, false));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(CheckFirmwareImageVersion(wrong, true));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "VkPNP -> Internal Error!|Invalid VkCNC9.BIN version !\n\nv1.2.2.104 != v1.2.2.103!");
    // The handler refers to the local list of boxes, so it must not stay installed once the test
    // returns.
    platform::SetMessageBoxHandler(previous);
}

} // namespace
