// Sweep control of the polygon engine: active edge list, winding counts, crossings inside a
// scanbeam, horizontal edges and maxima.
#include "base/StopFlag.h"
#include "geometry/polygon/VkVCalc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace VkVCalcBIB {

namespace {

// Raised inside the sweep when the stop flag is seen; RunSweep turns it into failure.
struct SweepStopped {};

// Relaxed order is enough here: the callers act on the flag's value alone and read no other data
// on the strength of it.
bool StopRequested() {
    return GlobalStopFlag.load(std::memory_order_relaxed);
}
// Throwing lets the nested sweep steps give up without passing a status through each return value.
// Callers must run under RunSweep's try block, which catches SweepStopped; code outside that block
// tests StopRequested instead.
void Poll() {
    if (StopRequested())
        throw SweepStopped{};
}

// Compares dY1 * dX2 with dX1 * dY2, so no division and no rounding is involved. For (0,10)-(5,0)
// and (20,20)-(30,0) both products are -100, so the slopes are equal. The products are taken in
// 128 bits because two 64-bit differences can overflow 64; the differences themselves still have
// to fit in 64.
bool SlopesEqualEdges(const SweepEdge* e1, const SweepEdge* e2) {
    return static_cast<__int128>(e1->Top.Y - e1->Bottom.Y) * (e2->Top.X - e2->Bottom.X) ==
           static_cast<__int128>(e1->Top.X - e1->Bottom.X) * (e2->Top.Y - e2->Bottom.Y);
}

// True where a bound ends for good: the edge tops out at y and nothing follows it. A null edge
// gives false here, while IsIntermediate needs a real one.
bool IsMaxima(const SweepEdge* e, int64_t y) {
    return e && e->Top.Y == y && !e->NextInBound;
}
bool IsIntermediate(const SweepEdge* e, int64_t y) {
    return e->Top.Y == y && e->NextInBound;
}

// Finds the edge that meets e at a maximum among its two neighbours in the input polygon, which
// must share its top point and end its own bound there. Null means that e has no partner to be
// finished with, as at the end of an open path.
SweepEdge* MaximaPair(SweepEdge* e) {
    SweepEdge* result = nullptr;
    if (e->Next->Top == e->Top && !e->Next->NextInBound)
        result = e->Next;
    else if (e->Prev->Top == e->Top && !e->Prev->NextInBound)
        result = e->Prev;
    // Equal links in a list without cycles can only both be null, which is how an edge outside the
    // active list looks. Such a partner is already gone and must not be used again. Horizontals
    // are exempt from the link test.
    if (result &&
        (result->RingIndex == -2 || (result->NextActive == result->PrevActive && !IsHorizontal(result))))
        return nullptr;
    return result;
}

// (a > b1) == (a < b2) holds for a between b1 and b2 whichever of them is larger, so spans may run
// in either direction. The last two terms catch identical spans such as 0..10 and 0..10, where no
// end lies strictly inside the other. Two left-to-right spans that merely touch, 0..10 and 10..20,
// do not overlap.
bool HorizontalOverlap(int64_t a1, int64_t a2, int64_t b1, int64_t b2) {
    return ((a1 > b1) == (a1 < b2)) || ((a2 > b1) == (a2 < b2)) || ((b1 > a1) == (b1 < a2)) ||
           ((b2 > a1) == (b2 < a2)) || (a1 == b1 && a2 == b2) || (a1 == b2 && a2 == b1);
}

// n goes before m in the active list; nx and mx are their X at the sweep's Y.
bool GoesBefore(const SweepEdge* n, int64_t nx, const SweepEdge* m, int64_t mx) {
    // Edges at one X are told apart at the top that the sweep reaches first, the one with the
    // larger Y. With both at (0,10), n ending at (4,6) and m at (5,0), m stands at X 2 when Y is
    // 6; 4 < 2 is false, so n goes after m. A complete tie is false too, which puts a new edge
    // behind those already there.
    if (nx == mx) {
        if (n->Top.Y > m->Top.Y)
            return n->Top.X < EdgeXAtY(m, n->Top.Y);
        return m->Top.X > EdgeXAtY(n, m->Top.Y);
    }
    return nx < mx;
}

uint32_t MaxLabel(uint64_t a, uint64_t b) {
    return std::max(ZLabel(a), ZLabel(b));
}

// Intersects the two edges' lines, rounds to integers and keeps the point from rising past either
// top. False means parallel edges: ip is then the lower of the two bottoms (the larger Y), and the
// caller decides whether that is acceptable.
bool CrossingPoint(const SweepEdge* e1, const SweepEdge* e2, IntPoint& ip) {
    ip.Z = 0;
    if (e1->InverseSlope == e2->InverseSlope || SlopesEqualEdges(e1, e2)) {
        ip = e2->Bottom.Y > e1->Bottom.Y ? e2->Bottom : e1->Bottom;
        return false;
    }
    // A vertical edge gives X exactly, so only Y has to be computed, from the other edge's line.
    // The division by s cannot meet zero: the other edge would then be vertical too, and equal
    // slopes have returned above. A horizontal has no usable dX per dY, so its own Y is taken.
    if (e1->Top.X == e1->Bottom.X) {
        ip.X = e1->Bottom.X;
        if (IsHorizontal(e2)) {
            ip.Y = e2->Bottom.Y;
        } else {
            const double s = e2->InverseSlope;
            ip.Y = RoundHalfAway((static_cast<double>(e2->Bottom.Y) - static_cast<double>(e2->Bottom.X) / s) +
                                 static_cast<double>(ip.X) / s);
        }
    } else if (e2->Top.X == e2->Bottom.X) {
        ip.X = e2->Bottom.X;
        if (IsHorizontal(e1)) {
            ip.Y = e1->Bottom.Y;
        } else {
            const double s = e1->InverseSlope;
            ip.Y = RoundHalfAway((static_cast<double>(e1->Bottom.Y) - static_cast<double>(e1->Bottom.X) / s) +
                                 static_cast<double>(ip.X) / s);
        }
    } else {
        // Each line is written as X = s * Y + b. For (0,10)-(10,0) s is -1 and b is 10; for
        // (10,10)-(0,0) s is 1 and b is 0. Then q = (0 - 10) / (-1 - 1) = 5, and X = 5.
        const double b1 =
            static_cast<double>(e1->Bottom.X) - static_cast<double>(e1->Bottom.Y) * e1->InverseSlope;
        const double b2 =
            static_cast<double>(e2->Bottom.X) - static_cast<double>(e2->Bottom.Y) * e2->InverseSlope;
        const double q = (b2 - b1) / (e1->InverseSlope - e2->InverseSlope);
        ip.Y = RoundHalfAway(q);
        // X is taken from the steeper edge, the one whose X changes less per unit of Y, so an
        // error in q is magnified less. The unrounded q is used for the same reason.
        if (std::fabs(e1->InverseSlope) < std::fabs(e2->InverseSlope))
            ip.X = RoundHalfAway(e1->InverseSlope * q + b1);
        else
            ip.X = RoundHalfAway(e2->InverseSlope * q + b2);
    }
    ip.Z = MakeZ(MaxLabel(e1->Bottom.Z, e2->Bottom.Z), 0);
    // Y falls as the sweep rises, so a smaller Y than a top means the point lies past that edge's
    // end. With tops at 20 and 30, a Y of 25 is brought back to 30, where both edges still exist;
    // X and the label are then redone to match.
    if (ip.Y < e1->Top.Y || ip.Y < e2->Top.Y) {
        ip.Y = std::max(e1->Top.Y, e2->Top.Y);
        ip.X = EdgeXAtY(std::fabs(e1->InverseSlope) < std::fabs(e2->InverseSlope) ? e1 : e2, ip.Y);
        ip.Z = MakeZ(MaxLabel(e1->Top.Z, e2->Top.Z), 0);
    }
    return true;
}

} // namespace

