// The stamps of the aperture shapes: circles and obrounds, rectangles, polygons, thermals, moires,
// lines and outlines, each built at the layer's resolution.
#include "formats/Aperture.h"

#include "formats/PlotPrimitive.h"
#include "formats/StampCircles.h"
#include "geometry/ScanFill.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Rounds towards minus infinity, so FloorInt(v + 0.5) rounds to the nearest pixel on both sides of
// the centre: -0.7 gives -1, as 0.7 gives 1. Plain truncation would favour 0.
int32_t FloorInt(double v) {
    return TruncToInt(std::floor(v));
}
// CeilInt(v - 0.5) also rounds to the nearest whole number, but sends halves down: 2.6 gives 3 and
// 2.5 gives 2.
int32_t CeilInt(double v) {
    return TruncToInt(std::ceil(v));
}

// The angle between a and the nearest gap axis (alpha, alpha + 90 deg, ...).
double AxisDistance(double a, double alpha) {
    // Expects a of 0 or more and alpha between 0 and 90 degrees, so that a single correction by 90
    // is enough. For a = 100 and alpha = 80 degrees, |10 - 80| = 70 exceeds 45 and becomes 20, the
    // distance to the axis at 80.
    double d = std::fabs(std::fmod(a, kPi / 2) - alpha);
    if (d > kPi / 4)
        d = std::fabs(d - kPi / 2);
    return d;
}

// Lights the stamp pixels whose centres lie between radii inner and outer of (cx, cy) and for
// which keep(distance, angle) holds (angle in 0 .. 2 pi, as the traced rings measure it). Rings
// traced at whole radii leave pixels between two circles, and the centre, which no circle passes,
// unlit; the traced circles keep placing the edges.
template <class Keep>
void LightBand(ApertureStamp& stamp, int32_t cx, int32_t cy, double inner, double outer, Keep keep) {
    // Written as a negation so that a NaN radius also ends the call.
    if (!(outer >= inner) || outer < 0)
        return;
    // Rows and columns are limited to just past the stamp, so a huge radius costs no more than the
    // stamp's own size.
    const int32_t reach = std::min(TruncToInt(std::ceil(outer)), stamp.centre + 2);
    for (int32_t y = -reach; y <= reach; ++y) {
        const double yy = double(y) * y;
        // Whole columns from just inside the inner circle to just past the outer one.
        const int32_t first = inner * inner > yy ? TruncToInt(std::sqrt(inner * inner - yy)) : 0;
        const int32_t last = std::min(TruncToInt(std::sqrt(std::max(0.0, outer * outer - yy))) + 1, reach);
        for (int32_t x = first; x <= last; ++x)
            for (const int32_t sx : {x, -x}) {
                const double d = std::sqrt(double(sx) * sx + yy);
                if (d < inner || d > outer)
                    continue;
                double a = std::atan2(double(y), double(sx));
                // atan2 returns -pi to pi, while the tracing loops count from 0 to 2 pi, and
                // AxisDistance needs the latter.
                if (a < 0)
                    a += kTwoPi;
                if (keep(d, a))
                    stamp.Put(sx + cx, y + cy, 1);
                // Column 0 is its own mirror image, so it is not visited a second time.
                if (x == 0)
                    break;
            }
    }
}

// Angle loops are bounded so that a degenerate step cannot spin.
bool UsableStep(double step) {
    // The finite test catches asin of a value above 1, which is NaN. The lower limit holds a full
    // turn to about 63 million steps.
    return std::isfinite(step) && step > 1e-7;
}

// Clears the hole of a standard aperture at the stamp's centre: round (one value, the
// diameter hx) or rectangular (two, hx by hy); a hole not inside the w by h shape is left out.
void PunchHole(ApertureStamp& st, int32_t holeCount, double hx, double hy, double w, double h) {
    // Hole counts other than 1 and 2, including the negative ones that arise when optional
    // parameters are absent, leave the stamp whole.
    if (holeCount == 2 && w > hx && h > hy) {
        const int32_t ax = TruncToInt(hx / 2), ay = TruncToInt(hy / 2);
        const int32_t lim = st.centre + 2;
        for (int32_t y = -std::min(ay, lim); y <= std::min(ay, lim); ++y)
            for (int32_t x = -std::min(ax, lim); x <= std::min(ax, lim); ++x)
                st.Put(x, y, 0);
    } else if (holeCount == 1 && hx > 1.0 && w > hx) {
        const double r = hx / 2 - 0.5;
        // hx is above 1 here, so the asin is defined.
        const double step = std::asin(1.0 / hx);
        for (double a = 0; a < kPi && UsableStep(step); a += step) {
            const int32_t x = FloorInt(std::cos(a) * r + 0.5), y = FloorInt(std::sin(a) * r + 0.5);
            // Half a turn is enough, because each step clears its whole column from -y to y.
            for (int32_t yy = -y; yy <= y; ++yy)
                st.Put(x, yy, 0);
        }
    }
}
} // namespace

