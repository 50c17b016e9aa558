#pragma once
// One DXF drawing as chains of elements (vertices, arcs, circles) in drawing units, with its layer
// table, block definitions and circle-size tally. dxflib parses the file and calls the adapter
// `DXF_CClass`; a preparation pass then finds chain ends, closed outlines and joins open chains
// whose ends meet. Inserted blocks are placed into drawing coordinates when they are copied, so
// every chain of `Shapes` is in drawing coordinates.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dl_creationadapter.h>

enum DxfElementKind : int32_t { kDxfVertex = 2, kDxfArc = 3, kDxfCircle = 4 };

struct DxfPoint {
    double x = 0, y = 0, z = 0;
};

// One element as the drawing hands it out. Vertex: point x, y, z and bulge. Arc: centre x, y, z,
// start and end angle in degrees in traversal order (not reduced), radius, large-sweep and
// counter-clockwise flags; an arc follows a vertex at its start and is followed by one at its end.
// Circle: centre and radius; the only element of its chain.
struct DxfElement {
    int32_t kind = kDxfVertex;
    int32_t layer = -1; // -1: not in the layer table
    double x = 0, y = 0, z = 0;
    double bulge = 0;
    double startAngle = 0, endAngle = 0;
    double radius = 0;
    bool largeSweep = false;
    bool ccw = true;
};

// An element as the drawing stores it: drawings of millions of lines are held, so an element is
// a small record and its numbers sit in one list of the drawing, from `at` on: x, y, z when not 0,
// then a vertex's bulge when not 0, an arc's radius, start and end angle, or a circle's radius.
struct DxfStoredElement {
    uint32_t at = 0;
    int32_t layer = -1;
    uint8_t kind = kDxfVertex;
    uint8_t flags = 0; // kDxfFlag...
};
inline constexpr uint8_t kDxfFlagCcw = 1, kDxfFlagLargeSweep = 2, kDxfFlagZ = 4, kDxfFlagBulge = 8;
// How many numbers of the list the element has.
inline uint32_t DxfNumberCount(const DxfStoredElement& r) {
    const uint32_t own = r.kind == kDxfVertex ? ((r.flags & kDxfFlagBulge) != 0 ? 1 : 0)
                         : r.kind == kDxfArc  ? 3
                                              : 1;
    return 2 + ((r.flags & kDxfFlagZ) != 0 ? 1 : 0) + own;
}

// A chain: its elements are `count` stored elements of the drawing from `first` on.
struct DxfShape {
    uint32_t first = 0, count = 0;
    int32_t sourceBlock = 0;
    bool closed = false;
};

class DXF_CClass;

// A pair of a hatch as held until the hatch ends: its group code and its value read as a number (a
// real for the codes of reals, else an integer). The hatch's layer name is kept apart.
struct DxfHatchPair {
    int32_t code = 0;
    double value = 0;
};
// What a hatch holds beside the drawing while it is read and filled: `pairs` pairs, and for the
// depth of its `loops` loops their outlines of `points` points, a record a loop, and the `nest` bytes
// of the sweep that nests them (DxfNestSweepBytes).
double DxfHatchHeldBytes(double pairs, double loops, double points, double nest);

// The elements of one chain, read from the drawing's lists as they are asked for.
class DxfElementRange {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = DxfElement;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = DxfElement;
        Iterator(const DXF_CClass* d, size_t i) : d_(d), i_(i) {}
        DxfElement operator*() const;
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++i_;
            return was;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        const DXF_CClass* d_;
        size_t i_;
    };
    DxfElementRange(const DXF_CClass* d, size_t first, size_t count) : d_(d), first_(first), count_(count) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    DxfElement operator[](size_t k) const;
    DxfElement front() const { return (*this)[0]; }
    DxfElement back() const { return (*this)[count_ - 1]; }
    Iterator begin() const { return {d_, first_}; }
    Iterator end() const { return {d_, first_ + count_}; }

private:
    const DXF_CClass* d_;
    size_t first_, count_;
};

struct DxfLayer {
    std::string name;
    int32_t id = 0; // 1-based
    int32_t count = 0;
    bool hidden = false; // frozen or off in the drawing
};

struct DxfHoleSize {
    double radius = 0;
    int32_t count = 0;
    int32_t layer = 0;
};

