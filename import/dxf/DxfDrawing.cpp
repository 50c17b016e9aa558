/*
 * Turns text DXF into a drawing made of chains of vertices, arcs and circles, and refuses one that
 * would not fit the memory budget. A load scans the text first to estimate its need, then lets
 * dxflib parse it and call back into DXF_CClass, which appends elements to one shared list. The
 * elements from CurrentFirst to the end of that list form the open chain; storing it moves
 * CurrentFirst and files the chain under the drawing, a block or a pending OCS entity.
 * FinishLoading has to run once parsing ends, before the chains are counted. Extents and unit
 * factor are worked out from the finished drawing.
 */
#include "import/dxf/DxfDrawing.h"

#include "base/Memory.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "base/Units.h"
#include "import/dxf/DxfPairStream.h"
#include "import/dxf/DxfPlacement.h"
#include "import/dxf/DxfTextScan.h"
#include "platform/SystemMemory.h"

#include <dl_dxf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string_view>

namespace {

constexpr double kPi = std::numbers::pi;

// Stops a load that would pass the memory budget; caught where the reader runs.
struct DxfRefusal {
    std::string why;
};

} // namespace

bool DxfFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// fmod keeps the sign of its dividend, so a negative remainder needs one more turn: -450 leaves
// -90, which becomes 270.
double DxfReduceDeg(double a) {
    double r = std::fmod(a, 360.0);
    if (r < 0)
        r += 360.0;
    return r;
}

int64_t DxfElementTotal(const std::vector<DxfShape>& shapes) {
    int64_t n = 0;
    for (const DxfShape& s : shapes)
        n += s.count;
    return n;
}

// ---- the stored elements ----------------------------------------------------------------------

namespace {

// -0 is kept: a written coordinate keeps its sign.
bool Stored(double v) {
    return v != 0 || std::signbit(v);
}

} // namespace

// Packs an element into a fixed record plus a run of two to six doubles in Numbers. The order is
// x, y, z if stored, then either the bulge if stored, or the radius followed by an arc's two
// angles. The flags tell a reader which optional values are there: a flat vertex without bulge
// takes two numbers, an arc with z takes all six. The record's offset has to be taken before the
// numbers are inserted.
void DXF_CClass::PushElement(const DxfElement& e) {
    DxfStoredElement r;
    r.at = static_cast<uint32_t>(Numbers.size());
    r.layer = e.layer;
    r.kind = static_cast<uint8_t>(e.kind);
    r.flags = static_cast<uint8_t>((e.ccw ? kDxfFlagCcw : 0) | (e.largeSweep ? kDxfFlagLargeSweep : 0));
    double n[6] = {e.x, e.y};
    size_t k = 2;
    if (Stored(e.z)) {
        r.flags |= kDxfFlagZ;
        n[k++] = e.z;
    }
    if (e.kind == kDxfVertex) {
        if (Stored(e.bulge)) {
            r.flags |= kDxfFlagBulge;
            n[k++] = e.bulge;
        }
    } else {
        n[k++] = e.radius;
        if (e.kind == kDxfArc) {
            n[k++] = e.startAngle;
            n[k++] = e.endAngle;
        }
    }
    Numbers.insert(Numbers.end(), n, n + k);
    ElementList.push_back(r);
}

// Reverses an arc in place without moving it: the angles trade places and the direction flag
// flips, so 0 to 90 counterclockwise becomes 90 to 0 clockwise. Element i must be an arc, since
// other kinds store no angles to swap.
void DXF_CClass::TurnArc(size_t i) {
    DxfStoredElement& r = ElementList[i];
    // Points at the radius, which follows x, y and the optional z; the start and end angles are
    // the next two numbers.
    double* n = Numbers.data() + r.at + ((r.flags & kDxfFlagZ) != 0 ? 3 : 2);
    std::swap(n[1], n[2]);
    r.flags ^= kDxfFlagCcw;
}

void DXF_CClass::Reserve(int64_t elements, int64_t numbers, int64_t chains) {
    // A negative estimate is raised to zero first, because cast to size_t it would ask for an
    // enormous block.
    ElementList.reserve(static_cast<size_t>(std::max<int64_t>(elements, 0)));
    Numbers.reserve(static_cast<size_t>(std::max<int64_t>(numbers, 0)));
    Shapes.reserve(static_cast<size_t>(std::max<int64_t>(chains, 0)));
}

