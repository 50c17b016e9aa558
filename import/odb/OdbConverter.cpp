/*
 * Turns the line-based text of ODB++ files into Gerber, drill, placement or package data.
 * ConvertLayer loads a file and hands it to ConvertText, which clears the state of the file
 * before, splits the text into lines and lets the mode pick the writer; the output gathers in
 * out_, which ConvertLayer saves. Units and the path of the last package file outlive a run, so
 * order matters: a package run before a placement run lets the latter put a copy of the package
 * data beside its output. The members are shared by all steps, so one object can do only one
 * conversion at a time.
 */
#include "import/odb/OdbConverter.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/PlainDecimal.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace odb {

namespace {

// The casts matter: toupper is undefined for negative values, which a plain char above 127 may
// have.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct StandardSymbolEntry {
    const char* name;
    int maxValues;
    int kind;
};
constexpr StandardSymbolEntry kStandardSymbols[] = {
    {"rect", 5, SymRect},     {"s", 2, SymSquare},    {"r", 2, SymRound},    {"oval", 3, SymOval},
    {"donut_r", 2, SymDonut}, {"oct", 3, SymOctagon}, {"di", 2, SymDiamond},
};

// User symbols may name further user symbols; a cycle or a deep chain stops here.
constexpr int kMaxSymbolDepth = 4;

} // namespace

std::string_view TokenValue(std::string_view token) {
    const size_t semi = token.find(';');
    return semi == std::string_view::npos ? token : token.substr(0, semi);
}

// Skips a single space only, so two in a row give an empty token and false: in "a  b" the second
// call fails with the cursor on the second space, and the third returns "b". The token is a view
// into text and lives no longer than it.
bool TokenLine::Read(std::string_view& token) {
    token = {};
    size_t i = cursor;
    if (i < text.size() && text[i] == ' ')
        ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ')
        ++i;
    cursor = i;
    token = text.substr(start, i - start);
    return !token.empty();
}

// False means only that no token was left. Text that ReadPlainDecimal refuses goes to strtod,
// which needs a terminated copy and gives 0 for what is no number.
bool TokenLine::ReadDouble(double& value) {
    std::string_view token;
    if (!Read(token))
        return false;
    if (ReadPlainDecimal(TokenValue(token), value))
        return true;
    const std::string s(TokenValue(token));
    value = std::strtod(s.c_str(), nullptr);
    return true;
}

bool TokenLine::ReadInt(int& value) {
    std::string_view token;
    if (!Read(token))
        return false;
    const std::string s(TokenValue(token));
    const long v = std::strtol(s.c_str(), nullptr, 10);
    // The clamp to about 134 million either way leaves callers room to add offsets or multiply a
    // little without overflowing an int.
    value = static_cast<int>(std::clamp<long>(v, INT32_MIN / 16, INT32_MAX / 16));
    return true;
}

