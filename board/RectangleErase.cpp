// Rubber-band erasing of a layer's primitives or drill hits: marking by a rectangle in the marking
// frame (inch, Y up), deleting the marked items behind a 32-level snapshot stack, and undo.
#include "base/KeyedArray.h"
#include "board/PlotContext.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "formats/PlotPrimitive.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Holds exactly two doubles, because a vector of these is handed on as a flat x, y, x, y array
// through the address of the first x. Equality is exact, and contour closing relies on it.
struct EditPoint {
    double x, y;
    bool operator==(const EditPoint&) const = default;
};

// The outline of the region contour being walked, in the marking frame.
struct RegionState {
    std::vector<EditPoint> points;
    // -1 while no range is open; the next edge then sets it to its own index.
    int32_t first = -1;
    int32_t last = -1;
};

} // namespace

// The rectangle's corners may come in either order, and points on its border count as inside.
bool PlotContext::IsInEditRect(double x, double y) const {
    const double x1 = std::min(editRect[0], editRect[2]), x2 = std::max(editRect[0], editRect[2]);
    const double y1 = std::min(editRect[1], editRect[3]), y2 = std::max(editRect[1], editRect[3]);
    return x1 <= x && x <= x2 && y1 <= y && y <= y2;
}

// Gives the records first to last one shared mark, set when the n points (x, y pairs) all lie in
// the rectangle, or when they do not if editMarkOutside is on. The mark is written in both cases,
// so a later call for the same record replaces the earlier result.
void PlotContext::MarkPrimitiveRange(int32_t first, int32_t last, const double* points, int32_t n) {
    if (!primitives || last < first)
        return;
    bool inside = n >= 1;
    for (int32_t i = 0; i < n && inside; ++i)
        inside = IsInEditRect(points[i * 2], points[i * 2 + 1]);
    // An item crossing the border is not inside: it stays unmarked when marking the inside and
    // gets marked when marking the outside.
    const uint8_t mark = editMarkOutside ? !inside : inside;
    for (int32_t i = std::max(first, 0); i <= last; ++i) {
        PlotPrimitive p;
        if (!primitives->GetAt(i, &p))
            continue;
        primitives->SetMark(i, mark);
    }
}

// Tests the outline at up to 100 evenly spaced points, with the first one repeated at the end. The
// radius field is halved, so it acts as a diameter of at least 1 dot: radius 10, count 4 and angle
// 0 give (5,0), (0,5), (-5,0), (0,-5) and (5,0) around the centre.
void PlotContext::MarkCirclePrimitive(int32_t index, const PlotPrimitive& p) {
    const int32_t m = std::min(p.count, 100);
    if (m <= 0) { // no points to test: decided by its centre
        const double c[2] = {DotsToInchX(p.x + p.offsetX), DotsToInchY(p.y + p.offsetY)};
        MarkPrimitiveRange(index, index, c, 1);
        return;
    }
    const double r = std::max(1.0, p.radius) / 2;
    std::vector<double> pts;
    pts.reserve(size_t(m + 1) * 2);
    for (int32_t k = 0; k <= m; ++k) {
        // The modulo makes the last angle the same value as the first, without rounding
        // differences.
        const double a = (k % m) * 2 * std::numbers::pi / m - p.angle;
        pts.push_back(DotsToInchX(p.x + p.offsetX + r * std::cos(a)));
        pts.push_back(DotsToInchY(p.y + p.offsetY + r * std::sin(a)));
    }
    MarkPrimitiveRange(index, index, pts.data(), m + 1);
}

// Vertices are stored relative to the anchor, so it is added to each. The modulo repeats vertex 0
// at the end: 4 vertices give 5 tested points.
void PlotContext::MarkPolygonPrimitive(int32_t index, const PlotPrimitive& p) {
    const int32_t n = p.vertexCount;
    if (p.vertices == nullptr || n <= 0) { // no vertices: decided by its anchor
        const double c[2] = {DotsToInchX(p.x), DotsToInchY(p.y)};
        MarkPrimitiveRange(index, index, c, 1);
        return;
    }
    std::vector<double> pts;
    pts.reserve(size_t(n + 1) * 2);
    for (int32_t k = 0; k <= n; ++k) {
        const int32_t v = k % n;
        pts.push_back(DotsToInchX(p.vertices[v * 2] + p.x));
        pts.push_back(DotsToInchY(p.vertices[v * 2 + 1] + p.y));
    }
    MarkPrimitiveRange(index, index, pts.data(), n + 1);
}