namespace {

// An arc's x and y are its centre, so its end points have to be computed from the angles. A vertex
// is its own start and end, and a circle answers with its centre.
DxfPoint ElementStart(const DxfElement& e) {
    if (e.kind == kDxfArc)
        return ArcPoint(e, e.startAngle);
    return {e.x, e.y, e.z};
}

DxfPoint ElementEnd(const DxfElement& e) {
    if (e.kind == kDxfArc)
        return ArcPoint(e, e.endAngle);
    return {e.x, e.y, e.z};
}

} // namespace

DxfPoint DXF_CClass::ShapeStart(const DxfShape& s) const {
    return s.count == 0 ? DxfPoint{} : ElementStart(Element(s.first));
}

DxfPoint DXF_CClass::ShapeEnd(const DxfShape& s) const {
    return s.count == 0 ? DxfPoint{} : ElementEnd(Element(s.first + s.count - 1));
}

void DxfEntityCounts::AddTimes(const DxfEntityCounts& o, int64_t n) {
    lines += o.lines * n;
    arcs += o.arcs * n;
    circles += o.circles * n;
    points += o.points * n;
    solids += o.solids * n;
    polylineVertices += o.polylineVertices * n;
    ellipses += o.ellipses * n;
    splines += o.splines * n;
    hatches += o.hatches * n;
    for (const auto& [what, count] : o.leftOut)
        leftOut[what] += count * n;
}

uint64_t RadiusKey(double radius) {
    const double k = std::floor(radius * 100.0 * 10000.0 + 0.5);
    // Written as a negated test so that NaN lands here too, along with zero, negative radii and
    // those that round to nothing.
    if (!(k > 0))
        return 0;
    constexpr double kMax = static_cast<double>((uint64_t(1) << 42) - 1);
    // The cap comes before the cast, as converting a double too large for the integer type is
    // undefined. It also keeps the key within 42 bits.
    return static_cast<uint64_t>(std::min(k, kMax));
}

// Finds the circle through two polyline points from the bulge, which is the tangent of a quarter
// of the included angle. From (0,0) to (2,0) with bulge 1, h is 90 degrees, the radius 1, the
// centre (1,0), and the arc runs from 180 to 360 degrees. Coincident points, a zero bulge or a
// value that is not finite return false with out untouched.
bool BulgeToArc(double x1, double y1, double x2, double y2, double bulge, DxfBulgeArc& out) {
    if (bulge == 0 || (x1 == x2 && y1 == y2) || !DxfFinite({x1, y1, x2, y2, bulge}))
        return false;
    const double h = 2.0 * std::atan(std::fabs(bulge));
    double px = x2, py = y2, qx = x1, qy = y1;
    // For a negative bulge the ends trade places, so that the counterclockwise arc runs from q to
    // p in both cases and one formula finds the centre. The start and end angles are put back in
    // drawing order below.
    if (bulge < 0) {
        std::swap(px, qx);
        std::swap(py, qy);
    }
    // h is half the included angle, so half the chord divided by its sine is the radius.
    const double r = 0.5 * std::hypot(qx - px, qy - py) / std::sin(h);
    double phi = std::atan2(qy - py, qx - px);
    if (phi <= 0)
        phi += 2 * kPi;
    const double psi = h + phi;
    out.cx = px + r * std::sin(psi);
    out.cy = py - r * std::cos(psi);
    out.radius = r;
    const double angP = psi * 180.0 / kPi + 90.0;
    const double angQ = (phi - h) * 180.0 / kPi + 90.0;
    out.clockwise = bulge < 0;
    out.startDeg = bulge > 0 ? angQ : angP;
    out.endDeg = bulge > 0 ? angP : angQ;
    // By now out has been written even if the radius overflowed, so its values count only when
    // this returns true.
    return std::isfinite(r) && r > 0;
}

// Goes through polar form: distance and direction from the centre, with the angle added to the
// direction. The result takes its z from the centre, not from p.
DxfPoint RotateAboutCentre(const DxfPoint& centre, const DxfPoint& p, double angleDeg) {
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    const double r = std::hypot(dx, dy);
    double dir;
    // Points straight above or below the centre get exactly 90 or 270 degrees, without the
    // rounding of a conversion from radians. A point on the centre has distance zero, so its
    // direction does not matter.
    if (dx == 0 && dy == 0)
        dir = 0;
    else if (dx == 0)
        dir = dy >= 0 ? 90 : 270;
    else
        dir = DxfReduceDeg(std::atan2(dy, dx) * 180.0 / kPi);
    const double a = DxfReduceDeg(dir + angleDeg) * kPi / 180.0;
    return {centre.x + r * std::cos(a), centre.y + r * std::sin(a), centre.z};
}

