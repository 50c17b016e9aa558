// Output rings of the polygon engine: building, merging and joining rings, their clean-up and the
// copy into the caller's path list or result tree.
#include "base/StopFlag.h"
#include "geometry/polygon/VkVCalc.h"

#include <algorithm>
#include <cmath>

namespace VkVCalcBIB {

namespace {

// Keeps the engine's result as circular, doubly linked rings of points, each headed by an output
// record, and turns them into paths or a tree. Active edges add points at either end of a ring,
// and MergeRings splices two rings where their edges meet. An absorbed record stays in the list
// without points, and its Index and Owner lead to the survivor. ResolveJoins and
// SplitTouchingRings later rewire finished rings, settling hole flags and owners for each cut,
// before the collecting methods copy them out. Points live in pooled blocks until DisposeRings.
bool StopRequested() {
    return GlobalStopFlag.load(std::memory_order_relaxed);
}

// Change of X per unit of Y, so larger magnitudes mean flatter edges; the marker stands in where
// the division would be by zero.
double PointDx(const IntPoint& a, const IntPoint& b) {
    if (a.Y == b.Y)
        return HorizontalMarker;
    return static_cast<double>(b.X - a.X) / static_cast<double>(b.Y - a.Y);
}

// The first owner that still has points.
OutputRecord* FirstOwnerWithPoints(OutputRecord* owner) {
    // An absorbed record is owned by the ring that took its points, so the walk arrives at the
    // live ring.
    while (owner && !owner->Points)
        owner = owner->Owner;
    return owner;
}

void FixHoleOwner(OutputRecord* record) {
    OutputRecord* o = record->Owner;
    if (!o || (o->IsHole != record->IsHole && o->Points))
        return;
    // A ring must sit directly inside one of the opposite kind. Owners of the same kind and
    // emptied records are skipped until one fits or the chain ends, which leaves the ring at top
    // level.
    while (o && (o->IsHole == record->IsHole || !o->Points))
        o = o->Owner;
    record->Owner = o;
}

// Needed after a cut: joins find their ring through the index stored in a point, so points moved
// to a new record must name it.
void UpdatePointIndexes(OutputRecord* record) {
    OutputPoint* op = record->Points;
    do {
        op->Index = record->Index;
        op = op->Prev;
    } while (op != record->Points);
}

} // namespace

// ---- Ring geometry ----

double RingArea(const OutputRecord& record) {
    OutputPoint* op = record.Points;
    if (!op)
        return 0.0;
    // Shoelace sum whose sign tells the orientation. Following Next through (0,0), (10,0),
    // (10,10), (0,10) the only non-zero term is 20 * (0 - 10) = -200, so the area is -100.
    // Products are formed in double, which avoids integer overflow.
    double a = 0.0;
    do {
        a += static_cast<double>(op->Prev->Point.X + op->Point.X) *
             static_cast<double>(op->Prev->Point.Y - op->Point.Y);
        op = op->Next;
    } while (op != record.Points);
    return a * 0.5;
}

// Returns -1 as soon as EdgeStep reports a negative value for an edge, which callers treat as
// undecided; otherwise 0 for outside and a positive value for inside.
int PointInRing(const IntPoint& pt, OutputPoint* op) {
    int result = 0;
    OutputPoint* start = op;
    do {
        if (EdgeStep(pt, op->Point, op->Next->Point, result) < 0)
            return -1;
        op = op->Next;
    } while (op != start);
    return result;
}

// Tests whether the ring of op1 lies in the ring of op2. Points on the border decide nothing, so
// the first one off the border gives the answer; if all lie on it, the ring counts as contained.
bool RingContainsRing(OutputPoint* op1, OutputPoint* op2) {
    OutputPoint* op = op1;
    do {
        const int res = PointInRing(op->Point, op2);
        if (res >= 0)
            return res > 0;
        op = op->Next;
    } while (op != op1);
    return true;
}

void ReverseRingLinks(OutputPoint* op) {
    if (!op)
        return;
    OutputPoint* p = op;
    do {
        // Next is saved before the swap, as it is the only way on to the rest of the ring.
        OutputPoint* next = p->Next;
        p->Next = p->Prev;
        p->Prev = next;
        p = next;
    } while (p != op);
}

int RingPointCount(OutputPoint* op) {
    if (!op)
        return 0;
    int n = 0;
    OutputPoint* p = op;
    do {
        ++n;
        p = p->Next;
    } while (p != op);
    return n;
}

bool FirstBottomWins(const OutputPoint* b1, const OutputPoint* b2) {
    const auto slope = [](const OutputPoint* b, bool forward) {
        const OutputPoint* p = forward ? b->Next : b->Prev;
        // Skips copies of the same point, which would give no direction; the test against b ends
        // the walk in a ring made of one repeated point.
        while (p->Point == b->Point && p != b)
            p = forward ? p->Next : p->Prev;
        return std::fabs(PointDx(b->Point, p->Point));
    };
    const double d1p = slope(b1, false), d1n = slope(b1, true);
    const double d2p = slope(b2, false), d2n = slope(b2, true);
    // b1 wins when one of its two edges is at least as flat as both edges of b2, so ties go to b1.
    return (d1p >= d2p && d1p >= d2n) || (d1n >= d2p && d1n >= d2n);
}

// Bottom means the largest Y, then the smallest X. dups remembers another vertex at the same
// place, unless it is a direct neighbour, and is forgotten when a lower place turns up.
OutputPoint* FindBottomPoint(OutputPoint* pp) {
    OutputPoint* dups = nullptr;
    OutputPoint* p = pp->Next;
    while (p != pp) {
        if (p->Point.Y > pp->Point.Y) {
            pp = p;
            dups = nullptr;
        } else if (p->Point.Y == pp->Point.Y && p->Point.X <= pp->Point.X) {
            if (p->Point.X < pp->Point.X) {
                dups = nullptr;
                pp = p;
            } else if (p->Next != pp && p->Prev != pp) {
                dups = p;
            }
        }
        p = p->Next;
    }
    // Here p has come round to the candidate, so the search through its twins ends when dups
    // reaches it.
    if (dups) {
        // Several vertices at the bottom: pick the one whose edges are flattest.
        while (dups != p) {
            if (!FirstBottomWins(p, dups))
                pp = dups;
            dups = dups->Next;
            while (dups->Point != pp->Point)
                dups = dups->Next;
        }
    }
    return pp;
}

OutputRecord* LowerRing(OutputRecord* r1, OutputRecord* r2) {
    // A ring merged many times would be walked whole at every merge.
    if (!r1->BottomPoint)
        r1->BottomPoint = r1->LowestCount == 1 ? r1->Lowest : FindBottomPoint(r1->Points);
    if (!r2->BottomPoint)
        r2->BottomPoint = r2->LowestCount == 1 ? r2->Lowest : FindBottomPoint(r2->Points);
    // The greater Y wins, then the smaller X. For the same place a one-point ring loses, and after
    // that the flatter edges decide.
    const OutputPoint* b1 = r1->BottomPoint;
    const OutputPoint* b2 = r2->BottomPoint;
    if (b1->Point.Y > b2->Point.Y)
        return r1;
    if (b1->Point.Y < b2->Point.Y)
        return r2;
    if (b1->Point.X < b2->Point.X)
        return r1;
    if (b1->Point.X > b2->Point.X)
        return r2;
    if (b1->Next == b1)
        return r2;
    if (b2->Next == b2)
        return r1;
    return FirstBottomWins(b1, b2) ? r1 : r2;
}

// True when r2 is found among the owners of r1, direct or further up.
bool HasOwnerChain(const OutputRecord* r1, const OutputRecord* r2) {
    for (const OutputRecord* r = r1->Owner; r; r = r->Owner)
        if (r == r2)
            return true;
    return false;
}

// Compares the segments along the longer axis of the first one; the arguments are copies, so
// sorting them is local. With X ranges 0 to 10 and 5 to 20 the overlap is 5 to 10. Ranges 0 to 10
// and 10 to 20 only touch, and the strict comparison returns false.
bool SegmentOverlap(IntPoint a1, IntPoint a2, IntPoint b1, IntPoint b2, IntPoint& p1, IntPoint& p2) {
    if (std::llabs(a1.X - a2.X) > std::llabs(a1.Y - a2.Y)) {
        if (a1.X > a2.X)
            std::swap(a1, a2);
        if (b1.X > b2.X)
            std::swap(b1, b2);
        p1 = a1.X > b1.X ? a1 : b1;
        p2 = a2.X < b2.X ? a2 : b2;
        return p1.X < p2.X;
    }
    if (a1.Y < a2.Y)
        std::swap(a1, a2);
    if (b1.Y < b2.Y)
        std::swap(b1, b2);
    p1 = a1.Y < b1.Y ? a1 : b1;
    p2 = a2.Y > b2.Y ? a2 : b2;
    return p1.Y > p2.Y;
}

// On success pp stays at the vertex whose edge to Prev overlaps, and pt1 and pt2 shrink to the
// common part. On failure pp is back at its start and both points are unchanged.
bool FindOverlapInRing(OutputPoint*& pp, IntPoint& pt1, IntPoint& pt2) {
    if (!pp)
        return false;
    OutputPoint* start = pp;
    do {
        const IntPoint& a = pp->Point;
        const IntPoint& b = pp->Prev->Point;
        // A product of two 64-bit differences can exceed 64 bits, hence the wider type. Parallel
        // alone is not enough; the next test also puts both on one line.
        const bool parallel = static_cast<__int128>(pt1.Y - pt2.Y) * (a.X - b.X) ==
                              static_cast<__int128>(pt1.X - pt2.X) * (a.Y - b.Y);
        if (parallel && SlopesEqual3(pt1, pt2, a)) {
            IntPoint o1, o2;
            if (SegmentOverlap(pt1, pt2, a, b, o1, o2)) {
                pt1 = o1;
                pt2 = o2;
                return true;
            }
        }
        pp = pp->Next;
    } while (pp != start);
    return false;
}

bool PointIsRingVertex(const IntPoint& pt, OutputPoint* op) {
    if (!op)
        return false;
    OutputPoint* p = op;
    do {
        if (p->Point == pt)
            return true;
        p = p->Next;
    } while (p != op);
    return false;
}

// ---- Rings during the sweep ----

OutputRecord* VkVCalc::CreateRecord() {
    OutputRecords.push_back(std::make_unique<OutputRecord>());
    OutputRecord* r = OutputRecords.back().get();
    // A live record's Index is its own position, which is where ResolveRingIndex stops.
    r->Index = static_cast<int32_t>(OutputRecords.size() - 1);
    return r;
}

void VkVCalc::AddPointBlock() {
    constexpr size_t kFirstBlock = 64, kLargestBlock = 2048;
    // Blocks grow as 64, 128, 256 and so on up to 2048. Full blocks stay where they are, so the
    // links between points remain valid as the pool grows.
    const size_t size = PointBlocks.empty() ? kFirstBlock : std::min(2 * PointBlockSize, kLargestBlock);
    PointBlocks.push_back(std::make_unique<OutputPoint[]>(size));
    PointBlockSize = size;
    PointsInBlock = 0;
}

// The point is not linked yet; the caller has to put it into a ring.
OutputPoint* VkVCalc::NewPoint(int32_t index, const IntPoint& pt) {
    if (PointsInBlock == PointBlockSize)
        AddPointBlock();
    OutputPoint* p = &PointBlocks.back()[PointsInBlock++];
    p->Index = index;
    p->Point = pt;
    return p;
}

// Inserts a copy directly behind or before op, so the ring stays closed and its shape does not
// change.
OutputPoint* VkVCalc::DuplicatePoint(OutputPoint* op, bool after) {
    OutputPoint* r = NewPoint(op->Index, op->Point);
    if (after) {
        r->Next = op->Next;
        r->Prev = op;
        op->Next->Prev = r;
        op->Next = r;
    } else {
        r->Prev = op->Prev;
        r->Next = op;
        op->Prev->Next = r;
        op->Prev = r;
    }
    return r;
}

namespace {
// Vertex points keep the vertex's whole Z; any other point loses its marker.
IntPoint ApplyZRule(const SweepEdge* e, const IntPoint& pt) {
    if (pt == e->Bottom)
        return e->Bottom;
    if (pt == e->Top)
        return e->Top;
    IntPoint r = pt;
    r.Z &= 0xFFFFFFFFu;
    return r;
}
} // namespace

namespace {

bool LowerPlace(const IntPoint& a, const IntPoint& b) {
    return a.Y > b.Y || (a.Y == b.Y && a.X < b.X);
}

// Keeps the record's lowest place and its count as the sweep adds points (see OutputRecord).
void NoteLowest(OutputRecord* rec, OutputPoint* p, int32_t count) {
    // A new lower place restarts the count, while another point at the same place adds to it.
    // LowerRing can take the point directly when the count is 1 and needs a full search otherwise.
    if (!rec->Lowest || LowerPlace(p->Point, rec->Lowest->Point)) {
        rec->Lowest = p;
        rec->LowestCount = count;
    } else if (p->Point.X == rec->Lowest->Point.X && p->Point.Y == rec->Lowest->Point.Y) {
        rec->LowestCount += count;
    }
}

} // namespace

OutputPoint* VkVCalc::AppendOutputPoint(SweepEdge* e, const IntPoint& pt) {
    if (e->RingIndex < 0) {
        OutputRecord* rec = CreateRecord();
        rec->IsOpen = e->Direction == 0;
        OutputPoint* p = NewPoint(rec->Index, ApplyZRule(e, pt));
        // A single point forms a complete circle, so later insertions need no special case.
        p->Next = p->Prev = p;
        rec->Points = p;
        NoteLowest(rec, p, 1);
        if (!rec->IsOpen)
            ResolveHoleState(e, rec);
        e->RingIndex = rec->Index;
        return p;
    }
    OutputRecord* rec = OutputRecords[e->RingIndex].get();
    OutputPoint* first = rec->Points;
    // Points is the front of the ring and Points->Prev its back. An edge with side 1 adds at the
    // front, other edges at the back: starting from A, adding B in front and C behind gives B, A,
    // C.
    const bool toFront = e->Side == 1;
    // A repeat of the end point creates nothing; the caller gets the existing point.
    if (toFront && pt == first->Point)
        return first;
    if (!toFront && pt == first->Prev->Point)
        return first->Prev;
    OutputPoint* p = NewPoint(rec->Index, ApplyZRule(e, pt));
    // Both ends use the same gap between last and first. Only moving Points makes the new point
    // the front.
    p->Next = first;
    p->Prev = first->Prev;
    p->Prev->Next = p;
    first->Prev = p;
    if (toFront)
        rec->Points = p;
    NoteLowest(rec, p, 1);
    return p;
}

// Each closed edge with a ring to the left crosses one boundary, so an odd number means that the
// new ring starts inside filled area and is a hole. The nearest such edge supplies the owner;
// edges with direction 0 are left out.
void VkVCalc::ResolveHoleState(SweepEdge* e, OutputRecord* record) {
    bool hole = false;
    for (SweepEdge* e2 = e->PrevActive; e2; e2 = e2->PrevActive) {
        if (e2->RingIndex >= 0 && e2->Direction != 0) {
            hole = !hole;
            if (!record->Owner)
                record->Owner = OutputRecords[e2->RingIndex].get();
        }
    }
    if (hole)
        record->IsHole = true;
}

OutputPoint* VkVCalc::StartRingAtMinimum(SweepEdge* e1, SweepEdge* e2, const IntPoint& pt) {
    OutputPoint* result;
    SweepEdge* e;
    SweepEdge* prev;
    // Decides by slope which edge bounds the ring on which side. The first gets the new ring and
    // the second shares its index, with sides 1 and 2 so that they add at opposite ends.
    if (IsHorizontal(e2) || e1->InverseSlope > e2->InverseSlope) {
        result = AppendOutputPoint(e1, pt);
        e2->RingIndex = e1->RingIndex;
        e1->Side = 1;
        e2->Side = 2;
        e = e1;
        // The partner edge may lie between, and it must not be taken for the neighbour.
        prev = e->PrevActive == e2 ? e2->PrevActive : e->PrevActive;
    } else {
        result = AppendOutputPoint(e2, pt);
        e1->RingIndex = e2->RingIndex;
        e1->Side = 2;
        e2->Side = 1;
        e = e2;
        prev = e->PrevActive == e1 ? e1->PrevActive : e->PrevActive;
    }
    // When the left neighbour passes through the same X with the same slope, both edges run along
    // each other. A join is noted so that the rings can be connected there later; the slopes are
    // compared as 128-bit cross products.
    if (prev && prev->RingIndex >= 0 && EdgeXAtY(prev, pt.Y) == EdgeXAtY(e, pt.Y) &&
        static_cast<__int128>(e->Top.Y - e->Bottom.Y) * (prev->Top.X - prev->Bottom.X) ==
            static_cast<__int128>(e->Top.X - e->Bottom.X) * (prev->Top.Y - prev->Bottom.Y) &&
        e->Direction != 0 && prev->Direction != 0) {
        OutputPoint* op = AppendOutputPoint(prev, pt);
        AddJoin(result, op, e->Top);
    }
    return result;
}

void VkVCalc::CloseRingAtMaximum(SweepEdge* e1, SweepEdge* e2, const IntPoint& pt) {
    AppendOutputPoint(e1, pt);
    if (e2->Direction == 0)
        AppendOutputPoint(e2, pt);
    // Two edges of one ring meeting here close it, and both let go of it. Otherwise two partial
    // rings meet and the one with the lower index survives.
    if (e1->RingIndex == e2->RingIndex) {
        e1->RingIndex = -1;
        e2->RingIndex = -1;
    } else if (e1->RingIndex < e2->RingIndex) {
        MergeRings(e1, e2);
    } else {
        MergeRings(e2, e1);
    }
}

void VkVCalc::MergeRings(SweepEdge* e1, SweepEdge* e2) {
    OutputRecord* r1 = OutputRecords[e1->RingIndex].get();
    OutputRecord* r2 = OutputRecords[e2->RingIndex].get();
    OutputRecord* holeRec;
    // Hole state comes from the enclosing ring if one owns the other, else from the lower one.
    // This has to be known before the links change.
    if (HasOwnerChain(r1, r2))
        holeRec = r2;
    else if (HasOwnerChain(r2, r1))
        holeRec = r1;
    else
        holeRec = LowerRing(r1, r2);

    OutputPoint* a1 = r1->Points;
    OutputPoint* z1 = a1->Prev;
    OutputPoint* a2 = r2->Points;
    OutputPoint* z2 = a2->Prev;
    int32_t side;
    // r2 is attached at the end of r1 where e1 was adding, and is reversed first if both edges
    // have the same side. With r1 = a b and r2 = c d, the orders are d c a b for 1 and 1, c d a b
    // for 1 and 2, a b d c for 2 and 2, and a b c d for 2 and 1.
    if (e1->Side == 1) {
        if (e2->Side == 1) {
            ReverseRingLinks(a2);
            a2->Next = a1;
            a1->Prev = a2;
            z1->Next = z2;
            z2->Prev = z1;
            r1->Points = z2;
        } else {
            z2->Next = a1;
            a1->Prev = z2;
            a2->Prev = z1;
            z1->Next = a2;
            r1->Points = a2;
        }
        side = 1;
    } else {
        if (e2->Side == 2) {
            ReverseRingLinks(a2);
            z1->Next = z2;
            z2->Prev = z1;
            a2->Next = a1;
            a1->Prev = a2;
        } else {
            z1->Next = a2;
            a2->Prev = z1;
            a1->Prev = z2;
            z2->Next = a1;
        }
        side = 2;
    }

    // The cached bottom may no longer be the lowest point, so it is dropped, while the running
    // lowest place of r2 is folded into r1.
    r1->BottomPoint = nullptr;
    if (r2->Lowest)
        NoteLowest(r1, r2->Lowest, r2->LowestCount);
    r2->Lowest = nullptr;
    r2->LowestCount = 0;
    if (holeRec == r2) {
        // Without the test r1 could become its own owner, and walks along the owners would not
        // end.
        if (r2->Owner != r1)
            r1->Owner = r2->Owner;
        r1->IsHole = r2->IsHole;
    }
    r2->Points = nullptr;
    r2->BottomPoint = nullptr;
    r2->Owner = r1;

    const int32_t keep = e1->RingIndex;
    const int32_t gone = e2->RingIndex;
    // Both edges are detached before the search, so the loop finds the edge at the other end of
    // r2. It must now add to r1, at the end where r2 was attached.
    e1->RingIndex = -1;
    e2->RingIndex = -1;
    for (SweepEdge* e = ActiveEdges; e; e = e->NextActive) {
        if (e->RingIndex == gone) {
            e->RingIndex = keep;
            e->Side = side;
            break;
        }
    }
    // Points of r2 still carry its old index; forwarding the record avoids rewriting them all.
    r2->Index = r1->Index;
}

void VkVCalc::AddJoin(OutputPoint* p1, OutputPoint* p2, const IntPoint& off) {
    Joins.push_back(JoinRecord{p1, p2, off});
}

void VkVCalc::AddGhostJoin(OutputPoint* p, const IntPoint& off) {
    GhostJoins.push_back(JoinRecord{p, nullptr, off});
}

OutputRecord* VkVCalc::ResolveRingIndex(int32_t index) const {
    // Rings may have been absorbed several times, so the chain is followed until a record names
    // itself.
    OutputRecord* r = OutputRecords[index].get();
    while (r != OutputRecords[r->Index].get())
        r = OutputRecords[r->Index].get();
    return r;
}

void VkVCalc::ReplaceOwner(OutputRecord* oldOwner, OutputRecord* newOwner) {
    for (auto& r : OutputRecords)
        if (r->Owner == oldOwner)
            r->Owner = newOwner;
}

// After a cut into rings side by side, those owned by the old part move to the new one if they lie
// in it. Owners are looked up through emptied records first.
void VkVCalc::FixupOwners(OutputRecord* oldOwner, OutputRecord* newOwner) {
    for (auto& r : OutputRecords) {
        if (!r->Points || !r->Owner)
            continue;
        if (FirstOwnerWithPoints(r->Owner) == oldOwner && RingContainsRing(r->Points, newOwner->Points))
            r->Owner = newOwner;
    }
}

bool VkVCalc::JoinHorizontalOverlap(OutputPoint* op1, OutputPoint* op1b, OutputPoint* op2, OutputPoint* op2b,
                                    const IntPoint& pt, bool discardLeft) {
    // Equal X counts as left to right. The stretches must run in opposite directions, or relinking
    // them would not give consistent rings.
    const bool dir1LeftToRight = !(op1->Point.X > op1b->Point.X);
    const bool dir2LeftToRight = !(op2->Point.X > op2b->Point.X);
    if (dir1LeftToRight == dir2LeftToRight)
        return false;

    // Walk each stretch to the join point and put the copy on the side to keep.
    const auto place = [&](OutputPoint*& a, OutputPoint*& b, bool leftToRight) {
        // Leaves a and b as two neighbouring points at pt. On a stretch from X 0 to 10 with pt at
        // 4, keeping the left side gives 0, a = 4, b = 4, 10, and discarding it gives 0, b = 4, a
        // = 4, 10.
        if (leftToRight) {
            while (a->Next->Point.X <= pt.X && a->Next->Point.X >= a->Point.X && a->Next->Point.Y == pt.Y)
                a = a->Next;
            if (discardLeft && a->Point.X != pt.X)
                a = a->Next;
            b = DuplicatePoint(a, !discardLeft);
            // No vertex was at pt, so the copy is moved there and copied again; the original
            // vertex stays in the ring.
            if (b->Point != pt) {
                a = b;
                a->Point = pt;
                b = DuplicatePoint(a, !discardLeft);
            }
        } else {
            while (a->Next->Point.X >= pt.X && a->Next->Point.X <= a->Point.X && a->Next->Point.Y == pt.Y)
                a = a->Next;
            if (!discardLeft && a->Point.X != pt.X)
                a = a->Next;
            b = DuplicatePoint(a, discardLeft);
            if (b->Point != pt) {
                a = b;
                a->Point = pt;
                b = DuplicatePoint(a, discardLeft);
            }
        }
    };
    place(op1, op1b, dir1LeftToRight);
    place(op2, op2b, dir2LeftToRight);

    // Crosses over the links at pt: op1 pairs with op2 and op1b with op2b. The order of a and b
    // depends on the side kept, so it also decides which of Next and Prev are set.
    if (dir1LeftToRight == discardLeft) {
        op1->Prev = op2;
        op2->Next = op1;
        op1b->Next = op2b;
        op2b->Prev = op1b;
    } else {
        op1->Next = op2;
        op2->Prev = op1;
        op1b->Prev = op2b;
        op2b->Next = op1b;
    }
    return true;
}

bool VkVCalc::JoinAtPoints(JoinRecord& j, OutputRecord* r1, OutputRecord* r2) {
    OutputPoint* op1 = j.Point1;
    OutputPoint* op2 = j.Point2;
    OutputPoint* op1b;
    OutputPoint* op2b;
    const IntPoint off = j.OffPoint;
    const bool horizontal = op1->Point.Y == off.Y;

    // Doubles both points and crosses the links, so that each copy pairs with a copy. The two
    // points left in j lie on the two sides of the cut, and ResolveJoins starts the halves from
    // them when one ring was split.
    const auto link = [&](bool reverse1) {
        if (reverse1) {
            op1b = DuplicatePoint(op1, false);
            op2b = DuplicatePoint(op2, true);
            op1->Prev = op2;
            op2->Next = op1;
            op1b->Next = op2b;
            op2b->Prev = op1b;
        } else {
            op1b = DuplicatePoint(op1, true);
            op2b = DuplicatePoint(op2, false);
            op1->Next = op2;
            op2->Prev = op1;
            op1b->Prev = op2b;
            op2b->Next = op1b;
        }
        j.Point1 = op1;
        j.Point2 = op1b;
        return true;
    };

    if (horizontal && off == op1->Point && off == op2->Point) {
        // Two rings (or one) touching at a single point.
        op1b = op1->Next;
        // Copies of the touching point say nothing about direction, so the first different point
        // is sought. The rings can be linked only if one goes on to larger Y and the other does
        // not.
        while (op1b != op1 && op1b->Point == off)
            op1b = op1b->Next;
        const bool reverse1 = op1b->Point.Y > off.Y;
        op2b = op2->Next;
        while (op2b != op2 && op2b->Point == off)
            op2b = op2b->Next;
        const bool reverse2 = op2b->Point.Y > off.Y;
        if (reverse1 == reverse2)
            return false;
        return link(reverse1);
    }

    if (horizontal) {
        // The points may lie anywhere along the common horizontal stretch.
        op1b = op1;
        // Widens the point to the whole horizontal stretch, backwards with op1 and forwards with
        // op1b. Stopping at the other join point keeps the two stretches apart.
        while (op1->Prev->Point.Y == op1->Point.Y && op1->Prev != op1b && op1->Prev != op2)
            op1 = op1->Prev;
        while (op1b->Next->Point.Y == op1b->Point.Y && op1b->Next != op1 && op1b->Next != op2)
            op1b = op1b->Next;
        if (op1b->Next == op1 || op1b->Next == op2)
            return false; // a flat ring
        op2b = op2;
        while (op2->Prev->Point.Y == op2->Point.Y && op2->Prev != op2b && op2->Prev != op1b)
            op2 = op2->Prev;
        while (op2b->Next->Point.Y == op2b->Point.Y && op2b->Next != op2 && op2b->Next != op1)
            op2b = op2b->Next;
        if (op2b->Next == op2 || op2b->Next == op1)
            return false;

        // Common part of both stretches: X 0 to 10 against 4 to 20 gives left = 4 and right = 10.
        // If they only touch, there is nothing to join.
        const int64_t left =
            std::max(std::min(op1->Point.X, op1b->Point.X), std::min(op2->Point.X, op2b->Point.X));
        const int64_t right =
            std::min(std::max(op1->Point.X, op1b->Point.X), std::max(op2->Point.X, op2b->Point.X));
        if (left >= right)
            return false;

        IntPoint pt;
        bool discardLeft;
        const auto inRange = [&](const OutputPoint* p) { return p->Point.X >= left && p->Point.X <= right; };
        // The limits of the overlap are themselves stretch ends, so at least one of the four is in
        // range. discardLeft is true if the chosen end is the right end of its own stretch.
        if (inRange(op1)) {
            pt = op1->Point;
            discardLeft = op1->Point.X > op1b->Point.X;
        } else if (inRange(op2)) {
            pt = op2->Point;
            discardLeft = op2->Point.X > op2b->Point.X;
        } else if (inRange(op1b)) {
            pt = op1b->Point;
            discardLeft = op1b->Point.X > op1->Point.X;
        } else {
            pt = op2b->Point;
            discardLeft = op2b->Point.X > op2->Point.X;
        }
        // JoinHorizontalOverlap works on copies of these pointers, so the join keeps the stretch
        // ends found here.
        j.Point1 = op1;
        j.Point2 = op2;
        return JoinHorizontalOverlap(op1, op1b, op2, op2b, pt, discardLeft);
    }

    // Collinear, non-horizontal: both points sit at the bottom of the common stretch.
    const auto pick = [&](OutputPoint* op, OutputPoint*& ob, bool& reverse) {
        // Looks for the neighbour that leads from op along the line to off, towards smaller Y.
        // Next is tried first, then Prev with reverse set; if neither fits, the join no longer
        // matches the ring.
        ob = op->Next;
        while (ob->Point == op->Point && ob != op)
            ob = ob->Next;
        reverse = ob->Point.Y > op->Point.Y || !SlopesEqual3(op->Point, ob->Point, off);
        if (reverse) {
            ob = op->Prev;
            while (ob->Point == op->Point && ob != op)
                ob = ob->Prev;
            if (ob->Point.Y > op->Point.Y || !SlopesEqual3(op->Point, ob->Point, off))
                return false;
        }
        return true;
    };
    bool reverse1 = false, reverse2 = false;
    if (!pick(op1, op1b, reverse1))
        return false;
    if (!pick(op2, op2b, reverse2))
        return false;
    // Rejects rings that have collapsed to one place and stretches that already meet. Within one
    // ring the two directions must differ, or the cut would not yield two rings.
    if (op1b == op1 || op2b == op2 || op1b == op2b || (r1 == r2 && reverse1 == reverse2))
        return false;
    return link(reverse1);
}

// One ring was just cut into r1 and the new r2 at a point where it touched itself or at a join.
// Both parts keep the orientation they had inside the one ring, which the sweep got right, and
// their nesting follows from it: side by side when turned alike, one inside the other when not.
// A containment test cannot decide it (every point of one part may lie on the other), and
// turning a part round to fit a wrong guess would flip the sign of its area in the result.
void VkVCalc::SettleSplitRings(OutputRecord* r1, OutputRecord* r2) {
    // For a tree, rings owned by the cut ring may now lie in the new part.
    if (BuildingTree) {
        // The last record is r2 itself, as both callers create it just before, so it is left out.
        for (size_t k = 0; k + 1 < OutputRecords.size(); ++k) {
            OutputRecord* r = OutputRecords[k].get();
            if (!r->Points || r == r1 || FirstOwnerWithPoints(r->Owner) != r1 || r->IsHole == r1->IsHole)
                continue;
            if (RingContainsRing(r->Points, r2->Points))
                r->Owner = r2;
        }
    }
    const double area1 = RingArea(*r1);
    const double area2 = RingArea(*r2);
    // Opposite signs mean nested, with the smaller area inside: 100 and -20 make r2 a ring within
    // r1. A part with zero area has no orientation and is handled as lying side by side.
    const bool nested = area1 != 0 && area2 != 0 && (area1 > 0) != (area2 > 0);
    if (nested && std::fabs(area2) <= std::fabs(area1)) {
        r2->IsHole = !r1->IsHole;
        r2->Owner = r1;
        if (BuildingTree)
            ReplaceOwner(r2, r1);
    } else if (nested) {
        // The larger new part takes over the old role of r1. Its flag and owner are copied before
        // those of r1 are overwritten.
        r2->IsHole = r1->IsHole;
        r1->IsHole = !r2->IsHole;
        r2->Owner = r1->Owner;
        r1->Owner = r2;
        if (BuildingTree)
            ReplaceOwner(r1, r2);
    } else {
        r2->IsHole = r1->IsHole;
        r2->Owner = r1->Owner;
        if (BuildingTree)
            FixupOwners(r1, r2);
    }
}

void VkVCalc::ResolveJoins() {
    for (size_t i = 0; i < Joins.size(); ++i) {
        JoinRecord& join = Joins[i];
        // Earlier merges and cuts may have moved the points, so the rings are looked up afresh for
        // each join.
        OutputRecord* r1 = ResolveRingIndex(join.Point1->Index);
        OutputRecord* r2 = ResolveRingIndex(join.Point2->Index);
        if (!r1->Points || !r2->Points)
            continue;
        OutputRecord* holeRec;
        if (r1 == r2)
            holeRec = r1;
        else if (HasOwnerChain(r1, r2))
            holeRec = r2;
        else if (HasOwnerChain(r2, r1))
            holeRec = r1;
        else
            holeRec = LowerRing(r1, r2);

        if (!JoinAtPoints(join, r1, r2))
            continue;

        if (r1 == r2) {
            // The ring was split in two.
            r1->Points = join.Point1;
            r1->BottomPoint = nullptr;
            // Records are allocated singly, so r1 stays valid when the list grows.
            r2 = CreateRecord();
            r2->Points = join.Point2;
            // Later joins may refer to points that now belong to r2.
            UpdatePointIndexes(r2);

            SettleSplitRings(r1, r2);
        } else {
            // Two rings joined into r1.
            r2->Points = nullptr;
            r2->BottomPoint = nullptr;
            r2->Index = r1->Index;
            // r1 keeps its identity, but hole flag and owner have to come from the ring chosen
            // before the links changed.
            r1->IsHole = holeRec->IsHole;
            if (holeRec == r2)
                r1->Owner = r2->Owner;
            r2->Owner = r1;
            if (BuildingTree)
                ReplaceOwner(r2, r1);
        }
    }
}

// ---- Clean-up and results ----

bool VkVCalc::CleanRing(OutputRecord* record) {
    // False means cancelled, and the ring may then be only partly cleaned.
    if (StopRequested())
        return false;
    record->BottomPoint = nullptr;
    OutputPoint* pp = record->Points;
    OutputPoint* lastOK = nullptr;
    for (;;) {
        // One or two points left enclose nothing, so the record is emptied and the collecting
        // methods skip it.
        if (pp->Prev == pp || pp->Prev == pp->Next) {
            record->Points = nullptr; // storage goes with the pool
            return true;
        }
        // Drops repeated points and points on a straight line. With PreserveCollinear a point
        // between its neighbours stays, as (5,0) in (0,0), (5,0), (10,0), but a spike such as
        // (10,0) between (0,0) and (5,0) goes.
        if (pp->Point == pp->Next->Point || pp->Point == pp->Prev->Point ||
            (SlopesEqual3(pp->Prev->Point, pp->Point, pp->Next->Point) &&
             (!PreserveCollinear || !Between(pp->Prev->Point, pp->Point, pp->Next->Point)))) {
            // A removal can make the previous point redundant, so the walk steps back and must
            // complete a new full round. lastOK marks where that round began.
            lastOK = nullptr;
            pp->Prev->Next = pp->Next;
            pp->Next->Prev = pp->Prev;
            pp = pp->Prev;
            record->Points = pp;
            if (StopRequested())
                return false;
        } else if (pp == lastOK) {
            break;
        } else {
            if (!lastOK)
                lastOK = pp;
            pp = pp->Next;
        }
    }
    record->Points = pp;
    return true;
}

bool VkVCalc::SplitTouchingRings() {
    if (StopRequested())
        return false;
    // The size is read again each time, so rings created by a cut are examined later in the same
    // loop.
    for (size_t i = 0; i < OutputRecords.size(); ++i) {
        OutputRecord* rec = OutputRecords[i].get();
        OutputPoint* op = rec->Points;
        if (!op || rec->IsOpen)
            continue;
        do {
            OutputPoint* op2 = op->Next;
            while (op2 != rec->Points) {
                // Swapping the Prev links of two equal points cuts the ring there. With P and Q at
                // one place, A P B C Q D becomes P B C and Q D A. Neighbours are left out, since
                // that would leave a ring of one point.
                if (op->Point == op2->Point && op2->Next != op && op2->Prev != op) {
                    OutputPoint* op3 = op->Prev;
                    OutputPoint* op4 = op2->Prev;
                    op->Prev = op4;
                    op4->Next = op;
                    op2->Prev = op3;
                    op3->Next = op2;
                    // The old first point may have gone to the other part, so the record is
                    // pointed at one that surely stayed.
                    rec->Points = op;
                    OutputRecord* r2 = CreateRecord();
                    rec = OutputRecords[i].get(); // the record list may have moved
                    r2->Points = op2;
                    UpdatePointIndexes(r2);
                    SettleSplitRings(rec, r2);
                    // The ring has changed, so the search for twins of op starts over.
                    op2 = op;
                }
                op2 = op2->Next;
            }
            op = op->Next;
            if (StopRequested())
                return false;
        } while (op != rec->Points);
        if (StopRequested())
            return false;
    }
    return true;
}

void VkVCalc::CollectSolution(IntPaths& solution) {
    solution.reserve(OutputRecords.size());
    for (auto& rec : OutputRecords) {
        if (!rec->Points)
            continue;
        // Counted first: a path grown point by point took twice its memory, fresh at every step,
        // which costs more than the second walk.
        OutputPoint* const first = rec->Points->Prev;
        IntPath path;
        path.reserve(static_cast<size_t>(RingPointCount(first)));
        OutputPoint* p = first;
        // Follows Prev, so the path has the opposite order to the ring's Next links.
        do {
            path.push_back(p->Point);
            p = p->Prev;
        } while (p != first);
        // A closed ring of two points (a spike left by splitting at a touching vertex) encloses
        // nothing and is no polygon; the tree variant drops it too.
        if (path.size() < 2 || (!rec->IsOpen && path.size() < 3))
            continue;
        solution.push_back(std::move(path));
    }
}

void VkVCalc::CollectSolutionTree(PolyTree& tree) {
    tree.Clear();
    tree.AllNodes.reserve(OutputRecords.size());
    for (auto& recPtr : OutputRecords) {
        OutputRecord* rec = recPtr.get();
        rec->TreeNode = nullptr;
        const int count = RingPointCount(rec->Points);
        if ((rec->IsOpen && count < 2) || (!rec->IsOpen && count < 3))
            continue;
        // Owners may be emptied records or of the same kind, so they are put right before the
        // second pass uses them for nesting.
        FixHoleOwner(rec);
        tree.AllNodes.push_back(std::make_unique<PolyTreeNode>());
        PolyTreeNode* node = tree.AllNodes.back().get();
        rec->TreeNode = node;
        OutputPoint* p = rec->Points->Prev;
        node->Contour.reserve(count);
        for (int k = 0; k < count; ++k) {
            node->Contour.push_back(p->Point);
            p = p->Prev;
        }
    }
    tree.Children.reserve(OutputRecords.size());
    // Linking waits until all nodes exist, because an owner can come later in the list than the
    // ring it contains.
    for (auto& recPtr : OutputRecords) {
        OutputRecord* rec = recPtr.get();
        if (!rec->TreeNode)
            continue;
        if (rec->IsOpen) {
            rec->TreeNode->IsOpen = true;
            tree.AddChild(rec->TreeNode);
        } else if (rec->Owner && rec->Owner->TreeNode) {
            rec->Owner->TreeNode->AddChild(rec->TreeNode);
        } else {
            // Reached without an owner, or when the owner got no node because its ring had too few
            // points.
            tree.AddChild(rec->TreeNode);
        }
    }
}

void VkVCalc::DisposeRings() {
    OutputRecords.clear();
    PointBlocks.clear();
    // With both counters equal the next NewPoint call allocates a block rather than writing to a
    // freed one.
    PointBlockSize = PointsInBlock = 0;
}

// ---- Result tree ----

bool PolyTreeNode::IsHole() const {
    // Each ancestor flips the value. A top-level ring has just the tree above it and is no hole,
    // its children are holes, and their children are filled again.
    bool hole = true;
    for (const PolyTreeNode* p = Parent; p; p = p->Parent)
        hole = !hole;
    return hole;
}

// Only the new parent is updated; a node that is moved has to be taken out of its former list by
// the caller.
void PolyTreeNode::AddChild(PolyTreeNode* child) {
    child->IndexInParent = static_cast<int32_t>(Children.size());
    Children.push_back(child);
    child->Parent = this;
}

void PolyTree::Clear() {
    AllNodes.clear();
    Children.clear();
}

} // namespace VkVCalcBIB
