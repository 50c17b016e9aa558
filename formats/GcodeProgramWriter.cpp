/*
 * Builds numbered G-code text for straight router cuts and appends it to the shared output text,
 * next to a few small geometry, text and colour helpers. Words are collected in a GcodeLine, which
 * leaves out those that GcodeCache shows to be in force already. WriteGcodeProgramHeader comes
 * first, since it resets the cache and the numbering; each WriteRouterPathGcode call then emits a
 * tool change if one is needed, a plunge, the cut and a retract to Z 0. The cache lives on between
 * calls, so a cut may rely on words written by the one before it.
 */
#include "formats/GcodeProgramWriter.h"

#include "base/OutputText.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/Text.h"
#include "formats/Excellon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

GcodeOutputOptions GcodeOutput;
GcodeWriterSettings GcodeWriter;
GcodeModalCache GcodeCache;
int32_t GcodeLineNumber = 0;

namespace {

constexpr const char* Section = "GCode";

void Append(const std::string& text) {
    AppendOutputText(text.data(), static_cast<int32_t>(text.size()));
}

double Length(double inch) {
    return GcodeWriter.unitsMM ? inch * 25.4 : inch;
}

// One generated line: the words collect in `words`, End() numbers and appends it.
struct GcodeLine {
    std::string words;

