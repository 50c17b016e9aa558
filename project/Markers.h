#pragma once
// Registration pins and thumbtacks on the machine desk, kept in the markers file "Default.tck" of
// the data folder. A marker is known by its position: two with the same X and Y are one marker.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct MarkerRecord {
    int32_t x = 0, y = 0; // desk position, 1/10,000 inch
    int32_t color = 0;    // 0x00BBGGRR
    int32_t type = 0;     // 0 registration pin, 1 thumbtack
    int32_t visible = 1;
    int32_t size = 0; // 1/10,000 inch
};
inline constexpr int32_t kRegistrationPin = 0;
inline constexpr int32_t kThumbtack = 1;
inline constexpr int32_t kPinSize = 5000;
inline constexpr int32_t kThumbtackSize = 500;
inline constexpr const char* kDefaultMarkersFile = "Default.tck";

class MarkerList {
public:
    // The overlay is erased before and drawn after every change made with redraw.
    std::function<void()> eraseOverlay, drawOverlay;

    // Replaces the marker at the same position, or appends; -1 when an identical one (same place,
    // type and colour) is there already.
    int AddOrUpdate(const MarkerRecord& record, bool redraw);
    bool Remove(int index, bool redraw);
    void SetVisible(int index, bool visible, bool redraw);
    // Full paths. Loading drops the list first; true when a marker was loaded.
    bool LoadFile(const std::string& path, bool redraw);
    bool SaveFile(const std::string& path);
    // By name in the data folder; the name becomes the current file.
    bool Load(std::string_view name, bool redraw);
    bool Save(std::string_view name);
    // At program end: saves to the current file when modified and empties the list.
    void Release(bool redraw);

    const std::vector<MarkerRecord>& Items() const { return items_; }
    int Modified() const { return modified_; }
    const std::string& FileName() const { return fileName_; }

private:
    void Erase(bool redraw) const;
    void Draw(bool redraw) const;

    std::vector<MarkerRecord> items_;
    int modified_ = 0;
    std::string fileName_ = kDefaultMarkersFile;
};

MarkerList& Markers();
// "Default.tck" at main window construction.
void LoadDefaultMarkers();
// The dialog's list line: "X%.4f Y%.4f thumbtack" (or "reg. pin") in inch or millimetres.
std::string MarkerLineText(const MarkerRecord& m, bool millimetres);
// An edit's value in the display unit to 1/10,000 inch, rounded half up.
int32_t MarkerUnits(double value, bool millimetres);
