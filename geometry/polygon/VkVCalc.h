#pragma once
// Integer polygon boolean engine: a scan-line sweep over edges grouped in bounds that rise from
// local minima. Construct, add paths, run Execute or ExecuteTree, optionally Clear and reuse.
//
// Exceptions: only VkVCalcBase::AddPath/AddPaths (open clip path while OpenPathsEnabled is set)
// and VkVCalc::Execute (open paths stored, OpenPathsEnabled off) throw VkVCalcException. Every
// inconsistency found during the sweep ends it with a false result and an empty solution.
// Cancellation: GlobalStopFlag (base/StopFlag.h) is polled throughout; a set flag makes AddPath
// refuse and an operation return false with an empty solution.

#include "geometry/polygon/PolygonTypes.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <queue>
#include <vector>

namespace VkVCalcBIB {

// The engine holds one of these for every input vertex (millions in a large union): kept small, as
// taking fresh memory for them costs more than sweeping them. Top - Bottom is the edge's run and
// rise (horizontals swap their ends' X, which the slope tests do not see).
struct SweepEdge {
    IntPoint Bottom;
    IntPoint Current; // at the sweep's Y; a lazy sweep brings it there on reading (CurrentOf)
    IntPoint Top;
    double InverseSlope = 0.0;
    int32_t Winding = 0;
    int32_t OtherWinding = 0;
    int32_t RingIndex = -1; // -1 unassigned, -2 skip
    int8_t Role = Subject;
    int8_t Side = 0; // 1 left, 2 right
    int8_t Direction = 0;
    SweepEdge* Next = nullptr;
    SweepEdge* Prev = nullptr;
    SweepEdge* NextInBound = nullptr;
    SweepEdge* NextActive = nullptr;
    SweepEdge* PrevActive = nullptr;
    SweepEdge* NextSorted = nullptr;
    SweepEdge* PrevSorted = nullptr;
};

struct LocalMinimum {
    int64_t Y = 0;
    SweepEdge* LeftBound = nullptr;
    SweepEdge* RightBound = nullptr;
    uint64_t Sequence = 0; // insertion order: among equal Y the newest is consumed first
};

struct OutputRecord;
struct PolyTreeNode;

struct OutputPoint {
    int32_t Index = 0;
    IntPoint Point;
    OutputPoint* Next = nullptr;
    OutputPoint* Prev = nullptr;
};

struct OutputRecord {
    int32_t Index = 0;
    bool IsHole = false;
    bool IsOpen = false;
    OutputRecord* Owner = nullptr;
    PolyTreeNode* TreeNode = nullptr;
    OutputPoint* Points = nullptr;
    OutputPoint* BottomPoint = nullptr;
    // While the sweep builds the ring: its lowest, then leftmost point and how many points share
    // that place (0 once the sweep is over). A place held once is what FindBottomPoint finds.
    OutputPoint* Lowest = nullptr;
    int32_t LowestCount = 0;
};

struct JoinRecord {
    OutputPoint* Point1 = nullptr;
    OutputPoint* Point2 = nullptr; // null in a ghost join
    IntPoint OffPoint;
};

struct CrossingNode {
    SweepEdge* Edge1 = nullptr;
    SweepEdge* Edge2 = nullptr;
    IntPoint Point;
};

inline bool IsHorizontal(const SweepEdge* e) {
    return e->Top.Y == e->Bottom.Y;
}

// Where an edge crosses the scanline y (its top exactly).
inline int64_t EdgeXAtY(const SweepEdge* e, int64_t y) {
    if (y == e->Top.Y)
        return e->Top.X;
    return e->Bottom.X + RoundHalfAway(e->InverseSlope * static_cast<double>(y - e->Bottom.Y));
}

// An active edge's top in the scanbeam queue.
struct ScanbeamTop {
    int64_t Y;
    SweepEdge* Edge;
    bool operator<(const ScanbeamTop& o) const { return Y < o.Y; }
};

struct PolyTreeNode {
    IntPath Contour;
    std::vector<PolyTreeNode*> Children;
    PolyTreeNode* Parent = nullptr;
    int32_t IndexInParent = 0;
    bool IsOpen = false;
    int32_t JoinKind = 0; // offsetter only
    int32_t EndKind = 0;  // offsetter only

