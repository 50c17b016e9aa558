// Path offsetting: one raw outline per queued path from vertex normals and joins, merged by union.
#include "geometry/polygon/VkVCalcOffset.h"

#include "base/StopFlag.h"
#include "geometry/polygon/PathUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VkVCalcBIB {

namespace {

// Turns queued contours into outlines shifted by a signed distance along their edge normals, then
// has the polygon engine merge the overlaps. AddPath tidies each contour and tracks the bottommost
// polygon vertex, from which FixOrientations settles the winding. BuildOutlines walks the contours
// through OffsetVertex, which writes corner points into outline; source, normals, delta and sinA
// are working state shared by these methods, so one object serves one run at a time. BuildEngine
// passes the outlines on, with an enclosing rectangle when the distance is not positive, and both
// Execute forms remove that rectangle from the result.
bool StopRequested() {
    return GlobalStopFlag.load(std::memory_order_relaxed);
}

constexpr double Pi = std::numbers::pi;

} // namespace

VkVCalcOffset::VkVCalcOffset(double miterLimitIn, double arcToleranceIn)
    : miterLimit(miterLimitIn), arcTolerance(arcToleranceIn) {}

VkVCalcOffset::~VkVCalcOffset() {
    Clear();
}

void VkVCalcOffset::Clear() {
    // root only borrows the nodes that queued owns, so the two lists have to be emptied together.
    root.Children.clear();
    queued.clear();
    // A negative X means that no closed polygon is queued; AddPath and FixOrientations both test
    // for it.
    lowest.X = -1;
}

void VkVCalcOffset::AddPath(const IntPath& path, OffsetJoinKind join, OffsetEndKind end) {
    int32_t last = static_cast<int32_t>(path.size()) - 1;
    if (last < 0)
        return;
    auto node = std::make_unique<PolyTreeNode>();
    node->JoinKind = join;
    node->EndKind = end;
    // Closed contours are stored without the repeated end point because the closing edge is
    // implied: a square given as five points keeps four.
    if ((end == EndClosedPolygon || end == EndClosedLine) && last > 0)
        while (last > 0 && path[last] == path[0])
            --last;
    node->Contour.reserve(static_cast<size_t>(last) + 1);
    node->Contour.push_back(path[0]);
    int32_t lowIndex = 0;
    // Equal neighbours are dropped, since an edge without length has no normal. Meanwhile lowIndex
    // follows the vertex with the largest Y and, among those, the smallest X.
    for (int32_t i = 1; i <= last; ++i) {
        if (node->Contour.back() == path[i])
            continue;
        node->Contour.push_back(path[i]);
        const IntPoint& lp = node->Contour[lowIndex];
        const IntPoint& np = path[i];
        if (np.Y > lp.Y || (np.Y == lp.Y && np.X < lp.X))
            lowIndex = static_cast<int32_t>(node->Contour.size()) - 1;
    }
    // Fewer than three points enclose nothing. Leaving here frees the node before root or lowest
    // can refer to it.
    if (end == EndClosedPolygon && node->Contour.size() < 3)
        return;

    PolyTreeNode* raw = node.get();
    queued.push_back(std::move(node));
    root.AddChild(raw);

    if (end != EndClosedPolygon)
        return;
    // lowest holds a pair of indexes, not a position: X is the child of root and Y the vertex in
    // its contour.
    const int64_t childIndex = root.ChildCount() - 1;
    if (lowest.X < 0) {
        lowest = IntPoint(childIndex, lowIndex, 0);
    } else {
        const IntPoint& ip =
            root.Children[static_cast<size_t>(lowest.X)]->Contour[static_cast<size_t>(lowest.Y)];
        const IntPoint& np = raw->Contour[static_cast<size_t>(lowIndex)];
        if (np.Y > ip.Y || (np.Y == ip.Y && np.X < ip.X))
            lowest = IntPoint(childIndex, lowIndex, 0);
    }
}

