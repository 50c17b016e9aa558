#pragma once
// A layer raster packed while nothing reads it: each row as its difference from the row above,
// as runs of equal bytes. A Gerber layer is drawn from its primitives; its raster is read only to
// trace, cut or lay out dispenser dots, and packed it takes a few hundredths of its size.
#include <cstddef>
#include <cstdint>
#include <vector>

class PackedRaster {
public:
    // Packs size bytes of rows of stride bytes (the last one may be short); false (left empty)
    // when packing fails.
    bool Pack(const uint8_t* bits, uint32_t size, uint32_t stride);
    // A new counted block (base/Memory.h) holding the size bytes packed; null when empty, damaged
    // or of another size.
    uint8_t* Unpack(uint32_t size) const;
    // The same into size bytes at out; false (out partly written) when empty, damaged or of another
    // size.
    bool UnpackInto(uint8_t* out, uint32_t size) const;
    bool Empty() const { return bytes_.empty(); }
    size_t Length() const { return bytes_.size(); }
    void Clear();

private:
    std::vector<uint8_t> bytes_;
    uint32_t size_ = 0; // unpacked
    uint32_t stride_ = 0;
};
