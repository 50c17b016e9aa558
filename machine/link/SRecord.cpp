/*
 * Turns S-record text into memory images and back. ParseOne checks a whole record, line end
 * included, before it hands the data to a store callback, so a refused record changes no image
 * byte; its callers differ in the accepted types and in that callback. LoadSRecordText repeats it
 * up to a termination record and empties the image on failure, and the file loaders feed it a file
 * held in memory. ReadSRecordLines is a separate, stricter reader that writes into the caller's
 * image as it goes. The writer picks its record types from the mapped end address.
 */
#include "machine/link/SRecord.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace srec {

namespace {

// Reads hex byte pairs from text; a NUL ends the text as the end of the view does.
struct HexCursor {
    std::string_view text;
    size_t pos = 0;
    // Sum of the decoded bytes, from the count byte on. It must be copied before the checksum byte
    // is read, since that byte is added too.
    unsigned sum = 0;

    // On failure pos and sum stay as they were. A bad first digit skips the lookup of the second.
    bool Byte(uint8_t& out) {
        if (pos + 1 >= text.size())
            return false;
        const int hi = HexValue(text[pos]);
        const int lo = hi < 0 ? -1 : HexValue(text[pos + 1]);
        if (lo < 0)
            return false;
        out = uint8_t(hi << 4 | lo);
        sum += out;
        pos += 2;
        return true;
    }
};

bool IsTermination(char type) {
    return type == '7' || type == '8' || type == '9';
}
bool IsData(char type) {
    return type == '1' || type == '2' || type == '3';
}

// Both S3 modes accept the same record types; the store callback decides how the data land.
enum class Mode { Any, S3Bytes, S3Words };

bool TypeAccepted(Mode mode, char type) {
    if (mode == Mode::Any)
        return type == '0' || IsData(type) || IsTermination(type);
    return type == '0' || type == '3' || type == '7';
}

// One record: head, address, data (kept until the checksum is known) and line end. store(address,
// data) puts the data of a data record away.
template <class Store>
bool ParseOne(std::string_view text, size_t& pos, uint8_t& flags, Mode mode, Store&& store) {
    // A wrong start or type sets FlagBadLine, while a text that ends inside a record returns false
    // with no new flag.
    if (pos >= text.size() || text[pos] != 'S') {
        flags |= FlagBadLine;
        return false;
    }
    if (pos + 1 >= text.size())
        return false;
    const char type = text[pos + 1];
    if (!TypeAccepted(mode, type)) {
        flags |= FlagBadLine;
        return false;
    }
    HexCursor c{text, pos + 2};
    uint8_t count = 0;
    if (!c.Byte(count))
        return false;
    const int addressLength = AddressLength(type);
    // The count covers address, data and checksum, so an S1 record needs at least 3. This keeps n
    // from going negative; its largest value is 255 - 2 - 1 = 252, which fits the data array.
    if (count < addressLength + 1) {
        flags |= FlagBadLine;
        return false;
    }
    uint32_t address = 0;
    for (int i = 0; i < addressLength; ++i) {
        uint8_t b = 0;
        if (!c.Byte(b))
            return false;
        address = address << 8 | b;
    }
    uint8_t data[255];
    const int n = count - addressLength - 1;
    for (int i = 0; i < n; ++i)
        if (!c.Byte(data[i]))
            return false;
    const unsigned sum = c.sum;
    uint8_t check = 0;
    if (!c.Byte(check))
        return false;
    // Count, address, data and checksum must add up to 0xFF in the low byte. In S9030000FC the sum
    // is 0x03, and 0x03 + 0xFC = 0xFF.
    if (uint8_t(sum + check) != 0xFF) {
        flags |= FlagChecksum;
        return false;
    }
    // CR LF as the format's own line end, a bare LF as Unix tools write it, or the end of the text.
    size_t end = c.pos;
    if (end < text.size() && text[end] == '\r')
        ++end;
    // A CR without LF passes as a line end too, and a NUL is left in place for the caller to stop
    // at.
    if (end < text.size() && text[end] == '\n')
        ++end;
    else if (end < text.size() && text[end] != '\0' && text[end - 1] != '\r') {
        flags |= FlagBadLine;
        return false;
    }
    if (type == '0')
        flags |= FlagHeader;
    else if (IsTermination(type))
        flags |= FlagTermination;
    else
        store(address, std::span<const uint8_t>(data, size_t(n)));
    // pos moves only on success; after a failure it still marks the start of the refused record.
    pos = end;
    return true;
}

void LogDropped(size_t dropped, uint32_t address) {
    if (dropped)
        LogPrintf("S-record at 0x%X: %i bytes outside the image dropped\n", address, int(dropped));
}

// Bytes at address.. while the offset stays below limit; the rest is dropped. The number stored.
size_t StoreBytes(std::span<uint8_t> image, size_t limit, uint32_t address, std::span<const uint8_t> data) {
    limit = std::min(limit, image.size());
    size_t dropped = 0;
    for (size_t k = 0; k < data.size(); ++k) {
        // Added in 64 bits, so a record at 0xFFFFFFFF cannot wrap round and put its second byte at
        // offset 0.
        const uint64_t at = uint64_t(address) + k;
        if (at < limit)
            image[size_t(at)] = data[k];
        else
            ++dropped;
    }
    LogDropped(dropped, address);
    return data.size() - dropped;
}

} // namespace

