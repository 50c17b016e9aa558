// Exports of the image library on a 1920 x 1080 frame, each next to the plain OpenCV call it wraps.
#include "imaging/VkOCV64.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstdint>
#include <vector>

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// A frame with texture and a few bright objects on a dark ground.
const cv::Mat& Scene() {
    // Built once, on first use, and shared by const reference; benchmarks that need a writable
    // frame take a copy through Buffer.
    static const cv::Mat scene = [] {
        cv::Mat noise(kH, kW, CV_8UC3);
        // The fixed seed gives the same noise on each run. The upper bound is exclusive, so values
        // lie from 0 to 59 and stay far below the 230 of the rectangles.
        cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 60);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
        for (int i = 0; i < 12; ++i)
            cv::rectangle(noise, cv::Rect(100 + i * 140, 200 + (i % 3) * 200, 80, 40), cv::Scalar::all(230),
                          cv::FILLED);
        return noise;
    }();
    return scene;
}

// Owns a private copy of the scene, so one benchmark's writes cannot reach another's input. mat()
// wraps the same memory without copying: what is drawn into it is seen through data(), and it is
// valid only while px keeps its storage.
struct Buffer {
    std::vector<uint8_t> px;
    Buffer() : px(Scene().datastart, Scene().dataend) {}
    uint8_t* data() { return px.data(); }
    cv::Mat mat() { return cv::Mat(kH, kW, CV_8UC3, px.data()); }
};

// Row by row: a focal length of 1500 pixels and the principal point at 960, 540, the middle of the
// frame.
const float kCamera[9] = {1500, 0, 960, 0, 1500, 540, 0, 0, 1};
// In OpenCV's order k1, k2, p1, p2, k3; only the two radial terms k1 and k2 are set.
const float kDistortion[5] = {-0.1f, 0.02f, 0, 0, 0};

void BM_RotateScreenRGB(benchmark::State& state) {
    Buffer b;
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_RotateScreenRGB(0, kW, kH, b.data(), 1.5, 1.0));
}
void BM_cv_warpAffine(benchmark::State& state) {
    Buffer b;
    // The matrix is made before the loop, so only the warp is timed; out is allocated in the first
    // iteration and reused after that.
    const cv::Mat M = cv::getRotationMatrix2D(cv::Point2f(kW / 2.f, kH / 2.f), 1.5, 1.0);
    cv::Mat out;
    for (auto _ : state)
        cv::warpAffine(b.mat(), out, M, b.mat().size());
}
void BM_RotateImageRGB(benchmark::State& state) {
    Buffer b;
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_RotateImageRGB(kW, kH, b.data(), 1.5, 1.0, 900, 500));
}
void BM_AddImagesRGB(benchmark::State& state) {
    Buffer dst, src;
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_AddImagesRGB(kW, kH, dst.data(), src.data(), nullptr, 0.5, 0, 200, 100));
}
void BM_cv_addWeighted(benchmark::State& state) {
    Buffer dst, src;
    cv::Mat out;
    for (auto _ : state)
        cv::addWeighted(dst.mat(), 0.5, src.mat(), 0.5, 0, out);
}
void BM_CompareImagesRGB(benchmark::State& state) {
    // Both buffers start as copies of the same scene, so the comparison begins with equal images.
    Buffer a, b;
    const CompareWindow window{84, 44, 0};
    double v[5];
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_CompareImagesRGB(kW, kH, a.data(), kW, kH, b.data(), &v[0], &v[1], &v[2],
                                                      &v[3], &v[4], &window));
}
void BM_cv_matchTemplate(benchmark::State& state) {
    Buffer a;
    cv::Mat grey, result;
    // The grey conversion and the template stay outside the loop, so the figure covers the
    // matching alone.
    cv::cvtColor(a.mat(), grey, cv::COLOR_BGR2GRAY);
    const cv::Mat templ = grey(cv::Rect(kW / 2 - 40, kH / 2 - 20, 80, 40)).clone();
    for (auto _ : state)
        cv::matchTemplate(grey, templ, result, cv::TM_CCORR_NORMED);
}
void BM_CompareImagesDiffRGB(benchmark::State& state) {
    Buffer a, b;
    double v[5];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Exp_CompareImagesDiffRGB(kW, kH, a.data(), kW, kH, b.data(), &v[0], &v[1], &v[2], &v[3], &v[4]));
}
void BM_cv_absdiff(benchmark::State& state) {
    Buffer a, b;
    cv::Mat d;
    for (auto _ : state) {
        cv::absdiff(a.mat(), b.mat(), d);
        benchmark::DoNotOptimize(cv::sum(d));
    }
}
void BM_CompareImagesRGB_Old2(benchmark::State& state) {
    Buffer a, b;
    double v[5];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Exp_CompareImagesRGB_Old2(kW, kH, a.data(), kW, kH, b.data(), &v[0], &v[1], &v[2], &v[3], &v[4]));
}
void BM_CalcImageOffsetRGB(benchmark::State& state) {
    Buffer a, b;
    double v[5];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Exp_CalcImageOffsetRGB(kW, kH, a.data(), b.data(), &v[0], &v[1], &v[2], &v[3], &v[4]));
}
void BM_cv_phaseCorrelate(benchmark::State& state) {
    Buffer a;
    cv::Mat grey, f;
    cv::cvtColor(a.mat(), grey, cv::COLOR_BGR2GRAY);
    // phaseCorrelate needs single-channel floating-point input. The image is compared with itself,
    // so the expected shift is zero.
    grey.convertTo(f, CV_32F);
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::phaseCorrelate(f, f));
}

