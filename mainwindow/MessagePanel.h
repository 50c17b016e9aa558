#pragma once
// The message panel over the board view: the icon of a message kind and the pictures drawn for it.
#include <cstdint>

class QPixmap;

// 0 for a negative kind (bit 31), else 1, 2, 3 for bit 30, 29, 28; -1 with none of them.
int MessagePanelIconIndex(int32_t kind);
// The picture of icon 0..3 (spindle fault, wait, notice, stop), side pixels square.
QPixmap MessagePanelIcon(int index, int side);
// Side of the icons and of the close box, in pixels.
inline constexpr int MessagePanelIconSide = 32;
inline constexpr int MessagePanelCloseSide = 14;
