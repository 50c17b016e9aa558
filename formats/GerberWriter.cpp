/*
 * Turns a layer of painted primitives, or a set of tool contours, into RS-274X text and can save
 * it. ComposeGerberFile switches the shared GerberWriterState to export mode and has
 * WriteGerberBody run a BodyWriter, which converts stored dots to output inches, then to integers
 * of 1/100000 inch, and appends the commands to the state's body. Polarity, aperture and last
 * position are remembered in the state, so repeated commands and coordinates can be left out.
 * Apertures are collected while the body is written, so their definitions can be added to the
 * header only afterwards, and the two halves are joined last.
 */
#include "formats/GerberWriter.h"

#include "base/Files.h"
#include "base/KeyedArray.h"
#include "base/Startup.h"
#include "formats/PlotPrimitive.h"
#include "formats/PrimitiveList.h"
#include "formats/WriterText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numbers>

// Subtracted in inches before scaling. ToGerberUnitsX and ToGerberUnitsY read both globals on each
// call, so they must not change while a file is being composed, or its parts would no longer line
// up.
GerberExportPair GerberExportOrigin = {0.0, 0.0};
// Unequal factors also make Arc write chords instead of G03, and the larger one scales the
// aperture diameters.
GerberExportPair GerberExportScale = {1.0, 1.0};

namespace {

constexpr double kPi = std::numbers::pi;
// Lies outside the 32-bit range, so no real coordinate can match it.
constexpr double kUnknown = -1e20;

// Rounds to the nearest integer with halves going up, and saturates instead of overflowing. The
// negated comparisons matter for NaN: it fails the first one and comes out as INT32_MIN rather
// than reaching an undefined cast.
int32_t ToFileInteger(double v) {
    const double r = std::floor(v + 0.5);
    if (!(r > -2147483648.0))
        return INT32_MIN;
    if (!(r < 2147483647.0))
        return INT32_MAX;
    return static_cast<int32_t>(r);
}

// Chords of a whole circle for a chord height near the tolerance: 0 for radii up to 1.1 x the
// tolerance given, else at least 6 and at most 499.
int32_t SegmentCount(double radius, double smallLimit, double tolerance) {
    if (radius <= 1.1 * smallLimit)
        return 0;
    // A chord of an n-gon lies r * (1 - cos(pi / n)) inside the circle; this solves for n and adds
    // 3 as reserve. Radius 100 with tolerance 1 gives 22.2 + 3 = 25.2, cut to the even number 24.
    const double turns = kPi / std::acos((radius - tolerance) / radius) + 3.0;
    // Written negated so that infinity (zero tolerance) and NaN also end at 499 before the cast.
    if (!(turns < 499.0))
        return 499;
    const int32_t n = static_cast<int32_t>(turns) & ~1;
    return std::clamp(n, 6, 499);
}

// Equality is exact, without a tolerance. Region outlines rely on it to see that they are closed,
// so equal corners must be computed the same way.
struct Point {
    double x, y;
    bool operator==(const Point&) const = default;
};

// Lives for one WriteGerberBody call and holds only references, so the state and the layer must
// outlive it. What has to persist between commands sits in the state; the one thing pending here
// is the region outline, which must be flushed before anything else is painted.
class BodyWriter {
public:
    BodyWriter(GerberWriterState& s, const GerberLayerView& layer) : s_(s), layer_(layer) {}

    int32_t WritePrimitives();
    int32_t WriteContours();

private:
    // ---- output
    Point Out(double x, double y) const {
        // Dots per inch: both branches return inches. Exporting ignores origin and shift and
        // negates y unless told to keep it, because stored y runs downwards: y = 500 at 1000 dots
        // per inch becomes -0.5.
        const double r = layer_.resolution;
        if (s_.exportMode) {
            const double ox = (s_.mirrorFlags & kGerberNegateX) ? -x : x;
            const double oy = (s_.mirrorFlags & kGerberKeepStoredY) ? y : -y;
            return {ox / r, oy / r};
        }
        return {(x + layer_.originX + layer_.shiftX) / r,
                layer_.deskHeight - (y + layer_.originY + layer_.shiftY) / r};
    }
    // A single mirror turns the image over, so arcs have to run the other way round.
    bool HandednessFlipped() const {
        if (!s_.exportMode)
            return false;
        // Negating y is the normal case and counts as no mirror. Setting both flags amounts to a
        // half turn, which keeps the direction of arcs, hence the exclusive or.
        return ((s_.mirrorFlags & kGerberNegateX) != 0) != ((s_.mirrorFlags & kGerberKeepStoredY) != 0);
    }
    // Makes the next move or draw write both coordinates, since neither can equal the stored
    // position.
    void Forget() { s_.lastX = s_.lastY = kUnknown; }
    void SelectAperture(double d);
    void SetPolarity(bool clear);
    void SetRegionPolarity(bool clear);
    void MoveTo(Point p);
    void DrawTo(Point p);
    void Region(bool clear, const std::vector<Point>& points);
    void Arc(Point from, Point to, Point centre, bool forward);
    void FullCircle(double cx, double cy, double radius);

