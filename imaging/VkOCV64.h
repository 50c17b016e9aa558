#pragma once
// Public interface of the image-processing library libVkOCV64.so.
//
// Images cross the boundary as width, height and a pointer to caller-owned rows of 24-bit pixels
// (first byte blue, then green, then red), top row first, rows packed (row y starts at y*w*3).
// The library wraps the buffer without copying it; an export that makes a new image of the same
// size copies it back and returns w*h*3, otherwise it returns 0 and leaves the buffer alone.
// The only memory the library hands out is DetectedObjectList::items, released by Exp_FreeDOCS.
// Camera indexes are 0 and 1. The library takes no locks: calls on the same state must not overlap.
#include <cstdint>

#if defined(VKOCV64_BUILD)
#define VKOCV64_API __attribute__((visibility("default")))
#else
#define VKOCV64_API
#endif

extern "C" {

// Window of Exp_CompareImagesRGB.
struct CompareWindow {
    int32_t width;
    int32_t height;
    uint32_t flags; // bit 0: window turned by 90 degrees (width and height swap roles)
};

// Parameters of contour object detection, filled by the caller.
struct ContourDetectParams {
    double threshold; // < 0.5 Otsu, < 1.5 triangle, else the fixed level
    double maxValue;
    double minArea;  // inclusive
    double maxArea;  // inclusive; lowered by a call with a region of interest
    double sideAMin; // inclusive
    double sideAMax; // exclusive
    double sideBMin; // inclusive
    double sideBMax; // exclusive
    int32_t minPerimeter;
    uint8_t flags;        // bit 0: key out a green background first
    uint8_t removeNested; // non-zero: drop outlines lying inside another outline
    int32_t roiX;
    int32_t roiY;
    int32_t roiWidth; // < 1 (or roiHeight < 1): the whole frame
    int32_t roiHeight;
};

// One detected object. The library writes the first six fields and the match defaults; the
// trailing fields belong to the caller.
struct DetectedObject {
    double angle; // orientation of the long side, degrees
    double longSide;
    double shortSide;
    double centreX;
    double centreY;
    double area;
    double matchScore; // 0.0 from the library
    double matchValue; // -65536.0 from the library (no match)
    double matchExtra;
    int32_t lifetime;
    uint8_t alive;
    uint8_t candidate;
};

enum : uint32_t {
    kDrawOutlines = 1u << 0,
    kDrawRectangles = 1u << 1,
    kDrawOrientation = 1u << 2,
};

struct DetectedObjectList {
    int32_t count;
    uint32_t drawFlags;    // kDraw* bits, set by the caller
    DetectedObject* items; // malloc'd by the library; release with Exp_FreeDOCS
};

struct BackgroundSubtractorHandle {
    void* subtractor; // the library's subtractor at the last create; null when none
    int32_t type;     // 1 MOG2, 2 KNN
};

// Object box of the cut-out exports (the first five fields of a DetectedObject).
struct ObjectBox {
    double angle; // degrees
    double width;
    double height;
    double centreX;
    double centreY;
};

VKOCV64_API int Exp_AddImagesRGB(int w, int h, uint8_t* dst, const uint8_t* src, void* ignored, double alpha,
                                 int flags, double canny1, double canny2);
VKOCV64_API bool Exp_BackgroundSubtractorApply(BackgroundSubtractorHandle* handle, int w, int h, uint8_t* img,
                                               double learningRate);
VKOCV64_API bool Exp_CalcImageOffsetRGB(int w, int h, const uint8_t* img0, const uint8_t* img1, double* angle,
                                        double* x, double* y, double* scale, double* response);
VKOCV64_API bool Exp_CameraCalibrationCalculateMatrix(int w, int h, int camera);
VKOCV64_API bool Exp_CameraCalibrationCollectData(int w, int h, uint8_t* img, int camera, int columns,
                                                  int rows);
VKOCV64_API int Exp_CameraCalibrationUndistort(int w, int h, uint8_t* img, int camera,
                                               bool useNewCameraMatrix);
VKOCV64_API void Exp_CloseBackgroundSubtractor(BackgroundSubtractorHandle* handle);
VKOCV64_API int Exp_CompareImagesDiffRGB(int w0, int h0, const uint8_t* img0, int w1, int h1,
                                         const uint8_t* img1, double* angle, double* x, double* y,
                                         double* scale, double* score);
VKOCV64_API int Exp_CompareImagesRGB(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1,
                                     double* angle, double* x, double* y, double* scale, double* score,
                                     const CompareWindow* window);
VKOCV64_API int Exp_CompareImagesRGB_Old2(int w0, int h0, const uint8_t* img0, int w1, int h1,
                                          const uint8_t* img1, double* angle, double* x, double* y,
                                          double* scale, double* score);
VKOCV64_API bool Exp_CopyBitmapObjectRGB(int* w, int* h, uint8_t* img, const ObjectBox* box);
VKOCV64_API bool Exp_CopyBitmapObjectRGB_OLD(int* w, int* h, uint8_t* img, const ObjectBox* box);
VKOCV64_API bool Exp_CreateBackgroundSubtractor(int type, int history, double threshold, bool detectShadows,
                                                BackgroundSubtractorHandle* handle);
VKOCV64_API bool Exp_DetectObjectsContoursRGB(int w, int h, uint8_t* img, ContourDetectParams* params,
                                              void* ignored, DetectedObjectList* list, uint64_t* reserved);
VKOCV64_API void Exp_FreeDOCS(DetectedObjectList* list);
VKOCV64_API bool Exp_GetCameraCalibrationMatrixs(int camera, float cameraMatrix[9], float newCameraMatrix[9],
                                                 float distortion[5]);
VKOCV64_API bool Exp_GetCameraCalibrationStatus(int camera, bool* inUse, bool* calibrated, int* successCount);
VKOCV64_API bool Exp_GetVkOpenCVBuildInfo(char* buffer, int maxLength);
VKOCV64_API int Exp_RemoveBackgroundRGB(int w, int h, uint8_t* img, const uint8_t* background, int blurSize,
                                        int threshold);
VKOCV64_API bool Exp_ResetCameraCalibrationMatrixs(int camera);
VKOCV64_API int Exp_RotateImageRGB(int w, int h, uint8_t* img, double angleDeg, double scale, double cx,
                                   double cy);
VKOCV64_API int Exp_RotateScreenRGB(int camera, int w, int h, uint8_t* img, double angleDeg, double scale);
VKOCV64_API bool Exp_SetCameraCalibrationMatrixs(int camera, const float cameraMatrix[9],
                                                 const float newCameraMatrix[9], const float distortion[5]);
VKOCV64_API int Exp_getInverseMatrix();
VKOCV64_API int Exp_getPerspectiveTransform(const float src[8], const float dst[8], float out[9]);
VKOCV64_API bool Exp_setUseOptimized(int on);

} // extern "C"
