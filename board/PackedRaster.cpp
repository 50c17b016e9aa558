#include "board/PackedRaster.h"

#include "base/Memory.h"

#include <cstring>
#include <utility>

// The packed form: the bytes XOR the bytes a row above (0 for the first row) as runs one after the
// other, each a varint of (length << 1 | repeated) and then the repeated byte or the length literal
// bytes. Most rows of a layer equal the row above, and the rest differ where a shape starts or
// ends: long runs of zeros, packed at memory speed (deflate took ten times as long, on the UI
// thread when one layer is loaded).
namespace {

constexpr size_t kMinRepeat = 4; // shorter repeats stay in the literal run

void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

bool GetVarint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
    v = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const uint8_t b = *p++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// The bytes to pack: the raster's XOR the row above.
struct RowDifference {
    const uint8_t* bits;
    size_t stride;
    uint8_t operator[](size_t i) const { return i < stride ? bits[i] : bits[i] ^ bits[i - stride]; }
    // The end of the run of bytes equal to the one at i.
    size_t RunEnd(size_t i, size_t end) const {
        const uint8_t v = (*this)[i];
        if (v == 0 && i >= stride) {
            // Rows equal to the row above, the bulk of a layer: eight bytes at a time.
            for (; i + 8 <= end; i += 8) {
                uint64_t a = 0, b = 0;
                std::memcpy(&a, bits + i, 8);
                std::memcpy(&b, bits + i - stride, 8);
                if (a != b)
                    break;
            }
            while (i < end && bits[i] == bits[i - stride])
                ++i;
            return i;
        }
        while (i < end && (*this)[i] == v)
            ++i;
        return i;
    }
};

} // namespace

bool PackedRaster::Pack(const uint8_t* bits, uint32_t size, uint32_t stride) {
    Clear();
    if (bits == nullptr || size == 0 || size > 0x7FFFFFFFu || stride == 0)
        return false;
    const RowDifference d{bits, stride};
    std::vector<uint8_t> out;
    const auto putLiteral = [&](size_t from, size_t to) {
        PutVarint(out, static_cast<uint64_t>(to - from) << 1);
        for (size_t i = from; i < to; ++i)
            out.push_back(d[i]);
    };
    try {
        out.reserve(size / 256 + 64);
        size_t p = 0, literal = 0; // literal: start of the pending literal run
        while (p < size) {
            const size_t runEnd = d.RunEnd(p, size);
            if (runEnd - p < kMinRepeat) {
                p = runEnd;
                continue;
            }
            if (literal < p)
                putLiteral(literal, p);
            PutVarint(out, (static_cast<uint64_t>(runEnd - p) << 1) | 1);
            out.push_back(d[p]);
            p = literal = runEnd;
        }
        if (literal < size)
            putLiteral(literal, size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.shrink_to_fit();
    bytes_ = std::move(out);
    size_ = size;
    stride_ = stride;
    return true;
}

uint8_t* PackedRaster::Unpack(uint32_t size) const {
    if (Empty() || size != size_)
        return nullptr;
    auto* out = static_cast<uint8_t*>(MemAlloc(size));
    if (out != nullptr && !UnpackInto(out, size))
        MemFreeAndNull(&out);
    return out;
}

bool PackedRaster::UnpackInto(uint8_t* out, uint32_t size) const {
    if (Empty() || size != size_)
        return false;
    const uint8_t* p = bytes_.data();
    const uint8_t* const end = p + bytes_.size();
    uint64_t at = 0;
    while (p < end) {
        uint64_t head = 0;
        if (!GetVarint(p, end, head))
            break;
        const uint64_t n = head >> 1;
        if (n > size - at)
            break;
        if (head & 1) {
            if (p >= end)
                break;
            std::memset(out + at, *p++, n);
        } else {
            if (n > static_cast<uint64_t>(end - p))
                break;
            std::memcpy(out + at, p, n);
            p += n;
        }
        at += n;
    }
    if (p != end || at != size)
        return false;
    for (size_t i = stride_; i < size; ++i)
        out[i] ^= out[i - stride_];
    return true;
}

void PackedRaster::Clear() {
    FreeList(bytes_);
    size_ = stride_ = 0;
}
