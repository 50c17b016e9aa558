/*
 * Turns a carried image into a list of fixed-size flash records and keeps one prepared list per
 * image kind. PrepareFirmwareRecords drives the path: find the resource by name (an override wins
 * over the built-in one), unpack it, compare its two version words, cut it into records and move
 * the list into the kind's slot, from which TakeFirmwareRecords removes it. The slots and the
 * overrides are shared state, each behind its own mutex. The record layout, erase step and blank
 * unit depend on the kind.
 */
#include "machine/link/FirmwareRecords.h"

#include "base/Memory.h"
#include "machine/link/FirmwareResource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

// FlashImage indexes this table with the enum value, so the rows must stay in the order of
// FlashImageKind.
constexpr FlashImageInfo Images[] = {
    {FlashImageKind::Controller, "VKCNC9_BIN", "VkCNC9.BIN", {0x81000, 0x82000}, 0x1267, false, 48},
    {FlashImageKind::PnpController, "VKPNP_BIN", "VkPNP.BIN", {0xB400, 0xC400}, 0x0B6F, true, 40},
    {FlashImageKind::AcDrive, "VKACDRIVE_BIN", "VkACDrive.BIN", {0xE000, 0xEE00}, 0x0216, false, 44},
    {FlashImageKind::StepperDrive, "VKSTDRIVE_BIN", "VkSTdrive.BIN", {0xE000, 0xEE00}, 0x02CB, false, 40},
};

// Stores the low byte first whatever the host's byte order; bits above 15 are dropped, which
// PutU32 relies on for its low half.
void PutU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}
uint16_t GetU16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(GetU16(p)) | uint32_t(GetU16(p + 2)) << 16;
}

// A unit is blank when all its bytes are erased; bytes past the image count as erased.
bool Blank(std::span<const uint8_t> image, size_t at, size_t unit) {
    // The clipped end makes a unit that starts past the image an empty loop, hence blank.
    const size_t end = std::min(image.size(), at + unit);
    for (size_t k = at; k < end; ++k)
        if (image[k] != 0xFF)
            return false;
    return true;
}

// Runs of non-blank units, each at most maxRecord bytes and never across a boundary.
template <class Emit>
void ScanData(std::span<const uint8_t> image, size_t unit, size_t maxRecord, size_t boundary, Emit&& emit) {
    // The end a record starting at i may reach. With 32-byte records and a 0x10000 boundary, i =
    // 0xFFF0 gives min(0x10010, 0x10000), so that record stops after 16 bytes.
    const auto limit = [&](size_t i) { return std::min(i + maxRecord, (i / boundary + 1) * boundary); };
    size_t i = 0;
    while (i < image.size()) {
        size_t l = limit(i);
        while (i < l && Blank(image, i, unit))
            i += unit;
        if (i >= l) {
            i = l;
            continue;
        }
        if (i >= image.size())
            break;
        // The limit is taken again from the first non-blank unit, so the record gets its full
        // length from there. With 4-byte units and data from byte 8 on, it may run to 40 instead
        // of 32.
        l = limit(i);
        size_t j = i + unit;
        while (j < l && j < image.size() && !Blank(image, j, unit))
            j += unit;
        // The length is a multiple of the unit even at the image end, where CopyData fills the
        // rest with 0xFF. An emit that returns false ends the whole scan.
        if (!emit(i, j - i))
            return;
        i = j;
    }
}

// Copies bytes from..from+n of the image into dst, erased bytes past its end.
void CopyData(uint8_t* dst, std::span<const uint8_t> image, size_t from, size_t n) {
    // A start past the end leaves have at 0; the subtraction would wrap around without this test.
    const size_t have = from < image.size() ? std::min(n, image.size() - from) : 0;
    if (have)
        std::memcpy(dst, image.data() + from, have);
    std::memset(dst + have, 0xFF, n - have);
}