    // ---- primitives
    void LineOrFlash(const PlotPrimitive& p, const PlotPrimitive& kept);
    void ArcStroke(const PlotPrimitive& p, const PlotPrimitive& kept);
    void RegionEdge(const PlotPrimitive& p);
    void FlushOutline();
    void RectangleStroke(const PlotPrimitive& p);
    void Shape(const PlotPrimitive& p);
    void Thermal(const PlotPrimitive& p, Point centre);
    void Polygon(const PlotPrimitive& p, double cx, double cy);
    void Outline(const PlotPrimitive& p);
    void Moire(const PlotPrimitive& p, Point centre);
    // A rectangle (u from u0 to u1, v from -h/2 to h/2) turned by theta and placed at the centre.
    std::vector<Point> TurnedRectangle(Point centre, double u0, double u1, double h, double theta) const;
    Point Rotated(double x, double y) const {
        if (layer_.rotated && layer_.rotate)
            layer_.rotate(x, y);
        return {x, y};
    }

    GerberWriterState& s_;
    const GerberLayerView& layer_;
    std::vector<Point> outline_; // pending region outline, output inches
    bool outlineClear_ = false;
};

// Picks the round aperture for a stroke width in dots, adding it to the list on first use. Widths
// are keyed in hundredths of a dot, so 12.341 and 12.344 both become 1234 and share one D-code;
// the definition keeps the diameter of whichever came first.
void BodyWriter::SelectAperture(double d) {
    if (d == s_.apertureSize)
        return;
    // Negative and NaN widths become zero here.
    const double size = d > 0 ? d : 0;
    const double rounded = std::floor(size * 100.0 + 0.5);
    const uint64_t low = rounded < 4294967295.0 ? uint64_t(rounded) & 0xFFFFFFFFull : 0xFFFFFFFFull;
    const uint64_t key = kGerberRoundTag | low;
    GerberApertureEntry entry{};
    if (s_.apertures->Lookup(key, &entry) == 0) {
        // Count is read before the insertion, so codes run upwards from 10, the first number
        // RS-274X leaves free for apertures.
        entry = {int64_t(kGerberRoundTag), size, size, s_.apertures->Count() + 10, 0};
        s_.apertures->Insert(key, &entry);
    }
    AppendCrLfLine(s_.body, "G54D%02i*", entry.dCode);
    Forget();
    s_.apertureSize = size;
}

// Writes the level polarity only when it changes. After Reset the stored value is -1, which
// matches neither choice, so the first call writes a command.
void BodyWriter::SetPolarity(bool clear) {
    const int32_t wanted = clear ? 0 : 1;
    if (wanted == s_.polarity)
        return;
    s_.polarity = wanted;
    Forget();
    AppendCrLfLine(s_.body, clear ? "%%LPC*%%" : "%%LPD*%%");
}

// Tracks the polarity of regions next to that of strokes. A change of either one forgets the
// position, so the coordinates that follow are written in full.
void BodyWriter::SetRegionPolarity(bool clear) {
    const int32_t wanted = clear ? 0 : 1;
    if (clear) {
        if (s_.regionPolarity != wanted) {
            s_.regionPolarity = wanted;
            Forget();
        }
        SetPolarity(true);
        return;
    }
    SetPolarity(false);
    if (s_.regionPolarity != wanted) {
        s_.regionPolarity = wanted;
        Forget();
    }
}

// Moves with D02, or flashes with D03 when a flash is pending; the flash is used up by this one
// call. An unchanged axis is left out: from (100, 200) to (100, 300) only Y00300D02* is written.
// If neither axis changed, both are written, so the command is not left without coordinates.
void BodyWriter::MoveTo(Point p) {
    const int32_t x = ToGerberUnitsX(p.x);
    const int32_t y = ToGerberUnitsY(p.y);
    int32_t d = 2;
    if (s_.flash != 0) {
        d = 3;
        Forget();
    }
    const bool sameX = x == s_.lastX;
    const bool sameY = y == s_.lastY;
    if (sameX && !sameY)
        AppendCrLfLine(s_.body, "Y%05iD%02i*", y, d);
    else if (sameY && !sameX)
        AppendCrLfLine(s_.body, "X%05iD%02i*", x, d);
    else
        AppendCrLfLine(s_.body, "X%05iY%05iD%02i*", x, y, d);
    s_.flash = 0;
    s_.lastX = x;
    s_.lastY = y;
}

// Strokes from the remembered position with D01. Callers must have placed the pen first through
// MoveTo, Arc or the opening move of Region.
void BodyWriter::DrawTo(Point p) {
    const int32_t x = ToGerberUnitsX(p.x);
    const int32_t y = ToGerberUnitsY(p.y);
    const bool sameX = x == s_.lastX;
    const bool sameY = y == s_.lastY;
    if (sameX && !sameY)
        AppendCrLfLine(s_.body, "Y%05iD01*", y);
    else if (sameY && !sameX)
        AppendCrLfLine(s_.body, "X%05iD01*", x);
    else
        AppendCrLfLine(s_.body, "X%05iY%05iD01*", x, y);
    s_.lastX = x;
    s_.lastY = y;
}

// Fills a polygon given in output inches. Fewer than three points enclose no area and write
// nothing, not even a polarity change. Callers normally repeat the first point at the end to close
// the contour.
void BodyWriter::Region(bool clear, const std::vector<Point>& points) {
    if (points.size() < 3)
        return;
    SetRegionPolarity(clear);
    AppendCrLfLine(s_.body, "G36*");
    int32_t px = ToGerberUnitsX(points[0].x);
    int32_t py = ToGerberUnitsY(points[0].y);
    // Written directly rather than through MoveTo, so a pending flash cannot turn the start of the
    // contour into a D03.
    AppendCrLfLine(s_.body, "X%05iY%05iD02*", px, py);
    s_.lastX = px;
    s_.lastY = py;
    for (size_t i = 1; i < points.size(); ++i) {
        const int32_t x = ToGerberUnitsX(points[i].x);
        const int32_t y = ToGerberUnitsY(points[i].y);
        // Compared after rounding: neighbours that fall on the same file unit would give an edge
        // of zero length.
        if (x == px && y == py)
            continue;
        DrawTo(points[i]);
        px = x;
        py = y;
    }
    AppendCrLfLine(s_.body, "D02*");
    AppendCrLfLine(s_.body, "G37*");
}

// Points are in output inches, and equal end points mean a whole circle. With forward set, the arc
// runs counter-clockwise from the first point to the second.
void BodyWriter::Arc(Point from, Point to, Point centre, bool forward) {
    int32_t d = 2;
    if (s_.flash != 0) {
        d = 3;
        Forget();
    }
    // A circle stays a circle only under equal scales, so only then can G03 describe it.
    if (GerberExportScale.x == GerberExportScale.y) {
        // G03 runs counter-clockwise, so the opposite sense is expressed by exchanging the ends.
        if (!forward)
            std::swap(from, to);
        const int32_t fx = ToGerberUnitsX(from.x), fy = ToGerberUnitsY(from.y);
        const int32_t tx = ToGerberUnitsX(to.x), ty = ToGerberUnitsY(to.y);
        const int32_t cx = ToGerberUnitsX(centre.x), cy = ToGerberUnitsY(centre.y);
        AppendCrLfLine(s_.body, "G01X%05iY%05iD%02i*", fx, fy, d);
        AppendCrLfLine(s_.body, "G03X%05iY%05iI%05iJ%05iD01*", tx, ty, cx - fx, cy - fy);
        s_.lastX = tx;
        s_.lastY = ty;
        s_.flash = 0;
        // Returns to linear mode, because DrawTo writes no G code and its strokes would otherwise
        // be read as arcs.
        AppendCrLfLine(s_.body, "G01*");
        return;
    }
    // Unequal scales turn circles into ellipses: the arc goes out as chords.
    double r, a1 = 0, a2 = 2 * kPi;
    if (from == to) {
        r = std::hypot(from.x - centre.x, from.y - centre.y);
        // Too small to have a direction; a stroke of zero length leaves a dot of the aperture's
        // size.
        if (r < 0.000001) {
            MoveTo(centre);
            DrawTo(centre);
            return;
        }
    } else {
        // The two ends may lie at slightly different distances from the centre, so the mean radius
        // is used.
        r = (std::hypot(from.x - centre.x, from.y - centre.y) +
             std::hypot(to.x - centre.x, to.y - centre.y)) /
            2;
        if (r <= 0.000001) {
            MoveTo(from);
            DrawTo(to);
            return;
        }
        auto norm = [](double a) {
            a = std::fmod(a, 2 * kPi);
            return a < 0 ? a + 2 * kPi : a;
        };
        a1 = norm(std::atan2(from.y - centre.y, from.x - centre.x));
        a2 = norm(std::atan2(to.y - centre.y, to.x - centre.x));
        // Keeps the sweep positive across the zero angle: from 350 to 10 degrees becomes 350 to
        // 370, a sweep of 20 degrees.
        if (a2 <= a1)
            a2 += 2 * kPi;
    }
    const double R = layer_.resolution;
    const double rd = r * R;
    // The radius is converted back to dots to match arcPrecision; the chord tolerance is 0.00001
    // inch, one file unit at scale 1.
    const int32_t n = SegmentCount(rd, layer_.arcPrecision, R * 0.00001);
    double q = std::fabs(a2 - a1) / (2 * kPi);
    if (q >= 1.001)
        q -= 1;
    // Affects only the number of chords: a sliver of an arc gets as many as a whole turn, while
    // the step still divides the real sweep.
    if (q <= 0.001)
        q = 1;
    // The chords of a whole circle are shared out by sweep, plus 3: a quarter turn with n = 40
    // gets 13. The 3 also keeps k above zero when SegmentCount returns 0 for a tiny radius.
    const int32_t k = int32_t(std::floor(q * n + 0.5)) + 3;
    const double step = (a2 - a1) / k;
    auto at = [&](double a) { return Point{centre.x + r * std::cos(a), centre.y + r * std::sin(a)}; };
    if (forward) {
        MoveTo(at(a1));
        for (int32_t i = 1; i <= k; ++i)
            DrawTo(at(a1 + i * step));
    } else {
        MoveTo(at(a2));
        for (int32_t i = 1; i <= k; ++i)
            DrawTo(at(a2 - i * step));
    }
}

// Takes dots. The same converted point serves as both ends, so Arc's exact comparison recognises a
// full circle.
void BodyWriter::FullCircle(double cx, double cy, double radius) {
    const Point start = Out(cx + radius, cy);
    Arc(start, start, Out(cx, cy), false);
}

// Takes dots and returns five output points, the last repeating the first. Stored y points down,
// so subtracting u * si makes a positive theta turn counter-clockwise as seen with y up.
std::vector<Point> BodyWriter::TurnedRectangle(Point c, double u0, double u1, double h, double theta) const {
    const double us[4] = {u0, u1, u1, u0};
    const double vs[4] = {-h / 2, -h / 2, h / 2, h / 2};
    std::vector<Point> pts;
    pts.reserve(5);
    const double co = std::cos(theta), si = std::sin(theta);
    for (int i = 0; i < 4; ++i) {
        const double u = us[i], v = vs[i];
        if (theta == 0)
            pts.push_back(Out(c.x + u, c.y + v));
        else
            pts.push_back(Out(c.x + u * co + v * si, c.y + v * co - u * si));
    }
    pts.push_back(pts.front());
    return pts;
}

// Paints a ring as one circular stroke, then cuts four gaps out of it with clear rectangles. The
// field radius holds the outer diameter: 100 with a ring width of 10 strokes a circle of radius
// 45, covering 40 to 50.
void BodyWriter::Thermal(const PlotPrimitive& p, Point c) {
    const double ringWidth = p.holeY;
    SetPolarity(p.clear != 0);
    SelectAperture(ringWidth);
    FullCircle(c.x, c.y, (p.radius - ringWidth) / 2);
    if (p.clear)
        return; // a clear ring has no dark gaps to cut back
    const double gap = p.cornerX[0];
    for (int k = 0; k < 4; ++k) {
        // The four gaps lie a quarter turn apart. The angle is stored in degrees, the layer's
        // rotation in radians.
        const double theta = p.angle * kPi / 180 + (layer_.rotated ? layer_.rotAngle : 0) + k * kPi / 2;
        // Each gap runs from the centre to the outer edge. This clears what was painted below too,
        // so the ring has to be written first.
        Region(true, TurnedRectangle(c, 0, p.radius / 2, gap, theta));
    }
}

void BodyWriter::Polygon(const PlotPrimitive& p, double cx, double cy) {
    // At most 100 corners are written; a count of zero or less paints nothing.
    const int32_t m = std::min(p.count, 100);
    if (m <= 0)
        return;
    // The field radius again holds a diameter, raised to at least one dot so the polygon does not
    // collapse.
    const double radius = std::max(1.0, p.radius) * 0.5;
    std::vector<Point> pts;
    for (int32_t j = 0; j < m; ++j) {
        // The angle is used as radians here, whereas Thermal and Moire convert theirs from
        // degrees.
        const double a = j * 2 * kPi / m - p.angle;
        pts.push_back(Out(cx + radius * std::cos(a), cy + radius * std::sin(a)));
    }
    pts.push_back(pts.front());
    Region(p.clear != 0, pts);
}

// The vertices are x, y pairs relative to the record's position.
void BodyWriter::Outline(const PlotPrimitive& p) {
    if (p.vertices == nullptr || p.vertexCount <= 0)
        return;
    std::vector<Point> pts;
    pts.reserve(size_t(p.vertexCount) + 1);
    for (int32_t i = 0; i < p.vertexCount; ++i)
        pts.push_back(Out(p.x + p.vertices[2 * i], p.y + p.vertices[2 * i + 1]));
    pts.push_back(pts.front());
    Region(p.clear != 0, pts);
}

// Paints concentric rings and two crossing bars, dark whatever the record's clear flag says.
void BodyWriter::Moire(const PlotPrimitive& p, Point c) {
    const double thickness = p.holeX, gap = p.holeY;
    if (p.count > 0) {
        // The radius of the outer ring's centre line. With diameter 100, thickness 10 and gap 5
        // the rings follow at 45, 30, 15 and 0, until the count is reached or the radius turns
        // negative.
        double rho = (p.radius - thickness) * 0.5;
        for (int32_t ring = 0; ring < p.count && rho >= 0; ++ring) {
            SetPolarity(false);
            SelectAperture(thickness);
            FullCircle(c.x, c.y, rho);
            rho -= thickness + gap;
        }
    }
    const double length = p.cornerY[0], crossThickness = p.cornerX[0];
    const double theta = p.angle * kPi / 180 + (layer_.rotated ? layer_.rotAngle : 0);
    Region(false, TurnedRectangle(c, -length / 2, length / 2, crossThickness, theta));
    Region(false, TurnedRectangle(c, -length / 2, length / 2, crossThickness, theta + kPi / 2));
}

// Paints the kinds that have their own geometry. For other kinds it only sets the record's
// polarity, which is what LineOrFlash needs after a clear hole.
void BodyWriter::Shape(const PlotPrimitive& p) {
    SetPolarity(p.clear != 0);
    const Point placed{p.x + p.offsetX, p.y + p.offsetY};
    switch (p.kind) {
    case 3: {
        SelectAperture(p.sizeX);
        const Point o = Out(placed.x, placed.y);
        // A stroke of zero length with a round aperture paints a disc of that diameter.
        MoveTo(o);
        DrawTo(o);
        break;
    }
    case 4:
        SetRegionPolarity(p.clear != 0);
        break;
    case 5:
        Thermal(p, placed);
        break;
    case 6:
        // Kind 6 ignores the record's offset; kind 7 is the same polygon with the offset applied.
        Polygon(p, p.x, p.y);
        break;
    case 7:
        Polygon(p, placed.x, placed.y);
        break;
    case 8:
        Moire(p, placed);
        break;
    case 9:
        Outline(p);
        break;
    case 10: {
        std::vector<Point> pts;
        for (int k = 0; k < 4; ++k)
            pts.push_back(Out(p.x + p.cornerX[k], p.y + p.cornerY[k]));
        pts.push_back(pts.front());
        Region(p.clear != 0, pts);
        break;
    }
    default:
        break;
    }
}

// Paints strokes and plain flashes with round apertures. The first record is the transformed one;
// kept is the copy taken before the transformation, which the obround needs to place its ends.
void BodyWriter::LineOrFlash(const PlotPrimitive& p, const PlotPrimitive& kept) {
    // Consumed by the first MoveTo below, so a hole written afterwards starts with an ordinary
    // move.
    s_.flash = p.drawType == kDrawFlash ? 1 : 0;
    SetPolarity(p.clear != 0);
    const bool samePoint = p.x == p.x1 && p.y == p.y1;
    if (!samePoint) {
        SelectAperture(std::min(p.sizeX, p.sizeY));
        MoveTo(Out(p.x, p.y));
        DrawTo(Out(p.x1, p.y1));
    } else if (p.sizeX == p.sizeY) {
        SelectAperture(p.sizeX);
        MoveTo(Out(p.x, p.y));
        DrawTo(Out(p.x1, p.y1));
    } else {
        // An obround flash: a stroke of the narrower side between the centres of its ends.
        const bool wide = p.sizeX > p.sizeY;
        // For 100 by 40 the offset is 30: a 40 wide stroke from -30 to +30 has round ends reaching
        // -50 and +50.
        const double f = std::fabs(p.sizeX - p.sizeY) * 0.5;
        SelectAperture(wide ? p.sizeY : p.sizeX);
        Point a = wide ? Point{kept.x - f, kept.y} : Point{kept.x, kept.y - f};
        Point b = wide ? Point{kept.x1 + f, kept.y1} : Point{kept.x1, kept.y1 + f};
        // The ends are laid out along the unrotated axes and turned afterwards, so the long axis
        // follows the layer's rotation.
        a = Rotated(a.x, a.y);
        b = Rotated(b.x, b.y);
        MoveTo(Out(a.x, a.y));
        DrawTo(Out(b.x, b.y));
    }
    // Holes are painted clear over the body and therefore must follow it. Type 1 is round, type 2
    // a rectangle of holeX by holeY.
    if (p.holeType == 1) {
        SetPolarity(true);
        SelectAperture(p.holeX);
        MoveTo(Out(p.x, p.y));
        DrawTo(Out(p.x, p.y));
    } else if (p.holeType == 2) {
        SetPolarity(true);
        const double h = p.holeX / 2, i = p.holeY / 2;
        Region(true, {Out(p.x - h, p.y - i), Out(p.x + h, p.y - i), Out(p.x + h, p.y + i),
                      Out(p.x - h, p.y + i), Out(p.x - h, p.y - i)});
    }
    // Puts the record's own polarity back after a hole.
    Shape(p);
}

void BodyWriter::ArcStroke(const PlotPrimitive& p, const PlotPrimitive& kept) {
    // The stroke takes the record's own polarity: a clear arc must not come out dark.
    SetPolarity(p.clear != 0);
    // For arcs x1 and y1 hold the start and end angles, not a point. The ends are computed from
    // the untransformed copy and then rotated, while the centre comes from the transformed record.
    SelectAperture(p.sizeX);
    const Point start =
        Rotated(kept.x + kept.radius * std::cos(kept.x1), kept.y + kept.radius * std::sin(kept.x1));
    const Point end =
        Rotated(kept.x + kept.radius * std::cos(kept.y1), kept.y + kept.radius * std::sin(kept.y1));
    // Angles that grow in stored dots run clockwise once y is negated, so the ends are passed in
    // reverse to obtain a counter-clockwise arc. Angles 0 to 90 degrees become output directions 0
    // to -90, drawn from -90 up to 0. A single mirror undoes this.
    Arc(Out(end.x, end.y), Out(start.x, start.y), Out(p.x, p.y), !HandednessFlipped());
    Shape(p);
}

// Writes whatever outline is pending and empties it. An outline that did not close exactly is
// still handed to Region.
void BodyWriter::FlushOutline() {
    if (outline_.size() >= 2)
        Region(outlineClear_, outline_);
    outline_.clear();
}

// Collects region edges, which arrive one record at a time, and writes the polygon as soon as its
// end equals its start or a new polygon is announced. The first edge decides the polarity of the
// whole outline.
void BodyWriter::RegionEdge(const PlotPrimitive& p) {
    if (p.regionFlag == kRegionNewPolygon && !outline_.empty())
        FlushOutline();
    auto append = [&](Point q) { outline_.push_back(q); };
    if (p.drawType != kDrawArc) {
        if (outline_.empty()) {
            outlineClear_ = p.clear != 0;
            // Only the first straight edge contributes its start; later ones are taken to continue
            // from the previous end.
            append(Out(p.x, p.y));
        }
        const Point end = Out(p.x1, p.y1);
        append(end);
        if (outline_.size() > 1 && end == outline_.front())
            FlushOutline();
        return;
    }
    if (outline_.empty())
        outlineClear_ = p.clear != 0;
    const double r = p.radius;
    // Radius and tolerance are both in dots here. The result is the count for a full circle but is
    // used for any sweep, and 0 means a single chord to the end.
    const int32_t n = SegmentCount(r, layer_.arcPrecision, layer_.arcPrecision);
    const double a0 = p.x1, a1 = p.y1;
    const bool up = p.arcDirection == 1;
    auto at = [&](double a) { return Out(p.x + r * std::cos(a), p.y + r * std::sin(a)); };
    // Direction 1 runs from the first angle to the second, anything else runs backwards.
    Point prev = at(up ? a0 : a1);
    auto take = [&](Point next) {
        if (next == prev)
            return;
        // Adds the arc's start only when the outline does not already end there, so joined edges
        // share one point.
        if (outline_.empty() || !(outline_.back() == prev))
            append(prev);
        append(next);
        prev = next;
    };
    if (n > 0) {
        const double step = (a1 - a0) / n;
        if (step == 0.0)
            return;
        // Each angle is computed from the index instead of being summed up, so rounding errors do
        // not accumulate. The comparison stops short of the end angle.
        for (int64_t i = 1;; ++i) {
            const double a = up ? a0 + double(i) * step : a1 - double(i) * step;
            if (up ? !(a < a1) : !(a > a0))
                break;
            take(at(a));
        }
    }
    // The end is taken from the stored angle itself, since an outline closes only on exact
    // equality.
    take(at(up ? a1 : a0));
    if (outline_.size() >= 2 && outline_.back() == outline_.front())
        FlushOutline();
}

// A rectangle drawn along a slant sweeps the hull of its two end positions, not the bounding box of
// the stroke that a quad would give.
void BodyWriter::RectangleStroke(const PlotPrimitive& p) {
    const double hw = p.sizeX / 2, hh = p.sizeY / 2;
    std::vector<Point> corners;
    for (const Point end : {Point{p.x, p.y}, Point{p.x1, p.y1}})
        for (const Point d : {Point{-hw, -hh}, Point{hw, -hh}, Point{hw, hh}, Point{-hw, hh}})
            corners.push_back({end.x + d.x, end.y + d.y});
    // The hull scan below needs the corners ordered by x, then y.
    std::sort(corners.begin(), corners.end(),
              [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto cross = [](const Point& o, const Point& a, const Point& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Point> hull(2 * corners.size());
    size_t k = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        // Dropping turns of zero as well removes duplicates and points in the middle of an edge. A
        // 2 by 2 square moved from (0, 0) to (10, 10) keeps six of its eight corners.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], corners[i]) <= 0)
            --k;
        hull[k++] = corners[i];
    }
    // The second pass walks back along the other side; t keeps it from removing points of the
    // first chain.
    for (size_t i = corners.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], corners[i - 1]) <= 0)
            --k;
        hull[k++] = corners[i - 1];
    }
    hull.resize(k); // closed: the last point repeats the first
    std::vector<Point> pts;
    for (const Point& q : hull) {
        const Point r = Rotated(q.x, q.y);
        pts.push_back(Out(r.x, r.y));
    }
    SetPolarity(p.clear != 0);
    Region(p.clear != 0, pts);
}