// The attributes follow a ';' that is either glued to the last token or starts the next one:
// "0;1,2" and "0 ;1,2" both give "1,2". When the line has ended, the result is empty and the
// cursor stays put.
std::string TokenLine::ReadAttributes(std::string_view lastToken) {
    const size_t semi = lastToken.find(';');
    if (semi != std::string_view::npos)
        return std::string(lastToken.substr(semi + 1));
    std::string_view next;
    const size_t saved = cursor;
    if (!Read(next)) {
        cursor = saved;
        return {};
    }
    if (!next.empty() && next.front() == ';')
        next.remove_prefix(1);
    return std::string(next);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The next LF, then a CR before it, each found by memchr: find_first_of would test each
    // character against the set with a library call. The LF found holds for the lines a lone CR
    // ends before it.
    const char* const data = text.data();
    size_t lfAt = 0;
    while (start < text.size()) {
        // A new search is due once the known LF has been passed. The test for 0 forces the first
        // one, since lfAt also starts at 0 and would otherwise pass for an LF at the first
        // character.
        if (lfAt < start || start == 0) {
            const auto* lf = static_cast<const char*>(std::memchr(data + start, '\n', text.size() - start));
            lfAt = lf ? size_t(lf - data) : text.size();
        }
        const auto* cr = static_cast<const char*>(std::memchr(data + start, '\r', lfAt - start));
        size_t end = cr ? size_t(cr - data) : lfAt;
        std::string_view line = text.substr(start, end - start);
        // Only the stored view is cut; start still moves on from the real end, so the rest of an
        // overlong line is dropped and does not become a line of its own.
        if (line.size() > TokenLine::kMaxLength)
            line = line.substr(0, TokenLine::kMaxLength);
        lines.push_back(line);
        // CR LF counts as one line end. Without this, "a\r\nb" would give an empty line between
        // the two and shift the line numbers in error messages.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// Splits a name into its kind and numbers. "rect20x60xr5" gives the values 0.02, 0.06 and 0.005,
// the last with prefix 'r'; a number after '_' is taken unscaled. On false the record is
// untouched, so the caller can go on to try a user symbol.
bool ParseStandardSymbol(std::string_view name, SymbolRecord& record) {
    for (const StandardSymbolEntry& entry : kStandardSymbols) {
        const size_t n = std::strlen(entry.name);
        if (name.size() <= n || name.compare(0, n, entry.name) != 0)
            continue;
        // The digit after the prefix keeps the entries apart: "rect20" does not match "r", as an
        // 'e' follows. The order of the table is therefore free.
        if (name[n] < '0' || name[n] > '9')
            continue;
        record.kind = entry.kind;
        record.count = 0;
        size_t i = n;
        while (i < name.size() && record.count < entry.maxValues) {
            double factor = 0.001;
            char prefix = 0;
            if (name[i] == '_') {
                factor = 1.0;
                prefix = '_';
                ++i;
            } else if (name[i] == 'r') {
                prefix = 'r';
                ++i;
            }
            const size_t start = i;
            while (i < name.size() && name[i] != 'x' && name[i] != '_')
                ++i;
            // A prefix at the very end, as in "r10_", has no number behind it and must not add a
            // value of 0.
            if (start == name.size())
                break;
            const std::string digits(name.substr(start, i - start));
            record.values[record.count] = std::strtod(digits.c_str(), nullptr) * factor;
            record.prefix[record.count] = prefix;
            ++record.count;
            if (i < name.size() && name[i] == 'x')
                ++i;
        }
        return true;
    }
    return false;
}

// The name becomes one folder of the path LoadUserSymbol builds, so it has to be a single
// component: separators, a drive colon or the dot names would lead elsewhere, and a NUL would end
// the path early in C file calls.
bool IsSafeSymbolName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find_first_of("/\\:") != std::string_view::npos)
        return false;
    return name.find('\0') == std::string_view::npos;
}

OdbConverter::OdbConverter() = default;
OdbConverter::~OdbConverter() = default;

// Both factors must change together: 25.4 in a millimetre file is 1 inch and 1000 mil.
void OdbConverter::SetUnits(bool inchUnits) {
    inchPerUnit_ = inchUnits ? 1.0 : 1.0 / 25.4;
    milPerUnit_ = inchUnits ? 1000.0 : 1000.0 / 25.4;
}

// Clears what belongs to one text. The units, the symbol folder and packageDataPath_ stay, so a
// text without a unit line is read in the unit left by the one before.
void OdbConverter::Reset() {
    out_.clear();
    error_.clear();
    lineNumber_ = 0;
    features_.clear();
    definedApertures_.clear();
    drillRecords_.clear();
    drillTools_.clear();
    rotatedPads_.clear();
    standardSymbols_.clear();
    userSymbols_.clear();
    packages_.clear();
    contour_.clear();
    contours_.clear();
    // Gerber reserves the D-codes below 10, so apertures are numbered from here.
    nextDcode_ = 10;
    // Values outside what a real position, D-code or polarity can be, so the first one of a text
    // cannot pass for a repeat.
    lastX_ = lastY_ = -1e20;
    lastDcode_ = -1;
    polarity_ = -1;
    // A surface's first arc or end needs a point of this file, not one of the file before.
    contourStartX_ = contourStartY_ = 0;
    lastContourX_ = lastContourY_ = 0;
}