// eraseStep is the byte distance between erase records, unit the granularity of the blank test,
// and boundary the address multiple a data record may not cross. Step and boundary must be
// multiples of unit to keep the scan aligned.
struct KindRules {
    size_t eraseStep;
    size_t unit;
    size_t boundary;
};
KindRules Rules(FlashImageKind kind) {
    switch (kind) {
    case FlashImageKind::Controller:
        return {4096, 8, 0x100000};
    case FlashImageKind::PnpController:
        return {1024, 4, 0x10000};
    default:
        return {512, 4, 0x10000};
    }
}

// Writes one record of the kind's layout. The kinds differ in fill byte, field widths and offsets,
// so each keeps its own case rather than a table of near-empty columns.
void PutRecord(FlashImageKind kind, uint8_t* r, int size, uint16_t type, uint32_t address,
               std::span<const uint8_t> image, size_t from, size_t n) {
    switch (kind) {
    // The 16-byte head and up to 32 data bytes fill the 48-byte record exactly; head bytes 8 to 15
    // stay zero.
    case FlashImageKind::Controller:
        std::memset(r, 0, size_t(size));
        PutU16(r, type);
        PutU16(r + 2, uint32_t(n));
        PutU32(r + 4, address);
        CopyData(r + 16, image, from, n);
        break;
    // The address field has 16 bits, which is why BuildFlashRecords stops cutting data for this
    // kind above 0xFFFF.
    case FlashImageKind::PnpController:
        std::memset(r, 0, size_t(size));
        r[0] = uint8_t(type);
        r[1] = uint8_t(n);
        PutU16(r + 2, address);
        CopyData(r + 6, image, from, n);
        break;
    case FlashImageKind::AcDrive:
        std::memset(r, 0xFF, size_t(size));
        r[0] = uint8_t(type);
        if (type == FlashRecordData || type == FlashRecordErase || type == 4) {
            // Address and length go out as counts of 16-bit words: byte address 0x200 with 32
            // bytes becomes 0x100 and 16. Other record types keep these fields at 0xFF.
            PutU32(r + 4, address / 2);
            PutU16(r + 8, uint32_t(n / 2));
        }
        CopyData(r + 10, image, from, n);
        break;
    case FlashImageKind::StepperDrive:
        std::memset(r, 0xFF, size_t(size));
        PutU16(r, type);
        if (type == FlashRecordData || type == FlashRecordErase || type == 4) {
            // Word counts as for the other drive, but the length comes first and the address has
            // only 16 bits. Head and data, 8 + 32, fill the 40-byte record.
            PutU16(r + 2, uint32_t(n / 2));
            PutU16(r + 4, address / 2);
        }
        CopyData(r + 8, image, from, n);
        break;
    }
}

std::mutex SlotLock;
// One slot per FlashImageKind, indexed by the enum value; access only with SlotLock held.
std::array<FirmwareRecordList, 4> Slots;

} // namespace

namespace {

// Changes only the ASCII letters, so the result does not depend on the locale.
std::string Folded(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return s;
}

std::mutex OverrideLock;
// Created on first use; the caller must hold OverrideLock as long as it uses the map or an
// iterator into it.
std::map<std::string, std::vector<uint8_t>>& Overrides() {
    static std::map<std::string, std::vector<uint8_t>> map;
    return map;
}

} // namespace

bool FindFirmwareResource(std::string_view name, std::vector<uint8_t>& copy) {
    const std::string key = Folded(name);
    {
        std::lock_guard g(OverrideLock);
        if (auto it = Overrides().find(key); it != Overrides().end()) {
            // Copied while the lock is held, so a later change of the override cannot touch the
            // caller's bytes.
            copy = it->second;
            return true;
        }
    }
    for (const FirmwareResource& r : BuiltInFirmwareResources())
        if (Folded(r.name) == key) {
            copy.assign(r.bytes, r.bytes + r.size);
            return true;
        }
    copy.clear();
    return false;
}

