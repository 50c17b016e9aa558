/*
 * Turns lists of holes into drill files, and turns what our reader or gerbv finds in a drill file
 * back into such lists, so that the two can be compared. Lists are in inches with Y as in the
 * file: the writer converts to millimetres where the format asks for it, and HolesOf undoes the
 * reader's flipped Y. The written file groups holes by tool, which changes their order, so
 * CompareHoles sorts both lists before pairing them.
 */
#include "DrillTestFiles.h"

#include "GerbvReference.h"
#include "base/KeyedArray.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

// Takes inches and converts for a metric format itself. With 2.4 digits 1.5 inch becomes 15000,
// padded to 015000; 'L' then writes 15000 and 'T' writes 015.
std::string FormatDrillNumber(double value, const TestDrillFormat& f) {
    const double v = f.inch ? value : value * 25.4;
    const long long n = std::llround(std::fabs(v) * std::pow(10.0, f.decs));
    std::string digits = std::to_string(n);
    const size_t total = size_t(f.ints + f.decs);
    // Padding has to come before trailing zeros are cut: 0.25 in 2.4 is 2500, padded 002500, cut
    // to 0025. Unpadded it would be cut to 25 and read as 25 inches. A number with more digits
    // than the format is left whole.
    if (digits.size() < total)
        digits.insert(0, total - digits.size(), '0');
    if (f.zero == 'L') {
        const size_t first = digits.find_first_not_of('0');
        digits = first == std::string::npos ? "0" : digits.substr(first);
    } else if (f.zero == 'T') {
        const size_t last = digits.find_last_not_of('0');
        digits = last == std::string::npos ? "0" : digits.substr(0, last + 1);
    }
    return (v < 0 ? "-" : "") + digits;
}

std::string WriteTestDrillFile(const std::vector<TestHole>& holes, const TestDrillFormat& f) {
    // The map merges equal diameters and sorts them, so T01 is the smallest tool. Holes of 0.032,
    // 0.04 and 0.04 give two tools.
    std::map<double, int> tools;
    for (const TestHole& h : holes)
        tools.emplace(h.diameter, 0);
    std::ostringstream out;
    out << "M48\r\n";
    // The keyword names the zeros that are kept, so omitted leading zeros are written as TZ and
    // omitted trailing ones as LZ.
    if (f.header)
        out << (f.inch ? "INCH" : "METRIC") << (f.zero == 'L' ? ",TZ" : f.zero == 'T' ? ",LZ" : "") << "\r\n";
    int n = 0;
    for (auto& [d, number] : tools) {
        number = ++n;
        char line[64];
        std::snprintf(line, sizeof line, "T%02dC%.4f\r\n", number, f.inch ? d : d * 25.4);
        out << line;
    }
    out << "%\r\n";
    for (const auto& [d, number] : tools) {
        char line[16];
        std::snprintf(line, sizeof line, "T%02d\r\n", number);
        out << line;
        for (const TestHole& h : holes) {
            // Exact comparison works because d was copied from these same diameters.
            if (h.diameter != d)
                continue;
            out << "X" << FormatDrillNumber(h.x, f) << "Y" << FormatDrillNumber(h.y, f);
            if (h.slot)
                out << "G85X" << FormatDrillNumber(h.endX, f) << "Y" << FormatDrillNumber(h.endY, f);
            out << "\r\n";
        }
    }
    out << "M30\r\n";
    return out.str();
}

std::vector<TestHole> HolesOf(const ExcellonReader& r) {
    std::vector<TestHole> out;
    if (!r.hits())
        return out;
    for (int32_t i = 0; i < r.hits()->Count(); ++i) {
        DrillHit h;
        r.hits()->GetAt(i, &h);
        out.push_back({h.diameter, h.startX, -h.startY, h.endX, -h.endY, h.slot != 0});
    }
    return out;
}

std::vector<TestHole> GerbvHoles(const std::string& drillFile, const std::string& scratch) {
    // A failed export returns the same empty list as a file without holes.
    if (!GerbvExport(drillFile, "rs274x", scratch))
        return {};
    std::ifstream f(scratch);
    std::map<int, double> apertures;
    std::vector<TestHole> holes;
    // Tool and position carry over from line to line, since a draw names only its end point.
    double diameter = 0, x = 0, y = 0;
    const std::regex ad(R"(%ADD(\d+)C,([0-9.]+)\*%)");
    const std::regex move(R"(X(-?\d+)Y(-?\d+)D0([123]))");
    const std::regex select(R"(G54D(\d+))");
    std::smatch m;
    for (std::string line; std::getline(f, line);) {
        if (std::regex_search(line, m, ad))
            apertures[std::stoi(m[1])] = std::stod(m[2]);
        else if (std::regex_search(line, m, select))
            diameter = apertures[std::stoi(m[1])];
        else if (std::regex_search(line, m, move)) {
            // Coordinates are read with six decimals: X1500000 is 1.5.
            const double nx = std::stod(m[1]) / 1e6, ny = std::stod(m[2]) / 1e6;
            const int d = std::stoi(m[3]);
            // D03 flashes a round hole, D01 draws a slot from the previous position, and D02 only
            // moves.
            if (d == 3)
                holes.push_back({diameter, nx, ny, nx, ny, false});
            else if (d == 1)
                holes.push_back({diameter, x, y, nx, ny, true});
            x = nx;
            y = ny;
        }
    }
    return holes;
}

std::vector<TestHole> WithoutRoutedSlots(std::vector<TestHole> holes, const std::string& drillFile) {
    std::ifstream f(drillFile, std::ios::binary);
    bool routes = false;
    // Only an M15 at the start of a line counts, and the first one ends the loop.
    for (std::string line; !routes && std::getline(f, line);)
        routes = line.rfind("M15", 0) == 0;
    // In a routing file this drops G85 slots as well.
    if (routes)
        std::erase_if(holes, [](const TestHole& h) { return h.slot; });
    return holes;
}

std::string CompareHoles(std::vector<TestHole> a, std::vector<TestHole> b, double tol, bool diameters) {
    auto order = [](const TestHole& p, const TestHole& q) {
        return std::tie(p.x, p.y, p.endX, p.endY) < std::tie(q.x, q.y, q.endX, q.endY);
    };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    // Checked first, so that b[i] below stays in range.
    if (a.size() != b.size())
        return "hole counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const TestHole &p = a[i], &q = b[i];
        // The tolerance applies to each coordinate on its own, not to the distance.
        const bool same = std::fabs(p.x - q.x) <= tol && std::fabs(p.y - q.y) <= tol &&
                          std::fabs(p.endX - q.endX) <= tol && std::fabs(p.endY - q.endY) <= tol &&
                          p.slot == q.slot && (!diameters || std::fabs(p.diameter - q.diameter) <= tol);
        if (!same) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "hole %zu: (%.6f, %.6f)-(%.6f, %.6f) d %.6f vs (%.6f, %.6f)-(%.6f, %.6f) d %.6f", i,
                          p.x, p.y, p.endX, p.endY, p.diameter, q.x, q.y, q.endX, q.endY, q.diameter);
            return text;
        }
    }
    return {};
}