// ---- circle, obround, macro circle ----------------------------------------------------------

double apOrbround::BuildStamp(bool sizeOnly) {
    // The shape variant selects circle, obround or macro circle, and all three reduce to a width,
    // a height, a centre offset and a hole before any pixel is set. With sizeOnly the result is
    // half the extent in pixels; otherwise the stamp is built and 0 is returned, which is also the
    // result when the parameters are refused. The other BuildStamp methods follow the same
    // convention.
    double w0 = 0, h0 = 0, holeX = 0, holeY = 0, cx = 0, cy = 0;
    int32_t holeCount = 0;
    const int32_t pc = ParamCount();
    const double s = scale, g = grow;
    if (shapeVariant == 1) {
        if (pc < 1)
            return 0;
        kind = kApCircle;
        SetStampExposure(0);
        w0 = h0 = Param(0) * s;
        holeCount = pc - 1;
        holeX = Param(1) * s;
        holeY = Param(2) * s;
    } else if (shapeVariant == 0) {
        if (pc < 2)
            return 0;
        kind = kApObround;
        SetStampExposure(0);
        w0 = Param(0) * s;
        h0 = Param(1) * s;
        holeCount = pc - 2;
        holeX = Param(2) * s;
        holeY = Param(3) * s;
    } else {
        if (pc < 4)
            return 0;
        kind = kApSpecialCircle;
        ApplyExposure();
        w0 = h0 = Param(1) * s;
        cx = Param(2) * s;
        // The sign changes because y runs in opposite directions in the file and in the stamp.
        cy = -Param(3) * s;
    }
    // Growth g is added to the shape and taken from the hole further down, so twice g here
    // reverses both. With g = 2, a width of 20 and a hole of 8 give 22 and 6 normally, but 18 and
    // 10 when inverted.
    if (Inverted()) {
        w0 -= 2 * g;
        h0 -= 2 * g;
        holeX += 2 * g;
        holeY += 2 * g;
    }
    // A fixed-size aperture ignores its own dimensions and starts from one pixel, to which the
    // growth is still added.
    if (FixedSize())
        w0 = h0 = 1.0;
    const double w1 = w0 + g, h1 = h0 + g;
    // A shape shrunk below nothing, or one of infinite or undefined size, is refused and marked in
    // status before a stamp is made.
    if (w1 < 0 || h1 < 0 || !std::isfinite(w1) || !std::isfinite(h1)) {
        status = 2;
        return 0;
    }
    const double w = std::max(1.0, w1), h = std::max(1.0, h1);
    const double m = std::max(std::fabs(cx), std::fabs(cy));
    // The stamp is centred on the aperture's origin, not on the shape, so an offset counts on both
    // sides.
    const double full = std::max(w, h) + 2 + 2 * m;
    if (sizeOnly)
        return full / 2;
    // The cap comes before the cast, since converting a double beyond the range of int64_t is
    // undefined.
    if (!NewStamp(int64_t(std::min(std::ceil(full), 1e12)) + 10))
        return 0;
    ApertureStamp& st = *stamp;
    const double circleStep = kTwoPi / CirclePointCount(std::max(w, h));
    if (w == h) {
        const int32_t sx = FloorInt(cx + 0.5), sy = FloorInt(cy + 0.5);
        // From 2 pixels up the shared outline is used, moved by whole pixels. Below that the ring
        // is traced directly; at w = 1 its radius is 0 and each step hits the same pixel.
        const auto outline = w >= 2 ? GetCircleOutlineShared(w) : nullptr;
        if (outline) {
            for (const CircleOutlinePoint& p : outline->points)
                st.Put(p.dx + sx, p.dy + sy, 1);
        } else {
            const double r = w / 2 - 0.5;
            for (double a = 0; a < kTwoPi; a += circleStep)
                st.Put(FloorInt(std::cos(a) * r + 0.5 + cx), FloorInt(std::sin(a) * r + 0.5 + cy), 1);
        }
    } else {
        const double r = std::min(w, h) / 2 - 0.05;
        const double d = std::fabs(w - h) / 2;
        // The obround is worked out standing upright, and phi turns it by 90 degrees when it is
        // wider than high. For 30 by 10, r is 4.95 and the cap centres lie d = 10 either side of
        // the middle.
        const double phi = h < w ? kPi / 2 : 0;
        auto setPolar = [&](double px, double py) {
            const double rho = std::hypot(px, py);
            // Near the centre the direction carries no meaning, so such a point is skipped.
            if (rho <= 0.01)
                return;
            const double t = std::atan2(py, px) + phi;
            st.Put(FloorInt(std::cos(t) * rho + 0.5 + cx), FloorInt(std::sin(t) * rho + 0.5 + cy), 1);
        };
        for (double a = 0; a < kTwoPi; a += circleStep) {
            double py = std::sin(a) * r + d;
            // The first half turn draws the cap at +d and the second half the one at -d.
            if (a > kPi)
                py -= 2 * d;
            setPolar(std::cos(a) * r, py);
        }
        // The straight sides are stepped by 0.9, less than a pixel, so that no row between the
        // caps is missed. The point half a turn away lies on the opposite side.
        for (double u = -d; u <= d; u += 0.9) {
            const double rho = std::hypot(r, u);
            const double t = std::atan2(u, r) + phi;
            if (rho <= 0.01)
                continue;
            st.Put(FloorInt(std::cos(t) * rho + 0.5 + cx), FloorInt(std::sin(t) * rho + 0.5 + cy), 1);
            st.Put(FloorInt(std::cos(t + kPi) * rho + 0.5 + cx), FloorInt(std::sin(t + kPi) * rho + 0.5 + cy),
                   1);
        }
    }
    st.FillRows();
    // The hole is cleared only after the rows are filled, and the spans and edges are built last,
    // from the finished pixels.
    PunchHole(st, holeCount, holeX - g, holeY - g, w, h);
    BuildSpansAndEdges();
    return 0;
}

