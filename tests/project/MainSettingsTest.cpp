// The settings file of the main window: clamps on reading, the written text against a golden file,
// and the same settings read back.
#include "project/MainSettings.h"
#include "tests/Golden.h"

#include "base/Settings.h"
#include "platform/Ini.h"
#include "vision/CameraFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// These tests run the settings through a full circle: an INI file with values out of range is
// loaded into MainSettings, saved, compared byte for byte with a golden file, and loaded again. A
// load starts from what the structure already holds, so the tests read back both over the same
// variables and into fresh defaults. Keys that are never written are copied across before
// structures are compared. The file also covers the small records kept beside the settings, such
// as the last position and the camera profiles, and the fitting of a saved window into the screen.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keys that are not written and that every read starts from their fixed default: a read of the
// written file gives the default, not the value of the first read.
void TakeUnwrittenFixedKeys(MainSettings& to, const MainSettings& from) {
    // A field copied here is equal by construction, so the comparison that follows no longer
    // checks it. A key that begins to be written has to leave this list, or a fault in its round
    // trip would go unseen.
    to.MtdiMil = from.MtdiMil;
    to.MtdcMil = from.MtdcMil;
    to.MtdsMil = from.MtdsMil;
    to.EtcX = from.EtcX;
    to.EtcY = from.EtcY;
    to.T0 = from.T0;
    to.Apsd = from.Apsd;
    to.TcsPct = from.TcsPct;
    to.AccMode = from.AccMode;
    to.ZAccMode = from.ZAccMode;
    to.OldStyle = from.OldStyle;
    to.Sv7Setup = from.Sv7Setup;
    to.ServiceMode = from.ServiceMode;
    to.CentralOffset = from.CentralOffset;
    to.DeskWidthIn = from.DeskWidthIn;
    to.DeskHeightIn = from.DeskHeightIn;
    to.DeskZIn = from.DeskZIn;
    to.FirstStart = from.FirstStart;
    to.VideoSizeY = from.VideoSizeY;
    // Not written either; a missing key reads its current value through the six decimals of the
    // file's number format.
    to.EsddInch = from.EsddInch;
}

// Gives each test its own new folder under /tmp, so files of the same name from two tests cannot
// meet.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vkset-XXXXXX";
        // mkdtemp writes the final name over the X characters, which is why the pattern is a local
        // array and not a pointer to a literal.
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed clean-up there and does not throw out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::string WriteIni(const char* name, const std::string& text) const {
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the path is returned. Binary mode keeps the \r\n of the test text as it stands.
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    fs::path dir_;
};

TEST(SettingsRotation, EveryAngleMapsIntoTheFourModes) {
    // The table fits whole quarter turns counted toward zero and then wrapped into 0 to 3: 1000 /
    // 90 gives 11, and 11 mod 4 is 3. So -1 gives 0 and not 3, while -450 is -5 quarter turns,
    // which wraps to 3.
    const std::pair<int, int> cases[] = {{0, 0},   {90, 1},  {180, 2},  {270, 3},  {359, 3},  {360, 0},
                                         {450, 1}, {-90, 3}, {-180, 2}, {-270, 1}, {-360, 0}, {-450, 3},
                                         {45, 0},  {720, 0}, {-1, 0},   {1000, 3}};
    for (const auto& [degrees, mode] : cases)
        EXPECT_EQ(RotationDegreesToMode(degrees), mode) << degrees;
}