// The options are independent bits: 5, for instance, sets ReverseSolution and PreserveCollinear
// and leaves StrictlySimple off.
VkVCalc::VkVCalc(int options) {
    ReverseSolution = (options & 1) != 0;
    StrictlySimple = (options & 2) != 0;
    PreserveCollinear = (options & 4) != 0;
    HasOpenPaths = false;
}

VkVCalc::~VkVCalc() {
    Clear();
    DisposeRings();
}

// Brings the object back to the state before a sweep, so one set of input edges can be run
// repeatedly. It also decides, from the edge count, the largest bottom coordinate and the options,
// whether this run starts with the lazy handling of scanbeam tops.
void VkVCalc::Reset() {
    VkVCalcBase::Reset();
    Scanbeams = {};
    ActiveEdges = nullptr;
    SortedEdges = nullptr;
    PoppedTops.clear();
    Neighbours.clear();
    LazyScanbeams = FullScanbeams = 0;
    // Links left by a stopped or failed run must not look like list membership.
    size_t edges = 0;
    int64_t extent = 0;
    for (EdgeArray& a : EdgeArrays) {
        edges += a.Count;
        for (size_t i = 0; i < a.Count; ++i) {
            SweepEdge& e = a.Edges[i];
            // MaximaPair, RemoveFromAEL and the swap methods take null links as a sign that an
            // edge is not in a list, hence the need to clear them on all edges.
            e.NextActive = e.PrevActive = e.NextSorted = e.PrevSorted = nullptr;
            extent = std::max({extent, std::abs(e.Bottom.X), std::abs(e.Bottom.Y)});
        }
    }
    // Open paths and touching-point splits take every edge at every scanbeam top.
    Lazy = edges >= LazyFromEdges && extent < kLazyCoordinateLimit && !HasOpenPaths && !StrictlySimple;
}

// The queue holds the tops of edges; the minima, sorted already, take part through the first one
// not yet inserted (those at a popped Y are all inserted before the next pop). The queue stays
// as small as the active list.
bool VkVCalc::PopScanbeam(int64_t& y) {
    const bool minimum = HaveCurrentMinimum();
    if (Scanbeams.empty() && !minimum)
        return false;
    // The sweep goes from large Y to small, so the next stop is the larger of the highest queued Y
    // and the next minimum's Y. With tops 50, 50 and 30 queued and a minimum at 40, successive
    // calls give 50, 40 and 30, provided the minimum is inserted in between.
    if (Scanbeams.empty())
        y = Minima[CurrentMinimum].Y;
    else
        y = minimum ? std::max(Scanbeams.top().Y, Minima[CurrentMinimum].Y) : Scanbeams.top().Y;
    // All entries at this Y go together, so several edges ending at one height make a single
    // scanbeam and not empty ones of zero height.
    PoppedTops.clear();
    while (!Scanbeams.empty() && Scanbeams.top().Y == y) {
        // CollectTopsLazily needs the edges themselves. Some of them may have left the active list
        // since they were queued; it filters those out.
        if (Lazy)
            PoppedTops.push_back(Scanbeams.top().Edge);
        Scanbeams.pop();
    }
    return true;
}

// Refuses a nested call by returning false before the solution is touched. Once past the checks
// the solution is emptied, and it is filled only after a successful run, so a failed one leaves it
// empty. The open-path check throws before the lock is set, so the object stays usable afterwards.
bool VkVCalc::Execute(ClipOperation operation, IntPaths& solution, FillRule subjectFill, FillRule clipFill) {
    if (ExecuteLocked)
        return false;
    if (!OpenPathsEnabled && HasOpenPaths)
        throw VkVCalcException("Error: PolyTree struct is need for open path clipping.");
    ExecuteLocked = true;
    solution.clear();
    bool ok = RunOperation(operation, subjectFill, clipFill, false);
    if (ok)
        CollectSolution(solution);
    DisposeRings();
    ExecuteLocked = false;
    return ok;
}

// The tree form takes open paths too, so it has no check for them. On failure the tree is not
// written here.
bool VkVCalc::ExecuteTree(ClipOperation operation, PolyTree& tree, FillRule subjectFill, FillRule clipFill) {
    if (ExecuteLocked)
        return false;
    ExecuteLocked = true;
    bool ok = RunOperation(operation, subjectFill, clipFill, true);
    if (ok)
        CollectSolutionTree(tree);
    DisposeRings();
    ExecuteLocked = false;
    return ok;
}

// Stores the settings that the sweep methods read as shared state, then runs the sweep. Stops and
// engine errors already come back as false from RunSweep; running out of memory is turned into
// false here.
bool VkVCalc::RunOperation(ClipOperation operation, FillRule subjectFill, FillRule clipFill, bool tree) {
    SubjectFill = subjectFill;
    ClipFill = clipFill;
    Operation = operation;
    BuildingTree = tree;
    try {
        return RunSweep();
    } catch (const std::bad_alloc&) {
        // bad_alloc leaves RunSweep before the releases at its end, so they are made up for here.
        ReleaseJoins();
        ReleaseGhostJoins();
        ReleaseCrossings();
        return false;
    }
}

// Each round inserts the minima at botY, walks the horizontals there, takes the next Y, settles
// the crossings between the two and then handles the edges at the top, which becomes the next
// bottom. After the sweep the rings are oriented, joined, cleaned and, if asked, split where they
// touch. Input without any minimum gives false.
bool VkVCalc::RunSweep() {
    if (StopRequested())
        return false;
    Reset();
    bool ok = HaveCurrentMinimum();
    if (ok) {
        try {
            int64_t botY = 0;
            // Reset emptied the queue, so this first Y comes from the first minimum.
            PopScanbeam(botY);
            SweepY = botY;
            Poll();
            for (;;) {
                InsertMinimaIntoAEL(botY);
                Poll();
                // Ghost joins are recorded while horizontals at a scanbeam's top are walked, and
                // serve the minima that start at the same Y. Those have just been inserted, so the
                // ghosts must go before the next top adds its own.
                ReleaseGhostJoins();
                Poll();
                // This also has to drain SortedEdges: the same links and head are reused for the
                // copy of the active list when crossings are sought.
                if (!ProcessSortedHorizontals(false))
                    throw SweepStopped{};
                int64_t topY = 0;
                if (!PopScanbeam(topY))
                    break;
                Poll();
                ok = ProcessIntersections(botY, topY);
                Poll();
                if (!ok)
                    break;
                ProcessScanbeamTop(topY);
                Poll();
                botY = topY;
                if (ScanbeamsEmpty() && !HaveCurrentMinimum())
                    break;
            }
        } catch (const SweepStopped&) {
            ok = false;
        } catch (const VkVCalcException&) {
            ok = false;
        }
    }

    // Joins and clean-up change rings without keeping their lowest places.
    for (auto& rec : OutputRecords) {
        rec->Lowest = nullptr;
        rec->LowestCount = 0;
    }
    if (ok) {
        for (auto& rec : OutputRecords) {
            if (!rec->Points || rec->IsOpen)
                continue;
            // Leaves outer rings with positive area and holes with negative, or the other way
            // round under ReverseSolution. A hole of area 12 without that option gives true ==
            // true and is reversed.
            if ((rec->IsHole != ReverseSolution) == (RingArea(*rec) > 0))
                ReverseRingLinks(rec->Points);
        }
        if (!Joins.empty())
            ResolveJoins();
        for (size_t i = 0; ok && i < OutputRecords.size(); ++i) {
            if (StopRequested()) {
                ok = false;
                break;
            }
            OutputRecord* rec = OutputRecords[i].get();
            if (rec->Points && !rec->IsOpen && !CleanRing(rec))
                ok = false;
        }
        if (ok && StrictlySimple && !SplitTouchingRings())
            ok = false;
        if (StopRequested())
            ok = false;
    }
    // Reached after success, a stop and an engine error alike, so no record of this run is carried
    // into the next.
    ReleaseJoins();
    ReleaseGhostJoins();
    ReleaseCrossings();
    return ok;
}