// Entity tallies, blocks expanded (an insert adds its block's tallies once per copy).
struct DxfEntityCounts {
    int64_t lines = 0, arcs = 0, circles = 0, points = 0, solids = 0, polylineVertices = 0;
    int64_t ellipses = 0, splines = 0, hatches = 0;
    // Entities of kinds not drawn, by what is said of them ("TEXT", "HATCH with a pattern ...").
    std::map<std::string, int64_t> leftOut;
    void AddTimes(const DxfEntityCounts& o, int64_t n);
};

// Hole key of a circle size on a layer: RadiusKey + (layer id << 42).
uint64_t RadiusKey(double radius);
inline uint64_t HoleKey(int32_t layer, uint64_t radiusKey) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(layer)) << 42) | radiusKey;
}
inline uint64_t HoleKeyRadius(uint64_t holeKey) {
    return holeKey & ((uint64_t(1) << 42) - 1);
}
inline int32_t HoleKeyLayer(uint64_t holeKey) {
    return static_cast<int32_t>(holeKey >> 42);
}

// True when every value is finite.
bool DxfFinite(std::initializer_list<double> values);
// An angle in degrees brought into [0, 360).
double DxfReduceDeg(double a);

// Arc of a polyline segment with a bulge; false for a zero bulge or equal points.
struct DxfBulgeArc {
    double cx = 0, cy = 0, radius = 0, startDeg = 0, endDeg = 0;
    bool clockwise = false;
};
bool BulgeToArc(double x1, double y1, double x2, double y2, double bulge, DxfBulgeArc& out);
// p turned about the centre by the angle (degrees); z becomes the centre's z.
DxfPoint RotateAboutCentre(const DxfPoint& centre, const DxfPoint& p, double angleDeg);

class DXF_CClass : public DL_CreationAdapter {
public:
    DXF_CClass();
    ~DXF_CClass() override;

    // ---- the model ----
    std::vector<DxfShape> Shapes;
    // The elements of all chains (and of block definitions), and their numbers.
    std::vector<DxfStoredElement> ElementList;
    std::vector<double> Numbers;
    DxfElement Element(size_t i) const;
    DxfElementRange Elements(const DxfShape& s) const { return {this, s.first, s.count}; }
    // Where the chain begins and ends (an arc's end point on its circle).
    DxfPoint ShapeStart(const DxfShape& s) const;
    DxfPoint ShapeEnd(const DxfShape& s) const;
    // Stores an element at the end of the element list.
    void PushElement(const DxfElement& e);
    // Turns the stored arc round (start and end angle swapped, direction flipped).
    void TurnArc(size_t i);
    // Room for what the first look at the text counted.
    void Reserve(int64_t elements, int64_t numbers, int64_t chains);
    std::vector<DxfLayer> Layers;
    std::map<uint64_t, DxfHoleSize> HoleSizes;        // RadiusKey -> size
    std::map<uint64_t, DxfHoleSize> HoleSizesByLayer; // hole key -> size
    DxfEntityCounts Counts;
    double EllipseChord = 0.01;
    DxfPoint ExtMin, ExtMax;
    bool HasExtMin = false, HasExtMax = false;
    int32_t Measurement = 0;
    bool HasMeasurement = false;
    int32_t InsUnits = 0;
    bool HasInsUnits = false;
    // DrawingExtents (filled by ComputeDrawingExtents / PaintDxfDrawing).
    double MinX = 1e10, MaxX = -1e10, MinY = 1e10, MaxY = -1e10;
    double PaintScale = 1.0;
    int32_t PaintWidth = 0, PaintHeight = 0;
    double MarginX = 16.0, MarginY = 16.0;
    // Entities left out, with why (radius 0 circles, non-finite numbers, splines given by fit
    // points only...): the count and each reason with its own count.
    int32_t SkippedEntities = 0;
    std::map<std::string, int32_t> SkippedReasons;
    // One line per reason, "3 x SPLINE given by fit points only (no control points)".
    std::vector<std::string> SkippedSummary() const;
    // What was read otherwise than drawn, one line each: hatches whose boundary loops cross (the
    // first few, then how many more).
    std::vector<std::string> Notes;
    int32_t MoreNotes = 0;
    std::vector<std::string> NotesSummary() const;

