/*
 * Draws a known pattern through a known camera and lens distortion, and checks that the exported
 * calibration functions recover that camera and keep their per-camera slots in order. Pose and
 * CircleGridView make the views, Chessboard the other pattern, and GetStatus reads a slot back. A
 * slot outlives a single test, so the tests that use slot 0 reset it before and after. The full
 * path through a slot is collect, calculate, then undistort.
 */
#include "ImagingTestUtil.h"
#include "imaging/VkOCV64.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using imaging_test::Frame;

constexpr int kW = 640;
constexpr int kH = 480;
constexpr int kColumns = 9;
constexpr int kRows = 6;

// The principal point (331, 236) is off the frame's centre (320, 240) by more than the 1 % the
// test allows, so simply assuming the centre would fail.
const cv::Matx33d kCamera(620, 0, 331, 0, 614, 236, 0, 0, 1);
// In OpenCV's order k1, k2, p1, p2, k3.
const cv::Vec<double, 5> kDistortion(-0.12, 0.05, 0.001, -0.0008, 0.0);

// A pose looking at the grid centre from `distance` pattern units, turned by (rx, ry, rz).
void Pose(double rx, double ry, double rz, double distance, cv::Vec3d& rvec, cv::Vec3d& tvec) {
    rvec = cv::Vec3d(rx, ry, rz);
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    const cv::Vec3d centre((kColumns - 1) / 2.0, (kRows - 1) / 2.0, 0);
    // A grid point p lands at R * p + tvec, so this puts the grid's centre (4, 2.5, 0) at (0, 0,
    // distance) for any rotation. At distance 14 the circles are about 620 / 14 = 44 pixels apart.
    tvec = cv::Vec3d(0, 0, distance) - R * centre;
}

// Dark circles of radius 0.25 on white, each outline projected through the camera and its
// distortion, drawn 4 times larger and averaged down for clean edges.
Frame CircleGridView(const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
    constexpr int k = 4;
    cv::Mat big(kH * k, kW * k, CV_8U, cv::Scalar(255));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            std::vector<cv::Point3d> rim;
            // Projecting 48 rim points, one every 7.5 degrees, gives each circle the shape that
            // perspective and distortion lend it; projecting just its centre would not.
            for (int i = 0; i < 48; ++i) {
                const double a = i * CV_PI / 24;
                rim.emplace_back(c + 0.25 * std::cos(a), r + 0.25 * std::sin(a), 0);
            }
            std::vector<cv::Point2d> image;
            cv::projectPoints(rim, rvec, tvec, kCamera, kDistortion, image);
            std::vector<cv::Point> poly;
            // Pixel centres are at whole coordinates in both pictures: pixel 0 covers big pixels 0
            // to 3, whose middle is (0 + 0.5) * 4 - 0.5 = 1.5. Plain p * k would shift the view by
            // 0.375 pixel.
            for (const cv::Point2d& p : image)
                poly.emplace_back(cvRound((p.x + 0.5) * k - 0.5), cvRound((p.y + 0.5) * k - 0.5));
            cv::fillConvexPoly(big, poly, cv::Scalar(0));
        }
    cv::Mat small, colour;
    cv::resize(big, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, colour, cv::COLOR_GRAY2BGR);
    return Frame(colour);
}

// columns and rows count inner corners, as the chessboard finder does, so there is one more square
// each way: 7 x 5 corners make 8 x 6 squares, from (60, 60) to (300, 240). The white left around
// them helps the finder.
Frame Chessboard(int columns, int rows) {
    constexpr int square = 30;
    cv::Mat board(kH, kW, CV_8UC3, cv::Scalar::all(255));
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c)
            if ((r + c) % 2 == 0)
                board(cv::Rect(60 + c * square, 60 + r * square, square, square)).setTo(cv::Scalar::all(0));
    return Frame(board);
}

struct Status {
    bool inUse = false, calibrated = false;
    // No real count is -1, so a call that leaves it unwritten shows.
    int successCount = -1;
};

Status GetStatus(int camera) {
    Status s;
    // EXPECT, since a gtest ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(Exp_GetCameraCalibrationStatus(camera, &s.inUse, &s.calibrated, &s.successCount));
    return s;
}

