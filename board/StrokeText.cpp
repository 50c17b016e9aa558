/*
 * Lays text out as strokes of a built-in font, writes them as a vector text file and reads such a
 * file back as paths of line segments. One layout pass serves drawing and file: glyphs are decoded
 * pair by pair, and each vertex goes to the sink, the file text and the extents, as far as these
 * are wanted. The parser collects segments until a pen-up or the end of the strokes, then packs
 * them into a byte path. Loading parses first and then chains paths whose ends meet. Layout y runs
 * down and file y runs up, so writer and parser both change the sign.
 */
#include "board/StrokeText.h"

#include "base/NumericHelpers.h"
#include "base/Text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>

namespace {

struct GlyphRow {
    uint32_t codeUnit;
    const char* glyph;
};
constexpr GlyphRow kGlyphRows[] = {
#include "board/HersheyGlyphs.inc"
};
// Two extent characters and no strokes: J is 8 below R and Z is 8 above it, so the glyph draws
// nothing but still takes 16 units of width.
constexpr const char* kBlankGlyph = "JZ";

// Binary search, so the included rows must stay in ascending order of code unit; a row out of
// order could be missed.
const GlyphRow* FindRow(uint32_t codeUnit) {
    const auto* end = std::end(kGlyphRows);
    const auto* it = std::lower_bound(std::begin(kGlyphRows), end, codeUnit,
                                      [](const GlyphRow& r, uint32_t c) { return r.codeUnit < c; });
    return it != end && it->codeUnit == codeUnit ? it : nullptr;
}

} // namespace

const char* HersheyGlyph(uint32_t codeUnit) {
    if (codeUnit >= kGlyphTableSize)
        return nullptr;
    const GlyphRow* row = FindRow(codeUnit);
    // A gap in the rows gives the blank glyph, not null, so callers can tell a code unit without a
    // drawing from one beyond the table.
    return row != nullptr ? row->glyph : kBlankGlyph;
}

bool HersheyGlyphCovered(uint32_t codeUnit) {
    return FindRow(codeUnit) != nullptr;
}

int HersheyCoveredCount() {
    return static_cast<int>(std::size(kGlyphRows));
}

// ---- parameters and layout

VectorTextParams& CurrentVectorTextParams() {
    static VectorTextParams params;
    return params;
}

void MakeVectorTextParamsEven(VectorTextParams& p) {
    // Integer division drops the odd unit: 7 becomes 6 and -7 becomes -6. The letter spacing may
    // stay odd and is left alone.
    p.italic = p.italic / 2 * 2;
    p.width = p.width / 2 * 2;
    p.lineSpacing = p.lineSpacing / 2 * 2;
}

double ParseVectorTextFontSize(std::string_view text) {
    // strtod needs a terminated string, which a string_view does not promise. Unreadable text
    // gives 0 and is then raised to 1.0.
    const std::string s(text);
    double v = std::strtod(s.c_str(), nullptr);
    if (v <= 1.0)
        v = 1.0;
    if (v >= 1000.0)
        v = 1000.0;
    return v;
}

double VectorTextScale(double fontSize) {
    // Font size 5 gives 5 * 0.1 * 28 * 1.8362 = 25.7068, so 32 font units come to 32 * 25.7068 /
    // 10000, about 0.0823 inch.
    return fontSize * 0.1 * 28.0 * 1.8362;
}

namespace {

// State of one layout run. Either output may be null, and the extents are gathered all the same,
// so a run without both simply measures the text.
struct LayoutPass {
    const StrokeSink* sink;
    std::string* file;
    double scale;
    VectorTextLayout out;

