/*
 * Turns a text export made of starred sections into Gerber layer files and one drill file.
 * ParseCamFile loads the text and ParseCamText runs the readers in a fixed order: layers, pads,
 * pad shapes, apertures, drill tools, drill paths, graphics; WriteGerberLayer then composes and
 * writes the results. The readers share exportText_ as source and pointStore_ as number buffer.
 * The text of the selected layer lives in currentBody_ and moves to layerBodies_ when another
 * layer is selected. Apertures and tools that are refused are remembered by number, so that what
 * would be drawn or drilled with them is dropped too.
 */
#include "import/cam350/Cam350Conversion.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "base/WorkPaths.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>

// The position in this table is the shape number that ReadShapeOrWord returns and
// TranslateAperture switches on, so moving an entry means changing its case. Matching is by prefix
// in table order; a new name that begins with an existing one would have to stand before it.
const std::array<std::string_view, kApertureShapeCount> ApertureShapeNames = {
    "Oblong",        "Rectangle Rnd", "Rectangle Sq", "Round",          "Square",      "Custom",
    "Target",        "Donut Rnd",     "Triangle",     "Thermal Simple", "Thermal Rnd", "Rectangle Cham",
    "Donut Sq",      "Octagon Reg",   "Bullet",       "Diamond",        "Ellipse",     "Hexagon Reg",
    "Hexagon Horiz", "Hexagon Vert",  "Moire"};

// MatchGraphicKeyword takes the first entry that the line begins with, so no entry may be the
// beginning of a later one.
const std::array<std::string_view, kGraphicKeywordCount> GraphicKeywords = {
    "LINE", "ARC", "APERID", "LAYER", "WIDTH", "FILL", "GR_ID", "POLYGON", "POLYTYPE", "CIRC"};

namespace {

// Positions in GraphicKeywords, in the same order: the index found there is kept in
// ElementState::kind and compared with these values. Because kLine is 0, "no element" has to be
// -1.
enum Keyword { kLine, kArc, kAperid, kLayer, kWidth, kFill, kGrId, kPolygon, kPolytype, kCirc };

// SplitLines cuts longer lines here; the rest of such a line is lost, not carried to the next one.
constexpr size_t kLineLimit = 511;
// TakeToken stops after this many characters and leaves the rest of a longer token at the read
// position.
constexpr size_t kTokenLimit = 62;
// More rings than any drawing needs; a larger count is a damaged export.
constexpr int64_t kMoireRingLimit = 100;
// The export is read whole; a larger file is not an export.
constexpr int64_t kExportSizeLimit = int64_t(1) << 30;

// The cast matters where char is signed: without it a byte such as 0xE9 would be negative and
// count as a blank. Control characters and NUL do count as blanks.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) < 33;
}

// May leave pos at text.size(), so a caller has to test it before it indexes the text.
void SkipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
}

// The size test has to come first, because the comparison reads word.size() characters from both
// texts.
bool StartsWithNoCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && MemEqualNoCase(text.data(), word.data(), int64_t(word.size()));
}