void PlotContext::MarkDrillHitsInRect(const double rect[4], bool markOutside) {
    // IsInEditRect reads the rectangle from the member, so it has to be stored before the first
    // test.
    std::copy(rect, rect + 4, editRect);
    editMarkOutside = markOutside ? 1 : 0;
    KeyedArray* hits = drill != nullptr ? drill->hits() : nullptr;
    if (hits == nullptr || hits->Count() == 0)
        return;
    const double d = view.RasterDpi;
    for (int32_t i = 0;; ++i) {
        DrillHit h;
        if (!hits->GetAt(i, &h))
            break;
        double x = h.startX * d, y = h.startY * d;
        // A round hit uses its start as its end, so the same two-point test serves both shapes.
        double ex = h.slot ? h.endX * d : x, ey = h.slot ? h.endY * d : y;
        Rotate(x, y);
        if (h.slot)
            Rotate(ex, ey);
        else
            ex = x, ey = y;
        // A slot is inside only with both ends inside. Dividing by the resolution undoes the
        // scaling above, and y changes sign because the marking frame points up.
        const bool inside = IsInEditRect(x / d, -y / d) && IsInEditRect(ex / d, -ey / d);
        h.mark = (editMarkOutside ? !inside : inside) ? 1 : 0;
        // GetAt filled a local record, so the new mark has to be put back into the list.
        hits->PutAt(i, &h);
    }
}

