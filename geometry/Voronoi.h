#pragma once
// Boundaries halfway between different closed pixel outlines: the edges of the Voronoi diagram of
// the outline points that separate points of two outlines, kept inside the area the outline list
// encloses, chained into polylines, thinned, and lengthened a little at their free ends.
#include "geometry/ScanFill.h"

#include <cstdint>
#include <map>
#include <vector>

struct VoronoiPolyline {
    std::vector<FloatPoint> points;
};

class VoronoiBuilder {
public:
    // The free ends grow by min(2, 0.5 x route tool mil) / 1000 x the raster resolution.
    VoronoiBuilder(double routeToolMil = 8.0, double rasterDpi = 1000.0)
        : routeToolMil_(routeToolMil), rasterDpi_(rasterDpi) {}

    // The whole construction over the outline points (one list; a step of more than one pixel
    // starts the next outline). False when it could not run (no sites, memory, a stop request):
    // the polylines are then empty.
    bool Build(const IntPoint32* outline, int32_t count);
    void ReleaseResult();

    float VoronoiExtensionLength() const;
    bool PointNearOtherPolyline(int32_t exceptIndex, float x, float y, float limit) const;

    // The result in outline coordinates; removed entries are dropped when Build ends.
    std::vector<VoronoiPolyline> polylines;
    // The 1-bit mask of the filled outline list (even-odd); mask pixel (0, 0) is outline point
    // (maskOriginX, maskOriginY). Empty when the sites span no area.
    std::vector<uint8_t> mask;
    int32_t maskWidth = 0, maskHeight = 0, maskStride = 0;
    int32_t maskOriginX = 0, maskOriginY = 0;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    int32_t wrapLabel = 0;

private:
    struct Site {
        int32_t x, y;
    };
    void LoadSites();
    void BuildMask();
    int32_t LabelOf(int32_t x, int32_t y) const;
    bool ClipSegment(float x1, float y1, float x2, float y2) const;
    void AddSegment(float x1, float y1, float x2, float y2);
    void FinishPolylines();
    void ChainPolylines();
    void ThinPolylines();
    void LengthenEnds();
    void StoreUnderEnd(int32_t index);
    int32_t TakeEndingAt(float x, float y, int32_t except);

    double routeToolMil_, rasterDpi_;
    const IntPoint32* outline_ = nullptr;
    int32_t outlineCount_ = 0;
    std::vector<Site> sites_;
    std::map<uint64_t, int32_t> labels_;
    std::multimap<uint64_t, int32_t> ends_; // polyline index by its last point
    std::vector<uint8_t> alive_;
};
