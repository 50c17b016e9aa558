/*
 * Checks how the colour table fills the palette slots and how it travels through ini text. The
 * table and its derived slots are shared by the whole process, so each test calls ResetColorMap
 * before it checks anything. The tests that write files first build a TempSettingsEnv, which keeps
 * them out of the user's own settings.
 */
#include "base/ColorMap.h"
#include "BoardTestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty string, so two missing files would compare
    // equal; the golden text is therefore checked for content first.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ColorMap, ResetDerivesThePaletteSlots) {
    ResetColorMap();
    EXPECT_EQ(StrokeColours[3], 0xFFFFFFu);
    EXPECT_EQ(FlashColours[3], 0xFFFFFFu);
    EXPECT_EQ(StrokeColours[0], 0xFF0000u);
    EXPECT_EQ(StrokeColours[1], 0x0000FFu);
    EXPECT_EQ(StrokeColours[2], 0x4080C0u);
    EXPECT_EQ(FlashColours[0], 0xFF0000u);
    EXPECT_EQ(KindColour(12), 0x0080DFu);
    EXPECT_EQ(KindColour(8), 0u);
    EXPECT_EQ(KindColour(22), 0u);
    EXPECT_EQ(KindColour(10), 0x800000u);
}

// The written section is compared with a file written from the colour table by hand.
TEST(ColorMap, DefaultMapIsWrittenAsTheGoldenSection) {
    TempSettingsEnv env;
    ResetColorMap();
    SaveColorMapToMainIni();
    const std::string written = ReadAll(GetMainIniPath());
    const std::string golden = ReadAll(std::string(VK_TEST_DATA_DIR) + "/board/DefColorMap.ini");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(written, golden);
}

TEST(ColorMap, ProfileRoundTripAndMissingKeys) {
    TempSettingsEnv env;
    const std::string profile = (env.Root() / "white.cpf").string();
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // LoadColorMap reads it.
    std::ofstream(profile) << "[DefColorMap]\r\nDesktop=16777215\r\n";
    ResetColorMap();
    ActiveColorMap[2].colour = 0x111111;
    LoadColorMap(profile);
    EXPECT_EQ(ColorMapColour("Desktop"), 0xFFFFFFu);
    EXPECT_EQ(ColorMapColour("Gerber Top"), 0xFF0000u); // the built-in colour, not the current one
    // The derived slots follow the loaded desktop: slot 3 is 0xFFFFFF after a reset and 0 on a
    // white desktop.
    EXPECT_EQ(StrokeColours[3], 0u);
    EXPECT_EQ(FlashColours[3], 0u);

    for (int i = 0; i < ColorMapSize; ++i)
        ActiveColorMap[i].colour = static_cast<uint32_t>(i * 0x030507);
    const std::string saved = (env.Root() / "saved.cpf").string();
    SaveColorMap(saved);
    // Without this reset the comparison would pass even if loading did nothing.
    ResetColorMap();
    LoadColorMap(saved);
    for (int i = 0; i < ColorMapSize; ++i)
        EXPECT_EQ(ActiveColorMap[i].colour, static_cast<uint32_t>(i * 0x030507)) << ActiveColorMap[i].name;
    ResetColorMap();
}