// Writes the records in list order, which is paint order, and returns how many were handled.
// Marked records are skipped.
int32_t BodyWriter::WritePrimitives() {
    const PrimitiveList& list = *layer_.primitives;
    int32_t count = 0;
    std::vector<double> vertexCopy; // grows with the largest outline of the layer
    for (int32_t i = 0; i < list.Count(); ++i) {
        PlotPrimitive p;
        if (list.GetAt(i, &p) == 0)
            continue;
        if (p.marked)
            continue;
        // The transformation below may change the record, while obrounds and arcs still need the
        // original geometry.
        const PlotPrimitive kept = p;
        // A rectangle moved parallel to an axis sweeps another rectangle, so only slanted strokes
        // need the hull.
        if (p.kind == 4 && p.drawType == kDrawLine && p.regionFlag == 0 && p.x != p.x1 && p.y != p.y1) {
            ++count;
            FlushOutline();
            RectangleStroke(p);
            continue;
        }
        if (layer_.rotated || p.kind == 4) {
            if (p.vertices != nullptr && p.vertexCount > 0) {
                // The transformation works on this copy, so the layer's own outline stays as it
                // is. One pair more than vertexCount is read, so the stored array must hold it.
                vertexCopy.assign(p.vertices, p.vertices + 2 * (size_t(p.vertexCount) + 1));
                p.vertices = vertexCopy.data();
            }
            if (layer_.transform)
                layer_.transform(p);
            else if (p.kind == 4 && p.drawType != kDrawArc)
                RectangleToQuad(p);
        }
        ++count;
        if (p.regionFlag != 0) {
            RegionEdge(p);
            continue;
        }
        // A pending region was drawn before this object and must be written before it, or the
        // overlap would change.
        FlushOutline();
        if (p.drawType != kDrawArc) {
            if (p.kind == 3 || (p.kind >= 5 && p.kind <= 10))
                Shape(p);
            else
                LineOrFlash(p, kept);
        } else {
            ArcStroke(p, kept);
        }
    }
    FlushOutline();
    return count;
}

