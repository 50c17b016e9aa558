/*
 * Checks the values derived from the global camera configuration. The tests edit Cameras in place
 * or call the selection and resolution functions, then read globals such as StepsPerPixelX,
 * FlipFrameRows and ScreenRotationAngle, which have to follow the active slot and profile. Limits
 * are probed with values on either side of the edge, and refused input has to leave the earlier
 * state standing.
 */
#include "VisionTestUtil.h"

#include "machine/link/SetupBlock.h"

#include <bit>
#include <cmath>
#include <limits>

using vision_test::VisionTest;

class CameraConfigTest : public VisionTest {};

TEST_F(CameraConfigTest, DefaultsDeriveFromTheTopCamera) {
    ASSERT_TRUE(SetDefaultCameraConfig());
    EXPECT_EQ(Cameras.activeSlot, 0);
    EXPECT_EQ(Cameras.slot[0].profiles[0].frameWidth, 1920);
    EXPECT_EQ(Cameras.slot[1].profiles[0].frameHeight, 720);
    EXPECT_EQ(Cameras.slot[1].isBottomCamera, 1);
    // Steps per pixel is machine steps per inch over pixels per inch: 10000 / 866 gives about
    // 11.55 steps for one pixel.
    EXPECT_DOUBLE_EQ(StepsPerPixelX, 10000.0 / 866.0);
    EXPECT_DOUBLE_EQ(MeanCameraResolution, 866.0);
    // The offset is rounded to the nearest step by floor(x + 0.5): about -16040 + 0.5 is -16039.5,
    // which floors to -16040.
    EXPECT_EQ(CameraOffsetStepsX, static_cast<int32_t>(std::floor(-1.604f * 10000.0 + 0.5)));
    EXPECT_FALSE(FlipFrameRows);
    EXPECT_FALSE(IsBottomCameraActive());
}

TEST_F(CameraConfigTest, DefaultDeviceIdsMatchTheirCameras) {
    // The top camera's default id finds its camera (a "usb#" prefix would cut the key to "usb").
    const std::string topPath = "\\\\?\\usb#vid_05a3&pid_9530&mi_00#6&2a2f1#{65e8773d}\\global";
    // Upper case on purpose, since the path must match whatever case the system reports it in.
    const std::string bottomPath = "\\\\?\\USB#VID_32E4&PID_9310&MI_00#7&1b#{65e8773d}\\global";
    EXPECT_TRUE(DevicePathMatches(Cameras.slot[0].deviceId, topPath));
    EXPECT_TRUE(DevicePathMatches(Cameras.slot[1].deviceId, bottomPath));
    EXPECT_FALSE(DevicePathMatches(Cameras.slot[0].deviceId, bottomPath));
}