// Walks the primitives once. Region edges are gathered into contours that get one mark for their
// whole index range, so a contour is erased or kept as a unit; other primitives are marked one by
// one. Returns the number of records walked, or 0 for a drill layer or when there are no
// primitives.
int32_t PlotContext::EditPrimitivesInRect(const double rect[4], bool markOutside) {
    std::copy(rect, rect + 4, editRect);
    editMarkOutside = markOutside ? 1 : 0;
    if (drill != nullptr) {
        MarkDrillHitsInRect(rect, markOutside);
        return 0;
    }
    if (!primitives)
        return 0;
    RegionState region;
    // Marks a contour that ended without meeting its first point, then starts afresh. With fewer
    // than two points nothing is marked.
    auto flushRegion = [&] {
        if (region.points.size() >= 2)
            MarkPrimitiveRange(region.first, region.last, &region.points[0].x, int32_t(region.points.size()));
        region = RegionState{};
    };
    // A contour closes when its end meets the first point; edges after it open a new range.
    auto closeIfBack = [&](int32_t index) {
        // A square made of four line edges collects five points; the fifth equals the first, so
        // the contour closes at the fourth edge's index.
        if (region.points.size() >= 2 && region.points.back() == region.points.front()) {
            MarkPrimitiveRange(region.first, index, &region.points[0].x, int32_t(region.points.size()));
            region.points.clear();
            region.first = -1;
        }
        region.last = index;
    };
    auto frame = [&](double x, double y) { return EditPoint{DotsToInchX(x), DotsToInchY(y)}; };
    std::vector<double> vertexCopy;
    int32_t index = 0;
    for (;; ++index) {
        PlotPrimitive p;
        if (!primitives->GetAt(index, &p))
            break;
        // Keeps the coordinates from before TransformPrimitive; the arc and flash tests below
        // apply Rotate to these themselves.
        const PlotPrimitive raw = p;
        // One pair more than vertexCount is copied, so the record's array must hold it: 4 vertices
        // mean 10 doubles. The buffer lives outside the loop, and p.vertices stays valid until the
        // next assign.
        if ((rotated || p.kind == 4) && p.vertices != nullptr && p.vertexCount > 0) {
            // The transform turns vertices in place: work on a copy sized from the record.
            vertexCopy.assign(p.vertices, p.vertices + size_t(p.vertexCount + 1) * 2);
            p.vertices = vertexCopy.data();
        }
        if (rotated || p.kind == 4)
            TransformPrimitive(p);

        if (p.regionFlag != 0) {
            if (p.regionFlag == kRegionNewPolygon) {
                flushRegion();
                region.first = region.last = index;
            } else if (region.first < 0) {
                region.first = index; // edges after a closed contour start their own range
            }
            if (p.drawType != kDrawArc) {
                // Only the contour's first edge adds its start point; later line edges add just
                // their end.
                if (region.points.empty())
                    region.points.push_back(frame(p.x, p.y));
                region.points.push_back(frame(p.x1, p.y1));
                closeIfBack(index);
                continue;
            }
            // For an arc, x1 and y1 hold angles, not coordinates. The sweep between them is split
            // into n steps; without steps or sweep the arc adds no points.
            const double r = p.radius;
            const int32_t n = CircleSegmentCount(r, ArcPrecision, 499);
            const double step = n > 0 ? (p.y1 - p.x1) / n : 0.0;
            if (step != 0.0) {
                auto at = [&](double a) { return frame(p.x + r * std::cos(a), p.y + r * std::sin(a)); };
                std::vector<double> angles;
                // Direction 1 runs from x1 to y1, otherwise from y1 back to x1, so points follow
                // the contour. With x1 = 0, y1 = 1 and n = 4 the angles are 0.25, 0.5, 0.75 and 1.
                // The end angle is added by itself so that accumulated rounding cannot shift it.
                if (p.arcDirection == 1) {
                    for (double a = p.x1 + step; a < p.y1; a += step)
                        angles.push_back(a);
                    angles.push_back(p.y1);
                } else {
                    for (double a = p.y1 - step; a > p.x1; a -= step)
                        angles.push_back(a);
                    angles.push_back(p.x1);
                }
                EditPoint prev = at(p.arcDirection == 1 ? p.x1 : p.y1);
                for (double a : angles) {
                    const EditPoint next = at(a);
                    // Steps that do not move are skipped. Otherwise a tiny arc opening a contour
                    // would add two equal points and pass for a closed contour.
                    if (next == prev)
                        continue;
                    region.points.push_back(prev);
                    region.points.push_back(next);
                    prev = next;
                }
            }
            closeIfBack(index);
            continue;
        }

        // A primitive outside a region ends the open contour, so that contour's index range cannot
        // stretch over this record.
        flushRegion();
        if (p.drawType == kDrawArc) {
            // Such an arc is judged by its two end points alone.
            double sx = raw.x + raw.radius * std::cos(raw.x1), sy = raw.y + raw.radius * std::sin(raw.x1);
            double ex = raw.x + raw.radius * std::cos(raw.y1), ey = raw.y + raw.radius * std::sin(raw.y1);
            Rotate(sx, sy);
            Rotate(ex, ey);
            const double pts[4] = {DotsToInchX(sx), DotsToInchY(sy), DotsToInchX(ex), DotsToInchY(ey)};
            MarkPrimitiveRange(index, index, pts, 2);
        } else if (p.kind != 3 && (p.kind < 5 || p.kind > 10)) {
            // A stroke of no length is a flash. Its long axis is tested: size 30 by 10 gives e =
            // 10, so the points lie 10 dots either side of the centre. Equal sizes leave both
            // points on the centre, and one is enough.
            if (p.x == p.x1 && p.y == p.y1) {
                double ax = raw.x, ay = raw.y, bx = raw.x1, by = raw.y1;
                if (p.sizeX > p.sizeY) {
                    const double e = (p.sizeX - p.sizeY) / 2;
                    ax -= e;
                    bx += e;
                } else if (p.sizeY > p.sizeX) {
                    const double e = (p.sizeY - p.sizeX) / 2;
                    ay -= e;
                    by += e;
                }
                Rotate(ax, ay);
                Rotate(bx, by);
                const double pts[4] = {DotsToInchX(ax), DotsToInchY(ay), DotsToInchX(bx), DotsToInchY(by)};
                MarkPrimitiveRange(index, index, pts, p.sizeX == p.sizeY ? 1 : 2);
                // This call overwrites the mark just written, so for a flash with a hole the
                // hole's points decide: the closed rectangle for type 2, the centre for type 1.
                if (p.holeType == 2) {
                    const double hx = p.holeX / 2, hy = p.holeY / 2;
                    const double c[10] = {DotsToInchX(p.x - hx), DotsToInchY(p.y - hy), DotsToInchX(p.x + hx),
                                          DotsToInchY(p.y - hy), DotsToInchX(p.x + hx), DotsToInchY(p.y + hy),
                                          DotsToInchX(p.x - hx), DotsToInchY(p.y + hy), DotsToInchX(p.x - hx),
                                          DotsToInchY(p.y - hy)};
                    MarkPrimitiveRange(index, index, c, 5);
                } else if (p.holeType == 1) {
                    const double c[4] = {DotsToInchX(p.x), DotsToInchY(p.y), DotsToInchX(p.x1),
                                         DotsToInchY(p.y1)};
                    MarkPrimitiveRange(index, index, c, 2);
                }
            } else {
                const double pts[4] = {DotsToInchX(p.x), DotsToInchY(p.y), DotsToInchX(p.x1),
                                       DotsToInchY(p.y1)};
                MarkPrimitiveRange(index, index, pts, 2);
            }
        }
        // Kinds 3 and 5 to 10 skipped the stroke test above and get their mark here; the remaining
        // kinds keep the one they have.
        switch (p.kind) {
        case 3:
        case 5:
        case 8: {
            const double c[2] = {DotsToInchX(p.x + p.offsetX), DotsToInchY(p.y + p.offsetY)};
            MarkPrimitiveRange(index, index, c, 1);
            break;
        }
        case 6: {
            const double c[2] = {DotsToInchX(p.x), DotsToInchY(p.y)};
            MarkPrimitiveRange(index, index, c, 1);
            break;
        }
        case 7:
            MarkCirclePrimitive(index, p);
            break;
        case 9:
            if (p.vertices != nullptr)
                MarkPolygonPrimitive(index, p);
            break;
        case 10: {
            double c[10];
            // Corners are offsets from the anchor, and the first is repeated to close the outline.
            for (int i = 0; i <= 4; ++i) {
                c[i * 2] = DotsToInchX(p.x + p.cornerX[i % 4]);
                c[i * 2 + 1] = DotsToInchY(p.y + p.cornerY[i % 4]);
            }
            MarkPrimitiveRange(index, index, c, 5);
            break;
        }
        default:
            break;
        }
    }
    // The last contour has no following record to end it.
    flushRegion();
    return index;
}