    void Word(const std::string& w) { words += w; }
    // Once G1 is in force, further G1 moves carry only their coordinates; the cache starts at -1,
    // which matches no motion code, so the first one is written.
    void Motion(int32_t code) {
        if (GcodeOutput.modalG && GcodeCache.motion == code)
            return;
        words += FormatText("G%i ", code);
        GcodeCache.motion = code;
    }
    // A length word ("X%.5f "); left out when modal and equal to the last one written.
    void Axis(char letter, double value, bool modal, double& last) {
        // -0.0 and 0.0 print differently, so they count as different words.
        if (modal && last == value && std::signbit(last) == std::signbit(value))
            return;
        words += FormatText("%c%.5f ", letter, value);
        // The full value is cached, not the five printed decimals, so two values that differ only
        // beyond the fifth decimal are both written although they read the same.
        last = value;
    }
    void Feed(double value) {
        if (GcodeOutput.modalF && GcodeCache.f == value && std::signbit(GcodeCache.f) == std::signbit(value))
            return;
        words += FormatText("F%.1f ", value);
        GcodeCache.f = value;
    }
    void Offsets(double i, double j) { words += FormatText("I%.6f J%.6f ", i, j); }
    // A line whose words were all left out as repeats is dropped whole and uses up no line number.
    void End(bool trimLastBlank = false) {
        if (words.empty())
            return;
        if (trimLastBlank && words.back() == ' ')
            words.pop_back();
        std::string line;
        if (GcodeOutput.includeN) {
            GcodeLineNumber += GcodeOutput.stepN;
            line = FormatText("N%i ", GcodeLineNumber);
        }
        Append(line + words + "\r\n");
        words.clear();
    }
};

void MoveXY(GcodeLine& line, double xInch, double yInch) {
    line.Axis('X', Length(xInch), GcodeOutput.modalX, GcodeCache.x);
    line.Axis('Y', Length(yInch), GcodeOutput.modalY, GcodeCache.y);
}

void ZWord(GcodeLine& line, double z) {
    line.Axis('Z', z, GcodeOutput.modalZ, GcodeCache.z);
}

std::string TrimmedRight(std::string_view t) {
    // The unsigned comparison strips blanks and control characters but keeps bytes from 0x80 up,
    // which would be negative as signed characters.
    while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ')
        t.remove_suffix(1);
    return std::string(t);
}

std::string TrimmedBoth(std::string_view t) {
    while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ')
        t.remove_prefix(1);
    return TrimmedRight(t);
}

// The text of a fixed field of a tool record, never past its end.
std::string_view FieldText(const char* field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// Has three outcomes: nothing when tool and speed are both in force, a new spindle speed with a
// dwell when just the speed differs, or a full tool change. With modalTool off, the same tool at
// the same speed goes through the full change.
void WriteToolChange(const DrillTool& tool, const char* comment) {
    GcodeLine line;
    if (GcodeOutput.modalTool && tool.toolNumber == GcodeCache.tool &&
        GcodeCache.s == GcodeWriter.routerSpeed)
        return;
    if (tool.toolNumber == GcodeCache.tool && GcodeCache.s != GcodeWriter.routerSpeed) {
        line.Word(FormatText("S%4.0f ", GcodeWriter.routerSpeed));
        line.End();
        line.Word("G4 P1.5 ");
        line.End();
        GcodeCache.s = GcodeWriter.routerSpeed;
        return;
    }
    const std::string text =
        comment ? std::string(comment) : std::string(FieldText(tool.comment, sizeof tool.comment));
    line.Word(FormatText("%sT%i%s ", ToolChangePrefix(GcodeWriter.toolChangePrefix).c_str(),
                         tool.toolNumber + GcodeWriter.toolNumberOffset,
                         ToolChangeSuffix(GcodeWriter.toolChangeSuffix).c_str()));
    line.Word(FormatText("S%4.0f ", GcodeWriter.routerSpeed));
    line.Word(FormatText("( %.4f\"/%.3fmm ROUTER %s )", tool.editedDiameter, tool.editedDiameter * 25.4,
                         BracesForParentheses(text).c_str()));
    line.End();
    // After a change no earlier position or mode is relied on, so the cache is wiped and the next
    // cut writes its G, X, Y, Z and F words again. Tool and speed are set after the wipe, or the
    // next cut with this tool would repeat the change.
    GcodeCache = GcodeModalCache{};
    GcodeCache.tool = tool.toolNumber;
    GcodeCache.s = GcodeWriter.routerSpeed;
    if (!GcodeWriter.toolChangeMacro.empty()) {
        line.Word(GcodeWriter.toolChangeMacro);
        line.End();
    }
}

} // namespace

void LoadGcodeOutputOptions() {
    auto flag = [](const char* key, bool def) { return ReadMainIniInt(Section, key, def ? 1 : 0) != 0; };
    GcodeOutput.modalX = flag("Modal_X", true);
    GcodeOutput.modalY = flag("Modal_Y", true);
    GcodeOutput.modalZ = flag("Modal_Z", true);
    GcodeOutput.modalF = flag("Modal_F", true);
    GcodeOutput.modalG = flag("Modal_G", true);
    GcodeOutput.includeN = flag("IncludeN", true);
    GcodeOutput.stepN = ReadMainIniInt(Section, "StepN", 1);
}

void SaveGcodeOutputOptions() {
    WriteMainIniInt(Section, "Modal_X", GcodeOutput.modalX);
    WriteMainIniInt(Section, "Modal_Y", GcodeOutput.modalY);
    WriteMainIniInt(Section, "Modal_Z", GcodeOutput.modalZ);
    WriteMainIniInt(Section, "Modal_F", GcodeOutput.modalF);
    WriteMainIniInt(Section, "Modal_G", GcodeOutput.modalG);
    WriteMainIniInt(Section, "IncludeN", GcodeOutput.includeN);
    WriteMainIniInt(Section, "StepN", GcodeOutput.stepN);
}

void WriteGcodeProgramHeader() {
    const std::string comment = FormatText("( %s%sv%s  Last Release: %s %s)\r\n", "VkPNP", " ",
                                           GetProgramVersionText(), GcodeReleaseDate, GcodeBuildTag);
    Append(comment);
    GcodeCache = GcodeModalCache{};
    GcodeLineNumber = 0;
    GcodeLine line;
    line.Word("G90 ");
    line.End();
    line.Word(GcodeWriter.unitsMM ? "G21 " : "G20 ");
    line.End(true);
}

int32_t WriteRouterPathGcode(const PathSegment& s, const DrillTool& tool, const char* comment) {
    if (!s.valid || tool.toolKind != DrillToolKindRouter)
        return 0;
    WriteToolChange(tool, comment);
    const double offset = (tool.diameter - tool.editedDiameter) / 2;
    GcodeLine line;
    // One cutting move at the cut's feed; an arc gets its centre as I and J from where it starts.
    auto cut = [&line](int32_t motion, double x, double y, const double* centre = nullptr,
                       const double* from = nullptr) {
        line.Motion(motion);
        MoveXY(line, x, y);
        if (centre)
            line.Offsets(Length(centre[0] - from[0]), Length(centre[1] - from[1]));
        line.Feed(GcodeWriter.routerFeed);
        line.End();
    };
    // X and Y go out as a rapid move on a line of their own before Z is fed down, so the cutter
    // does not travel sideways while it enters.
    auto plungeAt = [&line](double x, double y) {
        line.Motion(0);
        MoveXY(line, x, y);
        line.End();
        line.Motion(1);
        ZWord(line, GcodeWriter.routerCutZ);
        line.Feed(GcodeWriter.routerFeed);
        line.End();
    };
    // With an offset this small, or a negative one because the edited diameter is the larger, a
    // single pass along the segment is made.
    if (offset <= 0.0001) {
        plungeAt(s.startX, s.startY);
        cut(1, s.endX, s.endY);
    } else {
        const double a = std::atan2(s.endY - s.startY, s.endX - s.startX);
        // (nx, ny) is the segment's left-hand normal, scaled to the offset. For a cut along +X it
        // is (0, offset), so p1 and p2 lie above the line, p3 and p4 below it.
        const double nx = -std::sin(a) * offset, ny = std::cos(a) * offset;
        const double p1[] = {s.startX + nx, s.startY + ny};
        const double p4[] = {s.startX - nx, s.startY - ny};
        const double p3[] = {s.endX - nx, s.endY - ny};
        const double p2[] = {s.endX + nx, s.endY + ny};
        const double start[] = {s.startX, s.startY};
        const double end[] = {s.endX, s.endY};
        plungeAt(p1[0], p1[1]);
        cut(2, p4[0], p4[1], start, p1);
        cut(1, p3[0], p3[1]);
        cut(3, p2[0], p2[1], end, p3);
        cut(1, p1[0], p1[1]);
    }
    line.Motion(0);
    // This also puts Z 0 into the cache, so the next plunge to another depth writes its Z word
    // again.
    ZWord(line, 0.0);
    line.End();
    return 1;
}

int32_t SegmentLength(double x1, double y1, double x2, double y2) {
    return static_cast<int32_t>(std::floor(std::hypot(x2 - x1, y2 - y1) + 0.5));
}

bool IsLongSegment(double x1, double y1, double x2, double y2, double length) {
    const double d = std::hypot(x2 - x1, y2 - y1);
    // Either test is enough. With the defaults 0.04 and 0.7 and a length of 0.05, a segment of
    // 0.036 passes by the second test, as 0.7 x 0.05 is 0.035.
    return d > GcodeWriter.slotDistanceInch || d >= GcodeWriter.slotOverlapping * length;
}

bool ClipSegmentToBox(double& x1, double& y1, double& x2, double& y2, double minX, double minY, double maxX,
                      double maxY) {
    // Liang-Barsky: the parameter range of the segment inside every edge of the box.
    const double dx = x2 - x1, dy = y2 - y1;
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - minX, maxX - x1, y1 - minY, maxY - y1};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge: it is outside if it starts beyond it, else the
        // edge sets no limit. This also avoids a division by zero below.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p enters across this edge and raises t0, a positive one leaves and lowers t1.
        // From x = -1 to 3 with a box from 0 to 2, t0 is 0.25 and t1 is 0.75, so the clipped ends
        // are 0 and 2.
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    // Both ends are computed from the untouched start; an end that needs no clipping keeps its
    // exact value.
    const double ox = x1, oy = y1;
    if (t1 < 1) {
        x2 = ox + t1 * dx;
        y2 = oy + t1 * dy;
    }
    if (t0 > 0) {
        x1 = ox + t0 * dx;
        y1 = oy + t0 * dy;
    }
    return true;
}