// Strokes each shown contour dark with its tool's width and returns the number of line items
// written. A path is a packed run of items, each starting with a 16-bit tag that determines its
// length.
int32_t BodyWriter::WriteContours() {
    int32_t written = 0;
    constexpr size_t kLineItem = 42, kSkipItem = 90;
    for (const GerberContourView& c : *layer_.contours) {
        if (!c.shown || c.path == nullptr)
            continue;
        s_.flash = 0;
        SetPolarity(false);
        SelectAperture(c.tool == 9 ? layer_.cutToolDots : layer_.routeToolDots);
        const uint8_t* item = c.path;
        Point first{};
        for (int32_t k = 0; k < c.itemCount; ++k) {
            uint16_t tag;
            // Items are 42 or 90 bytes long, so their fields may be unaligned; they are copied out
            // instead of being read through a cast pointer.
            std::memcpy(&tag, item, 2);
            if (tag == 0x0058) {
                item += kSkipItem;
                continue;
            }
            // The length of an unknown item is not known either, so the rest of the path cannot be
            // walked.
            if (tag != 0x0028)
                break;
            double v[4];
            std::memcpy(v, item + 2, sizeof v);
            if (layer_.rotated && layer_.rotateAboutIntCentre) {
                layer_.rotateAboutIntCentre(v[0], v[1]);
                layer_.rotateAboutIntCentre(v[2], v[3]);
            }
            if (k == 0) {
                first = {v[0], v[1]};
                MoveTo(Out(v[0], v[1]));
            }
            DrawTo(Out(v[2], v[3]));
            ++written;
            item += kLineItem;
        }
        if (c.itemCount >= 2 && c.closed)
            DrawTo(Out(first.x, first.y));
    }
    return written;
}

} // namespace

