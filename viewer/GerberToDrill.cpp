/*
 * Turns the round flashes and strokes of a parsed Gerber layer into two Excellon texts and writes
 * them beside the source. One pass over the primitives converts dots to inches and sorts the
 * usable ones into a hole list and a slot list, which share one map of tool diameters. The same
 * formatter then builds each text from its list and that map.
 */
#include "viewer/GerberToDrill.h"

#include "base/KeyedArray.h"
#include "formats/GerberRaster.h"
#include "formats/PrimitiveList.h"
#include "viewer/LayerPreview.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

namespace {

struct Item {
    double x0, y0, x1, y1;
    uint64_t tool;
};

void Line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string& out, const char* format, ...) {
    char buf[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    out += buf;
    out += "\r\n";
}

// Numbers only the tools with items in this list, so the two files can number one diameter
// differently. Map order makes numbers rise with diameter: if 0.02 and 0.035 inch both have holes
// but only 0.035 has slots, it is T02 in the hole text and T01 in the slot text.
std::string FileText(const std::map<uint64_t, double>& tools, const std::vector<Item>& items, bool slots) {
    std::string out;
    Line(out, "M48");
    Line(out, "INCH");
    std::vector<uint64_t> used;
    for (const auto& [key, diameter] : tools) {
        bool any = false;
        for (const Item& i : items)
            any = any || i.tool == key;
        if (!any)
            continue;
        used.push_back(key);
        Line(out, "T%02iC%f", static_cast<int>(used.size()), diameter);
    }
    Line(out, "%%");
    for (size_t t = 0; t < used.size(); ++t) {
        Line(out, "T%02i", static_cast<int>(t + 1));
        for (const Item& i : items) {
            if (i.tool != used[t])
                continue;
            if (slots)
                Line(out, "X%fY%fG85X%fY%f", i.x0, i.y0, i.x1, i.y1);
            else
                Line(out, "X%fY%f", i.x0, i.y0);
        }
    }
    Line(out, "M30");
    return out;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

} // namespace

bool GerberPrimitivesToExcellon(const PrimitiveList& primitives, double dotsPerInch, std::string& holeText,
                                std::string& slotText) {
    // The negated comparison also turns away a NaN resolution.
    if (!(dotsPerInch > 0) || primitives.Count() == 0)
        return false;
    std::map<uint64_t, double> tools;
    std::vector<Item> holes;
    std::vector<Item> slots;
    for (int32_t i = 0; i < primitives.Count(); ++i) {
        const PlotPrimitive record = primitives.At(i);
        const PlotPrimitive* p = &record;
        // Arcs, regions, erasing primitives and other aperture shapes are no drill data.
        if (p->drawType == kDrawArc || p->regionFlag != 0 || p->clear != 0 || p->macroCode != 0 ||
            p->kind != 1 || !(p->sizeX == p->sizeY))
            continue;
        const double diameter = p->sizeX / dotsPerInch;
        // Tools are keyed in steps of 0.00001 inch: 35 dots at 1000 dpi give 0.035 and key 3500.
        // Sizes rounding to one key share a tool, and emplace keeps the first diameter seen.
        const double scaled = std::floor(diameter * 100000.0 + 0.5);
        // NaN and negative sizes fail here too, which keeps the cast below in range.
        if (!(scaled >= 0 && scaled < 1e15))
            continue;
        const uint64_t key = static_cast<uint64_t>(scaled);
        tools.emplace(key, diameter);
        const Item item{p->x / dotsPerInch, -p->y / dotsPerInch, p->x1 / dotsPerInch, -p->y1 / dotsPerInch,
                        key};
        if (p->x == p->x1 && p->y == p->y1)
            holes.push_back(item);
        else
            slots.push_back(item);
    }
    if (holes.empty() && slots.empty())
        return false;
    // Either list may be empty; its text is then only the header and the end mark.
    holeText = FileText(tools, holes, false);
    slotText = FileText(tools, slots, true);
    return true;
}

std::string DrillFileNameFor(const std::string& gerberPath) {
    return gerberPath + ".DRILL";
}

std::string SlotFileNameFor(const std::string& gerberPath) {
    return DrillFileNameFor(gerberPath) + "SLOT";
}

bool GerberLayerToExcellon(const LayerPreview& preview, const std::string& gerberPath, bool* holeWritten) {
    if (holeWritten)
        *holeWritten = false;
    if (preview.isDrill)
        return false;
    std::unique_ptr<GerberRaster> reread;
    const PrimitiveList* primitives = preview.ParsedPrimitives(reread);
    std::string holes, slots;
    if (primitives == nullptr || !GerberPrimitivesToExcellon(*primitives, preview.previewDpi, holes, slots))
        return false;
    // A failed hole file does not stop the slot file; only holeWritten reports it.
    const bool h = WriteText(DrillFileNameFor(gerberPath), holes);
    if (holeWritten)
        *holeWritten = h;
    return WriteText(SlotFileNameFor(gerberPath), slots);
}