// Takes the minima starting at botY one by one. At least one bound must be set; where one is
// missing, the other begins a line of output by itself. The edges are placed first, then counted,
// then given output points, since ComputeWinding reads the list to the left of an edge.
void VkVCalc::InsertMinimaIntoAEL(int64_t botY) {
    Poll();
    while (HaveCurrentMinimum() && Minima[CurrentMinimum].Y == botY) {
        SweepEdge* lb = Minima[CurrentMinimum].LeftBound;
        SweepEdge* rb = Minima[CurrentMinimum].RightBound;
        ++CurrentMinimum;
        OutputPoint* op1 = nullptr;

        if (lb) {
            AddEdgeToAEL(lb, nullptr);
            if (rb) {
                AddEdgeToAEL(rb, lb);
                ComputeWinding(lb);
                // The two bounds leave one point and enclose the same region from either side, so
                // the right one takes the left one's counts instead of a scan of its own. This
                // holds as if nothing lay between them; the loop further down corrects it when
                // something does.
                rb->Winding = lb->Winding;
                rb->OtherWinding = lb->OtherWinding;
                if (EdgeContributes(lb))
                    op1 = StartRingAtMinimum(lb, rb, lb->Bottom);
            } else {
                ComputeWinding(lb);
                if (EdgeContributes(lb))
                    op1 = AppendOutputPoint(lb, lb->Bottom);
            }
            InsertScanbeam(lb);
        } else {
            AddEdgeToAEL(rb, nullptr);
            ComputeWinding(rb);
            if (EdgeContributes(rb))
                op1 = AppendOutputPoint(rb, rb->Bottom);
        }
        Poll();
        if (rb) {
            // A horizontal bound has no higher top to queue. It goes to the sorted list instead,
            // which RunSweep drains before it pops the next scanbeam.
            if (IsHorizontal(rb)) {
                AddEdgeToSorted(rb);
            } else {
                InsertScanbeam(rb);
                Poll();
            }
        }

        if (lb && rb) {
            // Output rings that share an edge get joined after the sweep.
            if (op1 && IsHorizontal(rb) && !GhostJoins.empty() && rb->Direction != 0) {
                // These ghosts come from horizontals that ended the previous scanbeam at this same
                // Y. One that overlaps the new horizontal bound means two rings with a shared
                // stretch of edge.
                for (size_t i = 0; i < GhostJoins.size(); ++i) {
                    Poll();
                    const JoinRecord g = GhostJoins[i];
                    if (HorizontalOverlap(g.Point1->Point.X, g.OffPoint.X, rb->Bottom.X, rb->Top.X))
                        AddJoin(g.Point1, op1, g.OffPoint);
                }
            }
            // The left bound starts on an edge of equal slope that also feeds a ring, so both
            // rings run along the same line from here. A point is added to the neighbour's ring at
            // the shared bottom to give the join a place on each side.
            if (lb->RingIndex >= 0 && lb->PrevActive && CurrentOf(lb->PrevActive).X == lb->Bottom.X &&
                lb->PrevActive->RingIndex >= 0 && SlopesEqualEdges(lb, lb->PrevActive) &&
                lb->Direction != 0 && lb->PrevActive->Direction != 0) {
                OutputPoint* op2 = AppendOutputPoint(lb->PrevActive, lb->Bottom);
                AddJoin(op1, op2, lb->Top);
            }
            if (lb->NextActive != rb) {
                if (rb->RingIndex >= 0 && rb->PrevActive->RingIndex >= 0 &&
                    SlopesEqualEdges(rb, rb->PrevActive) && rb->Direction != 0 &&
                    rb->PrevActive->Direction != 0) {
                    OutputPoint* op2 = AppendOutputPoint(rb->PrevActive, rb->Bottom);
                    AddJoin(op1, op2, rb->Top);
                }
                // Edges between the bounds were ignored when rb took over lb's counts. Crossing rb
                // with each of them brings the counts of both up to date. The list already has the
                // final order, so no swap follows.
                for (SweepEdge* e = lb->NextActive; e && e != rb; e = e->NextActive) {
                    Poll();
                    // rb is right of e above the crossing, so it goes first.
                    CrossEdges(rb, e, lb->Current, false);
                }
            }
        }
        Poll();
    }
}

// Inserts e by its X at the sweep's Y. A start edge is a promise that e belongs somewhere to its
// right, which saves the search from the head and keeps a right bound behind its left one; null
// searches the whole list.
void VkVCalc::AddEdgeToAEL(SweepEdge* e, SweepEdge* start) {
    const int64_t x = CurrentOf(e).X;
    if (!ActiveEdges) {
        e->PrevActive = e->NextActive = nullptr;
        ActiveEdges = e;
    } else if (!start && GoesBefore(e, x, ActiveEdges, CurrentOf(ActiveEdges).X)) {
        e->PrevActive = nullptr;
        e->NextActive = ActiveEdges;
        ActiveEdges->PrevActive = e;
        ActiveEdges = e;
    } else {
        if (!start)
            start = ActiveEdges;
        while (start->NextActive && !GoesBefore(e, x, start->NextActive, CurrentOf(start->NextActive).X))
            start = start->NextActive;
        e->NextActive = start->NextActive;
        if (start->NextActive)
            start->NextActive->PrevActive = e;
        e->PrevActive = start;
        start->NextActive = e;
    }
    // The insertion made two new pairs, one on each side of e. A pair is named by its left edge,
    // hence these two calls.
    NoteNeighbours(e->PrevActive);
    NoteNeighbours(e);
}

void VkVCalc::RemoveFromAEL(SweepEdge* e) {
    SweepEdge* prev = e->PrevActive;
    SweepEdge* next = e->NextActive;
    if (!prev && !next && e != ActiveEdges)
        return; // already removed
    if (prev)
        prev->NextActive = next;
    else
        ActiveEdges = next;
    if (next)
        next->PrevActive = prev;
    // Null links mark the edge as out of the list. A second removal, MaximaPair and the filter in
    // CollectTopsLazily rely on it.
    e->NextActive = e->PrevActive = nullptr;
    // The edges on either side of the gap are neighbours now and may cross where they could not
    // before.
    NoteNeighbours(prev);
}

// Pushes at the front, so the horizontal added last is walked first. SortedEdges has two uses at
// different times, pending horizontals and a working copy of the active list, and must be empty
// when it changes from one to the other.
void VkVCalc::AddEdgeToSorted(SweepEdge* e) {
    e->PrevSorted = nullptr;
    e->NextSorted = SortedEdges;
    if (SortedEdges)
        SortedEdges->PrevSorted = e;
    SortedEdges = e;
}

void VkVCalc::RemoveFromSorted(SweepEdge* e) {
    SweepEdge* prev = e->PrevSorted;
    SweepEdge* next = e->NextSorted;
    if (!prev && !next && e != SortedEdges)
        return;
    if (prev)
        prev->NextSorted = next;
    else
        SortedEdges = next;
    if (next)
        next->PrevSorted = prev;
    e->NextSorted = e->PrevSorted = nullptr;
}

bool VkVCalc::IsEvenOddFill(const SweepEdge* e) const {
    return (e->Role == Subject ? SubjectFill : ClipFill) == EvenOdd;
}

bool VkVCalc::IsEvenOddOtherFill(const SweepEdge* e) const {
    return (e->Role == Subject ? ClipFill : SubjectFill) == EvenOdd;
}