void OverrideFirmwareResource(std::string_view name, std::vector<uint8_t> bytes) {
    std::lock_guard g(OverrideLock);
    if (bytes.empty())
        Overrides().erase(Folded(name));
    else
        Overrides()[Folded(name)] = std::move(bytes);
}

const FlashImageInfo& FlashImage(FlashImageKind kind) {
    return Images[size_t(kind)];
}

// The pointer holds only until the next Append, because the resize may move the storage. The new
// bytes start at zero.
uint8_t* FirmwareRecordList::Append() {
    bytes.resize(bytes.size() + size_t(recordSize));
    return bytes.data() + bytes.size() - size_t(recordSize);
}

// A bad index or a list of another record size gives the default record, whose data is null.
// Otherwise data points into the list, which must outlive the result and not grow meanwhile.
FirmwareFlashRecord ReadControllerRecord(const FirmwareRecordList& list, size_t i) {
    FirmwareFlashRecord r;
    if (i >= list.Count() || list.recordSize != ControllerRecordSize)
        return r;
    const uint8_t* p = list.Record(i);
    r.type = GetU16(p);
    r.length = GetU16(p + 2);
    r.address = GetU32(p + 4);
    r.data = p + FlashRecordDataOffset;
    return r;
}

bool LoadFirmwareImage(FlashImageKind kind, std::vector<uint8_t>& image) {
    std::vector<uint8_t> resource;
    image.clear();
    return FindFirmwareResource(FlashImage(kind).resource, resource) &&
           UnpackFirmwareResource(resource, image);
}

bool LoadControllerFirmwareImage(std::vector<uint8_t>& image) {
    return LoadFirmwareImage(FlashImageKind::Controller, image);
}

bool LoadVkCnc7FirmwareImage(std::vector<uint8_t>& text) {
    std::vector<uint8_t> resource;
    text.clear();
    return FindFirmwareResource(VkCnc7Resource, resource) && UnpackFirmwareResource(resource, text);
}

bool ReadImageVersionWords(FlashImageKind kind, std::span<const uint8_t> image, uint16_t& first,
                           uint16_t& second) {
    // Both words stay 0 on failure. The controller image needs at least 0x82002 bytes to hold its
    // second word.
    first = second = 0;
    const FlashImageInfo& info = FlashImage(kind);
    // An image that ends before its version words has none: refused rather than read past its end.
    if (image.size() < size_t(std::max(info.versionOffset[0], info.versionOffset[1])) + 2)
        return false;
    first = GetU16(image.data() + info.versionOffset[0]);
    second = GetU16(image.data() + info.versionOffset[1]);
    return true;
}

bool BuildFlashRecords(FlashImageKind kind, std::span<const uint8_t> image, FirmwareRecordList& list,
                       FlashRecordCounts& counts) {
    const FlashImageInfo& info = FlashImage(kind);
    const KindRules rules = Rules(kind);
    const bool drive = kind == FlashImageKind::AcDrive || kind == FlashImageKind::StepperDrive;
    list = {};
    list.recordSize = info.recordSize;
    counts = {};
    // Only an estimate: many short data runs can need more, and Append then grows the vector. A 1
    // MiB controller image reserves 32768 + 256 + 32 records.
    list.bytes.reserve(size_t(info.recordSize) * (image.size() / 32 + image.size() / rules.eraseStep + 32));
    const auto add = [&](uint16_t type, uint32_t address, size_t from, size_t n) {
        PutRecord(kind, list.Append(), info.recordSize, type, address, image, from, n);
    };
    // The drive lists open with types 0 and 1 and twenty records of type 4, and close with a type
    // 6 after the end record; the controllers have a single start record.
    if (drive) {
        add(0, 0, 0, 0);
        add(1, 0, 0, 0);
        for (int i = 0; i < 20; ++i)
            add(4, 0, 0, 0);
    } else {
        add(FlashRecordStart, 0, 0, 0);
    }
    // The whole image range is erased, blank parts and a partial last step included: 4097
    // controller bytes give two erase records. All of them come before the data, so in list order
    // no erase follows a write, and skipped blank units read 0xFF.
    for (size_t at = 0; at < image.size(); at += rules.eraseStep) {
        add(FlashRecordErase, uint32_t(at), 0, 0);
        ++counts.eraseRecords;
    }
    ScanData(image, rules.unit, 32, rules.boundary, [&](size_t from, size_t n) {
        if (kind == FlashImageKind::PnpController && from > 0xFFFF)
            return false;
        add(FlashRecordData, uint32_t(from), from, n);
        counts.dataBytes += uint32_t(n);
        ++counts.dataRecords;
        return true;
    });
    add(FlashRecordEnd, 0, 0, 0);
    if (drive)
        add(6, 0, 0, 0);
    // An all-blank image returns false although the list already holds start, erase and end
    // records, so callers must check the result before using the list.
    return counts.dataRecords != 0 && counts.dataBytes != 0;
}