TEST(CameraCalibration, CircleGridViewsRecoverTheCameraMatrix) {
    Exp_ResetCameraCalibrationMatrixs(0);
    // Each row is rx, ry, rz in radians and the distance. The tilts matter: from views parallel to
    // the grid alone, focal length and distance cannot be told apart.
    const double poses[][4] = {{0.0, 0.0, 0.0, 14},     {0.35, 0.0, 0.1, 14},  {-0.35, 0.0, -0.1, 15},
                               {0.0, 0.35, 0.05, 14},   {0.0, -0.35, 0.0, 15}, {0.25, 0.25, 0.2, 13},
                               {-0.25, 0.3, -0.2, 14},  {0.3, -0.25, 0.0, 16}, {-0.3, -0.3, 0.15, 15},
                               {0.15, -0.1, -0.3, 12.5}};
    int found = 0;
    for (const auto& p : poses) {
        cv::Vec3d rvec, tvec;
        Pose(p[0], p[1], p[2], p[3], rvec, tvec);
        Frame f = CircleGridView(rvec, tvec);
        found += Exp_CameraCalibrationCollectData(f.w, f.h, f.data(), 0, kColumns, kRows);
    }
    // One of the ten views may be missed; the count below is compared with the views really found.
    ASSERT_GE(found, 9);
    const Status s = GetStatus(0);
    EXPECT_TRUE(s.inUse);
    EXPECT_FALSE(s.calibrated);
    EXPECT_EQ(s.successCount, found);

    ASSERT_TRUE(Exp_CameraCalibrationCalculateMatrix(kW, kH, 0));
    EXPECT_TRUE(GetStatus(0).calibrated);
    float camera[9], newCamera[9], distortion[5];
    ASSERT_TRUE(Exp_GetCameraCalibrationMatrixs(0, camera, newCamera, distortion));
    // The matrices are row by row: 0 and 4 are the focal lengths, 2 and 5 the principal point. One
    // percent of 620 allows 6.2 pixels.
    EXPECT_NEAR(camera[0], kCamera(0, 0), 0.01 * kCamera(0, 0));
    EXPECT_NEAR(camera[4], kCamera(1, 1), 0.01 * kCamera(1, 1));
    EXPECT_NEAR(camera[2], kCamera(0, 2), 0.01 * kCamera(0, 2));
    EXPECT_NEAR(camera[5], kCamera(1, 2), 0.01 * kCamera(1, 2));
    EXPECT_NEAR(distortion[0], kDistortion[0], 0.02);

    // The new camera matrix keeps only valid pixels of the 640 x 480 frame: undistorting a white
    // frame with it brings in no black from outside (a transposed frame size would).
    Frame white(kW, kH, 255);
    EXPECT_EQ(Exp_CameraCalibrationUndistort(white.w, white.h, white.data(), 0, true), 1);
    cv::Mat grey;
    cv::cvtColor(white.mat(), grey, cv::COLOR_BGR2GRAY);
    // Allows fewer than 1536 dark pixels, half a percent of the frame.
    EXPECT_LT(cv::countNonZero(grey < 128), kW * kH / 200);

    // Without the new matrix the view changes too.
    cv::Vec3d rvec, tvec;
    // Nearer than the collected views, so the grid reaches further out, where the distortion moves
    // pixels more.
    Pose(0.0, 0.0, 0.0, 11, rvec, tvec);
    Frame view = CircleGridView(rvec, tvec);
    const Frame before = view;
    EXPECT_EQ(Exp_CameraCalibrationUndistort(view.w, view.h, view.data(), 0, false), 1);
    EXPECT_NE(view.px, before.px);
    Exp_ResetCameraCalibrationMatrixs(0);
}