// Lines at CR LF, CR or LF, each cut at its first NUL and at 511 characters.
std::vector<std::string> SplitLines(std::string_view text) {
    // An empty text still gives one empty line, so the result has a first element whatever the
    // input.
    std::vector<std::string> lines;
    size_t i = 0;
    while (i <= text.size()) {
        size_t e = i;
        while (e < text.size() && text[e] != '\r' && text[e] != '\n')
            ++e;
        std::string_view line = text.substr(i, e - i);
        // Without a NUL, find returns npos and the minimum is the 511 limit.
        line = line.substr(0, std::min(line.find('\0'), kLineLimit));
        lines.emplace_back(line);
        if (e >= text.size())
            break;
        // CR LF is one break: for "a", CR LF, CR LF, "b" the start goes 0, 3, 5 and the lines are
        // "a", "" and "b".
        i = e + (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n' ? 2 : 1);
        // A break at the very end of the text starts no further empty line.
        if (i == text.size())
            break;
    }
    return lines;
}

// The content of the first start..end section after `from`, and where its span begins and ends.
struct Section {
    // A view into the searched text. It is no longer valid once that text is changed, so a reader
    // that erases the section copies the content first.
    std::string_view content;
    // The span includes both markers, and its offsets count from the start of the whole text, not
    // from `from`. Passing spanEnd as the next `from` therefore walks from block to block.
    size_t spanStart = 0, spanEnd = 0;
};
std::optional<Section> FindSection(std::string_view text, std::string_view start, std::string_view end,
                                   size_t from = 0) {
    // A start behind the end becomes an empty search; substr would throw otherwise.
    const std::string_view rest = text.substr(std::min(from, text.size()));
    size_t at = 0, n = 0;
    if (!FindMarkerPair(rest, start, end, &at, &n))
        return std::nullopt;
    Section s;
    s.spanStart = from + at;
    s.spanEnd = from + at + n;
    // The found length n covers both markers. With "*CAP" (4), "*END_CAP" (8) and n = 30 the
    // content is 18 characters, starting 4 behind spanStart.
    s.content = text.substr(s.spanStart + start.size(), n - start.size() - end.size());
    return s;
}

// A section that counts as present: content other than line breaks (markers on lines of their
// own with nothing between them make an empty section).
std::optional<std::string_view> SectionContent(std::string_view text, std::string_view start,
                                               std::string_view end) {
    const auto s = FindSection(text, start, end);
    if (!s || s->content.find_first_not_of("\r\n") == std::string_view::npos)
        return std::nullopt;
    return s->content;
}

// Takes the markers out too. Offsets behind the section shift and views into the text become
// invalid.
void EraseSection(std::string& text, const Section& s) {
    text.erase(s.spanStart, s.spanEnd - s.spanStart);
}

// Converting a double outside the range of int is undefined, so the limits are tested before the
// cast. NaN fails the first comparison and is told apart by v != v: NaN gives 0, -1e12 gives
// INT_MIN and 1e12 gives INT_MAX.
int ClampToInt(double v) {
    if (!(v > double(INT_MIN)))
        return v != v ? 0 : INT_MIN;
    return v >= double(INT_MAX) ? INT_MAX : int(v);
}

// x rounded half up to an integer.
int RoundHalfUp(double x) {
    // 2.5 becomes 3 and -2.5 becomes -2, where std::round would give -3.
    return ClampToInt(std::floor(x + 0.5));
}

// Takes degrees, the unit the rotations in the macros are written in.
double Sin(double degrees) {
    return std::sin(degrees * std::numbers::pi / 180.0);
}
double Cos(double degrees) {
    return std::cos(degrees * std::numbers::pi / 180.0);
}

// Compares exactly: 90.001, or a full turn given as 360, is no quarter turn here and takes the
// macro path, which works for other angles as well. With withOddQuarters false, just 0 and 180
// pass, the turns that leave width and height in place.
bool IsQuarterTurn(double a, bool withOddQuarters) {
    const double m = std::fabs(a);
    return m == 0 || m == 180 || (withOddQuarters && (m == 90 || m == 270));
}

// Uses the macro by name, so the text that defines the macro has to come earlier in the file; the
// callers that build one put it in front.
std::string AddMacroAperture(int n, const std::string& name) {
    return FormatText("%%ADD%i%s*%%", n, name.c_str());
}

// An outline of 4 sides needs 5 points, the last one repeating the first. The corners are written
// unrotated and the final parameter turns them about the origin.
std::string RotatedRectangleMacro(const std::string& name, double width, double height, double a) {
    const double w = width / 2, h = height / 2;
    return FormatText("%%AM%s*\r\n4,1,%i,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f*\r\n%%",
                      name.c_str(), 4, -w, -h, w, -h, w, h, -w, h, -w, -h, a);
}

std::string OvalMacro(int n, double w, double h, double a, std::string& name) {
    // The macro is a line as thick as the short side with a round cap at both ends, so the
    // distance between the cap centres is l - s.
    const double l = std::max(w, h), s = std::min(w, h);
    name =
        FormatText("OVAL_VkCNC%i_%ix%i_a%i", n, RoundHalfUp(1000 * l), RoundHalfUp(1000 * s), RoundHalfUp(a));
    // Points along the long side; a tall shape has it on the y axis, hence the extra 90 degrees.
    // For 0.2 x 0.1 inch at 45 degrees theta is 225 and the half distance 0.05, so c and d are
    // both -0.03536 and the caps sit at plus and minus that point.
    const double theta = h > w ? a + 270 : a + 180;
    const double c = 0.5 * (l - s) * Cos(theta), d = 0.5 * (l - s) * Sin(theta);
    return FormatText("%%AM%s*\r\n1,1,%.5f,%.5f,%.5f*\r\n20,1,%.5f,%.5f,%.5f,%.5f,%.5f,0.0000*\r\n1,1,%.5f,%."
                      "5f,%.5f*\r\n%%",
                      name.c_str(), s, -c, -d, s, -c, -d, c, d, s, c, d);
}

// Walks x from -A to A for the upper half and mirrors the points back for the lower one. The width
// must not be 0, since the formula divides by A squared; TranslateAperture refuses that case
// beforehand.
std::string EllipseMacro(const std::string& name, double w, double h, double a) {
    const double A = w / 2, B = h / 2;
    // A width below 0.098 inch gives a step below 0.001, which is doubled, so small ellipses get
    // about half as many points.
    double step = w / 98;
    if (step < 0.001)
        step *= 2;
    std::vector<std::pair<double, double>> points;
    // The count test ends the loop even if x hardly advances. The constant slightly above 1 keeps
    // the root from going negative when rounding carries x to the very edge.
    if (A >= 0)
        for (double x = -A; points.size() <= 100 && x <= A; x += step)
            points.emplace_back(x, B * std::sqrt(1.0000000001 - x * x / (A * A)));
    const int m = int(points.size());
    points.emplace_back(A, 0.0);
    // The point count excludes the start point: m + 1 points above, one at the right edge, m
    // mirrored and the closing one make 2m + 3, so 2m + 2 is announced. Changing one of the loops
    // below means changing this number.
    std::string text = FormatText("%%AM%s*\r\n4,1,%i,", name.c_str(), 2 * m + 2);
    for (int k = 0; k <= m; ++k)
        text += FormatText("%.5f,%.5f,", points[k].first, points[k].second);
    text += FormatText("%.5f,%.5f,", A, -0.0);
    for (int k = m - 1; k >= 0; --k)
        text += FormatText("%.5f,%.5f,", points[k].first, -points[k].second);
    text += FormatText("%.5f,%.5f,", points[0].first, points[0].second);
    text += FormatText("%.5f*\r\n%%\r\n", a);
    return text;
}

std::string HexagonMacro(const std::string& name, bool vertical, double w, double h, double c, double a) {
    using P = std::pair<double, double>;
    // Seven points for six sides, the last repeating the first. c is the distance of the cut
    // corner from the end of the long axis; beyond half of that axis the points would cross, which
    // the caller prevents with CutCorner.
    const std::array<P, 7> pts =
        vertical
            ? std::array<P, 7>{P{0, -h / 2},        P{-w / 2, c - h / 2}, P{-w / 2, h / 2 - c}, P{0, h / 2},
                               P{w / 2, h / 2 - c}, P{w / 2, c - h / 2},  P{0, -h / 2}}
            : std::array<P, 7>{P{-w / 2, 0},        P{c - w / 2, -h / 2}, P{w / 2 - c, -h / 2}, P{w / 2, 0},
                               P{w / 2 - c, h / 2}, P{c - w / 2, h / 2},  P{-w / 2, 0}};
    std::string text = FormatText("%%AM%s*\r\n4,1,%i", name.c_str(), 6);
    for (const P& p : pts)
        text += FormatText(",%.5f,%.5f", p.first, p.second);
    text += FormatText(",%.5f*\r\n%%\r\n", a);
    return text;
}

std::string MoireMacro(const std::string& name, double rw, double rg, int64_t n, double lw, double le,
                       double a) {
    std::string text = FormatText("%%AM%s*\r\n", name.c_str());
    if (n > kMoireRingLimit) {
        LogPrintf("CAM350: moire '%s' with %lld rings cut to %lld\n", name.c_str(), static_cast<long long>(n),
                  static_cast<long long>(kMoireRingLimit));
        n = kMoireRingLimit;
    }
    // Outermost ring first: a dark disc followed by a clear one leaves a ring, and the clear disc
    // would wipe out smaller rings drawn before it. With rw = rg = 0.01 and n = 2 the diameters
    // are 0.08 dark, 0.06 clear, 0.04 dark, 0.02 clear. A count of 0 or less leaves just the
    // cross.
    for (int64_t k = n; k >= 1; --k) {
        const double r = double(k) * (rw + rg);
        text += FormatText("1,1,%.5f,0.0000,0.0000*\r\n", 2 * r);
        text += FormatText("1,0,%.5f,0.0000,0.0000*\r\n", 2 * (r - rw));
    }
    // The two bars of the cross come after the rings, so that the clear discs do not cut them.
    text += FormatText("21,1,%.5f,%.5f,0.0000,0.0000,%.5f*\r\n", le, lw, a + 90);
    text += FormatText("21,1,%.5f,%.5f,0.0000,0.0000,%.5f*\r\n", le, lw, a);
    text += "%\r\n";
    return text;
}

constexpr std::string_view kHeader =
    "G04 VkCNC *\r\n%FSLAX34Y34*%\r\n%MOIN*%\r\n%SFA1.000B1.000*%\r\n%MIA0B0*%\r\n"
    "%IPPOS*%\r\n%LPD*%\r\nG75*\r\n";

// The rounded rectangle draws two crossed bars and then reuses $1 to $5 as work variables for the
// four corner circles, so its statements cannot be reordered: $4 is the angle until the bars are
// drawn, and $5 the sine until $4 has been computed from it. Sine and cosine are parameters
// because macro arithmetic has no trigonometric functions.
constexpr std::string_view kParametricMacros =
    "%AMRECT_ROUND_VkCNC*0  Round-cornered rectangle *\r\n"
    "0 PARAMS: <width>,<height>,<corner diameter>,<angle>,<sine>,<cosine>*\r\n"
    "21,1,$1-$3,$2,0,0,$4*21,1,$1,$2-$3,0,0,$4*$1=$1-$3*$2=$2-$3*$1=$1/2*$2=$2/2*\r\n"
    "$4=$1X$5*$5=$2X$5*$1=$1X$6*$2=$2X$6*1,1,$3,$1-$5,$4+$2*1,1,$3,$1+$5,$4-$2*\r\n"
    "$4=0-$4*$1=0-$1*1,1,$3,$1-$5,$4+$2*1,1,$3,$1+$5,$4-$2*%\r\n"
    "%AMRECT_CHAM_VkCNC*0  Cham rectangle *\r\n"
    "0 PARAMS: <width>,<height>,<corner size>,<angle>*\r\n"
    "4,1,8,-$1/2,$2/2-$3,-$1/2+$3,$2/2,$1/2-$3,$2/2,$1/2,$2/2-$3,$1/2,-$2/2+$3,$1/2-$3,-$2/2,-$1/2+$3,-$2/2,"
    "-$1/2,-$2/2+$3,-$1/2,$2/2-$3,$4*%\r\n"
    "%AMTARGET_VkCNC*0  Round-cornered rectangle *\r\n"
    "0 PARAMS: <diameter>,<angle>*\r\n"
    "1,1,$1/2,0.0000,0.0000*\r\n"
    "1,0,$1/2-$1/6,0.0000,0.0000*\r\n"
    "21,1,$1,$1/12,0.0000,0.0000,$2+0.0*\r\n"
    "21,1,$1,$1/12,0.0000,0.0000,$2+90.0*%\r\n"
    "%AMDONUT_SQUARE_VkCNC*0  Donut Square *\r\n"
    "0 PARAMS: <out-size>,<in-size>,<angle>*\r\n"
    "21,1,$1,$1,0.0000,0.0000,$3*\r\n"
    "21,0,$2,$2,0.0000,0.0000,$3*%\r\n"
    "%AMDONUT_ROUND_VkCNC*0  Donut Round *\r\n"
    "0 PARAMS: <out-diameter>,<in-diameter>*\r\n"
    "1,1,$1,0.0000,0.0000*\r\n"
    "1,0,$2,0.0000,0.0000*%\r\n"
    "%AMTRIANGLE_VkCNC*0  Triangle *\r\n"
    "0 PARAMS: <base>,<height>,<angle>*\r\n"
    "4,1,3,-$1/2,-$2/2,+$1/2,-$2/2,0.0000,+$2/2,-$1/2,-$2/2,$3*%\r\n"
    "%AMTHERMAL_SIMPLE_VkCNC*0  Thermal Simple *\r\n"
    "0 PARAMS: <out-diameter>,<in-diameter>,<s-angle>,<angle>*\r\n"
    "7,0.0000,0.0000,$1,$2,($1-$2)/2,$3*%\r\n";

// Built on the first call and shared from then on, since the text does not depend on the export.
const std::string& ThermalRoundMacros() {
    static const std::string text = [] {
        std::string t;
        // One macro for each number of gaps from 2 to 9, with that number at the end of its name;
        // the Thermal Rnd aperture picks one by name.
        for (int k = 2; k <= 9; ++k) {
            t += FormatText("%%AMTHERMAL_ROUND_VkCNC%i*0  Thermal Round *\r\n", k);
            t += "0 PARAMS: <out-diameter>,<in-diameter>,<s-angle>,<angle>,<gap>*\r\n";
            t += "1,1,$1,0.0000,0.0000*\r\n1,0,$2,0.0000,0.0000*\r\n";
            double angle = 0;
            for (int s = 0; s < k; ++s) {
                // Clears a gap from the centre to 0.010 beyond the outer radius, so that no sliver
                // stays at the rim. With k = 4 the gaps stand at 0, 90, 180 and 270 degrees plus
                // the two angles of the aperture.
                t += FormatText("20,0,$5,$1/2+0.010,0.0000,0.0000,0.0000,$3+%.5f+$4*\r\n", angle);
                angle += 360.0 / k;
            }
            t += "%\r\n";
        }
        return t;
    }();
    return text;
}

// The number-line and keyword rules shared by graphics blocks and pad shapes.
struct ElementState {
    // The keyword of the element being read, or -1 for none.
    int kind = -1;
    // announced is how many numbers the element should have and read how many have come; the
    // element is complete when they are equal. lastCount is the count as written in the export, in
    // points for lines and polygons.
    int64_t announced = 0, read = 0, lastCount = 0;

    // A number line begins with a blank. Without an element that expects numbers such a line is
    // not taken as data and goes through the keyword test instead.
    bool NumberLine(std::string_view line) const {
        return !line.empty() && line[0] == ' ' && kind >= 0 && announced > 0;
    }
    // Stores tokens from pos on until the announced count; the store grows with what is read.
    void ReadNumbers(std::string_view line, size_t pos, std::vector<double>& store) {
        SkipBlanks(line, pos);
        while (read < announced && pos < line.size()) {
            double v = 0;
            if (!ReadFloatToken(line, pos, v))
                break;
            // Overwrites from the front and does not shrink the store, so numbers of an earlier,
            // longer element can remain behind the current ones. Users must go by the counts, not
            // by the size of the store.
            if (size_t(read) < store.size())
                store[size_t(read)] = v;
            else
                store.push_back(v);
            ++read;
        }
    }
    // Restarts the count, so the next numbers go to the front of the store.
    void Announce(int64_t count) {
        announced = count;
        read = 0;
    }
};

} // namespace

