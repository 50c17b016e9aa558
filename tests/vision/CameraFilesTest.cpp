/*
 * Moves camera settings between memory, files in a temporary home and simulated devices, and
 * checks each stage. The fixture starts two cameras and fills the ProfileHost hooks, so the
 * profile functions reach these cameras and the plain light variables below. Cameras.activeSlot
 * decides which camera the hooks hand out, and tests switch cameras by writing it. Results are
 * checked both in the ini files and in the simulated property tables.
 */
#include "vision/CameraFiles.h"
#include "VisionTestUtil.h"
#include "base/Settings.h"
#include "imaging/VkOCV64.h"
#include "tests/base/TempHome.h"
#include "vision/CameraProperties.h"
#include "vision/SimulatedCamera.h"

#include <filesystem>
#include <fstream>

namespace {

// A started top and bottom camera on the simulated backend, the settings in a temporary home.
class CameraFilesTest : public vision_test::VisionTest {
protected:
    // Constructed together with the fixture, so it is in place before SetUp asks for any settings
    // path.
    TempHome home;
    std::shared_ptr<SimCameraBackend> sim = std::make_shared<SimCameraBackend>();
    CaptureCamera top, bottom;
    int lights[2] = {0, 0};
    int lightTrack = 0;

    void SetUp() override {
        VisionTest::SetUp();
        // A file cannot be created in a directory that does not exist, so the settings directory
        // is made before any test writes to it.
        std::filesystem::create_directories(std::filesystem::path(GetMainIniPath()).parent_path());
        // The backend has to be in place before Start, which opens the devices through it.
        SetCaptureBackend(sim);
        top.Init(0, 0, nullptr, Cameras.slot[0].deviceId, 640, 480, false);
        bottom.Init(0, 1, nullptr, Cameras.slot[1].deviceId, 640, 480, false);
        ASSERT_TRUE(top.Start());
        ASSERT_TRUE(bottom.Start());
        ProfileHost() = CameraProfileHost{};
        // Evaluated at each call, so a test changes the active camera just by assigning
        // Cameras.activeSlot.
        ProfileHost().activeCapture = [this] { return Cameras.activeSlot == 1 ? &bottom : &top; };
        // The mask keeps any camera number inside the two-element array: 3 & 1 is 1.
        ProfileHost().lightLevel = [this](int c) { return lights[c & 1]; };
        ProfileHost().setLightLevel = [this](int c, int level) { lights[c & 1] = level; };
        ProfileHost().lightTrackBar = [this] { return lightTrack; };
        // -1 means that no top profile is selected; a selection left by an earlier test would
        // otherwise carry over.
        SelectedTopProfile = -1;
        BottomProfile = BottomCameraProfile{};
    }
    void TearDown() override {
        top.Destroy();
        bottom.Destroy();
        // The hooks capture this fixture and the host outlives it, so they are replaced before the
        // fixture goes away.
        ProfileHost() = CameraProfileHost{};
        SetCaptureBackend(nullptr);
    }

    std::string Ini() const { return GetMainIniPath(); }
    // Finds a property by kind and number. A missing one fails the test but still returns a
    // default entry, so the caller can go on comparing. In these tests 0/4 is exposure, 1/0
    // brightness and 1/9 gain.
    static SimCameraProperty Property(const std::vector<SimCameraProperty>& table, int kind, int number) {
        for (const SimCameraProperty& p : table)
            if (p.kind == kind && p.number == number)
                return p;
        ADD_FAILURE() << "no property " << kind << "/" << number;
        return {};
    }
};

TEST_F(CameraFilesTest, LensCalibrationRoundTripAndSentinel) {
    // Most of these values are exact both in binary and in six decimals, so they survive the text
    // form; 0.001 and -0.002 are not exact in binary, which is why the checks below use a
    // tolerance.
    const float cm[9] = {900.5f, 0, 320.25f, 0, 901.75f, 240.125f, 0, 0, 1};
    const float ncm[9] = {880, 0, 318, 0, 881, 239, 0, 0, 1};
    const float dc[5] = {-0.125f, 0.03125f, 0.001f, -0.002f, 0.0f};
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(1, cm, ncm, dc));
    ASSERT_TRUE(SaveCameraCalibration(1));
    // Matrix cells are stored under their row-major index, so key (2) is the third cell of the
    // first row; 320.25 read as an integer gives 320.
    EXPECT_EQ(ReadIniInt(Ini(), "CAM1.CAL.CM", "(2)", 0), 320);
    std::string text;
    ReadIniString(Ini(), "CAM1.CAL.DC", "(0)", text);
    EXPECT_EQ(text, "-0.125000");

