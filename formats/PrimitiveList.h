#pragma once
// The drawn objects of a Gerber layer in file order, held compact: each record keeps only what
// differs from draw to draw (its coordinates, radius and edit mark) and an index into a table of
// the shapes the layer uses (aperture, kind, polarity, region and draw flags), one entry per
// distinct shape. A record read back is the PlotPrimitive that was stored, bit for bit.
#include "formats/PlotPrimitive.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class PrimitiveList {
public:
    // What one record keeps.
    struct Record {
        double x, y, x1, y1, radius;
        uint32_t shape;
        uint8_t marked;
    };
    static_assert(sizeof(Record) == 48);

    PrimitiveList() = default;
    PrimitiveList(const PrimitiveList& other);
    PrimitiveList& operator=(const PrimitiveList&) = delete;
    PrimitiveList(PrimitiveList&& other) noexcept;
    PrimitiveList& operator=(PrimitiveList&& other) noexcept;

    int32_t Count() const { return static_cast<int32_t>(records_.size()); }
    bool Empty() const { return records_.empty(); }
    // False when memory ran out (nothing stored).
    bool Append(const PlotPrimitive& p);
    // The record as stored; false for an index out of range (out untouched).
    bool GetAt(int32_t index, PlotPrimitive* out) const;
    // Replaces the record; false for an index out of range or when memory ran out.
    bool PutAt(int32_t index, const PlotPrimitive& p);
    // Removes n records from index on (clamped to the list).
    void DeleteRange(int32_t index, int32_t n);
    // Removes every record whose mark equals value; true when any was removed.
    bool DeleteWithMark(int32_t value);
    void ClearMarks();
    void SetMark(int32_t index, uint8_t value) {
        records_[static_cast<size_t>(index)].marked = value;
        ++changeCounter_;
    }
    void Clear();

    // Read access without building the whole record.
    const Record& RecordAt(int32_t index) const { return records_[static_cast<size_t>(index)]; }
    const PlotPrimitive& ShapeOf(const Record& r) const { return shapes_[r.shape]; }
    // The record rebuilt from its parts into out.
    void Expand(const Record& r, PlotPrimitive& out) const {
        out = shapes_[r.shape];
        out.x = r.x;
        out.y = r.y;
        out.x1 = r.x1;
        out.y1 = r.y1;
        out.radius = r.radius;
        out.marked = r.marked;
    }
    PlotPrimitive At(int32_t index) const {
        PlotPrimitive p;
        Expand(RecordAt(index), p);
        return p;
    }

    // Room for n records in all, so the list grows without copying while a file is read.
    void Reserve(size_t n);
    // Gives back the room beyond the records held and the shape index (kept only while appending).
    void ShrinkToFit();
    // Bumped by every change, so caches over the records know when to be rebuilt.
    int32_t ChangeCounter() const { return changeCounter_; }
    // Bytes held: records, shapes and the shape index.
    size_t Bytes() const;
    int32_t ShapeCount() const { return static_cast<int32_t>(shapes_.size()); }

private:
    // The shape of p (its per-record fields cleared) in the table; false when memory ran out.
    bool ShapeIndex(const PlotPrimitive& p, uint32_t& index);
    void RebuildShapeIndex();

    std::vector<Record> records_;
    std::vector<PlotPrimitive> shapes_;
    std::unordered_multimap<uint64_t, uint32_t> shapeIndex_; // hash of a shape -> its entries
    int32_t changeCounter_ = 0;
};
