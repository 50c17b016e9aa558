#pragma once
// The hole detector: finds round holes (drill holes, fiducial holes, dispensed dots) in 24-bit
// camera frames and reports them in machine inch. `HoleDetector` is the per-frame circle finder
// (equalise, three-box blur, dark mask, boundary trace, voting fit from point triplets); it keeps
// every plane it needs for one frame size and is not shared between threads.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

// A hole seen by a camera. Coordinates are inch on the machine axes.
struct DetectedHole {
    double x = 0;        // machine X of the centre
    double boardY = 0;   // desk-view Y: desk height minus machine Y
    double machineY = 0; // machine Y of the centre
    double radius = 0;
    int32_t tick = 0; // GetTicks2ms when accepted; 0 for a centred-hole record
    int32_t pixelX = 0, pixelY = 0;
    double radiusPixels = 0;
    float strength = 0, prominence = 0, roundness = 0;
    int32_t votes = 0; // in the registration list: the accumulated observation weight
};

// Camera and machine values the detector reads for one frame.
struct HoleFrameScale {
    double stepsPerPixelX = 1, stepsPerPixelY = 1;
    double aspect = 1;                       // row scale of the camera
    double resolutionX = 1, resolutionY = 1; // machine steps per inch
    double deskHeightSteps = 0;              // desk height in steps
    double cameraTrackY = 0;                 // desk view's last camera Y, steps
    bool dispenserSetup = false;             // the dispenser set-up dialog is open
};

// Circle centre through three integer points (x, y); false when the points give none inside a
// width x height plane. 64-bit arithmetic: squared coordinates of a 1080p frame times coordinate
// differences overflow 32 bits.
bool CircleCentre3(const int32_t* p1, const int32_t* p2, const int32_t* p3, int width, int height,
                   int32_t* cx, int32_t* cy, int64_t* radiusSquared);

// Three successive box blurs approximating a Gaussian of the given integer sigma; `input` is left
// holding the third horizontal pass. Both planes are width x height.
void BoxGauss3(std::span<uint8_t> input, std::span<uint8_t> output, int width, int height, int sigma);

class HoleDetector {
public:
    HoleDetector(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Searches one frame (bytes in memory order B, G, R) taken at camera position (steps, machine
    // X or Y plus the camera offset, rounded). Holes are appended to `out` in the order found; the
    // scan stops early while `abort` is set, and false says so.
    bool Detect(const uint8_t* frame, int32_t cameraX, int32_t cameraY, const HoleFrameScale& scale,
                uint32_t tick, const std::atomic<bool>* abort, std::vector<DetectedHole>& out);

    // The dark share of the last frame (0..255, after a possible inversion).
    int DarkShare() const { return darkShare_; }

private:
    struct VoteCell {
        uint32_t count = 0;
        double sumSquares = 0;
    };
    void Equalise();
    void MarkBoundary();
    bool TraceAndFit(int x0, int y0, const std::atomic<bool>* abort, bool* closed);
    bool FitCircle(bool closed, DetectedHole& hole);
    void Vote(const std::vector<int32_t>& samples, int64_t& tried);
    void ClearVotes();
    // The hole's radius in pixels measured on the frame round the fitted centre.
    double EdgeRadius(double cx, double cy, double r) const;

    int width_, height_;
    int pixelCount_;
    float sigma_;
    int minContour_, maxContour_;
    int darkShare_ = 0;
    std::vector<uint8_t> planeA_, planeB_;
    std::vector<int32_t> points_; // x, y pairs
    int pointCount_ = 0;
    std::vector<VoteCell> votes_;
    std::vector<int32_t> touched_; // cells with votes, cleared per contour
    // Per frame.
    const uint8_t* frame_ = nullptr;
    int32_t cameraX_ = 0, cameraY_ = 0;
    HoleFrameScale scale_;
    uint32_t tick_ = 0;
};

// The merge of one frame's holes into the registration hole list. `weightByte` is 1 while the
// machine stands idle at an unchanged position, `paused` whether the feed hold was on; each
// observation weighs 2 * (weightByte + paused) + 1. True when a hole was new or moved by at least
// 0.00015 inch.
bool MergeRegistrationHoles(std::vector<DetectedHole>& list, std::span<const DetectedHole> frameHoles,
                            int weightByte, bool paused);