    Exp_ResetCameraCalibrationMatrixs(1);
    // Overwrites the matrices in memory, so the values found after loading can only have come from
    // the file.
    const float zero[9] = {};
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(1, zero, zero, zero));
    ASSERT_TRUE(LoadCameraCalibration(1));
    float got[3][9] = {};
    ASSERT_TRUE(Exp_GetCameraCalibrationMatrixs(1, got[0], got[1], got[2]));
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(got[0][i], cm[i], 1e-6);
        EXPECT_NEAR(got[1][i], ncm[i], 1e-6);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(got[2][i], dc[i], 1e-6);

    // A value equal to the missing-key marker, or a missing key, loads nothing.
    WriteIniString(Ini(), "CAM1.CAL.DC", "(4)", "-1600000000.000000");
    EXPECT_FALSE(LoadCameraCalibration(1));
    // Nothing was saved for camera 0, and -1 is not a camera number.
    EXPECT_FALSE(LoadCameraCalibration(0));
    EXPECT_FALSE(LoadCameraCalibration(-1));
}

TEST_F(CameraFilesTest, BottomProfileFileTable) {
    const std::string file = GetSettingsFilePath(kDefaultBottomProfileFile);
    // The light must be present and between 1 and 255. A missing GreenFilter key counts as on,
    // which is why the second case expects that flag although its text has no such key.
    struct Case {
        const char* text;
        bool loads;
        int light;
        uint32_t flags;
    } cases[] = {
        // Written with no edge bit: "?" reads as Triangle.
        {"[BotCam]\nLight=40\nGreenFilter=0\nEdgeDetectorMode=?\n", true, 40, kProfileEdgeTriangle},
        {"[BotCam]\nLight=255\nEdgeDetectorMode=Otsu\nUndistortMode=1\nBackGroundRemover=1\n", true, 255,
         kProfileGreenFilter | kProfileEdgeOtsu | kProfileUndistort | kProfileBackgroundRemover},
        {"[BotCam]\nLight=0\n", false, 0, 0},
        {"[BotCam]\nLight=256\n", false, 0, 0},
        {"[BotCam]\nGreenFilter=1\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the load below.
        std::ofstream(file, std::ios::trunc) << c.text;
        BottomCameraProfile p;
        // Marker values: a failed load must leave light at 77, and correctionX is not taken from
        // the file even when the load succeeds.
        p.light = 77;
        p.correctionX = 0.05;
        EXPECT_EQ(LoadBottomCameraProfile(kDefaultBottomProfileFile, &p), c.loads);
        EXPECT_EQ(p.light, c.loads ? c.light : 77);
        if (c.loads) {
            EXPECT_EQ(p.flags, c.flags);
        }
        EXPECT_EQ(p.correctionX, 0.05);
    }

    // Without any edge flag the mode is written as "?". Exposure and its automatic flag must
    // survive the round trip.
    BottomCameraProfile none;
    none.light = 9;
    none.exposure = -5;
    none.autoExposure = true;
    // Starts from no file, so keys from the last table case cannot leak into this part.
    std::filesystem::remove(file);
    ASSERT_TRUE(SaveBottomCameraProfile(kDefaultBottomProfileFile, &none));
    std::string edge;
    ReadIniString(file, "BotCam", "EdgeDetectorMode", edge);
    EXPECT_EQ(edge, "?");
    BottomCameraProfile back;
    ASSERT_TRUE(LoadBottomCameraProfile(kDefaultBottomProfileFile, &back));
    EXPECT_EQ(back.exposure, -5);
    EXPECT_TRUE(back.autoExposure);
    EXPECT_FALSE(SaveBottomCameraProfile("", &none));
    EXPECT_FALSE(LoadBottomCameraProfile(kDefaultBottomProfileFile, nullptr));
}

TEST_F(CameraFilesTest, BottomProfileCaptureKeepsALoadableLight) {
    Cameras.activeSlot = 1;
    const CameraSlotConfig& slot = Cameras.slot[1];
    // At 10000 steps per inch the added 0.1 puts the head 1000 steps to one side of the camera,
    // which is the correction expected below. The tolerance of 1e-4 is one step.
    const MachinePositionSteps atCamera{static_cast<int32_t>(std::lround((slot.offsetX + 0.1) * 10000)),
                                        static_cast<int32_t>(std::lround(slot.offsetY * 10000)), 0};
    lightTrack = 0;
    VisionFlags().edgeThreshold = 1.0;
    BottomCameraProfile p;
    ASSERT_TRUE(CaptureBottomCameraProfile(atCamera, &p));
    // The track bar stands at 0, but a stored light of 0 would be refused on load, so the capture
    // raises it to 1.
    EXPECT_EQ(p.light, 1);
    EXPECT_NEAR(p.correctionX, 0.1, 1e-4);
    EXPECT_EQ(p.flags, kProfileEdgeTriangle);
    EXPECT_EQ(p.exposure, 156); // the simulated camera's exposure, automatic
    EXPECT_TRUE(p.autoExposure);
    ASSERT_TRUE(SaveBottomCameraProfile(kDefaultBottomProfileFile, &p));
    BottomCameraProfile loaded;
    EXPECT_TRUE(LoadBottomCameraProfile(kDefaultBottomProfileFile, &loaded));

    // A quarter inch away: refused, the profile unchanged.
    MachinePositionSteps away = atCamera;
    away.y += 2500;
    BottomCameraProfile kept = p;
    // Gives the profile a value that differs from what a capture would store, so an overwrite
    // would show.
    kept.light = 50;
    EXPECT_FALSE(CaptureBottomCameraProfile(away, &kept));
    EXPECT_EQ(kept.light, 50);
    // Not with the top camera.
    Cameras.activeSlot = 0;
    EXPECT_FALSE(CaptureBottomCameraProfile(atCamera, &kept));
}

TEST_F(CameraFilesTest, TopProfileSelectedTwiceWritesOnce) {
    // The entries hold name, valid, exposure, light and the automatic flag. The second is
    // untaught: valid is false.
    TopCameraProfiles[0] = {"LightBox", true, 300, 120, false};
    TopCameraProfiles[1] = {"PCB", false, 0, 0, false};
    const int before = sim->PropertyWrites(0);
    EXPECT_TRUE(SelectTopCameraProfile(0));
    EXPECT_TRUE(SelectTopCameraProfile(0));
    // The second selection of the same profile must not touch the device again, so the count rises
    // by one and not by two.
    EXPECT_EQ(sim->PropertyWrites(0), before + 1);
    EXPECT_EQ(lights[0], 120);
    const SimCameraProperty exposure = Property(sim->Properties(0), 0, 4);
    EXPECT_EQ(exposure.value, 300);
    // Flag 2 stands for a manually set value, 1 for automatic.
    EXPECT_EQ(exposure.flags, 2);
    // An untaught entry is selected but not applied.
    EXPECT_FALSE(SelectTopCameraProfile(1));
    EXPECT_EQ(SelectedTopProfile, 1);

    // Storing reads the device back; the light comes along.
    lights[0] = 77;
    ASSERT_TRUE(StoreTopCameraProfile());
    EXPECT_TRUE(TopCameraProfiles[1].valid);
    // The device still holds the 300 written for profile 0, and storing reads it into the entry
    // now selected, number 1.
    EXPECT_EQ(TopCameraProfiles[1].exposure, 300);
    EXPECT_EQ(TopCameraProfiles[1].lightPwm, 77);
    SaveTopCameraProfiles();
    EXPECT_EQ(ReadIniInt(Ini(), "CP_PCB", "LightPWM", 0), 77);
    // Only the name is kept, since the section to load is "CP_" followed by that name.
    TopCameraProfiles[1] = {"PCB"};
    LoadTopCameraProfiles();
    EXPECT_EQ(TopCameraProfiles[1].exposure, 300);

    // Without the top camera active nothing is selected.
    Cameras.activeSlot = 1;
    EXPECT_FALSE(SelectTopCameraProfile(0));
    // The refused call also clears the selection, where the untaught entry above stayed selected.
    EXPECT_EQ(SelectedTopProfile, -1);
}

TEST_F(CameraFilesTest, PropertySettingsInTheSettingsFile) {
    CameraPropertySettings s;
    // No section: nothing valid, nothing written; pan, tilt, zoom and focus still reset.
    std::vector<SimCameraProperty> table = DefaultSimCameraProperties();
    for (SimCameraProperty& p : table)
        if (p.kind == 0 && p.number == 0)
            p.value = 1800;
    sim->SetProperties(0, table);
    EXPECT_FALSE(LoadCameraPropertySettings(0, &s));
    EXPECT_FALSE(ApplyCameraPropertySettings(&top, s));
    LoadAndApplyCameraPropertySettings(0, &top);
    EXPECT_EQ(Property(sim->Properties(0), 0, 0).value, 0);

    // Only Exposure.Valid: valid, and every property goes to its default in automatic mode where
    // the camera offers it (the absent Auto keys count as 1).
    WriteMainIniInt("CameraControl.0", "Exposure.Valid", 1);
    ASSERT_TRUE(LoadCameraPropertySettings(0, &s));
    // No Auto key is in the file, so all entries have to come out automatic.
    for (const CameraPropertyValue& e : s.entries)
        EXPECT_TRUE(e.automatic);
    sim->SetProperties(0, DefaultSimCameraProperties());
    std::vector<SimCameraProperty> moved = DefaultSimCameraProperties();
    moved[0].value = 999;
    moved[0].flags = 2;
    sim->SetProperties(0, moved);
    EXPECT_TRUE(ApplyCameraPropertySettings(&top, s));
    const SimCameraProperty exposure = Property(sim->Properties(0), 0, 4);
    EXPECT_EQ(exposure.value, 156);
    EXPECT_EQ(exposure.flags, 1);

    // A read with gain missing saves zeros for it; every Valid key is written.
    std::vector<SimCameraProperty> noGain;
    // Copies the default table without gain, as a camera lacking that control would report it.
    for (const SimCameraProperty& p : DefaultSimCameraProperties())
        if (!(p.kind == 1 && p.number == 9))
            noGain.push_back(p);
    sim->SetProperties(0, noGain);
    ASSERT_TRUE(ReadCameraPropertySettings(&top, &s));
    ASSERT_TRUE(SaveCameraPropertySettings(0, &s));
    // The fallback -1 tells a key that was written as 0 from one that is absent.
    EXPECT_EQ(ReadIniInt(Ini(), "CameraControl.0", "Gain.Valid", -1), 0);
    EXPECT_EQ(ReadIniInt(Ini(), "CameraControl.0", "Gain.Auto", -1), 0);
    EXPECT_EQ(ReadIniInt(Ini(), "CameraControl.0", "Brightness.Valid", -1), 1);
    EXPECT_EQ(ReadIniInt(Ini(), "CameraControl.0", "Brightness.Value", -1), 128);

    // A stored value outside the range goes in as the default, automatic; a camera without the
    // automatic mode refuses that.
    CameraPropertyValue outOfRange{true, 9000, false};
    // Moves exposure to a manual 40 first, so the return to the default 156 can be seen. These
    // calls report success as 0.
    ASSERT_EQ(WriteCameraProperty(&top, 0, 4, {true, 40, false}), 0);
    EXPECT_EQ(Property(sim->Properties(0), 0, 4).value, 40);
    EXPECT_EQ(WriteCameraProperty(&top, 0, 4, outOfRange), 0);
    EXPECT_EQ(Property(sim->Properties(0), 0, 4).value, 156);
    EXPECT_EQ(Property(sim->Properties(0), 0, 4).flags, 1);
    // Brightness has no automatic mode on this device, so the out-of-range value cannot be
    // replaced and the call returns an error code.
    EXPECT_NE(WriteCameraProperty(&top, 1, 0, outOfRange), 0);
    EXPECT_EQ(ReadCameraProperty(nullptr, 1, 0, &outOfRange), kPropertyNoCapture);
}

TEST_F(CameraFilesTest, SliderSetupFromARange) {
    std::vector<SimCameraProperty> table = DefaultSimCameraProperties();
    // The range runs from -7 to -1 and the slider counts from its lower end: the maximum is -1 + 7
    // = 6. Position 2 is the -5 of the range, -5 + 7, and not the current -3, which would give 4.
    table[0] = SimCameraProperty{0, 4, {-7, -1, 1, -5, 3}, -3, 1};
    sim->SetProperties(0, table);
    PropertySliderSetup s;
    ASSERT_EQ(SetupCameraPropertySlider(&top, 0, 4, &s), 0);
    EXPECT_EQ(s.minimum, -7);
    EXPECT_EQ(s.maximum, 6);
    EXPECT_EQ(s.position, 2);
    EXPECT_TRUE(s.automatic);
    EXPECT_NE(SetupCameraPropertySlider(&top, 0, 5, &s), 0); // iris: not offered
    // A camera whose property access is gone: exposure calls fail after trying to get it again.
    top.Destroy();
    int32_t value = 0;
    bool automatic = false;
    // Note the two conventions: the setter returns false on failure, while the getter returns 0
    // for it, the value that means success for the property calls above.
    EXPECT_FALSE(SetCameraExposure(&top, -4, false));
    EXPECT_EQ(GetCameraExposure(&top, &value, &automatic), 0);
}

} // namespace
