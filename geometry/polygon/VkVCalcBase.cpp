// Input store of the polygon engine: paths become rings of edges cut into bounds that rise from
// local minima.
#include "base/StopFlag.h"
#include "geometry/polygon/VkVCalc.h"

#include <algorithm>

namespace VkVCalcBIB {

namespace {

bool StopRequested() {
    // Relaxed order is enough because only the flag's own value matters here; no other data is
    // read on the strength of it.
    return GlobalStopFlag.load(std::memory_order_relaxed);
}

// Turns a horizontal edge round so that it can start where the edge before it in the bound ends. Z
// moves with X, so each label stays with its vertex; Y is the same at both ends.
void ReverseHorizontal(SweepEdge* e) {
    std::swap(e->Bottom.X, e->Top.X);
    std::swap(e->Bottom.Z, e->Top.Z);
}

// Needs Current to hold the edge's start vertex still, as it reads both its own and the next
// edge's. Bottom gets the greater Y, so dy is negative unless the edge is horizontal: from (0,10)
// up to (5,0) the inverse slope is 5 / -10 = -0.5. On equal Y the start vertex becomes Bottom.
void FinishEdge(SweepEdge* e, PathRole role) {
    if (e->Current.Y >= e->Next->Current.Y) {
        e->Bottom = e->Current;
        e->Top = e->Next->Current;
    } else {
        e->Top = e->Current;
        e->Bottom = e->Next->Current;
    }
    const int64_t dx = e->Top.X - e->Bottom.X, dy = e->Top.Y - e->Bottom.Y;
    e->InverseSlope = dy == 0 ? HorizontalMarker : static_cast<double>(dx) / static_cast<double>(dy);
    e->Role = static_cast<int8_t>(role);
}

// Takes the edge out of the ring and returns its successor. Its memory stays in the path's edge
// array, so its own Next remains readable.
SweepEdge* UnlinkEdge(SweepEdge* e) {
    e->Prev->Next = e->Next;
    e->Next->Prev = e->Prev;
    SweepEdge* after = e->Next;
    e->Prev = nullptr; // marks the edge as removed
    return after;
}

// Walks forward to a vertex from which both adjoining edges rise, and returns the edge starting
// there. The ring must not be flat, or the loops over horizontals would never end.
SweepEdge* FindNextMinimum(SweepEdge* e) {
    for (;;) {
        while (e->Bottom != e->Prev->Bottom || e->Current == e->Top)
            e = e->Next;
        if (!IsHorizontal(e) && !IsHorizontal(e->Prev))
            return e;
        while (IsHorizontal(e->Prev))
            e = e->Prev;
        SweepEdge* e2 = e;
        while (IsHorizontal(e))
            e = e->Next;
        if (e->Top.Y == e->Prev->Bottom.Y)
            continue; // an intermediate horizontal
        // The minimum goes to the left end of the flat run. If the run goes from X 0 to X 10, its
        // first horizontal is returned; if it goes from 10 to 0, the edge after it is.
        if (e2->Prev->Bottom.X < e->Bottom.X)
            e = e2;
        return e;
    }
}

} // namespace

// For collinear points: whether p2 lies strictly between p1 and p3. With p1 at X 0 and p3 at X 10,
// X 5 passes and X 15 fails, which tells a vertex along a line from the tip of a spike. X decides
// unless the line is vertical.
bool Between(const IntPoint& p1, const IntPoint& p2, const IntPoint& p3) {
    if (p1 == p3 || p1 == p2 || p3 == p2)
        return false;
    if (p1.X != p3.X)
        return (p2.X > p1.X) == (p2.X < p3.X);
    return (p2.Y > p1.Y) == (p2.Y < p3.Y);
}

VkVCalcBase::~VkVCalcBase() {
    // Virtual dispatch no longer reaches derived classes at this point, so the base version is
    // named outright.
    VkVCalcBase::Clear();
}

void VkVCalcBase::Clear() {
    // The minima point into the edge arrays, so both must go together. MinimumSequence runs on, as
    // only the relative order of its values counts.
    Minima.clear();
    MinimaSorted = true;
    CurrentMinimum = 0;
    EdgeArrays.clear();
    HasOpenPaths = false;
    AcceptedPathCount = 0;
}

void VkVCalcBase::InsertMinimum(const LocalMinimum& m) {
    LocalMinimum copy = m;
    copy.Sequence = MinimumSequence++;
    Minima.push_back(copy);
    MinimaSorted = false;
}

void VkVCalcBase::SortMinima() {
    if (MinimaSorted)
        return;
    // Sequence numbers are unique, so no two minima compare equal and the unstable sort still
    // gives one fixed order.
    std::sort(Minima.begin(), Minima.end(), [](const LocalMinimum& a, const LocalMinimum& b) {
        if (a.Y != b.Y)
            return a.Y > b.Y;
        return a.Sequence > b.Sequence;
    });
    MinimaSorted = true;
}

// Rewinds the store so that the same paths can be swept again: the first edge of each bound
// returns to its bottom, its side and an unassigned ring. A bound may be null when it came from an
// open path.
void VkVCalcBase::Reset() {
    SortMinima();
    CurrentMinimum = 0;
    for (LocalMinimum& m : Minima) {
        if (SweepEdge* e = m.LeftBound) {
            e->Current = e->Bottom;
            e->Side = 1;
            e->RingIndex = -1;
        }
        if (SweepEdge* e = m.RightBound) {
            e->Current = e->Bottom;
            e->Side = 2;
            e->RingIndex = -1;
        }
    }
}

// Links the edges rising from e through NextInBound, walking the ring forward or backward, and
// returns the first edge beyond the bound. Horizontals on the way are turned to start where the
// edge before them ends. The last edge's NextInBound is left alone, which ends the chain.
SweepEdge* VkVCalcBase::BuildBound(SweepEdge* e, bool forward) {
    const auto ahead = [forward](SweepEdge* x) { return forward ? x->Next : x->Prev; };
    const auto behind = [forward](SweepEdge* x) { return forward ? x->Prev : x->Next; };
    SweepEdge* eStart = e;
    SweepEdge* result = e;

    if (IsHorizontal(e)) {
        // Overlapping horizontals may start heading left before turning right.
        const int64_t start = forward ? e->Prev->Bottom.X : e->Next->Bottom.X;
        if (e->Bottom.X != start)
            ReverseHorizontal(e);
    }

    if (result->RingIndex != -2) {
        while (result->Top.Y == ahead(result)->Bottom.Y && ahead(result)->RingIndex != -2)
            result = ahead(result);
        if (IsHorizontal(result) && ahead(result)->RingIndex != -2) {
            // A top horizontal joins this bound only when the edge before it meets its left end.
            SweepEdge* horz = result;
            while (IsHorizontal(behind(horz)))
                horz = behind(horz);
            // Both bounds meeting at a flat top run this test from opposite sides, and exactly one
            // may take the run. With tops at X 0 and 10 the bound at 0 keeps it. The > here
            // against the >= below settles a tie in favour of the forward bound.
            if (forward) {
                if (behind(horz)->Top.X > ahead(result)->Top.X)
                    result = behind(horz);
            } else if (behind(horz)->Top.X >= ahead(result)->Top.X) {
                result = behind(horz);
            }
        }
        while (e != result) {
            e->NextInBound = ahead(e);
            if (IsHorizontal(e) && e != eStart && e->Bottom.X != behind(e)->Top.X)
                ReverseHorizontal(e);
            e = ahead(e);
        }
        if (IsHorizontal(e) && e != eStart && e->Bottom.X != behind(e)->Top.X)
            ReverseHorizontal(e);
        result = ahead(result);
    }

    if (result->RingIndex == -2) {
        // A skip edge ends the bound; edges beyond it form another minimum.
        e = result;
        while (e->Top.Y == ahead(e)->Bottom.Y)
            e = ahead(e);
        // Horizontals at the top are given back. If that leads back to the skip edge, nothing
        // rises beyond it and no further minimum is needed.
        while (e != result && IsHorizontal(e))
            e = behind(e);
        if (e == result) {
            result = ahead(e);
        } else {
            e = ahead(result);
            // The edges past the skip edge have no partner, so they form a minimum with a right
            // bound only and, belonging to an open path, no winding direction.
            LocalMinimum m;
            m.Y = e->Bottom.Y;
            m.RightBound = e;
            e->Direction = 0;
            result = BuildBound(e, forward);
            InsertMinimum(m);
        }
    }
    return result;
}

bool VkVCalcBase::AddPath(const IntPath& path, PathRole role, bool closed) {
    if (StopRequested())
        return false;
    if (OpenPathsEnabled && role == Clip && !closed)
        throw VkVCalcException("AddPath: Open paths must be subject.");

    // The last usable index: a closed path loses end points that repeat its first point, so a
    // square given as five points keeps four edges. An empty path gives -1 and is refused below.
    int32_t hi = static_cast<int32_t>(path.size()) - 1;
    if (closed && path.size() >= 2)
        while (hi > 0 && path[hi] == path[0])
            --hi;
    while (hi > 0 && path[hi] == path[hi - 1])
        --hi;
    if ((closed && hi < 2) || (!closed && hi < 1))
        return false;
    ++AcceptedPathCount;

    EdgeArray array;
    array.Count = static_cast<size_t>(hi) + 1;
    array.Edges = std::make_unique<SweepEdge[]>(array.Count);
    SweepEdge* edges = array.Edges.get();
    for (int32_t i = 0; i <= hi; ++i) {
        edges[i].Current = path[i];
        edges[i].Next = &edges[i == hi ? 0 : i + 1];
        edges[i].Prev = &edges[i == 0 ? hi : i - 1];
        edges[i].RingIndex = -1;
    }

    // Remove duplicate vertices and, for closed paths, collinear ones.
    SweepEdge* eStart = &edges[0];
    SweepEdge* e = eStart;
    // Each removal moves stop to the current edge, so the loop ends only after a full turn in
    // which nothing was removed.
    SweepEdge* stop = eStart;
    for (;;) {
        if (e->Current == e->Next->Current) {
            if (e == e->Next)
                break;
            if (e == eStart)
                eStart = e->Next;
            e = UnlinkEdge(e);
            stop = e;
            continue;
        }
        if (e->Prev == e->Next)
            break;
        // Without PreserveCollinear the middle of (0,0), (5,0), (10,0) is dropped; with it that
        // vertex stays, but a spike that doubles back still goes.
        if (closed && SlopesEqual3(e->Prev->Current, e->Current, e->Next->Current) &&
            (!PreserveCollinear || !Between(e->Prev->Current, e->Current, e->Next->Current))) {
            if (e == eStart)
                eStart = e->Next;
            SweepEdge* before = e->Prev;
            UnlinkEdge(e);
            // Steps back because the previous vertex has a new neighbour and may now be a
            // duplicate or collinear itself.
            e = before;
            stop = e;
            continue;
        }
        e = e->Next;
        if (e == stop)
            break;
    }

    if ((!closed && e == e->Next) || (closed && e->Prev == e->Next))
        return false;

    if (!closed) {
        HasOpenPaths = true;
        // The ring's closing edge, from the last vertex back to the first, is not part of an open
        // path, so it is marked as skipped.
        eStart->Prev->RingIndex = -2;
    }

    bool flat = true;
    e = eStart;
    do {
        FinishEdge(e, role);
        e = e->Next;
        if (flat && e->Current.Y != eStart->Current.Y)
            flat = false;
    } while (e != eStart);

    if (flat) {
        if (closed)
            return false;
        e->Prev->RingIndex = -2;
        if (e->Prev->Bottom.X < e->Prev->Top.X)
            ReverseHorizontal(e->Prev);
        // A flat path has no rising edges for FindNextMinimum to find, so the whole line becomes
        // one minimum with a right bound only.
        LocalMinimum m;
        m.Y = e->Bottom.Y;
        m.RightBound = e;
        e->Side = 2;
        e->Direction = 0;
        while (e->Next->RingIndex != -2) {
            e->NextInBound = e->Next;
            if (e->Bottom.X != e->Prev->Top.X)
                ReverseHorizontal(e);
            e = e->Next;
        }
        InsertMinimum(m);
        EdgeArrays.push_back(std::move(array));
        return true;
    }

    // Moving the array hands over the same heap block, so the edge pointers in the ring and the
    // minima stay valid.
    EdgeArrays.push_back(std::move(array));
    SweepEdge* first = nullptr;
    e = eStart;
    for (;;) {
        e = FindNextMinimum(e);
        if (e == first)
            break;
        if (!first)
            first = e;

        LocalMinimum m;
        m.Y = e->Bottom.Y;
        bool leftForward;
        // Going up, the edge with the greater inverse slope lies to the left. From (5,10) to tops
        // (0,0) and (10,0) the slopes are 0.5 and -0.5. HorizontalMarker is below any real slope,
        // so a horizontal falls to the right bound.
        if (e->Prev->InverseSlope > e->InverseSlope) {
            m.LeftBound = e->Prev;
            m.RightBound = e;
            leftForward = false;
        } else {
            m.LeftBound = e;
            m.RightBound = e->Prev;
            leftForward = true;
        }
        m.LeftBound->Side = 1;
        m.RightBound->Side = 2;
        if (!closed)
            m.LeftBound->Direction = 0;
        else
            m.LeftBound->Direction = m.LeftBound->Next == m.RightBound ? -1 : 1;
        // The path runs down one bound and up the other, hence opposite signs; for an open path
        // both are 0.
        m.RightBound->Direction = -m.LeftBound->Direction;

        e = BuildBound(m.LeftBound, leftForward);
        SweepEdge* e2 = BuildBound(m.RightBound, !leftForward);

        // Done only after both bounds are built, since the direction test and BuildBound need the
        // skip edge as a starting point.
        if (m.LeftBound->RingIndex == -2)
            m.LeftBound = nullptr;
        else if (m.RightBound->RingIndex == -2)
            m.RightBound = nullptr;
        InsertMinimum(m);
        // The search goes on from the bound that was walked forward, so it moves round the ring
        // until it meets the first minimum again.
        if (!leftForward)
            e = e2;
    }
    return true;
}

// A refused path does not stop the rest; the result is true when at least one was stored. If
// AddPath throws, the paths before it remain stored.
bool VkVCalcBase::AddPaths(const IntPaths& paths, PathRole role, bool closed) {
    bool any = false;
    for (const IntPath& p : paths)
        if (AddPath(p, role, closed))
            any = true;
    return any;
}

IntBounds VkVCalcBase::GetInputBounds() {
    IntBounds r;
    if (Minima.empty())
        return r;
    SortMinima();
    // Open paths may leave a minimum with only one bound: use whichever exists.
    const SweepEdge* firstEdge =
        Minima.front().LeftBound ? Minima.front().LeftBound : Minima.front().RightBound;
    r.Left = r.Right = firstEdge->Bottom.X;
    r.Top = r.Bottom = firstEdge->Bottom.Y;
    for (const LocalMinimum& m : Minima) {
        for (const SweepEdge* bound : {m.LeftBound, m.RightBound}) {
            if (!bound)
                continue;
            r.Bottom = std::max(r.Bottom, bound->Bottom.Y);
            const SweepEdge* e = bound;
            // Inside a bound each top is the next edge's bottom, so Bottom.X is enough here; the
            // last edge adds its own top, which is also the bound's least Y.
            while (e->NextInBound) {
                r.Left = std::min(r.Left, e->Bottom.X);
                r.Right = std::max(r.Right, e->Bottom.X);
                e = e->NextInBound;
            }
            r.Left = std::min({r.Left, e->Bottom.X, e->Top.X});
            r.Right = std::max({r.Right, e->Bottom.X, e->Top.X});
            r.Top = std::min(r.Top, e->Top.Y);
        }
    }
    return r;
}

int VkVCalcBase::ToggleFirstEdgeRoles() {
    // Every edge of a path must carry the same role, so toggle them all.
    for (auto it = EdgeArrays.rbegin(); it != EdgeArrays.rend(); ++it) {
        if (it->Count == 0)
            continue;
        // Taken once before the loop, which overwrites the very edge it is read from. A second
        // call restores the roles.
        const int8_t newRole = it->Edges[0].Role == Subject ? Clip : Subject;
        for (size_t i = 0; i < it->Count; ++i)
            it->Edges[i].Role = newRole;
    }
    return 0;
}

} // namespace VkVCalcBIB
