// Lens calibration slots, one per camera: collect pattern views, calibrate, undistort, get/set.
#include "imaging/ImageLib.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cfloat>
#include <vector>

namespace imaging {

namespace {

// Collects views of a calibration pattern for a camera, solves for its lens model and uses that to
// undistort frames. CollectData pairs the points found in a frame with points of an ideal grid,
// CalculateMatrix turns the stored pairs into matrices, and the undistort and get functions read
// those. Setting the matrices directly replaces the first two steps. The state lives in global
// slots whose flags inUse and calibrated decide which calls are accepted, and a reset starts the
// cycle again.
constexpr int kChessboard = 0;
constexpr int kCircleGrid = 1;

struct CameraCalibrationSlot {
    bool inUse = false;
    bool calibrated = false;
    // Views stored since the slot was claimed; CalculateMatrix is refused while this is below 1.
    int32_t successCount = 0;
    // Entry i here and entry i of imagePoints describe the same view and hold equally many points,
    // as calibrateCamera demands. Push to both or to neither.
    std::vector<std::vector<cv::Point3f>> objectPoints;
    std::vector<std::vector<cv::Point2f>> imagePoints;
    cv::Mat cameraMatrix;
    cv::Mat distCoeffs;
    std::vector<cv::Mat> rotationVectors;
    std::vector<cv::Mat> translationVectors;
    // The reprojection error returned by calibrateCamera; setting matrices from outside leaves it
    // as it was.
    double rms = 0.0;
    cv::Mat newCameraMatrix;
    int32_t patternMode = kChessboard;
};

std::array<CameraCalibrationSlot, 2> g_slots;
// Shared by both cameras and overwritten by each CollectData call, so the initial value lasts
// until the first one.
cv::Size g_patternSize(11, 5);

// Null for a camera other than 0 or 1, so callers have to test the result before using it.
CameraCalibrationSlot* Slot(int camera) {
    return camera == 0 || camera == 1 ? &g_slots[static_cast<std::size_t>(camera)] : nullptr;
}

// The unsigned subtraction survives a wrap of the 32-bit counter: from 0xFFFFFFF0 to 0x10 gives 32
// ms.
int ElapsedMs(uint32_t t0) {
    return static_cast<int>(TickMs() - t0);
}

// The ideal pattern, flat at z = 0 and with a spacing of 1, so translations come out in grid
// steps. The points run row by row to match the order of the detected ones: 11 x 5 gives 55 points
// from (0,0) to (10,4).
std::vector<cv::Point3f> ModelPoints(cv::Size pattern) {
    std::vector<cv::Point3f> points;
    points.reserve(static_cast<std::size_t>(pattern.area()));
    for (int r = 0; r < pattern.height; ++r)
        for (int c = 0; c < pattern.width; ++c)
            points.emplace_back(static_cast<float>(c), static_cast<float>(r), 0.0f);
    return points;
}

// The per-view vectors as one matrix, a row per view, for the log.
cv::Mat StackRows(const std::vector<cv::Mat>& vectors) {
    cv::Mat out;
    for (const cv::Mat& v : vectors) {
        cv::Mat row;
        // Flattened to one row first, otherwise the column vectors of the views would stack into
        // one long column.
        v.reshape(1, 1).convertTo(row, CV_64F);
        out.push_back(row);
    }
    return out;
}

// Copies a matrix of `count` values into floats; false (nothing copied) for another size.
bool CopyOut(const cv::Mat& m, float* out, int count) {
    // Channels count as values too, so the test holds for any layout of the matrix.
    if (static_cast<int>(m.total() * m.channels()) != count || !out)
        return false;
    cv::Mat d;
    // Converted before the loop because at<double> needs 64-bit elements, whatever type the source
    // has.
    m.convertTo(d, CV_64F);
    d = d.reshape(1, 1);
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(d.at<double>(0, i));
    return true;
}

// Reads rows * cols floats in row order: with 3 columns, value 5 lands in row 1, column 2.
cv::Mat FromFloats(const float* values, int rows, int cols) {
    cv::Mat m(rows, cols, CV_64F);
    for (int i = 0; i < rows * cols; ++i)
        m.at<double>(i / cols, i % cols) = values[i];
    return m;
}

// Adds one view to the slot if the whole pattern is found. A failed search leaves the stored views
// and the image as they were, so the caller can simply try the next frame.
bool CollectData(int w, int h, uint8_t* img, CameraCalibrationSlot& slot, int camera, int columns, int rows) {
    const uint32_t t0 = TickMs();
    // The first view claims the slot and chooses the circle grid; later views keep the mode, so
    // the views of one run share a pattern type.
    if (!slot.inUse) {
        slot.successCount = 0;
        slot.inUse = true;
        slot.calibrated = false;
        slot.patternMode = kCircleGrid;
    }
    cv::Mat frame = WrapImage(w, h, img);
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    ImageLibLog("T2 %ims\r\n", ElapsedMs(t0));
    g_patternSize = cv::Size(columns, rows);

    std::vector<cv::Point2f> corners;
    bool found;
    if (slot.patternMode == kChessboard) {
        // The fast check gives up early on frames that show no board, which keeps a failed search
        // short.
        found = cv::findChessboardCorners(grey, g_patternSize, corners,
                                          cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK);
    } else {
        const cv::Ptr<cv::FeatureDetector> detector = cv::SimpleBlobDetector::create();
        found = cv::findCirclesGrid(grey, g_patternSize, corners, cv::CALIB_CB_SYMMETRIC_GRID, detector);
    }
    if (!found) {
        ImageLibLog("CamCal[%i].success_count = %i FAIL(%ims)\r\n", camera, slot.successCount, ElapsedMs(t0));
        return false;
    }
    // This refinement looks for the crossing of edges, which a chessboard corner has and a circle
    // centre has not.
    if (slot.patternMode == kChessboard)
        cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.001));
    // The frame wraps the caller's buffer, so the marks appear in the caller's image. Drawing
    // comes after the search and the refinement, which must see the plain picture.
    cv::drawChessboardCorners(frame, g_patternSize, corners, true);
    slot.objectPoints.push_back(ModelPoints(g_patternSize));
    // The move empties corners, so nothing after this line may rely on them.
    slot.imagePoints.push_back(std::move(corners));
    ++slot.successCount;
    ImageLibLog("CamCal[%i].success_count = %i OK(%ims)\r\n", camera, slot.successCount, ElapsedMs(t0));
    return true;
}