DxfPoint ArcPoint(const DxfElement& e, double angleDeg) {
    const double a = angleDeg * kPi / 180.0;
    return {e.x + e.radius * std::cos(a), e.y + e.radius * std::sin(a), e.z};
}

// ---- the adapter ------------------------------------------------------------------------------

DXF_CClass::DXF_CClass() = default;
DXF_CClass::~DXF_CClass() = default;

// The reason text is also the key of the tally, so skips worded alike add up to one line of
// SkippedSummary while a changed wording starts another.
bool DXF_CClass::Skip(const char* what) {
    ++SkippedEntities;
    ++SkippedReasons[what];
    LogPrintf("DXF: %s left out\n", what);
    return false;
}

// Asking has a side effect: a yes also counts the entity as skipped, so a second call for the same
// entity would count it twice.
bool DXF_CClass::InPaperSpace() {
    if (!attributes.isInPaperSpace())
        return false;
    Skip("entity in paper space (a layout)");
    return true;
}

std::vector<std::string> DXF_CClass::SkippedSummary() const {
    std::vector<std::string> out;
    for (const auto& [why, count] : SkippedReasons)
        out.push_back(FormatText("%i x %s", count, why.c_str()));
    return out;
}

std::vector<std::string> DXF_CClass::NotesSummary() const {
    std::vector<std::string> out = Notes;
    if (MoreNotes > 0)
        out.push_back(FormatText("%i more such hatches", MoreNotes));
    return out;
}

// The loop indices count from zero and are shown from one. Eight notes are kept in full; later
// ones raise a counter that NotesSummary turns into a single closing line, which bounds the text
// for a drawing with thousands of such hatches.
void DXF_CClass::NoteCrossingLoops(int32_t a, int32_t b) {
    constexpr size_t kShown = 8;
    if (Notes.size() >= kShown) {
        ++MoreNotes;
        return;
    }
    Notes.push_back(FormatText("HATCH on layer \"%s\" whose boundary loops %i and %i cross (the loops of a "
                               "hatch may not): where they cross, the loops filled are a guess",
                               RawLayer.c_str(), a + 1, b + 1));
    LogPrintf("DXF: %s\n", Notes.back().c_str());
}

// Tests what is stored plus what is about to be added, and throws DxfRefusal if the model would
// pass the budget. Call it before the growth it describes. The sums are made in double, so huge
// requests cannot overflow an integer on the way to the comparison.
void DXF_CClass::Charge(int64_t more, int64_t moreNumbers, int64_t moreShapes, const std::string& what) {
    const double elements = static_cast<double>(ElementList.size()) + static_cast<double>(more);
    const double numbers = static_cast<double>(Numbers.size()) + static_cast<double>(moreNumbers);
    const double shapes = static_cast<double>(StoredShapes + moreShapes);
    const DxfNeedCounts counts{.elements = elements,
                               .numbers = numbers,
                               .chains = shapes,
                               .textBytes = static_cast<double>(SourceBytes + HeldBytes),
                               .endCells = ScannedEndCells,
                               .joinedChains = ScannedJoinedChains,
                               .blockElements = static_cast<double>(BlockElements),
                               .blockChains = static_cast<double>(BlockShapes)};
    PeakReadBytes = std::max(PeakReadBytes, DxfReadBytes(counts));
    const int64_t b = DxfModelBytes(counts);
    // Elements and numbers are found by 32-bit indices (with room for what a check lets pass).
    constexpr double kMaxIndex = 4e9;
    // The index limit of 4e9 lies about 295 million below the 2^32 that a 32-bit index can reach,
    // which leaves space for elements appended between two checks.
    if (FitsMemoryBudget(b) && elements < kMaxIndex && numbers < kMaxIndex)
        return;
    // The drawing as a whole needs at least what its first look counted.
    throw DxfRefusal{MemoryBudgetRefusal(what, std::max(b, ScannedNeed)) + "."};
}

// Sets the held amount rather than adding to it, so the caller passes the whole sum each time. The
// cap of 9e18 stays below the largest int64_t, about 9.22e18, to keep the cast defined. The peak
// is kept for the final estimate in ReadOwnedText.
void DXF_CClass::Hold(double bytes) {
    HeldBytes = static_cast<int64_t>(std::min(bytes, 9e18));
    PeakHeldBytes = std::max(PeakHeldBytes, HeldBytes);
    Charge(0, 0, 0, "The DXF drawing");
}