// Fields not named here stay zero. The threshold of 128 parts the noise, below 60, from the
// rectangles at 230; an 80 x 40 rectangle, with an area near 3200 and a perimeter near 240, lies
// above both minimum limits.
ContourDetectParams DetectParams() {
    ContourDetectParams p{};
    p.threshold = 128;
    p.maxValue = 255;
    p.minArea = 100;
    p.maxArea = 1e9;
    p.sideAMax = 1e6;
    p.sideBMax = 1e6;
    p.minPerimeter = 40;
    p.removeNested = 1;
    return p;
}
void BM_DetectObjectsContoursRGB(benchmark::State& state) {
    Buffer b;
    DetectedObjectList list{};
    uint64_t reserved = 0;
    for (auto _ : state) {
        ContourDetectParams p = DetectParams();
        benchmark::DoNotOptimize(
            Exp_DetectObjectsContoursRGB(kW, kH, b.data(), &p, nullptr, &list, &reserved));
    }
    Exp_FreeDOCS(&list);
}
// Conversion, thresholding and contour search are all timed, since each iteration starts again
// from the colour frame. The threshold is the same 128 that DetectParams uses.
void BM_cv_findContours(benchmark::State& state) {
    Buffer b;
    cv::Mat grey, bw;
    std::vector<std::vector<cv::Point>> contours;
    for (auto _ : state) {
        cv::cvtColor(b.mat(), grey, cv::COLOR_RGB2GRAY);
        cv::threshold(grey, bw, 128, 255, cv::THRESH_BINARY);
        cv::findContours(bw, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    }
}
void BM_FreeDOCS(benchmark::State& state) {
    Buffer b;
    for (auto _ : state) {
        // Detection runs with the clock stopped: it is needed to give each free a newly filled
        // list, but only the free is measured.
        state.PauseTiming();
        DetectedObjectList list{};
        uint64_t reserved = 0;
        ContourDetectParams p = DetectParams();
        Exp_DetectObjectsContoursRGB(kW, kH, b.data(), &p, nullptr, &list, &reserved);
        state.ResumeTiming();
        Exp_FreeDOCS(&list);
    }
}

void BM_CreateBackgroundSubtractor(benchmark::State& state) {
    BackgroundSubtractorHandle handle{};
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_CreateBackgroundSubtractor(1, 50, 64.0, true, &handle));
    Exp_CloseBackgroundSubtractor(&handle);
}
// One handle serves all iterations and is closed after the loop. The frame is renewed with the
// clock stopped, so making its copy is not timed.
void BM_BackgroundSubtractorApply(benchmark::State& state) {
    BackgroundSubtractorHandle handle{};
    Exp_CreateBackgroundSubtractor(1, 50, 64.0, true, &handle);
    for (auto _ : state) {
        state.PauseTiming();
        Buffer b;
        state.ResumeTiming();
        benchmark::DoNotOptimize(Exp_BackgroundSubtractorApply(&handle, kW, kH, b.data(), -1));
    }
    Exp_CloseBackgroundSubtractor(&handle);
}
void BM_cv_MOG2_apply(benchmark::State& state) {
    // The same 50, 64.0 and true that the export above is given; here they are history length,
    // variance threshold and shadow detection. The mask goes to its own Mat, so the frame needs no
    // renewal, and a learning rate of -1 leaves the choice to OpenCV.
    const cv::Ptr<cv::BackgroundSubtractor> mog = cv::createBackgroundSubtractorMOG2(50, 64.0, true);
    Buffer b;
    cv::Mat mask;
    for (auto _ : state)
        mog->apply(b.mat(), mask, -1);
}
void BM_CloseBackgroundSubtractor(benchmark::State& state) {
    for (auto _ : state) {
        // Each close needs a handle that has been created, so one is made per iteration outside
        // the timing.
        state.PauseTiming();
        BackgroundSubtractorHandle handle{};
        Exp_CreateBackgroundSubtractor(1, 50, 64.0, true, &handle);
        state.ResumeTiming();
        Exp_CloseBackgroundSubtractor(&handle);
    }
}
void BM_RemoveBackgroundRGB(benchmark::State& state) {
    Buffer img, background;
    // The background equals the image except for this blackened 400 x 300 corner, so the two
    // differ only there.
    background.mat()(cv::Rect(0, 0, 400, 300)).setTo(cv::Scalar::all(0));
    for (auto _ : state) {
        state.PauseTiming();
        img = Buffer();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Exp_RemoveBackgroundRGB(kW, kH, img.data(), background.data(), 5, 10));
    }
}