    void Extend(double x, double y) {
        // valid also tells whether the box has begun, so it may be set only after this call has
        // used it.
        TakeIntoBox(!out.valid, x, y, out.xMin, out.xMax, out.yMin, out.yMax);
        out.valid = true;
    }
    // Appends one file vertex in inch with y turned upwards. At font size 5 the point (32, 32) is
    // written as X0.0823Y-0.0823.
    void Vertex(double x, double y) {
        *file += FormatText("X%.4fY%.4f\r\n", x * scale / 10000.0, -(y * scale) / 10000.0);
    }
    // Draws one glyph; false beyond the table. Returns its extents.
    bool DrawGlyph(uint32_t codeUnit, int32_t penX, int32_t penY, float xScale, float yScale, float shear,
                   int& left, int& right) {
        const char* g = HersheyGlyph(codeUnit);
        if (g == nullptr)
            return false;
        // Glyph characters are numbers counted from R, which is 82. The first two are the left and
        // right extents, the rest are x, y pairs.
        left = g[0] - 82;
        right = g[1] - 82;
        bool start = true;
        // Either character being the terminator ends the glyph, and the second is read only when
        // the first is not the terminator.
        for (const char* v = g + 2; v[0] != 0 && v[1] != 0; v += 2) {
            // A blank followed by R lifts the pen and is no vertex; the next pair begins a new
            // stroke.
            if (v[0] == ' ' && v[1] == 'R') {
                start = true;
                continue;
            }
            const float xc = float(v[0] - 82), yc = float(v[1] - 82);
            // The slant moves points sideways in proportion to their height. At italic 45 the
            // shear is 1, so a point 9 units above the glyph's zero line (yc = -9) moves 9 units
            // to the right before the width scaling.
            const float x = (shear != 0 ? xc - yc * shear : xc) * xScale + float(penX - left);
            const float y = yc * yScale + float(penY);
            if (start) {
                if (sink != nullptr && sink->moveTo)
                    sink->moveTo(int(x), int(y));
                Extend(x, y);
                if (file != nullptr) {
                    *file += "U\r\n";
                    Vertex(x, y);
                }
            }
            if (sink != nullptr && sink->lineTo)
                sink->lineTo(int(x), int(y));
            Extend(x, y);
            // start is still true for the first vertex, which was already written after the U
            // line, so the file does not get it twice.
            if (file != nullptr && !start)
                Vertex(x, y);
            start = false;
        }
        return true;
    }
};

} // namespace

VectorTextLayout LayoutVectorText(std::u16string_view text, const VectorTextParams& p, const StrokeSink* sink,
                                  std::string* file) {
    LayoutPass pass{sink, file, VectorTextScale(p.fontSize), {}};
    int32_t penX = 32, penY = 32;
    // At the default width of 100 the horizontal scale is 0.77; heights are not scaled by the
    // width.
    const float xScale = float(p.width) / 100.0f * 0.77f;
    const float shear = float(p.italic) / 45.0f;
    const double spacingTerm = p.spacing * 32.0 / 100.0;
    for (const char16_t c : text) {
        if (c == u'\n')
            continue;
        int left = 0, right = 0;
        // Stands for code units beyond the glyph table, which draw nothing but still move the pen.
        int32_t advance = 16;
        if (pass.DrawGlyph(c, penX, penY, xScale, 1.0f, shear, left, right))
            advance = int32_t((right - left + spacingTerm) * xScale);
        if (c == u'\r') {
            penX = 32;
            // The default line spacing of 8 gives 1.08 * 32 = 34.56 units, so the second line has
            // its pen at 66.56, cut to 66. The cut value is the start for the following line.
            penY = int32_t(penY + (p.lineSpacing / 100.0 + 1.0) * 32.0);
        } else {
            penX += advance;
        }
    }
    VectorTextLayout& out = pass.out;
    // A text of blanks lays out no vertex, and the inch sizes then stay 0.
    if (out.valid) {
        out.widthInch = (out.xMax - out.xMin) * pass.scale / 10000.0;
        out.heightInch = (out.yMax - out.yMin) * pass.scale / 10000.0;
    }
    return out;
}

std::string VectorTextFileContent(std::u16string_view text, const VectorTextParams& p,
                                  VectorTextLayout* layout) {
    std::string file = "MI\r\nTI\r\n";
    const VectorTextLayout l = LayoutVectorText(text, p, nullptr, &file);
    if (layout != nullptr)
        *layout = l;
    // The text and its parameters have to follow the strokes, because ParseText takes everything
    // from the first # on as parameter lines. Each UTF-16 unit fills exactly four hex digits, so A
    // is written as 0041 and the reader can split the line by fours.
    file += "#Text=";
    for (const char16_t c : text)
        file += FormatText("%04X", unsigned(c));
    file += "\r\n";
    file += FormatText("#VFIS.i=%i\r\n#VFIS.w=%i\r\n#VFIS.s=%i\r\n#VFIS.ls=%i\r\n#VFIS.fs=%f\r\n", p.italic,
                       p.width, p.spacing, p.lineSpacing, p.fontSize);
    file += "\r\n";
    return file;
}