// Diverts the chains of an entity with its own coordinate system into OcsShapes until EndOcs
// places them. Without an extrusion, when DxfOcsMatrix yields no matrix, or when a diversion is
// already running, nothing changes and storing goes on as before.
void DXF_CClass::BeginOcs(bool polyline2d) {
    const DL_Extrusion* ex = getExtrusion();
    const double* n = ex != nullptr ? ex->getDirection() : nullptr;
    if (InOcs || n == nullptr || !DxfOcsMatrix(n[0], n[1], n[2], OcsMatrix))
        return;
    // The open chain belongs to the earlier list and must be stored before the switch. The two
    // marks below are then taken at a chain boundary, which EndOcs relies on to cut the lists
    // back.
    StoreCurrentShape();
    OcsTarget = CurrentList;
    CurrentList = &OcsShapes;
    OcsElementsFrom = ElementList.size();
    OcsNumbersFrom = Numbers.size();
    InOcs = true;
    OcsElevation = std::isfinite(ex->getElevation()) ? ex->getElevation() : 0.0;
    OcsPolyline2d = polyline2d;
    NewEntity = true;
    // A position no real start point is expected to equal, so ContinueOrStartChain cannot join the
    // next entity to the previous one.
    LastPoint = {1e20, 1e20, 1e20};
}

// Transforms the diverted chains and stores them again in the list that was current before
// BeginOcs. Outside a diversion it does nothing, so FinishLoading can call it regardless.
void DXF_CClass::EndOcs() {
    if (!InOcs)
        return;
    // Has to precede the change of CurrentList, or the entity's last chain would go to the target
    // untransformed.
    StoreCurrentShape();
    InOcs = false;
    CurrentList = OcsTarget;
    OcsTarget = nullptr;
    const Affine m = Affine::FromRows(OcsMatrix);
    // The entity's chains are the last elements stored: placed, they take their place.
    std::vector<std::vector<DxfElement>> placed;
    for (const DxfShape& s : OcsShapes) {
        const DxfElementRange r = Elements(s);
        placed.push_back(TransformShape(std::vector<DxfElement>(r.begin(), r.end()), m));
    }
    // StoreChain counts each placed chain again, so the first count is taken back: three chains
    // lower StoredShapes by three and then raise it by three.
    StoredShapes -= static_cast<int64_t>(OcsShapes.size());
    OcsShapes.clear();
    // The placed copies were made above because this drops the originals. Both lists are cut
    // together, since the records hold offsets into Numbers.
    ElementList.resize(OcsElementsFrom);
    Numbers.resize(OcsNumbersFrom);
    // CurrentFirst must follow the cut; left beyond the end of the list, it would make the next
    // StoreCurrentShape compute a wrapped count.
    CurrentFirst = ElementList.size();
    for (const std::vector<DxfElement>& chain : placed)
        StoreChain(chain, 0);
    NewEntity = true;
    LastPoint = {1e20, 1e20, 1e20};
}

DxfEntityCounts& DXF_CClass::CurrentCounts() {
    if (CurrentBlockId != 0)
        return Blocks[CurrentBlockId].counts;
    return Counts;
}

// Ids count from one, so the layer at index 2 has id 3. The last name looked up is cached, because
// runs of entities tend to share a layer. The search goes from the back, so of two entries with
// the same name the later one wins.
int32_t DXF_CClass::LayerId(const std::string& name) {
    if (!LayerCacheValid || name != LayerCache.name) {
        LayerCache = {name, -1, 0};
        for (auto it = Layers.rbegin(); it != Layers.rend(); ++it)
            if (it->name == name) {
                LayerCache.id = it->id;
                break;
            }
        if (LayerCache.id < 0) {
            // A layer the table leaves out (or a drawing without one) exists all the same.
            LayerCache.id = static_cast<int32_t>(Layers.size()) + 1;
            Layers.push_back({name, LayerCache.id, 0});
        }
        LayerCacheValid = true;
    }
    return LayerCache.id;
}

// Starts an element on the current entity's layer and raises that layer's count, so call it once
// per element drawn. StoreChain does not pass through here, and copies placed by EndOcs are
// therefore not counted again.
DxfElement DXF_CClass::Head(int32_t kind) {
    DxfElement e;
    e.kind = kind;
    e.layer = LayerId(attributes.getLayer());
    if (e.layer > 0 && e.layer <= static_cast<int32_t>(Layers.size()))
        ++Layers[e.layer - 1].count;
    return e;
}