int AddressLength(char type) {
    switch (type) {
    case '0':
    case '1':
    // S5 has a length for ReadSRecordLines; TypeAccepted keeps it out of ParseOne.
    case '5':
    case '9':
        return 2;
    case '2':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

bool ParseSRecord(std::string_view text, size_t& pos, uint8_t& flags, std::span<uint8_t> image) {
    return ParseOne(text, pos, flags, Mode::Any, [&](uint32_t address, std::span<const uint8_t> data) {
        StoreBytes(image, image.size(), address, data);
    });
}

bool ParseSRecordS3(std::string_view text, size_t& pos, uint8_t& flags, std::span<uint8_t> image) {
    return ParseOne(text, pos, flags, Mode::S3Bytes, [&](uint32_t address, std::span<const uint8_t> data) {
        // The limit is 65534, so the last offset written is 65533 even if the span is longer.
        StoreBytes(image, SmallImageBytes - 2, address, data);
    });
}

bool ParseSRecordS3Words(std::string_view text, size_t& pos, uint8_t& flags, std::span<uint16_t> words) {
    return ParseOne(text, pos, flags, Mode::S3Words, [&](uint32_t address, std::span<const uint8_t> data) {
        const size_t limit = std::min(words.size(), size_t(32767));
        size_t dropped = 0;
        // Bytes are taken in pairs, low byte first: data 34 12 at address 5 give words[5] =
        // 0x1234, and the next pair goes to words[6].
        for (size_t k = 0; k < data.size(); k += 2) {
            const uint16_t hi = k + 1 < data.size() ? data[k + 1] : 0xFF;
            const uint64_t at = uint64_t(address) + k / 2;
            if (at < limit)
                words[size_t(at)] = uint16_t(hi << 8 | data[k]);
            else
                ++dropped;
        }
        LogDropped(dropped * 2, address);
    });
}

const char* LoadFailureText(LoadFailure failure) {
    switch (failure) {
    case LoadFailure::None:
        return "loaded";
    case LoadFailure::BadRecord:
        return "a record cannot be read";
    case LoadFailure::NoTermination:
        return "no termination record";
    case LoadFailure::NoData:
        return "no data record";
    case LoadFailure::OutsideImage:
        return "every data byte lies outside the image";
    }
    return "";
}

bool LoadSRecordText(std::string_view text, FileReader reader, std::vector<uint8_t>& image,
                     LoadFailure* failure) {
    // Earlier contents are replaced, and bytes that no record covers stay 0xFF.
    image.assign(reader == FileReader::Any1MiB ? LargeImageBytes : SmallImageBytes, 0xFF);
    const bool s3Only = reader == FileReader::S3Only64KiB;
    const size_t limit = s3Only ? SmallImageBytes - 2 : image.size();
    size_t pos = 0;
    uint8_t flags = 0;
    // given counts the data bytes in the records, stored those that fell below limit; together
    // they tell OutsideImage from NoData.
    size_t given = 0, stored = 0;
    // Stays the answer when the text is empty or runs out before a termination record.
    LoadFailure why = LoadFailure::NoTermination;
    while (pos < text.size() && text[pos] != '\0') {
        const bool ok = ParseOne(text, pos, flags, s3Only ? Mode::S3Bytes : Mode::Any,
                                 [&](uint32_t address, std::span<const uint8_t> data) {
                                     given += data.size();
                                     stored += StoreBytes(image, limit, address, data);
                                 });
        // Must come before the flag test: FlagBadLine is 3 and contains the FlagTermination bit,
        // so a bad line would otherwise look like the end of the file.
        if (!ok) {
            why = LoadFailure::BadRecord;
            break;
        }
        // Text after the first termination record is not read.
        if (flags & FlagTermination) {
            // A text that puts nothing into the image would flash a blank one.
            why = stored > 0  ? LoadFailure::None
                  : given > 0 ? LoadFailure::OutsideImage
                              : LoadFailure::NoData;
            break;
        }
    }
    if (failure)
        *failure = why;
    if (why == LoadFailure::None)
        return true;
    LogPrintf("S-record text refused: %s\n", LoadFailureText(why));
    image.clear();
    image.shrink_to_fit();
    return false;
}

namespace {

bool LoadFile(const std::string& path, FileReader reader, std::vector<uint8_t>& image) {
    image.clear();
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &block, &length) || !block || length <= 0) {
        MemFreeAndNull(&block);
        return false;
    }
    // The view points into block, so the block can be freed only after parsing.
    const bool ok = LoadSRecordText(std::string_view(block, size_t(length)), reader, image);
    MemFreeAndNull(&block);
    return ok;
}

} // namespace

