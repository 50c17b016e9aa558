#pragma once
// Aperture lists of RS-274-D Gerber files (".APT": one aperture per line) and the RS-274X header
// that gives an RS-274-D layer the apertures it selects, so the layer reads as RS-274X.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// One undefined D-code and the shape given to it; the parameters follow the labels of its type.
struct ApertureEntry {
    int32_t dCode = 0;
    int32_t type = 0; // index into ApertureTypeTable
    double p1 = 0, p2 = 0, p3 = 0, p4 = 0;
    bool operator==(const ApertureEntry&) const = default;
};

struct ApertureTypeRow {
    int32_t code;
    const char* name;
    int32_t parameterCount;
    std::array<const char*, 3> labels;
};
inline constexpr int32_t ApertureTypeUndefined = 0;
inline constexpr int32_t ApertureTypeRound = 1;
inline constexpr int32_t ApertureTypeSquare = 2;
inline constexpr int32_t ApertureTypeRectangle = 3;
inline constexpr int32_t ApertureTypeDonut = 4;
inline constexpr int32_t ApertureTypeOctagon = 5;
inline constexpr int32_t ApertureTypeOblong = 6;
inline constexpr int32_t ApertureTypeCount = 7;
extern const std::array<ApertureTypeRow, ApertureTypeCount> ApertureTypeTable;

// The row of a type, or the "Undefined" row for a type outside the table.
const ApertureTypeRow& ApertureType(int32_t type);

// The number format of the data, kept by the caller with its import profile between runs.
struct ApertureFormatRecord {
    std::string apertureFile; // the list file last used; empty when none
    bool valid = false;       // set once the dialog was accepted with this record
    bool inch = true;
    bool absolute = true;
    int32_t integerDigits = 2;
    int32_t decimalDigits = 4;
    char zeroOmission = 'L'; // 'L', 'T' or 'D'
};

// D-codes an aperture list may define.
inline constexpr int32_t ApertureListFirstDCode = 10;
inline constexpr int32_t ApertureListLastDCode = 999;

using ApertureList = std::map<int32_t, ApertureEntry>;

// The apertures of a list file's text, keyed by D-code (a later line for a D-code wins); lines that
// do not read as an aperture are skipped.
ApertureList ParseApertureList(std::string_view text);
// The apertures of a list file; nothing when it cannot be read or defines none.
std::optional<ApertureList> ReadApertureFile(std::string_view path);

// The list-file line of an entry, without the line end; false (out empty) for an undefined entry.
bool FormatApertureLine(const ApertureEntry& entry, std::string& out);

// The text of a list file that keeps the apertures of `existing` whose D-codes are not among the
// entries (ascending), followed by the entries in their order; CR LF after every line.
std::string MergeApertureListText(const ApertureList& existing, std::span<const ApertureEntry> entries);
// Merges the entries into the list file at path (read first when it exists). False, with the file
// untouched, when there is nothing to write or writing fails.
bool SaveApertureFile(std::string_view path, std::span<const ApertureEntry> entries);

// A length of the list in the units of an RS-274X header: inch mode takes values of 1.0 or more as
// mils.
double ApertureLengthForHeader(double value, bool inch);

// The %ADD line of an entry (without the line end); false when its sizes give no aperture.
bool FormatApertureDefinition(const ApertureEntry& entry, bool inch, std::string& out);

// %FS, %MO, one %ADD per defined entry and %LPD, each line ending in CR LF.
std::string BuildRs274xHeader(const ApertureFormatRecord& format, std::span<const ApertureEntry> entries);

// Writes the header followed by the whole text of the layer file to the converted path. False when
// the layer cannot be read or the converted file cannot be written.
bool WriteConvertedGerber(std::string_view layerPath, std::string_view convertedPath,
                          std::string_view header);