// Derives the counts of e from its left neighbours, whose own counts must already be right.
// Winding concerns the fill of e's own role and starts from p, the nearest closed edge of that
// role; OtherWinding concerns the other role and is summed over the edges between p and e.
void VkVCalc::ComputeWinding(SweepEdge* e) {
    SweepEdge* p = e->PrevActive;
    while (p && (p->Role != e->Role || p->Direction == 0))
        p = p->PrevActive;
    SweepEdge* scan;
    if (!p) {
        e->Winding = e->Direction == 0 ? 1 : e->Direction;
        e->OtherWinding = 0;
        scan = ActiveEdges;
    } else {
        if (e->Direction == 0 && Operation != Union) {
            e->Winding = 1;
        } else if (IsEvenOddFill(e)) {
            // Only an open edge under Union gets here. p counts as the first boundary and each
            // further one toggles: an odd number to the left puts the line inside its own fill,
            // giving 0, which EdgeContributes rejects; an even number gives 1.
            if (e->Direction == 0) {
                bool inside = true;
                for (SweepEdge* q = p->PrevActive; q; q = q->PrevActive)
                    if (q->Role == p->Role && q->Direction != 0)
                        inside = !inside;
                e->Winding = inside ? 0 : 1;
            } else {
                e->Winding = e->Direction;
            }
        } else if (p->Winding * p->Direction < 0) {
            // The count falls when passing p. An edge stores the count of whichever side lies
            // farther from zero: with p at 2 and Direction -1 the region after it has 1, so an e
            // of Direction 1 gets 2 and one of Direction -1 gets 1. If p stood at 1, the region
            // after it has 0 and e starts afresh.
            if (std::abs(p->Winding) > 1)
                e->Winding = p->Direction * e->Direction < 0 ? p->Winding : p->Winding + e->Direction;
            else
                e->Winding = e->Direction == 0 ? 1 : e->Direction;
        } else {
            // The count rises when passing p, so p's value is that of the region e stands in. With
            // p at 1 and Direction 1, an e of Direction -1 leaves that region and keeps 1, while
            // one of Direction 1 goes deeper and gets 2.
            if (e->Direction == 0)
                e->Winding = p->Winding < 0 ? p->Winding - 1 : p->Winding + 1;
            else if (p->Direction * e->Direction < 0)
                e->Winding = p->Winding;
            else
                e->Winding = p->Winding + e->Direction;
        }
        e->OtherWinding = p->OtherWinding;
        scan = p->NextActive;
    }
    // The edges from scan up to e are of the other role or open. Open ones have Direction 0 and
    // change neither the toggle nor the sum.
    if (IsEvenOddOtherFill(e)) {
        for (; scan != e; scan = scan->NextActive)
            if (scan->Direction != 0)
                e->OtherWinding = e->OtherWinding == 0 ? 1 : 0;
    } else {
        for (; scan != e; scan = scan->NextActive)
            e->OtherWinding += scan->Direction;
    }
}

// An edge belongs to the result if it bounds the fill of its own role and lies on the side of the
// other role's fill that the operation keeps. The first switch answers the former, the rest the
// latter.
bool VkVCalc::EdgeContributes(const SweepEdge* e) const {
    const FillRule own = e->Role == Subject ? SubjectFill : ClipFill;
    const FillRule other = e->Role == Subject ? ClipFill : SubjectFill;
    const int32_t w = e->Winding;
    const int32_t w2 = e->OtherWinding;
    switch (own) {
    case EvenOdd:
        if (e->Direction == 0 && w != 1)
            return false;
        break;
    case NonZero:
        // The stored count is that of the side farther from zero, so 1 or -1 means the opposite
        // side is 0 and the edge is a boundary. An edge at 2 lies between counts 1 and 2, both
        // filled, and draws nothing.
        if (std::abs(w) != 1)
            return false;
        break;
    case Positive:
        if (w != 1)
            return false;
        break;
    case Negative:
        if (w != -1)
            return false;
        break;
    }
    bool insideOther;
    switch (other) {
    case Positive:
        insideOther = w2 > 0;
        break;
    case Negative:
        insideOther = w2 < 0;
        break;
    default:
        insideOther = w2 != 0;
        break;
    }
    // Difference keeps subject edges outside the clip and clip edges inside the subject, the
    // latter forming the cut. Under Xor each closed boundary counts wherever it lies.
    switch (Operation) {
    case Intersection:
        return insideOther;
    case Union:
        return !insideOther;
    case Difference:
        return e->Role == Subject ? !insideOther : insideOther;
    case Xor:
        return e->Direction == 0 ? !insideOther : true;
    }
    return true;
}

// Puts the next edge of the bound into the very place of e, with its ring, side and counts, and
// changes the caller's pointer to it. The old edge's links are cleared, so a caller must not go on
// from a saved copy of the old pointer.
void VkVCalc::UpdateEdgeIntoAEL(SweepEdge*& e) {
    SweepEdge* n = e->NextInBound;
    if (!n)
        throw VkVCalcException("UpdateEdgeIntoAEL: invalid call");
    n->RingIndex = e->RingIndex;
    SweepEdge* prev = e->PrevActive;
    SweepEdge* next = e->NextActive;
    if (prev)
        prev->NextActive = n;
    else
        ActiveEdges = n;
    if (next)
        next->PrevActive = n;
    n->Side = e->Side;
    n->Direction = e->Direction;
    n->Winding = e->Winding;
    n->OtherWinding = e->OtherWinding;
    e->NextActive = e->PrevActive = nullptr;
    e = n;
    e->Current = e->Bottom;
    e->PrevActive = prev;
    e->NextActive = next;
    // Horizontals are not queued; the caller has to walk them or add them to the sorted list
    // itself.
    if (!IsHorizontal(e))
        InsertScanbeam(e);
    NoteNeighbours(prev);
    NoteNeighbours(e);
}

// One edge of the active list at the scanbeam's top; the edge the walk goes on with.
SweepEdge* VkVCalc::EdgeAtTop(SweepEdge* e, int64_t topY) {
    // A maximum whose partner is horizontal is not finished here. The walk of that horizontal
    // meets this edge and closes the pair.
    bool isMaximaEdge = IsMaxima(e, topY);
    if (isMaximaEdge) {
        SweepEdge* pair = MaximaPair(e);
        isMaximaEdge = !pair || !IsHorizontal(pair);
    }
    if (isMaximaEdge) {
        // DoMaxima takes e and its partner out and moves the edges between them left. The first of
        // these then follows prev, so the walk goes on there and misses none.
        SweepEdge* prev = e->PrevActive;
        DoMaxima(e);
        return prev ? prev->NextActive : ActiveEdges;
    }
    if (IsIntermediate(e, topY) && IsHorizontal(e->NextInBound)) {
        UpdateEdgeIntoAEL(e);
        if (e->RingIndex >= 0)
            AppendOutputPoint(e, e->Bottom);
        AddEdgeToSorted(e);
    } else {
        // CollectCrossings already placed the edge's X at topY.
        e->Current.Y = topY;
        if (IsIntermediate(e, topY))
            Intermediates.push_back(e);
    }
    if (StrictlySimple) {
        SweepEdge* p = e->PrevActive;
        if (e->RingIndex >= 0 && e->Direction != 0 && p && p->RingIndex >= 0 &&
            p->Current.X == e->Current.X && p->Direction != 0) {
            const IntPoint pt = e->Current;
            OutputPoint* a = AppendOutputPoint(p, pt);
            OutputPoint* b = AppendOutputPoint(e, pt);
            AddJoin(a, b, pt); // rings touching at one point
        }
    }
    return e->NextActive;
}