// ---- tokens -------------------------------------------------------------------------------------

namespace {
// Returns the position behind the token and leaves pos alone, so a caller can still refuse the
// token without having moved.
template <typename Accept>
size_t TakeToken(std::string_view text, size_t pos, Accept accept, std::string& token) {
    token.clear();
    while (pos < text.size() && token.size() < kTokenLimit && accept(text[pos]))
        token += text[pos++];
    return pos;
}
} // namespace

// Does not skip leading blanks, so pos must stand on the number; blanks behind it are passed over,
// ready for the next field. On failure pos and value keep what they had.
bool ReadIntToken(std::string_view text, size_t& pos, int64_t& value) {
    std::string token;
    const size_t end = TakeToken(
        text, pos, [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }, token);
    if (token.empty())
        return false;
    const long long v = std::strtoll(token.c_str(), nullptr, 10);
    // Keeps later casts to int and doublings in int64_t in range, whatever the export says.
    value = std::clamp<long long>(v, INT_MIN, INT_MAX);
    pos = end;
    SkipBlanks(text, pos);
    return true;
}

// Takes what strtod accepts, NaN and infinity included; callers either test the result or use
// ReadFloatToken.
bool ReadNumberToken(std::string_view text, size_t& pos, double& value) {
    // Letters too: an exponent, "nan" or "inf" is part of the number; strtod says where it ends.
    std::string token;
    TakeToken(
        text, pos,
        [](char c) {
            return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z');
        },
        token);
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end == token.c_str())
        return false;
    value = v;
    // Moves by what strtod used, not by the collected token: in "25mm" the value is 25 and pos
    // stops at the "m".
    pos += size_t(end - token.c_str());
    SkipBlanks(text, pos);
    return true;
}

// Works on a copy of the position, so a number that is not finite is refused without being
// consumed.
bool ReadFloatToken(std::string_view text, size_t& pos, double& value) {
    size_t at = pos;
    double v = 0;
    if (!ReadNumberToken(text, at, v) || !std::isfinite(v))
        return false;
    value = v;
    pos = at;
    return true;
}

// Shape names contain blanks, so they are tried first as whole texts; anything else is read as one
// word up to the next blank, with shapeIndex -1. Returns false if there is neither, with word
// empty. ReadLayers uses it for layer names as well.
bool ReadShapeOrWord(std::string_view text, size_t& pos, int& shapeIndex, std::string& word, int maxLength) {
    const std::string_view at = text.substr(std::min(pos, text.size()));
    for (int i = 0; i < kApertureShapeCount; ++i)
        if (StartsWithNoCase(at, ApertureShapeNames[i])) {
            shapeIndex = i;
            word = ApertureShapeNames[i];
            pos += word.size();
            SkipBlanks(text, pos);
            return true;
        }
    word.clear();
    shapeIndex = -1;
    if (at.empty() || at[0] == ' ' || maxLength < 1)
        return false;
    const size_t n = std::min<size_t>({at.find(' '), at.size(), size_t(maxLength)});
    word = at.substr(0, n);
    pos += n;
    SkipBlanks(text, pos);
    return true;
}

namespace {
// Position right behind the key, or npos.
size_t KeyEnd(std::string_view text, std::string_view key) {
    // A negative result means not found and is turned into npos, so callers test for one value.
    const int32_t e = FindTextEnd(text, key, false);
    return e < 0 ? std::string_view::npos : size_t(e);
}
} // namespace

bool FindKeyFloat(std::string_view text, std::string_view key, double& value) {
    size_t pos = KeyEnd(text, key);
    return pos != std::string_view::npos && ReadFloatToken(text, pos, value);
}

bool FindKeyInt(std::string_view text, std::string_view key, int64_t& value) {
    size_t pos = KeyEnd(text, key);
    return pos != std::string_view::npos && ReadIntToken(text, pos, value);
}

// The word ends at the first blank or after `maximum` characters; a key directly followed by a
// blank gives an empty word and false.
bool FindKeyWord(std::string_view text, std::string_view key, std::string& word, size_t maximum) {
    const size_t pos = KeyEnd(text, key);
    if (pos == std::string_view::npos)
        return false;
    const std::string_view rest = text.substr(pos);
    word = rest.substr(0, std::min({rest.find(' '), rest.size(), maximum}));
    return !word.empty();
}

// The length reported includes the blanks behind the keyword, so it is the position of the first
// field.
int MatchGraphicKeyword(std::string_view text, size_t* length) {
    for (int i = 0; i < kGraphicKeywordCount; ++i)
        if (StartsWithNoCase(text, GraphicKeywords[i])) {
            size_t pos = GraphicKeywords[i].size();
            SkipBlanks(text, pos);
            if (length != nullptr)
                *length = pos;
            return i;
        }
    return -1;
}

// The first 24 indexes go through a table that puts 70 to 73 in between; after that the codes run
// on in two stretches. Index 0 gives 10, 10 gives 70, 12 gives 20, 24 gives 30, 63 gives 69 and 64
// gives 74. Negative indexes pass through unchanged, and the last line avoids an overflow near
// INT_MAX.
int DCodeOfApertureIndex(int index) {
    static constexpr std::array<int, 24> kFirst = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 70, 71,
                                                   20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 72, 73};
    if (index < 0)
        return index;
    if (index < 24)
        return kFirst[size_t(index)];
    if (index < 64)
        return index + 6; // 24 -> 30 .. 63 -> 69
    return index > INT_MAX - 10 ? INT_MAX : index + 10;
}

// The one place where lengths of the export become inches: 12,700,000 gives 12.7 / 25.4 * 2 = 1
// inch.
double CamInch(double value) {
    return value / 1000000.0 / 25.4 * 2;
}

// Ten-thousandths of an inch, rounded half up, to match the format in kHeader: 12,700,000 gives
// 10000.
double CamGerberUnits(double value) {
    return std::floor(CamInch(value) * 10000.0 + 0.5);
}

// ---- apertures ----------------------------------------------------------------------------------

std::string CamSizeProblem(std::string_view key, double inch) {
    // An empty result means the size can be used. Zero is accepted; NaN fails the comparisons and
    // gets its own wording below.
    if (std::isfinite(inch) && inch >= 0 && inch <= kCamMaxSizeInch)
        return {};
    if (std::isnan(inch))
        return FormatText("%.*s is not a number", static_cast<int>(key.size()), key.data());
    return FormatText("%.*s is %g inch, %s", static_cast<int>(key.size()), key.data(), inch,
                      inch < 0 ? "below 0" : "beyond any board");
}

