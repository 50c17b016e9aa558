#pragma once
// The material area: a polygon of up to 64 desk points (inch) where loose material lies. The main
// window builds it point by point, keeps it in "Default.MA" between runs, draws its outline with
// XOR over the desk and tests the top camera's position against it.
#include <cstdint>
#include <string>

class Canvas;

inline constexpr int32_t kMaterialAreaMaxPoints = 64;

struct MaterialAreaRecord {
    int32_t count = 0;
    float points[kMaterialAreaMaxPoints][2] = {};
    bool drawn = false; // the outline is XOR-drawn on the desk view now
};
extern MaterialAreaRecord MaterialArea;

// Appends a point; false (area unchanged) once it holds 64.
bool AddMaterialAreaPoint(MaterialAreaRecord& area, double x, double y);
// Deletes the file; writes the area when it has at least two points. True when written.
bool SaveMaterialArea(const MaterialAreaRecord& area, const std::string& path);
// Clears the area, then reads at most 64 points; false (area empty) without a file or with fewer
// than two points.
bool LoadMaterialArea(MaterialAreaRecord& area, const std::string& path);
// The outline in view pixels through `toView` (desk inch to pixel): a cross for one point, a
// rectangle for two, the closed polygon for more; XOR in RGB(0, 80, 0), so twice removes it.
void DrawMaterialAreaOutline(Canvas& canvas, const MaterialAreaRecord& area,
                             void (*toView)(double x, double y, void* context, int32_t* px, int32_t* py),
                             void* context);
// Whether a desk point lies inside (an edge counts as inside); with fewer than three points every
// point does.
bool MaterialAreaContains(const MaterialAreaRecord& area, double x, double y);