// ---- rectangle ------------------------------------------------------------------------------

double apRectangle::BuildStamp(bool sizeOnly) {
    if (ParamCount() < 2)
        return 0;
    const double s = scale, g = grow;
    int32_t w, h;
    // A negative copy shrinks by the growth where the normal one gains it, and rounds one pixel
    // larger. With a side of 10.2 pixels and g = 2 the normal width is 12 and the negative one 9.
    if (IsNegativeCopy()) {
        w = CeilInt(Param(0) * s + 0.5 - g);
        h = CeilInt(Param(1) * s + 0.5 - g);
    } else {
        w = CeilInt(Param(0) * s - 0.5 + g);
        h = CeilInt(Param(1) * s - 0.5 + g);
    }
    // Even a rectangle of no size keeps one pixel.
    w = std::max(w, 1);
    h = std::max(h, 1);
    const int32_t big = std::max(w, h);
    if (sizeOnly)
        return big / 2.0;
    if (!NewStamp(int64_t(big) + 10))
        return 0;
    // Covers exactly h rows and w columns. An odd width of 5 runs from -2 to 2; an even width of 4
    // runs from -2 to 1, with the spare pixel on the negative side.
    for (int32_t y = -(h / 2); y <= h - h / 2 - 1; ++y)
        for (int32_t x = -(w / 2); x <= w - w / 2 - 1; ++x)
            stamp->Put(x, y, 1);
    // The copper grows into the hole as it grows outwards.
    const double holeGrow = IsNegativeCopy() ? g : -g;
    PunchHole(*stamp, ParamCount() - 2, Param(2) * s + holeGrow, Param(3) * s + holeGrow, w, h);
    BuildSpansAndEdges();
    return 0;
}

// ---- polygons -------------------------------------------------------------------------------

