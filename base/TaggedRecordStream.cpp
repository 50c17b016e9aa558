/*
 * Builds and reads a byte buffer of back-to-back records: a little-endian 32-bit tag, a 32-bit
 * size that includes these 8 head bytes, then the payload. The Put methods end in Append, and the
 * getters go through Lookup, which walks from searchStart_ to the first record with the tag, so of
 * two equal tags the earlier one is read. Payload types are not stored; writer and reader must
 * agree on them by tag. Streams nest by storing one stream's bytes as another's payload, which
 * EmbedFile uses to carry a file's name and packed contents.
 */
#include "base/TaggedRecordStream.h"

#include "base/Files.h"
#include "base/KeyedArray.h"
#include "base/LittleEndian.h"
#include "base/Memory.h"
#include "base/PackedBlob.h"
#include "base/Settings.h"
#include "base/TextTime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Copies at most count - 1 characters and a NUL, like the counted copy the format was written with.
void CopyCounted(char* destination, const char* source, size_t sourceLength, size_t count) {
    if (count == 0)
        return;
    const size_t n = std::min(count - 1, strnlen(source, sourceLength));
    std::memcpy(destination, source, n);
    destination[n] = 0;
}

void FillEntry(EmbeddedFileEntry& e, std::string_view source, std::string_view written) {
    std::memset(&e, 0, sizeof e);
    CopyCounted(e.sourcePath, source.data(), source.size(), sizeof e.sourcePath);
    CopyCounted(e.writtenPath, written.data(), written.size(), sizeof e.writtenPath);
}

} // namespace

void TaggedRecordStream::Init(int32_t searchStart) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    searchStart_ = searchStart;
    endOfLastFound_ = 0;
}

void TaggedRecordStream::Attach(const void* bytes, int32_t length) {
    if (!bytes || length <= 0) {
        buffer_.clear();
        return;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    buffer_.assign(p, p + length);
}

void TaggedRecordStream::Free() {
    buffer_.clear();
    buffer_.shrink_to_fit();
}

// Refuses a record that would take the buffer past 0x7FFFFFFF bytes, because offsets are handed
// out as int32_t. The payload must not point into this stream's own buffer, since reserve may move
// it.
int32_t TaggedRecordStream::Append(int32_t tag, const void* payload, uint32_t payloadLength) {
    const uint64_t total = uint64_t(buffer_.size()) + 8 + payloadLength;
    if (total > 0x7FFFFFFF)
        return 0;
    try {
        buffer_.reserve(size_t(total));
    } catch (const std::bad_alloc&) {
        return 0; // nothing written: no half record
    }
    uint8_t head[8];
    StoreLe32(head, uint32_t(tag));
    StoreLe32(head + 4, 8 + payloadLength);
    buffer_.insert(buffer_.end(), head, head + 8);
    const auto* p = static_cast<const uint8_t*>(payload);
    buffer_.insert(buffer_.end(), p, p + payloadLength);
    return 1;
}

int32_t TaggedRecordStream::PutInt(int32_t tag, int32_t value) {
    uint8_t v[4];
    StoreLe32(v, uint32_t(value));
    return Append(tag, v, 4);
}

int32_t TaggedRecordStream::PutDouble(int32_t tag, double value) {
    uint8_t v[8];
    std::memcpy(v, &value, 8); // IEEE double, little-endian on every target we build for
    return Append(tag, v, 8);
}

int32_t TaggedRecordStream::PutBlob(int32_t tag, const void* bytes, int32_t n) {
    if (!bytes || n <= 0)
        return 0;
    return Append(tag, bytes, uint32_t(n));
}

// The NUL is stored too, so "abc" makes a payload of 4 bytes. Null or empty text writes nothing,
// and a reader then finds no record.
int32_t TaggedRecordStream::PutString(int32_t tag, const char* text) {
    if (!text || !*text)
        return 0;
    return Append(tag, text, uint32_t(std::strlen(text) + 1));
}

int32_t TaggedRecordStream::PutPackedBlob(int32_t tag, const void* bytes, int32_t n) {
    if (!bytes || n <= 0)
        return 0;
    const std::vector<uint8_t> blob = MakePackedBlob(bytes, n);
    if (blob.empty())
        return 0;
    return Append(tag, blob.data(), uint32_t(blob.size()));
}

// Walks the records by their sizes and returns the offset of the matching head, or -1. The size,
// head included, and endOfLastFound_ are set only on success. To reach a later record with the
// same tag, searchStart_ must first be moved past the earlier one.
int32_t TaggedRecordStream::Lookup(int32_t tag, uint32_t* size) {
    const int64_t length = int64_t(buffer_.size());
    int64_t off = searchStart_;
    if (off < 0)
        return -1;
    while (off + 8 <= length) {
        const int32_t recordTag = int32_t(LoadLe32(&buffer_[size_t(off)]));
        const uint32_t recordSize = LoadLe32(&buffer_[size_t(off) + 4]);
        // A size of 0 would stall the walk, 1 to 7 would step into the same head, and 0x80000000
        // or more exceeds the stream's limit, so nothing after such a record can be found.
        if (recordSize < 8 || recordSize >= 0x80000000u)
            return -1;
        if (recordTag == tag) {
            // The last record may be cut short; it is refused here so that callers can read all
            // size - 8 payload bytes.
            if (off + recordSize > length)
                return -1;
            endOfLastFound_ = int32_t(off + recordSize);
            *size = recordSize;
            return int32_t(off);
        }
        off += recordSize;
    }
    return -1;
}

int32_t TaggedRecordStream::GetIntTo(int32_t tag, int32_t* out) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    // 12 is the 8-byte head plus a 4-byte value; a longer record is accepted and its first 4
    // payload bytes are used.
    if (off < 0 || size < 12 || !out)
        return 0;
    *out = int32_t(LoadLe32(&buffer_[size_t(off) + 8]));
    return 1;
}