namespace {

// Walks the element lines of a block (its first line is its name): number lines fill the element
// being read; a keyword line first hands the element that is complete to `complete`, then starts the
// next one with `keyword`, which returns false to stop the walk.
template <typename Complete, typename Keyword>
bool WalkElements(const std::vector<std::string>& lines, ElementState& e, std::vector<double>& store,
                  Complete complete, Keyword keyword) {
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (e.NumberLine(line)) {
            e.ReadNumbers(line, 0, store);
            continue;
        }
        // Equal counts also hold before the first element, so `complete` is called with kind -1
        // too and must ignore it. An element short of numbers is not handed over; the next keyword
        // replaces it.
        if (e.read == e.announced) {
            complete();
            e.kind = -1;
        }
        size_t pos = 0;
        const int k = MatchGraphicKeyword(line, &pos);
        if (k < 0)
            continue;
        e.kind = k;
        // Runs after the previous element was handed over, so a new width, fill, aperture or layer
        // does not affect an element that came before it.
        if (!keyword(k, line, pos))
            return false;
    }
    return true;
}

// The size keys of the aperture shapes (angles and counts are not sizes).
constexpr std::array<std::string_view, 16> kSizeKeys = {
    "w:", "h:", "d:", "s:", "r:", "od:", "id:", "b:", "c:", "g:", "os:", "is:", "rw:", "rg:", "lw:", "le:"};

// A corner radius or chamfer of aperture n at most half the side it sits on: a larger one turns the
// macro inside out.
double CutCorner(int n, const std::string& shape, double corner, double limit, const char* what,
                 const char* side, std::string& note) {
    if (corner <= limit)
        return corner;
    // For a rectangle of 0.1 x 0.06 inch the limit is 0.03, so a radius of 0.05 is cut to 0.03 and
    // reported; the aperture itself stays.
    note = FormatText("Aperture %i (%s): %s %g inch cut to %g inch, half its %s.", n, shape.c_str(), what,
                      corner, limit, side);
    return limit;
}

// The definition of one aperture line; `note` receives why it was left out or changed.
std::string TranslateAperture(std::string_view line, int* number, std::string& note) {
    size_t pos = 0;
    int64_t n64 = 0;
    // Lines without a usable number give an empty definition and no note, so the caller skips them
    // silently.
    if (!ReadIntToken(line, pos, n64) || n64 < 0 || n64 > 99999)
        return {};
    const int n = int(n64);
    // Set before the checks below: when the aperture is refused, the caller needs its number to
    // drop what it draws.
    if (number != nullptr)
        *number = n;
    int shape = -1;
    std::string word;
    if (!ReadShapeOrWord(line, pos, shape, word, 128))
        return {};
    // A word that is no known shape becomes a Gerber comment that names it.
    if (shape < 0)
        return FormatText("G04 !!! APERTURE '%i - %s' !!! *", n, word.c_str());
    const std::string_view keys = line.substr(pos);
    // A key that is absent reads as 0, which is why keys that are present but unreadable have to
    // be caught by the loop below.
    const auto f = [&](std::string_view key) {
        double v = 0;
        return FindKeyFloat(keys, key, v) ? v : 0.0;
    };
    // Checks the sizes that are present before a shape is looked at, so the cases below work with
    // finite values within the limits. Keys that are missing are passed over.
    for (const std::string_view key : kSizeKeys) {
        size_t at = KeyEnd(keys, key);
        if (at == std::string_view::npos)
            continue;
        // A key without a number would otherwise be read as size 0.
        double v = std::nan("");
        ReadNumberToken(keys, at, v);
        if (const std::string why = CamSizeProblem(key, CamInch(v)); !why.empty()) {
            note =
                FormatText("Aperture %i (%s) left out with what it draws: %s.", n, word.c_str(), why.c_str());
            return {};
        }
    }
    const double a = f("a:");
    const double W = CamInch(f("w:")), H = CamInch(f("h:"));
    std::string name;
    switch (shape) {
    case 0: // Oblong
        // Quarter turns fit the standard oblong with its sides exchanged at 90 and 270 degrees;
        // other angles need a macro of their own.
        if (IsQuarterTurn(a, true)) {
            const bool swap = std::fabs(a) == 90 || std::fabs(a) == 270;
            return FormatText("%%ADD%iO,%.5fX%.5f*%%", n, swap ? H : W, swap ? W : H);
        } else {
            const std::string macro = OvalMacro(n, W, H, a, name);
            return macro + AddMacroAperture(n, name);
        }
    case 1: { // Rectangle Rnd
        const double r =
            CutCorner(n, word, CamInch(f("r:")), std::min(W, H) / 2, "corner radius", "smaller side", note);
        // The macro expects the corner diameter, hence 2 * r, and gets sine and cosine computed
        // here.
        return FormatText("%%ADD%iRECT_ROUND_VkCNC,%.5fX%.5fX%.5fX%.5fX%.5fX%.5f*%%", n, W, H, 2 * r, a,
                          Sin(a), Cos(a));
    }
    case 2: // Rectangle Sq
        if (IsQuarterTurn(a, false))
            return FormatText("%%ADD%iR,%.5fX%.5f*%%", n, W, H);
        if (IsQuarterTurn(a, true))
            return FormatText("%%ADD%iR,%.5fX%.5f*%%", n, H, W);
        // The aperture number in the name keeps macros apart whose rounded sizes and angles agree.
        // Aperture 12 of 0.1 x 0.05 inch at 30 degrees is RECTANGLE_SQ_VkCNC12_100x50_a30.
        name = FormatText("RECTANGLE_SQ_VkCNC%i_%ix%i_a%i", n, RoundHalfUp(1000 * W), RoundHalfUp(1000 * H),
                          RoundHalfUp(a));
        return RotatedRectangleMacro(name, W, H, a) + AddMacroAperture(n, name);
    case 3: // Round
        return FormatText("%%ADD%iC,%.5f*%%", n, CamInch(f("d:")));
    case 4: { // Square
        const double s = CamInch(f("s:"));
        if (IsQuarterTurn(a, true))
            return FormatText("%%ADD%iR,%.5fX%.5f*%%", n, s, s);
        name = FormatText("SQUARE_VkCNC%i_%ix%i_a%i", n, RoundHalfUp(1000 * s), RoundHalfUp(1000 * s),
                          RoundHalfUp(a));
        return RotatedRectangleMacro(name, s, s, a) + AddMacroAperture(n, name);
    }
    case 5: // Custom
        // The name refers to a macro that ReadPadShapeLibrary wrote; ComposeLayerFile puts those
        // in front of the aperture definitions.
        FindKeyWord(keys, "nm:", name, 128);
        return AddMacroAperture(n, name);
    case 6: // Target
        return FormatText("%%ADD%iTARGET_VkCNC,%.5fX%.5f*%%", n, CamInch(f("d:")), a);
    case 7: // Donut Rnd
        return FormatText("%%ADD%iC,%.5fX%.5f*%%", n, CamInch(f("od:")), CamInch(f("id:")));
    case 8: // Triangle
        return FormatText("%%ADD%iTRIANGLE_VkCNC,%.5fX%.5fX%.5f*%%", n, CamInch(f("b:")), H, a);
    case 9: // Thermal Simple
        // The blank in " a:" keeps the search from stopping inside "sa:", which is a different
        // angle.
        return FormatText("%%ADD%iTHERMAL_SIMPLE_VkCNC,%.5fX%.5fX%.5fX%.5f*%%", n, CamInch(f("od:")),
                          CamInch(f("id:")), f("sa:"), f(" a:"));
    case 10: // Thermal Rnd
        // The rounded count becomes part of the macro name: n: 4 selects THERMAL_ROUND_VkCNC4.
        return FormatText("%%ADD%iTHERMAL_ROUND_VkCNC%i,%.5fX%.5fX%.5fX%.5fX%.5f*%%", n, RoundHalfUp(f("n:")),
                          CamInch(f("od:")), CamInch(f("id:")), f("sa:"), f(" a:"), CamInch(f("g:")));
    case 11: { // Rectangle Cham
        const double c =
            CutCorner(n, word, CamInch(f("c:")), std::min(W, H) / 2, "chamfer", "smaller side", note);
        return FormatText("%%ADD%iRECT_CHAM_VkCNC,%.5fX%.5fX%.5fX%.5f*%%", n, W, H, c, a + 180);
    }
    case 12: // Donut Sq
        return FormatText("%%ADD%iDONUT_SQUARE_VkCNC,%.5fX%.5fX%.5f*%%", n, CamInch(f("os:")),
                          CamInch(f("is:")), a);
    case 13: // Octagon Reg
        // A standard polygon is sized by its corners and W is measured between flat sides, so it
        // is divided by the cosine of 22.5 degrees; the added 22.5 degrees lay the flats parallel
        // to the axes. W = 0.1 gives 0.10824.
        return FormatText("%%ADD%iP,%.5fX%iX%.5f*%%", n, W / 0.9238795325112867, 8, a + 22.5);
    case 14: { // Bullet
        name = FormatText("BULLET_VkCNC%i", n);
        // A bar with a flat left end and a round right one. For 0.2 x 0.1 inch l is 0.05: the bar
        // runs from -0.1 to 0.05 and the circle of diameter 0.1 reaches on to 0.1. The circle has
        // no rotation parameter here, so its centre is turned by hand.
        const double l = (W - H) / 2;
        return FormatText("%%AM%s*\r\n20,1,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f*\r\n1,1,%.5f,%.5f,%.5f*\r\n%%\r\n",
                          name.c_str(), H, -W / 2, 0.0, l, 0.0, a, H, l * Cos(a), l * Sin(a)) +
               AddMacroAperture(n, name);
    }
    case 15: // Diamond
        name = FormatText("DIAMOND_VkCNC%i", n);
        return FormatText("%%AM%s*\r\n4,1,%i,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f*\r\n%%",
                          name.c_str(), 4, -W / 2, 0.0, 0.0, -H / 2, W / 2, 0.0, 0.0, H / 2, -W / 2, 0.0, a) +
               AddMacroAperture(n, name);
    case 16: // Ellipse
        name = FormatText("ELLIPSE_VkCNC%i", n);
        // EllipseMacro divides by the width, and a missing w: key arrives here as 0.
        if (!(W != 0) || !std::isfinite(W)) {
            note = FormatText("Aperture %i (%s) left out with what it draws: an ellipse of zero width.", n,
                              word.c_str());
            return {};
        }
        return EllipseMacro(name, W, H, a) + AddMacroAperture(n, name);
    case 17: // Hexagon Reg
        return FormatText("%%ADD%iP,%.5fX%iX%.5f*%%", n, W, 6, a);
    case 18:   // Hexagon Horiz
    case 19: { // Hexagon Vert
        name = FormatText(shape == 18 ? "HEXAGON_HORIZ_VkCNC%i" : "HEXAGON_VERT_VkCNC%i", n);
        // The corners are cut along the long axis, which is the width for the horizontal form and
        // the height for the vertical one.
        const double c = CutCorner(n, word, CamInch(f("c:")), (shape == 18 ? W : H) / 2, "corner cut",
                                   shape == 18 ? "width" : "height", note);
        return HexagonMacro(name, shape == 19, W, H, c, a) + AddMacroAperture(n, name);
    }
    case 20: { // Moire
        // Stays 0 when n: is missing, and the macro is then a bare cross.
        int64_t rings = 0;
        FindKeyInt(keys, "n:", rings);
        name = FormatText("MOIRE_VkCNC%i", n);
        return MoireMacro(name, CamInch(f("rw:")), CamInch(f("rg:")), rings, CamInch(f("lw:")),
                          CamInch(f("le:")), a) +
               AddMacroAperture(n, name);
    }
    default:
        return {};
    }
}

} // namespace