bool LoadSRecordFile(const std::string& path, std::vector<uint8_t>& image) {
    return LoadFile(path, FileReader::Any1MiB, image);
}
bool LoadSRecordFilePnp(const std::string& path, std::vector<uint8_t>& image) {
    return LoadFile(path, FileReader::Any64KiB, image);
}
bool LoadSRecordFileS3(const std::string& path, std::vector<uint8_t>& image) {
    return LoadFile(path, FileReader::S3Only64KiB, image);
}

uint32_t IdentityAddressMap(uint32_t address) {
    return address;
}

// Data are copied while the lines are checked, so TextFormatError can leave the bytes of earlier
// records in the image. A caller that needs the old contents must keep a copy.
int ReadSRecordLines(std::string_view text, std::span<uint8_t> image, TextResult& out,
                     const AddressMap& map) {
    const auto mapped = [&](uint64_t address) -> uint64_t {
        return map ? map(uint32_t(address)) : IdentityAddressMap(uint32_t(address));
    };
    out = {};
    // Starts beyond the last offset so that the first data record lowers it.
    out.lowest = image.size();
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::vector<std::string_view> lines;
    // A line feed at the end of the text adds no empty line. An empty line further up is kept and
    // later fails the length test.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    // Decided before a line is parsed, so the image is still untouched here.
    if (lines.size() < 100)
        return TextNotLoaded;
    for (const std::string_view line : lines) {
        if (line.size() >= 527 || line.size() < 2 || line[0] != 'S')
            return TextFormatError;
        const char type = line[1];
        const int addressLength = AddressLength(type);
        if (addressLength == 0)
            return TextFormatError;
        HexCursor c{line, 2};
        uint8_t count = 0;
        if (!c.Byte(count))
            return TextFormatError;
        const bool noData = type == '5' || IsTermination(type);
        // Records without data need an exact count, 3 for S9 or 5 for S7. The others need at least
        // the address and the checksum.
        if (noData ? count != addressLength + 1 : count <= addressLength)
            return TextFormatError;
        uint32_t address = 0;
        for (int i = 0; i < addressLength; ++i) {
            uint8_t b = 0;
            if (!c.Byte(b))
                return TextFormatError;
            address = address << 8 | b;
        }
        uint8_t data[255];
        const int n = count - addressLength - 1;
        for (int i = 0; i < n; ++i)
            if (!c.Byte(data[i]))
                return TextFormatError;
        const unsigned sum = c.sum;
        uint8_t check = 0;
        // The position test refuses characters after the checksum, even a trailing space.
        if (!c.Byte(check) || uint8_t(sum + check) != 0xFF || c.pos != line.size())
            return TextFormatError;
        if (IsData(type)) {
            // An empty data record is skipped, as the last address below would fall before the
            // first.
            if (n == 0)
                continue;
            const uint64_t first = mapped(address);
            const uint64_t last = mapped(uint64_t(address) + uint64_t(n) - 1);
            // The map gives the first and last offsets, but the bytes are copied as one block from
            // first, so the end of that block is tested as well. In a 0x10000 byte image, 16 bytes
            // at 0xFFF0 end exactly at 0x10000 and fit.
            if (first >= image.size() || last >= image.size() || first + uint64_t(n) > image.size())
                return TextFormatError;
            std::memcpy(image.data() + first, data, size_t(n));
            out.lowest = std::min(out.lowest, size_t(first));
            out.highest = std::max(out.highest, size_t(first) + size_t(n) - 1);
        } else if (type == '0') {
            out.header.assign(reinterpret_cast<const char*>(data), size_t(n));
            if (const size_t nul = out.header.find('\0'); nul != std::string::npos)
                out.header.resize(nul);
        } else if (IsTermination(type)) {
            const uint64_t entry = mapped(address);
            // Address 0 is exempt from the range test, whatever offset the map gives it.
            if (address != 0 && entry >= image.size())
                return TextFormatError;
            out.entry = uint32_t(entry);
            return TextOk;
        }
    }
    // Running out of lines without a termination record is accepted here, unlike in
    // LoadSRecordText; entry then stays 0.
    return TextOk;
}

