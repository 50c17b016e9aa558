/*
 * Manages the 64 dispensing entries, eight per needle, and derives from them the work list for one
 * pass. An entry's index is needle x 8 + tool, both from 0, and the same index yields its settings
 * key. Editor text passes through ParseDispenserField and SetDispenserField into an entry, and
 * BuildDispenserWorkList copies entries into slots, so a later table edit reaches the slots only
 * with the next rebuild. Loading passes the present values as fallbacks, so defaults have to be in
 * the table beforehand.
 */
#include "pnp/DispenserTools.h"

#include "base/IniFile.h"
#include "base/Memory.h"
#include "base/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::atomic<double> NeedleToSpindleX{-0.324};
std::atomic<double> NeedleToSpindleY{2.672};
std::atomic<bool> DispenserPresent{false};
int32_t DispenserSettingsChangeCounter = 0;
DispenserSetupState DispenserSetup;

namespace {

// Inches in one millimetre: lengths in millimetres are multiplied by it.
constexpr double kMm = 1.0 / 25.4;
constexpr const char* kSection = "Dispenser";

struct ToolDefault {
    double duration, distancePlusMm;
};
// Duration is in seconds. The rows run from a long, high rise to a short, low one: 1 mm in 1 s for
// the first tool, 0.2 mm in 0.07 s for the last.
constexpr ToolDefault kDefaults[kDispenserToolsPerNeedle] = {
    {1.0, 1.0}, {0.65, 0.9}, {0.4, 0.8}, {0.2, 0.6}, {0.15, 0.5}, {0.1, 0.4}, {0.08, 0.3}, {0.07, 0.2}};

// Entry 10 gives "N2.T3": 10 / 8 = 1 and 10 % 8 = 2, each plus one. The text is part of the stored
// keys, so changing it would cut off settings saved earlier.
std::string EntryPrefix(int32_t entry) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "N%i.T%i", entry / kDispenserToolsPerNeedle + 1,
                  entry % kDispenserToolsPerNeedle + 1);
    return prefix;
}

// An entry without a diameter fails the lower limit, so it needs no test of its own.
bool UsableDiameter(double d, double maxDiameter) {
    return d >= kDispenserMinDiameter && d <= kDispenserMaxDiameter && d <= maxDiameter;
}

} // namespace

DispenserTool DefaultDispenserTool(int32_t tool) {
    // A tool number out of range takes the nearest row.
    const ToolDefault& d = kDefaults[static_cast<size_t>(std::clamp(tool, 0, kDispenserToolsPerNeedle - 1))];
    DispenserTool t;
    t.margin = 20;
    t.duration = d.duration;
    t.distance = 1.0 * kMm;
    t.distancePlus = d.distancePlusMm * kMm;
    t.enabled = 1;
    return t;
}

void ResetDispenserToolsFrom(int32_t first) {
    // A negative start means the whole table, and a start of 64 or more changes nothing.
    for (int32_t i = std::max(first, 0); i < kDispenserToolCount; ++i) {
        DispenserToolTable[static_cast<size_t>(i)] = DefaultDispenserTool(i % kDispenserToolsPerNeedle);
        DispenserTool slot = DefaultDispenserTool(i % kDispenserToolsPerNeedle);
        // The table entry stays enabled but the slot does not, so nothing is dispensed from the
        // list until it is rebuilt.
        slot.enabled = 0;
        DispenserWorkList[static_cast<size_t>(i)] = slot;
    }
}

void ResetDispenserTools() {
    ResetDispenserToolsFrom(0);
    // BuildDispenserToolSection writes no dots until this is set again; surfaceZ keeps its old
    // number meanwhile.
    DispenserSetup.surfaceKnown = false;
}

void LoadDispenserToolSettings() {
    // One reading of the file for the 256 keys.
    const IniReader ini(GetMainIniPath());
    for (int32_t i = 0; i < kDispenserToolCount; ++i) {
        DispenserTool& t = DispenserToolTable[static_cast<size_t>(i)];
        const std::string p = EntryPrefix(i);
        t.margin = ini.Double(kSection, p + ".Margin", t.margin);
        t.duration = ini.Double(kSection, p + ".Duration", t.duration);
        t.distance = ini.Double(kSection, p + ".Distance", t.distance);
        t.distancePlus = ini.Double(kSection, p + ".Distance+", t.distancePlus);
    }
    // The table now agrees with the file, so a sync straight after loading writes nothing.
    DispenserSettingsChangeCounter = 0;
}

