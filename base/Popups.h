#pragma once
// Geometry and bookkeeping of the transient popups, without windows: the balloon shape of an info
// tip and where it stands, the stacking of tips opened one after another, the popup hint's place
// and lifetime, the anchor of a popup message, and the registry of open tips that a nozzle-changer
// operation closes when it ends.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

struct PopupPoint {
    int32_t x = 0, y = 0;
    bool operator==(const PopupPoint&) const = default;
};

// The icon id whose tips stand 450 pixels left of the anchor whatever their width.
inline constexpr int32_t MachineMessageIconId = 13007;
inline constexpr int32_t PopupIconFirst = 13000;
inline constexpr int32_t PopupIconLast = 13008;
inline constexpr int32_t InfoTipNoTail = 4;
inline constexpr int32_t InfoTipTextMax = 4095;

struct InfoTipShape {
    int32_t width = 0, height = 0;       // the window
    int32_t bodyTop = 0, bodyBottom = 0; // the rounded body spans 0..width across
    std::optional<std::array<PopupPoint, 3>> tail;
    int32_t textLeft = 6, textTop = 5; // where the text block starts
    int32_t iconTop = 5;
    int32_t textBlockHeight = 0;
};

// The shape of a tip whose text measures textWidth x textHeight, with an icon of iconWidth x
// iconHeight (0 x 0 for none) and a tail kind 0..3 (anything else: no tail).
InfoTipShape BuildInfoTipShape(int32_t textWidth, int32_t textHeight, int32_t iconWidth, int32_t iconHeight,
                               int32_t tailKind);

// The top-left corner of a tip of the given size against an anchor.
PopupPoint PlaceInfoTip(PopupPoint anchor, int32_t width, int32_t height, int32_t iconId);

// Tips opened one after another stand lower by each open tip's height less 20. UI thread only.
struct InfoTipStack {
    int32_t openCount = 0;
    int32_t offset = 0;
    void Opened(int32_t height) {
        ++openCount;
        offset += height - 20;
    }
    void Closed() {
        if (openCount <= 1)
            openCount = offset = 0;
        else
            --openCount;
    }
};
InfoTipStack& GetInfoTipStack();

// Ticks of 50 ms a popup hint lives: 2 below 100 ms, else time / 50.
int32_t PopupHintTickLimit(int32_t timeMs);
// The popup hint's top-left corner within a window: centred on the window's frame (left, top,
// right, bottom in client coordinates) plus the offsets, kept inside the client width.
PopupPoint PlacePopupHint(int32_t clientWidth, int32_t frameLeft, int32_t frameTop, int32_t frameRight,
                          int32_t frameBottom, int32_t textWidth, int32_t textHeight, int32_t offsetX,
                          int32_t offsetY);
// 0xRRGGBB background of a popup hint by its colour flags.
uint32_t PopupHintColour(uint32_t flags);

// The anchor of a popup message in a client area of w x h (client coordinates).
PopupPoint PopupMessageAnchor(int32_t clientWidth, int32_t clientHeight);

// The tips opened while a nozzle-changer operation runs; it exists only during the operation.
// Thread-safe.
class OpenTipRegistry {
public:
    // Creates the registry (an existing one is kept).
    static void Create();
    // Returns the pairs still registered, oldest first, and removes the registry.
    static std::vector<std::pair<const void*, const void*>> Destroy();
    static bool Exists();
    // Appends a (window, tip) pair; false without a registry.
    static bool Register(const void* window, const void* tip);
    // Removes the newest entry holding exactly this pair; true when one was removed.
    static bool Unregister(const void* window, const void* tip);
};