int32_t TaggedRecordStream::GetInt(int32_t tag, int32_t defaultValue) {
    int32_t v = 0;
    return GetIntTo(tag, &v) ? v : defaultValue;
}

int32_t TaggedRecordStream::GetInt64(int32_t tag, int64_t* out) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    if (off < 0 || size < 16 || !out)
        return 0;
    std::memcpy(out, &buffer_[size_t(off) + 8], 8);
    return 1;
}

double TaggedRecordStream::GetDouble(int32_t tag, double defaultValue) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    if (off < 0 || size < 16)
        return defaultValue;
    double v = 0;
    std::memcpy(&v, &buffer_[size_t(off) + 8], 8);
    return v;
}

int32_t TaggedRecordStream::GetString(int32_t tag, char* destination, int32_t destinationSize) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    if (off < 0 || !destination || destinationSize <= 0)
        return 0;
    const size_t payload = size - 8;
    // The smaller of room and payload, with CopyCounted using the last place for the NUL: "abc"
    // stored with its NUL and read into 3 bytes gives "ab".
    const size_t count = std::min<size_t>(size_t(destinationSize), payload);
    if (count == 0) {
        destination[0] = 0;
        return 1;
    }
    CopyCounted(destination, reinterpret_cast<const char*>(&buffer_[size_t(off) + 8]), payload, count);
    return 1;
}

// On success the caller owns the copy in *out and must free it; on failure *out is not touched.
int32_t TaggedRecordStream::GetBlob(int32_t tag, void** out, int32_t* length) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    if (off < 0 || !out)
        return 0;
    void* copy = MemDup(&buffer_[size_t(off) + 8], int64_t(size) - 8);
    if (!copy)
        return 0;
    *out = copy;
    if (length)
        *length = int32_t(size - 8);
    return 1;
}

int32_t TaggedRecordStream::GetPackedBlob(int32_t tag, void** out, int32_t* length) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    if (off < 0)
        return 0;
    return UnpackPackedBlob(&buffer_[size_t(off) + 8], int64_t(size) - 8, out, length);
}

const uint8_t* TaggedRecordStream::FindPayload(int32_t tag) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    return off < 0 ? nullptr : &buffer_[size_t(off) + 8];
}

int32_t TaggedRecordStream::FindPayloadOffset(int32_t tag) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    return off < 0 ? -1 : off + 8;
}

// Steps through the keyed blobs by moving searchStart_ past each one, then puts it back so the
// caller's position is kept; endOfLastFound_ is not restored. The returned data points into the
// buffer and is not a copy.
int32_t TaggedRecordStream::FindKeyedBlob(int32_t key, const uint8_t** data, int32_t* length) {
    const int32_t saved = searchStart_;
    int32_t result = 0;
    uint32_t size = 0;
    for (int32_t off = Lookup(TagKeyedBlob, &size); off >= 0; off = Lookup(TagKeyedBlob, &size)) {
        searchStart_ = off + int32_t(size);
        if (size < 8 + uint32_t(KeyedBlobHeadSize))
            continue;
        const uint8_t* payload = &buffer_[size_t(off) + 8];
        if (int32_t(LoadLe32(payload + 256)) != key)
            continue;
        const int32_t dataLength = int32_t(LoadLe32(payload + 260));
        // The stored length must fill the record exactly. The first blob with the key settles the
        // search: if its length is wrong the result is 0 and later ones are not tried.
        if (dataLength >= 0 && int64_t(size) == 8 + KeyedBlobHeadSize + int64_t(dataLength)) {
            if (data)
                *data = payload + KeyedBlobHeadSize;
            if (length)
                *length = dataLength;
            result = 1;
        }
        break;
    }
    searchStart_ = saved;
    return result;
}