// Moves the origin first and scales afterwards: 1.25 inch with origin 0.25 and scale 1 gives
// 100000.
int32_t ToGerberUnitsX(double inch) {
    return ToFileInteger((inch - GerberExportOrigin.x) * GerberExportScale.x * 100000.0);
}

int32_t ToGerberUnitsY(double inch) {
    return ToFileInteger((inch - GerberExportOrigin.y) * GerberExportScale.y * 100000.0);
}

std::unique_ptr<KeyedArray> NewGerberApertureList() {
    return std::make_unique<KeyedArray>(uint32_t(sizeof(GerberApertureEntry)), 1, 100);
}

// Sets the remembered values to ones that match no real polarity, position or positive width, so
// the next commands are written out in full. Export mode, mirror flags and the aperture pointer
// are left alone.
void GerberWriterState::Reset() {
    polarity = -1;
    regionPolarity = -1;
    flash = -1;
    apertureSize = 0;
    body.clear();
    body.shrink_to_fit();
    lastX = lastY = kUnknown;
}

// Returns the number of objects written. Zero can mean an empty layer, no aperture list or no
// memory, and callers cannot tell these apart.
int32_t WriteGerberBody(GerberWriterState& state, const GerberLayerView& layer, KeyedArray* apertures,
                        int32_t mirrorFlags) {
    state.mirrorFlags = mirrorFlags;
    state.apertures = apertures;
    if (apertures == nullptr)
        return 0;
    // Out of memory on a huge layer fails the write instead of leaving the writer.
    try {
        BodyWriter writer(state, layer);
        // Contours are appended to whatever the state already holds, while a primitive layer
        // starts with a reset state.
        if (layer.primitives == nullptr)
            return layer.contours ? writer.WriteContours() : 0;
        state.Reset();
        return writer.WritePrimitives();
    } catch (const std::bad_alloc&) {
        state.Reset();
        return 0;
    }
}