bool WriteVectorTextFile(const std::string& fileName, std::u16string_view text, const VectorTextParams& p) {
    if (text.empty() || fileName.empty())
        return false;
    const std::string content = VectorTextFileContent(text, p, nullptr);
    // Binary mode keeps the CR LF pairs of the content as they are.
    std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
    if (!f)
        return false;
    f.write(content.data(), std::streamsize(content.size()));
    // Closing first flushes the buffer, so a write that fails at that point still shows in the
    // result.
    f.close();
    return !f.fail();
}

// ---- StrokeText

namespace {

// Stores the value little-endian on every host. The copy by bytes is needed because the doubles of
// a segment start at offset 2 and are not aligned.
void PutDouble(uint8_t* at, double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    if constexpr (std::endian::native == std::endian::big)
        bits = __builtin_bswap64(bits);
    std::memcpy(at, &bits, 8);
}

double GetDouble(const uint8_t* at) {
    uint64_t bits;
    std::memcpy(&bits, at, 8);
    if constexpr (std::endian::native == std::endian::big)
        bits = __builtin_bswap64(bits);
    return std::bit_cast<double>(bits);
}

// Lays out one 42-byte record: the kind in bytes 0 and 1, low byte first, then five doubles at 2,
// 10, 18, 26 and 34. The readers below use the same offsets, so a change here must be made there
// too.
void PutSegment(uint8_t* at, double x1, double y1, double x2, double y2, double length) {
    at[0] = uint8_t(kStrokeSegmentKind & 0xFF);
    at[1] = uint8_t(kStrokeSegmentKind >> 8);
    PutDouble(at + 2, x1);
    PutDouble(at + 10, y1);
    PutDouble(at + 18, x2);
    PutDouble(at + 26, y2);
    PutDouble(at + 34, length);
}

struct Point {
    double x, y;
};

// Needs at least one segment in the path, as LastPoint does; JoinPaths skips empty paths before
// calling either.
Point FirstPoint(const StrokePath& p) {
    return {GetDouble(p.items.data() + 2), GetDouble(p.items.data() + 10)};
}

Point LastPoint(const StrokePath& p) {
    const uint8_t* last = p.items.data() + p.items.size() - kStrokeSegmentBytes;
    return {GetDouble(last + 18), GetDouble(last + 26)};
}

// Compares squared distances, so the tolerance is the root of 1e-8, which is 1e-4. Invalid
// coordinates compare false and meet nothing.
bool Meets(Point a, Point b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy <= 1e-8;
}

// Turns the direction of travel: the segments change their order and each one swaps its ends.
// Lengths, item count and box stay valid as they are.
void Reverse(StrokePath& p) {
    std::vector<uint8_t> out(p.items.size());
    const size_t n = p.items.size() / kStrokeSegmentBytes;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = p.items.data() + i * kStrokeSegmentBytes;
        PutSegment(out.data() + (n - 1 - i) * kStrokeSegmentBytes, GetDouble(s + 18), GetDouble(s + 26),
                   GetDouble(s + 2), GetDouble(s + 10), GetDouble(s + 34));
    }
    p.items = std::move(out);
}

// Joins the bytes without looking at the geometry, so the caller must first turn the paths until
// the end of one meets the start of the other. The source is left empty.
void Append(StrokePath& to, StrokePath& from) {
    to.items.insert(to.items.end(), from.items.begin(), from.items.end());
    to.itemCount += from.itemCount;
    if (to.boundsSet && from.boundsSet) {
        to.xMin = std::min(to.xMin, from.xMin);
        to.yMin = std::min(to.yMin, from.yMin);
        to.xMax = std::max(to.xMax, from.xMax);
        to.yMax = std::max(to.yMax, from.yMax);
    } else {
        // A box from only one of the two paths would be too small for the joined one, so it is
        // marked as unknown.
        to.boundsSet = false;
    }
    from.items.clear();
    from.itemCount = 0;
}

