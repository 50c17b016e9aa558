/*
 * Stores window positions and sizes in the main settings and turns them back into placements that
 * fit the screen; it also hands out numbered names from a counter kept in the same settings. Both
 * restore functions read the stored values, raise them to the minimum sizes, correct the position
 * and let Accept decide whether the caller's result is filled. The screen size comes from a
 * replaceable function pointer. The counter is loaded on first use and written back with each new
 * number.
 */
#include "base/FormPlacement.h"

#include "base/Settings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

void (*FullScreenClientSizeProvider)(int32_t& width, int32_t& height) = nullptr;

namespace {

// -1 means not loaded yet; the next request then reads the stored number first.
std::atomic<int32_t> g_uniqueId{-1};

// Reading and writing both cut the name to 126 characters, so a longer one still finds its own
// entries.
std::string SectionName(std::string_view section) {
    return std::string(section.substr(0, 126));
}

void WriteIfChanged(const std::string& section, const char* key, int32_t value) {
    if (ReadMainIniInt(section, key, 0) != value)
        WriteMainIniInt(section, key, value);
}

// An edge past the screen centres the form along that axis; never before the screen's start.
int32_t Centred(int32_t start, int32_t size, int32_t screen) {
    // With start 1500, size 800 and screen 1920 the sum is 2300, so start becomes 560.
    if (start + size > screen)
        start = (screen - size) / 2;
    // A form larger than the screen gives a negative centre, which ends up at 0.
    return std::max(start, 0);
}

// Moves the start back just far enough: 1500 with size 800 and limit 1920 becomes 1120. A negative
// start that fits is returned unchanged.
int32_t PulledBack(int32_t start, int32_t size, int32_t limit) {
    if (start + size > limit)
        start = std::max(limit - size, 0);
    return start;
}

// Minimum sizes above 0 hold; maximum sizes are not looked at.
void RaiseToMinimum(FormPlacement& p, int32_t minWidth, int32_t minHeight) {
    if (minWidth > 0 && p.width < minWidth)
        p.width = minWidth;
    if (minHeight > 0 && p.height < minHeight)
        p.height = minHeight;
}

// A side of 64 pixels or less is never applied.
bool Accept(const FormPlacement& p, FormPlacement& out) {
    // On refusal out keeps its previous contents.
    if (p.width < 65 || p.height < 65)
        return false;
    out = p;
    return true;
}

// The stored placement with the minimum sizes applied; false when nothing is stored and the
// stored sizes are both 0.
bool ReadStored(std::string_view section, int32_t defaultSize, bool zeroMeansNothing, int32_t minWidth,
                int32_t minHeight, FormPlacement& p) {
    ReadFormPlacement(section, p.left, p.top, p.width, p.height, defaultSize, defaultSize);
    // Must come before the minimum sizes are applied, which could make an empty record look like a
    // stored one.
    if (zeroMeansNothing && p.width == 0 && p.height == 0)
        return false;
    RaiseToMinimum(p, minWidth, minHeight);
    return true;
}

} // namespace

void GetFullScreenClientSize(int32_t& width, int32_t& height) {
    // Without a provider both sizes stay 0.
    width = height = 0;
    if (FullScreenClientSizeProvider)
        FullScreenClientSizeProvider(width, height);
}

int32_t WriteFormPlacement(std::string_view section, int32_t left, int32_t top, int32_t width,
                           int32_t height) {
    const std::string s = SectionName(section);
    WriteIfChanged(s, "Left", left);
    WriteIfChanged(s, "Top", top);
    WriteIfChanged(s, "Width", width);
    WriteIfChanged(s, "Height", height);
    return 1;
}

int32_t ReadFormPlacement(std::string_view section, int32_t& left, int32_t& top, int32_t& width,
                          int32_t& height, int32_t defaultWidth, int32_t defaultHeight) {
    const std::string s = SectionName(section);
    int32_t screenW = 0, screenH = 0;
    GetFullScreenClientSize(screenW, screenH);
    left = ReadMainIniInt(s, "Left", 0);
    top = ReadMainIniInt(s, "Top", 0);
    // A negative default stands for the full screen size.
    width = ReadMainIniInt(s, "Width", defaultWidth < 0 ? screenW : defaultWidth);
    height = ReadMainIniInt(s, "Height", defaultHeight < 0 ? screenH : defaultHeight);
    return 1;
}

bool ComputeRestoredPlacement(std::string_view section, bool useScreenDefaults, int32_t minWidth,
                              int32_t minHeight, FormPlacement& out) {
    int32_t screenW = 0, screenH = 0;
    GetFullScreenClientSize(screenW, screenH);
    FormPlacement p;
    // With screen defaults a missing size becomes the screen's, so the empty-record test is
    // switched off.
    if (!ReadStored(section, useScreenDefaults ? -1 : 0, !useScreenDefaults, minWidth, minHeight, p))
        return false;
    p.left = Centred(p.left, p.width, screenW);
    p.top = Centred(p.top, p.height, screenH);
    return Accept(p, out);
}

bool ComputeRestoredPlacementWithin(std::string_view section, int32_t minWidth, int32_t minHeight,
                                    int32_t boundWidth, int32_t boundHeight, bool bounded,
                                    FormPlacement& out) {
    int32_t screenW = 0, screenH = 0;
    GetFullScreenClientSize(screenW, screenH);
    FormPlacement p;
    if (!ReadStored(section, 0, true, minWidth, minHeight, p))
        return false;
    // The outer max is needed because PulledBack lets negative starts through.
    p.left = std::max(PulledBack(p.left, p.width, screenW), 0);
    p.top = std::max(PulledBack(p.top, p.height, screenH), 0);
    if (bounded) {
        p.left = PulledBack(p.left, p.width, boundWidth);
        p.top = PulledBack(p.top, p.height, boundHeight);
    }
    return Accept(p, out);
}

int32_t NextUniqueId() {
    int32_t current = g_uniqueId.load();
    if (current < 0)
        current = ReadMainIniInt("Settings", "unqid", 0);
    ++current;
    g_uniqueId = current;
    WriteMainIniInt("Settings", "unqid", current);
    return current;
}

std::string MakeUniqueName(std::string_view prefix, std::string_view suffix, size_t size) {
    // The number is drawn before size is checked, so a call with size 0 also advances the counter.
    std::string name = std::string(prefix) + std::to_string(NextUniqueId()) + std::string(suffix);
    if (size == 0)
        return {};
    // One place is reserved out of size: with size 8, "Obj12345" becomes "Obj1234".
    if (name.size() > size - 1)
        name.resize(size - 1);
    return name;
}

std::string MakeUniqueObjectName(size_t size) {
    return MakeUniqueName("Obj", "", size);
}

int32_t SaveUniqueIdCounter() {
    const int32_t current = g_uniqueId.load();
    // Nothing was loaded, so the stored number is left alone.
    if (current == -1)
        return -1;
    WriteMainIniInt("Settings", "unqid", current);
    return current;
}

void ResetUniqueIdCounter() {
    // The next NextUniqueId continues from the stored number.
    g_uniqueId = -1;
}

int32_t ParseLeadingNumber(std::string_view text) {
    // A sign or leading space also gives 0.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return 0;
    int64_t v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Capping at every digit keeps v from overflowing however long the text is; "99999999999"
        // yields 2147483647.
        v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
    }
    return int32_t(v);
}
