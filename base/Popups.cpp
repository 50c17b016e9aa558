/*
 * Computes popup shapes and positions as plain numbers and keeps two pieces of shared state, the
 * stack of open info tips and the registry of open tips. The shape and placement functions depend
 * on their arguments alone. Registry methods share one mutex, and pairs are accepted only between
 * Create and Destroy, which hands the remaining ones to its caller.
 */
#include "base/Popups.h"

#include <algorithm>
#include <memory>

// Sizes the text block first, then attaches the tail, and last moves body, text and icon down when
// the tail is on top. Text of 100 x 20 with a 32 x 32 icon and tail kind 0 gives a width of 149, a
// block height of 36 and a window height of 71; the text starts at 11 and the icon at 0.
InfoTipShape BuildInfoTipShape(int32_t w, int32_t h, int32_t iconWidth, int32_t iconHeight,
                               int32_t tailKind) {
    InfoTipShape s;
    const bool icon = iconWidth > 0 || iconHeight > 0;
    int32_t blockHeight = h;
    int32_t textDown = 0;
    int32_t iconUp = 0;
    if (icon && h < iconHeight) {
        blockHeight = iconHeight + 4;
        if (h > 0) {
            textDown = (iconHeight - h) / 2;
            iconUp = -5;
        }
    }
    const int32_t W = icon ? w + iconWidth + 17 : w + 12;
    const int32_t H = blockHeight;
    s.width = W;
    s.textBlockHeight = H;
    s.textLeft = icon ? iconWidth + 11 : 6;
    int32_t tailDown = 0;
    switch (tailKind) {
    case 0:
        // The base of a lower tail lies at H, 10 above the bottom of the body, so the two shapes
        // overlap without a gap.
        s.tail = std::array<PopupPoint, 3>{{{W - 12, H}, {W - 12, H + 25}, {W - 37, H}}};
        break;
    case 1:
        s.tail = std::array<PopupPoint, 3>{{{24, H}, {24, H + 25}, {-1, H}}};
        break;
    case 2:
        // An upper tail has its point at 0 and its other corners at 25 and 20, so it meets the
        // body, which tailDown moves to 20.
        s.tail = std::array<PopupPoint, 3>{{{36, 0}, {36, 25}, {11, 20}}};
        tailDown = 20;
        break;
    case 3:
        s.tail = std::array<PopupPoint, 3>{{{W - 36, 0}, {W - 36, 25}, {W - 11, 20}}};
        tailDown = 20;
        break;
    default:
        break;
    }
    s.bodyTop = tailDown;
    s.bodyBottom = H + 10 + tailDown;
    s.height = H + 35 + tailDown;
    s.textTop = 5 + tailDown + textDown;
    s.iconTop = 5 + tailDown + iconUp;
    return s;
}

PopupPoint PlaceInfoTip(PopupPoint anchor, int32_t width, int32_t height, int32_t iconId) {
    // An anchor at (500, 300) and a tip of 149 x 71 give (363, 239): the right edge is 12 past the
    // anchor and the bottom edge 10 below it.
    return {anchor.x + 12 - (iconId == MachineMessageIconId ? 450 : width), anchor.y + 10 - height};
}

InfoTipStack& GetInfoTipStack() {
    static InfoTipStack stack;
    return stack;
}

int32_t PopupHintTickLimit(int32_t timeMs) {
    // The division drops part ticks: 149 ms gives 2 and 150 ms gives 3.
    return timeMs < 100 ? 2 : timeMs / 50;
}

PopupPoint PlacePopupHint(int32_t cw, int32_t l, int32_t t, int32_t r, int32_t b, int32_t c, int32_t s,
                          int32_t offsetX, int32_t offsetY) {
    int32_t x = std::max(offsetX + (l + r) / 2 - (c + 3) / 2, 0);
    if (x + c + 3 >= cw)
        x = cw - c - 3;
    const int32_t y = offsetY + (t + b) / 2 - (s + 3) / 2;
    return {x, y};
}

uint32_t PopupHintColour(uint32_t flags) {
    // The lowest of the three bits wins, so flags of 3 give 0xFFFFFF.
    if (flags & 1)
        return 0xFFFFFF;
    if (flags & 2)
        return 0xFF0000;
    if (flags & 4)
        return 0x8080FF;
    return 0xFFFF00;
}

PopupPoint PopupMessageAnchor(int32_t w, int32_t h) {
    return {(w + 288) / 2, (h - 80) / 3};
}

namespace {
struct Registry {
    std::vector<std::pair<const void*, const void*>> entries; // oldest first
};
std::mutex g_registryLock;
std::unique_ptr<Registry> g_registry;
} // namespace

void OpenTipRegistry::Create() {
    std::lock_guard guard(g_registryLock);
    if (!g_registry)
        g_registry = std::make_unique<Registry>();
}

std::vector<std::pair<const void*, const void*>> OpenTipRegistry::Destroy() {
    std::lock_guard guard(g_registryLock);
    std::vector<std::pair<const void*, const void*>> left;
    if (g_registry)
        left = std::move(g_registry->entries);
    // The pairs have been moved out by now, so the caller can work through them without the lock;
    // an Unregister arriving later just returns false.
    g_registry.reset();
    return left;
}

bool OpenTipRegistry::Exists() {
    std::lock_guard guard(g_registryLock);
    return g_registry != nullptr;
}

bool OpenTipRegistry::Register(const void* window, const void* tip) {
    std::lock_guard guard(g_registryLock);
    if (!g_registry)
        return false;
    g_registry->entries.emplace_back(window, tip);
    return true;
}

bool OpenTipRegistry::Unregister(const void* window, const void* tip) {
    std::lock_guard guard(g_registryLock);
    if (!g_registry)
        return false;
    auto& e = g_registry->entries;
    for (auto it = e.rbegin(); it != e.rend(); ++it)
        if (it->first == window && it->second == tip) {
            // The base of a reverse iterator is one element past the one it denotes, so stepping
            // on once first gives the forward position of the match.
            e.erase(std::next(it).base());
            return true;
        }
    return false;
}