    PolyTreeNode() = default;
    PolyTreeNode(const PolyTreeNode&) = delete;
    PolyTreeNode& operator=(const PolyTreeNode&) = delete;
    virtual ~PolyTreeNode() = default;

    // Even number of ancestors (the tree counts): top-level contours are outers.
    bool IsHole() const;
    int ChildCount() const { return static_cast<int>(Children.size()); }
    void AddChild(PolyTreeNode* child);
};

struct PolyTree : PolyTreeNode {
    std::vector<std::unique_ptr<PolyTreeNode>> AllNodes;

    void Clear();
    size_t Total() const { return AllNodes.size(); }
};

using ZFillCallback = void (*)(IntPoint& e1Bottom, IntPoint& e1Top, IntPoint& e2Bottom, IntPoint& e2Top,
                               IntPoint& pt);

class VkVCalcBase {
public:
    VkVCalcBase() = default;
    VkVCalcBase(const VkVCalcBase&) = delete;
    VkVCalcBase& operator=(const VkVCalcBase&) = delete;
    virtual ~VkVCalcBase();

    // Stores a path; false when refused (stop flag, too short, degenerate, flat and closed).
    bool AddPath(const IntPath& path, PathRole role, bool closed);
    bool AddPaths(const IntPaths& paths, PathRole role, bool closed);
    virtual void Clear();
    virtual void Reset();
    IntBounds GetInputBounds();
    // Swaps subject and clip role of every stored path.
    int ToggleFirstEdgeRoles();

    int64_t AcceptedPathCount = 0;
    bool OpenPathsEnabled = false;
    bool PreserveCollinear = false;

protected:
    struct EdgeArray {
        std::unique_ptr<SweepEdge[]> Edges;
        size_t Count = 0;
    };

    void InsertMinimum(const LocalMinimum& m);
    void SortMinima();
    SweepEdge* BuildBound(SweepEdge* e, bool forward);

    std::vector<LocalMinimum> Minima; // ordered by SortMinima: descending Y, newest first
    bool MinimaSorted = true;
    uint64_t MinimumSequence = 0;
    size_t CurrentMinimum = 0; // index into Minima; Minima.size() means none
    std::vector<EdgeArray> EdgeArrays;
    bool HasOpenPaths = false;

    bool HaveCurrentMinimum() const { return CurrentMinimum < Minima.size(); }
};

// Neighbouring active edges whose true X lie this far apart at a scanbeam top keep their order
// there: the sweep's X are rounded to within half a unit of the true ones (and the slopes' own
// error is far below that while coordinates stay within kLazyCoordinateLimit).
inline constexpr int64_t kNeighbourMargin = 4;
inline constexpr int64_t kLazyCoordinateLimit = int64_t{1} << 40;

class VkVCalc : public virtual VkVCalcBase {
public:
    // Option bits: 1 ReverseSolution, 2 StrictlySimple, 4 PreserveCollinear.
    explicit VkVCalc(int options = 0);
    ~VkVCalc() override;

    bool Execute(ClipOperation operation, IntPaths& solution, FillRule subjectFill = EvenOdd,
                 FillRule clipFill = EvenOdd);
    bool ExecuteTree(ClipOperation operation, PolyTree& tree, FillRule subjectFill = EvenOdd,
                     FillRule clipFill = EvenOdd);
    void SetZFillCallback(ZFillCallback callback) { ZFill = callback; }

    void Reset() override;

    bool ReverseSolution = false;
    bool StrictlySimple = false;

protected:
    virtual bool RunSweep();

    // From this many edges on the sweep keeps watch on close neighbours instead of walking the
    // whole active list at every scanbeam top (CollectTopsLazily); both give the same result.
    size_t LazyFromEdges = 256;

private:
    // Sweep control and active list.
    void InsertMinimaIntoAEL(int64_t botY);
    void AddEdgeToAEL(SweepEdge* e, SweepEdge* start);
    void RemoveFromAEL(SweepEdge* e);
    void AddEdgeToSorted(SweepEdge* e);
    void RemoveFromSorted(SweepEdge* e);
    void ComputeWinding(SweepEdge* e);
    bool EdgeContributes(const SweepEdge* e) const;
    bool IsEvenOddFill(const SweepEdge* e) const;
    bool IsEvenOddOtherFill(const SweepEdge* e) const;
    void UpdateEdgeIntoAEL(SweepEdge*& e);
    void ProcessScanbeamTop(int64_t topY);
    SweepEdge* EdgeAtTop(SweepEdge* e, int64_t topY);
    void DoMaxima(SweepEdge* e);
    void InsertScanbeam(SweepEdge* e) { Scanbeams.push(ScanbeamTop{e->Top.Y, e}); }
    bool PopScanbeam(int64_t& y);
    bool ScanbeamsEmpty() const { return Scanbeams.empty(); }

