#pragma once
// The process-wide cache of circle outlines by diameter (in dots): the outline pixels of a circle
// in increasing angle, and an index from half-step angles to the nearest outline point. Round
// apertures trace their stamps from it; the tool-offset code reads the outline point in a given
// direction. Lookups and insertions are serialised by one lock and records never change once
// inserted, so any thread may use it; the arrays of a record stay valid until the cache is
// cleared, which the owner of a Gerber raster does when it is released.
#include <cstdint>
#include <memory>
#include <vector>

struct CircleOutlinePoint {
    int32_t dx;
    int32_t dy;
    double angle;
};

// A copy of a cache record; the arrays belong to the cache.
struct CircleOutline {
    double diameter;
    int32_t pointCount;
    const CircleOutlinePoint* points;
    double angleStep;
    double radius;
    const int32_t* angleIndex; // null when it could not be built
    int32_t indexSize;
    double indexStep;
};

// The record as the cache keeps it; holding the pointer keeps the arrays alive across a clear.
struct CircleOutlineData {
    double diameter = 0;
    double angleStep = 0;
    double radius = 0;
    std::vector<CircleOutlinePoint> points;
    std::vector<int32_t> angleIndex;
    int32_t indexSize = 0;
    double indexStep = 0;
};

// False when d < 2 (out untouched).
bool GetCircleOutline(double d, CircleOutline* out);
// The shared record itself; null when d < 2.
std::shared_ptr<const CircleOutlineData> GetCircleOutlineShared(double d);
bool InitCircleOutlineCache();
bool ClearCircleOutlineCache();
bool EmptyCircleOutlineCache(bool create);
// Records in the cache (for tests).
int32_t CircleOutlineCacheCount();