    // Stores a chain still being built; the loader calls it at the end of the file.
    void FinishLoading();
    // Bytes of the text being read, held while the model is built: charged with it against the
    // memory budget.
    int64_t SourceBytes = 0;
    // What the first look at the text found the drawing to need: a drawing refused part way is
    // said to need at least that.
    int64_t ScannedNeed = 0;
    // How the first look found the chains to join (DxfNeedCounts): charged as the drawing is read.
    double ScannedEndCells = -1, ScannedJoinedChains = -1;
    // Of the chains stored, those the block definitions hold (until the drawing is read), and their
    // elements (until it is joined).
    int64_t BlockShapes = 0, BlockElements = 0;

    // ---- dxflib callbacks ----
    void addLayer(const DL_LayerData& data) override;
    void addBlock(const DL_BlockData& data) override;
    void endBlock() override;
    void addPoint(const DL_PointData& data) override;
    void addLine(const DL_LineData& data) override;
    void addArc(const DL_ArcData& data) override;
    void addCircle(const DL_CircleData& data) override;
    void addEllipse(const DL_EllipseData& data) override;
    void addPolyline(const DL_PolylineData& data) override;
    void addVertex(const DL_VertexData& data) override;
    void addSpline(const DL_SplineData& data) override;
    void addControlPoint(const DL_ControlPointData& data) override;
    void addKnot(const DL_KnotData& data) override;
    void addInsert(const DL_InsertData& data) override;
    void addFitPoint(const DL_FitPointData& data) override;
    void add3dFace(const DL_3dFaceData&) override {}
    void addSolid(const DL_SolidData& data) override;
    // A trace is the same four-corner figure as a solid.
    void addTrace(const DL_TraceData& data) override { addSolid(data); }
    void addMText(const DL_MTextData&) override {}
    void addText(const DL_TextData&) override {}
    void endEntity() override;
    void endSequence() override;
    void setVariableVector(const std::string& key, double v1, double v2, double v3, int code) override;
    void setVariableInt(const std::string& key, int value, int code) override;
    void setVariableDouble(const std::string& key, double value, int code) override;
    // Every group code and value pair, before dxflib reads it (DxfPairStream): hatches are read
    // from their pairs and entities of kinds not drawn are counted. True when dxflib need not see
    // the pair (a hatch's).
    bool ReadPair(int code, std::string_view value);
    // The most a hatch held beside the drawing while it was read (DxfHatchHeldBytes), and the most
    // the model with its text and that held at once (DxfReadBytes), as charged.
    int64_t PeakHeldBytes = 0;
    double PeakReadBytes = 0;

private:
    // An insert as read, with the plane of its own coordinate system when it has one.
    struct InsertSpec {
        std::string name, layer;
        double ipx = 0, ipy = 0, ipz = 0, sx = 1, sy = 1, angle = 0, colSp = 0, rowSp = 0;
        int cols = 1, rows = 1;
        bool ocs = false;
        double ocsRows[12] = {};
    };
    struct Block {
        DxfPoint base;
        std::vector<DxfShape> shapes;
        DxfEntityCounts counts;
        bool defined = false;
        // Inserts of blocks not defined yet when this one was read: placed before it is copied.
        std::vector<InsertSpec> pending;
        bool resolving = false;
    };
    struct SplineCollector {
        int32_t degree = 0;
        int32_t announcedControls = 0;
        int32_t announcedKnots = 0;
        int32_t fitPoints = 0;
        bool closed = false;
        std::vector<DxfPoint> controls;
        std::vector<double> weights; // one a control point
        std::vector<double> knots;
    };