void OdbConverter::Printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted to write, which may exceed the buffer; the minimum
    // keeps append within the 1023 characters really there.
    if (n > 0)
        out_.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// True tells the caller that the line is used up. The whole line must match, and its first letter
// must be a capital U, though the rest may be in any case.
bool OdbConverter::TryUnitLine(std::string_view line, bool featuresFile) {
    if (line.empty() || line.front() != 'U')
        return false;
    if (EqualNoCase(line, "UNITS=MM") || (featuresFile && EqualNoCase(line, "U MM"))) {
        SetUnits(false);
        return true;
    }
    if (EqualNoCase(line, "UNITS=INCH") || (featuresFile && EqualNoCase(line, "U IN"))) {
        SetUnits(true);
        return true;
    }
    return false;
}

// Finds the unit a conversion of the text would leave behind, without converting it. Starting with
// inch true, a text with no unit line returns true and one whose last unit line is UNITS=MM
// returns false.
bool OdbConverter::UnitAfter(std::string_view text, ConvertMode mode, bool inch) {
    OdbConverter scan;
    scan.SetUnits(inch);
    // As the modes read unit lines: a Gerber layer only outside surfaces (BuildFeatureIndex),
    // features files also in their short form.
    const bool features = mode == ConvertMode::Gerber || mode == ConvertMode::DrillPlated ||
                          mode == ConvertMode::DrillNonPlated;
    bool inSurface = false;
    for (std::string_view line : SplitLines(text)) {
        if (line.empty())
            continue;
        if (mode == ConvertMode::Gerber && inSurface) {
            inSurface = !(line.size() >= 2 && line[0] == 'S' && line[1] == 'E');
            continue;
        }
        if (mode == ConvertMode::Gerber && line[0] == 'S')
            inSurface = true;
        else
            scan.TryUnitLine(line, features);
    }
    return scan.inch();
}

// An empty output path converts without saving, as CreateFromPackageFile needs. A conversion that
// succeeds with no output writes no file and still returns true.
bool OdbConverter::ConvertLayer(const std::string& inputPath, const std::string& outputPath,
                                const std::string& layerName, ConvertMode mode) {
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(inputPath, &block, &length))
        return false;
    bool result = ConvertText(std::string_view(block, static_cast<size_t>(length)), layerName, mode);
    // The lines are views into this block, so it may go only now, and whatever the converter keeps
    // beyond this point must be its own copy.
    MemFree(block);
    if (result && mode == ConvertMode::Packages)
        packageDataPath_ = inputPath.substr(0, 386);
    if (result && mode == ConvertMode::Placement && !packageDataPath_.empty() && !outputPath.empty()) {
        std::string copy = outputPath;
        ReplacePathExtension(copy, ".eda");
        // A failed copy is only logged and leaves the result of the placement conversion as it is.
        if (!CopyFileLogged(packageDataPath_, copy, false))
            LogPrintf("Error copy %s to %s\r\n", packageDataPath_.c_str(), copy.c_str());
    }
    if (result && !outputPath.empty() && !out_.empty())
        result = WriteFileBytes(outputPath, out_.data(), static_cast<int64_t>(out_.size()));
    out_.clear();
    // clear alone keeps the capacity, and a converter that lives on would hold the memory of its
    // largest layer.
    out_.shrink_to_fit();
    return result;
}