// Dark circles of a 11 x 5 grid on white, seen straight on.
Buffer CircleGrid() {
    Buffer b;
    b.mat().setTo(cv::Scalar::all(255));
    // The centres run from 460 to 1460 across and from 340 to 740 down, which puts the grid's
    // middle at 960, 540. With radius 25 and spacing 100, about 50 pixels of white remain between
    // neighbours.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 11; ++c)
            cv::circle(b.mat(), cv::Point(460 + c * 100, 340 + r * 100), 25, cv::Scalar::all(0), cv::FILLED);
    return b;
}
void BM_CameraCalibrationCollectData(benchmark::State& state) {
    const Buffer grid = CircleGrid();
    for (auto _ : state) {
        state.PauseTiming();
        Buffer b = grid;
        // Resetting slot 0 before each call keeps views from piling up, so each iteration starts
        // from the same state.
        Exp_ResetCameraCalibrationMatrixs(0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Exp_CameraCalibrationCollectData(kW, kH, b.data(), 0, 11, 5));
    }
}
void BM_cv_findCirclesGrid(benchmark::State& state) {
    Buffer grid = CircleGrid();
    cv::Mat grey;
    std::vector<cv::Point2f> centres;
    for (auto _ : state) {
        cv::cvtColor(grid.mat(), grey, cv::COLOR_BGR2GRAY);
        benchmark::DoNotOptimize(
            cv::findCirclesGrid(grey, cv::Size(11, 5), centres, cv::CALIB_CB_SYMMETRIC_GRID));
    }
}
void BM_CameraCalibrationCalculateMatrix(benchmark::State& state) {
    const Buffer grid = CircleGrid();
    Exp_ResetCameraCalibrationMatrixs(0);
    // Three views, turned by 0, 10 and 20 degrees and scaled to 1.0, 0.95 and 0.9, so the
    // calibration does not get the same picture three times.
    for (int i = 0; i < 3; ++i) {
        Buffer b = grid;
        cv::Mat view = b.mat();
        // warpAffine cannot work in place, hence the clone as source. view already has the
        // result's size and type, so OpenCV writes into b's own pixels, which data() then passes
        // on. The white border keeps uncovered corners the colour of the ground.
        cv::warpAffine(view.clone(), view,
                       cv::getRotationMatrix2D(cv::Point2f(960, 540), i * 10.0, 1.0 - 0.05 * i), view.size(),
                       cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        Exp_CameraCalibrationCollectData(kW, kH, b.data(), 0, 11, 5);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_CameraCalibrationCalculateMatrix(kW, kH, 0));
    // The calibration state outlives the benchmark under its index, so it is cleared for others
    // that use slot 0 later.
    Exp_ResetCameraCalibrationMatrixs(0);
}
void BM_CameraCalibrationUndistort(benchmark::State& state) {
    Exp_SetCameraCalibrationMatrixs(0, kCamera, kCamera, kDistortion);
    Buffer b;
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_CameraCalibrationUndistort(kW, kH, b.data(), 0, true));
    Exp_ResetCameraCalibrationMatrixs(0);
}
void BM_cv_undistort(benchmark::State& state) {
    // The values of kCamera and kDistortion as doubles. K is also passed as the new camera matrix,
    // so the output keeps the same focal length and centre.
    const cv::Mat K = (cv::Mat_<double>(3, 3) << 1500, 0, 960, 0, 1500, 540, 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 5) << -0.1, 0.02, 0, 0, 0);
    Buffer b;
    cv::Mat out;
    for (auto _ : state)
        cv::undistort(b.mat(), out, K, D, K);
}
// Slot 1 keeps this apart from the benchmarks that use slot 0. The four calls are timed as one
// round that ends with the slot reset.
void BM_SetGetResetCalibration(benchmark::State& state) {
    float k[9], n[9], d[5];
    bool inUse, calibrated;
    int count;
    for (auto _ : state) {
        Exp_SetCameraCalibrationMatrixs(1, kCamera, kCamera, kDistortion);
        Exp_GetCameraCalibrationMatrixs(1, k, n, d);
        Exp_GetCameraCalibrationStatus(1, &inUse, &calibrated, &count);
        Exp_ResetCameraCalibrationMatrixs(1);
    }
}