void SyncDispenserSettings() {
    // The counter is only tested here and stays raised; LoadDispenserToolSettings is what sets it
    // back to 0.
    if (DispenserSettingsChangeCounter == 0)
        return;
    for (int32_t i = 0; i < kDispenserToolCount; ++i) {
        const DispenserTool& t = DispenserToolTable[static_cast<size_t>(i)];
        const std::string p = EntryPrefix(i);
        WriteMainIniDouble(kSection, p + ".Margin", t.margin);
        WriteMainIniDouble(kSection, p + ".Duration", t.duration);
        WriteMainIniDouble(kSection, p + ".Distance", t.distance);
        WriteMainIniDouble(kSection, p + ".Distance+", t.distancePlus);
    }
    WriteMainIniDouble(kSection, "Needle2SpindleX", NeedleToSpindleX.load());
    WriteMainIniDouble(kSection, "Needle2SpindleY", NeedleToSpindleY.load());
    WriteMainIniInt(kSection, "Repeat", kDispenserRepeat);
    WriteMainIniInt(kSection, "Passes", kDispenserPasses);
}

// For the first needle the loop does not run and the result is 0.161, above the general limit of
// 0.16, which then decides. If the smallest enabled dot of the earlier needles is 0.040, the next
// needle may go up to 0.039.
double NeedleMaxDiameter(int32_t needle) {
    double m = 0.162;
    for (int32_t i = 0; i < std::clamp(needle, 0, kDispenserNeedles) * kDispenserToolsPerNeedle; ++i) {
        const DispenserTool& t = DispenserToolTable[static_cast<size_t>(i)];
        if (t.enabled && t.diameter >= kDispenserMinDiameter)
            m = std::min(m, t.diameter);
    }
    return m - 0.001;
}

bool NeedleHasUsableTool(int32_t needle, double maxDiameter) {
    const int32_t first = std::clamp(needle, 0, kDispenserNeedles - 1) * kDispenserToolsPerNeedle;
    for (int32_t i = first; i < first + kDispenserToolsPerNeedle; ++i) {
        const DispenserTool& t = DispenserToolTable[static_cast<size_t>(i)];
        // The processed flag read here is the table's own, which BuildDispenserWorkList sets when
        // it works over all needles.
        if (t.enabled && !t.processed && UsableDiameter(t.diameter, maxDiameter))
            return true;
    }
    return false;
}

int32_t BuildDispenserWorkList(int32_t needle, bool singleNeedle, int32_t algorithmCode) {
    const int32_t n = std::clamp(needle, 0, kDispenserNeedles - 1);
    const int32_t first = n * kDispenserToolsPerNeedle;
    // Slots that are not filled below must not keep entries from the previous pass.
    DispenserWorkList.fill(DispenserTool{});
    // For a single needle, slots and table entries share the same index. The entries are copied
    // unsorted and unfiltered, and neither the table nor the algorithm code changes.
    if (singleNeedle) {
        for (int32_t k = first; k < first + kDispenserToolsPerNeedle; ++k) {
            DispenserTool slot = DispenserToolTable[static_cast<size_t>(k)];
            slot.index = k;
            slot.needle = n;
            DispenserWorkList[static_cast<size_t>(k)] = slot;
        }
        return first + kDispenserToolsPerNeedle;
    }
    const double maxDiameter = NeedleMaxDiameter(n);
    // Needle index 3 starts at slot 24 and has at most 32 entries, so it ends by 56. Index 4
    // starts at 32 with up to 40, which would reach 72.
    int32_t end = first;
    for (int32_t i = 0; i < first + kDispenserToolsPerNeedle; ++i) {
        // A reference, because the capped diameter and the processed flag are meant to stay in the
        // table as well.
        DispenserTool& t = DispenserToolTable[static_cast<size_t>(i)];
        if (!t.enabled)
            continue;
        if (t.diameter > kDispenserMaxDiameter)
            t.diameter = kDispenserMaxDiameter;
        if (t.diameter < kDispenserMinDiameter)
            continue;
        const bool current = i >= first;
        // Only the current needle is held to its maximum; larger dots of earlier needles stay in
        // the list as processed slots.
        if (current && t.diameter > maxDiameter)
            continue;
        // Collection starts at slot 8n; from needle 4 on the earlier needles may not all fit.
        if (end >= kDispenserToolCount) {
            LogPrintf("Dispenser work list full: N%i.T%i (%f) dropped\n", i / kDispenserToolsPerNeedle + 1,
                      i % kDispenserToolsPerNeedle + 1, t.diameter);
            continue;
        }
        // Set before the copy, so that table entry and slot carry the same flag.
        t.processed = current ? 0 : 1;
        DispenserTool slot = t;
        slot.index = i;
        slot.needle = n;
        DispenserWorkList[static_cast<size_t>(end++)] = slot;
    }
    DispenserAlgorithmCode = algorithmCode;
    // Largest first; empty slots (diameter 0) sort to the end by themselves.
    std::stable_sort(DispenserWorkList.begin(), DispenserWorkList.begin() + end,
                     [](const DispenserTool& a, const DispenserTool& b) { return a.diameter > b.diameter; });
    // Each enabled slot switches off the later ones that are nearly equal. Of 0.0300, 0.0295 and
    // 0.0289 the second goes, but the third stays: it is 0.0011 below the first, and a disabled
    // slot is not compared any more. The table entries stay enabled.
    for (int32_t i = 0; i < kDispenserToolCount; ++i) {
        const DispenserTool& a = DispenserWorkList[static_cast<size_t>(i)];
        if (!a.enabled)
            continue;
        for (int32_t j = i + 1; j < kDispenserToolCount; ++j) {
            DispenserTool& b = DispenserWorkList[static_cast<size_t>(j)];
            if (b.enabled && std::fabs(a.diameter - b.diameter) < kDispenserNearDuplicate)
                b.enabled = 0;
        }
    }
    // One past the last filled slot; near-duplicates switched off above are still counted.
    return end;
}