double apRegularPolygon::BuildStamp(bool sizeOnly) {
    // Variant 1 is the macro polygon, which has an exposure and a centre offset but no hole. Other
    // variants take the standard form, with no offset and an optional hole.
    return shapeVariant == 1 ? BuildSpecial(sizeOnly) : BuildStandard(sizeOnly);
}

double apRegularPolygon::BuildStandard(bool sizeOnly) {
    kind = kApRegularPolygon;
    if (ParamCount() < 2)
        return 0;
    // The vertex count arrives as a real number and is rounded; fewer than 3 vertices give no
    // stamp.
    const int32_t n = FloorInt(Param(1) + 0.5);
    if (n < 3)
        return 0;
    const double s = scale, g = grow;
    const int32_t d = IsNegativeCopy() ? FloorInt(Param(0) * s - 0.5 - g) : FloorInt(Param(0) * s + 0.5 + g);
    if (sizeOnly)
        return d / 2.0;
    const int32_t dm = std::max(1, d);
    if (!NewStamp(int64_t(dm) + 10))
        return 0;
    const double rho0 = ParamCount() >= 3 ? Param(2) * kPi / 180 : 0;
    // More vertices than outline pixels change nothing; the bound keeps a hostile count from
    // spinning for minutes.
    const int32_t sides = std::min(n, 4 * dm + 8);
    if (dm >= 3) {
        const double big = dm / 2.0;
        const double sector = kTwoPi / sides;
        // asin(2 / dm) moves about one pixel along the outer circle, so the outline is traced in
        // quarter-pixel steps.
        const double step = std::asin(2.0 / dm) / 4;
        const double side = std::tan(kPi / 2 - sector / 2);
        for (int32_t i = 0; i < sides && UsableStep(step); ++i)
            for (double t = 0; t <= sector; t += step) {
                // The distance from the centre to a side at angle t past a vertex is the outer
                // radius divided by this ratio. The ratio is 1 at both vertices and largest
                // midway: for a square with radius 50 it is 1.4142 at 45 degrees, which gives
                // 35.36.
                const double mRatio = std::cos(t) + std::sin(t) / side;
                if (mRatio == 0)
                    continue;
                const double r = big / mRatio;
                // The rotation is subtracted because the stamp's y axis is reversed.
                const double angle = sector * i + t - rho0;
                stamp->Put(FloorInt(std::cos(angle) * r), FloorInt(std::sin(angle) * r), 1);
            }
    }
    stamp->FillRows();
    // Diameter, vertices, rotation, then the hole.
    const double holeGrow = IsNegativeCopy() ? g : -g;
    PunchHole(*stamp, ParamCount() - 3, Param(3) * s + holeGrow, Param(4) * s + holeGrow, dm, dm);
    BuildSpansAndEdges();
    return 0;
}

double apRegularPolygon::BuildSpecial(bool sizeOnly) {
    kind = kApSpecialPolygon;
    if (ParamCount() < 2)
        return 0;
    ApplyExposure();
    const double s = scale;
    // Reversing the sign once lets the rest of the method add g in either case.
    const double g = Inverted() ? -grow : grow;
    const int32_t d = FloorInt(Param(4) * s + 0.5 + g);
    const int32_t n = FloorInt(Param(1) + 0.5);
    const double cx = Param(2) * s, cy = -Param(3) * s;
    const double m = std::max(std::fabs(cx), std::fabs(cy));
    // The offset counts twice because the stamp is centred on the macro's origin.
    const double full = d + 2 * m;
    if (sizeOnly)
        return full / 2;
    if (!NewStamp(int64_t(std::ceil(std::min(full, 1e12))) + 10))
        return 0;
    const double rho0 = ParamCount() >= 6 ? Param(5) * kPi / 180 : 0;
    // At least 2, so that asin(2 / dm) below stays defined.
    const int32_t dm = std::max(2, d);
    const double big = dm / 2.0;
    // Fewer than 3 vertices describe no polygon: the stamp stays empty.
    if (n >= 3) {
        const int32_t sides = std::min(n, 4 * dm + 8); // as for the standard polygon
        const double sector = kTwoPi / sides;
        const double step = std::asin(2.0 / dm) / 2;
        const double side = std::tan(kPi / 2 - sector / 2);
        for (int32_t i = 0; i < sides && UsableStep(step); ++i)
            for (double t = 0; t < sector; t += step) {
                const double mRatio = std::cos(t) + std::sin(t) / side;
                if (mRatio == 0)
                    continue;
                const double r = big / mRatio;
                const double angle = sector * i + t - rho0;
                // The offset is added before rounding, so its fraction shifts the outline as well.
                stamp->Put(FloorInt(std::cos(angle) * r + 0.5 + cx), FloorInt(std::sin(angle) * r + 0.5 + cy),
                           1);
            }
    }
    stamp->FillRows();
    BuildSpansAndEdges();
    return 0;
}

