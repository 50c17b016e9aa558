#pragma once
// The header line of a placement list and its units: the column names each layout knows, the
// units a column's name or a units line states, the columns every placement needs, and when a
// line names enough columns to be the header.
#include "pnp/ComponentListFile.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace listfile {

inline constexpr int32_t kAliasEntries = 23;

struct AliasEntry {
    ColumnKind kind;
    std::vector<std::string_view> aliases;
};

using AliasTable = std::array<AliasEntry, kAliasEntries>;

// The names of a delimited list's columns, and those of a fixed-column report.
const AliasTable& DelimitedAliases();
const AliasTable& FixedAliases();

// The units of a list whose units line names a unit other than inch, mil and mm.
inline constexpr int32_t kUnreadableUnits = -1;

// A units line before (and, as a comment, after) the header; true with its units when it is one.
bool ReadUnitsLine(std::string_view line, bool fixed, int32_t& units);

// A name that ends in a unit in brackets, "Mid X(mm)", "Mid X [mil]" or "Rotation (deg)": the
// name before the bracket, and the length unit (0 inch, 1 mil, 2 mm; an angle's unit leaves
// `units` as it was). Empty when the name has no such end.
std::string_view NameBeforeUnit(std::string_view name, int32_t& units);

// A cell of a units row under the header: a length unit (0 inch, 1 mil, 2 mm) or an angle's
// (-1). False for any other text.
bool UnitsRowWord(std::string_view word, int32_t& units);

// Columns whose values are lengths.
bool IsLengthKind(ColumnKind kind);

// The alias entry a column name names, or -1.
int32_t FindAliasEntry(const AliasTable& table, std::string_view name);

// Per-layout column state.
struct Column {
    int32_t entry = -1;
    int32_t position = -1; // delimited: field index; fixed: start
    int32_t aliasLength = 0;
    int32_t width = 0;
    std::string name;        // as the header writes it
    int32_t namedUnits = -1; // a length column's unit as its name states it (0 inch, 1 mil, 2 mm), or -1
    int32_t rowUnits = -1;   // a length column's unit as the units row under the header states it, or -1
};

// The unit a length column's values are read in where they carry none: its name's, else the units
// row's under it; -1 when it states none (it is then read in the list's units).
inline int32_t StatedUnits(const Column& c) {
    return c.namedUnits >= 0 ? c.namedUnits : c.rowUnits;
}

// A column every placement needs; `column` indexes the header's columns, -1 when it has none.
struct RequiredColumn {
    const char* word = "";
    uint32_t bit = 0;
    int32_t column = -1; // none
};

struct Header {
    std::vector<Column> columns;
    uint32_t entries = 0;  // bit per alias entry found
    std::string duplicate; // the two names of one entry, when a line names it twice
    std::array<RequiredColumn, 4> required{};
    uint32_t requiredBits = 0;        // of the required columns the header has
    bool tooManyFields = false;       // a line that would be a header but has too many fields
    int32_t namedUnits = -1;          // the units the first length column's name to state any states, or -1
    std::vector<std::string> unknown; // the line's names that name no column, as it writes them
};

// "inch", "mil", "mm" for the units 0, 1 and 2.
std::string UnitsName(int32_t units);

// Adds a column the line names; the units a length column's name states (by the bracketed unit
// `bracketUnits`, or else by its unit words) are the column's, and the first to state any go to
// `units` and set `named` (the units of the columns that state none, where nothing else gives them).
void AddColumn(Header& h, ColumnKind kind, Column column, int32_t bracketUnits, int32_t& units, bool& named);

// Designator, X, Y and rotation; the positions are the mid columns, or the ref columns of a list
// without mid columns (they then serve as mid).
void FindRequiredColumns(Header& h);

// The name of the header's side column (a layer or mirror column), as the file writes it.
std::string SideColumnName(const Header& h);

// "no rotation column", "no Y and rotation columns", with the header's names that name no column
// ("; the header's cell \"Centre X\" is not known"); empty when the header names all four.
std::string MissingColumnsText(const Header& h);

// A header names enough columns: the table's rule (more than four columns, `needed` of the
// entries part number, footprint, ref X, rotation and comment), or a designator, X and Y (mid or
// ref) and a rotation, as the common five-column placement header has.
bool IsHeader(const Header& h, int32_t needed);

// Whether the line read into `h` is a header; only then do `units` and `stated` take what its
// names state (`lineUnits`, `named`): `units` only where no units line was `stated` before it.
bool AcceptHeader(const Header& h, int32_t needed, int32_t lineUnits, bool named, int32_t& units,
                  bool& stated);

// What a line layout says when it read no list: why its header (or the line that came nearest
// to one) does not serve.
struct LayoutResult {
    bool headerFound = false;
    bool hadRecords = false;
    bool ok = false;
    bool headerTooLong = false; // a header line had more fields than a header may have
    int32_t candidateNamed = 0; // required columns named by the nearest line that is no header
    std::string candidate;      // what that line lacks
    std::string missing;        // what the header found lacks
    std::string leftOut;        // why the first row was left out, when none was read
    int32_t longLine = 0;       // the first line longer than kMaxListLineLength before a header
    bool tooManyRows = false;   // more rows under the header than a list may have parts
};

// Keeps the line that named most of the required columns (at least two) as the nearest header.
void NoteCandidate(LayoutResult& res, const Header& h);

} // namespace listfile