void VkVCalc::ProcessScanbeamTop(int64_t topY) {
    Poll();
    // Edges that go on into a sloped edge at topY, in list order: horizontals handled in between
    // move only themselves, so the order of these holds and the list need not be walked again.
    Intermediates.clear();
    if (TopEdgesInOrder && !StrictlySimple) {
        // Only the edges ending at topY have anything to do there; with no crossing in the
        // scanbeam, CollectCrossings found them in list order. A maximum's pair goes with it.
        for (SweepEdge* e : TopEdges) {
            // An edge taken out with its partner a moment ago is still in TopEdges. With no left
            // neighbour and not at the head, it is out of the list and is skipped.
            if (e->PrevActive || e == ActiveEdges)
                EdgeAtTop(e, topY);
            Poll();
        }
    } else {
        for (SweepEdge* e = ActiveEdges; e;) {
            e = EdgeAtTop(e, topY);
            Poll();
        }
    }

    if (!ProcessSortedHorizontals(true))
        throw SweepStopped{};

    for (SweepEdge* intermediate : Intermediates) {
        SweepEdge* e = intermediate;
        if (IsIntermediate(e, topY)) {
            // The point goes out before the edge changes, as e->Top is the old edge's end. It is
            // also the new edge's Bottom, so the joins below start from it.
            OutputPoint* a = e->RingIndex >= 0 ? AppendOutputPoint(e, e->Top) : nullptr;
            UpdateEdgeIntoAEL(e);
            SweepEdge* p = e->PrevActive;
            SweepEdge* n = e->NextActive;
            // The neighbour passes through the start of the new edge with the same slope and does
            // not end here, so both rings follow one line upward. The join records a point on each
            // ring and the new edge's top as the direction they share.
            if (a && p && p->RingIndex >= 0 && PassesThrough(p, e->Bottom) && p->Current.Y > p->Top.Y &&
                SlopesEqualEdges(e, p) && e->Direction != 0 && p->Direction != 0) {
                OutputPoint* b = AppendOutputPoint(p, e->Bottom);
                AddJoin(a, b, e->Top);
            } else if (a && n && n->RingIndex >= 0 && PassesThrough(n, e->Bottom) &&
                       n->Current.Y > n->Top.Y && SlopesEqualEdges(e, n) && e->Direction != 0 &&
                       n->Direction != 0) {
                OutputPoint* b = AppendOutputPoint(n, e->Bottom);
                AddJoin(a, b, e->Top);
            }
        }
        Poll();
    }
}

// Finishes the two edges that meet at e->Top. Edges still lying between them pass through the same
// point, so they are crossed and moved out first, until the partner is next to e.
void VkVCalc::DoMaxima(SweepEdge* e) {
    SweepEdge* pair = MaximaPair(e);
    if (!pair) {
        if (e->RingIndex >= 0)
            AppendOutputPoint(e, e->Top);
        RemoveFromAEL(e);
        return;
    }
    SweepEdge* n = e->NextActive;
    while (n && n != pair) {
        // The crossing is protected so that it cannot take an edge out of the list while this loop
        // depends on its links.
        CrossEdges(e, n, e->Top, true);
        SwapEdgesInAEL(e, n);
        n = e->NextActive;
    }
    if (e->RingIndex == -1 && pair->RingIndex == -1) {
        RemoveFromAEL(e);
        RemoveFromAEL(pair);
    } else if (e->RingIndex >= 0 && pair->RingIndex >= 0) {
        // Both bounds end at this point, so the unprotected crossing closes the ring and removes
        // both edges from the list.
        CrossEdges(e, pair, e->Top, false);
    } else if (OpenPathsEnabled && e->Direction == 0) {
        if (e->RingIndex >= 0) {
            AppendOutputPoint(e, e->Top);
            e->RingIndex = -1;
        }
        RemoveFromAEL(e);
        if (pair->RingIndex >= 0) {
            AppendOutputPoint(pair, e->Top);
            pair->RingIndex = -1;
        }
        RemoveFromAEL(pair);
    } else {
        // One edge of a closed pair feeding a ring and the other not is an inconsistency
        // whether or not open-path handling is on.
        throw VkVCalcException("DoMaxima error");
    }
}

// Brings the active list into the order it has at topY and cuts rings at the crossings on the way.
// The lazy path is tried first and changes no order; if it gives up, the whole list is examined.
// False means the crossings could not be put into a workable order, and RunSweep fails.
bool VkVCalc::ProcessIntersections(int64_t botY, int64_t topY) {
    TopEdgesInOrder = false;
    SweepY = topY;
    if (!ActiveEdges)
        return true;
    if (Lazy) {
        ++LazyScanbeams;
        if (CollectTopsLazily(topY))
            return true;
    }
    try {
        CollectCrossings(botY, topY);
        if (Crossings.empty()) {
            AfterFullScanbeam();
            return true;
        }
        if (Crossings.size() > 1 && !OrderCrossingsAdjacent()) {
            ReleaseCrossings();
            // What is left here is the working copy of the active list. Left standing, it would be
            // taken for pending horizontals.
            SortedEdges = nullptr;
            return false;
        }
        ApplyCrossings();
        AfterFullScanbeam();
    } catch (const SweepStopped&) {
        SortedEdges = nullptr;
        ReleaseCrossings();
        throw;
    } catch (const VkVCalcException&) {
        SortedEdges = nullptr;
        ReleaseCrossings();
        throw VkVCalcException("ProcessIntersections error");
    }
    SortedEdges = nullptr;
    return true;
}

// A scanbeam top without walking the active list: every edge keeps its order there unless a pair
// of neighbours came close, and only those pairs are tested. The edges ending at the top come from
// the scanbeam queue; only edges sharing an X need the list to say their order. False when a pair
// swapped: the scanbeam then takes the whole list.
bool VkVCalc::CollectTopsLazily(int64_t topY) {
    // The heap has the largest Key in front, and a Key is the Y from which a pair needs testing.
    // Pairs with a smaller Key than topY cannot have come close yet and stay untouched.
    while (!Neighbours.empty() && Neighbours.front().Key >= topY) {
        std::pop_heap(Neighbours.begin(), Neighbours.end());
        const CloseNeighbours n = Neighbours.back();
        Neighbours.pop_back();
        if (n.Left->NextActive != n.Right)
            continue; // the pairs the list has now were noted when it changed
        // Equal X keeps the present order. Giving up here loses pairs already taken from the heap,
        // which does no harm: the full scanbeam that follows either rebuilds the heap or turns the
        // lazy handling off.
        if (EdgeXAtY(n.Left, topY) > EdgeXAtY(n.Right, topY))
            return false;
        // Watched on from here (a key below topY: not taken again by this loop).
        WatchNeighbours(n.Left);
    }

    TopEdges.clear();
    for (SweepEdge* e : PoppedTops) {
        // Entries are dropped if their edge has left the list. Edges that go on past topY do not
        // get their Current updated on this path, in contrast to CollectCrossings.
        if (e->Top.Y != topY || (!e->PrevActive && e != ActiveEdges))
            continue;
        e->Current.X = e->Top.X;
        e->Current.Y = topY;
        TopEdges.push_back(e);
    }
    if (TopEdges.size() > 1) {
        std::sort(TopEdges.begin(), TopEdges.end(),
                  [](const SweepEdge* a, const SweepEdge* b) { return a->Current.X < b->Current.X; });
        // Edges at one X: the list's order, found by walking the run of edges at that X.
        for (size_t i = 0; i + 1 < TopEdges.size();) {
            const int64_t x = TopEdges[i]->Current.X;
            size_t j = i + 1;
            while (j < TopEdges.size() && TopEdges[j]->Current.X == x)
                ++j;
            // The sort leaves edges of equal X in arbitrary order. If A, C and B stand at X 40 in
            // the list and C goes on past topY, the walk steps over C and writes A, then B, back
            // into their slots.
            if (j - i > 1) {
                SweepEdge* first = TopEdges[i];
                while (first->PrevActive && CurrentOf(first->PrevActive).X == x)
                    first = first->PrevActive;
                size_t k = i;
                for (SweepEdge* e = first; e && CurrentOf(e).X == x; e = e->NextActive)
                    if (e->Top.Y == topY && k < j)
                        TopEdges[k++] = e;
                if (k != j)
                    return false; // not as the list has it: the walk settles the top
            }
            i = j;
        }
    }
    TopEdgesInOrder = true;
    return true;
}