// The mask makes the check fire when the open chain holds 65535 elements, then 131071, and so on,
// which keeps its cost negligible. Two numbers is the least an element takes.
void DXF_CClass::Append(const DxfElement& e, const DxfPoint& end, double bulge) {
    // A chain of one polyline can grow without bound between stores.
    if (((ElementList.size() - CurrentFirst) & 0xFFFF) == 0xFFFF)
        Charge(1, 2, 0, "The DXF drawing");
    PushElement(e);
    LastPoint = end;
    LastBulge = bulge;
}

void DXF_CClass::AppendVertex(double x, double y, double z, double bulge) {
    DxfElement v = Head(kDxfVertex);
    v.x = x;
    v.y = y;
    v.z = z;
    v.bulge = bulge;
    Append(v, {x, y, z}, bulge);
}

// Files a chain whose elements are already in ElementList, which is why Charge is told of one more
// shape and no elements. A null CurrentList means the drawing itself.
void DXF_CClass::StoreShape(const DxfShape& s) {
    std::vector<DxfShape>& target = CurrentList != nullptr ? *CurrentList : Shapes;
    // Hole sizes are tallied for the drawing's own chains alone. A diverted circle is thus tallied
    // once, when EndOcs stores it in place, and not while it waits in OcsShapes.
    if (&target == &Shapes)
        for (size_t i = s.first; i < s.first + s.count; ++i)
            if (ElementList[i].kind == kDxfCircle) {
                const DxfElement e = Element(i);
                TallyHoleSize(e.radius, e.layer);
            }
    Charge(0, 0, 1, "The DXF drawing");
    ++StoredShapes;
    // Any list other than OcsShapes set here is taken for a block's; these totals enter the memory
    // estimate separately.
    if (CurrentList != nullptr && CurrentList != &OcsShapes) {
        ++BlockShapes;
        BlockElements += s.count;
    }
    target.push_back(s);
}

// Closes the open chain, which is everything from CurrentFirst to the end of the list. With
// nothing appended since the last store it does nothing, so extra calls are harmless.
void DXF_CClass::StoreCurrentShape() {
    const size_t end = ElementList.size();
    if (end == CurrentFirst)
        return;
    DxfShape s;
    s.first = static_cast<uint32_t>(CurrentFirst);
    s.count = static_cast<uint32_t>(end - CurrentFirst);
    CurrentFirst = end;
    StoreShape(s);
}

// Stores a finished chain as a unit. The open chain is closed first, or the new elements would run
// on from it; an empty list stores nothing.
void DXF_CClass::StoreChain(const std::vector<DxfElement>& elements, int32_t sourceBlock) {
    StoreCurrentShape();
    for (const DxfElement& e : elements)
        PushElement(e);
    DxfShape s;
    s.first = static_cast<uint32_t>(CurrentFirst);
    s.count = static_cast<uint32_t>(ElementList.size() - CurrentFirst);
    s.sourceBlock = sourceBlock;
    CurrentFirst = ElementList.size();
    if (s.count > 0)
        StoreShape(s);
}

// Decides whether a segment starting here extends the open chain. The match is exact: after a line
// ending at (1,0,0), one starting at (1,0,0) continues it, while a start at (1.0000001,0,0) opens
// a new chain. The start point itself is not appended here.
void DXF_CClass::ContinueOrStartChain(double x, double y, double z) {
    if (!(x == LastPoint.x && y == LastPoint.y && z == LastPoint.z)) {
        StoreCurrentShape();
        LastPoint = {x, y, z};
        LastBulge = 0;
    }
    NewEntity = false;
}

// Settles what was still pending when the text ended. Pending entities and the OCS diversion come
// first because they may still add chains; the block definitions are released after that.
void DXF_CClass::FinishLoading() {
    FinishRawEntity();
    FlushPolylineClose();
    if (Spline) {
        // Never completed and nothing follows that would draw it with what it has.
        const SplineCollector& sp = *Spline;
        Skip(sp.controls.empty() && sp.fitPoints > 0 ? "SPLINE given by fit points only (no control points)"
                                                     : "SPLINE whose control points or knots never complete");
        Spline.reset();
    }
    // While a diversion runs, this puts the last chain into OcsShapes, and EndOcs then places it.
    StoreCurrentShape();
    EndOcs();
    // Block definitions are copied at their inserts; the chain join rewrites the element list.
    Blocks.clear();
    for (const auto& [what, count] : Counts.leftOut) {
        // The left-out counts are 64-bit and the skip total is 32-bit, so the count is capped,
        // then added in 64 bits and capped again.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
        SkippedEntities = static_cast<int32_t>(std::min<int64_t>(int64_t(SkippedEntities) + n, INT32_MAX));
        SkippedReasons[what] += n;
    }
}

