#pragma once
// The placement-file layouts a component list is read from: delimited lines under a header line,
// the sectioned text whose placements name component definitions, and fixed-column reports whose
// header words mark the columns. The first layout that yields records with rotations wins.
#include <cstdint>
#include <string>
#include <string_view>

class ComponentListReader;

// Kinds of a recognised column (the same codes in both alias tables).
enum class ColumnKind : int32_t {
    Designator = 0,
    Footprint = 1,
    MidX = 2,
    MidY = 3,
    RefX = 4,
    RefY = 5,
    PadX = 6,
    PadY = 7,
    Layer = 8,
    Rotation = 9,
    Comment = 10,
    SizeX = 11,
    SizeY = 12,
    Index = 13,
    Device = 14,
    PinCount = 15,
    PartNumber = 16,
    InsertionX = 17,
    InsertionY = 18,
    Tolerance = 19,
    Description = 20,
    Populate = 21,
    Mirror = 22, // a side as "mirrored": YES is the bottom
};

// The most parts a list may have; its text may have kMaxListLinesBesideRows lines more that are no
// part's (a header, units and comment lines; blank lines are not counted).
inline constexpr int32_t kMaxListLines = 100000;
inline constexpr int32_t kMaxListLinesBesideRows = 1000;
inline constexpr size_t kMaxListFieldLength = 254;
// The most characters a line (or a row whose quoted field holds line breaks) may have: a header
// names at most 54 columns, and no placement row comes near it. A longer line is neither header
// nor row, and is named where it is left out.
inline constexpr size_t kMaxListLineLength = 65536;

// Reads the file named by the reader into its records; true when a layout was read and the list
// is valid. On failure the reader's refusal says why.
bool ReadComponentList(ComponentListReader& reader);
// The same on bytes already in memory (the file's whole contents).
bool ReadComponentListBytes(ComponentListReader& reader, std::string_view bytes);

// A length field in inch: the number at its start, then a unit word after it ("mil", "mm", "in")
// or else the units mode (0 inch, 1 mil, 2 mm). False when the field holds no number.
bool ParseListLength(std::string_view field, int32_t unitsMode, double& inch);