// Path ends by grid cell of the join tolerance (1e-4 inch), so that a join looks only at paths
// whose ends lie near.
class EndIndex {
public:
    // Must not be smaller than the tolerance of Meets. Points at most one cell width apart lie in
    // the same or in neighbouring cells, for example 0.00019 in cell 1 and 0.00021 in cell 2,
    // which is why Near can stop at 3 x 3 cells.
    static constexpr double kCell = 1e-4;
    void Add(Point p, size_t path) { cells_[Key(Cell(p.x), Cell(p.y))].push_back(path); }
    // Every path with an end in the 3 x 3 cells around p (may repeat, may be stale).
    template <typename F> void Near(Point p, F&& f) const {
        const int64_t cx = Cell(p.x), cy = Cell(p.y);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const auto it = cells_.find(Key(cx + dx, cy + dy));
                if (it != cells_.end())
                    for (const size_t j : it->second)
                        f(j);
            }
    }

private:
    // Far or invalid coordinates share the outermost cell: the cell number and its neighbours stay
    // representable, and Near's callers compare the points themselves.
    static int64_t Cell(double v) {
        constexpr double kLimit = 1e15;
        const double c = std::floor(v / kCell);
        if (c >= -kLimit && c <= kLimit)
            return int64_t(c);
        // An invalid number fails both range tests and the test here, and so lands in the lowest
        // cell.
        return c > 0 ? int64_t(kLimit) : -int64_t(kLimit);
    }
    // Different cells may share a key. That only yields extra candidates, which the comparison of
    // the points sorts out.
    static uint64_t Key(int64_t x, int64_t y) { return uint64_t(x) * 0x9E3779B97F4A7C15ULL ^ uint64_t(y); }
    std::unordered_map<uint64_t, std::vector<size_t>> cells_;
};

} // namespace

// Starts from a copy of the process-wide parameters, so a value that the file does not name keeps
// its current setting.
StrokeText::StrokeText(std::string fileName)
    : fileName_(std::move(fileName)), params_(CurrentVectorTextParams()) {}

bool StrokeText::Load() {
    if (fileName_.empty() || !ParseFile())
        return false;
    JoinPaths();
    return true;
}

bool StrokeText::ParseFile() {
    std::ifstream f(fileName_, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream buffer;
    buffer << f.rdbuf();
    return ParseText(buffer.str());
}

void StrokeText::GetBounds(double& x1, double& x2, double& y1, double& y2) const {
    x1 = xMin_;
    x2 = xMax_;
    y1 = yMin_;
    y2 = yMax_;
}

// Hands out a pointer into the path's own bytes and takes no lock itself. Callers should hold
// LockPaths while they use it, since parsing or joining can move or free those bytes.
bool StrokeText::PathAt(int32_t index, VectorTextPath& out) const {
    if (index < 0 || index >= PathCount())
        return false;
    const StrokePath& p = paths_[size_t(index)];
    out.kind = p.mode;
    out.elementCount = p.itemCount;
    out.elements = p.items.data();
    out.closed = 0;
    return true;
}

void StrokeText::AddSegment(double x1, double y1, double x2, double y2) {
    Building& b = building_;
    // The box takes in both ends before the length is tested, so a dot that gives no segment still
    // widens the box of its path.
    for (const auto& [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
        const bool first = !b.boundsSet[0];
        TakeIntoBox(first, x, y, b.xMin, b.xMax, b.yMin, b.yMax);
        if (first)
            for (bool& s : b.boundsSet)
                s = true;
    }
    if (x1 == x2 && y1 == y2)
        return;
    b.segments.push_back({x1, y1, x2, y2, std::hypot(x2 - x1, y2 - y1)});
}

// Turns the collected segments into a packed path and starts afresh. Without segments no path is
// added, but the box is still reset so that it cannot leak into the next path.
void StrokeText::FlushPath() {
    Building& b = building_;
    if (!b.segments.empty()) {
        StrokePath p;
        p.mode = mode_;
        p.itemCount = int32_t(b.segments.size());
        p.items.resize(b.segments.size() * kStrokeSegmentBytes);
        for (size_t i = 0; i < b.segments.size(); ++i) {
            const Segment& s = b.segments[i];
            PutSegment(p.items.data() + i * kStrokeSegmentBytes, s.x1, s.y1, s.x2, s.y2, s.length);
        }
        if (b.boundsSet[0]) {
            p.boundsSet = true;
            p.xMin = b.xMin;
            p.yMin = b.yMin;
            p.xMax = b.xMax;
            p.yMax = b.yMax;
        }
        // The bytes are packed before the lock is taken, which is held just for the change of the
        // list.
        std::lock_guard guard(lock_);
        paths_.push_back(std::move(p));
    }
    b = Building{};
}

void StrokeText::ParseParameterLine(std::string_view line) {
    if (line.size() <= 5 || line[0] != '#')
        return;
    const auto startsWith = [&](std::string_view key) {
        if (line.size() < key.size())
            return false;
        for (size_t i = 0; i < key.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) !=
                std::tolower(static_cast<unsigned char>(key[i])))
                return false;
        return true;
    };
    const auto number = [&](size_t from) { return std::string(line.substr(from)); };
    if (startsWith("#Text=")) {
        text_.clear();
        // The key takes 6 characters and a code unit 4, so the shortest line with content has 10.
        // #Text=00410042 has 14 characters, gives n = 2 and reads as AB.
        if (line.size() > 9) {
            const size_t n = (line.size() - 6) / 4;
            for (size_t i = 0; i < n; ++i) {
                unsigned v = 0;
                bool ok = true;
                for (size_t k = 0; k < 4 && ok; ++k) {
                    const char c = line[6 + i * 4 + k];
                    if (!std::isxdigit(static_cast<unsigned char>(c)))
                        ok = false;
                    else
                        v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c))
                                                  ? c - '0'
                                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
                }
                // A character that is not a hex digit ends the text; the units read before it are
                // kept.
                if (!ok)
                    break;
                text_.push_back(char16_t(v));
            }
        }
    } else if (startsWith("#VFIS.i=") && line.size() > 7) {
        // The key is 8 characters long, so a line that ends after it passes an empty string and
        // reads as 0. Values are taken as written, without the dialog's limits.
        params_.italic = std::atoi(number(8).c_str());
    } else if (startsWith("#VFIS.w=") && line.size() > 7) {
        params_.width = std::atoi(number(8).c_str());
    } else if (startsWith("#VFIS.s=") && line.size() > 7) {
        params_.spacing = std::atoi(number(8).c_str());
    } else if (startsWith("#VFIS.ls=") && line.size() >= 9) {
        params_.lineSpacing = std::atoi(number(9).c_str());
    } else if (startsWith("#VFIS.fs=")) {
        params_.fontSize = std::strtod(number(9).c_str(), nullptr);
    }
}

