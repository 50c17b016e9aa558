#pragma once
// Placing chains in drawing coordinates: the copies of an inserted block and the entities given in
// an object coordinate system of their own, both as an affine map.
#include "import/dxf/DxfDrawing.h"

#include <algorithm>
#include <cmath>

// p' = M p + t, a 3 x 4 matrix. Drawing x and y come from the first two rows.
struct Affine {
    double a = 1, b = 0, bz = 0, tx = 0;
    double c = 0, d = 1, dz = 0, ty = 0;
    double zx = 0, zy = 0, zz = 1, tz = 0;
    void Apply(double& x, double& y, double& z) const {
        const double nx = a * x + b * y + bz * z + tx;
        const double ny = c * x + d * y + dz * z + ty;
        const double nz = zx * x + zy * y + zz * z + tz;
        x = nx;
        y = ny;
        z = nz;
    }
    double Det() const { return a * d - b * c; }
    // Turns and uniform scales (mirrored or not) keep circles circles.
    bool Similar() const {
        const double l1 = a * a + c * c, l2 = b * b + d * d;
        return std::fabs(l1 - l2) <= 1e-12 * std::max(l1, l2) &&
               std::fabs(a * b + c * d) <= 1e-12 * std::max(l1, l2);
    }
    static Affine FromRows(const double m[12]) {
        return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]};
    }
    // this after inner.
    Affine After(const Affine& i) const {
        Affine o;
        o.a = a * i.a + b * i.c + bz * i.zx;
        o.b = a * i.b + b * i.d + bz * i.zy;
        o.bz = a * i.bz + b * i.dz + bz * i.zz;
        o.tx = a * i.tx + b * i.ty + bz * i.tz + tx;
        o.c = c * i.a + d * i.c + dz * i.zx;
        o.d = c * i.b + d * i.d + dz * i.zy;
        o.dz = c * i.bz + d * i.dz + dz * i.zz;
        o.ty = c * i.tx + d * i.ty + dz * i.tz + ty;
        o.zx = zx * i.a + zy * i.c + zz * i.zx;
        o.zy = zx * i.b + zy * i.d + zz * i.zy;
        o.zz = zx * i.bz + zy * i.dz + zz * i.zz;
        o.tz = zx * i.tx + zy * i.ty + zz * i.tz + tz;
        return o;
    }
};

// The chain's elements under the map; arcs and circles that it does not keep round become points.
std::vector<DxfElement> TransformShape(const std::vector<DxfElement>& elements, const Affine& m);
// Elements of all the chains.
int64_t DxfElementTotal(const std::vector<DxfShape>& shapes);