std::string FormatSRecordLine(int type, uint32_t address, std::span<const uint8_t> data) {
    if (type < 0 || type > 9 || type == 4 || type == 6)
        return {};
    const int addressLength = AddressLength(char('0' + type));
    // An S1 record with 32 data bytes has 32 + 2 + 1 = 35, written as 23.
    const size_t count = data.size() + size_t(addressLength) + 1;
    if (count > 255)
        return {};
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(4 + 2 * count + 4);
    unsigned sum = 0;
    const auto put = [&](uint8_t b) {
        line += digits[b >> 4];
        line += digits[b & 15];
        sum += b;
    };
    line += 'S';
    line += char('0' + type);
    put(uint8_t(count));
    // High byte first. Address bits above the type's width are dropped, so the caller must choose
    // a type wide enough.
    for (int i = addressLength - 1; i >= 0; --i)
        put(uint8_t(address >> (8 * i)));
    for (const uint8_t b : data)
        put(b);
    // The complement of the low sum byte brings the total to 0xFF, as ParseOne expects.
    const uint8_t check = uint8_t(~sum);
    line += digits[check >> 4];
    line += digits[check & 15];
    line += "\r\n";
    return line;
}

int WriteSRecordLine(std::FILE* file, int type, uint32_t address, std::span<const uint8_t> data) {
    const std::string line = FormatSRecordLine(type, address, data);
    if (line.empty())
        return EINVAL;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size())
        return errno ? errno : EIO;
    return 0;
}

int MaxBytesPerRecord(uint64_t mappedEnd) {
    // 255 less one checksum byte and 2, 3 or 4 address bytes.
    if (mappedEnd <= 0x10000)
        return 252;
    if (mappedEnd <= 0x1000000)
        return 251;
    return 250;
}

int WriteSRecordFile(const std::string& path, std::span<const uint8_t> data, const WriteOptions& options) {
    const auto mapped = [&](uint32_t address) {
        return options.map ? options.map(address) : IdentityAddressMap(address);
    };
    // One past the last byte, with only the start address mapped. 0x100 bytes at 0xFF00 give
    // 0x10000, which still fits S1 because the last byte is at 0xFFFF.
    const uint64_t end = uint64_t(mapped(options.startAddress)) + data.size();
    // The count byte holds the data, the address and the checksum: larger records cannot be written.
    if (options.bytesPerRecord < 1 || options.bytesPerRecord > MaxBytesPerRecord(end))
        return EINVAL;
    const int dataType = end <= 0x10000 ? 1 : end <= 0x1000000 ? 2 : 3;
    // Pairs S1 with S9, S2 with S8 and S3 with S7.
    const int endType = 10 - dataType;
    // Opened after the checks, so refused options leave an existing file alone. Binary mode keeps
    // the CR LF as written.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return errno;
    int error = 0;
    if (!options.header.empty()) {
        // 252 characters, the 2 address bytes and the checksum fill the count byte of an S0
        // record.
        const std::string_view text = std::string_view(options.header).substr(0, 252);
        error = WriteSRecordLine(file, 0, 0,
                                 std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    const size_t step = size_t(options.bytesPerRecord);
    for (size_t at = 0; !error && at < data.size(); at += step) {
        const auto chunk = data.subspan(at, std::min(step, data.size() - at));
        // The gap reads back as 0xFF through LoadSRecordText, which fills its image with that
        // value first.
        if (options.skipBlank && std::all_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b == 0xFF; }))
            continue;
        error = WriteSRecordLine(file, dataType, mapped(options.startAddress + uint32_t(at)), chunk);
    }
    // The partly written file stays on disk.
    if (error) {
        std::fclose(file);
        return error;
    }
    const bool endWritten = WriteSRecordLine(file, endType, mapped(options.entryAddress), {}) == 0;
    // Closing flushes buffered output, so a write can still fail here.
    if (std::fclose(file) != 0)
        return endWritten ? errno : -1;
    return endWritten ? 0 : -1;
}

} // namespace srec