// X and Y set the current point, and the line feed makes a vertex of it. A line with one
// coordinate keeps the other from before. The path list is not cleared, so a second call adds to
// it, and after an error the paths read so far remain.
bool StrokeText::ParseText(std::string_view text) {
    mode_ = 1;
    xSet_ = ySet_ = false;
    xMin_ = xMax_ = yMin_ = yMax_ = 0;
    building_ = Building{};
    bool penDown = false;
    int numbers = 0;
    Point prev{0, 0}, cur{0, 0};
    bool error = false;
    size_t i = 0;
    const auto readNumber = [&](double& v) {
        size_t n = 0;
        while (i + n < text.size() && n < 31) {
            const char c = text[i + n];
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
                break;
            ++n;
        }
        // The loop stops at 31 characters, so a run that long is refused as a whole instead of
        // being cut short.
        if (n == 0 || n >= 31)
            return false;
        // As strtod reads it: a leading '+' allowed, nothing readable gives 0.
        const char* first = text.data() + i;
        const char* last = first + n;
        if (first != last && *first == '+')
            ++first;
        v = 0;
        std::from_chars(first, last, v);
        i += n;
        return true;
    };
    // X and Y have separate flags because a line may carry just one of them; the first value sets
    // both limits.
    const auto extend = [](bool& set, double& lo, double& hi, double v) {
        if (!set) {
            lo = hi = v;
            set = true;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    while (i < text.size() && !error) {
        const char c = text[i++];
        double v = 0;
        switch (c) {
        case 'X':
            if (!readNumber(v)) {
                error = true;
                break;
            }
            cur.x = v;
            extend(xSet_, xMin_, xMax_, v);
            ++numbers;
            break;
        case 'Y':
            if (!readNumber(v)) {
                error = true;
                break;
            }
            cur.y = -v;
            extend(ySet_, yMin_, yMax_, -v);
            ++numbers;
            break;
        case '\n':
            // Lines without a coordinate, such as U or TI, make no vertex. The first vertex after
            // a pen-up only places the pen, and each later one adds a segment from prev.
            if (numbers > 0) {
                if (penDown)
                    AddSegment(prev.x, prev.y, cur.x, cur.y);
                else
                    penDown = true;
                prev = cur;
                numbers = 0;
            }
            break;
        case 'U':
            // The path is closed off before the pen goes up, so the next vertex cannot be tied to
            // the old stroke.
            FlushPath();
            penDown = false;
            break;
        case 'M':
            if (i < text.size() && (text[i] == 'M' || text[i] == 'I'))
                ++i;
            else
                error = true;
            break;
        case 'T':
            // The mode is stored with a path when it is flushed, and JoinPaths chains only paths
            // of equal mode.
            if (i < text.size() && text[i] == 'I')
                mode_ = 1;
            else if (i < text.size() && text[i] == 'C')
                mode_ = 2;
            else
                error = true;
            ++i;
            break;
        case '#': {
            // Steps back one character so that the first line keeps its #. Splitting at CR and at
            // LF gives an empty piece between them, which ParseParameterLine ignores.
            std::string_view rest = text.substr(i - 1);
            while (!rest.empty()) {
                const size_t end = rest.find_first_of("\r\n");
                ParseParameterLine(rest.substr(0, end));
                if (end == std::string_view::npos)
                    break;
                rest.remove_prefix(end + 1);
            }
            i = text.size();
            break;
        }
        default:
            break;
        }
    }
    // The last stroke has no U after it, so it is flushed here.
    FlushPath();
    return !error && !paths_.empty();
}

// Goes through the list in order and lets each path take in later ones until none meets its ends.
// Every round retires one path, so the inner loop ends. The lock is held throughout, as paths are
// rewritten in place.
bool StrokeText::JoinPaths() {
    std::lock_guard guard(lock_);
    std::vector<StrokePath>& list = paths_;
    std::vector<bool> alive(list.size(), true);
    EndIndex index;
    for (size_t j = 0; j < list.size(); ++j) {
        if (list[j].itemCount <= 0)
            continue;
        index.Add(FirstPoint(list[j]), j);
        index.Add(LastPoint(list[j]), j);
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (!alive[i] || list[i].itemCount <= 0)
            continue;
        for (;;) {
            StrokePath& a = list[i];
            const Point si = FirstPoint(a), ei = LastPoint(a);
            // The first later path, in list order, of the same mode with an end on one of ours.
            size_t best = list.size();
            const auto consider = [&](size_t j) {
                // Near returns candidates in grid order, with repeats and with paths already
                // taken. Keeping the lowest index makes the outcome depend on list order alone.
                if (j <= i || j >= best || !alive[j] || list[j].mode != a.mode || list[j].itemCount <= 0)
                    return;
                const Point sj = FirstPoint(list[j]), ej = LastPoint(list[j]);
                if (Meets(si, sj) || Meets(si, ej) || Meets(ei, sj) || Meets(ei, ej))
                    best = j;
            };
            index.Near(si, consider);
            index.Near(ei, consider);
            if (best == list.size())
                break;
            StrokePath& b = list[best];
            const Point sj = FirstPoint(b), ej = LastPoint(b);
            // Turns the two paths so that the end of a meets the start of b. With a from (0,0) to
            // (1,0) and b from (0,0) to (0,1), a is reversed and the result runs from (1,0) over
            // (0,0) to (0,1).
            if (Meets(si, sj)) {
                Reverse(a);
            } else if (Meets(si, ej)) {
                Reverse(a);
                Reverse(b);
            } else if (Meets(ei, sj)) {
            } else {
                Reverse(b);
            }
            Append(a, b);
            alive[best] = false;
            // The joined path's new ends.
            index.Add(FirstPoint(a), i);
            index.Add(LastPoint(a), i);
        }
    }
    // Drops the emptied paths while the remaining ones keep their order.
    std::vector<StrokePath> kept;
    kept.reserve(list.size());
    for (size_t j = 0; j < list.size(); ++j)
        if (alive[j])
            kept.push_back(std::move(list[j]));
    list = std::move(kept);
    return !list.empty();
}

void InstallStrokeTextFactory() {
    // The factory only builds the object; the file is not read until Load is called.
    CreateLayerVectorTextHook = [](const std::string& fileName) -> std::unique_ptr<LayerVectorText> {
        return std::make_unique<StrokeText>(fileName);
    };
}