TEST_F(SettingsFile, ClampsApplyWhenReading) {
    MainSettings s;
    LoadMainSettings(s, VK_TEST_DATA_DIR "/project/VkPNP.clamps.INI", "/prog");
    EXPECT_TRUE(s.FlatButtons);
    EXPECT_EQ(s.MachineSpeedMode, 3);
    EXPECT_EQ(s.ReelTypeName.size(), 125u);
    EXPECT_EQ(s.Light1, 0);
    EXPECT_EQ(s.Light2, 255);
    // The file holds degrees and the field holds a mode. The -90 of the input becomes mode 3 and
    // is written back as 270.
    EXPECT_EQ(s.ScreenRotation, 3);
    EXPECT_EQ(s.VideoScreenRotation, 1);
    EXPECT_EQ(s.MaxVkSTdrives, 4);
    EXPECT_DOUBLE_EQ(s.MaxToolDiameterMil, 1000.000001);
    EXPECT_EQ(s.TestIRms, 360);
    EXPECT_DOUBLE_EQ(s.DeAccelCoef, 1.0);
    EXPECT_DOUBLE_EQ(s.EsddInch, MainSettings{}.EsddInch); // 0.9 inch does not fit the controller's byte
    EXPECT_NEAR(s.MtdiMil, 0.999, 1e-12);
    EXPECT_DOUBLE_EQ(s.EtcX, -0.08);
    EXPECT_DOUBLE_EQ(s.EtcY, 0.1);
    EXPECT_DOUBLE_EQ(s.IrOffsetX, 0.188); // 0 is ignored
    EXPECT_DOUBLE_EQ(s.IrOffsetY, -1.5);
    EXPECT_EQ(s.GCodeUnitsMm, 0);
    EXPECT_EQ(s.Language, "");
    EXPECT_EQ(s.T0, 0);
    EXPECT_EQ(s.Rohd, 1);
    EXPECT_DOUBLE_EQ(s.ArcPrecision, 0.5);
    EXPECT_DOUBLE_EQ(s.CornerPrecision, 0.0);
    EXPECT_DOUBLE_EQ(s.RotolMil, 1.0);
    EXPECT_DOUBLE_EQ(s.MaxZoom, 800.0);
    EXPECT_DOUBLE_EQ(s.CentralOffset, -3.0);
    EXPECT_DOUBLE_EQ(s.SpindleSpinUpSec, 10.0);
    EXPECT_EQ(s.Temperature, 'F');
    EXPECT_DOUBLE_EQ(s.ExtraInsulationMil, 1.0);
    EXPECT_FALSE(s.ExtraInsulation);
    EXPECT_EQ(s.MouseWheel, 40);
    // The field is in milliseconds and the key in seconds, so this value is written as 5.
    EXPECT_EQ(s.TimeOutPowerDownMs, 5000);
    EXPECT_EQ(s.Skin2, 4);
    // The two halves show the Gerber border: 0.3 - 0.15 = 0.15. Saving adds it again, so the file
    // gets 0.3.
    EXPECT_DOUBLE_EQ(s.BorderIn, 0.15); // 0 means 0.3, less the Gerber border
    EXPECT_DOUBLE_EQ(s.InsRuboutIn, 0.15);
    EXPECT_EQ(s.MaxDpi, 16000);
    EXPECT_EQ(s.SfMs, 20);
    EXPECT_TRUE(s.ServiceMode);
    EXPECT_DOUBLE_EQ(s.SpindleGearRatio, 2.225);
    EXPECT_EQ(s.SpindleRpmMs, 2000);
    EXPECT_EQ(s.SpindleGuardMs, 0);
    EXPECT_EQ(s.DwellRev, 100);
    EXPECT_EQ(s.DwellMaxMs, 0);
    EXPECT_DOUBLE_EQ(s.BreakoutTabIn, 0.02);
    EXPECT_EQ(s.UnitsMm, 0);
    EXPECT_EQ(s.ModelName, "VK-2000-PRO");
    EXPECT_FLOAT_EQ(s.VideoGridStepIn, 0.1f);
    EXPECT_DOUBLE_EQ(s.AspectRatioCorr, 1.05);
    EXPECT_EQ(s.FocusSpeedSps, 3000); // 10000 Z steps per inch x 18 / 60
    EXPECT_DOUBLE_EQ(s.IpdMin, 2.5);
    EXPECT_DOUBLE_EQ(s.IpdMax, 0.0);
    EXPECT_EQ(s.IpdSize, 1);
    EXPECT_DOUBLE_EQ(s.ToolTestDIn, 0.05);
    EXPECT_DOUBLE_EQ(s.ToolTestLIn, 0.2);
    EXPECT_EQ(s.MaxSps, 240000);
    EXPECT_EQ(s.AccScale, 10);
    EXPECT_DOUBLE_EQ(s.MaxPwm, 1.0);
    // This is the program folder handed to the load.
    EXPECT_EQ(s.OpenPath, "/prog");
    EXPECT_FALSE(s.Video);
}

TEST_F(SettingsFile, SmallValuesAtTheirEdges) {
    // Apart from the break-out tab and LIGHT1, which are kept as given, these values lie beyond a
    // limit, so each shows the limit itself: 1500 becomes 1000 and a zoom of 9000 becomes 4000.
    const std::string ini =
        WriteIni("edges.INI", "[Settings]\r\nSpindleGuard[ms]=1500\r\nBreakoutTab[in]=0.05\r\n"
                              "MaxZoom=9000\r\nLIGHT1=0\r\nTimeOutPowerDown[sec]=9999999\r\nMouseWheel=-"
                              "2147483648\r\n[Video]\r\nVideoGridStep[mil]=0.001\r\n");
    MainSettings s;
    LoadMainSettings(s, ini, "");
    EXPECT_EQ(s.SpindleGuardMs, 1000);
    EXPECT_DOUBLE_EQ(s.BreakoutTabIn, 0.05);
    EXPECT_DOUBLE_EQ(s.MaxZoom, 4000.0);
    EXPECT_EQ(s.Light1, 0);
    // The key is in mil and the field in inches, so the lower limit of 0.005 is 5 mil.
    EXPECT_FLOAT_EQ(s.VideoGridStepIn, 0.005f);
    // 45 days, the longest time-out, is more milliseconds than an int holds.
    EXPECT_EQ(s.TimeOutPowerDownMs, 3888000000LL);
    // The sign is dropped from the wheel value. The magnitude of -2147483648 does not fit an int,
    // so the result has to stop at 2147483647.
    EXPECT_EQ(s.MouseWheel, 2147483647);
    SaveMainSettings(s, Path("out.INI"));
    // 45 x 86400 = 3888000 seconds fits an int again, so the key can be read as one although the
    // field needs 64 bits.
    EXPECT_EQ(ReadIniInt(Path("out.INI"), "Settings", "TimeOutPowerDown[sec]", 0), 3888000);
}