void VkVCalcOffset::AddPaths(const IntPaths& paths, OffsetJoinKind join, OffsetEndKind end) {
    for (const IntPath& p : paths)
        AddPath(p, join, end);
}

void VkVCalcOffset::FixOrientations() {
    // The polygon with the bottommost vertex is taken as an outer ring, so its winding judges the
    // whole set. Closed polygons are reversed together, which keeps holes wound against their
    // outers; closed lines are tested one by one.
    if (lowest.X >= 0 && !IntPathOrientation(root.Children[static_cast<size_t>(lowest.X)]->Contour)) {
        for (PolyTreeNode* node : root.Children) {
            if (node->EndKind == EndClosedPolygon ||
                (node->EndKind == EndClosedLine && IntPathOrientation(node->Contour)))
                ReverseIntPath(node->Contour);
        }
    } else {
        for (PolyTreeNode* node : root.Children)
            if (node->EndKind == EndClosedLine && !IntPathOrientation(node->Contour))
                ReverseIntPath(node->Contour);
    }
}

// The vector need not have unit length: MiterJoin passes the sum of two normals and scales it to
// fit.
IntPoint VkVCalcOffset::Along(int j, const NormalVector& n, double scale) const {
    return IntPoint(RoundHalfAway(static_cast<double>(source[j].X) + n.x * scale),
                    RoundHalfAway(static_cast<double>(source[j].Y) + n.y * scale), 0);
}

// Cuts the corner with an edge at distance delta from the vertex; t shifts each end along its own
// offset edge by the tangent of a quarter of the turn. For a right-angle turn at (10,0) with delta
// 10 and normals (0,-1) and (1,0), t is 0.414 and the points are (14,-10) and (20,-4).
void VkVCalcOffset::SquareJoin(int j, int k) {
    const double a = std::atan2(sinA, normals[k].x * normals[j].x + normals[k].y * normals[j].y);
    const double t = std::tan(a / 4);
    const double sx = static_cast<double>(source[j].X), sy = static_cast<double>(source[j].Y);
    outline.emplace_back(RoundHalfAway(sx + delta * (normals[k].x - normals[k].y * t)),
                         RoundHalfAway(sy + delta * (normals[k].y + normals[k].x * t)), 0);
    outline.emplace_back(RoundHalfAway(sx + delta * (normals[j].x + normals[j].y * t)),
                         RoundHalfAway(sy + delta * (normals[j].y - normals[j].x * t)), 0);
}

// The summed normals point along the bisector, and dividing by r, which is 1 plus the cosine of
// the turn, puts the point where both offset edges meet. The corner used for SquareJoin has r = 1
// and gives (20,-10).
void VkVCalcOffset::MiterJoin(int j, int k, double r) {
    const double q = delta / r;
    outline.push_back(Along(j, NormalVector{normals[k].x + normals[j].x, normals[k].y + normals[j].y}, q));
}

// Rotates the normal of edge k towards that of edge j in fixed steps, emitting a point at each.
// The sign of stepSin gives the direction, so only the size of the angle matters for the count.
void VkVCalcOffset::RoundJoin(int j, int k) {
    const double a = std::atan2(sinA, normals[k].x * normals[j].x + normals[k].y * normals[j].y);
    const double countD = std::fabs(a) * stepsPerRadian;
    const int32_t count = std::isfinite(countD) ? static_cast<int32_t>(RoundHalfAway(countD)) : 0;
    double x = normals[k].x, y = normals[k].y;
    for (int32_t i = 0; i < count; ++i) {
        outline.push_back(Along(j, NormalVector{x, y}, delta));
        const double x2 = x;
        x = x * stepCos - y * stepSin;
        y = x2 * stepSin + y * stepCos;
    }
    // The last point uses the exact normal, so rounding in the repeated rotation cannot shift the
    // start of the next edge.
    outline.push_back(Along(j, normals[j], delta));
}