// Solves the lens model from the views stored so far, then derives the matrix for undistorted
// output. More views can be added afterwards and the calculation repeated.
bool CalculateMatrix(int w, int h, CameraCalibrationSlot& slot) {
    const uint32_t t0 = TickMs();
    // The frame size as (width, height): a transposed size would put the principal point and the
    // new camera matrix of a non-square frame in the wrong place.
    const cv::Size size(w, h);
    slot.rms = cv::calibrateCamera(
        slot.objectPoints, slot.imagePoints, size, slot.cameraMatrix, slot.distCoeffs, slot.rotationVectors,
        slot.translationVectors, 0,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
    ImageLibLog("calibrateCamera %ims\r\n", ElapsedMs(t0));
    // The factor 0.0 scales the view so that the undistorted image has no invalid border pixels,
    // at the cost of some of the picture's edge.
    slot.newCameraMatrix =
        cv::getOptimalNewCameraMatrix(slot.cameraMatrix, slot.distCoeffs, size, 0.0, size, nullptr, false);
    // Set after both solvers have returned: if one throws on a first run, undistort and get go on
    // refusing the slot.
    slot.calibrated = true;
    ImageLibLog("NewcalibrateCamera %ims\r\n", ElapsedMs(t0));
    ImageLibLog("rms=%f\r\n", slot.rms);
    PrintMatrixToLog("Rotation vector", StackRows(slot.rotationVectors));
    PrintMatrixToLog("Translation vector", StackRows(slot.translationVectors));
    PrintMatrixToLog("cameraMatrix", slot.cameraMatrix);
    PrintMatrixToLog("distCoeffs", slot.distCoeffs);
    PrintMatrixToLog("newCameramatrix", slot.newCameraMatrix);
    return slot.rms > 0;
}

} // namespace

} // namespace imaging

using namespace imaging;

