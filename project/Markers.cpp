/*
 * Holds the desk markers in memory and moves them to and from an INI file with one numbered
 * section per marker. A change made with redraw erases the overlay, alters the list and draws
 * again, so the old picture is removed while the list still describes it. Adding and removing
 * raise a change counter, loading and saving reset it, and Release reads it to decide whether to
 * write the list back before emptying it. One shared list serves the program.
 */
#include "project/Markers.h"

#include "base/IniFile.h"
#include "base/Settings.h"
#include "platform/Ini.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace {

// "M%i" sections of the file with 1 <= i <= items, in ascending i; a huge "Items" costs nothing.
std::vector<std::pair<int, std::string>> MarkerSections(const std::string& path, int items) {
    // Walks the sections that exist instead of probing M1 to M(items). With items = 3, "M2" is
    // taken while "M4" and "M02" are not.
    std::vector<std::pair<int, std::string>> out;
    for (const std::string& name : platform::IniGetSectionNames(path)) {
        // At most 11 characters means ten digits after the letter, which std::stoll converts
        // without overflow.
        if (name.size() < 2 || name.size() > 11 || (name[0] != 'M' && name[0] != 'm') ||
            !std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const long long i = std::stoll(name.substr(1));
        if (i >= 1 && i <= items && name[1] != '0') {
            out.emplace_back(static_cast<int>(i), name);
        }
    }
    // Pairs sort by number, then name, so 10 follows 9 and "M1" precedes "m1"; unique then keeps
    // "M1" of the two.
    std::sort(out.begin(), out.end());
    out.erase(
        std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        out.end());
    return out;
}

} // namespace

void MarkerList::Erase(bool redraw) const {
    // Calling an empty std::function would throw, so an unset callback is skipped.
    if (redraw && eraseOverlay) {
        eraseOverlay();
    }
}

void MarkerList::Draw(bool redraw) const {
    if (redraw && drawOverlay) {
        drawOverlay();
    }
}

int MarkerList::AddOrUpdate(const MarkerRecord& record, bool redraw) {
    const auto same = std::find_if(items_.begin(), items_.end(),
                                   [&](const MarkerRecord& m) { return m.x == record.x && m.y == record.y; });
    // Visibility and size are not compared: a record that differs only in those leaves the list
    // and the counter untouched.
    if (same != items_.end() && same->type == record.type && same->color == record.color) {
        return -1;
    }
    Erase(redraw);
    int index;
    // Replacing in place keeps the marker's index and those of its neighbours.
    if (same != items_.end()) {
        *same = record;
        index = static_cast<int>(same - items_.begin());
    } else {
        items_.push_back(record);
        index = static_cast<int>(items_.size()) - 1;
    }
    Draw(redraw);
    ++modified_;
    return index;
}

bool MarkerList::Remove(int index, bool redraw) {
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return false;
    }
    Erase(redraw);
    items_.erase(items_.begin() + index);
    Draw(redraw);
    ++modified_;
    return true;
}

void MarkerList::SetVisible(int index, bool visible, bool redraw) {
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return;
    }
    Erase(redraw);
    items_[static_cast<size_t>(index)].visible = visible ? 1 : 0;
    Draw(redraw);
}

bool MarkerList::LoadFile(const std::string& path, bool redraw) {
    Erase(redraw);
    items_.clear();
    const IniReader ini(path);
    const int count = ini.Int("global", "Items", 0);
    for (const auto& [i, section] : MarkerSections(path, count)) {
        MarkerRecord m;
        m.x = ini.Int(section, "X", 0);
        m.y = ini.Int(section, "Y", 0);
        m.color = ini.Int(section, "color", 0);
        // The -1 defaults for type and size make the test below reject a section that lacks either
        // key.
        m.type = ini.Int(section, "type", -1);
        m.visible = ini.Int(section, "visible", 0);
        m.size = ini.Int(section, "size", -1);
        if (m.size > 0 && m.type >= 0) {
            AddOrUpdate(m, false);
        }
    }
    Draw(redraw);
    // AddOrUpdate counted each loaded marker as a change; a freshly loaded list has none.
    modified_ = 0;
    return !items_.empty();
}

bool MarkerList::SaveFile(const std::string& path) {
    std::error_code ec;
    // Removing the old file first keeps sections of a longer earlier list from surviving. The
    // error_code form does not throw when there is no file.
    std::filesystem::remove(path, ec);
    IniWriter ini(path);
    ini.Int("global", "Items", static_cast<int>(items_.size()));
    for (size_t i = 0; i < items_.size(); ++i) {
        const std::string section = "M" + std::to_string(i + 1);
        const MarkerRecord& m = items_[i];
        ini.Int(section, "X", m.x);
        ini.Int(section, "Y", m.y);
        ini.Int(section, "color", m.color);
        ini.Int(section, "type", m.type);
        ini.Int(section, "visible", m.visible);
        ini.Int(section, "size", m.size);
    }
    modified_ = 0;
    return ini.Commit();
}

bool MarkerList::Load(std::string_view name, bool redraw) {
    // Set before loading, so Release writes to this name even if the file gave no markers.
    fileName_ = std::string(name.substr(0, 80));
    return LoadFile(GetDataPath(fileName_), redraw);
}

bool MarkerList::Save(std::string_view name) {
    return SaveFile(GetDataPath(std::string(name.substr(0, 80))));
}

void MarkerList::Release(bool redraw) {
    if (items_.empty()) {
        return;
    }
    Erase(redraw);
    if (modified_ > 0) {
        // Must precede the clear, or an empty list would be written.
        Save(fileName_);
    }
    items_.clear();
    Draw(redraw);
}

MarkerList& Markers() {
    static MarkerList list;
    return list;
}

void LoadDefaultMarkers() {
    Markers().Load(kDefaultMarkersFile, false);
}

std::string MarkerLineText(const MarkerRecord& m, bool millimetres) {
    // 10,000 units are one inch: x = 10000 prints as X1.0000, or X25.4000 in millimetres.
    const double scale = millimetres ? 25.4 / 10000.0 : 1.0 / 10000.0;
    char text[96];
    std::snprintf(text, sizeof text, "X%.4f Y%.4f %s", m.x * scale, m.y * scale,
                  m.type == kThumbtack ? "thumbtack" : "reg. pin");
    return text;
}

int32_t MarkerUnits(double value, bool millimetres) {
    // 12.7 mm gives 0.5 inch and so 5000. Halves go towards positive infinity: -2.5 units become
    // -2.
    const double inch = millimetres ? value / 25.4 : value;
    return static_cast<int32_t>(std::floor(inch * 10000.0 + 0.5));
}