// Keeps two tallies under the same radius key, one for the whole drawing and one per layer. Two
// circles of radius 0.125 on layers 2 and 3 give an overall count of 2 and a count of 1 for each
// layer.
void DXF_CClass::TallyHoleSize(double radius, int32_t layer) {
    const uint64_t key = RadiusKey(radius);
    DxfHoleSize& all = HoleSizes[key];
    all.radius = radius;
    ++all.count;
    DxfHoleSize& byLayer = HoleSizesByLayer[HoleKey(layer, key)];
    byLayer.radius = radius;
    byLayer.layer = layer;
    ++byLayer.count;
}

void DXF_CClass::addLayer(const DL_LayerData& data) {
    FlushPolylineClose();
    const std::string name = data.name.substr(0, 255);
    // A repeat of the cached name adds no second entry.
    if (LayerCacheValid && name == LayerCache.name)
        return;
    // Frozen (flag 1) or off: an off layer's colour is negative, and dxflib keeps it in the attributes.
    const bool hidden = (data.flags & 1) != 0 || data.off || attributes.getColor() < 0;
    DxfLayer layer{name, static_cast<int32_t>(Layers.size()) + 1, 0, hidden};
    Layers.push_back(layer);
    LayerCache = layer;
    LayerCacheValid = true;
}

void DXF_CClass::setVariableVector(const std::string& key, double v1, double v2, double v3, int) {
    if (!DxfFinite({v1, v2, v3}))
        return;
    if (key == "$EXTMIN") {
        ExtMin = {v1, v2, v3};
        HasExtMin = true;
    } else if (key == "$EXTMAX") {
        ExtMax = {v1, v2, v3};
        HasExtMax = true;
    }
}

void DXF_CClass::setVariableInt(const std::string& key, int value, int) {
    if (key == "$MEASUREMENT") {
        Measurement = value;
        HasMeasurement = true;
    } else if (key == "$INSUNITS" && value != 0) {
        // 0 is unitless: then $MEASUREMENT tells inches from millimetres.
        InsUnits = value;
        HasInsUnits = true;
    }
}

void DXF_CClass::setVariableDouble(const std::string& key, double value, int code) {
    // The limit of 1e9 keeps the rounded value within int, whose maximum is about 2.1e9. A
    // variable written as a real then passes for an integer: 4.0 becomes 4.
    if (!std::isfinite(value) || std::fabs(value) > 1e9)
        return;
    setVariableInt(key, static_cast<int>(std::floor(value + 0.5)), code);
}

// ---- loading ----------------------------------------------------------------------------------

void DxfReturnFreedMemoryBefore(double bytes) {
    // The threshold is 32 MiB; for a smaller coming need the call to the system is not made.
    if (bytes > 32.0 * (1 << 20))
        ReturnFreeMemoryToSystem();
}

bool IsBinaryDxf(const char* bytes, size_t size) {
    static constexpr char kSentinel[] = "AutoCAD Binary DXF";
    // sizeof counts the closing zero, hence the minus one: 18 characters are compared. The size
    // test comes first so that a short text is not read past its end.
    return size >= sizeof(kSentinel) - 1 && std::memcmp(bytes, kSentinel, sizeof(kSentinel) - 1) == 0;
}

