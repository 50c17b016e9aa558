/*
 * Feeds hand-made detection lists to the process-wide vision store and checks how long objects
 * stay, which one a search returns, and how the size test and the stored frame copy decide. Each
 * Update call stands for one detection pass, so the number and order of these calls set the
 * lifetimes and the update count.
 */
#include "VisionTestUtil.h"

#include "vision/ImageBuffer.h"

#include <cstdlib>
#include <cstring>

using vision_test::Obj;
using vision_test::Update;
using vision_test::VisionTest;

class VisionStoreTest : public VisionTest {
protected:
    void SetUp() override {
        // The base set-up turns detectObjects on, so it has to run before the flag is cleared.
        VisionTest::SetUp();
        VisionFlags().detectObjects = false; // no template hook
    }
};

TEST_F(VisionStoreTest, ObjectsAgeOutAfterThreeUpdatesWithoutDetection) {
    EXPECT_TRUE(Update({Obj(100, 100)}));
    // Three empty updates use up the object's lifetime of 3 and still keep it; the fourth drops
    // it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Update({})) << i;
        EXPECT_EQ(TheVisionStore->objects.size(), 1u);
    }
    EXPECT_FALSE(Update({}));
    EXPECT_TRUE(TheVisionStore->objects.empty());
}

TEST_F(VisionStoreTest, NewDetectionNearAnOldOneReplacesItAndInheritsItsMatch) {
    Update({Obj(100, 100), Obj(300, 300)});
    TheVisionStore->objects[0].matchScore = 0.8;
    TheVisionStore->objects[0].matchValue = 90;
    // Within half the smaller side (5 px) of the first, far from the second.
    Update({Obj(103, 102)});
    // The new object lies about 3.6 px from the first and takes over its match. It goes to the end
    // of the list, so the object at 300 moves to index 0, its lifetime down from 3 to 2.
    ASSERT_EQ(TheVisionStore->objects.size(), 2u);
    const DetectedObject& kept = TheVisionStore->objects[0];
    const DetectedObject& fresh = TheVisionStore->objects[1];
    EXPECT_EQ(kept.centreX, 300);
    EXPECT_EQ(kept.lifetime, 2);
    EXPECT_EQ(fresh.centreX, 103);
    EXPECT_EQ(fresh.lifetime, 3);
    EXPECT_EQ(fresh.matchScore, 0.8);
    EXPECT_EQ(fresh.matchValue, 90);
    EXPECT_EQ(TheVisionStore->updateCount, 2);
}

TEST_F(VisionStoreTest, FindBestObjectReturnsTheTwoNearestCandidates) {
    // The distances from (50, 50) are about 57, 10 and 2.8 px; expected sizes of 0 switch the size
    // test off.
    Update({Obj(10, 10), Obj(60, 50), Obj(52, 52, 40, 30)});
    DetectedObject best, second;
    ASSERT_TRUE(TheVisionStore->FindBestObject(50, 50, 0, 0, &best, &second, nullptr, 0, true));
    EXPECT_EQ(best.centreX, 52);
    EXPECT_EQ(second.centreX, 60);
    EXPECT_EQ(second.alive, 1);
    // Size test: only the 20 x 10 objects fit.
    ASSERT_TRUE(TheVisionStore->FindBestObject(50, 50, 20, 10, &best, &second, nullptr, 0, true));
    EXPECT_EQ(best.centreX, 60);
    EXPECT_EQ(second.centreX, 10);
    // One candidate: second stays zeroed and not alive.
    ASSERT_TRUE(TheVisionStore->FindBestObject(50, 50, 40, 30, &best, &second, nullptr, 0, true));
    EXPECT_EQ(best.centreX, 52);
    EXPECT_EQ(second.alive, 0);
    EXPECT_EQ(second.centreX, 0);
}

TEST_F(VisionStoreTest, ClearedStoreRefusesSearchesUntilTheNextUpdate) {
    Update({Obj(10, 10)});
    TheVisionStore->ClearDetectedObjects();
    DetectedObject best;
    EXPECT_FALSE(TheVisionStore->FindBestObject(0, 0, 0, 0, &best, nullptr, nullptr, 0, true));
    EXPECT_FALSE(TheVisionStore->FindObjectNearPoint(10, 10, 0, 0, &best, 1.0));
    // Even an empty update opens the store again, and the old object is found because it has
    // missed only one update.
    Update({});
    EXPECT_TRUE(TheVisionStore->FindBestObject(0, 0, 0, 0, &best, nullptr, nullptr, 0, true));
}