// An empty result with a problem means a refused aperture, an empty one without a problem a line
// to skip, and a definition with a problem one that was changed. The problem is overwritten on
// each call, also with an empty text.
std::string TranslateApertureLine(std::string_view line, int* number, std::string* problem) {
    std::string note;
    std::string result = TranslateAperture(line, number, note);
    if (problem != nullptr)
        *problem = note;
    return result;
}

// Turns a layer name into a file name that is not yet in `taken`. An empty name and the two
// directory names are replaced by one made from the layer index.
std::string MakeSafeFileName(std::string_view name, int layerIndex, const std::vector<std::string>& taken) {
    std::string safe(name.substr(0, std::min(name.find('\0'), name.size())));
    MakeFileNameSafe(safe);
    if (safe.size() > 255)
        safe.resize(255);
    if (safe.empty() || safe == "." || safe == "..")
        safe = FormatText("Layer-%i.gbr", layerIndex);
    const auto used = [&](const std::string& s) {
        return std::find(taken.begin(), taken.end(), s) != taken.end();
    };
    if (!used(safe))
        return safe;
    for (int k = 2;; ++k) {
        const std::string suffix = FormatText("-%i", k);
        // Shortens the name so that the suffix fits within 255 characters. The suffix goes behind
        // the extension: a second "Top.gbr" becomes "Top.gbr-2". The search ends because `taken`
        // is finite and the suffixes differ.
        std::string candidate = safe.substr(0, 255 - suffix.size()) + suffix;
        if (!used(candidate))
            return candidate;
    }
}

// ---- the conversion -------------------------------------------------------------------------------

bool Cam350Conversion::ResetConversion(const std::string& outputFolder) {
    *this = Cam350Conversion{};
    active_ = true;
    if (!outputFolder.empty()) {
        outputFolder_ = outputFolder;
        return true;
    }
    // Without a work folder the folder name stays empty, which the writing code takes as "do not
    // write".
    if (!MakeUniqueWorkFolder(outputFolder_)) {
        outputFolder_.clear();
        PlayBeep(0);
        return false;
    }
    return true;
}

// Also the way out of a failed parse: no half-read layers or problems stay behind.
void Cam350Conversion::FreeConversion() {
    *this = Cam350Conversion{};
}

bool Cam350Conversion::ParseCamFile(const std::string& path) {
    if (path.empty())
        return false;
    // Opened at its end, so that tellg gives the size; it has to go back to 0 before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    // Tested before the buffer is allocated; a negative size means the position could not be had.
    if (size < 0 || size > kExportSizeLimit)
        return false;
    std::string text(size_t(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size))
        return false;
    return ParseCamText(std::move(text));
}

bool Cam350Conversion::ParseCamText(std::string text, const std::string& outputFolder) {
    // The result is not checked on purpose of the flow below: without a folder the parse still
    // runs and its results stay in memory.
    ResetConversion(outputFolder);
    exportText_ = std::move(text);
    try {
        // The settings section just has to be there with content; nothing is read from it. Layers
        // come first because the later steps index the vectors set up there.
        if (!SectionContent(exportText_, "*SETTINGS", "*END_SETTINGS") || !ReadLayers()) {
            FreeConversion();
            return false;
        }
        // Needed before the graphics: SelectLayer flashes the pads of a layer when it is first
        // selected.
        ReadPads();
        if (!ReadPadShapeLibrary()) {
            FreeConversion();
            return false;
        }
        // Has to precede the graphics, which ask ApertureLeftOut whether an aperture was refused.
        // In the same way the tool tables precede the drill paths, which drop the holes of refused
        // tools.
        ReadApertureList();
        ReadNcToolTables();
        ReadNcPaths();
        ReadGraphicBlocks();
        // The layer selected last still has its text in currentBody_; without this step
        // WriteGerberLayer would take it for a layer without drawing.
        StoreCurrentBody();
        WriteGerberLayer();
    } catch (const std::bad_alloc&) {
        FreeConversion();
        return false;
    }
    return true;
}

// A layer is known by its position in the list, not by the number in front of its name, which is
// read just to get past it. A line that does not read still takes a position, so later layers keep
// theirs.
bool Cam350Conversion::ReadLayers() {
    const auto content = SectionContent(exportText_, "*LAYERSWID4", "*END_LAYERS");
    if (!content)
        return false;
    const std::vector<std::string> lines = SplitLines(*content);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        size_t pos = 0;
        int64_t number = 0;
        std::string name;
        int shape = -1;
        if (!ReadIntToken(line, pos, number) || !ReadShapeOrWord(line, pos, shape, name, 256) || name.empty())
            name = FormatText("Layer [%i]", int(i));
        // Done before the name is added, so layerNames_.size() is the index of this layer, and the
        // names given so far are the ones to avoid.
        fileNames_.push_back(MakeSafeFileName(name, int(layerNames_.size()), fileNames_));
        layerNames_.push_back(std::move(name));
    }
    const size_t slots = layerNames_.size() + 1;
    // An unset entry means that no text is stored for the layer, which is different from an empty
    // text.
    layerBodies_.assign(slots, std::nullopt);
    layerFlashCounts_.assign(slots, 0);
    layerWritten_.assign(slots, false);
    return true;
}