TEST(CameraCalibration, SlotStatesFollowCollectCalculateAndReset) {
    Exp_ResetCameraCalibrationMatrixs(0);
    // With no views collected there is nothing to calculate from, and undistorting then reports 0.
    EXPECT_FALSE(Exp_CameraCalibrationCalculateMatrix(kW, kH, 0));
    Frame blank(kW, kH, 255);
    EXPECT_EQ(Exp_CameraCalibrationUndistort(blank.w, blank.h, blank.data(), 0, true), 0);

    // A fresh or reset slot looks for circles: a chessboard is not found, and nothing is counted.
    Frame board = Chessboard(7, 5);
    EXPECT_FALSE(Exp_CameraCalibrationCollectData(board.w, board.h, board.data(), 0, 7, 5));
    Status s = GetStatus(0);
    // A failed search still claims the slot, though it adds no view.
    EXPECT_TRUE(s.inUse);
    EXPECT_EQ(s.successCount, 0);
    EXPECT_FALSE(Exp_CameraCalibrationCalculateMatrix(kW, kH, 0));

    cv::Vec3d rvec, tvec;
    Pose(0.1, 0.0, 0.0, 14, rvec, tvec);
    Frame view = CircleGridView(rvec, tvec);
    // Taken before the call, which draws into the view's own pixels.
    const Frame before = view;
    ASSERT_TRUE(Exp_CameraCalibrationCollectData(view.w, view.h, view.data(), 0, kColumns, kRows));
    EXPECT_NE(view.px, before.px); // the found grid is drawn in
    EXPECT_EQ(GetStatus(0).successCount, 1);

    Exp_ResetCameraCalibrationMatrixs(0);
    s = GetStatus(0);
    EXPECT_FALSE(s.inUse);
    EXPECT_EQ(s.successCount, 0);
    // Drawn anew because the first view now carries the found grid's marks.
    Frame again = CircleGridView(rvec, tvec);
    ASSERT_TRUE(Exp_CameraCalibrationCollectData(again.w, again.h, again.data(), 0, kColumns, kRows));
    EXPECT_EQ(GetStatus(0).successCount, 1);
    Exp_ResetCameraCalibrationMatrixs(0);
}

TEST(CameraCalibration, SetThenGetReturnsTheSameFloatsAndACollectUsesTheChessboard) {
    // Camera 1's slot has never collected, so it keeps the chessboard mode of a fresh slot.
    const float camera[9] = {612.25f, 0, 321.5f, 0, 610.125f, 239.75f, 0, 0, 1};
    const float newCamera[9] = {600.5f, 0, 318.25f, 0, 598.0f, 241.0f, 0, 0, 1};
    const float distortion[5] = {-0.123f, 0.0456f, 0.00078f, -0.00091f, 0.0012f};
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(1, camera, newCamera, distortion));
    Status s = GetStatus(1);
    EXPECT_TRUE(s.inUse);
    EXPECT_TRUE(s.calibrated);
    float c[9], n[9], d[5];
    ASSERT_TRUE(Exp_GetCameraCalibrationMatrixs(1, c, n, d));
    // Exact comparison is right here: a float survives being stored as a float or a double and
    // read back unchanged.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(c[i], camera[i]);
        EXPECT_EQ(n[i], newCamera[i]);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d[i], distortion[i]);

    Frame board = Chessboard(7, 5);
    // Setting matrices neither counts as a view nor switches the slot to circles, so the count
    // goes from nothing to 1.
    EXPECT_TRUE(Exp_CameraCalibrationCollectData(board.w, board.h, board.data(), 1, 7, 5));
    EXPECT_EQ(GetStatus(1).successCount, 1);

    Frame view(kW, kH);
    // The ring gives the undistortion something visible to move; a uniform frame could come out
    // looking the same.
    cv::circle(view.mat(), {320, 240}, 150, cv::Scalar::all(255), 3);
    const Frame before = view;
    // Matrices set by hand are enough; no calculation has run for this slot.
    EXPECT_EQ(Exp_CameraCalibrationUndistort(view.w, view.h, view.data(), 1, true), 1);
    EXPECT_NE(view.px, before.px);

    Exp_ResetCameraCalibrationMatrixs(1);
    s = GetStatus(1);
    EXPECT_FALSE(s.inUse);
    EXPECT_FALSE(s.calibrated);
    // After a reset the call fails instead of handing out old matrices.
    EXPECT_FALSE(Exp_GetCameraCalibrationMatrixs(1, c, n, d));
}

TEST(CameraCalibration, CameraIndexOutsideTheTwoSlotsIsRefused) {
    // The slots are 0 and 1, so 2 and -1 are the nearest wrong indices on either side. One array
    // can stand for both matrices because the calls are refused.
    float m[9], d[5];
    EXPECT_FALSE(Exp_GetCameraCalibrationMatrixs(2, m, m, d));
    EXPECT_FALSE(Exp_SetCameraCalibrationMatrixs(-1, m, m, d));
    EXPECT_FALSE(Exp_CameraCalibrationCalculateMatrix(kW, kH, 2));
}

} // namespace