    DxfElement Head(int32_t kind);
    // The id of a layer by name; one the table left out is added.
    int32_t LayerId(const std::string& name);
    void Append(const DxfElement& e, const DxfPoint& end, double bulge);
    void AppendVertex(double x, double y, double z, double bulge);
    void ContinueOrStartChain(double x, double y, double z);
    void StoreCurrentShape();
    void StoreShape(const DxfShape& s);
    // Stores the elements as a chain of their own.
    void StoreChain(const std::vector<DxfElement>& elements, int32_t sourceBlock);
    void FlushPolylineClose();
    void AddDxfArc(double cx, double cy, double cz, double r, double a, double b, bool reverse);
    void AddDxfCircle(double cx, double cy, double cz, double r);
    void AppendBulgeArc(double x1, double y1, double x2, double y2, double bulge);
    void PolylineVertex(double x, double y, double z, double bulge);
    void BeginPolyline(uint32_t count, int flags);
    void EvaluateSpline();
    void TallyHoleSize(double radius, int32_t layer);
    int32_t FindBlockId(const std::string& name) const;
    void PlaceInsert(const InsertSpec& spec);
    // Places the block's pending inserts into it (and theirs first).
    void ResolvePending(int32_t id);
    DxfEntityCounts& CurrentCounts();
    bool Skip(const char* what);
    // The entity whose pairs ReadPair has been given ends: a hatch is read, a kind not drawn counted.
    void FinishRawEntity();
    // dxflib hands a vertex over without its flags, once the next entity begins: kept from its pairs.
    void ReadVertexFlags(int code, std::string_view value);
    void ReadHatch();
    // Names a hatch whose loops a and b (from 0) were found crossing.
    void NoteCrossingLoops(int32_t a, int32_t b);
    // Points of the spline's curve; false with why when it has none.
    bool SplinePoints(const SplineCollector& sp, std::vector<DxfPoint>& pts, const char*& why) const;
    // An entity of a layout (paper space): its frame and title block are not part of the model.
    bool InPaperSpace();
    // Memory the model holds with `more` elements of `moreNumbers` numbers and `moreShapes` chains
    // added; a drawing that would pass the memory budget stops the load with the reason.
    void Charge(int64_t more, int64_t moreNumbers, int64_t moreShapes, const std::string& what);
    // Charges `bytes` held beside the model by the entity being read, before they are taken.
    void Hold(double bytes);
    // Entities in an object coordinate system other than the drawing's (group codes 210/220/230)
    // are built into a list of their own and then placed by the arbitrary-axis rule.
    void BeginOcs(bool polyline2d = false);
    void EndOcs();

    std::vector<DxfShape>* CurrentList = nullptr;
    // The chain being built: the elements from here to the end of the element list.
    size_t CurrentFirst = 0;
    DxfPoint LastPoint{1e20, 1e20, 1e20};
    double LastBulge = 0;
    bool NewEntity = true;
    int64_t PolylineCountdown = 0;
    int32_t PolylineVertexIndex = 0;
    DxfPoint PolylineFirst;
    double PolylineFirstBulge = 0;
    bool PolylineClosed = false;
    // A closed two-vertex lightweight polyline may be a circle: its first vertex waits for the second.
    bool HoldingTwoVertexCircle = false;
    bool InPolyline = false;
    // Frame control points of the polyline, not drawn.
    int64_t PolylineFramePoints = 0;
    // The polyline whose vertices arrive is not drawn: a paper space one, or a mesh.
    bool LeftOutPolyline = false;
    // The flags (group 70) of the vertex dxflib hands over next, and of the one being read.
    int32_t VertexFlags = 0, RawVertexFlags = 0;
    DxfLayer LayerCache{{}, -1, 0};
    bool LayerCacheValid = false;
    std::vector<std::string> BlockNames;
    std::map<int32_t, Block> Blocks;
    int32_t CurrentBlockId = 0;
    std::unique_ptr<SplineCollector> Spline;
    int64_t StoredShapes = 0;
    // The entity being built in its own coordinate system, and where its chains go afterwards.
    bool InOcs = false;
    double OcsMatrix[12] = {};
    double OcsElevation = 0;
    bool OcsPolyline2d = false;
    std::vector<DxfShape> OcsShapes;
    std::vector<DxfShape>* OcsTarget = nullptr;
    size_t OcsElementsFrom = 0, OcsNumbersFrom = 0;
    // The entity ReadPair is in (of the ENTITIES or BLOCKS section), with a hatch's pairs.
    std::string RawSection, RawKind;
    bool RawSectionName = false, RawPaper = false;
    std::deque<DxfHatchPair> RawPairs;
    std::string RawLayer;
    // Bytes the entity being read holds beside the model (charged with it).
    int64_t HeldBytes = 0;
};

