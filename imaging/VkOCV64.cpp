// libVkOCV64.so itself: the exports, each handed to the function of the same name in the engine
// module beside it, which holds the OpenCV work and is loaded with the first call: a program
// linking the library maps OpenCV (some ten shared libraries) only once it processes an image.
#include "imaging/VkOCV64.h"

#include "platform/InstalledLibrary.h"
#include "platform/LogSink.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace {

// The engine beside this library. Its full path, not the bare name: a name is looked up on the
// library path of the caller of dlopen, which is the sanitizer's runtime in a sanitized build.
std::string EnginePath() {
    // Asking for the address of a function with internal linkage makes dladdr report the file
    // holding this very copy of the code, so the engine is sought beside this library and not
    // beside the program using it. dladdr returns 0 on failure, unlike most C library calls; the
    // bare module name is then the fallback.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&EnginePath), &info) == 0 || info.dli_fname == nullptr)
        return VKOCV64_ENGINE_MODULE;
    // With a library at /opt/app/libVkOCV64.so the parent path is /opt/app, and the module name is
    // appended to that. A dli_fname without any directory gives an empty parent, so the result is
    // again the bare module name.
    return (std::filesystem::path(info.dli_fname).parent_path() / VKOCV64_ENGINE_MODULE).string();
}

// Loaded once for the process and never closed; null when it cannot be (said once on the log).
void* Engine() {
    // The initialiser of a function-local static runs once, and threads arriving meanwhile wait
    // for it, so concurrent first calls to different exports still make a single load attempt.
    static void* const engine = [] {
        std::string error;
        // The string from EnginePath() is a temporary that lives until the end of this full
        // statement, which keeps the c_str() pointer valid for the whole call.
        void* handle = platform::OpenInstalledLibrary(EnginePath().c_str(), error);
        if (handle == nullptr) {
            const std::string line = "Image library engine not loaded: " + error + "\r\n";
            platform::LogSinkSend("VK2kRAS", line.data(), line.size());
        }
        // A null is stored just like a real handle: after one failed load there is no further
        // attempt in this process, which is also why the log line appears once.
        return handle;
    }();
    return engine;
}

// The engine's function `name`, typed as the export `F`; null without the engine.
template <typename F> F EngineFunction(F, const char* name) {
    // The unnamed first parameter serves only to deduce F and its value is never used. Starting
    // from null matters because the lookup below is skipped without an engine, and the exports
    // test for exactly that null.
    F function = nullptr;
    if (void* engine = Engine())
        platform::TakeFunction(engine, name, function);
    return function;
}

} // namespace

// Looked up once per export.
#define VK_ENGINE_FUNCTION(name) static const auto engine = EngineFunction(&name, #name)