// Emits the corner between the last used edge k and edge j, then makes j the new k. sinA and cosA
// are the sine and cosine of the turn between their unit normals.
void VkVCalcOffset::OffsetVertex(int j, int& k, int32_t join) {
    sinA = normals[k].x * normals[j].y - normals[j].x * normals[k].y;
    const double cosA = normals[k].x * normals[j].x + normals[j].y * normals[k].y;
    if (sinA > -0.00005 && sinA < 0.00005) {
        if (cosA > 0)
            return; // edges continue in the same direction: no point, k stays
        // A full reversal is treated as a half turn with a positive angle, so it gets a join and
        // never enters the concave branch.
        sinA = 0;
    } else if (sinA > 1.0) {
        sinA = 1.0;
    } else if (sinA < -1.0) {
        sinA = -1.0;
    }

    // Opposite signs mean that the offset edges cross at this corner.
    if (sinA * delta < 0) {
        // Concave for this direction: the loop left here is removed by the union.
        outline.push_back(Along(j, normals[k], delta));
        outline.push_back(source[j]);
        outline.push_back(Along(j, normals[j], delta));
    } else {
        switch (join) {
        case JoinSquare:
            SquareJoin(j, k);
            break;
        case JoinRound:
            RoundJoin(j, k);
            break;
        case JoinMiter: {
            const double r = 1 + (normals[j].x * normals[k].x + normals[j].y * normals[k].y);
            // The miter tip lies delta * sqrt(2 / r) from the vertex, so comparing r with
            // miterThreshold enforces the limit without a root. Near a reversal r approaches 0 and
            // the square join takes over.
            if (r >= miterThreshold)
                MiterJoin(j, k, r);
            else
                SquareJoin(j, k);
            break;
        }
        default:
            break;
        }
    }
    k = j;
}

