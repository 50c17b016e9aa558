#pragma once
// Apertures of a Gerber layer: the standard shapes of %AD (C, R, O, P) and the primitives of
// aperture macros. Each builds a square byte stamp of its shape at the raster's resolution (in
// dots, y down), from which a span list and eight edge lists are derived; the layer is then
// painted by plotting the stamp along lines and arcs, where a one-pixel move only touches the
// pixels the move newly covers.
#include "geometry/ScanFill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

struct PlotPrimitive;

// Shared by the apertures of one layer: the exposure state their stamps toggle, the layer's
// options and mirror bits.
struct ApertureContext {
    uint8_t stampExposure = 0;
    uint8_t fixedSize = 0;
    uint8_t mirrorX = 0;
    uint8_t mirrorY = 0;
};

enum ApertureKind : int32_t {
    kApUnknown = 0,
    kApCircle = 1,
    kApObround = 2,
    kApSpecialCircle = 3,
    kApRectangle = 4,
    kApThermal = 5,
    kApRegularPolygon = 6,
    kApSpecialPolygon = 7,
    kApMoire = 8,
    kApOutline = 9,
    kApLine = 10,
};

// Square byte-per-pixel image of an aperture; 1 = covered. Pixel (x, y) relative to the origin.
struct ApertureStamp {
    std::vector<uint8_t> bits;
    uint32_t side = 0;
    int32_t centre = 0;

    // False when the stamp would be too large to hold.
    bool Allocate(int64_t sideIn);
    bool Inside(int32_t x, int32_t y) const {
        const int64_t ix = int64_t(centre) + x, iy = int64_t(centre) + y;
        return ix >= 0 && iy >= 0 && ix < side && iy < side;
    }
    uint8_t Get(int32_t x, int32_t y) const {
        return Inside(x, y) ? bits[size_t(centre + y) * side + size_t(centre + x)] : 0;
    }
    // Writes outside the stamp are dropped.
    void Put(int32_t x, int32_t y, uint8_t v) {
        if (Inside(x, y))
            bits[size_t(centre + y) * side + size_t(centre + x)] = v;
    }
    void PlotLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value);
    void FillRows();
};

struct StampSpan {
    int32_t firstX;
    int32_t lastX;
    int32_t y;
};

// An edge pixel (dx, dy) and its bit offset dy * 8 * stride + dx in the destination raster.
struct StampEdge {
    int32_t dx;
    int32_t dy;
    int64_t offset;
};

// The most parameters an aperture keeps.
inline constexpr int32_t kMaxApertureParameters = 2048;
// The largest stamp side built (side * side bytes).
inline constexpr int64_t kMaxStampSide = 46340;

class Aperture {
public:
    explicit Aperture(ApertureContext* context);
    virtual ~Aperture() = default;
    Aperture(const Aperture&) = delete;
    Aperture& operator=(const Aperture&) = delete;

    // The half extent of the stamp in dots, from the parameters, scale and grow; builds nothing
    // but runs the same first steps (exposure rule, status).
    double StampSize() { return BuildStamp(true); }
    // sizeOnly: as StampSize. Otherwise builds stamp, spans and edges for the current stride and
    // returns 0.
    virtual double BuildStamp(bool sizeOnly) = 0;

    void BuildSpansAndEdges();
    // Paints the stamp with its origin at raster pixel (x, y); pixels are set when paint differs
    // from the clear flag, cleared otherwise. Clipped to the raster.
    void PlotStamp(int32_t x, int32_t y, uint8_t paint);
    // Paints the stamp at every step of the digital line from (x0, y0) to (x1, y1) (StepLinePixels)
    // as PlotStamp at each step would, but a stamp of one run per row as the union's row runs, so a
    // line costs its rows rather than its steps times the stamp's outline.
    void PlotStampAlong(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t paint);
    // Whether PlotStamp at (x, y) would paint all spans rather than add to the last stamp.
    bool PlotsAllSpans(int32_t x, int32_t y, uint8_t paint) const;
    // For a plot at (x, y) whose pixels are all painted already: keeps the last position and set
    // state as PlotStamp there would.
    void SkipPlot(int32_t x, int32_t y, uint8_t paint);
    // Sets or clears bits x0 .. x1 of raster row y, clipped to the raster.
    void FillSpan(int32_t x0, int32_t x1, int32_t y, bool set);