// After a move the objects of the frames before lie where the camera no longer looks: a clear
// keeps them for the updates they outlive, a forget drops them at once.
TEST_F(VisionStoreTest, ForgottenObjectsDoNotOutliveTheNextUpdate) {
    for (const bool forget : {false, true}) {
        SCOPED_TRACE(forget);
        // The first pass leaves two objects behind, so each pass starts by emptying the store.
        TheVisionStore->ForgetDetectedObjects();
        Update({Obj(10, 10)});
        if (forget)
            TheVisionStore->ForgetDetectedObjects();
        else
            TheVisionStore->ClearDetectedObjects();
        Update({Obj(300, 300)});
        // Both calls restart the update count, so only the second list is counted.
        EXPECT_EQ(TheVisionStore->updateCount, 1);
        EXPECT_EQ(TheVisionStore->objects.size(), forget ? 1u : 2u);
        DetectedObject best;
        ASSERT_TRUE(TheVisionStore->FindBestObject(0, 0, 0, 0, &best, nullptr, nullptr, 0, true));
        EXPECT_EQ(best.centreX, forget ? 300 : 10);
    }
}

TEST_F(VisionStoreTest, FindObjectNearPointUsesTheRadiusInPixels) {
    // 0.06 inch at 866 pixels per inch is about 52 pixels.
    Update({Obj(100 + 53, 100), Obj(100, 100 + 51)});
    DetectedObject out;
    // The limit is 0.06 * 866 = 51.96 px, so the object 53 px to the right is out and the one 51
    // px along Y is in.
    ASSERT_TRUE(TheVisionStore->FindObjectNearPoint(100, 100, 0, 0, &out, 0.06));
    EXPECT_EQ(out.centreY, 151);
    Update({Obj(100 + 53, 100)});
    Update({Obj(100 + 53, 100)});
    EXPECT_FALSE(TheVisionStore->FindObjectNearPoint(100, 100, 0, 0, &out, 0.0));
}

TEST_F(VisionStoreTest, SizeTestAcceptsFivePixelsOrFivePercentEitherWayRound) {
    struct Case {
        double a, b, L, S;
        bool pass;
    } cases[] = {
        {100, 50, 104, 70, true},                              // long side within 5 px
        {100, 50, 120, 53, true},                              // short side within 5 px
        {200, 150, 209, 157, true},                            // both within 5 %
        {200, 100, 220, 120, false}, {50, 100, 100, 50, true}, // sides exchanged
        {1, 1, 0, 0, true},                                    // no expected size
    };
    // In the first two cases one side within 5 px is enough, though the other is 20 px off. The
    // third is off by 9 and 7 px, but that is under 5 % of 200 and 150.
    for (const Case& c : cases)
        EXPECT_EQ(PassesSizeTest(Obj(0, 0, c.a, c.b), c.L, c.S), c.pass) << c.a << " " << c.L;
}

TEST_F(VisionStoreTest, StoredFrameCopiesNeedTheCaptureSize) {
    ActiveFrameWidth = 64;
    ActiveFrameHeight = 32;
    std::vector<uint8_t> frame(static_cast<std::size_t>(CaptureBufferBytes(64, 32)), 7);
    TheVisionStore->StoreFrame(frame.data(), static_cast<int>(frame.size()), 64, 32);
    int w = 0, h = 0;
    std::vector<uint8_t> copy;
    ASSERT_TRUE(CopyStoredFrame(&w, &h, &copy));
    EXPECT_EQ(copy.size(), 64u * 64 * 3); // room for the square cut-out
    EXPECT_EQ(copy[0], 7);
    // The frame was stored 64 wide, so a different active width makes the copy fail.
    ActiveFrameWidth = 100;
    EXPECT_FALSE(CopyStoredFrame(&w, &h, &copy));
    // ResetVisionState does not assign these two globals itself, so the test sets them again.
    ActiveFrameWidth = 640;
    ActiveFrameHeight = 480;
}