bool BuildControllerFlashRecords(std::span<const uint8_t> image, FirmwareRecordList& list,
                                 FlashRecordCounts& counts) {
    return BuildFlashRecords(FlashImageKind::Controller, image, list, counts);
}

bool PrepareFirmwareRecords(FlashImageKind kind, bool strict, uint16_t& word, uint16_t& second) {
    // The slot is emptied first, so no early return below can leave an older list behind.
    FreeFirmwareRecords(kind);
    word = second = 0;
    std::vector<uint8_t> image;
    if (!LoadFirmwareImage(kind, image) || !ReadImageVersionWords(kind, image, word, second))
        return false;
    const FlashImageInfo& info = FlashImage(kind);
    // The words stay in the output parameters on a mismatch, so the caller can still report them.
    if (word != second || (strict && word != info.expectedWord) || (info.requireNonZero && word == 0))
        return false;
    FirmwareRecordList list;
    FlashRecordCounts counts;
    if (!BuildFlashRecords(kind, image, list, counts))
        return false;
    LogPrintf("\nCode size: %i bytes, flash: %i,  erase: %i\n", int(counts.dataBytes),
              int(counts.dataRecords), int(counts.eraseRecords));
    SetFirmwareRecords(kind, std::move(list));
    return true;
}

bool PrepareControllerFirmwareRecords(bool strict, uint16_t& word, uint16_t& second) {
    return PrepareFirmwareRecords(FlashImageKind::Controller, strict, word, second);
}

void FreeFirmwareRecords(FlashImageKind kind) {
    SetFirmwareRecords(kind, {});
}

void FreeControllerFirmwareRecords() {
    FreeFirmwareRecords(FlashImageKind::Controller);
}

FirmwareRecordList TakeFirmwareRecords(FlashImageKind kind) {
    std::lock_guard g(SlotLock);
    // Leaves an empty list behind; a second call gets nothing until the records are prepared
    // again.
    return std::exchange(Slots[size_t(kind)], {});
}

void SetFirmwareRecords(FlashImageKind kind, FirmwareRecordList list) {
    std::lock_guard g(SlotLock);
    Slots[size_t(kind)] = std::move(list);
}

size_t FirmwareRecordCount(FlashImageKind kind) {
    std::lock_guard g(SlotLock);
    return Slots[size_t(kind)].Count();
}

// Applies the same version tests as PrepareFirmwareRecords but builds no records and leaves the
// slot alone. The file name is set before anything can fail.
bool CheckFirmwareImage(FlashImageKind kind, bool strict, uint16_t& word, uint16_t& second,
                        std::vector<uint8_t>& image, std::string& fileName) {
    const FlashImageInfo& info = FlashImage(kind);
    fileName = info.fileName;
    word = second = 0;
    if (!LoadFirmwareImage(kind, image) || !ReadImageVersionWords(kind, image, word, second))
        return false;
    return word == second && (!strict || word == info.expectedWord) && (!info.requireNonZero || word != 0);
}