namespace {

// The refusal of a drawing whose first look needs more than the budget.
std::string ScanRefusal(const DxfScan& scan) {
    return MemoryBudgetRefusal(
               FormatText("The DXF drawing (%lld entities)", static_cast<long long>(scan.entities)),
               scan.NeedBytes()) +
           ".";
}

// Consumes the text and builds the drawing. A null scanned makes it run the first look itself;
// LoadDxfDrawing passes its own result to avoid a second scan. On failure the drawing in the
// result is null and error says why.
DxfLoadResult ReadOwnedText(std::string&& text, const DxfScan* scanned) {
    if (IsBinaryDxf(text.data(), text.size()))
        return {nullptr, "Binary DXF files are not supported; save the drawing as text (ASCII) DXF."};
    const DxfScan scan = scanned != nullptr ? *scanned : ScanDxfText(text);
    if (!scan.error.empty())
        return {nullptr, scan.error};
    if (!FitsMemoryBudget(scan.NeedBytes()))
        return {nullptr, ScanRefusal(scan), scan.NeedBytes()};
    if (scan.longLines)
        text = CutLongLines(text);
    DxfLoadResult r;
    auto d = std::make_unique<DXF_CClass>();
    // The size must be noted here, after long lines are cut and before the text is moved into the
    // pair stream.
    d->SourceBytes = static_cast<int64_t>(text.size());
    d->ScannedNeed = scan.NeedBytes();
    d->ScannedEndCells = scan.EndCells();
    d->ScannedJoinedChains = scan.JoinedChains();
    bool ok = false;
    try {
        // Every chain holds an element; the blocks' chains are kept apart from the drawing's.
        d->Reserve(scan.elements, scan.numbers, std::min(scan.shapes - scan.blockShapes, scan.elements));
        // The same object is reached by two routes: the stream passes code and value pairs to
        // ReadPair, and dxflib calls it as its creation interface.
        DXF_CClass* drawing = d.get();
        DxfPairStream pairs(std::move(text), [drawing](int code, std::string_view value) {
            return drawing->ReadPair(code, value);
        });
        std::istream in(&pairs);
        // A refusal while a pair is read ends the text there; it is thrown again once dxflib is done.
        in.exceptions(std::ios::badbit);
        DL_Dxf dxf;
        ok = dxf.in(in, d.get());
        // dxflib may have returned as if the text simply ended, so a stored failure is raised
        // before FinishLoading can complete a partial drawing.
        pairs.RethrowFailure();
        d->FinishLoading();
    } catch (const DxfRefusal& refusal) {
        r.error = refusal.why;
        r.needBytes = d->ScannedNeed;
        return r;
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // LoadDxfDrawing compares against this exact text to add the path, so the two strings must
        // change together.
        r.error = "The DXF file cannot be read.";
        return r;
    }
    // Blocks inserted may have made the drawing larger than its text told. Of the drawing's own
    // elements, arcs and circles take more points in the nesting.
    double arcs = 0, circles = 0;
    // Walks the chains rather than the whole element list, which still holds the elements of block
    // definitions.
    for (const DxfShape& s : d->Shapes)
        for (size_t i = s.first; i < s.first + s.count; ++i) {
            arcs += d->ElementList[i].kind == kDxfArc ? 1 : 0;
            circles += d->ElementList[i].kind == kDxfCircle ? 1 : 0;
        }
    // The first look told the join of the drawing's lines by a count of their ends' cells, and took
    // the ends of every other chain for cells of their own: the join is counted now.
    const DxfJoinCount join = CountDxfJoin(*d);
    r.needBytes = DxfModelBytes({.elements = static_cast<double>(d->ElementList.size()),
                                 .numbers = static_cast<double>(d->Numbers.size()),
                                 .chains = static_cast<double>(d->Shapes.size() + d->BlockShapes),
                                 .textBytes = static_cast<double>(d->SourceBytes + d->PeakHeldBytes),
                                 .arcs = arcs,
                                 .circles = circles,
                                 .endCells = static_cast<double>(join.cells),
                                 .joinedChains = static_cast<double>(join.chains),
                                 .blockElements = static_cast<double>(d->BlockElements),
                                 .blockChains = static_cast<double>(d->BlockShapes),
                                 .readBytes = d->PeakReadBytes});
    r.drawing = std::move(d);
    // What the reader and the count of the join freed, before the join takes its records.
    DxfReturnFreedMemoryBefore(static_cast<double>(r.drawing->Shapes.size()) *
                               (DxfJoinBytesPerChain() + 2 * DxfJoinBytesPerEnd()));
    return r;
}

} // namespace

std::string CheckDxfStructure(const std::string& text) {
    return ScanDxfText(text).error;
}

DxfLoadResult LoadDxfDrawingFromText(const std::string& text) {
    return ReadOwnedText(std::string(text), nullptr);
}

DxfLoadResult LoadDxfDrawing(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return {nullptr, "The DXF file cannot be opened: " + path};
    // The file was opened at its end, so the position is its size.
    const std::streamoff size = f.tellg();
    if (size < 0)
        return {nullptr, "The DXF file cannot be read: " + path};
    f.seekg(0);
    char head[32] = {};
    // A file under 32 bytes sets the fail bit here, and seekg does nothing until that is cleared.
    // gcount tells how many bytes really arrived.
    f.read(head, sizeof head);
    if (IsBinaryDxf(head, static_cast<size_t>(f.gcount())))
        return {nullptr, "Binary DXF files are not supported; save the drawing as text (ASCII) DXF."};
    // The first look reads the file a piece at a time: a drawing beyond the budget is refused with
    // what all of it needs before its text is held.
    f.clear();
    f.seekg(0);
    const DxfScan scan = ScanDxfStream(f, static_cast<int64_t>(size));
    if (!scan.error.empty())
        return {nullptr, scan.error};
    if (!FitsMemoryBudget(scan.NeedBytes()))
        return {nullptr, ScanRefusal(scan), scan.NeedBytes()};
    std::string text(static_cast<size_t>(size), '\0');
    f.clear();
    f.seekg(0);
    // A file that has become shorter since its size was taken fails here instead of leaving zeros
    // at the end of the text.
    if (!f.read(text.data(), size))
        return {nullptr, "The DXF file cannot be read: " + path};
    DxfLoadResult r = ReadOwnedText(std::move(text), &scan);
    if (!r.drawing && r.error == "The DXF file cannot be read.")
        r.error = "The DXF file cannot be read: " + path;
    return r;
}