ObjectBox CutBox() {
    return ObjectBox{12.0, 80.0, 40.0, 960.0, 540.0};
}
using CutOut = bool (*)(int*, int*, uint8_t*, const ObjectBox*);
void RunCutOut(benchmark::State& state, CutOut cut) {
    // The caller's buffer holds max(w, h)^2 pixels.
    std::vector<uint8_t> big(static_cast<std::size_t>(kW) * kW * 3);
    const ObjectBox box = CutBox();
    for (auto _ : state) {
        state.PauseTiming();
        // The frame fills the first 6220800 of the buffer's 11059200 bytes. Pixels and size are
        // both restored each time because the call gets them by address and may change them.
        std::copy(Scene().datastart, Scene().dataend, big.begin());
        int w = kW, h = kH;
        state.ResumeTiming();
        benchmark::DoNotOptimize(cut(&w, &h, big.data(), &box));
    }
}
void BM_CopyBitmapObjectRGB(benchmark::State& state) {
    RunCutOut(state, Exp_CopyBitmapObjectRGB);
}
void BM_CopyBitmapObjectRGB_OLD(benchmark::State& state) {
    RunCutOut(state, Exp_CopyBitmapObjectRGB_OLD);
}
void BM_getPerspectiveTransform(benchmark::State& state) {
    const float src[8] = {0, 0, 1920, 0, 1920, 1080, 0, 1080};
    const float dst[8] = {10, 20, 1900, 5, 1910, 1070, 0, 1060};
    float out[9];
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_getPerspectiveTransform(src, dst, out));
}
void BM_cv_getPerspectiveTransform(benchmark::State& state) {
    const cv::Point2f src[4] = {{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}};
    const cv::Point2f dst[4] = {{10, 20}, {1900, 5}, {1910, 1070}, {0, 1060}};
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::getPerspectiveTransform(src, dst));
}
void BM_GetVkOpenCVBuildInfo(benchmark::State& state) {
    // The characters start as zero and the call is told one less than the size, so a text of 1023
    // characters would still end in a zero.
    std::vector<char> buffer(1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(Exp_GetVkOpenCVBuildInfo(buffer.data(), 1023));
}
void BM_setUseOptimizedAndInverse(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Exp_setUseOptimized(1));
        benchmark::DoNotOptimize(Exp_getInverseMatrix());
    }
}

} // namespace

// Benchmarks run and report in the order registered here, so an export stands beside its plain
// OpenCV counterpart where there is one.
BENCHMARK(BM_RotateScreenRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_warpAffine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateImageRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddImagesRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_addWeighted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareImagesRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_matchTemplate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareImagesDiffRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_absdiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareImagesRGB_Old2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcImageOffsetRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_phaseCorrelate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectObjectsContoursRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_findContours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeDOCS);
BENCHMARK(BM_CreateBackgroundSubtractor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackgroundSubtractorApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_MOG2_apply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseBackgroundSubtractor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveBackgroundRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraCalibrationCollectData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_findCirclesGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraCalibrationCalculateMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraCalibrationUndistort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_undistort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetGetResetCalibration)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyBitmapObjectRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBitmapObjectRGB_OLD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getPerspectiveTransform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cv_getPerspectiveTransform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetVkOpenCVBuildInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_setUseOptimizedAndInverse);