// Keeps watch on the neighbours left and left->NextActive when their true X may come within the
// margin before either ends: from the scanbeam top where that may first happen on.
void VkVCalc::WatchNeighbours(SweepEdge* left) {
    SweepEdge* right = left->NextActive;
    if (IsHorizontal(left) || IsHorizontal(right))
        return;
    // Vertical edges stand at their X exactly: in order now, in order to their ends.
    if (left->Bottom.X == left->Top.X && right->Bottom.X == right->Top.X && left->Bottom.X <= right->Bottom.X)
        return;
    const auto trueX = [](const SweepEdge* e, double y) {
        return static_cast<double>(e->Bottom.X) + e->InverseSlope * (y - static_cast<double>(e->Bottom.Y));
    };
    // The pair exists until its first edge ends, so a later crossing of the two lines does not
    // matter.
    const int64_t end = std::max(left->Top.Y, right->Top.Y);
    // By default the pair is tested at the very next top: whatever that is, it lies at SweepY - 1
    // or less.
    int64_t key = SweepY - 1;
    if (end < SweepY) {
        const double y0 = static_cast<double>(SweepY), y1 = static_cast<double>(end);
        const double gap0 = trueX(right, y0) - trueX(left, y0);
        const double gap1 = trueX(right, y1) - trueX(left, y1);
        const double margin = static_cast<double>(kNeighbourMargin);
        if (gap0 >= margin) {
            if (gap1 >= margin)
                return;
            // The gap shrinks linearly: from about this Y on it is below the margin.
            const double y = y0 - (y0 - y1) * (gap0 - margin) / (gap0 - gap1);
            // With y0 = 100, y1 = 0, gaps of 50 and 0 and a margin of 10, y is 100 - 100 * 40 / 50
            // = 20 and the key 22. Rounding up and adding 2 errs towards an earlier test. The
            // divisor is positive, since gap0 reaches the margin here and gap1 does not.
            key = std::min(key, static_cast<int64_t>(std::ceil(y)) + 2);
        }
    }
    Neighbours.push_back(CloseNeighbours{key, left, right});
    std::push_heap(Neighbours.begin(), Neighbours.end());
}

void VkVCalc::RebuildNeighbours() {
    Neighbours.clear();
    for (SweepEdge* e = ActiveEdges; e; e = e->NextActive)
        NoteNeighbours(e);
}

// After a scanbeam that walked the whole list (every Current is at the top now): a sweep with many
// crossings walks it at every scanbeam from here on, as watching pairs would only add work.
void VkVCalc::AfterFullScanbeam() {
    if (!Lazy)
        return;
    ++FullScanbeams;
    // Gives up on lazy handling once more than a quarter of at least 16 scanbeams needed the full
    // walk: of 16, 4 full ones are accepted and 5 are not. It then stays off until the next Reset
    // decides anew.
    if (LazyScanbeams >= 16 && FullScanbeams * 4 > LazyScanbeams) {
        Lazy = false;
        Neighbours.clear();
        return;
    }
    RebuildNeighbours();
}

// Copies the order into the second pair of links. Swaps can then be tried out there while the
// active list keeps its order.
void VkVCalc::CopyAELToSorted() {
    SortedEdges = ActiveEdges;
    for (SweepEdge* e = ActiveEdges; e; e = e->NextActive) {
        e->PrevSorted = e->PrevActive;
        e->NextSorted = e->NextActive;
    }
}

// Places each edge at topY and, if that upsets the order from left to right, records a crossing
// for each swap needed to restore it. The active list itself is not reordered here; ApplyCrossings
// does that.
void VkVCalc::CollectCrossings(int64_t botY, int64_t topY) {
    // Most scanbeams have no crossing: the edges keep their order at topY and the sorted copy
    // of the list is made only when two of them swap.
    bool ordered = true;
    int64_t previousX = INT64_MIN;
    TopEdges.clear();
    for (SweepEdge* e = ActiveEdges; e; e = e->NextActive) {
        const int64_t x = EdgeXAtY(e, topY);
        e->Current.X = x;
        e->Current.Y = topY;
        if (e->Top.Y == topY)
            TopEdges.push_back(e);
        ordered &= previousX <= x;
        previousX = x;
    }
    if (ordered) {
        TopEdgesInOrder = true;
        return;
    }
    CopyAELToSorted();
    bool modified;
    // A bubble sort on the X at topY. With 30, 10, 20 the first edge swaps with 10 and then with
    // 20, which records two crossings.
    do {
        modified = false;
        SweepEdge* e = SortedEdges;
        while (SweepEdge* n = e->NextSorted) {
            if (e->Current.X > n->Current.X) {
                IntPoint pt;
                // Parallel edges may change order by 1 through rounding and are let through as a
                // crossing. A greater difference contradicts equal slopes.
                if (!CrossingPoint(e, n, pt) && e->Current.X > n->Current.X + 1)
                    throw VkVCalcException("Intersection error");
                // The point may come out below the scanbeam's bottom, where the sweep has already
                // been. It is moved up to botY, with X from the steeper edge, which shifts less.
                if (pt.Y > botY) {
                    pt.Y = botY;
                    pt.X = EdgeXAtY(std::fabs(e->InverseSlope) > std::fabs(n->InverseSlope) ? n : e, botY);
                }
                Crossings.push_back(CrossingNode{e, n, pt});
                SwapEdgesInSorted(e, n);
                modified = true;
            } else {
                e = n;
            }
        }
        if (!e->PrevSorted)
            break;
        // After a pass the edge farthest right is settled. Cutting it off shortens the next pass.
        e->PrevSorted->NextSorted = nullptr;
    } while (modified);
    SortedEdges = nullptr;
}

// Puts the crossings into an order in which each one concerns two neighbours at its turn, by
// replaying the swaps on the copy. Without this the later swaps in the active list would jump over
// edges whose counts were never adjusted.
bool VkVCalc::OrderCrossingsAdjacent() {
    CopyAELToSorted();
    std::stable_sort(Crossings.begin(), Crossings.end(),
                     [](const CrossingNode& a, const CrossingNode& b) { return a.Point.Y > b.Point.Y; });
    const auto adjacent = [](const CrossingNode& c) {
        return c.Edge1->NextSorted == c.Edge2 || c.Edge1->PrevSorted == c.Edge2;
    };
    const size_t count = Crossings.size();
    for (size_t i = 0; i < count; ++i) {
        if (!adjacent(Crossings[i])) {
            // Rounded points can put crossings in an impossible order. In the list A, B, C a
            // crossing of A and C cannot come first; a later one of A and B is drawn forward, and
            // after it A and C are neighbours. If none fits, the order fails.
            size_t j = i + 1;
            while (j < count && !adjacent(Crossings[j]))
                ++j;
            if (j == count)
                return false;
            std::swap(Crossings[i], Crossings[j]);
        }
        SwapEdgesInSorted(Crossings[i].Edge1, Crossings[i].Edge2);
    }
    return true;
}

void VkVCalc::ApplyCrossings() {
    for (const CrossingNode& c : Crossings) {
        // Counts and rings are settled while the edges still stand in the order below the
        // crossing; the swap comes after. Edges that end at the point stay in the list, as the
        // scanbeam's top deals with them.
        CrossEdges(c.Edge1, c.Edge2, c.Point, true);
        SwapEdgesInAEL(c.Edge1, c.Edge2);
    }
    ReleaseCrossings();
}

void VkVCalc::SwapEdgesInAEL(SweepEdge* e1, SweepEdge* e2) {
    if (e1->NextActive == e1->PrevActive || e2->NextActive == e2->PrevActive)
        return;
    // Neighbours need cases of their own: the general exchange below would make an edge point to
    // itself.
    if (e1->NextActive == e2) {
        SweepEdge* next = e2->NextActive;
        if (next)
            next->PrevActive = e1;
        SweepEdge* prev = e1->PrevActive;
        if (prev)
            prev->NextActive = e2;
        e2->PrevActive = prev;
        e2->NextActive = e1;
        e1->PrevActive = e2;
        e1->NextActive = next;
    } else if (e2->NextActive == e1) {
        SweepEdge* next = e1->NextActive;
        if (next)
            next->PrevActive = e2;
        SweepEdge* prev = e2->PrevActive;
        if (prev)
            prev->NextActive = e1;
        e1->PrevActive = prev;
        e1->NextActive = e2;
        e2->PrevActive = e1;
        e2->NextActive = next;
    } else {
        SweepEdge* next = e1->NextActive;
        SweepEdge* prev = e1->PrevActive;
        e1->NextActive = e2->NextActive;
        if (e1->NextActive)
            e1->NextActive->PrevActive = e1;
        e1->PrevActive = e2->PrevActive;
        if (e1->PrevActive)
            e1->PrevActive->NextActive = e1;
        e2->NextActive = next;
        if (e2->NextActive)
            e2->NextActive->PrevActive = e2;
        e2->PrevActive = prev;
        if (e2->PrevActive)
            e2->PrevActive->NextActive = e2;
    }
    if (!e1->PrevActive)
        ActiveEdges = e1;
    else if (!e2->PrevActive)
        ActiveEdges = e2;
    // Both edges may have new neighbours on either side, up to four pairs. For edges that were
    // adjacent one pair is noted twice.
    if (Lazy) {
        NoteNeighbours(e1->PrevActive);
        NoteNeighbours(e1);
        NoteNeighbours(e2->PrevActive);
        NoteNeighbours(e2);
    }
}