    bool IsNegativeCopy() const { return dCode <= -10; }
    double Param(int32_t i) const {
        return i >= 0 && i < int32_t(parameters.size()) ? parameters[size_t(i)] : 0.0;
    }
    int32_t ParamCount() const { return int32_t(parameters.size()); }
    // Appends a parameter; false once the limit is reached.
    bool AddParameter(double v);
    // Copies what a macro instance takes over from its template.
    void CopyTemplate(const Aperture& from);
    // The raster the stamp is plotted into.
    void SetRaster(uint8_t* bits, int32_t rowStride, int32_t width, int32_t height);

    // Fields.
    ApertureContext* context = nullptr;
    uint8_t mirrorX = 0;
    uint8_t mirrorY = 0;
    Aperture* nextPrimitive = nullptr; // next primitive object of the same macro aperture
    uint8_t* raster = nullptr;
    int32_t stride = 0;
    int32_t rasterWidth = 0;
    int32_t rasterHeight = 0;
    int32_t definitionLine = 0;
    uint8_t clear = 0;
    uint32_t status = 0; // 0 usable, 2 unusable
    uint8_t stampBuilt = 0;
    std::string definitionText;
    std::string typeText;
    double grow = 0;
    double scale = 0;
    int32_t lastX = -10;
    int32_t lastY = -10;
    uint8_t lastSet = 0;
    std::vector<double> parameters;
    std::string macroStatements;
    std::string macroExpressions;
    int32_t dCode = 0;
    std::string macroName;
    int32_t primitiveCode = 0;
    int32_t shapeVariant = 0;
    std::vector<StampSpan> spans;
    std::array<std::vector<StampEdge>, 8> edges;
    // The run of each row rowsTop .. rowsTop + size - 1 of a stamp that has one run per row, no
    // empty row between and neighbouring runs sharing a column; empty for any other stamp.
    int32_t rowsTop = 0;
    std::vector<int32_t> rowLeft;
    std::vector<int32_t> rowRight;
    std::unique_ptr<ApertureStamp> stamp;
    int32_t kind = kApUnknown;

protected:
    // Exposure rule of the macro primitives: sets the clear flag and the shared stamp exposure.
    void ApplyExposure();
    bool Inverted() const { return (clear != 0) != IsNegativeCopy(); }
    uint8_t FixedSize() const { return context ? context->fixedSize : 0; }
    void SetStampExposure(uint8_t v) {
        if (context)
            context->stampExposure = v;
    }
    // Stamp of side sideIn and centre side / 2 - 2; false (no stamp) when it cannot be made.
    bool NewStamp(int64_t sideIn);
    // Turns a point (file orientation, dots) by theta into stamp orientation (y down).
    void Rotate(double x, double y, double theta, double& outX, double& outY) const;

private:
    friend class StampPath;
    uint8_t ownExposure_ = 0;
    bool StampBoxInside(int32_t x, int32_t y) const;
    void BuildRowRuns();
    // Pixels are set (1) or cleared (0) by the paint.
    uint8_t SetFor(uint8_t paint) const;
    // Paints the union of the stamps at steps first .. last of the line; false when it cannot
    // hold the rows' ends.
    bool PaintStepsUnion(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t first, int64_t last,
                         uint8_t set);
};

// The low and high column of each raster row painted by a StampPath; kept between paths so that a
// layer's arcs share one allocation. Unused rows hold an empty run.
struct StampPathRows {
    std::vector<int32_t> lo, hi;
};