TEST_F(CameraConfigTest, DevicePathMatching) {
    // The key is the id up to its first '#'. It needs at least 15 characters and is looked for
    // anywhere in the path, ignoring case, so text after the '#' does not have to agree.
    struct Case {
        const char* id;
        const char* path;
        bool match;
    } cases[] = {
        {"", "anything", false},
        {"usb#vid_05a3&pid_9530", "usb#vid_05a3&pid_9530&mi_00", false}, // key "usb" too short
        {"VID_32E4&PID_9310", "\\\\?\\usb#vid_32e4&pid_9310&mi_00#x", true},
        {"abcdefghijklmno#suffix", "xxABCDEFGHIJKLMNOyy", true}, // 15 characters
        {"abcdefghijklmn#suffix", "xxabcdefghijklmnyy", false},  // 14 characters
        {"VID_32E4&PID_9310#inst", "usb#vid_32e4&pid_9310#other", true},
        {"VID_32E4&PID_9311", "usb#vid_32e4&pid_9310", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DevicePathMatches(c.id, std::string_view(c.path)), c.match) << c.id << " in " << c.path;
}

TEST_F(CameraConfigTest, SelectProfileTakesModuloAndRefusesEmptyProfiles) {
    // Out-of-range indexes wrap instead of failing: 3 % 2 is slot 1.
    EXPECT_TRUE(SelectCameraProfile(3, 0)); // slot 1
    EXPECT_EQ(Cameras.activeSlot, 1);
    EXPECT_TRUE(IsBottomCameraActive());
    EXPECT_TRUE(FlipFrameRows);
    EXPECT_DOUBLE_EQ(MeanCameraResolution, 287.0);

    Cameras.slot[0].profiles[2] = {100.0f, 500.0f, 400.0f, 800, 600, 0};
    // 7 wraps to profile 2, which means a modulus of 5; the slot index 2 wraps to 0.
    EXPECT_TRUE(SelectCameraProfile(2, 7)); // slot 0, profile 2
    EXPECT_EQ(Cameras.activeSlot, 0);
    EXPECT_EQ(Cameras.activeProfile, 2);
    EXPECT_DOUBLE_EQ(StepsPerPixelY, 10000.0 / 400.0);

    // A profile with zero width counts as empty. Selecting it fails and must leave slot 0 active.
    Cameras.slot[1].profiles[0].frameWidth = 0;
    EXPECT_FALSE(SelectCameraProfile(1, 0));
    EXPECT_EQ(Cameras.activeSlot, 0);
    EXPECT_FALSE(GetCameraStartProfile(1, nullptr));
}

TEST_F(CameraConfigTest, ResolutionChangesKeepTheirLimits) {
    EXPECT_FALSE(SetActiveCameraResolution(99.9f, 300.0f));
    EXPECT_TRUE(SetActiveCameraResolution(900.0f, 880.0f));
    float x = 0, y = 0;
    ASSERT_TRUE(GetActiveCameraResolution(&x, &y));
    EXPECT_EQ(x, 900.0f);

    // 4995 + 10 is 5005 and is refused, while 4990 + 10 is exactly 5000 and passes, so the upper
    // limit is inclusive.
    Cameras.slot[0].profiles[0].resolutionX = Cameras.slot[0].profiles[0].resolutionY = 4995.0f;
    EXPECT_FALSE(AdjustActiveCameraResolution(10));
    Cameras.slot[0].profiles[0].resolutionX = Cameras.slot[0].profiles[0].resolutionY = 4990.0f;
    EXPECT_TRUE(AdjustActiveCameraResolution(10));
    // The adjustment must also refresh the derived globals, not just the profile.
    EXPECT_DOUBLE_EQ(StepsPerPixelX, MachineResolutionX / 5000.0);

    // The slot condition: slot 0 must be a top camera.
    Cameras.slot[0].isBottomCamera = 1;
    double rx = 0, ry = 0;
    EXPECT_FALSE(GetActiveProfileResolution(&rx, &ry));
    EXPECT_FALSE(AdjustActiveCameraResolution(1));
}

TEST_F(CameraConfigTest, StartProfileLimits) {
    CameraResolutionProfile p{100.0f, 100.0f, 100.0f, 320, 240, 0};
    EXPECT_TRUE(IsProfileUsableForStart(p));
    // 240 rows are just enough to start a camera; one row fewer is refused.
    p.frameHeight = 239;
    EXPECT_FALSE(IsProfileUsableForStart(p));
    p = {19.9f, 866, 866, 640, 480, 0};
    EXPECT_FALSE(IsProfileUsableForMeasuring(p));
}

TEST_F(CameraConfigTest, GammaOfTheActiveCamera) {
    // A gamma within about a hundredth of 1 counts as neutral, so no table is built and callers
    // get a null pointer.
    SetActiveCameraGamma(1.0, 1.005, 1.0);
    EXPECT_EQ(GetActiveGammaTable(), nullptr);
    SetActiveCameraGamma(1.0, 1.02, 1.0);
    ASSERT_NE(GetActiveGammaTable(), nullptr);
    // The table is indexed by pixel value, then channel. Full white stays 255 under gamma, and
    // channel 0 with gamma 1.0 maps 100 to itself.
    EXPECT_EQ((*GetActiveGammaTable())[255][1], 255);
    EXPECT_EQ((*GetActiveGammaTable())[100][0], 100);
    // Values beyond the range are clamped, here 20 to 10, and the bottom camera's gamma stays
    // inactive.
    SetActiveCameraGamma(20.0, 1.0, 1.0);
    EXPECT_DOUBLE_EQ(CameraGammaTop.gammaB, 10.0);
    EXPECT_EQ(CameraGammaBottom.active, 0);
}

// The fine rotation of each camera comes from the set-up block the controller served; an angle the
// block cannot mean (erased flash reads as not-a-number) keeps the one before.
TEST_F(CameraConfigTest, SetupBlockGivesTheCamerasFineRotation) {
    const float erased = std::bit_cast<float>(0xFFFFFFFFu);
    // Each angle is judged on its own: 30 either way is still accepted, 31 is not. The last column
    // counts the angles taken.
    const struct {
        float top, bottom;
        double wantTop, wantBottom;
        int taken;
    } cases[] = {
        {-0.25f, 1.5f, -0.25, 1.5, 2},   {0.0f, -4.75f, 0.0, -4.75, 2},
        {30.0f, -30.0f, 30.0, -30.0, 2}, {erased, 0.5f, -0.6, 0.5, 1},
        {31.0f, erased, -0.6, 0.0, 0},   {std::numeric_limits<float>::infinity(), -45.0f, -0.6, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top);
        // Set again for each case, so a refused angle shows up as the old -0.6 or 0.0.
        ScreenRotationAngle[0] = -0.6;
        ScreenRotationAngle[1] = 0.0;
        MachineSetupBlock block;
        block.SetF32(SetupField::CameraAngle0, c.top);
        block.SetF32(SetupField::CameraAngle0 + 4, c.bottom);
        EXPECT_EQ(ApplySetupBlockCameraAngles(block), c.taken);
        EXPECT_DOUBLE_EQ(ScreenRotationAngle[0], c.wantTop);
        EXPECT_DOUBLE_EQ(ScreenRotationAngle[1], c.wantBottom);
    }
}