// ---- thermal and moire ----------------------------------------------------------------------

double apThermalCross::BuildStamp(bool sizeOnly) {
    const double s = scale, g = grow;
    int32_t ro, ri, gap;
    // Growth widens the ring by g / 2 at each radius and narrows the gaps by g, that is g / 2 from
    // each side. With g = 2 the outer radius gains 1, the inner loses 1 and the gap loses 2. A
    // negative copy moves them the other way.
    if (IsNegativeCopy()) {
        ro = CeilInt(Param(2) / 2 * s + 0.5 - g / 2);
        ri = CeilInt(Param(3) / 2 * s + 0.5 + g / 2);
        gap = CeilInt(Param(4) * s + 0.5 + g);
    } else {
        ro = CeilInt(Param(2) / 2 * s - 0.5 + g / 2);
        ri = CeilInt(Param(3) / 2 * s - 0.5 - g / 2);
        gap = CeilInt(Param(4) * s - 0.5 - g);
    }
    const int32_t cx = CeilInt(Param(0) * s - 0.5), cy = CeilInt(-0.5 - Param(1) * s);
    const double m = std::max(std::abs(double(cx)), std::abs(double(cy)));
    const double full = 2.0 * ro + 2 * m;
    if (sizeOnly)
        return full / 2;
    if (!NewStamp(int64_t(std::min(full, 1e12)) + 10))
        return 0;
    // Applied after the size has been reported. The limits keep the divisions by rho and the asin
    // calls below defined.
    ro = std::max(ro, 2);
    ri = std::max(ri, 1);
    gap = std::max(gap, 1);
    // The four gaps repeat every 90 degrees, so the rotation is reduced to a quarter turn. It is
    // taken from 360 because the stamp's y axis is reversed.
    const double alpha = std::fmod((360 - Param(5)) * kPi / 180, kPi / 2);
    const double step = std::asin(1.0 / ro) / 2;
    for (int32_t rho = ro; rho >= ri && UsableStep(step); --rho) {
        // asin(h) is half the angle that a gap takes up at this radius. A gap of 10 gives h = 0.25
        // and 14.5 degrees at radius 20; at radius 5, h reaches 1.
        const double h = gap / (2.0 * rho);
        // The gaps take a larger angle as the radius falls, so once they meet, no smaller circle
        // has copper either.
        if (std::fabs(h) >= 0.9999)
            break;
        const double beta = std::asin(h);
        for (double a = 0; a < kTwoPi; a += step)
            if (AxisDistance(a, alpha) > beta)
                stamp->Put(CeilInt(std::cos(a) * rho - 0.5 + cx), CeilInt(std::sin(a) * rho - 0.5 + cy), 1);
    }
    // The ring between the traced circles, outside the gaps.
    LightBand(*stamp, cx, cy, ri, ro,
              [&](double d, double a) { return d * std::sin(AxisDistance(a, alpha)) > gap / 2.0; });
    BuildSpansAndEdges();
    return 0;
}