// Without a title no comment lines are written. The scale is given in percent, so a factor of 1
// appears as 100.0000.
std::string FormatGerberTitleLines(const char* title) {
    std::string header;
    if (title == nullptr)
        return header;
    const std::string program = std::string("VkPNP v") + GetProgramVersionText();
    // A title is a file name: '*' or '%' in it would end the comment and turn the rest into
    // commands.
    std::string safe(title);
    for (char& c : safe)
        if (c == '*' || c == '%' || c == '\r' || c == '\n')
            c = '_';
    AppendCrLfLine(header, "G04 %s '%s' *", program.c_str(), safe.c_str());
    AppendCrLfLine(header, "G04 Origin: (%.5f,%.5f) *", GerberExportOrigin.x, GerberExportOrigin.y);
    AppendCrLfLine(header, "G04 Scale: (%.4f:%.4f) *", GerberExportScale.x * 100, GerberExportScale.y * 100);
    return header;
}

// Returns the complete file, or an empty string when nothing was written.
std::string ComposeGerberFile(GerberWriterState& state, const GerberLayerView& layer, const char* title,
                              int32_t mirrorFlags, double mainViewDpi) {
    // Makes Out use the mirror flags instead of the desk position. It must be cleared again on
    // every way out; WriteGerberFile does so when memory runs out.
    state.exportMode = 1;
    state.mirrorFlags = mirrorFlags;
    // A round aperture cannot become an ellipse, so with unequal scales its diameter follows the
    // larger one.
    const double scale = std::max(GerberExportScale.x, GerberExportScale.y);
    std::string header = FormatGerberTitleLines(title);
    // A negative layer (%IPNEG) keeps its image polarity, or the file would show it inverted.
    const char* polarity = layer.positiveImage ? "%IPPOS*%" : "%IPNEG*%";
    for (const char* fixed :
         {"%FSLAX25Y25*%", "%MOIN*%", polarity, "%ASAXBY*%", "G70*", "G75*", "G90*", "G01*"})
        AppendCrLfLine(header, "%s", fixed);
    // The state keeps only a raw pointer to this list, which is why it is set to null below before
    // the list goes away.
    const std::unique_ptr<KeyedArray> apertures = NewGerberApertureList();
    const int32_t count = WriteGerberBody(state, layer, apertures.get(), mirrorFlags);
    std::string tail;
    if (count > 0 && !state.body.empty())
        tail = std::move(state.body);
    state.Reset();
    state.apertures = nullptr;
    AppendCrLfLine(tail, "%s", "M02*");
    for (int32_t i = 0; i < apertures->Count(); ++i) {
        GerberApertureEntry e;
        // Diameters were collected in dots and become inches here: 50 dots at 1000 per inch and
        // scale 1 give 0.05000. mainViewDpi must not be zero.
        if (apertures->GetAt(i, &e) && uint64_t(e.shapeTag) == kGerberRoundTag)
            AppendCrLfLine(header, "%%ADD%02iC,%.5f*%%", e.dCode, e.diameter / mainViewDpi * scale);
    }
    state.exportMode = 0;
    if (count <= 0)
        return {};
    return header + tail;
}

