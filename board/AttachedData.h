#pragma once
// What the layer engine reads of the data attached to a plot whose owners live in higher layers:
// the component list of the pick-and-place jobs, the G-code program model and the vector text.
// The owners implement these views; the board library never includes them.
#include <cstdint>
#include <string_view>

class CanonList;

// Column bits of a component list (which columns the list file had).
enum ComponentColumn : int32_t {
    kColumnDesignator = 0x1,
    kColumnFootprint = 0x2,
    kColumnMidX = 0x4,
    kColumnMidY = 0x8,
    kColumnRefX = 0x10,
    kColumnRefY = 0x20,
    kColumnPadX = 0x40,
    kColumnPadY = 0x80,
    kColumnLayer = 0x100,
    kColumnAngle = 0x200,
    kColumnComment = 0x400,
    kColumnSizeX = 0x800,
    kColumnSizeY = 0x1000,
    kColumnDefinition = 0x2000,
    kColumnPins = 0x8000,
};

// The fields of one component that the layer engine reads and converts. Positions in inch with Y
// stored inverted, as the list keeps them; texts point into the list's own record.
struct ComponentPlacement {
    std::string_view designator;
    std::string_view footprint;
    std::string_view comment;
    double midX = 0, midY = 0;
    double refX = 0, refY = 0;
    double padX = 0, padY = 0;
    char layer = 0;   // 'T' or 'B'
    double angle = 0; // degrees
    double sizeX = 0, sizeY = 0;
};

class ComponentListSource {
public:
    virtual ~ComponentListSource() = default;
    virtual int32_t ComponentCount() const = 0;
    virtual int32_t ColumnFlags() const = 0;
    // False when the index is outside the list.
    virtual bool ComponentAt(int32_t index, ComponentPlacement& out) const = 0;
    // Whether the selection set holds the key (list key << 24) + index.
    virtual bool IsSelected(uint64_t key) const = 0;
};

// An interpreted G-code program: its canonical records in program order and its XY extents (inch).
class GcodeSource {
public:
    virtual ~GcodeSource() = default;
    virtual const CanonList* CanonRecords() const = 0;
    virtual void Extents(double& minX, double& maxX, double& minY, double& maxY) const = 0;
};

// One stroke path of a vector text: a stream of 0x28 (42-byte) line and 0x50 (82-byte) arc
// elements in inch. Kinds 1 and 2 are drawn with the tool width.
struct VectorTextPath {
    int32_t kind = 0;
    int32_t elementCount = 0;
    const uint8_t* elements = nullptr;
    uint8_t closed = 0;
};

class VectorTextSource {
public:
    virtual ~VectorTextSource() = default;
    // The path list is locked for a whole walk.
    virtual void LockPaths() const = 0;
    virtual void UnlockPaths() const = 0;
    virtual int32_t PathCount() const = 0;
    virtual bool PathAt(int32_t index, VectorTextPath& out) const = 0;
    virtual double MinY() const = 0; // inch, for the mirror line
    virtual double MaxY() const = 0;
    virtual bool HasCodeList() const = 0;
};
