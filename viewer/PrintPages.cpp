/*
 * Holds the page table and print settings that printing and preview share, gives them their
 * starting values and moves them to and from the settings file. The table is filled during static
 * initialization; LoadPrintSettings then lays stored values over it, and SavePrintSettings writes
 * the same keys back. Pictures are never stored, only names of settings and their numbers or text.
 */
#include "viewer/PrintPages.h"

#include "base/IniFile.h"
#include "base/Settings.h"

#include <cstdio>

std::string PrintPrinterName;
double PrintScaleX = 100.0;
double PrintScaleY = 100.0;
int32_t PrintPreviewOpenCount = 0;

namespace {

constexpr const char* kSection = "Print";

struct InitialPage {
    const char* name;
    int32_t mirror;
};
constexpr InitialPage kInitialPages[kPrintRoleCount] = {
    {"Top Layer", 0},      {"Bottom Layer", 1},      {"Top Paste", 0}, {"Bottom Paste", 1},
    {"Top Mechanical", 0}, {"Bottom Mechanical", 0}, {"Top Silk", 0},  {"Bottom Silk", 1},
    {"Top Mask", 0},       {"Bottom Mask", 1},       {"Top Info", 0},  {"Bottom Info", 0},
    {"Top Info 2", 0},     {"Bottom Info 2", 0},
};

// Builds the key of one page option: record 3 with suffix "MC" gives "P3.MC".
std::string Key(int32_t record, const char* suffix) {
    char key[32];
    std::snprintf(key, sizeof key, "P%i.%s", record, suffix);
    return key;
}

// Pairs a key suffix with a member pointer, so loading and saving walk one list and cannot drift
// apart. A new integer option needs just one more entry.
struct PageKey {
    const char* suffix;
    int32_t PrintLayerSlot::*field;
};
// The order in which the keys are written.
constexpr PageKey kPageKeys[] = {
    {"N", &PrintLayerSlot::negative},
    {"M", &PrintLayerSlot::mirror},
    {"C", &PrintLayerSlot::caption},
    {"MC", &PrintLayerSlot::mirrorCaption},
    {"MCH", &PrintLayerSlot::includeMechanical},
};

} // namespace

namespace {

void FillInitialPages(PrintPageTable& table) {
    for (int32_t i = 0; i < kPrintSlotCount; ++i) {
        PrintLayerSlot& s = table[size_t(i)];
        // Assigning a fresh slot also frees any picture the old one owned.
        s = PrintLayerSlot{};
        if (i < kPrintRoleCount) {
            s.number = i;
            s.name = kInitialPages[i].name;
            s.mirror = kInitialPages[i].mirror;
            s.caption = 1;
        } else if (i == kPrintRoleCount) {
            // Record 14 is marked with -1 and gets a caption but no name; the records after it
            // keep the plain defaults.
            s.number = -1;
            s.caption = 1;
        }
    }
}

} // namespace

PrintPageTable PrintLayerOptions = [] {
    PrintPageTable table;
    FillInitialPages(table);
    return table;
}();

// NaN fails both comparisons and so counts as unusable.
bool IsPrintScaleUsable(double percent) {
    return percent >= 10.0 && percent <= 1000.0;
}

void UpdatePageBounds(PrintLayerSlot& page) {
    if (!page.metafile)
        return;
    const LayerMetafile& m = *page.metafile;
    page.bounds[0] = m.BoundsLeft();
    page.bounds[2] = m.BoundsRight();
    // Mirroring negates Y, which swaps the edges: top -300 and bottom -100 become 100 and 300, so
    // top stays the smaller value.
    page.bounds[1] = page.mirror ? -m.BoundsBottom() : m.BoundsTop();
    page.bounds[3] = page.mirror ? -m.BoundsTop() : m.BoundsBottom();
}

void ResetPrintLayerOptions() {
    FillInitialPages(PrintLayerOptions);
}

int32_t LoadPrintSettings() {
    // Starts the count afresh, so SavePrintSettings writes nothing until a preview raises it.
    PrintPreviewOpenCount = 0;
    // One reading of the file for all the keys.
    const IniReader ini(GetMainIniPath());
    PrintPrinterName = ini.String(kSection, "Printer", "").substr(0, 128);
    // A missing key keeps the current scale, while a value outside the range falls back to 100,
    // each axis on its own: a stored 5 becomes 100.
    PrintScaleX = ini.Double(kSection, "PrintScaleX", PrintScaleX);
    PrintScaleY = ini.Double(kSection, "PrintScaleY", PrintScaleY);
    if (!IsPrintScaleUsable(PrintScaleX))
        PrintScaleX = 100.0;
    if (!IsPrintScaleUsable(PrintScaleY))
        PrintScaleY = 100.0;
    for (int32_t i = 0; i < kPrintSlotCount; ++i) {
        PrintLayerSlot& s = PrintLayerOptions[size_t(i)];
        for (const PageKey& k : kPageKeys)
            s.*k.field = ini.Int(kSection, Key(i, k.suffix), s.*k.field);
    }
    return 0;
}

bool SavePrintSettings() {
    if (PrintPreviewOpenCount == 0)
        return false;
    WriteMainIniString(kSection, "Printer", PrintPrinterName.substr(0, 128));
    WriteMainIniDouble(kSection, "PrintScaleX", PrintScaleX);
    WriteMainIniDouble(kSection, "PrintScaleY", PrintScaleY);
    for (int32_t i = 0; i < kPrintSlotCount; ++i) {
        const PrintLayerSlot& s = PrintLayerOptions[size_t(i)];
        for (const PageKey& k : kPageKeys)
            WriteMainIniInt(kSection, Key(i, k.suffix), s.*k.field);
    }
    return true;
}
