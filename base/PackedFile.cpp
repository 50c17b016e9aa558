#include "base/PackedFile.h"

#include "base/Deflate.h"
#include "base/Files.h"
#include "base/Memory.h"

#include <cstring>

namespace {
constexpr int32_t kHeadSize = 16;

void PutLe32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>(v >> (8 * i));
}
uint32_t GetLe32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}
} // namespace

bool WritePackedFile(std::string_view path, const void* data, int32_t length) {
    if (path.empty() || !data || length <= 0)
        return false;
    void* packed = nullptr;
    int32_t packedLength = 0;
    if (!PackMemory(data, length, &packed, &packedLength))
        return false;
    char head[kHeadSize];
    PutLe32(head, uint32_t(length));
    PutLe32(head + 4, uint32_t(packedLength));
    PutLe32(head + 8, ComputeAdditiveChecksum(packed, packedLength));
    PutLe32(head + 12, 0);
    char* file = nullptr;
    const bool built = GrowBufferWrite(&file, 0, head, kHeadSize) == kHeadSize &&
                       GrowBufferWrite(&file, kHeadSize, packed, packedLength) == packedLength;
    MemFreeAndNull(&packed);
    bool ok = false;
    if (built) {
        const FileHandle h = FileOpen(path, FileModeCreate);
        if (h != InvalidFileHandle) {
            ok = FileWriteAll(h, file, int64_t(kHeadSize) + packedLength);
            ok = FileClose(h) == 0 && ok;
        }
    }
    MemFreeAndNull(&file);
    return ok;
}

bool ReadPackedFile(std::string_view path, void** data, int32_t* length) {
    if (!data || !length)
        return false;
    *data = nullptr;
    *length = 0;
    char* image = nullptr;
    int32_t size = 0;
    if (!LoadFileToMemory(path, &image, &size))
        return false;
    bool ok = false;
    if (size >= kHeadSize) {
        const int32_t n = size - kHeadSize;
        const int32_t original = int32_t(GetLe32(image));
        if (int32_t(GetLe32(image + 4)) == n &&
            ComputeAdditiveChecksum(image + kHeadSize, n) == GetLe32(image + 8) && original >= 0) {
            // The stored length bounds the output, so a damaged file cannot expand without limit.
            ok = UnpackMemory(image + kHeadSize, n, data, length, original) == 1;
        }
    }
    MemFreeAndNull(&image);
    return ok;
}