    // Active edges' Current is brought to the sweep's Y only when read (see CollectTopsLazily).
    const IntPoint& CurrentOf(SweepEdge* e) {
        if (e->Current.Y != SweepY) {
            e->Current.X = EdgeXAtY(e, SweepY);
            e->Current.Y = SweepY;
        }
        return e->Current;
    }
    // CurrentOf(e) == pt; the lazy sweep first asks whether the edge's X span holds pt (its rounded
    // X cannot leave that span while coordinates stay within kLazyCoordinateLimit).
    bool PassesThrough(SweepEdge* e, const IntPoint& pt) {
        if (Lazy && (pt.X < std::min(e->Bottom.X, e->Top.X) || pt.X > std::max(e->Bottom.X, e->Top.X)))
            return false;
        return CurrentOf(e) == pt;
    }
    bool CollectTopsLazily(int64_t topY);
    void NoteNeighbours(SweepEdge* left) {
        if (!Lazy || !left || !left->NextActive)
            return;
        // Most neighbours lie apart over their whole length.
        const SweepEdge* right = left->NextActive;
        if (std::min(right->Bottom.X, right->Top.X) - std::max(left->Bottom.X, left->Top.X) <
            kNeighbourMargin)
            WatchNeighbours(left);
    }
    void WatchNeighbours(SweepEdge* left);
    void RebuildNeighbours();
    void AfterFullScanbeam();

    // Crossings and horizontals.
    bool ProcessIntersections(int64_t botY, int64_t topY);
    void CollectCrossings(int64_t botY, int64_t topY);
    bool OrderCrossingsAdjacent();
    void ApplyCrossings();
    void CrossEdges(SweepEdge* e1, SweepEdge* e2, const IntPoint& pt, bool isProtected);
    bool ProcessSortedHorizontals(bool atTop);
    void ProcessHorizontal(SweepEdge* h, bool atTop);
    void PrepareGhostJoin(SweepEdge* h, bool atTop);
    void SwapEdgesInAEL(SweepEdge* e1, SweepEdge* e2);
    void SwapEdgesInSorted(SweepEdge* e1, SweepEdge* e2);
    void CopyAELToSorted();

    // Output rings and joins.
    OutputRecord* CreateRecord();
    OutputPoint* NewPoint(int32_t index, const IntPoint& pt);
    void AddPointBlock();
    OutputPoint* DuplicatePoint(OutputPoint* op, bool after);
    OutputPoint* AppendOutputPoint(SweepEdge* e, const IntPoint& pt);
    OutputPoint* StartRingAtMinimum(SweepEdge* e1, SweepEdge* e2, const IntPoint& pt);
    void CloseRingAtMaximum(SweepEdge* e1, SweepEdge* e2, const IntPoint& pt);
    void MergeRings(SweepEdge* e1, SweepEdge* e2);
    void ResolveHoleState(SweepEdge* e, OutputRecord* record);
    void AddJoin(OutputPoint* p1, OutputPoint* p2, const IntPoint& off);
    void AddGhostJoin(OutputPoint* p, const IntPoint& off);
    void ResolveJoins();
    bool JoinAtPoints(JoinRecord& j, OutputRecord* r1, OutputRecord* r2);
    bool JoinHorizontalOverlap(OutputPoint* op1, OutputPoint* op1b, OutputPoint* op2, OutputPoint* op2b,
                               const IntPoint& pt, bool discardLeft);
    OutputRecord* ResolveRingIndex(int32_t index) const;
    void ReplaceOwner(OutputRecord* oldOwner, OutputRecord* newOwner);
    void FixupOwners(OutputRecord* oldOwner, OutputRecord* newOwner);
    void SettleSplitRings(OutputRecord* r1, OutputRecord* r2);

