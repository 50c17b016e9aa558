#pragma once
// The serialisation format of projects and board objects: records {int32 tag, uint32 size including
// the 8-byte head, payload} back to back, little-endian, without header or terminator. Readers look
// records up by tag from the search start, so unknown tags are skipped and missing ones take defaults.
#include "base/PackedBlob.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KeyedArray;

// Payload of the list of embedded files (a KeyedArray record); the layout is part of the project format.
struct EmbeddedFileEntry {
    char sourcePath[261];
    char writtenPath[261];
};
static_assert(sizeof(EmbeddedFileEntry) == 522);

inline constexpr int32_t TagEmbeddedFile = 0x40000007;
inline constexpr int32_t TagEmbeddedName = 0x20000001;
inline constexpr int32_t TagEmbeddedData = 0x30000001;
inline constexpr int32_t TagKeyedBlob = 0x20000002;
inline constexpr int32_t TagValidityBlob = 0x30000002;
inline constexpr int32_t KeyedBlobHeadSize = 264;

class TaggedRecordStream {
public:
    TaggedRecordStream() = default;
    explicit TaggedRecordStream(int32_t searchStart) { Init(searchStart); }

    void Init(int32_t searchStart);
    void Attach(const void* bytes, int32_t length);
    void Free();

    // Appends are all or nothing: a record that cannot be stored whole leaves the stream unchanged
    // and the result is 0.
    int32_t PutInt(int32_t tag, int32_t value);
    int32_t PutDouble(int32_t tag, double value);
    int32_t PutBlob(int32_t tag, const void* bytes, int32_t n);
    int32_t PutString(int32_t tag, const char* text);
    int32_t PutPackedBlob(int32_t tag, const void* bytes, int32_t n);

    int32_t GetInt(int32_t tag, int32_t defaultValue);
    int32_t GetIntTo(int32_t tag, int32_t* out);
    int32_t GetInt64(int32_t tag, int64_t* out);
    double GetDouble(int32_t tag, double defaultValue);
    int32_t GetString(int32_t tag, char* destination, int32_t destinationSize);
    // The caller frees the counted block with MemFreeAndNull.
    int32_t GetBlob(int32_t tag, void** out, int32_t* length);
    int32_t GetPackedBlob(int32_t tag, void** out, int32_t* length);
    // The payload of the first record with the tag as a stream of its own (searched from its start).
    bool GetNested(int32_t tag, TaggedRecordStream& nested);
    const uint8_t* FindPayload(int32_t tag);
    int32_t FindPayloadOffset(int32_t tag);
    int32_t FindKeyedBlob(int32_t key, const uint8_t** data, int32_t* length);
    bool HasValidPackedBlob();

    void SkipFound() { searchStart_ = endOfLastFound_; }
    int32_t PeekTag() const;
    int32_t GetSearchStart() const { return searchStart_; }

    int32_t EmbedFile(std::string_view path, KeyedArray* list);
    int32_t ExtractEmbeddedFile(std::string_view folder, KeyedArray* list, std::string* outPath);

    const uint8_t* Data() const { return buffer_.empty() ? nullptr : buffer_.data(); }
    int32_t Length() const { return static_cast<int32_t>(buffer_.size()); }

private:
    // Offset of the first record with the tag from the search start, or -1; sets the end of last found.
    int32_t Lookup(int32_t tag, uint32_t* size);
    int32_t Append(int32_t tag, const void* payload, uint32_t payloadLength);

    std::vector<uint8_t> buffer_;
    int32_t searchStart_ = 0;
    int32_t endOfLastFound_ = 0;
};

// The work folder's "AutoSave" subfolder joined with the name (the folder is created).
std::string GetAutoSavePath(std::string_view name);