double EditorNumber(std::string_view text) {
    return ParseIniDouble(text.substr(0, 255));
}

double ParseDispenserField(DispenserField field, std::string_view text, bool millimetres) {
    const double v = EditorNumber(text);
    // Without millimetres the text is in mil: "40" gives 0.040 inch, while "1" in millimetres
    // gives 0.03937.
    const double length = millimetres ? v / 25.4 : v / 1000.0;
    switch (field) {
    case DispenserField::Diameter:
        // The diameter is not limited here; BuildDispenserWorkList caps large ones and skips small
        // ones.
        return length;
    case DispenserField::Margin:
        return std::clamp(v, -30.0, 100.0);
    case DispenserField::Duration:
        // The limits apply to the typed milliseconds before they become seconds: "650" gives 0.65,
        // and text without a number gives 0.001.
        return std::clamp(v, 1.0, 5000.0) / 1000.0;
    case DispenserField::Distance:
        // The limits are in inches whatever the unit typed, so 5 mm (0.197 inch) becomes 0.1.
        return std::clamp(length, 0.001, 0.1);
    case DispenserField::DistancePlus:
        // Zero is allowed, because PrepareNeedleDispense replaces it with a rise of 0.001 inch.
        return std::clamp(length, 0.0, 0.05);
    }
    return 0;
}

std::string FormatDispenserLength(double inch, bool millimetres) {
    char text[64];
    if (millimetres)
        std::snprintf(text, sizeof text, "%.3f mm", inch * 25.4);
    else
        std::snprintf(text, sizeof text, "%.1f mil", inch * 1000.0);
    return text;
}

std::string FormatDispenserField(DispenserField field, double value, bool millimetres) {
    char text[64];
    switch (field) {
    case DispenserField::Diameter:
        // A dash stands for an entry that has no diameter yet.
        return value <= 0.0001 ? " - " : FormatDispenserLength(value, millimetres);
    case DispenserField::Margin:
        std::snprintf(text, sizeof text, "%.1f%%", value);
        return text;
    case DispenserField::Duration:
        // Turns seconds back into the milliseconds that ParseDispenserField expects, so 0.65 shows
        // as "650 ms".
        std::snprintf(text, sizeof text, "%.0f ms", value * 1000.0);
        return text;
    case DispenserField::Distance:
    case DispenserField::DistancePlus:
        return FormatDispenserLength(value, millimetres);
    }
    return {};
}

// Stores the value unchecked, in inches, percent or seconds; the limits are applied in
// ParseDispenserField beforehand.
void SetDispenserField(DispenserTool& tool, DispenserField field, double value) {
    switch (field) {
    case DispenserField::Diameter:
        tool.diameter = value;
        break;
    case DispenserField::Margin:
        tool.margin = value;
        break;
    case DispenserField::Duration:
        tool.duration = value;
        break;
    case DispenserField::Distance:
        tool.distance = value;
        break;
    case DispenserField::DistancePlus:
        tool.distancePlus = value;
        break;
    }
}

// Returns the stored unit, which is what FormatDispenserField takes as its value.
double GetDispenserField(const DispenserTool& tool, DispenserField field) {
    switch (field) {
    case DispenserField::Diameter:
        return tool.diameter;
    case DispenserField::Margin:
        return tool.margin;
    case DispenserField::Duration:
        return tool.duration;
    case DispenserField::Distance:
        return tool.distance;
    case DispenserField::DistancePlus:
        return tool.distancePlus;
    }
    return 0;
}
