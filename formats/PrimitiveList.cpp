/*
 * Stores primitives in two parts: a short record per primitive with its coordinates, radius and
 * mark, and a table of distinct shapes that records refer to by index. Append and PutAt look the
 * shape up through ShapeIndex, which adds it when it is new, and GetAt joins the parts again.
 * Deleting records leaves the shape table alone, so the indices in the remaining records stay
 * valid; Clear empties both. The hash index only speeds up the lookup and can be dropped and
 * rebuilt from the shapes at any time.
 */
#include "formats/PrimitiveList.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <new>

namespace {

// The fields of a shape laid end to end, so two shapes compare and hash by their bits (-0.0, NaNs
// and pointers as they are) whatever the padding of the record holds.
constexpr size_t kShapeBytes = 15 * sizeof(double) + 9 * sizeof(int32_t) + sizeof(uint8_t) + sizeof(double*);
using ShapeBytes = std::array<unsigned char, kShapeBytes>;

// Position, radius and mark are left out, so two flashes of one aperture at different places share
// a shape. Vertices count by address and not by content: equal polygons in separate arrays are
// separate shapes.
ShapeBytes BytesOf(const PlotPrimitive& p) {
    ShapeBytes b{};
    size_t at = 0;
    const auto put = [&](const auto& v) {
        std::memcpy(b.data() + at, &v, sizeof v);
        at += sizeof v;
    };
    put(p.sizeX);
    put(p.sizeY);
    put(p.offsetX);
    put(p.offsetY);
    put(p.drawType);
    put(p.arcDirection);
    put(p.macroCode);
    put(p.kind);
    put(p.regionFlag);
    put(p.darkLayer);
    put(p.clear);
    put(p.count);
    put(p.cornerX);
    put(p.cornerY);
    put(p.angle);
    put(p.holeX);
    put(p.holeY);
    put(p.vertices);
    put(p.vertexCount);
    put(p.holeType);
    // A field added above must also be counted in kShapeBytes, since the array has exactly that
    // size: 165 bytes with 8-byte pointers.
    assert(at == kShapeBytes);
    return b;
}

uint64_t HashOf(const ShapeBytes& b) {
    uint64_t h = 1469598103934665603ULL; // FNV-1a
    for (const unsigned char c : b) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

} // namespace

// The hash index is not copied; the first ShapeIndex call on the copy rebuilds it.
PrimitiveList::PrimitiveList(const PrimitiveList& other)
    : records_(other.records_), shapes_(other.shapes_), changeCounter_(other.changeCounter_) {}

PrimitiveList::PrimitiveList(PrimitiveList&& other) noexcept
    : records_(std::move(other.records_)), shapes_(std::move(other.shapes_)),
      shapeIndex_(std::move(other.shapeIndex_)), changeCounter_(other.changeCounter_) {
    // A moved-from container is only sure to be valid, not empty, so the source is cleared
    // explicitly.
    other.Clear();
}

PrimitiveList& PrimitiveList::operator=(PrimitiveList&& other) noexcept {
    if (this != &other) {
        records_ = std::move(other.records_);
        shapes_ = std::move(other.shapes_);
        shapeIndex_ = std::move(other.shapeIndex_);
        changeCounter_ = other.changeCounter_ + 1;
        other.Clear();
    }
    return *this;
}

bool PrimitiveList::ShapeIndex(const PlotPrimitive& p, uint32_t& index) {
    try {
        if (shapeIndex_.empty() && !shapes_.empty())
            RebuildShapeIndex();
        const ShapeBytes bytes = BytesOf(p);
        const uint64_t hash = HashOf(bytes);
        // Different shapes can share a hash, so each candidate is compared byte by byte before its
        // index is used.
        const auto [from, to] = shapeIndex_.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (BytesOf(shapes_[it->second]) == bytes) {
                index = it->second;
                return true;
            }
        PlotPrimitive shape = p;
        // These fields live in the record. BytesOf doesn't read them, so the hash taken before
        // zeroing still matches the stored shape, also after a rebuild.
        shape.x = shape.y = shape.x1 = shape.y1 = shape.radius = 0;
        shape.marked = 0;
        shapes_.push_back(shape);
        index = static_cast<uint32_t>(shapes_.size() - 1);
        shapeIndex_.emplace(hash, index);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void PrimitiveList::RebuildShapeIndex() {
    shapeIndex_.clear();
    shapeIndex_.reserve(shapes_.size());
    for (uint32_t i = 0; i < shapes_.size(); ++i)
        shapeIndex_.emplace(HashOf(BytesOf(shapes_[i])), i);
}

bool PrimitiveList::Append(const PlotPrimitive& p) {
    uint32_t shape = 0;
    if (!ShapeIndex(p, shape))
        return false;
    try {
        records_.push_back({p.x, p.y, p.x1, p.y1, p.radius, shape, p.marked});
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++changeCounter_;
    return true;
}

bool PrimitiveList::GetAt(int32_t index, PlotPrimitive* out) const {
    if (index < 0 || index >= Count() || out == nullptr)
        return false;
    Expand(RecordAt(index), *out);
    return true;
}

bool PrimitiveList::PutAt(int32_t index, const PlotPrimitive& p) {
    if (index < 0 || index >= Count())
        return false;
    uint32_t shape = 0;
    if (!ShapeIndex(p, shape))
        return false;
    // The former shape stays in the table, as other records may still use it.
    records_[static_cast<size_t>(index)] = {p.x, p.y, p.x1, p.y1, p.radius, shape, p.marked};
    ++changeCounter_;
    return true;
}

void PrimitiveList::DeleteRange(int32_t index, int32_t n) {
    if (index < 0 || index >= Count() || n <= 0)
        return;
    const auto first = records_.begin() + index;
    // The count is cut to what is left: with 10 records, index 8 and n 5, two are erased.
    // Comparing with Count() - index avoids the overflow index + n could have.
    records_.erase(first, first + std::min<int32_t>(n, Count() - index));
    ++changeCounter_;
}

bool PrimitiveList::DeleteWithMark(int32_t value) {
    // remove_if keeps the order of the remaining records, which matters because a clear primitive
    // erases what was drawn before it.
    const auto kept = std::remove_if(records_.begin(), records_.end(),
                                     [value](const Record& r) { return r.marked == value; });
    if (kept == records_.end())
        return false;
    records_.erase(kept, records_.end());
    ++changeCounter_;
    return true;
}

void PrimitiveList::ClearMarks() {
    for (Record& r : records_)
        r.marked = 0;
    ++changeCounter_;
}

void PrimitiveList::Clear() {
    records_.clear();
    shapes_.clear();
    shapeIndex_.clear();
    ++changeCounter_;
}

void PrimitiveList::Reserve(size_t n) {
    try {
        // Only a hint: when memory is short the list still works, and Append reports its own
        // failure.
        records_.reserve(n);
    } catch (const std::bad_alloc&) {
    }
}

void PrimitiveList::ShrinkToFit() {
    try {
        records_.shrink_to_fit();
        shapes_.shrink_to_fit();
    } catch (const std::bad_alloc&) {
    }
    // Swapping with a temporary frees the buckets too, which clear() need not do. The next Append
    // or PutAt rebuilds the index over all shapes, so this belongs after filling, not between
    // appends.
    decltype(shapeIndex_)().swap(shapeIndex_);
}

size_t PrimitiveList::Bytes() const {
    // Counts capacity, not size, as that is what the vectors hold. Vertex arrays that shapes point
    // to are not included.
    size_t bytes = records_.capacity() * sizeof(Record) + shapes_.capacity() * sizeof(PlotPrimitive);
    // The index's nodes and buckets, while it is kept.
    if (!shapeIndex_.empty())
        bytes += shapeIndex_.size() * (sizeof(uint64_t) + sizeof(uint32_t) + 2 * sizeof(void*)) +
                 shapeIndex_.bucket_count() * sizeof(void*);
    return bytes;
}
