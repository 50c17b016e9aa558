/*
 * Turns a drill layer's hit list into Excellon text and saves it. The composer copies the hits,
 * groups them by rounded diameter into a sorted map, then walks that map twice: once to define the
 * tools in the header, once to write each tool's holes. Both walks count from 1 in the same order,
 * which is what ties a hole to its tool. The file function composes the whole text before it
 * writes, so a failed composition leaves the path untouched.
 */
#include "formats/ExcellonWriter.h"

#include "base/Files.h"
#include "base/KeyedArray.h"
#include "base/Startup.h"
#include "formats/Excellon.h"
#include "formats/GerberWriter.h"
#include "formats/WriterText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace {

// Diameters are told apart to 1/10000 inch.
int64_t DiameterKey(double d) {
    // Rounds to the nearest step, halves upward: 0.03125 gives 312.5 + 0.5, so key 313, shared
    // with 0.0313.
    return static_cast<int64_t>(std::floor(d * 10000.0 + 0.5));
}

} // namespace

std::string ComposeExcellonText(const KeyedArray* hitList, const char* title, int32_t flags) {
    if (hitList == nullptr || hitList->Count() <= 0 || hitList->PayloadSize() != sizeof(DrillHit))
        return {};
    std::vector<DrillHit> hits(size_t(hitList->Count()));
    for (int32_t i = 0; i < hitList->Count(); ++i)
        hitList->GetAt(i, &hits[size_t(i)]);

    // One tool per key; the last hit in list order gives its diameter.
    std::map<int64_t, double> tools;
    // Emplace keeps an entry already there, so walking backwards lets the last hit of a key win.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
        tools.emplace(DiameterKey(it->diameter), it->diameter);

    std::string text;
    if (title != nullptr) {
        const std::string program = std::string("VkPNP v") + GetProgramVersionText();
        // A line break in the title would start a line of commands.
        std::string safe(title);
        for (char& c : safe)
            if (c == '\r' || c == '\n')
                c = ' ';
        AppendCrLfLine(text, "; %s '%s'", program.c_str(), safe.c_str());
        // Origin and scale are only recorded as comments; the coordinates below are written
        // without applying them.
        AppendCrLfLine(text, "; Origin: (%.5f,%.5f) ", GerberExportOrigin.x, GerberExportOrigin.y);
        AppendCrLfLine(text, "; Scale: (%.4f:%.4f) ", 100.0 * GerberExportScale.x,
                       100.0 * GerberExportScale.y);
        AppendCrLfLine(text, "; INCH 2.5 LZ ABS ");
    }
    AppendCrLfLine(text, "M48");
    AppendCrLfLine(text, "M72");
    int32_t number = 1;
    for (const auto& [key, diameter] : tools)
        AppendCrLfLine(text, "T%02iC%.5f", number++, diameter);
    // The doubled sign prints as a single %, which closes the header.
    AppendCrLfLine(text, "%%");

    const auto fileX = [&](double x) { return (flags & kExcellonNegateX) ? -x : x; };
    const auto fileY = [&](double y) { return (flags & kExcellonKeepStoredY) ? y : -y; };
    int32_t hitLines = 0;
    number = 1;
    for (const auto& [key, diameter] : tools) {
        bool selected = false;
        for (const DrillHit& h : hits) {
            // The key decides; equal diameters merely skip computing it.
            if (h.diameter != diameter && DiameterKey(h.diameter) != key)
                continue;
            if (!selected)
                AppendCrLfLine(text, "T%02i", number);
            selected = true;
            ++hitLines;
            if (h.slot)
                AppendCrLfLine(text, "X%.5fY%.5fG85X%.5fY%.5f", fileX(h.startX), fileY(h.startY),
                               fileX(h.endX), fileY(h.endY));
            else
                AppendCrLfLine(text, "X%.5fY%.5f", fileX(h.startX), fileY(h.startY));
        }
        // Must advance once per map entry to stay in step with the header's numbering.
        ++number;
    }
    AppendCrLfLine(text, "M30");
    return hitLines > 0 ? text : std::string();
}

bool WriteExcellonFile(const ExcellonReader* reader, std::string_view path, const char* title,
                       int32_t flags) {
    if (reader == nullptr)
        return false;
    std::string text;
    try {
        text = ComposeExcellonText(reader->hits(), title, flags);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (text.empty())
        return false;
    return WriteFileBytes(path, text.data(), int64_t(text.size()));
}