extern "C" {

bool Exp_CameraCalibrationCollectData(int w, int h, uint8_t* img, int camera, int columns, int rows) {
    CameraCalibrationSlot* slot = Slot(camera);
    if (!slot || !ValidImage(w, h, img) || columns < 1 || rows < 1)
        return false;
    return Guarded(false, "Exp_CameraCalibrationCollectData",
                   [&] { return CollectData(w, h, img, *slot, camera, columns, rows); });
}

// The slot does not remember the frame size, so w and h must be those of the collected frames.
bool Exp_CameraCalibrationCalculateMatrix(int w, int h, int camera) {
    CameraCalibrationSlot* slot = Slot(camera);
    if (!slot || !slot->inUse || slot->successCount < 1 || w < 1 || h < 1)
        return false;
    return Guarded(false, "Exp_CameraCalibrationCalculateMatrix",
                   [&] { return CalculateMatrix(w, h, *slot); });
}

int Exp_CameraCalibrationUndistort(int w, int h, uint8_t* img, int camera, bool useNewCameraMatrix) {
    CameraCalibrationSlot* slot = Slot(camera);
    if (!slot || !slot->inUse || !slot->calibrated || !ValidImage(w, h, img))
        return 0;
    return Guarded(0, "Exp_CameraCalibrationUndistort", [&] {
        cv::Mat out;
        // The result goes to a separate matrix, as cv::undistort cannot work in place. With
        // noArray the camera matrix itself serves for the output, which keeps the original focal
        // length and centre.
        cv::undistort(WrapImage(w, h, img), out, slot->cameraMatrix, slot->distCoeffs,
                      useNewCameraMatrix ? cv::InputArray(slot->newCameraMatrix) : cv::noArray());
        return WriteBack(out, w, h, img) != 0 ? 1 : 0;
    });
}

// An unknown camera also gives true, with the outputs untouched; null outputs are skipped.
bool Exp_GetCameraCalibrationStatus(int camera, bool* inUse, bool* calibrated, int* successCount) {
    const CameraCalibrationSlot* slot = Slot(camera);
    if (!slot)
        return true;
    if (inUse)
        *inUse = slot->inUse;
    if (calibrated)
        *calibrated = slot->calibrated;
    if (successCount)
        *successCount = slot->successCount;
    return true;
}

bool Exp_GetCameraCalibrationMatrixs(int camera, float cameraMatrix[9], float newCameraMatrix[9],
                                     float distortion[5]) {
    const CameraCalibrationSlot* slot = Slot(camera);
    if (!slot || !slot->inUse || !slot->calibrated)
        return false;
    return Guarded(false, "Exp_GetCameraCalibrationMatrixs", [&] {
        bool ok = CopyOut(slot->cameraMatrix, cameraMatrix, 9);
        // CopyOut stands before "&& ok" so that it runs even when an earlier copy has failed.
        ok = CopyOut(slot->newCameraMatrix, newCameraMatrix, 9) && ok;
        ok = CopyOut(slot->distCoeffs, distortion, 5) && ok;
        PrintMatrixToLog("cameraMatrix", slot->cameraMatrix);
        PrintMatrixToLog("newCameraMatrix", slot->newCameraMatrix);
        PrintMatrixToLog("distCoeffs", slot->distCoeffs);
        return ok;
    });
}

// Makes the slot ready for undistort without a single view. The stored views and their count stay
// as they are, so CalculateMatrix still needs collected views.
bool Exp_SetCameraCalibrationMatrixs(int camera, const float cameraMatrix[9], const float newCameraMatrix[9],
                                     const float distortion[5]) {
    CameraCalibrationSlot* slot = Slot(camera);
    if (!slot || !cameraMatrix || !newCameraMatrix || !distortion)
        return false;
    return Guarded(false, "Exp_SetCameraCalibrationMatrixs", [&] {
        slot->cameraMatrix = FromFloats(cameraMatrix, 3, 3);
        slot->newCameraMatrix = FromFloats(newCameraMatrix, 3, 3);
        slot->distCoeffs = FromFloats(distortion, 1, 5);
        slot->inUse = true;
        slot->calibrated = true;
        PrintMatrixToLog("cameraMatrix", slot->cameraMatrix);
        PrintMatrixToLog("newCameraMatrix", slot->newCameraMatrix);
        PrintMatrixToLog("distCoeffs", slot->distCoeffs);
        return true;
    });
}

bool Exp_ResetCameraCalibrationMatrixs(int camera) {
    CameraCalibrationSlot* slot = Slot(camera);
    if (!slot)
        return true;
    // The views must go here, because CollectData resets just the count when it claims a slot. The
    // matrices stay in memory, but the cleared flags keep get and undistort away from them.
    slot->objectPoints.clear();
    slot->imagePoints.clear();
    slot->successCount = 0;
    slot->inUse = false;
    slot->calibrated = false;
    return true;
}

} // extern "C"
