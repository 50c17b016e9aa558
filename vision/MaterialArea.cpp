/*
 * Keeps a polygon of desk points: it collects them, stores them in an INI file, draws their
 * outline and tests positions against them. Points enter through AddMaterialAreaPoint, for loading
 * as well, so the limit is enforced in one place. The drawing code does not touch the record's
 * drawn flag; whoever calls it has to keep that in step with the screen.
 */
#include "vision/MaterialArea.h"

#include "base/IniFile.h"
#include "board/Canvas.h"
#include "geometry/ScanFill.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

MaterialAreaRecord MaterialArea;

namespace {

constexpr const char* kSection = "MaterialArea";
constexpr uint32_t kOutlineColour = 0x005000; // RGB(0, 80, 0) as 0x00BBGGRR

// Builds the key shared by saving and loading, such as "pt[3].y"; changing it makes existing files
// read as zeros.
std::string PointKey(int i, char axis) {
    return "pt[" + std::to_string(i) + "]." + axis;
}

} // namespace

// The negative check keeps a damaged count from indexing before the array.
bool AddMaterialAreaPoint(MaterialAreaRecord& area, double x, double y) {
    if (area.count < 0 || area.count >= kMaterialAreaMaxPoints)
        return false;
    area.points[area.count][0] = static_cast<float>(x);
    area.points[area.count][1] = static_cast<float>(y);
    ++area.count;
    return true;
}

bool SaveMaterialArea(const MaterialAreaRecord& area, const std::string& path) {
    std::error_code ec;
    // The old file goes first, so an area with too few points leaves none behind for a later load.
    // The error code keeps a missing file from throwing.
    std::filesystem::remove(path, ec);
    if (area.count < 2)
        return false;
    IniWriter w(path);
    w.Int(kSection, "Items", area.count);
    for (int i = 0; i < area.count; ++i)
        for (int k = 0; k < 2; ++k) {
            char text[64];
            std::snprintf(text, sizeof text, "%f", static_cast<double>(area.points[i][k]));
            w.String(kSection, PointKey(i, k == 0 ? 'x' : 'y'), text);
        }
    return w.Commit();
}

bool LoadMaterialArea(MaterialAreaRecord& area, const std::string& path) {
    // The flag describes the desk view and not the points, so it survives the reset.
    const bool drawn = area.drawn;
    area = MaterialAreaRecord{};
    area.drawn = drawn;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    const IniReader r(path);
    const int items = r.Int(kSection, "Items", 0);
    if (items < 2)
        return false;
    // Items comes from the file and may exceed the array: 100 is read as 64. A missing coordinate
    // reads as 0.
    const int n = std::min(items, kMaterialAreaMaxPoints);
    for (int i = 0; i < n; ++i)
        AddMaterialAreaPoint(area, r.Double(kSection, PointKey(i, 'x'), 0),
                             r.Double(kSection, PointKey(i, 'y'), 0));
    return true;
}

// Removing an outline needs the same points and the same toView mapping as drawing it, so erase
// before either changes. The pen and raster state are put back at the end.
void DrawMaterialAreaOutline(Canvas& canvas, const MaterialAreaRecord& area,
                             void (*toView)(double x, double y, void* context, int32_t* px, int32_t* py),
                             void* context) {
    if (area.count <= 0)
        return;
    const uint32_t savedColour = canvas.PenColor();
    const int32_t savedWidth = canvas.PenWidth();
    const PenStyle savedStyle = canvas.GetPenStyle();
    const RasterOp savedOp = canvas.GetRasterOp();
    canvas.SetPenColor(kOutlineColour);
    canvas.SetPenWidth(0);
    canvas.SetPenStyle(PenStyle::Solid);
    canvas.SetRasterOp(RasterOp::Xor);
    std::vector<ScreenPoint> p(static_cast<size_t>(std::min(area.count, kMaterialAreaMaxPoints)));
    for (size_t i = 0; i < p.size(); ++i)
        toView(area.points[i][0], area.points[i][1], context, &p[i].x, &p[i].y);
    if (p.size() == 1) {
        canvas.MoveTo(p[0].x - 5, p[0].y);
        canvas.LineTo(p[0].x + 5, p[0].y);
        canvas.MoveTo(p[0].x, p[0].y - 5);
        canvas.LineTo(p[0].x, p[0].y + 5);
    } else {
        // The two points are opposite corners in view pixels: (10,20) and (50,60) become (10,20),
        // (50,20), (50,60), (10,60).
        if (p.size() == 2)
            p = {p[0], {p[1].x, p[0].y}, p[1], {p[0].x, p[1].y}};
        // Each corner once: a closing point drawn twice would XOR itself away.
        for (size_t i = 0; i < p.size(); ++i) {
            const ScreenPoint& a = p[i];
            // The modulo joins the last corner to the first, closing the outline without a
            // repeated point.
            const ScreenPoint& b = p[(i + 1) % p.size()];
            canvas.MoveTo(a.x, a.y);
            canvas.LineTo(b.x, b.y);
        }
    }
    canvas.SetRasterOp(savedOp);
    canvas.SetPenStyle(savedStyle);
    canvas.SetPenWidth(savedWidth);
    canvas.SetPenColor(savedColour);
}

// Two points are drawn as a rectangle but do not limit anything here, since a polygon needs three.
bool MaterialAreaContains(const MaterialAreaRecord& area, double x, double y) {
    if (area.count < 3)
        return true;
    std::vector<FloatPoint> polygon(static_cast<size_t>(std::min(area.count, kMaterialAreaMaxPoints)));
    for (size_t i = 0; i < polygon.size(); ++i)
        polygon[i] = {area.points[i][0], area.points[i][1]};
    // The tested point is narrowed to float like the stored corners, so a position equal to a
    // corner before narrowing stays equal to it.
    return PointInPolygon({static_cast<float>(x), static_cast<float>(y)}, polygon.data(),
                          static_cast<int32_t>(polygon.size())) != 0;
}