// Plots an aperture's stamp at each point of a path whose points are neighbours (or equal), as
// PlotStamp at every point would. A stamp of one run per row is painted as the union of its row
// runs: each stretch of the path that keeps going up (or down) paints one run per raster row, and
// a row of the path only reaches the stamp rows where its ends stick out past the rows above and
// below it, so a long path costs far less than its points times the stamp's outline.
class StampPath {
public:
    StampPath(Aperture& ap, uint8_t paint, StampPathRows& rows);
    StampPath(const StampPath&) = delete;
    StampPath& operator=(const StampPath&) = delete;
    ~StampPath() { Finish(); }
    void Add(int32_t x, int32_t y);
    // Paints what is pending and leaves the aperture's last plot at the last point.
    void Finish();

private:
    enum class Mode { kSteps, kFirst, kStart, kUnion };
    // A row of the path: its points' columns a .. b.
    struct PathRow {
        int32_t y, a, b;
    };
    // A bound on an end's lead over its neighbouring row's that the pruned lists tell apart.
    static constexpr int32_t kLead = 2;
    static constexpr int32_t kLeads = 2 * kLead + 3;
    static constexpr int64_t kNoRow = INT64_MIN;
    void Unite(int32_t x, int32_t y);
    void EndRow();
    void PaintRow(const PathRow& row, const PathRow* before, const PathRow* after);
    // The stamp rows at which a path row's left (side 0) or right (side 1) end can stick out past
    // the rows above and below it, whose ends lie `up` and `down` columns further out (kNoRow: no
    // such row); null when the list cannot be made.
    const std::vector<int32_t>* RowsThatLead(int32_t side, int64_t up, int64_t down);
    void PaintStretch();

    Aperture& ap_;
    uint8_t paint_;
    uint8_t set_;
    StampPathRows& rows_;
    Mode mode_ = Mode::kSteps;
    // The stamp's box: columns and rows of its runs.
    int32_t colMin_ = 0, colMax_ = 0, rowMin_ = 0, rowMax_ = 0;
    // The box of the places plotted one by one from the last plot before the path.
    int32_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
    bool any_ = false;
    int32_t x_ = 0, y_ = 0;         // the last point
    int32_t rowY_ = 0;              // the path row being gathered
    int32_t rowA_ = 0, rowB_ = 0;   // and its columns
    int32_t direction_ = 0;         // of the stretch: +1 down, -1 up, 0 not yet known
    int32_t paintedLo_ = INT32_MAX; // raster rows holding runs
    int32_t paintedHi_ = INT32_MIN;
    // The stretch's last two finished rows; the later one is painted once the next is known.
    PathRow before_{}, pending_{};
    bool hasBefore_ = false, hasPending_ = false;
    std::array<std::vector<int32_t>, 2 * kLeads * kLeads> leadRows_;
    std::array<bool, 2 * kLeads * kLeads> leadRowsMade_{};
};

// Pixel coordinates are kept well inside int32 so that differences cannot overflow.
inline constexpr double kPixelLimit = 268435456.0;
inline int32_t PixelOf(double v) {
    if (std::isnan(v))
        return 0;
    return int32_t(std::clamp(v, -kPixelLimit, kPixelLimit));
}

// An arc of `radius` pixels about pixel (cx, cy) is drawn through the pixel nearest each angle
// step: half a pixel's angle, rounded to a multiple of 8 steps to the circle, so that the points
// follow one another as neighbours.
inline double ArcAngleStep(int32_t radius) {
    const double dTheta = std::atan2(0.5, radius);
    const int64_t steps = int64_t(std::floor(2 * std::numbers::pi / dTheta + 8 + 0.5)) & ~int64_t(7);
    return 2 * std::numbers::pi / double(std::max<int64_t>(steps, 8));
}
inline IntPoint32 ArcPixelAt(int32_t cx, int32_t cy, int32_t radius, double t) {
    return {PixelOf(std::floor(std::cos(t) * radius + cx + 0.5)),
            PixelOf(std::floor(std::sin(t) * radius + cy + 0.5))};
}
// Calls plot(x, y) at the arc's points from angle `start` while below `end`.
template <class Plot>
void StepArcPixels(int32_t cx, int32_t cy, int32_t radius, double start, double end, Plot plot) {
    const double step = ArcAngleStep(radius);
    for (double t = start; t < end; t += step) {
        const IntPoint32 p = ArcPixelAt(cx, cy, radius, t);
        plot(p.x, p.y);
    }
}