extern "C" {

int Exp_AddImagesRGB(int w, int h, uint8_t* dst, const uint8_t* src, void* ignored, double alpha, int flags,
                     double canny1, double canny2) {
    // The macro passes this export's own address for its type alone, and its name as the symbol to
    // find. Because the exports are extern "C", the symbol is the plain name, so renaming or
    // retyping one here needs the same change in the engine module.
    VK_ENGINE_FUNCTION(Exp_AddImagesRGB);
    // The pointer is fixed by the first call, null included, so without the engine this export
    // keeps returning 0 for the life of the process.
    return engine != nullptr ? engine(w, h, dst, src, ignored, alpha, flags, canny1, canny2) : 0;
}

bool Exp_BackgroundSubtractorApply(BackgroundSubtractorHandle* handle, int w, int h, uint8_t* img,
                                   double learningRate) {
    VK_ENGINE_FUNCTION(Exp_BackgroundSubtractorApply);
    return engine != nullptr ? engine(handle, w, h, img, learningRate) : false;
}

bool Exp_CalcImageOffsetRGB(int w, int h, const uint8_t* img0, const uint8_t* img1, double* angle, double* x,
                            double* y, double* scale, double* response) {
    VK_ENGINE_FUNCTION(Exp_CalcImageOffsetRGB);
    // Without the engine none of the output pointers is written, so callers must look at the
    // result before reading angle, x, y, scale or response.
    return engine != nullptr ? engine(w, h, img0, img1, angle, x, y, scale, response) : false;
}

bool Exp_CameraCalibrationCalculateMatrix(int w, int h, int camera) {
    VK_ENGINE_FUNCTION(Exp_CameraCalibrationCalculateMatrix);
    return engine != nullptr ? engine(w, h, camera) : false;
}

bool Exp_CameraCalibrationCollectData(int w, int h, uint8_t* img, int camera, int columns, int rows) {
    VK_ENGINE_FUNCTION(Exp_CameraCalibrationCollectData);
    return engine != nullptr ? engine(w, h, img, camera, columns, rows) : false;
}

int Exp_CameraCalibrationUndistort(int w, int h, uint8_t* img, int camera, bool useNewCameraMatrix) {
    VK_ENGINE_FUNCTION(Exp_CameraCalibrationUndistort);
    // The 0 given without the engine matches the header's value for an untouched buffer. A
    // successful 640 x 480 call would return 640*480*3 = 921600 instead.
    return engine != nullptr ? engine(w, h, img, camera, useNewCameraMatrix) : 0;
}

void Exp_CloseBackgroundSubtractor(BackgroundSubtractorHandle* handle) {
    VK_ENGINE_FUNCTION(Exp_CloseBackgroundSubtractor);
    // There is no return value to signal a missing engine; the handle is then simply left as it
    // was.
    if (engine != nullptr)
        engine(handle);
}

int Exp_CompareImagesDiffRGB(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1,
                             double* angle, double* x, double* y, double* scale, double* score) {
    VK_ENGINE_FUNCTION(Exp_CompareImagesDiffRGB);
    return engine != nullptr ? engine(w0, h0, img0, w1, h1, img1, angle, x, y, scale, score) : 0;
}

int Exp_CompareImagesRGB(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1,
                         double* angle, double* x, double* y, double* scale, double* score,
                         const CompareWindow* window) {
    VK_ENGINE_FUNCTION(Exp_CompareImagesRGB);
    // The window pointer is passed on unchecked, as are all arguments of these exports; any
    // validation belongs to the engine.
    return engine != nullptr ? engine(w0, h0, img0, w1, h1, img1, angle, x, y, scale, score, window) : 0;
}

int Exp_CompareImagesRGB_Old2(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1,
                              double* angle, double* x, double* y, double* scale, double* score) {
    VK_ENGINE_FUNCTION(Exp_CompareImagesRGB_Old2);
    return engine != nullptr ? engine(w0, h0, img0, w1, h1, img1, angle, x, y, scale, score) : 0;
}

bool Exp_CopyBitmapObjectRGB(int* w, int* h, uint8_t* img, const ObjectBox* box) {
    VK_ENGINE_FUNCTION(Exp_CopyBitmapObjectRGB);
    // Width and height travel as pointers, and both keep the caller's values when there is no
    // engine.
    return engine != nullptr ? engine(w, h, img, box) : false;
}

bool Exp_CopyBitmapObjectRGB_OLD(int* w, int* h, uint8_t* img, const ObjectBox* box) {
    VK_ENGINE_FUNCTION(Exp_CopyBitmapObjectRGB_OLD);
    return engine != nullptr ? engine(w, h, img, box) : false;
}

bool Exp_CreateBackgroundSubtractor(int type, int history, double threshold, bool detectShadows,
                                    BackgroundSubtractorHandle* handle) {
    VK_ENGINE_FUNCTION(Exp_CreateBackgroundSubtractor);
    // On the path without an engine the handle is not filled in, so its fields hold whatever the
    // caller put there.
    return engine != nullptr ? engine(type, history, threshold, detectShadows, handle) : false;
}

bool Exp_DetectObjectsContoursRGB(int w, int h, uint8_t* img, ContourDetectParams* params, void* ignored,
                                  DetectedObjectList* list, uint64_t* reserved) {
    VK_ENGINE_FUNCTION(Exp_DetectObjectsContoursRGB);
    // When this returns false for lack of an engine, count and items in the list have not been
    // set.
    return engine != nullptr ? engine(w, h, img, params, ignored, list, reserved) : false;
}

void Exp_FreeDOCS(DetectedObjectList* list) {
    VK_ENGINE_FUNCTION(Exp_FreeDOCS);
    // Skipping the call leaks nothing: items are allocated by the engine, which is never unloaded,
    // so a list that holds some implies that the engine is present.
    if (engine != nullptr)
        engine(list);
}

bool Exp_GetCameraCalibrationMatrixs(int camera, float cameraMatrix[9], float newCameraMatrix[9],
                                     float distortion[5]) {
    VK_ENGINE_FUNCTION(Exp_GetCameraCalibrationMatrixs);
    // Array parameters are plain pointers in C++, so the sizes 9, 9 and 5 are not enforced by the
    // compiler; the caller has to provide that much room.
    return engine != nullptr ? engine(camera, cameraMatrix, newCameraMatrix, distortion) : false;
}

bool Exp_GetCameraCalibrationStatus(int camera, bool* inUse, bool* calibrated, int* successCount) {
    VK_ENGINE_FUNCTION(Exp_GetCameraCalibrationStatus);
    return engine != nullptr ? engine(camera, inUse, calibrated, successCount) : false;
}

bool Exp_GetVkOpenCVBuildInfo(char* buffer, int maxLength) {
    VK_ENGINE_FUNCTION(Exp_GetVkOpenCVBuildInfo);
    // The buffer gets no terminating zero when the engine is absent, so it must not be read as a
    // string after false.
    return engine != nullptr ? engine(buffer, maxLength) : false;
}

int Exp_RemoveBackgroundRGB(int w, int h, uint8_t* img, const uint8_t* background, int blurSize,
                            int threshold) {
    VK_ENGINE_FUNCTION(Exp_RemoveBackgroundRGB);
    return engine != nullptr ? engine(w, h, img, background, blurSize, threshold) : 0;
}

bool Exp_ResetCameraCalibrationMatrixs(int camera) {
    VK_ENGINE_FUNCTION(Exp_ResetCameraCalibrationMatrixs);
    return engine != nullptr ? engine(camera) : false;
}

int Exp_RotateImageRGB(int w, int h, uint8_t* img, double angleDeg, double scale, double cx, double cy) {
    VK_ENGINE_FUNCTION(Exp_RotateImageRGB);
    return engine != nullptr ? engine(w, h, img, angleDeg, scale, cx, cy) : 0;
}

int Exp_RotateScreenRGB(int camera, int w, int h, uint8_t* img, double angleDeg, double scale) {
    VK_ENGINE_FUNCTION(Exp_RotateScreenRGB);
    return engine != nullptr ? engine(camera, w, h, img, angleDeg, scale) : 0;
}

bool Exp_SetCameraCalibrationMatrixs(int camera, const float cameraMatrix[9], const float newCameraMatrix[9],
                                     const float distortion[5]) {
    VK_ENGINE_FUNCTION(Exp_SetCameraCalibrationMatrixs);
    return engine != nullptr ? engine(camera, cameraMatrix, newCameraMatrix, distortion) : false;
}

int Exp_getInverseMatrix() {
    VK_ENGINE_FUNCTION(Exp_getInverseMatrix);
    return engine != nullptr ? engine() : 0;
}

int Exp_getPerspectiveTransform(const float src[8], const float dst[8], float out[9]) {
    VK_ENGINE_FUNCTION(Exp_getPerspectiveTransform);
    // The caller supplies 8 floats in each of src and dst and room for 9 in out, which stays
    // unwritten without the engine.
    return engine != nullptr ? engine(src, dst, out) : 0;
}

bool Exp_setUseOptimized(int on) {
    VK_ENGINE_FUNCTION(Exp_setUseOptimized);
    // Even this plain switch loads the engine if it is the first export called.
    return engine != nullptr ? engine(on) : false;
}

} // extern "C"