bool OdbConverter::ConvertText(std::string_view text, const std::string& layerName, ConvertMode mode) {
    mode_ = mode;
    Reset();
    const std::vector<std::string_view> lines = SplitLines(text);
    bool result = false;
    switch (mode) {
    case ConvertMode::Gerber:
        result = WriteGerberLayer(lines, layerName);
        break;
    case ConvertMode::DrillPlated:
        result = WriteDrillFile(lines, true);
        break;
    case ConvertMode::DrillNonPlated:
        result = WriteDrillFile(lines, false);
        break;
    case ConvertMode::Placement:
        result = WritePlacementList(lines, layerName);
        break;
    case ConvertMode::Packages:
        result = ReadPackages(lines);
        break;
    }
    // A writer may finish although a coordinate did not fit; the message left by FitsFormatRounded
    // then turns the result into a failure.
    return result && error_.empty();
}

// Rounds to millionths of an inch before testing, so a value is judged as rounded: 25.4 mm counts
// as 1000000. NaN fails the comparison and is refused as well.
bool OdbConverter::FitsFormatRounded(double v) {
    const double millionths = std::floor(v * inchPerUnit_ * 1000000.0 + 0.5);
    if (std::fabs(millionths) <= kMostMillionths)
        return true;
    // The first message is kept, as it names the line where the trouble began. lineNumber_ counts
    // from 0, hence the 1 added.
    if (error_.empty()) {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "line %zu: coordinate %g is outside the range of the output format (at most 99.999999 inch)",
            lineNumber_ + 1, v);
        error_ = text;
    }
    return false;
}

std::unique_ptr<OdbConverter> OdbConverter::CreateFromPackageFile(const std::string& path) {
    auto converter = std::make_unique<OdbConverter>();
    if (!converter->ConvertLayer(path, {}, {}, ConvertMode::Packages))
        return nullptr;
    return converter;
}

// Ignores case and returns the first of several equal names, or -1 when there is none. The index
// holds only until the next Reset empties packages_.
int OdbConverter::FindPackage(std::string_view name) const {
    for (size_t i = 0; i < packages_.size(); ++i)
        if (EqualNoCase(packages_[i].header.name, name))
            return static_cast<int>(i);
    return -1;
}

// Binds a symbol number to a shape: "$3 r20" makes D-code 13 a round aperture and writes its
// definition at once. Standard names are tried first, so a symbol folder of such a name is not
// opened; a name that is neither standard nor loadable leaves the number unbound.
void OdbConverter::ReadSymbolTableLine(TokenLine& line) {
    std::string_view first;
    if (!line.Read(first) || first.front() != '$')
        return;
    const std::string number(TokenValue(first.substr(1)));
    const int n = std::atoi(number.c_str());
    if (n < 0 || n > 1000000)
        return;
    std::string_view nameToken;
    if (!line.Read(nameToken))
        return;
    const std::string_view name = TokenValue(nameToken);
    SymbolRecord record;
    record.dcode = n + 10;
    if (ParseStandardSymbol(name, record)) {
        standardSymbols_[record.dcode] = record;
        WriteApertureDefinition(record, 0, 0);
        return;
    }
    UserSymbol symbol;
    if (LoadUserSymbol(name, symbol)) {
        userSymbols_[record.dcode] = std::move(symbol);
        nextDcode_ = record.dcode + 1;
    }
}

