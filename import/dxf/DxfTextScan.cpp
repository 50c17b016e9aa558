#include "import/dxf/DxfTextScan.h"

#include "base/Memory.h"
#include "base/Text.h"

#include <dl_dxf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// dxflib reads lines into a buffer of this size; a longer line from memory stalls its reader.
constexpr size_t kMaxDxfLine = DL_DXF_MAXLINE - 1;

std::string_view StripLine(std::string_view l) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n' || l.back() == ' ' || l.back() == '\t'))
        l.remove_suffix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
        l.remove_prefix(1);
    return l;
}

bool IsGroupCode(std::string_view v) {
    if (!v.empty() && (v.front() == '-' || v.front() == '+'))
        v.remove_prefix(1);
    return !v.empty() && v.size() <= 9 &&
           std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Shown(std::string_view v) {
    std::string out;
    for (const char c : v.substr(0, 40))
        out += (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) ? '?' : c;
    return v.size() > 40 ? out + "..." : out;
}

// Group codes whose value dxflib reads as a floating-point number.
bool IsRealCode(int c) {
    return (c >= 10 && c <= 59) || (c >= 110 && c <= 149) || (c >= 210 && c <= 239) ||
           (c >= 460 && c <= 469) || (c >= 1010 && c <= 1059);
}

// A finite decimal number and nothing else (dxflib takes a comma for the point).
bool ReadsAsNumber(std::string_view v) {
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    if (v.empty())
        return false;
    double d = 0;
    if (v.find(',') == std::string_view::npos) {
        const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), d);
        return error == std::errc() && end == v.data() + v.size() && std::isfinite(d);
    }
    std::string copy(v);
    std::replace(copy.begin(), copy.end(), ',', '.');
    const auto [end, error] = std::from_chars(copy.data(), copy.data() + copy.size(), d);
    return error == std::errc() && end == copy.data() + copy.size() && std::isfinite(d);
}

} // namespace

int64_t DxfModelBytes(double elements, double numbers, double chains, double textBytes) {
    const double model =
        elements * sizeof(DxfStoredElement) + numbers * sizeof(double) + chains * sizeof(DxfShape);
    // The joined chains' elements are gathered into a new list.
    const double join = chains * DxfJoinBytesPerChain() + elements * sizeof(DxfStoredElement);
    const double b = model + std::max(textBytes, join);
    return b < 9e18 ? static_cast<int64_t>(b) : INT64_MAX;
}

DxfScan ScanDxfText(const std::string& text, bool stopOverBudget) {
    DxfScan scan;
    scan.textBytes = static_cast<int64_t>(text.size());
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    if (text.find_first_not_of(" \t\r\n", pos) == std::string::npos) {
        scan.error = "The DXF file is empty.";
        return scan;
    }
    int64_t line = 0;
    auto next = [&](std::string_view& out) {
        if (pos >= text.size())
            return false;
        const size_t eol = text.find('\n', pos);
        const size_t end = eol == std::string::npos ? text.size() : eol;
        if (end - pos > kMaxDxfLine)
            scan.longLines = true;
        out = StripLine(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        ++line;
        return true;
    };
    bool sawSection = false, inSection = false, sawEof = false;
    std::string section;
    bool sectionName = false;
    int64_t pairs = 0;
    std::string_view code, value;
    std::string_view entity;
    while (next(code)) {
        if (code.empty() && pos >= text.size())
            break; // blank last line
        if (!IsGroupCode(code)) {
            scan.error = pairs == 0
                             ? "The file is not a DXF drawing: it does not begin with a group code."
                             : FormatText("The DXF file is damaged at line %lld: \"%s\" stands where a "
                                          "group code belongs.",
                                          static_cast<long long>(line), Shown(code).c_str());
            return scan;
        }
        if (!next(value)) {
            scan.error = FormatText("The DXF file is cut short: it ends at line %lld, after a group code "
                                    "without its value.",
                                    static_cast<long long>(line));
            return scan;
        }
        ++pairs;
        if (stopOverBudget && (pairs & 0xFFFF) == 0 && !FitsMemoryBudget(scan.FloorBytes())) {
            scan.overBudget = true;
            return scan;
        }
        int c = 0;
        std::from_chars(code.data() + (code.front() == '+' ? 1 : 0), code.data() + code.size(), c);
        if (IsRealCode(c) && !ReadsAsNumber(value)) {
            scan.error =
                FormatText("The DXF file is damaged at line %lld: \"%s\" stands where a number belongs.",
                           static_cast<long long>(line), Shown(value).c_str());
            return scan;
        }
        if (sectionName && c == 2) {
            section = std::string(value.substr(0, 40));
            sectionName = false;
        }
        if (c == 0) {
            sectionName = false;
            entity = value;
            if (value == "SECTION") {
                sawSection = inSection = sectionName = true;
                section.clear();
            } else if (value == "ENDSEC") {
                inSection = false;
            } else if (value == "EOF") {
                sawEof = true;
                break;
            } else if (inSection) {
                ++scan.entities;
                // Each element has its x and y; an arc its radius and angles, a circle its radius.
                if (value == "LINE") {
                    scan.elements += 2;
                    scan.numbers += 4;
                } else if (value == "ARC") {
                    scan.elements += 2;
                    scan.numbers += 7;
                } else if (value == "POINT" || value == "VERTEX") {
                    ++scan.elements;
                    scan.numbers += 2;
                } else if (value == "CIRCLE") {
                    ++scan.elements;
                    scan.numbers += 3;
                    ++scan.shapes;
                } else if (value == "SOLID") {
                    scan.elements += 5;
                    scan.numbers += 10;
                }
            }
        } else if (c == 10 && entity == "LWPOLYLINE") {
            ++scan.elements;
            scan.numbers += 2;
        }
    }
    // dxflib reads on past EOF: a long line there stalls its reader just the same.
    std::string_view rest;
    while (sawEof && !scan.longLines && next(rest)) {
    }
    if (pairs == 0)
        scan.error = "The DXF file is empty.";
    else if (!sawSection)
        scan.error = "The file is not a DXF drawing: it has no SECTION.";
    else if (inSection && !sawEof)
        scan.error =
            FormatText("The DXF file is cut short: its %s section has no end (ENDSEC) before the "
                       "file ends at line %lld.",
                       section.empty() ? "last" : Shown(section).c_str(), static_cast<long long>(line));
    return scan;
}

std::string CutLongLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        const size_t end = eol == std::string::npos ? text.size() : eol;
        out.append(text, pos, std::min(end - pos, kMaxDxfLine));
        if (eol != std::string::npos)
            out += '\n';
        pos = end + 1;
    }
    return out;
}
