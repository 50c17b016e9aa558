#pragma once
// Tool paths that clear (rub out) the set area of a 1-bit image with round tools of up to eight
// diameters, one pass per diameter: a row sweep, then the area's offset outlines, then joining the
// paths into few short strokes. Every tool position is placed and tested with BrushRaster stamps.
// Paths are in pixels of the image.
#include <array>
#include <chrono>
#include <cstdint>
#include <unordered_set>
#include <vector>

// Outlines traced round the set pixels of a raster: runs of background pixels along each edge,
// as x, y pairs.
using RubOutOutlines = std::vector<std::vector<int32_t>>;

// Sets a frame of `border` pixels round the raster (0: the outermost rows and columns), clears
// isolated pixels and traces the outlines, all in place. The layer engine provides it; false when
// tracing failed.
using RubOutOutlineTracer = bool (*)(uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                                     int32_t border, void* dispenserData, RubOutOutlines& outlines);
void SetRubOutOutlineTracer(RubOutOutlineTracer tracer);
RubOutOutlineTracer GetRubOutOutlineTracer();

struct RubOutPath {
    std::vector<int32_t> points; // x, y pairs
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    uint8_t boxKnown = 0;
    int32_t Count() const { return static_cast<int32_t>(points.size() / 2); }
};

class BrushRaster;

class TRubOutClass {
public:
    static constexpr int32_t kMaxPasses = 8;

    // The image: rows of stride bytes, most significant bit first, set = area to clear.
    TRubOutClass(const uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                 void* dispenserData = nullptr);

    bool AddPass(int32_t diameter);
    void ClearPasses() { passCount = 0; }
    // The whole clearing; false without a pass, without an image or tracer, or when stopped
    // through the process stop flag (then no path is left).
    bool Run();

    static int32_t RubOutStepForDiameter(int32_t diameter, double factor);
    void SimplifyAllPaths();
    bool SimplifyPath(RubOutPath& path);
    void FreeAllPaths();

    // Settings of the view: raster resolution and route tool diameter in dots.
    double rasterDpi = 1000.0;
    double routeToolDots = 8.0;
    // Receives the progress of a run in percent; may be null.
    void (*progressHook)(int32_t percent) = nullptr;

    int32_t width = 0, height = 0, stride = 0;
    uint32_t byteSize = 0;
    std::array<int32_t, kMaxPasses> passDiameters{};
    int32_t passCount = 0;
    std::array<std::vector<RubOutPath>, kMaxPasses + 1> passPaths;
    std::array<double, kMaxPasses + 1> passLengths{};
    int32_t currentPass = 0;
    int32_t maxStampStep = 3;
    int32_t joinDistance = 184;
    int32_t firstBandDiameter = 0;

    // The steps of a run, reachable for tests.
    void StampContours(const RubOutOutlines& outlines, uint8_t* bits, int32_t diameter,
                       int32_t maxStep) const;
    // diameter: the stamps that mark the covered map; tool: the disc every position and connection
    // must keep clear of the keep map.
    // Sets every centre where the tool's disc (BrushRaster::SetCentredDisc of that diameter) would
    // reach a point of the outlines.
    void StampToolReach(const RubOutOutlines& outlines, uint8_t* bits, int32_t tool) const;
    bool FillPass(int32_t diameter, int32_t tool, uint8_t* snapshotBits, uint8_t* coveredBits,
                  uint8_t* keepBits);
    bool DrawContours_Check(const RubOutOutlines& outlines, uint8_t* coveredBits, uint8_t* keepBits,
                            int32_t diameter, int32_t tool);
    bool DrawContours_Check_Limited(const RubOutOutlines& outlines, uint8_t* coveredBits, uint8_t* keepBits,
                                    int32_t diameter, int32_t tool, bool allPoints);
    int32_t JoinPaths(const BrushRaster& testBrush, BrushRaster& stampBrush, int32_t step, int32_t lowIndex,
                      int32_t highIndex, int32_t minIndex, int32_t maxDistance);
    bool CheckConnection(const BrushRaster& testBrush, BrushRaster& stampBrush, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2, int32_t step);
    bool SegmentIsNew(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void AddSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

private:
    struct SegmentHash {
        size_t operator()(const std::array<int32_t, 4>& k) const;
    };
    bool ContourWalk(const RubOutOutlines& outlines, uint8_t* coveredBits, uint8_t* keepBits,
                     int32_t diameter, int32_t tool, bool limited, bool allPoints);
    void AppendPathPoint(int32_t x, int32_t y) { pathBuffer_.insert(pathBuffer_.end(), {x, y}); }
    void StorePath();
    bool Stopped();
    void UpdateProgress(int32_t value);
    void SetProgressRange(double base, double span);

    std::vector<uint8_t> image_;
    void* dispenserData_ = nullptr;
    std::vector<int32_t> pathBuffer_;
    std::unordered_set<std::array<int32_t, 4>, SegmentHash> segmentSet_;
    double lengthSum_ = 0;
    double progressBase_ = 0, progressSpan_ = 100;
    int32_t progressValue_ = 0;
    bool stopped_ = false;
};