double apMoire::BuildStamp(bool sizeOnly) {
    const double s = scale, g = grow;
    int32_t ro, t, q, ct, cl;
    // Growth thickens the rings and the cross and narrows the space between rings; a negative copy
    // does the opposite. The ring radius changes by g / 2, and the thicknesses, the spacing and
    // the cross length by g.
    if (IsNegativeCopy()) {
        ro = CeilInt(Param(2) / 2 * s + 0.5 - g / 2);
        t = CeilInt(Param(3) * s + 0.5 - g);
        q = CeilInt(Param(4) * s + 0.5 + g);
        ct = CeilInt(Param(6) * s + 0.5 - g);
        cl = CeilInt(Param(7) * s + 0.5 - g);
    } else {
        ro = CeilInt(Param(2) / 2 * s - 0.5 + g / 2);
        t = CeilInt(Param(3) * s - 0.5 + g);
        q = CeilInt(Param(4) * s - 0.5 - g);
        ct = CeilInt(Param(6) * s - 0.5 + g);
        cl = CeilInt(Param(7) * s - 0.5 + g);
    }
    const int32_t rings = std::max(TruncToInt(Param(5)), 1);
    ct = std::max(ct, 1);
    ro = std::max(ro, 2);
    if (t < 1)
        t = 2;
    const int32_t cx = CeilInt(Param(0) * s - 0.5), cy = CeilInt(-0.5 - Param(1) * s);
    const double alpha = std::fmod((360 - Param(8)) * kPi / 180, kPi / 2);
    const double m = std::max(std::abs(double(cx)), std::abs(double(cy)));
    // The cross may reach past the outermost ring, so the larger of the two sets the size.
    const double full = 2.0 * std::max(ro, cl / 2 + 1) + 2 * m;
    if (sizeOnly)
        return full / 2;
    if (!NewStamp(int64_t(std::min(full, 1e12)) + 10))
        return 0;
    auto tracePoint = [&](double a, int32_t rho) {
        stamp->Put(CeilInt(std::cos(a) * rho - 0.5 + cx), CeilInt(std::sin(a) * rho - 0.5 + cy), 1);
    };
    int32_t outer = ro;
    // From outer radius 50, thickness 5 and spacing 10, the rings run 50 to 45, 35 to 30, 20 to 15
    // and 5 to 1. The next radius is -9, which ends the loop even if more rings are allowed.
    for (int32_t ring = 1; ring <= rings && outer > 0; ++ring) {
        // The inner radius stays at 1 or more, so asin(1 / rho) is defined for every circle of the
        // ring.
        const int32_t inner = std::max(outer - t, 1);
        for (int32_t rho = outer; rho >= inner; --rho) {
            const double step = std::asin(1.0 / rho) / 2;
            for (double a = 0; a < kTwoPi && UsableStep(step); a += step)
                tracePoint(a, rho);
        }
        LightBand(*stamp, cx, cy, inner, outer, [](double, double) { return true; });
        const int32_t next = inner - q;
        // A gap that does not move inward would repeat the same ring.
        if (next >= outer)
            break;
        outer = next;
    }
    // A length of at least 2 keeps asin(2 / cl) defined; a shorter cross is not drawn.
    if (cl >= 2) {
        const double step = std::asin(2.0 / cl) / 2;
        // The square where the two bars cross has corners 0.7071 times the bar thickness from the
        // centre. Circles up to that radius lie wholly on the cross and are drawn in full: for a
        // thickness of 10, those up to radius 7.
        const int32_t k = TruncToInt(0.707106781186547 * ct);
        for (int32_t rho = cl / 2; rho >= 1 && UsableStep(step); --rho) {
            if (rho <= k) {
                for (double a = 0; a < kTwoPi; a += step)
                    tracePoint(a, rho);
                continue;
            }
            const double h = ct / (2.0 * rho);
            if (std::fabs(h) >= 0.9999)
                break;
            const double beta = std::asin(h);
            for (double a = 0; a < kTwoPi; a += step)
                if (AxisDistance(a, alpha) < beta)
                    tracePoint(a, rho);
        }
        // The bars between the traced circles, and the centre.
        LightBand(*stamp, cx, cy, 0, cl / 2,
                  [&](double d, double a) { return d * std::sin(AxisDistance(a, alpha)) < ct / 2.0; });
    }
    BuildSpansAndEdges();
    return 0;
}

// ---- lines ----------------------------------------------------------------------------------

