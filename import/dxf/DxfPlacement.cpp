/*
 * Carries chains of vertices, arcs and circles through an affine map and builds such a map from an
 * extrusion normal. Arcs and circles stay exact where the map keeps them round in x and y;
 * otherwise vertices along the curve take their place in the chain. The matrix goes through
 * Affine::FromRows before TransformShape can use it, as ReadHatch does.
 */
#include "import/dxf/DxfPlacement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

void AppendVertex(std::vector<DxfElement>& out, const DxfElement& proto, double x, double y, double z) {
    DxfElement v = proto;
    v.kind = kDxfVertex;
    v.x = x;
    v.y = y;
    v.z = z;
    v.bulge = 0;
    v.radius = 0;
    out.push_back(v);
}

// Points of an arc or circle element under a transform that does not keep circles round.
void TessellateUnder(const DxfElement& e, const Affine& m, std::vector<DxfElement>& out) {
    double sweep = 360.0, start = 0.0;
    if (e.kind == kDxfArc) {
        start = e.startAngle;
        // The sign of the sweep carries the direction, so the loop below needs no separate case
        // for clockwise. Angles that reduce to no sweep stand for a full turn.
        sweep = e.ccw ? DxfReduceDeg(e.endAngle - e.startAngle) : -DxfReduceDeg(e.startAngle - e.endAngle);
        if (sweep == 0)
            sweep = e.ccw ? 360.0 : -360.0;
    }
    // As an ELLIPSE entity: a step of about 0.01 drawing units along the longer axis, 128 to 500
    // steps a turn.
    const double a = e.radius * std::sqrt(std::max(m.a * m.a + m.c * m.c, m.b * m.b + m.d * m.d));
    const double perTurn = std::clamp(2 * kPi * a / 0.01, 128.0, 500.0);
    // With a mapped radius of 0.5 a turn gets 314 steps, so a quarter arc gets 78.
    const int n = std::max(8, static_cast<int>(std::fabs(sweep) / 360.0 * perTurn));
    const int first = e.kind == kDxfArc ? 1 : 0; // the arc's start vertex is already there
    // Running up to n itself puts a circle's last point back on its first, within rounding.
    for (int i = first; i <= n; ++i) {
        const double ang = (start + sweep * i / n) * kPi / 180.0;
        double x = e.x + e.radius * std::cos(ang), y = e.y + e.radius * std::sin(ang), z = e.z;
        m.Apply(x, y, z);
        AppendVertex(out, e, x, y, z);
    }
}

} // namespace

std::vector<DxfElement> TransformShape(const std::vector<DxfElement>& elements, const Affine& m) {
    std::vector<DxfElement> out;
    out.reserve(elements.size());
    const bool similar = m.Similar();
    // The determinant covers x and y only; for a = 2, d = -2 it is -4: scale 2, mirrored.
    const double scale = std::sqrt(std::fabs(m.Det()));
    const bool mirrored = m.Det() < 0;
    for (const DxfElement& e : elements) {
        DxfElement n = e;
        if (e.kind == kDxfVertex) {
            m.Apply(n.x, n.y, n.z);
            if (mirrored)
                n.bulge = -n.bulge;
            out.push_back(n);
            continue;
        }
        if (!similar) {
            TessellateUnder(e, m, out);
            continue;
        }
        m.Apply(n.x, n.y, n.z);
        n.radius = e.radius * scale;
        if (e.kind == kDxfArc) {
            // The ends are taken from e, as n already has its centre moved. Measuring them about
            // the new centre covers turns and mirrors alike: under x to -x, 0 to 90 degrees
            // counter-clockwise becomes 180 to 90 clockwise.
            DxfPoint ps = ArcPoint(e, e.startAngle), pe = ArcPoint(e, e.endAngle);
            m.Apply(ps.x, ps.y, ps.z);
            m.Apply(pe.x, pe.y, pe.z);
            n.startAngle = std::atan2(ps.y - n.y, ps.x - n.x) * 180.0 / kPi;
            n.endAngle = std::atan2(pe.y - n.y, pe.x - n.x) * 180.0 / kPi;
            if (mirrored)
                n.ccw = !e.ccw;
        }
        out.push_back(n);
    }
    return out;
}

// On false m is left unwritten: the normal is unusable, or points along +z, where coordinates
// already are the drawing's.
bool DxfOcsMatrix(double nx, double ny, double nz, double m[12]) {
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!std::isfinite(len) || len <= 0)
        return false;
    nx /= len;
    ny /= len;
    nz /= len;
    if (std::fabs(nx) < 1e-12 && std::fabs(ny) < 1e-12 && nz > 0)
        return false;
    // The arbitrary-axis rule: x axis = (world y or world z) x normal, y axis = normal x x axis.
    double ax, ay, az;
    // Near the z axis, world z x normal would almost vanish, so world y serves. Normal (0, 0, -1)
    // gives x axis (-1, 0, 0) and y axis (0, 1, 0), a mirrored map.
    if (std::fabs(nx) < 1.0 / 64 && std::fabs(ny) < 1.0 / 64) {
        ax = nz;
        ay = 0;
        az = -nx;
    } else {
        ax = -ny;
        ay = nx;
        az = 0;
    }
    const double al = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= al;
    ay /= al;
    az /= al;
    double bx = ny * az - nz * ay, by = nz * ax - nx * az, bz = nx * ay - ny * ax;
    const double bl = std::sqrt(bx * bx + by * by + bz * bz);
    bx /= bl;
    by /= bl;
    bz /= bl;
    // The axes stand as columns, with no translation.
    const double rows[12] = {ax, bx, nx, 0, ay, by, ny, 0, az, bz, nz, 0};
    std::copy(std::begin(rows), std::end(rows), m);
    return true;
}