// Takes the first of the two pad sections that has content; they share an end marker. The lines
// are copied, so later cuts in exportText_ do not touch them.
void Cam350Conversion::ReadPads() {
    auto content = SectionContent(exportText_, "*PADS1", "*END_PADS");
    if (!content)
        content = SectionContent(exportText_, "*PADS2", "*END_PADS");
    if (content)
        padLines_ = SplitLines(*content);
}

bool Cam350Conversion::ReadPadShapeLibrary() {
    const auto section = FindSection(exportText_, "*CAP_LIBRARY", "*END_CAP_LIBRARY");
    // A missing library is no failure; false is kept for a damaged one and ends the whole
    // conversion.
    if (!section || section->content.empty())
        return true;
    // The section is a view into exportText_, so it is copied before the erase below moves that
    // text.
    const std::string library(section->content);
    EraseSection(exportText_, *section);
    int64_t primitives = 0;
    int exposure = 0;
    size_t from = 0;
    while (const auto block = FindSection(library, "*CAP", "*END_CAP", from)) {
        from = block->spanEnd;
        const std::vector<std::string> lines = SplitLines(block->content);
        std::string_view name = lines.empty() ? std::string_view() : std::string_view(lines[0]);
        // A name made of blanks becomes empty here, because npos is limited to the size, and the
        // shape is then skipped.
        name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
        if (name.empty())
            continue;
        macroText_ += FormatText("%%AM%.*s*\r\n", int(std::min<size_t>(name.size(), 255)), name.data());
        ElementState e;
        double width = 0;
        const auto leaveOut = [&](const char* element, const std::string& why) {
            problems_.push_back(FormatText("Pad shape %.*s: a %s left out: %s.",
                                           int(std::min<size_t>(name.size(), 255)), name.data(), element,
                                           why.c_str()));
            LogPrintf("CAM350: %s\n", problems_.back().c_str());
        };
        const auto write = [&] {
            // Reads a number of the element in inches and gives 0 for one that is not in the
            // store.
            const auto s = [&](int64_t k) {
                return size_t(k) < pointStore_.size() ? CamInch(pointStore_[size_t(k)]) : 0.0;
            };
            switch (e.kind) {
            case kCirc:
                if (const std::string why = CamSizeProblem("radius", s(2)); !why.empty()) {
                    leaveOut("circle", why);
                    break;
                }
                // The export gives centre and radius, the macro wants the diameter first.
                macroText_ += FormatText("1,%i,%.4f,%.4f,%.4f*\r\n", exposure, 2 * s(2), s(0), s(1));
                primitives += 2;
                break;
            case kPolygon: {
                // The count is the number of corners; the first one is written again at the end to
                // close the outline. Four corners announce 8 numbers and give 5 coordinate pairs.
                macroText_ += FormatText("4,%i,%lld", exposure, static_cast<long long>(e.lastCount));
                for (int64_t k = 0; k + 1 < e.announced; k += 2)
                    macroText_ += FormatText(",%.4f,%.4f", s(k), s(k + 1));
                if (e.announced >= 2)
                    macroText_ += FormatText(",%.4f,%.4f", s(0), s(1));
                macroText_ += FormatText(",%.4f*\r\n", 0.0);
                primitives += 1;
                break;
            }
            case kLine: {
                if (e.announced < 2)
                    break;
                if (const std::string why = CamSizeProblem("line width", CamInch(width)); !why.empty()) {
                    leaveOut("line", why);
                    break;
                }
                // One point only: a dot where it stands.
                const int64_t second = e.announced >= 4 ? 2 : 0;
                macroText_ += FormatText("20,%i,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f*\r\n", exposure, CamInch(width),
                                         s(0), s(1), s(second), s(second + 1), 0.0);
                primitives += 1;
                break;
            }
            default:
                break;
            }
        };
        const bool read =
            WalkElements(lines, e, pointStore_, write, [&](int k, std::string_view line, size_t pos) {
                int64_t v = 0;
                double w = 0;
                switch (k) {
                case kLine:
                case kPolygon:
                    // Without a count it is unclear how many numbers follow, so the library is
                    // taken as damaged.
                    if (!ReadIntToken(line, pos, v))
                        return false;
                    e.lastCount = v;
                    // A point is two numbers. The numbers can begin on the keyword line, so that
                    // line is read at once.
                    e.Announce(2 * v);
                    e.ReadNumbers(line, pos, pointStore_);
                    break;
                case kArc:
                case kCirc:
                    e.Announce(k == kArc ? 7 : 3);
                    e.ReadNumbers(line, pos, pointStore_);
                    break;
                case kWidth:
                    // A width that does not read leaves out the lines drawn with it.
                    width = ReadNumberToken(line, pos, w) ? w : std::nan("");
                    break;
                case kFill:
                    // Fill 3 inverts the exposure in force, so 0 becomes 1 and other values become
                    // 0; any other number is taken over as it is.
                    if (ReadIntToken(line, pos, v))
                        exposure = v == 3 ? (exposure == 0 ? 1 : 0) : int(v);
                    break;
                default:
                    break;
                }
                return true;
            });
        if (!read)
            return false;
        // WalkElements hands an element over when the next line without numbers comes, so the last
        // one of a block has to be written here.
        if (e.kind >= 0 && e.read == e.announced)
            write();
        if (primitives != 0)
            macroText_ += "%\r\n";
    }
    return true;
}

void Cam350Conversion::ReadApertureList() {
    const auto content = SectionContent(exportText_, "*APERTURES2", "*END_APERTURES");
    if (!content)
        return;
    const std::vector<std::string> lines = SplitLines(*content);
    for (size_t i = 1; i < lines.size(); ++i) {
        int number = 0;
        std::string problem;
        std::string definition = TranslateApertureLine(lines[i], &number, &problem);
        if (!problem.empty()) {
            LogPrintf("CAM350: %s\n", problem.c_str());
            // Changed apertures have a problem too, but they keep their definition and must not be
            // listed as left out.
            if (definition.empty())
                leftOutDCodes_.push_back(number);
            problems_.push_back(std::move(problem));
        }
        if (definition.empty())
            continue;
        // Definitions and numbers are filled side by side: entry i of both belongs to the same
        // aperture.
        apertureDefinitions_.push_back(std::move(definition));
        apertureNumbers_.push_back(std::to_string(number));
    }
}

namespace {
// Fields of a keyword line start one character behind the keyword; a blank after a non-blank
// separator is passed over as well.
size_t FieldsStart(std::string_view line, size_t keywordLength) {
    // For "NC_TOOL 1" the fields start at 8; for "NC_TOOL: 1" position 7 is a separator and 8 a
    // blank, so they start at 9.
    size_t pos = keywordLength + 1;
    if (keywordLength < line.size() && !IsBlank(line[keywordLength]) && pos < line.size() &&
        IsBlank(line[pos]))
        ++pos;
    return std::min(pos, line.size());
}
} // namespace

// Writes the head of the drill file with the tool definitions. ReadNcPaths appends the holes to
// the same text and must therefore run afterwards.
void Cam350Conversion::ReadNcToolTables() {
    const auto section = FindSection(exportText_, "*NC_TOOL_TBLS", "*END_NC_TOOL_TBLS");
    if (!section || section->content.empty())
        return;
    const std::string tables(section->content);
    EraseSection(exportText_, *section);
    std::vector<int64_t> seen;
    bool first = true;
    size_t from = 0;
    while (const auto block = FindSection(tables, "NC_TOOL_TBL", "END_NC_TOOL_TBL", from)) {
        from = block->spanEnd;
        // Several tables share one head, so it is written for the first block alone.
        if (first)
            drillText_ += "M48\r\nINCH\r\nVER,1\r\nFMAT,2\r\n";
        first = false;
        const std::vector<std::string> lines = SplitLines(block->content);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            if (!StartsWithNoCase(line, "NC_TOOL"))
                continue;
            size_t pos = FieldsStart(line, 7);
            int64_t tool = 0, unused = 0;
            if (!ReadIntToken(line, pos, tool) || !ReadIntToken(line, pos, unused) ||
                !ReadIntToken(line, pos, unused))
                continue;
            // A diameter that does not read is refused as one out of range: a tool left undefined
            // would keep its holes.
            double diameter = std::nan("");
            ReadNumberToken(line, pos, diameter);
            // The first entry of a tool number counts. It is noted before the size is checked, so
            // a refused tool is not defined by a later table after all.
            if (std::find(seen.begin(), seen.end(), tool) != seen.end())
                continue;
            seen.push_back(tool);
            if (const std::string why = CamSizeProblem("diameter", CamInch(diameter)); !why.empty()) {
                // Its holes go too: a hit of a tool the file does not define drills with anything.
                problems_.push_back(FormatText("Drill tool T%lld left out with its holes: %s.",
                                               static_cast<long long>(tool), why.c_str()));
                LogPrintf("CAM350: %s\n", problems_.back().c_str());
                refusedTools_.push_back(tool);
                continue;
            }
            // A diameter of 500,000 is 0.03937 inch and gives C0.0394.
            drillText_ += FormatText("T%lldC%.4f\r\n", static_cast<long long>(tool), CamInch(diameter));
        }
    }
    // Closes the head; from here on the drill file holds tool changes and holes.
    drillText_ += "%\r\n";
}