bool ap_base_Line::Corners(double g, double cx[4], double cy[4]) const {
    const double s = scale;
    double len = 0, hgt = 0, theta = 0, mx = 0, my = 0;
    if (shapeVariant == 0 || shapeVariant == 2) {
        len = Param(1) * s;
        hgt = Param(2) * s;
        theta = Param(5) * kPi / 180;
        // The centre goes through the rotation as well, because the turn is about the macro's
        // origin and not about the box.
        if (shapeVariant == 0)
            Rotate(Param(3) * s, Param(4) * s, theta, mx, my);
        else
            Rotate(Param(3) * s + len / 2, Param(4) * s + hgt / 2, theta, mx, my);
    } else if (shapeVariant == 1) {
        hgt = Param(1) * s;
        const double xs = Param(2) * s, ys = Param(3) * s, xe = Param(4) * s, ye = Param(5) * s;
        len = std::hypot(xe - xs, ye - ys);
        const double rot = Param(6) * kPi / 180;
        double sx, sy, ex, ey;
        Rotate(xs, ys, rot, sx, sy);
        Rotate(xe, ye, rot, ex, ey);
        mx = (sx + ex) / 2;
        my = (sy + ey) / 2;
        // The angle is measured from end to start; the box looks the same after half a turn, so
        // the direction does not matter.
        const double a = std::atan2(sy - ey, sx - ex);
        // The ends have already been through Rotate, and the corners go through it again with
        // theta, so the sign depends on whether exactly one mirror is set.
        theta = (mirrorX != 0) != (mirrorY != 0) ? a : -a;
    } else {
        return false;
    }
    const double l1 = len + g, h1 = hgt + g;
    // The negated form refuses NaN as well as a box that has shrunk to nothing.
    if (!(l1 > 0) || !(h1 > 0))
        return false;
    const double l2 = std::max(1.0, l1) / 2, h2 = std::max(1.0, h1) / 2;
    // The corners run round the box, so neighbours in the arrays share an edge. With length 20,
    // height 4 and g = 2 they lie at 11 and 3 either side of the middle.
    const double px[4] = {-l2, l2, l2, -l2}, py[4] = {-h2, -h2, h2, h2};
    for (int32_t i = 0; i < 4; ++i) {
        Rotate(px[i], py[i], theta, cx[i], cy[i]);
        cx[i] += mx;
        cy[i] += my;
    }
    return true;
}

double ap_base_Line::BuildStamp(bool sizeOnly) {
    if (ParamCount() < 6)
        return 0;
    ApplyExposure();
    const double g = Inverted() ? -grow : grow;
    double cx[4], cy[4];
    if (!Corners(g, cx, cy))
        return 0;
    double size = 0;
    // The stamp is centred on the origin, so the largest coordinate, not the box's own size, is
    // half the side it needs.
    for (int32_t i = 0; i < 4; ++i)
        size = std::max({size, std::fabs(cx[i]), std::fabs(cy[i])});
    if (sizeOnly)
        return size;
    if (!NewStamp(int64_t(std::ceil(std::min(2 * size, 1e12))) + 10))
        return 0;
    int32_t ix[4], iy[4];
    for (int32_t i = 0; i < 4; ++i) {
        ix[i] = TruncToInt(cx[i]);
        iy[i] = TruncToInt(cy[i]);
    }
    // The four edges are drawn first, from corners cut to whole pixels, and FillRows follows once
    // the outline is closed.
    stamp->PlotLine(ix[0], iy[0], ix[1], iy[1], 1);
    stamp->PlotLine(ix[3], iy[3], ix[2], iy[2], 1);
    stamp->PlotLine(ix[0], iy[0], ix[3], iy[3], 1);
    stamp->PlotLine(ix[2], iy[2], ix[1], iy[1], 1);
    stamp->FillRows();
    BuildSpansAndEdges();
    return 0;
}

bool ap_base_Line::StoreGeometry(PlotPrimitive& record) const {
    if (ParamCount() < 6)
        return false;
    double cx[4], cy[4];
    if (!Corners(0, cx, cy))
        return false;
    for (int32_t i = 0; i < 4; ++i) {
        record.cornerX[i] = cx[i];
        record.cornerY[i] = cy[i];
    }
    // The extent of the turned corners along the axes, which for a slanted line differs from its
    // length and thickness.
    record.sizeX = *std::max_element(cx, cx + 4) - *std::min_element(cx, cx + 4);
    record.sizeY = *std::max_element(cy, cy + 4) - *std::min_element(cy, cy + 4);
    return true;
}

// ---- outline --------------------------------------------------------------------------------