void VkVCalcOffset::BuildOutlines(double d) {
    outlines.clear();
    delta = d;
    // A distance of practically zero copies the polygons unchanged and avoids dividing by absDelta
    // below.
    if (d > -1e-20 && d < 1e-20) {
        outlines.reserve(root.Children.size());
        for (PolyTreeNode* node : root.Children)
            if (node->EndKind == EndClosedPolygon)
                outlines.push_back(node->Contour);
        return;
    }
    // A closed line yields two outlines, one for each side.
    outlines.reserve(root.Children.size() * 2);
    // Solving sqrt(2 / r) <= miterLimit for r gives this threshold: a limit of 4 gives 0.125.
    // Limits up to 2 all act as 2, which gives 0.5.
    miterThreshold = miterLimit > 2 ? 2 / (miterLimit * miterLimit) : 0.5;
    const double absDelta = std::fabs(d);
    const double y = arcTolerance <= 0 ? 0.25 : std::min(0.25 * absDelta, arcTolerance);
    // With a tiny delta and the default tolerance the acos argument falls below -1: clamp it, and
    // keep at least one step so the round joins stay defined.
    const double cosArg = std::clamp(1 - y / absDelta, -1.0, 1.0);
    // steps counts rotations per quarter turn. With delta 10 and tolerance 0.25, cosArg is 0.975
    // and steps about 14, so a right-angle round join gets 14 rotated points plus the exact last
    // one.
    steps = Pi / std::acos(cosArg);
    // The negated comparison also catches NaN; an infinite value, from an acos of 0, is capped
    // here too.
    if (!(steps <= absDelta * Pi))
        steps = absDelta * Pi;
    if (!(steps >= 1.0))
        steps = 1.0;
    const double increment = (Pi / 2) / steps;
    stepSin = std::sin(increment);
    stepCos = std::cos(increment);
    stepsPerRadian = steps / (Pi / 2);
    // Corners that are convex for a negative delta turn the other way, so the rotation must as
    // well.
    if (d < 0)
        stepSin = -stepSin;

    for (PolyTreeNode* node : root.Children) {
        source = node->Contour;
        const int len = static_cast<int>(source.size());
        // Lines and single points have no interior to shrink, so they contribute only when
        // growing.
        if (len == 0 || (d <= 0 && (len < 3 || node->EndKind != EndClosedPolygon)))
            continue;
        outline.clear();

        // A single point becomes a circle of about 4 * steps points for round joins, otherwise a
        // square with sides of 2 * d.
        if (len == 1) {
            if (node->JoinKind == JoinRound) {
                double x = 1.0, yy = 0.0;
                for (int64_t i = 1; static_cast<double>(i) <= 4 * steps; ++i) {
                    outline.push_back(Along(0, NormalVector{x, yy}, d));
                    const double x2 = x;
                    x = x * stepCos - stepSin * yy;
                    yy = x2 * stepSin + yy * stepCos;
                }
            } else {
                outline.push_back(Along(0, NormalVector{-1, -1}, d));
                outline.push_back(Along(0, NormalVector{1, -1}, d));
                outline.push_back(Along(0, NormalVector{1, 1}, d));
                outline.push_back(Along(0, NormalVector{-1, 1}, d));
            }
            outlines.push_back(outline);
            continue;
        }

        normals.clear();
        normals.reserve(static_cast<size_t>(len));
        const auto unitNormal = [](const IntPoint& a, const IntPoint& b) {
            if (a == b)
                return NormalVector{};
            const double dx = static_cast<double>(b.X - a.X);
            const double dy = static_cast<double>(b.Y - a.Y);
            const double f = 1.0 / std::sqrt(dx * dx + dy * dy);
            return NormalVector{dy * f, -dx * f};
        };
        for (int j = 0; j < len - 1; ++j)
            normals.push_back(unitNormal(source[j], source[j + 1]));
        // normals[j] belongs to the edge leaving vertex j. An open path has no edge after its last
        // vertex, so it repeats the one before, which the end cap relies on.
        if (node->EndKind == EndClosedLine || node->EndKind == EndClosedPolygon)
            normals.push_back(unitNormal(source[len - 1], source[0]));
        else
            normals.push_back(normals[len - 2]);

        const int32_t join = node->JoinKind;
        if (node->EndKind == EndClosedPolygon) {
            // The edge entering vertex 0 is the closing edge, hence the start with the last
            // normal.
            int k = len - 1;
            for (int j = 0; j < len; ++j)
                OffsetVertex(j, k, join);
            outlines.push_back(outline);
        } else if (node->EndKind == EndClosedLine) {
            int k = len - 1;
            for (int j = 0; j < len; ++j)
                OffsetVertex(j, k, join);
            outlines.push_back(outline);
            outline.clear();
            const NormalVector n = normals[len - 1];
            // For the way back, normals[j] becomes the negated normal of the edge from j to j - 1.
            // Running downwards reads each entry before it is overwritten; the closing normal was
            // saved in n because its slot goes first.
            for (int j = len - 1; j > 0; --j)
                normals[j] = NormalVector{-normals[j - 1].x, -normals[j - 1].y};
            normals[0] = NormalVector{-n.x, -n.y};
            k = 0;
            for (int j = len - 1; j >= 0; --j)
                OffsetVertex(j, k, join);
            outlines.push_back(outline);
        } else {
            int k = 0;
            for (int j = 1; j < len - 1; ++j)
                OffsetVertex(j, k, join);
            if (node->EndKind == EndOpenButt) {
                const int j = len - 1;
                outline.push_back(Along(j, normals[j], d));
                outline.push_back(Along(j, normals[j], -d));
            } else {
                const int j = len - 1;
                // Negating the repeated normal makes the end a half turn, so the ordinary joins
                // draw the cap. For a line ending at (100,0) with d = 10, the square cap is
                // (110,-10) and (110,10).
                k = len - 2;
                sinA = 0;
                normals[j] = NormalVector{-normals[j].x, -normals[j].y};
                if (node->EndKind == EndOpenSquare)
                    SquareJoin(j, k);
                else
                    RoundJoin(j, k);
            }
            for (int j = len - 1; j > 0; --j)
                normals[j] = NormalVector{-normals[j - 1].x, -normals[j - 1].y};
            // normals[1] is already negated, so this restores the forward normal of the first edge
            // and sets up a half turn for the cap at the start.
            normals[0] = NormalVector{-normals[1].x, -normals[1].y};
            k = len - 1;
            for (int j = k - 1; j > 0; --j)
                OffsetVertex(j, k, join);
            if (node->EndKind == EndOpenButt) {
                outline.push_back(Along(0, normals[0], -d));
                outline.push_back(Along(0, normals[0], d));
            } else {
                sinA = 0;
                if (node->EndKind == EndOpenSquare)
                    SquareJoin(0, 1);
                else
                    RoundJoin(0, 1);
            }
            outlines.push_back(outline);
        }
        if (StopRequested())
            return;
    }
}