    // Clean-up and results.
    bool CleanRing(OutputRecord* record);
    bool SplitTouchingRings();
    void CollectSolution(IntPaths& solution);
    void CollectSolutionTree(PolyTree& tree);
    void DisposeRings();
    void ReleaseJoins() { Joins.clear(); }
    void ReleaseGhostJoins() { GhostJoins.clear(); }
    void ReleaseCrossings() { Crossings.clear(); }
    bool RunOperation(ClipOperation operation, FillRule subjectFill, FillRule clipFill, bool tree);

    std::vector<std::unique_ptr<OutputRecord>> OutputRecords;
    // Storage of every ring point of the running operation: blocks that double up to a limit,
    // so that a large operation does not allocate every few points and a small one little.
    std::vector<std::unique_ptr<OutputPoint[]>> PointBlocks;
    size_t PointBlockSize = 0; // of the last block
    size_t PointsInBlock = 0;  // used in the last block
    std::vector<JoinRecord> Joins;
    std::vector<JoinRecord> GhostJoins;
    std::vector<CrossingNode> Crossings;
    std::vector<SweepEdge*> Intermediates; // scratch of ProcessScanbeamTop
    std::vector<SweepEdge*> TopEdges;      // active edges ending at the scanbeam's top
    bool TopEdgesInOrder = false;          // TopEdges in list order, no other edge has work there
    ClipOperation Operation = Intersection;
    std::priority_queue<ScanbeamTop> Scanbeams; // tops of active edges; the minima apart (PopScanbeam)
    std::vector<SweepEdge*> PoppedTops;         // the edges of the last popped top (lazy sweep)
    // Neighbouring active edges that may come out of order at any scanbeam top from Y Key on (the
    // sweep goes to smaller Y).
    struct CloseNeighbours {
        int64_t Key;
        SweepEdge* Left;
        SweepEdge* Right;
        bool operator<(const CloseNeighbours& o) const { return Key < o.Key; }
    };
    std::vector<CloseNeighbours> Neighbours; // a max-heap
    int64_t SweepY = 0;                      // the Y every active edge's Current stands for
    bool Lazy = false;                       // the active list is not walked at every scanbeam
    int64_t LazyScanbeams = 0;               // scanbeams of this run since it began lazy
    int64_t FullScanbeams = 0;               // those of them that walked the whole list
    SweepEdge* ActiveEdges = nullptr;
    SweepEdge* SortedEdges = nullptr;
    bool ExecuteLocked = false;
    FillRule ClipFill = EvenOdd;
    FillRule SubjectFill = EvenOdd;
    bool BuildingTree = false;
    ZFillCallback ZFill = nullptr; // stored for callers; the sweep does not call it
};

// Ring geometry used by the engine (exposed for tests).
double RingArea(const OutputRecord& record);
int PointInRing(const IntPoint& pt, OutputPoint* op);
bool RingContainsRing(OutputPoint* op1, OutputPoint* op2);
void ReverseRingLinks(OutputPoint* op);
int RingPointCount(OutputPoint* op);
OutputPoint* FindBottomPoint(OutputPoint* pp);
bool FirstBottomWins(const OutputPoint* b1, const OutputPoint* b2);
OutputRecord* LowerRing(OutputRecord* r1, OutputRecord* r2);
bool HasOwnerChain(const OutputRecord* r1, const OutputRecord* r2);
bool SegmentOverlap(IntPoint a1, IntPoint a2, IntPoint b1, IntPoint b2, IntPoint& p1, IntPoint& p2);
bool FindOverlapInRing(OutputPoint*& pp, IntPoint& pt1, IntPoint& pt2);
bool PointIsRingVertex(const IntPoint& pt, OutputPoint* op);

// Exact slope tests (products taken in 128 bits so large inputs cannot overflow).
inline bool SlopesEqual3(const IntPoint& p1, const IntPoint& p2, const IntPoint& p3) {
    return static_cast<__int128>(p1.Y - p2.Y) * (p2.X - p3.X) ==
           static_cast<__int128>(p1.X - p2.X) * (p2.Y - p3.Y);
}
bool Between(const IntPoint& p1, const IntPoint& p2, const IntPoint& p3);

} // namespace VkVCalcBIB
