#include "pnp/SelectedComponentMarks.h"

#include "pnp/PickPlace.h"

#include <cstring>

namespace {
constexpr uint32_t kRefColumns = 0x30;
}

bool SelectedComponentMarks(ComponentMarks* marks) {
    const CurrentComponent& c = CurrentPnpComponent;
    const auto columns = static_cast<uint32_t>(c.columnFlags);
    if (c.Empty() || marks == nullptr ||
        ((columns & kMarkAColumns) != kMarkAColumns && (columns & kMarkBColumns) != kMarkBColumns))
        return false;
    // The stored record keeps Y with its sign inverted, the screen's way down. A move to a
    // component renews the converted record only: a stored one of another component is not used.
    const ComponentRecord& r = c.stored;
    if (std::strcmp(r.designator, c.record.designator) != 0)
        return false;
    *marks = {r.refX, r.refY, r.padX, r.padY, r.midX, r.midY, r.rotation, columns};
    // The reference point is the one the camera is brought over: Ref when the list has it, else
    // Mid, else the pad (a list without Ref columns would otherwise measure from the origin).
    if ((columns & kRefColumns) != kRefColumns) {
        const bool mid = (columns & kMarkBColumns) == kMarkBColumns;
        marks->refX = mid ? r.midX : r.padX;
        marks->refY = mid ? r.midY : r.padY;
    }
    return true;
}