namespace {

// The box of the geometry drawn, widened a point at a time.
struct ExtentBox {
    DXF_CClass& d;
    void Widen(double x, double y) const {
        d.MinX = std::min(d.MinX, x);
        d.MaxX = std::max(d.MaxX, x);
        d.MinY = std::min(d.MinY, y);
        d.MaxY = std::max(d.MaxY, y);
    }
    // An arc reaches its end points and the points of its circle at the quarter angles it sweeps past.
    void WidenByArc(const DxfElement& e) const {
        // The sweep is signed, so the range is ordered before the quarter turns in it are visited.
        // From 350 to 100 counterclockwise the sweep is 110 and the range 350 to 460, which holds
        // quarters 4 and 5: the points at 0 and 90 degrees.
        const double sweep = ArcSweepDeg(e);
        const DxfPoint s = ArcPoint(e, e.startAngle), t = ArcPoint(e, e.endAngle);
        Widen(s.x, s.y);
        Widen(t.x, t.y);
        const double from = DxfReduceDeg(e.startAngle);
        const double lo = std::min(from, from + sweep), hi = std::max(from, from + sweep);
        for (double q = std::ceil(lo / 90.0); q <= std::floor(hi / 90.0); ++q) {
            // The quarter points exactly, not as cos and sin of a rounded angle give them.
            static constexpr double kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
            // The double fmod brings negative quarters into 0 to 3: -1, which is -90 degrees,
            // becomes 3, which is 270.
            const int k = static_cast<int>(std::fmod(std::fmod(q, 4.0) + 4.0, 4.0));
            Widen(e.x + e.radius * kCos[k], e.y + e.radius * kSin[k]);
        }
    }
};

} // namespace

bool ComputeDrawingExtents(DXF_CClass& d) {
    // The box starts inside out, so the first point sets all four sides. If nothing is drawn it
    // stays that way and the result is false, as it is when everything falls on one point; a
    // single straight line still passes.
    d.MinX = d.MinY = 1e10;
    d.MaxX = d.MaxY = -1e10;
    d.MarginX = d.MarginY = 16.0;
    const ExtentBox box{d};
    for (const DxfShape& s : d.Shapes)
        for (const DxfElement& e : d.Elements(s)) {
            if (e.kind == kDxfVertex) {
                box.Widen(e.x, e.y);
            } else if (e.kind == kDxfArc) {
                box.WidenByArc(e);
            } else {
                box.Widen(e.x - e.radius, e.y - e.radius);
                box.Widen(e.x + e.radius, e.y + e.radius);
            }
        }
    return std::max(d.MaxX - d.MinX, d.MaxY - d.MinY) > 0;
}

// Gives the factor from drawing units to inches. $INSUNITS takes precedence over $MEASUREMENT,
// where any value but 0 means millimetres: 254 units then make 10 inches. With neither, units are
// taken as inches.
double GetDxfUnitFactor(const DXF_CClass& d) {
    if (d.HasInsUnits)
        return GetDxfUnitToInch(d.InsUnits);
    if (d.HasMeasurement)
        return d.Measurement == 0 ? 1.0 : 1.0 / 25.4;
    return 1.0;
}

// Returns the signed sweep, positive for counterclockwise: 350 to 10 gives 20, and 10 to 350
// clockwise gives -20. Equal angles mean a full turn, so an arc of no length cannot be expressed.
double ArcSweepDeg(const DxfElement& e) {
    if (e.ccw) {
        const double s = DxfReduceDeg(e.endAngle - e.startAngle);
        return s == 0 ? 360.0 : s;
    }
    const double s = DxfReduceDeg(e.startAngle - e.endAngle);
    return s == 0 ? -360.0 : -s;
}