// Flattens the surfaces of a symbol's features file into a list of records in file order; what
// stands outside S and SE is ignored apart from unit lines. Coordinates stay in the file's own
// unit, with inchPerUnit stored beside them for the conversion.
bool OdbConverter::LoadUserSymbol(std::string_view name, UserSymbol& out) {
    if (symbolFolder_.empty() || !IsSafeSymbolName(name) || symbolDepth_ >= kMaxSymbolDepth)
        return false;
    const std::string path = symbolFolder_ + "/" + std::string(name) + "/features";
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &block, &length))
        return false;
    // A reader of its own keeps the symbol file's unit lines from changing the units of the layer
    // being converted.
    OdbConverter reader;
    reader.symbolFolder_ = symbolFolder_;
    reader.symbolDepth_ = symbolDepth_ + 1;
    const std::vector<std::string_view> lines =
        SplitLines(std::string_view(block, static_cast<size_t>(length)));
    bool inSurface = false;
    for (std::string_view text : lines) {
        TokenLine line{text};
        std::string_view record;
        if (text.empty())
            continue;
        if (reader.TryUnitLine(text, false))
            continue;
        if (!line.Read(record))
            continue;
        // Types are 1 surface start (flag set for positive), 2 surface end, 3 contour start (flag
        // set for an island), 4 arc (flag cleared for clockwise), 5 line and 6 contour end.
        SymbolStreamRecord r;
        if (!inSurface) {
            if (record != "S")
                continue;
            std::string_view polarity;
            int dcode = 0;
            if (!line.Read(polarity) || !line.ReadInt(dcode))
                continue;
            r.type = 1;
            r.flag = polarity.front() == 'P';
            out.records.push_back(r);
            inSurface = true;
            continue;
        }
        if (record == "SE") {
            r.type = 2;
            out.records.push_back(r);
            inSurface = false;
        } else if (record == "OB") {
            std::string_view kind;
            // A record with a missing field is dropped whole, so no contour starts at a half-read
            // point.
            if (!line.ReadDouble(r.v[0]) || !line.ReadDouble(r.v[1]) || !line.Read(kind))
                continue;
            r.type = 3;
            r.flag = kind.front() == 'I';
            out.records.push_back(r);
        } else if (record == "OS") {
            if (!line.ReadDouble(r.v[0]) || !line.ReadDouble(r.v[1]))
                continue;
            r.type = 5;
            out.records.push_back(r);
        } else if (record == "OC") {
            std::string_view cw;
            if (!line.ReadDouble(r.v[0]) || !line.ReadDouble(r.v[1]) || !line.ReadDouble(r.v[2]) ||
                !line.ReadDouble(r.v[3]) || !line.Read(cw))
                continue;
            r.type = 4;
            r.flag = cw.front() != 'Y';
            out.records.push_back(r);
        } else if (record == "OE") {
            r.type = 6;
            out.records.push_back(r);
        }
    }
    MemFree(block);
    out.inchPerUnit = reader.inchPerUnit_;
    return true;
}

void OdbConverter::BuildFeatureIndex(const std::vector<std::string_view>& lines) {
    bool inSurface = false;
    FeatureIndexRecord surface;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = lines[i];
        if (text.empty())
            continue;
        const int n = static_cast<int>(i);
        if (!inSurface) {
            int kind = 0;
            switch (text.front()) {
            case 'A':
                kind = 3;
                break;
            case 'B':
                kind = 5;
                break;
            case 'L':
                kind = 1;
                break;
            case 'P':
                kind = 2;
                break;
            case 'T':
                kind = 4;
                break;
            case 'S': {
                inSurface = true;
                surface = FeatureIndexRecord{6, n, n, false, 0, 0};
                TokenLine line{text};
                std::string_view record, polarity;
                // A surface line that ends before its polarity counts as positive.
                surface.negative = line.Read(record) && line.Read(polarity) && polarity.front() != 'P';
                break;
            }
            case 'U':
                TryUnitLine(text, true);
                break;
            default:
                break;
            }
            if (kind)
                features_.push_back(FeatureIndexRecord{kind, n, n, false, 0, 0, false});
            continue;
        }
        // Inside a surface only contour starts and the end matter here; first letters are not
        // taken for features or units until SE.
        if (text.size() >= 2 && text[0] == 'O' && text[1] == 'B') {
            TokenLine line{text};
            std::string_view token, type;
            double x = 0, y = 0;
            if (line.Read(token) && line.ReadDouble(x) && line.ReadDouble(y) && line.Read(type)) {
                if (type.front() == 'H')
                    ++surface.holes;
                else if (type.front() == 'I')
                    ++surface.islands;
            }
        } else if (text.size() >= 2 && text[0] == 'S' && text[1] == 'E') {
            // The record is stored only here, so a surface still open at the end of the text
            // leaves no entry in the index.
            surface.last = n;
            features_.push_back(surface);
            inSurface = false;
        }
    }
}

} // namespace odb