// The counterpart of SwapEdgesInAEL for the second pair of links; the active list and the watched
// pairs stay as they are.
void VkVCalc::SwapEdgesInSorted(SweepEdge* e1, SweepEdge* e2) {
    if (!e1->NextSorted && !e1->PrevSorted)
        return;
    if (!e2->NextSorted && !e2->PrevSorted)
        return;
    if (e1->NextSorted == e2) {
        SweepEdge* next = e2->NextSorted;
        if (next)
            next->PrevSorted = e1;
        SweepEdge* prev = e1->PrevSorted;
        if (prev)
            prev->NextSorted = e2;
        e2->PrevSorted = prev;
        e2->NextSorted = e1;
        e1->PrevSorted = e2;
        e1->NextSorted = next;
    } else if (e2->NextSorted == e1) {
        SweepEdge* next = e1->NextSorted;
        if (next)
            next->PrevSorted = e2;
        SweepEdge* prev = e2->PrevSorted;
        if (prev)
            prev->NextSorted = e1;
        e1->PrevSorted = prev;
        e1->NextSorted = e2;
        e2->PrevSorted = e1;
        e2->NextSorted = next;
    } else {
        SweepEdge* next = e1->NextSorted;
        SweepEdge* prev = e1->PrevSorted;
        e1->NextSorted = e2->NextSorted;
        if (e1->NextSorted)
            e1->NextSorted->PrevSorted = e1;
        e1->PrevSorted = e2->PrevSorted;
        if (e1->PrevSorted)
            e1->PrevSorted->NextSorted = e1;
        e2->NextSorted = next;
        if (e2->NextSorted)
            e2->NextSorted->PrevSorted = e2;
        e2->PrevSorted = prev;
        if (e2->PrevSorted)
            e2->PrevSorted->NextSorted = e2;
    }
    if (!e1->PrevSorted)
        SortedEdges = e1;
    else if (!e2->PrevSorted)
        SortedEdges = e2;
}

// Settles what happens to winding counts and output rings where two edges meet. e1 must be the
// left edge below the point, as the signs of the count changes depend on it. The list order is
// left to the caller. With isProtected, edges that end at pt stay in the list, which callers need
// while walking it.
void VkVCalc::CrossEdges(SweepEdge* e1, SweepEdge* e2, const IntPoint& pt, bool isProtected) {
    const bool e1Stops = !isProtected && !e1->NextInBound && e1->Top == pt;
    const bool e2Stops = !isProtected && !e2->NextInBound && e2->Top == pt;
    const bool e1Contributing = e1->RingIndex >= 0;
    const bool e2Contributing = e2->RingIndex >= 0;

    // Open edges do not change the counts of closed ones. A line is merely cut where it crosses a
    // boundary of the result: the point ends the piece being drawn, or begins a new one if none
    // was.
    if (OpenPathsEnabled && (e1->Direction == 0 || e2->Direction == 0)) {
        if (e1->Direction == 0 && e2->Direction == 0) {
            if ((e1Stops || e2Stops) && e1Contributing && e2Contributing)
                CloseRingAtMaximum(e1, e2, pt);
        } else if (e1->Role == e2->Role && Operation == Union) {
            if (e1->Direction == 0) {
                if (e2Contributing) {
                    AppendOutputPoint(e1, pt);
                    if (e1Contributing)
                        e1->RingIndex = -1;
                }
            } else if (e1Contributing) {
                AppendOutputPoint(e2, pt);
                if (e2Contributing)
                    e2->RingIndex = -1;
            }
        } else if (e1->Role != e2->Role) {
            if (e1->Direction == 0 && std::abs(e2->Winding) == 1 &&
                (Operation != Union || e2->OtherWinding == 0)) {
                AppendOutputPoint(e1, pt);
                if (e1Contributing)
                    e1->RingIndex = -1;
            } else if (e2->Direction == 0 && std::abs(e1->Winding) == 1 &&
                       (Operation != Union || e1->OtherWinding == 0)) {
                AppendOutputPoint(e2, pt);
                if (e2Contributing)
                    e2->RingIndex = -1;
            }
        }
        // An open edge ending here must have given up its ring by now, or its line would be left
        // unfinished.
        for (SweepEdge* s : {e1Stops ? e1 : nullptr, e2Stops ? e2 : nullptr}) {
            if (!s)
                continue;
            if (s->RingIndex >= 0)
                throw VkVCalcException("Error intersecting polylines");
            RemoveFromAEL(s);
        }
        return;
    }

    // Winding counts (e1 is right of e2 above the crossing).
    if (e1->Role == e2->Role) {
        if (IsEvenOddFill(e1)) {
            std::swap(e1->Winding, e2->Winding);
        } else {
            // Each edge now has the other on its opposite side, so its count moves by the other's
            // Direction. A result of 0 flips the sign instead, because the stored count is that of
            // the side farther from zero: 1 crossed by Direction -1 becomes -1.
            if (e1->Winding + e2->Direction == 0)
                e1->Winding = -e1->Winding;
            else
                e1->Winding += e2->Direction;
            if (e2->Winding - e1->Direction == 0)
                e2->Winding = -e2->Winding;
            else
                e2->Winding -= e1->Direction;
        }
    } else {
        if (!IsEvenOddFill(e2))
            e1->OtherWinding += e2->Direction;
        else
            e1->OtherWinding = e1->OtherWinding == 0 ? 1 : 0;
        if (!IsEvenOddFill(e1))
            e2->OtherWinding -= e1->Direction;
        else
            e2->OtherWinding = e2->OtherWinding == 0 ? 1 : 0;
    }

    const auto fillOf = [this](const SweepEdge* e) { return e->Role == Subject ? SubjectFill : ClipFill; };
    const auto otherFillOf = [this](const SweepEdge* e) {
        return e->Role == Subject ? ClipFill : SubjectFill;
    };
    // Brings the fill rules to one scale on which 1 marks a boundary of the fill. Under Negative,
    // for example, -1 becomes 1.
    const auto weigh = [](FillRule f, int32_t w) {
        switch (f) {
        case Positive:
            return w;
        case Negative:
            return -w;
        default:
            return std::abs(w);
        }
    };
    const int32_t w1 = weigh(fillOf(e1), e1->Winding);
    const int32_t w2 = weigh(fillOf(e2), e2->Winding);
    const auto inRange = [](int32_t w) { return w == 0 || w == 1; };
    const auto swapSides = [&]() { std::swap(e1->Side, e2->Side); };
    const auto swapRings = [&]() { std::swap(e1->RingIndex, e2->RingIndex); };

    if (e1Contributing && e2Contributing) {
        // The two rings end at this point if an edge stops, if one no longer bounds its fill, or
        // if edges of different roles meet outside Xor. Otherwise both go on, each along the other
        // edge, which is why sides and ring numbers are exchanged.
        if (e1Stops || e2Stops || !inRange(w1) || !inRange(w2) ||
            (e1->Role != e2->Role && Operation != Xor)) {
            CloseRingAtMaximum(e1, e2, pt);
        } else {
            AppendOutputPoint(e1, pt);
            AppendOutputPoint(e2, pt);
            swapSides();
            swapRings();
        }
    } else if (e1Contributing) {
        // The ring being drawn turns the corner here and continues along the other edge. The point
        // is added before the exchange, while e1 still carries the ring.
        if (inRange(w2)) {
            AppendOutputPoint(e1, pt);
            swapSides();
            swapRings();
        }
    } else if (e2Contributing) {
        if (inRange(w1)) {
            AppendOutputPoint(e2, pt);
            swapSides();
            swapRings();
        }
    } else if (inRange(w1) && inRange(w2) && !e1Stops && !e2Stops) {
        // Neither edge feeds a ring, so one can only begin here. For edges of one role this
        // depends on whether the other role's fill covers the point.
        const int32_t o1 = weigh(otherFillOf(e1), e1->OtherWinding);
        const int32_t o2 = weigh(otherFillOf(e2), e2->OtherWinding);
        if (e1->Role != e2->Role) {
            StartRingAtMinimum(e1, e2, pt);
        } else if (w1 == 1 && w2 == 1) {
            switch (Operation) {
            case Intersection:
                if (o1 > 0 && o2 > 0)
                    StartRingAtMinimum(e1, e2, pt);
                break;
            case Union:
                if (o1 <= 0 && o2 <= 0)
                    StartRingAtMinimum(e1, e2, pt);
                break;
            case Difference:
                if ((e1->Role == Clip && o1 > 0 && o2 > 0) || (e1->Role == Subject && o1 <= 0 && o2 <= 0))
                    StartRingAtMinimum(e1, e2, pt);
                break;
            case Xor:
                StartRingAtMinimum(e1, e2, pt);
                break;
            }
        } else {
            swapSides();
        }
    }

    // One edge ends here while it still feeds a ring. The ring is handed to the edge that goes on,
    // before the removal below would lose it.
    if (e1Stops != e2Stops && ((e1Stops && e1->RingIndex >= 0) || (e2Stops && e2->RingIndex >= 0))) {
        swapSides();
        swapRings();
    }
    if (e1Stops)
        RemoveFromAEL(e1);
    if (e2Stops)
        RemoveFromAEL(e2);
}