void Cam350Conversion::ReadNcPaths() {
    const auto section = SectionContent(exportText_, "*NC_PATHS", "*END_NC_PATHS");
    if (!section)
        return;
    const std::string paths(*section);
    size_t from = 0;
    while (const auto block = FindSection(paths, "PLATED_DRILL_PATH", "END_NC_LOCS", from)) {
        from = block->spanEnd;
        const std::vector<std::string> lines = SplitLines(block->content);
        // The tool is the third number whether or not a blank follows the keyword; hits under a
        // tool the path does not name, or under a refused one, would drill a wrong size.
        size_t pos = 0;
        int64_t a = 0, b = 0, tool = 0;
        if (!lines.empty())
            SkipBlanks(lines[0], pos);
        if (lines.empty() || !ReadIntToken(lines[0], pos, a) || !ReadIntToken(lines[0], pos, b) ||
            !ReadIntToken(lines[0], pos, tool)) {
            // Counts the holes just for the report; a path without holes is dropped without one.
            const auto hits =
                std::count_if(lines.begin() + (lines.empty() ? 0 : 1), lines.end(),
                              [](const std::string& l) { return StartsWithNoCase(l, "NC_LOC HIT"); });
            if (hits > 0) {
                problems_.push_back(
                    FormatText("A drill path that names no tool left out with its %lld holes.",
                               static_cast<long long>(hits)));
                LogPrintf("CAM350: %s\n", problems_.back().c_str());
            }
            continue;
        }
        // No second message: the report on the tool already says that its holes go.
        if (std::find(refusedTools_.begin(), refusedTools_.end(), tool) != refusedTools_.end())
            continue;
        drillText_ += FormatText("T%lld\r\n", static_cast<long long>(tool));
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            if (!StartsWithNoCase(line, "NC_LOC HIT"))
                continue;
            size_t pos = FieldsStart(line, 10);
            double x = 0, y = 0;
            if (ReadFloatToken(line, pos, x) && ReadFloatToken(line, pos, y))
                drillText_ += FormatText("X%.5fY%.5f\r\n", CamInch(x), CamInch(y));
        }
    }
    // Ends the drill program, and is written even when no path was usable.
    drillText_ += "M30\r\n";
}

// Aperture, fill and layer carry over from block to block, so the blocks have to be read in the
// order of the export.
void Cam350Conversion::ReadGraphicBlocks() {
    size_t from = 0;
    while (const auto block = FindSection(exportText_, "*GRAPHIC", "*END_GRAPHIC", from)) {
        // Blocks already read are passed over rather than cut out: the export is not copied
        // again for every block.
        from = block->spanEnd;
        ReadGraphicBlock(SplitLines(block->content));
    }
}

void Cam350Conversion::ReadGraphicBlock(const std::vector<std::string>& lines) {
    clearPolarity_ = false;
    ElementState e;
    // Uses the kind and count of the finished element, which are still in place because the walk
    // calls this before it starts the next one.
    const auto complete = [&] { WriteGraphicElement(e.kind, e.lastCount); };
    WalkElements(lines, e, pointStore_, complete, [&](int k, std::string_view line, size_t pos) {
        if (k == kArc) {
            // An arc has a fixed number of values and no count, so it is handled before the count
            // is read.
            e.Announce(7);
            e.ReadNumbers(line, pos, pointStore_);
            return true;
        }
        int64_t n = 0;
        if (!ReadIntToken(line, pos, n))
            return true;
        e.lastCount = n;
        switch (k) {
        case kLine:
            e.Announce(2 * n);
            // Written as soon as the line is announced; the coordinates follow when its numbers
            // are complete. If the line is dropped, these three characters have to be removed
            // again.
            currentBody_ += "G01";
            e.ReadNumbers(line, pos, pointStore_);
            break;
        case kPolygon:
            e.Announce(2 * n);
            e.ReadNumbers(line, pos, pointStore_);
            break;
        case kAperid:
            if (n >= 0)
                SelectApertureIndex(int(n));
            break;
        case kLayer:
            SelectLayer(n);
            break;
        case kFill:
            SetFillPolarity(n);
            break;
        default:
            break;
        }
        return true;
    });
    // An element still short of numbers at the end of the block is dropped, with the "G01" that
    // announced a line.
    if (e.kind >= 0 && e.read == e.announced)
        WriteGraphicElement(e.kind, e.lastCount);
    else if (e.kind == kLine && currentBody_.ends_with("G01"))
        currentBody_.resize(currentBody_.size() - 3);
}

// Appends one finished element to the text of the current layer, from the numbers at the front of
// pointStore_. Kinds that draw nothing, and -1, fall through to the default.
void Cam350Conversion::WriteGraphicElement(int kind, int64_t lastCount) {
    const auto g = [&](size_t k) { return CamGerberUnits(pointStore_[k]); };
    std::string& b = currentBody_;
    // A keyword without its count leaves the numbers of the element before; never read past them.
    const size_t points = std::min(size_t(std::max<int64_t>(lastCount, 0)), pointStore_.size() / 2);
    // What a left-out aperture would draw goes too, with the "G01" that announced a line; a filled
    // region needs no aperture.
    if (ApertureLeftOut() && !(kind == kPolygon && fillFlag_ != 0)) {
        if (kind == kLine && b.ends_with("G01"))
            b.resize(b.size() - 3);
        return;
    }
    switch (kind) {
    case kPolygon: {
        const size_t n = points;
        if (n == 0)
            break;
        if (fillFlag_ != 0)
            b += "G36*\r\n";
        b += FormatText("X%.0fY%.0fD02*\r\nG01", g(0), g(1));
        for (size_t p = 1; p < n; ++p)
            b += FormatText("X%.0fY%.0f*\r\n", g(2 * p), g(2 * p + 1));
        if (fillFlag_ != 0)
            b += "G37*\r\n";
        break;
    }
    case kArc: {
        if (pointStore_.size() < 6)
            break;
        const double cx = pointStore_[0], cy = pointStore_[1], sx = pointStore_[2], sy = pointStore_[3];
        b += FormatText("G00X%.0fY%.0fD02*\r\n", g(2), g(3));
        b += FormatText("G03X%.0fY%.0fI%.0fJ%.0fD01*\r\n", g(4), g(5), CamGerberUnits(cx - sx),
                        CamGerberUnits(cy - sy));
        break;
    }
    case kLine: {
        const size_t n = points;
        if (n == 0)
            break;
        // A line of two equal points is a dot, written as a flash of the aperture instead of a
        // stroke without length.
        if (lastCount == 2 && n == 2 && pointStore_[0] == pointStore_[2] &&
            pointStore_[1] == pointStore_[3]) {
            b += FormatText("X%.0fY%.0fD03*\r\n", g(0), g(1));
            break;
        }
        // Moves to the first point with the light off and draws from there. A line from 0,0 to
        // 12,700,000,0 gives G01X0Y0D02* and then X10000Y0D01*.
        b += FormatText("X%.0fY%.0fD02*\r\n", g(0), g(1));
        for (size_t p = 1; p < n; ++p)
            b += FormatText("X%.0fY%.0fD01*\r\n", g(2 * p), g(2 * p + 1));
        break;
    }
    default:
        break;
    }
}

// Selecting the aperture in force again writes nothing. Code that starts a new layer text
// therefore resets currentAperture_ or repeats the selection itself.
void Cam350Conversion::SelectApertureIndex(int index) {
    if (index < 0 || index == currentAperture_)
        return;
    currentAperture_ = index;
    currentDCode_ = DCodeOfApertureIndex(index);
    WriteApertureSelection();
}

bool Cam350Conversion::ApertureLeftOut() const {
    return std::find(leftOutDCodes_.begin(), leftOutDCodes_.end(), currentDCode_) != leftOutDCodes_.end();
}

void Cam350Conversion::WriteApertureSelection() {
    // A D-code without definition is not selected: readers take such a file for one without apertures.
    if (ApertureLeftOut())
        currentBody_ += FormatText("G04 D%i left out *\r\n", currentDCode_);
    else
        currentBody_ += FormatText("G54D%i*\r\n", currentDCode_);
}

