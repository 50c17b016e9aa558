// The four-point desk calibration against OpenCV, and the markers file of registration pins and
// thumbtacks.
#include "project/Markers.h"
#include "project/PointTransform.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each array holds four corners flattened as x, y pairs, so corner i sits at 2 * i and 2 * i + 1.
struct Quad {
    const char* name;
    float src[8], dst[8];
};

// For each quad, PointTransform and OpenCV solve the same four pairs. Their nine coefficients are
// compared row by row, and then the corners are sent forward and back.
TEST(PointTransform, MatchesOpenCvAndInvertsAsOpenCvDoes) {
    const Quad quads[] = {
        {"identity", {1, 1, 5, 1, 5, 4, 1, 4}, {1, 1, 5, 1, 5, 4, 1, 4}},
        {"shift (1, 2)", {1, 1, 5, 1, 5, 4, 1, 4}, {2, 3, 6, 3, 6, 6, 2, 6}},
        {"skewed desk",
         {0.5f, 0.4f, 10.2f, 0.6f, 10.1f, 8.9f, 0.3f, 9.2f},
         {0.5f, 0.5f, 10, 0.5f, 10, 9, 0.5f, 9}},
        {"perspective", {0, 0, 4, 0.2f, 3.8f, 3.1f, 0.1f, 2.9f}, {0, 0, 4, 0, 4, 3, 0, 3}},
    };
    for (const Quad& q : quads) {
        PointTransform t;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(t.AddPair(q.src[2 * i], q.src[2 * i + 1], q.dst[2 * i], q.dst[2 * i + 1]));
        }
        ASSERT_TRUE(t.Compute()) << q.name;
        std::vector<cv::Point2f> from, to;
        for (int i = 0; i < 4; ++i) {
            from.emplace_back(q.src[2 * i], q.src[2 * i + 1]);
            to.emplace_back(q.dst[2 * i], q.dst[2 * i + 1]);
        }
        const cv::Mat h = cv::getPerspectiveTransform(from, to);
        cv::Mat inv;
        cv::invert(h, inv);
        for (int i = 0; i < 9; ++i) {
            const double ref = h.at<double>(i / 3, i % 3);
            // The tolerance is absolute for references up to 1 and relative above: a coefficient
            // of 0.002 may differ by 1e-5, one of 20 by 2e-4.
            EXPECT_NEAR(t.Forward()[i], ref, 1e-5 * std::max(1.0, std::abs(ref))) << q.name << " h" << i;
            const double refInv = inv.at<double>(i / 3, i % 3);
            EXPECT_NEAR(t.Inverse()[i], refInv, 1e-4 * std::max(1.0, std::abs(refInv)))
                << q.name << " inv" << i;
        }
        for (int i = 0; i < 4; ++i) {
            double x = 0, y = 0;
            PointTransform::Apply(t.Forward(), q.src[2 * i], q.src[2 * i + 1], &x, &y);
            EXPECT_NEAR(x, q.dst[2 * i], 1e-4);
            EXPECT_NEAR(y, q.dst[2 * i + 1], 1e-4);
            // The inverse takes the computed x and y, not the listed target, so this is a true
            // round trip through both matrices.
            PointTransform::Apply(t.Inverse(), x, y, &x, &y);
            EXPECT_NEAR(x, q.src[2 * i], 1e-4);
        }
    }
    // With nine coefficients stored row by row, a pure shift has its x and y offsets at indexes 2
    // and 5. A shift of (1, 2) must therefore give 1 and 2 forward, and -1 and -2 in the inverse.
    PointTransform shifted;
    for (const auto& p : {std::pair{1.0, 1.0}, {5.0, 1.0}, {5.0, 4.0}, {1.0, 4.0}}) {
        shifted.AddPair(p.first, p.second, p.first + 1, p.second + 2);
    }
    ASSERT_TRUE(shifted.Compute());
    EXPECT_NEAR(shifted.Forward()[2], 1, 1e-5);
    EXPECT_NEAR(shifted.Forward()[5], 2, 1e-5);
    EXPECT_NEAR(shifted.Inverse()[2], -1, 1e-4);
    EXPECT_NEAR(shifted.Inverse()[5], -2, 1e-4);
}