// Read for every element drawn or written: inline.
inline DxfElement DXF_CClass::Element(size_t i) const {
    const DxfStoredElement& r = ElementList[i];
    const double* n = Numbers.data() + r.at;
    DxfElement e;
    e.kind = r.kind;
    e.layer = r.layer;
    e.ccw = (r.flags & kDxfFlagCcw) != 0;
    e.largeSweep = (r.flags & kDxfFlagLargeSweep) != 0;
    e.x = n[0];
    e.y = n[1];
    n += 2;
    if ((r.flags & kDxfFlagZ) != 0)
        e.z = *n++;
    if (e.kind == kDxfVertex) {
        if ((r.flags & kDxfFlagBulge) != 0)
            e.bulge = *n;
    } else {
        e.radius = n[0];
        if (e.kind == kDxfArc) {
            e.startAngle = n[1];
            e.endAngle = n[2];
        }
    }
    return e;
}

inline DxfElement DxfElementRange::Iterator::operator*() const {
    return d_->Element(i_);
}

inline DxfElement DxfElementRange::operator[](size_t k) const {
    return d_->Element(first_ + k);
}

// The world coordinates of an entity point given in the object coordinate system of the
// extrusion direction (nx, ny, nz) (the arbitrary-axis rule): x axis, y axis, normal and origin as
// a 3 x 4 matrix, rows x, y, z. False when the direction is the drawing's own (0, 0, 1) or
// unusable (zero or non-finite).
bool DxfOcsMatrix(double nx, double ny, double nz, double m[12]);

// Why a load failed; empty after success.
struct DxfLoadResult {
    std::unique_ptr<DXF_CClass> drawing;
    std::string error;
    // What the drawing needs, charged against the memory budget.
    int64_t needBytes = 0;
};
// Reads a DXF file. Binary DXF, a missing file, an empty, damaged or cut-short file and a drawing
// larger than the memory budget fail with a message.
DxfLoadResult LoadDxfDrawing(const std::string& path);
// The same from bytes held in memory (fuzzing, tests).
DxfLoadResult LoadDxfDrawingFromText(const std::string& text);
bool IsBinaryDxf(const char* bytes, size_t size);
// Why the text cannot be a whole DXF file (empty, no group codes, cut short), empty when it can.
std::string CheckDxfStructure(const std::string& text);

// Chain ends and closed flags, then joins of open chains whose ends meet.
void ComputeShapeEnds(DXF_CClass& d);
void JoinShapes(DXF_CClass& d);
void PrepareDxfShapes(DXF_CClass& d);
// Gives what the allocator keeps of the memory freed so far back to the system before a stage that
// takes `bytes`, when that is more than the allocator can keep back (under its default bound, blocks
// below 32 MB come from its heap, which holds their room once freed; the program lowers that bound
// at start, see KeepLargeBlocksSeparate): the stage's lists would be taken beside that room. For a
// smaller stage the walk over the heap is not worth it.
void DxfReturnFreedMemoryBefore(double bytes);

// Memory the join takes a chain beyond the drawing itself, an open end in its cell lists, and a
// cell of its hash of chain ends.
double DxfJoinBytesPerChain();
double DxfJoinBytesPerEnd();
double DxfJoinBytesPerCell();
// The cell of a coordinate that the join files a chain end in: ends in one cell (on one layer) meet.
int64_t DxfJoinCell(double v);
// What the join will make of a drawing: the cells its first pass files the open chain ends in
// (ends that meet share one), and about how many chains it leaves.
struct DxfJoinCount {
    int64_t cells = 0, chains = 0;
};
DxfJoinCount CountDxfJoin(const DXF_CClass& d);
// Reverses an open chain (elements in reverse order, arcs turned round).
void ReverseShape(DXF_CClass& d, const DxfShape& s);

// The extents pass: every element widens MinX..MaxY by what it draws (an arc by its ends and the
// quarter points of its circle it sweeps past, a circle whole). False when the drawing has no
// extent (nothing, or everything on one point).
bool ComputeDrawingExtents(DXF_CClass& d);
// Inches per drawing unit.
double GetDxfUnitFactor(const DXF_CClass& d);
// A point of an arc element at an angle (degrees).
DxfPoint ArcPoint(const DxfElement& e, double angleDeg);
// Signed sweep of an arc element in degrees (positive counter-clockwise); equal ends sweep a full
// turn.
double ArcSweepDeg(const DxfElement& e);