// Tries the index as a position in the aperture list first, then looks for the number index + 10,
// and finally uses the index itself as an undefined D-code.
void Cam350Conversion::SelectApertureByNumber(int index) {
    if (index < 0 || index == currentAperture_)
        return;
    const auto select = [&](int at) {
        currentAperture_ = at;
        currentDCode_ = std::atoi(apertureNumbers_[size_t(at)].c_str());
        currentBody_ += FormatText("G54D%i*\r\n", currentDCode_);
    };
    if (size_t(index) < apertureNumbers_.size()) {
        select(index);
        return;
    }
    // Index 64 looks for aperture "74". The sum is made in 64 bits so that it cannot overflow.
    const std::string wanted = std::to_string(int64_t(index) + 10);
    const auto it = std::find(apertureNumbers_.begin(), apertureNumbers_.end(), wanted);
    if (it != apertureNumbers_.end()) {
        select(int(it - apertureNumbers_.begin()));
        return;
    }
    // Listed once however often it is used; ComposeLayerFile writes a stand-by circle for each
    // entry, so the selection below has a definition.
    const std::string text = std::to_string(index);
    if (std::find(missingApertures_.begin(), missingApertures_.end(), text) == missingApertures_.end())
        missingApertures_.push_back(text);
    currentAperture_ = currentDCode_ = index;
    currentBody_ += FormatText("G04 !!!!!! undef D%i !!!! *\r\nG54D%i*\r\n", index, index);
}

// Values from 128 on mean clear polarity with the fill in the lowest bit: 129 is clear and filled,
// 128 clear and not filled. Smaller values are dark and are themselves the fill flag, where
// anything but 0 fills.
void Cam350Conversion::SetFillPolarity(int64_t value) {
    int64_t fill = value;
    if (value >= 128) {
        currentBody_ += "%LPC*%\r\n";
        clearPolarity_ = true;
        fill = value & 1;
    } else {
        currentBody_ += "%LPD*%\r\n";
        clearPolarity_ = false;
    }
    fillFlag_ = int(std::clamp<int64_t>(fill, INT_MIN, INT_MAX));
}

// An empty text is not stored, so the layer keeps its unset entry.
void Cam350Conversion::StoreCurrentBody() {
    if (currentLayer_ >= 0 && !currentBody_.empty())
        layerBodies_[size_t(currentLayer_)] = std::move(currentBody_);
    // Text written while no layer was current belongs to none and is dropped.
    currentBody_.clear();
}

void Cam350Conversion::SelectLayer(int64_t index) {
    // An unknown layer is ignored and drawing goes on in the current one; a negative index, by
    // contrast, deselects the layer.
    if (index >= int64_t(layerNames_.size()))
        return;
    StoreCurrentBody();
    if (index < 0) {
        currentLayer_ = -1;
        return;
    }
    currentLayer_ = int(index);
    std::optional<std::string>& stored = layerBodies_[size_t(index)];
    // Takes the stored text back so that drawing goes on at its end. The entry stays unset while
    // the layer is selected, until StoreCurrentBody returns the text.
    currentBody_ = stored ? std::move(*stored) : std::string();
    stored.reset();
    const int before = currentAperture_;
    // An empty text means nothing was drawn here yet, so the pads go in first. The first pad line
    // is the rest of the marker line, hence at least 2.
    if (currentBody_.empty() && padLines_.size() >= 2) {
        // Forces a selection for the first pad, whatever aperture was in force on the layer
        // before.
        currentAperture_ = -1;
        int flashed = 0;
        for (size_t i = 1; i < padLines_.size(); ++i) {
            const std::string_view line = padLines_[i];
            size_t pos = 0;
            double x = 0, y = 0;
            int64_t layer = 0, aperture = 0;
            // The fields are x, y, layer and aperture; lines that do not read or belong to another
            // layer are skipped.
            if (!ReadFloatToken(line, pos, x) || !ReadFloatToken(line, pos, y) ||
                !ReadIntToken(line, pos, layer) || !ReadIntToken(line, pos, aperture) || layer != index)
                continue;
            if (aperture >= 0 && aperture != currentAperture_)
                SelectApertureIndex(int(aperture));
            if (ApertureLeftOut())
                continue;
            currentBody_ += FormatText("G01X%.0fY%.0fD03*\r\n", CamGerberUnits(x), CamGerberUnits(y));
            ++flashed;
        }
        if (flashed > 0) {
            layerFlashCounts_[size_t(index)] += flashed;
            currentBody_ += "G04 end flash *\r\n";
        }
    }
    // The layers end up in separate files, so the aperture in force has to be selected again in
    // this text, and the pads may have changed it as well.
    if (before >= 0) {
        currentAperture_ = before;
        currentDCode_ = DCodeOfApertureIndex(before);
        WriteApertureSelection();
    }
}

// Puts a complete file together. The order matters: macros stand before the apertures that use
// them, and definitions before the drawing. The definitions are the same for the layers; just the
// body at the end differs.
std::string Cam350Conversion::ComposeLayerFile(int layer) const {
    if (layer < 0 || size_t(layer) >= layerNames_.size() || !layerBodies_[size_t(layer)])
        return {};
    std::string text(kHeader);
    if (!macroText_.empty()) {
        text += "G04 Begin Macro Apertures *\r\n";
        text += macroText_;
        text += "G04 End Macro Apertures *\r\n";
    }
    text += "G04 missing*\r\n";
    for (const std::string& u : missingApertures_) {
        const int n = std::atoi(u.c_str());
        // A visible substitute whose size follows from the number: D64 becomes a circle of 0.128
        // inch.
        text += FormatText("%%ADD%iC,%.5f*%%\r\n", n, n / 1000.0 * 2);
    }
    text += kParametricMacros;
    text += ThermalRoundMacros();
    text += "G04 existing*\r\n";
    for (const std::string& d : apertureDefinitions_)
        text += d + "\r\n";
    text += *layerBodies_[size_t(layer)];
    return text;
}

void Cam350Conversion::WriteGerberLayer() {
    for (size_t i = 0; i < layerNames_.size(); ++i) {
        if (!layerBodies_[i]) {
            // With no layer current and the text empty, SelectLayer has nothing to store and
            // starts clean; it then flashes the pads of layer i.
            currentLayer_ = -1;
            currentBody_.clear();
            SelectLayer(int64_t(i));
            layerBodies_[i] = std::move(currentBody_);
            currentBody_.clear();
            currentLayer_ = -1;
            // Asks for the flash count and not for an empty text, because SelectLayer may have
            // written an aperture selection alone. Such a layer gets no file.
            if (layerFlashCounts_[i] == 0) {
                layerBodies_[i].reset();
                continue;
            }
        }
        const std::string text = ComposeLayerFile(int(i));
        const std::string path = LayerPath(int(i));
        // Without an output folder the layer counts as not written, but its text stays in
        // layerBodies_ and can still be composed.
        layerWritten_[i] = !outputFolder_.empty() && WriteFileBytes(path, text.data(), int64_t(text.size()));
        if (!layerWritten_[i])
            LogPrintf("CAM350: layer file \"%s\" not written\n", path.c_str());
    }
    drillWritten_ = false;
    drillFileName_.clear();
    resultPaths_[kDrillSlot].clear();
    if (!drillText_.empty() && !outputFolder_.empty()) {
        resultPaths_[kDrillSlot] = outputFolder_ + "/Drill.drl";
        if (WriteFileBytes(resultPaths_[kDrillSlot], drillText_.data(), int64_t(drillText_.size()))) {
            drillFileName_ = "Drill.drl";
            drillWritten_ = true;
        } else {
            resultPaths_[kDrillSlot].clear();
        }
    }
    // The text is kept whether or not the file was written. Since drillText_ ends up empty,
    // another call would write no drill file.
    writtenDrillText_ = std::move(drillText_);
    drillText_.clear();
}

bool Cam350Conversion::LayerWritten(int layer) const {
    return layer >= 0 && size_t(layer) < layerNames_.size() && layerWritten_[size_t(layer)];
}

// Empty for an unknown layer and also without an output folder, so a path returned is a full one;
// it does not mean that the file exists, which LayerWritten tells.
std::string Cam350Conversion::LayerPath(int layer) const {
    if (layer < 0 || size_t(layer) >= fileNames_.size() || outputFolder_.empty())
        return {};
    return outputFolder_ + "/" + fileNames_[size_t(layer)];
}

// Counts pads flashed by SelectLayer, not dots drawn by graphics blocks; an unknown layer gives 0.
int Cam350Conversion::LayerFlashCount(int layer) const {
    return layer >= 0 && size_t(layer) < layerFlashCounts_.size() ? layerFlashCounts_[size_t(layer)] : 0;
}