void RotatePoint(double& x, double& y, double cx, double cy, double a) {
    // Taken before x is overwritten, since the new y needs the old x too.
    const double dx = x - cx, dy = y - cy;
    x = std::cos(a) * dx - std::sin(a) * dy + cx;
    y = std::sin(a) * dx + std::cos(a) * dy + cy;
}

std::string BracesForParentheses(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '(', '{');
    std::replace(out.begin(), out.end(), ')', '}');
    return out;
}

std::string ToolChangePrefix(std::string_view text) {
    std::string t = TrimmedRight(text);
    return t.empty() ? t : t + " ";
}

std::string ToolChangeSuffix(std::string_view text) {
    std::string t = TrimmedBoth(text);
    return t.empty() ? t : " " + t;
}

// Step k of n from a to b: a channel going from 200 to 100 in 4 steps is 175 at k = 1. Steps
// outside 0..n are clamped to the channel's range, and n = 0 returns a instead of dividing.
uint32_t BlendColour(uint32_t a, uint32_t b, int32_t n, int32_t k) {
    if (n == 0)
        return a;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        const double v = std::clamp(std::round(ca - (ca - cb) / n * k), 0.0, 255.0);
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

std::string FormatLengthText(double thousandths) {
    // Negative values and those up to 0.1 show as zero. On a metric display 100 thousandths are
    // 2.54 mm and print as "2.540 mm".
    const double v = thousandths <= 0.1 ? 0.0 : thousandths;
    if (GcodeWriter.metricDisplay)
        return FormatText("%.3f mm", std::floor(v * 0.0254 * 1000 + 0.5) / 1000);
    return FormatText("%.2f", std::floor(v * 1000 + 0.5) / 1000);
}
