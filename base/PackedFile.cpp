/*
 * Stores one packed blob as a whole file and reads it back. Packing is finished before the file is
 * opened, so a packing failure leaves an existing file at the path untouched.
 */
#include "base/PackedFile.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/PackedBlob.h"

#include <vector>

bool WritePackedFile(std::string_view path, const void* data, int32_t length) {
    if (path.empty() || !data || length <= 0)
        return false;
    // The file is the packed blob itself: head and packed data, written in one write.
    const std::vector<uint8_t> blob = MakePackedBlob(data, length);
    if (blob.empty())
        return false;
    const FileHandle h = FileOpen(path, FileModeCreate);
    if (h == InvalidFileHandle)
        return false;
    bool ok = FileWriteAll(h, blob.data(), int64_t(blob.size()));
    // FileClose stands first in the expression so that the handle is closed even after a failed
    // write.
    ok = FileClose(h) == 0 && ok;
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
    const bool ok = UnpackPackedBlob(image, size, data, length) == 1;
    // The image is needed only while unpacking and is freed on success and failure alike.
    MemFreeAndNull(&image);
    return ok;
}