// AddCalibrationPoint and GetPointTransform work on one shared instance, so the test frees it
// before each run of points. AddCalibrationPoint returns the number of pairs held, or -1.
TEST(PointTransform, MenuHandlersKeepFourPairsAndDropAFailedTransform) {
    FreePointTransform();
    EXPECT_EQ(AddCalibrationPoint(1, 1, 1, 1), 1);
    EXPECT_EQ(AddCalibrationPoint(5, 1, 5, 1), 2);
    EXPECT_EQ(AddCalibrationPoint(5, 4, 5, 4), 3);
    // A failed Compute here does not lose the pairs already taken: the next point still returns 4,
    // and that fourth call alone leaves the transform valid.
    EXPECT_FALSE(GetPointTransform()->Compute()) << "three pairs never reach the library";
    EXPECT_EQ(AddCalibrationPoint(1, 4, 1, 4), 4);
    ASSERT_NE(GetPointTransform(), nullptr);
    EXPECT_TRUE(GetPointTransform()->Valid());
    // This -1 leaves the instance and its four pairs in place, whereas the -1 for an unsolvable
    // set further down comes with the instance gone. Callers cannot tell the two apart by the
    // return value.
    EXPECT_EQ(AddCalibrationPoint(2, 2, 2, 2), -1) << "a fifth pair is refused";
    EXPECT_EQ(GetPointTransform()->PairCount(), 4);
    FreePointTransform();
    // Three measured points on one line: no transform, and the instance goes.
    EXPECT_EQ(AddCalibrationPoint(0, 0, 0, 0), 1);
    // The targets form a unit square, so the fault lies only in the measured side: (0, 0), (1, 1)
    // and (2, 2) are collinear. It shows up only at the fourth pair, when the transform is
    // computed.
    EXPECT_EQ(AddCalibrationPoint(1, 1, 1, 0), 2);
    EXPECT_EQ(AddCalibrationPoint(2, 2, 1, 1), 3);
    EXPECT_EQ(AddCalibrationPoint(0, 3, 0, 1), -1);
    EXPECT_EQ(GetPointTransform(), nullptr);
}

// Gives each test its own folder, named from the run's random seed and the test's name, so two
// tests of this suite do not meet in one Default.tck. TearDown deletes the folder with everything
// in it.
class MarkersFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vk-markers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "Default.tck").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text can be loaded on the
    // next line. A second call replaces the earlier text.
    void Write(const std::string& text) { std::ofstream(path_) << text; }

    std::filesystem::path dir_;
    std::string path_;
};

// M2 shares its place with M1 and wins, so index 0 has colour 65280. M3 goes for its zero size and
// M4 for its missing type, while M5 stays although hidden. M6 is sound but lies beyond Items=5,
// which leaves two markers. Loading does not count as a modification.
TEST_F(MarkersFile, LoadingKeepsTheLaterOfTwoAtOnePlaceAndSkipsUnfitSections) {
    Write("[global]\nItems=5\n"
          "[M1]\nX=10000\nY=20000\ncolor=255\ntype=1\nvisible=1\nsize=500\n"
          "[M2]\nX=10000\nY=20000\ncolor=65280\ntype=1\nvisible=1\nsize=500\n"
          "[M3]\nX=1\nY=2\ncolor=0\ntype=0\nvisible=1\nsize=0\n"
          "[M4]\nX=3\nY=4\ncolor=0\nvisible=1\nsize=5000\n"
          "[M5]\nX=5\nY=6\ncolor=0\ntype=0\nvisible=0\nsize=5000\n"
          "[M6]\nX=7\nY=8\ncolor=0\ntype=0\nvisible=1\nsize=5000\n");
    MarkerList list;
    ASSERT_TRUE(list.LoadFile(path_, false));
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items()[0].color, 65280);
    EXPECT_EQ(list.Items()[1].x, 5);
    EXPECT_EQ(list.Items()[1].visible, 0);
    EXPECT_EQ(list.Modified(), 0);
}