TEST_F(SettingsFile, WrittenTextEqualsTheGoldenFileAndReadsBack) {
    MainSettings s;
    LoadMainSettings(s, VK_TEST_DATA_DIR "/project/VkPNP.clamps.INI", "/prog");
    s.SquareFixAngleDeg = 0.05;
    const std::string out = Path("VkPNP.INI");
    SaveMainSettings(s, out);
    const std::string golden = VK_TEST_DATA_DIR "/project/VkPNP.golden.INI";
    // In a regenerating run the golden file becomes a copy of the output, so the comparison below
    // passes by itself. The changed golden file has to be looked at before it is kept.
    if (RegenerateGoldens())
        fs::copy_file(out, golden, fs::copy_options::overwrite_existing);
    EXPECT_EQ(ReadText(out), ReadText(golden));

    // The clamped values went out as read: rotation -90 as 270, the speed mode as 3, the border
    // with the Gerber border added back.
    EXPECT_EQ(ReadIniInt(out, "Settings", "ScreenRotation", 0), 270);
    EXPECT_EQ(ReadIniInt(out, "Settings", "MachineSpeedMode", 0), 3);
    EXPECT_DOUBLE_EQ(ReadIniDouble(out, "Settings", "Border[in]", 0), 0.3);
    EXPECT_EQ(ReadIniInt(out, "Settings", "TimeOutPowerDown[sec]", 0), 5);
    EXPECT_FALSE(platform::IniHasKey(out, "Settings", "HomeXA"));
    EXPECT_FALSE(platform::IniHasKey(out, "Settings", "RWOT"));

    // Read back over the same variables: nothing changes.
    MainSettings back = s;
    LoadMainSettings(back, out, "/prog");
    // The border has the Gerber border added on saving and subtracted on loading, which can change
    // its last bits. It is checked with a tolerance and then set equal, because the comparison of
    // the whole structure is exact.
    EXPECT_NEAR(back.BorderIn, s.BorderIn, 1e-9);
    back.BorderIn = s.BorderIn;
    TakeUnwrittenFixedKeys(back, s);
    EXPECT_EQ(back, s);
    // And into fresh defaults: the same written settings.
    MainSettings fresh;
    LoadMainSettings(fresh, out, "/prog");
    // The angle was set by hand after the first load, so it is carried over here; the second save
    // then starts from the same angle.
    fresh.SquareFixAngleDeg = s.SquareFixAngleDeg;
    const std::string again = Path("again.INI");
    SaveMainSettings(fresh, again);
    // The texts are compared and not the structures, since fields that are not written may differ
    // between a fresh structure and one filled from the clamps file.
    EXPECT_EQ(ReadText(again), ReadText(out));
}

TEST_F(SettingsFile, DefaultsSurviveASaveAndLoad) {
    MainSettings s;
    // The file does not exist, so this load yields the defaults.
    LoadMainSettings(s, Path("missing.INI"), "/prog");
    EXPECT_EQ(s.ScreenRotation, 0);
    EXPECT_EQ(s.Skin2, 9);
    EXPECT_NEAR(s.BorderIn, 0.02, 1e-12);
    SaveMainSettings(s, Path("VkPNP.INI"));
    MainSettings back = s;
    LoadMainSettings(back, Path("VkPNP.INI"), "/prog");
    EXPECT_NEAR(back.BorderIn, s.BorderIn, 1e-9);
    back.BorderIn = s.BorderIn;
    // Has to be checked before TakeUnwrittenFixedKeys, which overwrites FirstStart with the value
    // from s.
    EXPECT_FALSE(back.FirstStart); // written as 0 at every close
    TakeUnwrittenFixedKeys(back, s);
    EXPECT_EQ(back, s);
}