// Composes the whole text in memory first, so an empty layer or a lack of memory returns false
// without touching the file.
bool WriteGerberFile(GerberWriterState& state, const GerberLayerView& layer, std::string_view path,
                     const char* title, int32_t mirrorFlags, double mainViewDpi) {
    std::string text;
    try {
        text = ComposeGerberFile(state, layer, title, mirrorFlags, mainViewDpi);
    } catch (const std::bad_alloc&) {
        state.Reset();
        state.exportMode = 0;
        return false;
    }
    if (text.empty())
        return false;
    return WriteFileBytes(path, text.data(), int64_t(text.size()));
}

// Turns a rectangle stroke into one quad (kind 10) around the middle of its path, with corners
// relative to that middle. A width of 10 moved from x = 0 to 20 gives a half width of 15 around
// 10, covering -5 to 25. On a slant this is only the bounding box.
void RectangleToQuad(PlotPrimitive& p) {
    p.kind = 10;
    const double ex = p.sizeX / 2.0 + std::fabs(p.x1 - p.x) / 2.0;
    const double ey = p.sizeY / 2.0 + std::fabs(p.y1 - p.y) / 2.0;
    const double cornersX[4] = {-ex, ex, ex, -ex};
    const double cornersY[4] = {-ey, -ey, ey, ey};
    for (int i = 0; i < 4; ++i) {
        p.cornerX[i] = cornersX[i];
        p.cornerY[i] = cornersY[i];
    }
    // Must come after the corners, which need the original end points.
    p.x = p.x1 = (p.x + p.x1) / 2.0;
    p.y = p.y1 = (p.y + p.y1) / 2.0;
}

// The width is measured across the flats. Code 12, width 1 and angle 0 give
// %ADD12P,1.082392X8X22.500000*%, with no line ending, so the caller has to add one.
std::string FormatOctagonApertureLine(int32_t dCode, double width, double angleDegrees) {
    // RS-274X wants the circumscribed diameter, the vertex count and the rotation; a rotation of
    // 22.5 degrees puts the flats, not the corners, on the axes.
    const double diameter = width / std::cos(kPi / 8);
    char line[128];
    std::snprintf(line, sizeof line, "%%ADD%iP,%.6fX8X%.6f*%%", dCode, diameter, angleDegrees + 22.5);
    return line;
}
