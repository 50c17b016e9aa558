#pragma once
// Motorola S-record text: record-by-record readers into flash images (erased bytes 0xFF), the
// line reader of the first-generation controller image, file readers and a writer. Records may be
// separated by CR LF or by a bare LF (what srec_cat writes on Linux); the writer writes CR LF.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace srec {

// Status flags of the record-by-record readers, ORed over a file.
inline constexpr uint8_t FlagHeader = 1;
inline constexpr uint8_t FlagTermination = 2;
inline constexpr uint8_t FlagBadLine = 3; // both bits: not "S" or an unsupported type
inline constexpr uint8_t FlagChecksum = 4;

inline constexpr size_t LargeImageBytes = 0x100000; // 1 MiB
inline constexpr size_t SmallImageBytes = 0x10000;  // 64 KiB

// Result codes of ReadSRecordText.
inline constexpr int TextOk = 0;
inline constexpr int TextFormatError = 19;
inline constexpr int TextNotLoaded = -1;

// Address length in bytes of a record type digit; 0 for 4, 6 and anything else.
int AddressLength(char type);

// One record at pos. S0..S3 and S7..S9 are taken; S1/S2/S3 data go into the image at their
// address, bytes beyond the image are dropped (and logged). True for one complete record with a
// correct checksum; pos then stands after its line end (CR LF, LF, or the end of the text).
bool ParseSRecord(std::string_view text, size_t& pos, uint8_t& flags, std::span<uint8_t> image);
// Takes S0, S3 and S7 only; the last two bytes of a 64 KiB image are never written.
bool ParseSRecordS3(std::string_view text, size_t& pos, uint8_t& flags, std::span<uint8_t> image);
// S0, S3, S7 with the data as little-endian 16-bit words at the address taken as a word index;
// an odd last byte gives a word with high byte 0xFF. Word indices up to 32766 are written.
bool ParseSRecordS3Words(std::string_view text, size_t& pos, uint8_t& flags, std::span<uint16_t> words);

enum class FileReader { Any1MiB, Any64KiB, S3Only64KiB };
// Why a file reader refused a text.
enum class LoadFailure { None, BadRecord, NoTermination, NoData, OutsideImage };
const char* LoadFailureText(LoadFailure failure);
// Reads a whole file into a new 0xFF-filled image of 1 MiB or 64 KiB; false (image empty, the
// reason logged and given in failure) unless every record up to a termination record parses and
// at least one data byte lands in the image.
bool LoadSRecordText(std::string_view text, FileReader reader, std::vector<uint8_t>& image,
                     LoadFailure* failure = nullptr);
bool LoadSRecordFile(const std::string& path, std::vector<uint8_t>& image);    // 1 MiB
bool LoadSRecordFilePnp(const std::string& path, std::vector<uint8_t>& image); // 64 KiB
bool LoadSRecordFileS3(const std::string& path, std::vector<uint8_t>& image);  // 64 KiB, S3 only

// A record address to an image offset; empty means the identity.
using AddressMap = std::function<uint32_t(uint32_t)>;
uint32_t IdentityAddressMap(uint32_t address);

struct TextResult {
    std::string header; // the S0 data as text
    uint32_t entry = 0;
    size_t lowest = 0;  // lowest written offset (the image size when nothing was written)
    size_t highest = 0; // highest written offset
};
// Reads S-record text line by line into the caller's image (0 success, 19 format or range error).
// A text of fewer than 100 lines is -1. Lines end at LF, CR LF or the end of the text.
int ReadSRecordLines(std::string_view text, std::span<uint8_t> image, TextResult& out,
                     const AddressMap& map = {});

// One record line "S<type><count><address><data><checksum>\r\n"; empty when the type is not 0..9
// without 4 and 6, or the data do not fit the count byte.
std::string FormatSRecordLine(int type, uint32_t address, std::span<const uint8_t> data);
// Writes it; 0 when every character was written, else an errno (EINVAL for a refused record).
int WriteSRecordLine(std::FILE* file, int type, uint32_t address, std::span<const uint8_t> data);

// The largest record data length the count byte holds for the data records of this end address.
int MaxBytesPerRecord(uint64_t mappedEnd);

struct WriteOptions {
    std::string header;        // S0 text (cut to 252 characters); empty: no S0 record
    uint32_t startAddress = 0; // address of data[0]
    uint32_t entryAddress = 0; // the termination record's address
    int bytesPerRecord = 32;   // 1 .. MaxBytesPerRecord
    bool skipBlank = false;    // leave out records whose bytes are all 0xFF
    AddressMap map;            // empty: identity
};
// S1/S9 when the mapped start plus the size is at most 0x10000, S2/S8 up to 0x1000000, else S3/S7.
// 0 on success, else an errno; -1 when the termination record failed.
int WriteSRecordFile(const std::string& path, std::span<const uint8_t> data, const WriteOptions& options);

} // namespace srec