namespace {

// Deletes, from the last record to the first, every record whose mark equals value.
template <class Record, class Mark> bool DeleteWithMark(KeyedArray* list, int32_t value, Mark Record::*mark) {
    if (list == nullptr)
        return false;
    bool deleted = false;
    // Going backwards, a deletion shifts only records already visited.
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
        const auto* r = static_cast<const Record*>(list->PayloadAt(i));
        if (r != nullptr && r->*mark == value) {
            list->DeleteAt(i);
            deleted = true;
        }
    }
    return deleted;
}

// The payloads are cast without a check, so Record must be the type the list really stores.
template <class Record, class Mark> void ClearMarks(KeyedArray* list, Mark Record::*mark) {
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->Count(); ++i)
        if (auto* r = static_cast<Record*>(list->PayloadAt(i)))
            r->*mark = 0;
}

} // namespace

bool DeletePrimitivesWithMark(PrimitiveList* list, int32_t value) {
    return list != nullptr && list->DeleteWithMark(value);
}

bool DeleteDrillHitsWithMark(KeyedArray* list, int32_t value) {
    return DeleteWithMark(list, value, &DrillHit::mark);
}

// Saves a snapshot before deleting, so Undo can bring the records back. A level is pushed even if
// nothing turns out to be marked; the result and editCount tell whether records were deleted.
// Without a list to work on, the stack stays untouched.
bool PlotContext::PushUndoAndDeleteMarked() {
    KeyedArray* hits = drill != nullptr ? drill->hits() : nullptr;
    if (drill != nullptr ? hits == nullptr : primitives == nullptr)
        return false;
    if (undoDepth >= kUndoLevels) {
        // When the stack is full, the oldest snapshot rotates into the top slot and is cleared
        // there, while the others move down one. Depth 32 becomes 31, and the increment below
        // makes it 32 again.
        std::rotate(undoStack.begin(), undoStack.begin() + 1, undoStack.end());
        undoStack[kUndoLevels - 1] = {};
        undoDepth = kUndoLevels - 1;
    }
    UndoLevel& level = undoStack[size_t(undoDepth)];
    if (drill != nullptr) {
        level.hits = KeyedArray::Clone(hits);
    } else {
        try {
            level.primitives = std::make_unique<PrimitiveList>(*primitives);
        } catch (const std::bad_alloc&) {
            // The level stays empty when memory runs out; Undo checks for that and then keeps the
            // current list.
            level.primitives.reset();
        }
    }
    ++undoDepth;
    const bool deleted =
        drill != nullptr ? DeleteDrillHitsWithMark(hits, 1) : DeletePrimitivesWithMark(primitives.get(), 1);
    if (deleted)
        ++editCount;
    return deleted;
}

// Takes the newest level off the stack. The snapshot was made while the doomed records were still
// marked, so the marks are cleared after restoring. editCount goes up here too, since it counts
// changes and not deletions outstanding.
bool PlotContext::Undo() {
    if (undoDepth < 1)
        return false;
    auto& level = undoStack[size_t(undoDepth - 1)];
    if (drill != nullptr) {
        KeyedArray* hits = drill->hits();
        if (level.hits && hits != nullptr) {
            // The reader owns its list: its records are replaced by the snapshot's.
            hits->Clear();
            for (int32_t i = 0; i < level.hits->Count(); ++i)
                hits->Append(level.hits->KeyAt(i), level.hits->PayloadAt(i));
        }
        level.hits.reset();
        ClearDrillMarks();
    } else {
        // The list object itself is replaced, so a pointer taken from the former one no longer
        // refers to the current list.
        if (level.primitives)
            primitives = std::move(level.primitives);
        level.primitives.reset();
        ClearPrimitiveMarks();
    }
    ++editCount;
    --undoDepth;
    return true;
}

void PlotContext::ClearPrimitiveMarks() {
    if (primitives)
        primitives->ClearMarks();
    InvalidatePrimitiveBoxes(); // the marks were written in place
}

// Without a drill layer a null list is passed on, which ClearMarks ignores.
void PlotContext::ClearDrillMarks() {
    ClearMarks(drill != nullptr ? drill->hits() : nullptr, &DrillHit::mark);
}