bool VkVCalc::ProcessSortedHorizontals(bool atTop) {
    if (StopRequested())
        return false;
    while (SortedEdges) {
        SweepEdge* h = SortedEdges;
        // Taken out first, because ProcessHorizontal may go on to later edges of the bound, and
        // the loop needs a new head in any case.
        RemoveFromSorted(h);
        ProcessHorizontal(h, atTop);
        if (StopRequested())
            return false;
    }
    return true;
}

// Needs an edge that feeds a ring. A ring grows at two ends: Points is the end for Side 1, and the
// point before it in the circular list is the end for the other side.
void VkVCalc::PrepareGhostJoin(SweepEdge* h, bool atTop) {
    OutputPoint* op = OutputRecords[h->RingIndex]->Points;
    if (h->Side != 1)
        op = op->Prev;
    // The record keeps the ring's end point and the far end of the horizontal, which together give
    // the span later tested against horizontal minima. Only tops matter, since minima at the same
    // Y are inserted next.
    if (atTop)
        AddGhostJoin(op, op->Point == h->Top ? h->Bottom : h->Top);
}

// Moves h through the active list to its far end and crosses each edge it passes, going on through
// directly following horizontals of the same bound. At the end the bound rises into a sloped edge,
// closes with its partner or simply stops.
void VkVCalc::ProcessHorizontal(SweepEdge* h, bool atTop) {
    Poll();
    bool leftToRight = false;
    int64_t left = 0, right = 0;
    // Has to be run again whenever h becomes the next horizontal, which may run the other way.
    const auto direction = [&]() {
        leftToRight = h->Bottom.X < h->Top.X;
        left = std::min(h->Bottom.X, h->Top.X);
        right = std::max(h->Bottom.X, h->Top.X);
    };
    direction();

    SweepEdge* last = h;
    while (last->NextInBound && IsHorizontal(last->NextInBound))
        last = last->NextInBound;
    // Looked up from the last horizontal of the run, as only there can the bound end. It stays
    // null when the bound goes on upward or is an open end.
    SweepEdge* partner = last->NextInBound ? nullptr : MaximaPair(last);

    for (;;) {
        const bool isLast = h == last;
        SweepEdge* e = leftToRight ? h->NextActive : h->PrevActive;
        // CurrentOf is called for e before e->Current is read directly below. Keep that order:
        // after a lazy scanbeam top the Current of a passing edge has not been moved to this Y.
        while (e) {
            // Smaller inverse slopes lie right of larger ones above the horizontal.
            if (CurrentOf(e).X == h->Top.X && h->NextInBound &&
                e->InverseSlope < h->NextInBound->InverseSlope)
                break;
            // Saved before the swap, after which the links of e lead back to h.
            SweepEdge* eNext = leftToRight ? e->NextActive : e->PrevActive;
            if ((leftToRight && e->Current.X > right) || (!leftToRight && e->Current.X < left))
                break;
            if (h->RingIndex >= 0 && h->Direction != 0)
                PrepareGhostJoin(h, atTop);
            // The partner has been reached, so the unprotected crossing closes the ring and takes
            // both edges out. h must not be used after that, hence the return.
            if (e == partner && isLast) {
                if (leftToRight)
                    CrossEdges(h, e, e->Top, false);
                else
                    CrossEdges(e, h, e->Top, false);
                if (partner->RingIndex >= 0)
                    throw VkVCalcException("ProcessHorizontal error");
                return;
            }
            const IntPoint pt(e->Current.X, h->Current.Y, MakeZ(MaxLabel(e->Current.Z, h->Current.Z), 0));
            // CrossEdges wants the left edge first, and that is h only when walking to the right.
            if (leftToRight)
                CrossEdges(h, e, pt, true);
            else
                CrossEdges(e, h, pt, true);
            SwapEdgesInAEL(h, e);
            Poll();
            e = eNext;
        }
        Poll();
        if (h->RingIndex >= 0 && h->Direction != 0)
            PrepareGhostJoin(h, atTop);
        if (h->NextInBound && IsHorizontal(h->NextInBound)) {
            UpdateEdgeIntoAEL(h);
            if (h->RingIndex >= 0)
                AppendOutputPoint(h, h->Bottom);
            Poll();
            direction();
        } else {
            break;
        }
    }
    Poll();

    // The run of horizontals is over. If the bound rises from here, its sloped edge takes the
    // place of h, and a neighbour of equal slope from the same point gives a join, as for
    // intermediate edges in ProcessScanbeamTop.
    if (h->NextInBound) {
        if (h->RingIndex >= 0) {
            OutputPoint* op1 = AppendOutputPoint(h, h->Top);
            UpdateEdgeIntoAEL(h);
            if (h->Direction == 0)
                return;
            SweepEdge* p = h->PrevActive;
            SweepEdge* n = h->NextActive;
            if (p && CurrentOf(p) == h->Bottom && p->Direction != 0 && p->RingIndex >= 0 &&
                p->Current.Y > p->Top.Y && SlopesEqualEdges(h, p)) {
                OutputPoint* op2 = AppendOutputPoint(p, h->Bottom);
                AddJoin(op1, op2, h->Top);
            } else if (n && CurrentOf(n) == h->Bottom && n->Direction != 0 && n->RingIndex >= 0 &&
                       n->Current.Y > n->Top.Y && SlopesEqualEdges(h, n)) {
                OutputPoint* op2 = AppendOutputPoint(n, h->Bottom);
                AddJoin(op1, op2, h->Top);
            }
        } else {
            UpdateEdgeIntoAEL(h);
        }
    } else if (partner) {
        // The walk ended before it met the partner, for instance because the span was exhausted
        // first. The pair is closed here at the end of h, or just removed if there is no output.
        if (partner->RingIndex >= 0) {
            if (leftToRight)
                CrossEdges(h, partner, h->Top, false);
            else
                CrossEdges(partner, h, h->Top, false);
            if (partner->RingIndex >= 0)
                throw VkVCalcException("ProcessHorizontal error");
        } else {
            RemoveFromAEL(h);
            RemoveFromAEL(partner);
        }
    } else {
        if (h->RingIndex >= 0)
            AppendOutputPoint(h, h->Top);
        RemoveFromAEL(h);
    }
}

} // namespace VkVCalcBIB