// Items is only an upper limit, here the largest 32-bit int, and gaps are allowed: M2 loads
// without an M1. M0 is below the first number, M02 is not the plain spelling of 2, and Mx has no
// number. A negative count makes the load fail.
TEST_F(MarkersFile, AHugeItemsCountReadsOnlyTheSectionsThatExist) {
    Write("[global]\nItems=2147483647\n[M2]\nX=1\nY=1\ntype=1\nsize=500\n[M0]\nX=9\nY=9\ntype=1\nsize=500\n"
          "[M02]\nX=8\nY=8\ntype=1\nsize=500\n[Mx]\nsize=1\n");
    MarkerList list;
    ASSERT_TRUE(list.LoadFile(path_, false));
    ASSERT_EQ(list.Items().size(), 1u);
    EXPECT_EQ(list.Items()[0].x, 1);
    Write("[global]\nItems=-4\n[M1]\nX=1\nY=1\ntype=1\nsize=500\n");
    EXPECT_FALSE(list.LoadFile(path_, false));
}

// Positions are stored in ten-thousandths of an inch: 25.4 mm is one inch and becomes 10000, and
// the line text turns it back into X25.4000.
TEST_F(MarkersFile, SavedFileReadsBackHereAndInPython) {
    MarkerList list;
    int erased = 0, drawn = 0;
    list.eraseOverlay = [&] { ++erased; };
    list.drawOverlay = [&] { ++drawn; };
    const MarkerRecord pin{
        MarkerUnits(25.4, true), MarkerUnits(50.8, true), 0x808080, kRegistrationPin, 1, kPinSize};
    EXPECT_EQ(pin.x, 10000);
    EXPECT_EQ(MarkerLineText(pin, true), "X25.4000 Y50.8000 reg. pin");
    EXPECT_EQ(list.AddOrUpdate(pin, true), 0);
    EXPECT_EQ(list.AddOrUpdate(pin, true), -1) << "identical marker ignored";
    const MarkerRecord tack{12345, 6789, 255, kThumbtack, 1, kThumbtackSize};
    EXPECT_EQ(list.AddOrUpdate(tack, true), 1);
    // Three calls made two changes. The refused duplicate neither touched the overlay nor raised
    // the modified count, and saving sets that count back to 0.
    EXPECT_EQ(erased, 2);
    EXPECT_EQ(drawn, 2);
    EXPECT_EQ(list.Modified(), 2);
    ASSERT_TRUE(list.SaveFile(path_));
    EXPECT_EQ(list.Modified(), 0);

    MarkerList back;
    ASSERT_TRUE(back.LoadFile(path_, false));
    ASSERT_EQ(back.Items().size(), 2u);
    EXPECT_EQ(back.Items()[1].x, 12345);
    EXPECT_EQ(back.Items()[1].type, kThumbtack);
    EXPECT_EQ(MarkerLineText(back.Items()[0], true), "X25.4000 Y50.8000 reg. pin");

    // The read-back in C++ comes first, so its checks still count on a machine where the Python
    // part is skipped.
    if (std::system("python3 -c 'import configparser' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 missing";
    }
    // With optionxform=str the parser keeps the case of the keys, so a file with x instead of X
    // would fail the asserts.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser()\nc.optionxform=str\nc.read(sys.argv[1])\n"
        "assert c['global']['Items']=='2'\n"
        "assert c['M1']['X']=='10000' and c['M1']['size']=='5000' and c['M1']['type']=='0'\n"
        "assert c['M2']['X']=='12345' and c['M2']['Y']=='6789' and c['M2']['color']=='255'\n";
    const std::string scriptPath = (dir_ / "check.py").string();
    std::ofstream(scriptPath) << script;
    EXPECT_EQ(std::system(("python3 " + scriptPath + " " + path_).c_str()), 0);
}

// An emptied list must still save a file, with Items=0 and no M1 section left over.
TEST_F(MarkersFile, DeletingTheOnlyMarkerSavesAnEmptyList) {
    MarkerList list;
    list.AddOrUpdate({1, 2, 0, kThumbtack, 1, kThumbtackSize}, false);
    ASSERT_TRUE(list.Remove(0, false));
    ASSERT_TRUE(list.SaveFile(path_));
    std::ifstream f(path_);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Items=0"), std::string::npos);
    EXPECT_EQ(text.find("[M1]"), std::string::npos);
}

} // namespace