namespace {
// The rotation follows the last point; the point count comes from the file, so its place is
// worked out wide and is 0 when it lies past the parameters.
double OutlineRotationRadians(const Aperture& a) {
    // Exposure and count come first, then n + 1 coordinate pairs from index 2. For n = 4 the pairs
    // end at index 11 and the rotation is at 12.
    const int64_t at = 2 * int64_t{TruncToInt(a.Param(1))} + 4;
    return at >= 0 && at < a.ParamCount() ? a.Param(int32_t(at)) * kPi / 180 : 0;
}
} // namespace

int32_t apOutline::PointCount() const {
    // The file's count leaves out the starting point, hence the n + 1 below. A negative count
    // gives -1, which the callers treat as no points.
    const int32_t n = TruncToInt(Param(1));
    if (n < 0)
        return -1;
    // Only points whose two coordinates were given are used.
    const int32_t given = std::max(0, (ParamCount() - 2) / 2);
    return std::min({n + 1, given, kMaxApertureParameters});
}

double apOutline::BuildStamp(bool sizeOnly) {
    if (ParamCount() < 6)
        return 0;
    ApplyExposure();
    const int32_t k = PointCount();
    const double theta = OutlineRotationRadians(*this);
    std::vector<double> px, py;
    double size = 0;
    for (int32_t i = 0; i < k; ++i) {
        double x, y;
        Rotate(Param(2 + 2 * i) * scale, Param(3 + 2 * i) * scale, theta, x, y);
        px.push_back(x);
        py.push_back(y);
        size = std::max({size, std::fabs(x), std::fabs(y)});
    }
    if (sizeOnly)
        return size;
    if (!NewStamp(int64_t(std::ceil(std::min(2 * size, 1e12))) + 10))
        return 0;
    if (k >= 1) {
        const int32_t c = stamp->centre;
        std::vector<IntPoint32> pts;
        // FillPolygonBytes writes straight into the byte array, so the points are moved from
        // centre-relative to array coordinates.
        for (int32_t i = 0; i < k; ++i)
            pts.push_back({FloorInt(px[size_t(i)] + c + 1), FloorInt(py[size_t(i)] + c + 1)});
        // The first point is repeated at the end to close the polygon.
        pts.push_back(pts.front());
        FillPolygonBytes(stamp->bits.data(), int32_t(stamp->side), int32_t(stamp->side), int32_t(stamp->side),
                         pts.data(), int32_t(pts.size()), 0, 1);
    }
    BuildSpansAndEdges();
    return 0;
}

int32_t apOutline::StoredPointCount() const {
    // Applies the same minimum of six parameters as BuildStamp and turns the -1 of a bad count
    // into 0.
    return ParamCount() < 6 ? 0 : std::max(PointCount(), 0);
}

bool apOutline::StoreGeometry(PlotPrimitive& record, std::vector<std::unique_ptr<double[]>>& store) const {
    const int32_t k = StoredPointCount();
    if (k < 1)
        return false;
    const double theta = OutlineRotationRadians(*this);
    std::unique_ptr<double[]> v;
    try {
        // Holds x and y alternately, with one extra pair for the closing point.
        v = std::make_unique<double[]>(size_t(k + 1) * 2);
    } catch (const std::bad_alloc&) {
        // The record and the store have not been touched yet, so a failed allocation leaves both
        // as they were.
        return false;
    }
    double mx = 0, my = 0;
    for (int32_t i = 0; i < k; ++i) {
        Rotate(Param(2 + 2 * i) * scale, Param(3 + 2 * i) * scale, theta, v[size_t(2 * i)],
               v[size_t(2 * i + 1)]);
        mx = std::max(mx, std::fabs(v[size_t(2 * i)]));
        my = std::max(my, std::fabs(v[size_t(2 * i + 1)]));
    }
    v[size_t(2 * k)] = v[0];
    v[size_t(2 * k + 1)] = v[1];
    // The record only borrows the array, which store owns, so store must outlive the record's use
    // of it. Moving the unique_ptr, or the vector growing later, does not move the array itself.
    record.vertices = v.get();
    // The closing pair is present in the array but not counted.
    record.vertexCount = k;
    // Measured evenly about the origin, not as the outline's own extent: points with x from 0 to
    // 10 give a size of 20.
    record.sizeX = 2 * mx;
    record.sizeY = 2 * my;
    store.push_back(std::move(v));
    return true;
}
