/*
 * Builds small synthetic pictures and checks how an ImageBuffer centres one in a square, derives
 * its quarter-turned planes and uses them to tell how far another picture is turned.
 * SetSquareImage has to come first, because it fills the planes that MatchAgainst compares; the
 * expected sides and the odd-rotation flag then choose which planes take part. OpenCV's rotations
 * are the reference. The other tests cover small helpers, the shared component images and a folder
 * search in a temporary tree.
 */
#include "VisionTestUtil.h"

#include "vision/ImageBuffer.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <filesystem>
#include <numbers>

using vision_test::PatternFrame;

TEST(ImageBufferTest, CutOutIsCentredInASquareOfMultipleOfEight) {
    // 30 x 20 source with rows padded to 4 bytes (90 -> 92).
    const int w = 30, h = 20, stride = 92;
    std::vector<uint8_t> src(static_cast<std::size_t>(stride) * h, 0);
    // Values run from 1 upwards, so a zero found in a plane can only be padding.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                src[y * stride + x * 3 + c] = static_cast<uint8_t>(1 + (x + y * 7 + c) % 250);
    ImageBuffer b;
    b.Init(8, 8, 24);
    ASSERT_TRUE(b.SetSquareImage(w, h, 24, src.data(), 30, 20, false));
    EXPECT_EQ(b.width, 32);
    EXPECT_EQ(b.byteSize, 32u * 32 * 3);
    const uint8_t* p0 = b.planes[0].data();
    // The 30 x 20 source leaves (32 - 30) / 2 = 1 column and (32 - 20) / 2 = 6 rows of margin on
    // each side.
    EXPECT_EQ(p0[(6 * 32 + 1) * 3], src[0]); // row 6, column 1
    EXPECT_EQ(p0[(5 * 32 + 1) * 3], 0);      // above the image
    EXPECT_EQ(p0[((6 + 19) * 32 + 30) * 3], src[19 * stride + 29 * 3]);
    // The planes are the quarter turns of OpenCV.
    const cv::Mat m0(32, 32, CV_8UC3, b.planes[0].data());
    const int codes[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
    for (int j = 1; j <= 3; ++j) {
        cv::Mat expected;
        cv::rotate(m0, expected, codes[j - 1]);
        // A maximum norm of 0 means that no byte differs.
        EXPECT_EQ(cv::norm(expected, cv::Mat(32, 32, CV_8UC3, b.planes[j].data()), cv::NORM_INF), 0) << j;
    }
}

TEST(ImageBufferTest, MatchComparesThePlanesTheComponentAllows) {
    // A textured 40 x 40 template; the object image is the template turned by 270 degrees.
    cv::Mat noise(40, 40, CV_8UC3);
    cv::RNG rng(5);
    // Noise does not resemble its own quarter turns, so one plane alone can score near 1. The
    // fixed seed keeps the scores repeatable.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    std::vector<uint8_t> px(noise.total() * 3);
    std::memcpy(px.data(), noise.data, px.size());
    ImageBuffer templ;
    templ.Init(40, 40, 24);
    ASSERT_TRUE(templ.SetSquareImage(40, 40, 24, px.data(), 30.0, 30.3, false));
    cv::Mat turned;
    cv::rotate(noise, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    ImageMatchResult r;
    double rotation = -1;
    ASSERT_TRUE(templ.MatchAgainst(40, 40, 24, turned.data, &r, &rotation));
    // A counter-clockwise quarter turn is plane 3, hence 3 * 90 = 270.
    EXPECT_EQ(rotation, 270.0);
    EXPECT_GT(r.score, 0.99);
    EXPECT_LT(r.scoreGap, 100.0);

    // A 10 x 20 (non-square) component compares planes 0 and 2, or 1 and 3 with odd rotations.
    templ.expectedLong = 30;
    templ.expectedShort = 15;
    ASSERT_TRUE(templ.MatchAgainst(40, 40, 24, turned.data, &r, &rotation));
    // The true turn of 270 is excluded here, so only the allowed pair is checked and not the
    // score.
    EXPECT_TRUE(rotation == 0.0 || rotation == 180.0);
    templ.oddRotationsOnly = 1;
    ASSERT_TRUE(templ.MatchAgainst(40, 40, 24, turned.data, &r, &rotation));
    EXPECT_TRUE(rotation == 90.0 || rotation == 270.0);

    // An object image smaller than the larger expected side is never compared.
    EXPECT_FALSE(templ.MatchAgainst(20, 20, 24, turned.data, &r, &rotation));
}

TEST(ImageBufferTest, SmallRoutines) {
    PolarOffset o;
    ComputePolarOffset({1, 1}, {1, 1}, &o);
    EXPECT_NEAR(o.angle, 1.5 * std::numbers::pi, 1e-12);
    EXPECT_EQ(o.radius, 0.0);
    ComputePolarOffset({0, 0}, {2, 0}, &o);
    // The points lie 2 apart: the radius is half their distance.
    EXPECT_DOUBLE_EQ(o.radius, 1.0);
    EXPECT_DOUBLE_EQ(o.offsetX, 1.0);
    EXPECT_EQ(CycleModeIndex(0), 1);
    EXPECT_EQ(CycleModeIndex(2), 3);
    EXPECT_EQ(CycleModeIndex(3), 0);
    EXPECT_TRUE(HasFolderPart("a/b.txt"));
    EXPECT_FALSE(HasFolderPart("b.txt"));

    ASSERT_TRUE(CreateComponentImages(64, 48));
    EXPECT_EQ(ComponentImages[3], nullptr);
    ASSERT_NE(ComponentImages[0], nullptr);
    EXPECT_EQ(ComponentImages[0]->byteSize, 64u * 48 * 3);
    ImageBuffer copy;
    EXPECT_TRUE(copy.CopyFrom(ComponentImages[0].get()));
    EXPECT_EQ(copy.width, 64);
    // The images are global and would otherwise outlive this test.
    DestroyComponentImages();
}

TEST(ImageBufferTest, FolderSearchFindsTheFirstMatchIgnoringCase) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "vk-vision-folders";
    // The path is fixed, so leftovers of an aborted run have to go first.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "a" / "deep" / "Odb");
    std::filesystem::create_directories(root / "b" / "odbx");
    std::string found;
    int visits = 0;
    EXPECT_TRUE(FindFolderRecursive(root.string(), "ODB", &found, &visits));
    // The result keeps the spelling on disk, and "odbx" must not pass as a match.
    EXPECT_EQ(found, (root / "a" / "deep" / "Odb").string());
    EXPECT_GE(visits, 3);
    EXPECT_FALSE(FindFolderRecursive(root.string(), "none", &found, nullptr));
    std::filesystem::remove_all(root);
}
