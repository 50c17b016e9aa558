#pragma once
// Grows or shrinks closed polygons by a signed distance and outlines polylines; the raw outlines
// are merged with the engine's union. Cancelled runs (GlobalStopFlag) leave the solution empty
// and keep the queue. Execute throws nothing of its own: the union's open-path exception cannot
// occur because only closed outlines are added.

#include "geometry/polygon/VkVCalc.h"

#include <memory>
#include <vector>

namespace VkVCalcBIB {

enum OffsetJoinKind : int32_t { JoinSquare = 0, JoinRound = 1, JoinMiter = 2 };
enum OffsetEndKind : int32_t {
    EndClosedPolygon = 0,
    EndClosedLine = 1,
    EndOpenButt = 2,
    EndOpenSquare = 3,
    EndOpenRound = 4
};

class VkVCalcOffset {
public:
    explicit VkVCalcOffset(double miterLimit = 2.0, double arcTolerance = 0.25);
    ~VkVCalcOffset();
    VkVCalcOffset(const VkVCalcOffset&) = delete;
    VkVCalcOffset& operator=(const VkVCalcOffset&) = delete;

    void Clear();
    void AddPath(const IntPath& path, OffsetJoinKind join, OffsetEndKind end);
    void AddPaths(const IntPaths& paths, OffsetJoinKind join, OffsetEndKind end);
    void Execute(IntPaths& solution, double delta);
    void Execute(PolyTree& solution, double delta);

    double miterLimit;
    double arcTolerance;

private:
    struct NormalVector {
        double x = 0.0;
        double y = 0.0;
    };

    void FixOrientations();
    void BuildOutlines(double d);
    void OffsetVertex(int j, int& k, int32_t join);
    void SquareJoin(int j, int k);
    void MiterJoin(int j, int k, double r);
    void RoundJoin(int j, int k);
    IntPoint Along(int j, const NormalVector& n, double scale) const;
    bool BuildEngine(VkVCalc& engine, double d);

    IntPaths outlines;
    IntPath source;
    IntPath outline;
    std::vector<NormalVector> normals;
    double delta = 0.0;
    double sinA = 0.0;
    double stepSin = 0.0;
    double stepCos = 0.0;
    double miterThreshold = 0.0;
    double stepsPerRadian = 0.0;
    double steps = 0.0;
    IntPoint lowest{-1, 0, 0};
    PolyTreeNode root;
    std::vector<std::unique_ptr<PolyTreeNode>> queued;
};

} // namespace VkVCalcBIB
