// The round object nearest the frame centre as a hole record.
#include "VisionTestUtil.h"

#include "vision/CentredHole.h"

#include <cmath>

using vision_test::Obj;
using vision_test::Update;
using vision_test::VisionTest;

namespace {

class CentredHoleTest : public VisionTest {
protected:
    void SetUp() override {
        VisionTest::SetUp();
        VisionFlags().detectObjects = false; // no template hook
        const std::vector<uint8_t> frame(size_t(640) * 480 * 3, 0);
        ASSERT_TRUE(TheVisionStore->StoreFrame(frame.data(), int(frame.size()), 640, 480));
    }
};

TEST_F(CentredHoleTest, TheRoundObjectNearTheCentre) {
    // 866 pixels per inch at 10,000 steps per inch; the camera at (2, 3) inch on a 9.9 inch desk.
    const double ppi = MachineResolutionX / StepsPerPixelX;
    ASSERT_NEAR(ppi, 866.0, 0.01);
    struct Case {
        const char* name;
        DetectedObject object;
        bool found;
    } cases[] = {
        {"round, right and up of the centre", Obj(320 + 26, 240 - 13, 20, 20), true},
        {"sides differing by less than half", Obj(320, 240, 20, 12), true},
        {"sides differing by half or more", Obj(320, 240, 30, 10), false},
        {"within the search radius but over 1.5 mm off", Obj(320 + 51.5, 240, 20, 20), false},
        {"beyond the search radius", Obj(320 + 53, 240, 20, 20), false},
    };
    for (const Case& c : cases) {
        Update({c.object});
        DetectedHole h;
        EXPECT_EQ(FindCentredHole(20000, 30000, 9.9, &h), c.found) << c.name;
        TheVisionStore->UpdateObjects(nullptr); // forget every object
    }
    Update({Obj(320 + 26, 240 - 13, 20, 20), Obj(100, 100, 20, 20)});
    DetectedHole h;
    ASSERT_TRUE(FindCentredHole(20000, 30000, 9.9, &h));
    EXPECT_NEAR(h.x, 2.0 + 26 / ppi, 1e-9);
    EXPECT_NEAR(h.machineY, 3.0 + 13 / ppi, 1e-9); // up the picture is +Y
    EXPECT_NEAR(h.boardY, 9.9 - h.machineY, 1e-12);
    EXPECT_NEAR(h.radius, 0.9 * 20 * 0.5 / ppi, 1e-9);
    EXPECT_EQ(h.pixelX, 346);
    // Without a store nothing is found.
    DestroyVisionStore();
    EXPECT_FALSE(FindCentredHole(20000, 30000, 9.9, &h));
}

} // namespace