bool TaggedRecordStream::HasValidPackedBlob() {
    void* data = nullptr;
    int32_t length = 0;
    const bool ok = GetPackedBlob(TagValidityBlob, &data, &length) == 1;
    MemFreeAndNull(&data);
    return ok;
}

bool TaggedRecordStream::GetNested(int32_t tag, TaggedRecordStream& nested) {
    uint32_t size = 0;
    const int32_t off = Lookup(tag, &size);
    if (off < 0)
        return false;
    // One copy straight into the nested buffer; taken before Init, which may clear this very stream.
    std::vector<uint8_t> payload;
    try {
        const auto first = buffer_.begin() + off + 8;
        payload.assign(first, first + (size - 8));
    } catch (const std::bad_alloc&) {
        return false;
    }
    nested.Init(0);
    nested.buffer_ = std::move(payload);
    return true;
}

int32_t TaggedRecordStream::PeekTag() const {
    const int64_t off = searchStart_;
    if (off < 0 || off + 8 > int64_t(buffer_.size()))
        return 0;
    if (LoadLe32(&buffer_[size_t(off) + 4]) < 8)
        return 0;
    return int32_t(LoadLe32(&buffer_[size_t(off)]));
}

// A path already in the list is refused. Name and packed contents go to a nested stream first, so
// a file that is empty or cannot be packed leaves both this stream and the list unchanged.
int32_t TaggedRecordStream::EmbedFile(std::string_view path, KeyedArray* list) {
    if (!list)
        return 0;
    for (int32_t i = 0; i < list->Count(); ++i) {
        const auto* e = static_cast<const EmbeddedFileEntry*>(list->PayloadAt(i));
        if (e && path == std::string_view(e->sourcePath, strnlen(e->sourcePath, sizeof e->sourcePath)))
            return 0;
    }
    char* contents = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &contents, &length))
        return 0;
    TaggedRecordStream nested(0);
    if (!path.empty())
        nested.PutString(TagEmbeddedName, std::string(path).c_str());
    const int32_t packed = nested.PutPackedBlob(TagEmbeddedData, contents, length);
    MemFreeAndNull(&contents);
    if (!packed)
        return 0;
    EmbeddedFileEntry entry;
    FillEntry(entry, path, path);
    list->Insert(uint64_t(list->Count()) + 1, &entry);
    if (nested.Length() > 0 && !Append(TagEmbeddedFile, nested.Data(), uint32_t(nested.Length())))
        return 0;
    return 1;
}

// Looks up name and data directly in this stream, so it must be called on the inner stream taken
// from a TagEmbeddedFile record.
int32_t TaggedRecordStream::ExtractEmbeddedFile(std::string_view folder, KeyedArray* list,
                                                std::string* outPath) {
    uint32_t size = 0;
    const int32_t off = Lookup(TagEmbeddedName, &size);
    if (off < 0)
        return 0;
    const auto* text = reinterpret_cast<const char*>(&buffer_[size_t(off) + 8]);
    const std::string source(text, strnlen(text, std::min<size_t>(size - 8, 260)));
    void* contents = nullptr;
    int32_t length = 0;
    if (!GetPackedBlob(TagEmbeddedData, &contents, &length))
        return 0;
    // Only the file name is taken from the project: a stored path never picks the folder.
    const std::string name = ExtractNameFromPath(source);
    if (name.empty() || name == "." || name == "..") {
        MemFreeAndNull(&contents);
        return 0;
    }
    std::string target = JoinPath(folder, name);
    // An existing file or folder of that name is not overwritten: the file goes into a subfolder
    // such as ~1A2B and keeps its name.
    if (FileExists(target) || FolderExists(target)) {
        char sub[32];
        std::snprintf(sub, sizeof sub, "~%X", MakeUniqueNumber());
        const std::string subfolder = JoinPath(folder, sub);
        CreateFolder(subfolder);
        target = JoinPath(subfolder, name);
    }
    // Tested again because the subfolder may already hold such a file. The contents are freed
    // before the result is checked, so a failed write does not leak them.
    const bool written = !FileExists(target) && WriteFileBytes(target, contents, length);
    MemFreeAndNull(&contents);
    if (!written)
        return 0;
    if (outPath)
        *outPath = target;
    if (list) {
        EmbeddedFileEntry entry;
        FillEntry(entry, source, target);
        list->Insert(uint64_t(list->Count()) + 1, &entry);
    }
    return 1;
}

// Gives an empty string when the work subfolder cannot be made, which the caller must test before
// using the path.
std::string GetAutoSavePath(std::string_view name) {
    std::string folder;
    if (!MakeWorkSubfolder(folder, "AutoSave"))
        return {};
    return JoinPath(folder, name);
}
