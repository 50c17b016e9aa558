#pragma once
// Component templates and cut-out object images: a square 24-bit image with its three quarter
// turns prepared once, so matching in any orientation needs no rotation at match time. Also the
// table of component images and a few small routines of the vision code.
#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr double kNoImageScore = -65536.0;
inline constexpr double kNoDisplayAngle = -65536.0;

struct ImageMatchResult {
    double angle = 0, x = 0, y = 0, scale = 0, score = 0;
    double scoreGap = 0; // smallest score difference of two compared rotations; 100 with fewer
    int32_t compared = 0;
};

class ImageBuffer {
public:
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t byteSize = 0;
    std::array<std::vector<uint8_t>, 4> planes; // 0 the image; 1..3 turned by 90, 180, 270
    double resolutionX = 0, resolutionY = 0;
    uint8_t valid = 0;
    double score = kNoImageScore;
    uint32_t reserved = 0;
    double score2 = kNoImageScore;
    QImage bitmap; // 32-bit alpha image of plane 0 for the painter, or null
    double expectedLong = 0, expectedShort = 0;
    uint8_t symmetric = 0;
    uint8_t oddRotationsOnly = 0;
    double displayAngle = kNoDisplayAngle; // degrees the display bitmap is turned by

    void Init(int w, int h, int bpp);
    bool Allocate();
    void Release();
    bool HasAllPlanes() const;
    bool SetSquareImage(int w, int h, int bpp, const uint8_t* pixels, double expectedLongSide,
                        double expectedShortSide, bool checkSymmetry);
    bool CheckSymmetry();
    // The receiver is the template; pixels the object image (packed rows).
    bool MatchAgainst(int w, int h, int bpp, const uint8_t* pixels, ImageMatchResult* result,
                      double* rotation) const;
    bool CopyFrom(const ImageBuffer* other);
    bool RotateInPlace(double angleDeg, double scale, double cx, double cy);
    bool MakeAlphaBitmap();

private:
    bool IsSquareComponent() const;
    bool PlaneCompared(int j) const;
};

// Quarter turns of packed 24-bit images (w x h in, result packed). dst must hold w * h * 3 bytes.
void QuarterTurn90(int w, int h, const uint8_t* src, uint8_t* dst);
void QuarterTurn180(int w, int h, const uint8_t* src, uint8_t* dst);
void QuarterTurn270(int w, int h, const uint8_t* src, uint8_t* dst);
// The turn without vector instructions (toRight: clockwise), as machines without AVX2 run it.
void QuarterTurnPortable(int w, int h, const uint8_t* src, uint8_t* dst, bool toRight);
// The tile of rows r0..r1-1 and columns c0..c1-1 of a w x h image turned by rotation (90, 180,
// 270; anything else copies it) into its place in the turned image dst; tile holds only those
// pixels, rows tileStride bytes apart. Turning every tile of the image gives the whole turn.
void QuarterTurnTile(int rotation, int w, int h, int r0, int r1, int c0, int c1, const uint8_t* tile,
                     int64_t tileStride, uint8_t* dst);

// 24-bit image of rows padded to 4 bytes; null image for bad arguments.
QImage CreateDibFromPixels(int w, int h, const uint8_t* pixels);

// Slots 0, 1, 2, 4..7 exist after creation; slot 3 stays empty.
extern std::array<std::unique_ptr<ImageBuffer>, 8> ComponentImages;
bool CreateComponentImages(int width, int height);
void DestroyComponentImages();

struct PolarPoint {
    double x = 0, y = 0;
};
struct PolarOffset {
    int32_t valid = 0;
    double radius = 0;
    double angle = 0; // radians, 0 <= angle < 2 pi
    double offsetX = 0, offsetY = 0;
};
// Circle through two opposite observations of one point: radius and centre offset are half the
// distance between them.
bool ComputePolarOffset(const PolarPoint& centre, const PolarPoint& point, PolarOffset* out);

int CycleModeIndex(uint8_t value);
// Depth-first search below root for a folder named wanted (ASCII case ignored); the first match's
// path in out. visits counts the folders searched.
bool FindFolderRecursive(const std::string& root, const std::string& wanted, std::string* out, int* visits);
// Logs the touch points of the touch screens ("SM_MAXIMUMTOUCHES=%i GestureReady=%i") and returns
// the count.
int LogTouchSupport();
bool HasFolderPart(const std::string& path);