// Obround (variant 0), circle (1) and macro circle (2).
class apOrbround : public Aperture {
public:
    explicit apOrbround(ApertureContext* c, int32_t variant = 0) : Aperture(c) {
        shapeVariant = variant;
        kind = variant == 1 ? kApCircle : variant == 2 ? kApSpecialCircle : kApObround;
    }
    double BuildStamp(bool sizeOnly) override;
};
class apCircle : public apOrbround {
public:
    explicit apCircle(ApertureContext* c) : apOrbround(c, 1) {}
};
class apSpecialCircle : public apOrbround {
public:
    explicit apSpecialCircle(ApertureContext* c) : apOrbround(c, 2) {}
};

class apRectangle : public Aperture {
public:
    explicit apRectangle(ApertureContext* c) : Aperture(c) { kind = kApRectangle; }
    double BuildStamp(bool sizeOnly) override;
};

class apThermalCross : public Aperture {
public:
    explicit apThermalCross(ApertureContext* c) : Aperture(c) { kind = kApThermal; }
    double BuildStamp(bool sizeOnly) override;
};

// Standard polygon (variant 0) and macro polygon (1).
class apRegularPolygon : public Aperture {
public:
    explicit apRegularPolygon(ApertureContext* c, int32_t variant = 0) : Aperture(c) {
        shapeVariant = variant;
        kind = variant == 1 ? kApSpecialPolygon : kApRegularPolygon;
    }
    double BuildStamp(bool sizeOnly) override;

private:
    double BuildStandard(bool sizeOnly);
    double BuildSpecial(bool sizeOnly);
};
class apSpecialPolygon : public apRegularPolygon {
public:
    explicit apSpecialPolygon(ApertureContext* c) : apRegularPolygon(c, 1) {}
};

class apMoire : public Aperture {
public:
    explicit apMoire(ApertureContext* c) : Aperture(c) { kind = kApMoire; }
    double BuildStamp(bool sizeOnly) override;
};

class apOutline : public Aperture {
public:
    explicit apOutline(ApertureContext* c) : Aperture(c) { kind = kApOutline; }
    double BuildStamp(bool sizeOnly) override;
    // Writes the rotated closed vertex list (owned by `store`), its count and the bounding size.
    bool StoreGeometry(PlotPrimitive& record, std::vector<std::unique_ptr<double[]>>& store) const;
    // The points StoreGeometry stores with every flash (the closing one left out); 0 for none.
    int32_t StoredPointCount() const;

private:
    // Points the parameters actually describe (n + 1, bounded by what was given); -1 for n < 0.
    int32_t PointCount() const;
};

// Centre line (variant 0), vector line (1) and lower-left line (2).
class ap_base_Line : public Aperture {
public:
    ap_base_Line(ApertureContext* c, int32_t variant) : Aperture(c) {
        shapeVariant = variant;
        kind = kApLine;
    }
    double BuildStamp(bool sizeOnly) override;
    bool StoreGeometry(PlotPrimitive& record) const;

private:
    // The four corners for the extra width g; false when the line has no extent.
    bool Corners(double g, double cx[4], double cy[4]) const;
};
class apLineVector : public ap_base_Line {
public:
    explicit apLineVector(ApertureContext* c) : ap_base_Line(c, 1) {}
};
class apLineCenter : public ap_base_Line {
public:
    explicit apLineCenter(ApertureContext* c) : ap_base_Line(c, 0) {}
};
class apLineLowwerLeft : public ap_base_Line {
public:
    explicit apLineLowwerLeft(ApertureContext* c) : ap_base_Line(c, 2) {}
};

// Placeholder for a macro primitive code that is not known: never drawn.
class apUnknown : public Aperture {
public:
    explicit apUnknown(ApertureContext* c) : Aperture(c) {
        status = 2;
        kind = kApUnknown;
    }
    double BuildStamp(bool) override { return 0; }
};

// The number of points of a circle of diameter d traced by angle: a multiple of 256, at least 256.
int32_t CirclePointCount(double d);
// Converts to int32 by truncation, saturating at +-2^30 (NaN gives 0).
int32_t TruncToInt(double v);