// Returns false when cancelled, and the callers then leave their solution empty. Winding has to be
// settled first, because the side of each normal depends on it.
bool VkVCalcOffset::BuildEngine(VkVCalc& engine, double d) {
    FixOrientations();
    if (StopRequested())
        return false;
    BuildOutlines(d);
    if (StopRequested())
        return false;
    for (const IntPath& p : outlines)
        engine.AddPath(p, Subject, true);
    if (StopRequested())
        return false;
    if (d <= 0) {
        // Measured after the outlines are added, so the rectangle surrounds them all by 10 units.
        // Bounds of 0 to 100 on both axes give corners from -10 to 110. The shrunk polygons then
        // come out as holes in it.
        const IntBounds b = engine.GetInputBounds();
        const IntPath outer{IntPoint(b.Left - 10, b.Bottom + 10, 0), IntPoint(b.Right + 10, b.Bottom + 10, 0),
                            IntPoint(b.Right + 10, b.Top - 10, 0), IntPoint(b.Left - 10, b.Top - 10, 0)};
        engine.AddPath(outer, Subject, true);
        if (StopRequested())
            return false;
        engine.ReverseSolution = true;
    }
    return true;
}

void VkVCalcOffset::Execute(IntPaths& solution, double d) {
    solution.clear();
    VkVCalc engine;
    if (!BuildEngine(engine, d))
        return;
    if (d > 0) {
        engine.Execute(Union, solution, Positive, Positive);
        return;
    }
    engine.Execute(Union, solution, Negative, Negative);
    if (StopRequested()) {
        solution.clear();
        return;
    }
    // The first ring is taken to be the enclosing rectangle and is dropped.
    if (!solution.empty())
        solution.erase(solution.begin());
}

void VkVCalcOffset::Execute(PolyTree& solution, double d) {
    solution.Clear();
    if (StopRequested())
        return;
    VkVCalc engine;
    if (!BuildEngine(engine, d))
        return;
    if (d > 0) {
        engine.ExecuteTree(Union, solution, Positive, Positive);
        return;
    }
    engine.ExecuteTree(Union, solution, Negative, Negative);
    if (StopRequested()) {
        solution.Clear();
        return;
    }
    // Lift the holes of the enclosing rectangle to the top level.
    if (solution.ChildCount() == 1 && solution.Children[0]->ChildCount() > 0) {
        // AllNodes owns the nodes while Children only points to them, so the lifted nodes survive
        // and get a new parent and index before the outer node is erased.
        PolyTreeNode* outer = solution.Children[0];
        std::vector<PolyTreeNode*> lifted = outer->Children;
        outer->Children.clear();
        solution.Children.clear();
        solution.Children.reserve(lifted.size());
        for (PolyTreeNode* child : lifted)
            solution.AddChild(child);
        std::erase_if(solution.AllNodes, [outer](const auto& n) { return n.get() == outer; });
    } else {
        // A lone rectangle without holes means that nothing was left after shrinking.
        solution.Clear();
    }
    if (StopRequested())
        solution.Clear();
}

} // namespace VkVCalcBIB