TEST_F(SettingsFile, RecordsOfTheWindow) {
    const std::string ini = Path("VkPNP.INI");
    // Valid = 0: nothing read, no restore pending, so the close writes the current position.
    WriteIniInt(ini, "LastPos", "Valid", 0);
    // A stored X that must be ignored while Valid is 0; the 0 expected in p.x shows that it was.
    WriteIniInt(ini, "LastPos", "X", 55);
    SavedPosition p = LoadLastPosition(ini);
    EXPECT_FALSE(p.restorePending);
    EXPECT_EQ(p.x, 0);
    // With no restore pending the current position 1, 2, 3 is stored and Valid becomes 1, so the
    // next load asks for a restore.
    SaveLastPosition(ini, p, 1, 2, 3);
    EXPECT_EQ(ReadIniInt(ini, "LastPos", "Valid", 0), 1);
    EXPECT_EQ(ReadIniInt(ini, "LastPos", "X", 0), 1);
    p = LoadLastPosition(ini);
    EXPECT_TRUE(p.restorePending);
    EXPECT_EQ(p.z, 3);
    // A pending restore keeps the stored position.
    SaveLastPosition(ini, p, 9, 9, 9);
    EXPECT_EQ(ReadIniInt(ini, "LastPos", "X", 0), 1);

    EXPECT_TRUE(LoadWindowPlacement(ini).maximized); // missing key: maximised
    SaveWindowPlacement(ini, {10, 20, 800, 600, false, true});
    const WindowPlacement w = LoadWindowPlacement(ini);
    EXPECT_FALSE(w.maximized);
    EXPECT_EQ(w.width, 800);

    WriteTopCameraProfile(ini, {"PCB", true, 120, 77, false});
    const TopCameraProfile pcb = ReadTopCameraProfile(ini, "PCB");
    EXPECT_TRUE(pcb.valid);
    EXPECT_EQ(pcb.exposure, 120);
    EXPECT_EQ(pcb.lightPwm, 77);
    EXPECT_FALSE(pcb.autoExposure);
    // Profiles are kept by name: writing PCB leaves LightBox without a record, and it reads as not
    // valid with zero values.
    const TopCameraProfile lightBox = ReadTopCameraProfile(ini, "LightBox");
    EXPECT_FALSE(lightBox.valid);
    EXPECT_EQ(lightBox.exposure, 0);
}

// A placement saved on another screen, or none, opens inside this screen's area: a laptop's
// 1366 x 768 less a 32 px panel at the top, or a 1600 x 1000 desktop; the frame adds 10 x 40.
TEST(MainSettings, WindowPlacementIsFittedIntoTheScreen) {
    // The laptop area starts below the panel, at y = 32, and is 768 - 32 = 736 high.
    const ScreenArea laptop{0, 32, 1366, 736}, desktop{0, 0, 1600, 1000};
    struct Case {
        const char* name;
        ScreenArea area;
        WindowPlacement saved;
        WindowPlacement want;
    };
    // Width and height exclude the frame, so the laptop allows 1366 - 10 = 1356 by 736 - 40 = 696.
    // The default of 1400 x 860 is centred on the desktop at (1600 - 1410) / 2 = 95 and (1000 -
    // 900) / 2 = 50. A window past the edge moves to 1366 - 910 = 456 and 32 + 736 - 640 = 128.
    const Case cases[] = {
        {"none: the default size, cut", laptop, {0, 0, 0, 0, true, false}, {0, 32, 1356, 696, true, false}},
        {"none: the default size, centred",
         desktop,
         {0, 0, 0, 0, false, false},
         {95, 50, 1400, 860, false, false}},
        {"fits: kept", laptop, {100, 100, 800, 600, false, true}, {100, 100, 800, 600, false, true}},
        {"too large: cut to the area",
         laptop,
         {0, 0, 2560, 1400, false, true},
         {0, 32, 1356, 696, false, true}},
        {"past the right and bottom: moved in",
         laptop,
         {1500, 900, 900, 600, false, true},
         {456, 128, 900, 600, false, true}},
        {"left of and above: moved in",
         laptop,
         {-3000, -200, 800, 500, false, true},
         {0, 32, 800, 500, false, true}},
        {"tiny: a usable size", laptop, {10, 40, 20, 10, false, true}, {10, 40, 200, 200, false, true}},
    };
    for (const Case& c : cases) {
        const WindowPlacement w = FitWindowPlacement(c.saved, c.area, 10, 40);
        // Comparing the four numbers as one vector shows the whole rectangle when a case fails.
        EXPECT_EQ(std::vector<int>({w.left, w.top, w.width, w.height}),
                  std::vector<int>({c.want.left, c.want.top, c.want.width, c.want.height}))
            << c.name;
        EXPECT_EQ(w.maximized, c.want.maximized) << c.name;
    }
}

} // namespace
