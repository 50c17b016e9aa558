/*
 * Keeps which output file plays which board role and turns that choice into the paths handed to
 * the import. Role columns map to result slots holding item names, so an empty slot means an
 * unassigned role. Toggling keeps the slots and the chosen list in step, while the drill item
 * carries a side instead of a slot. Import reads this state without changing it and checks the
 * files on disk.
 */
#include "import/cam350/Cam350Roles.h"

#include "base/Memory.h"

#include <algorithm>
#include <sys/stat.h>

int Cam350RoleModel::SlotOfColumn(int column) {
    // Slots 3 (unused) and 4 (drill file) have no column, so column 3 gives slot 5, the top
    // stencil.
    static constexpr int kSlots[kColumns] = {0, 1, 2, 5, 6};
    return column >= 0 && column < kColumns ? kSlots[column] : -1;
}

bool Cam350RoleModel::IsChosen(const std::string& name) const {
    return std::find(chosen.begin(), chosen.end(), name) != chosen.end();
}

void Cam350RoleModel::Choose(const std::string& name) {
    if (!name.empty() && !IsChosen(name))
        chosen.push_back(name);
}

void Cam350RoleModel::Unchoose(const std::string& name) {
    chosen.erase(std::remove(chosen.begin(), chosen.end(), name), chosen.end());
}

int Cam350RoleModel::RoleOf(int item) const {
    // The drill item has no column; its side is held in drillSide.
    if (item < 0 || size_t(item) >= items.size() || IsDrillItem(item))
        return -1;
    for (int c = 0; c < kColumns; ++c)
        if (roleSlots[size_t(SlotOfColumn(c))] == items[size_t(item)])
            return c;
    return -1;
}

bool Cam350RoleModel::AnyLayerRole() const {
    for (int c = 0; c < kColumns; ++c)
        if (!roleSlots[size_t(SlotOfColumn(c))].empty())
            return true;
    return false;
}

bool Cam350RoleModel::ToggleLayerRole(int item, int role) {
    if (item < 0 || size_t(item) >= items.size() || role < 0 || role > kNoRole)
        return false;
    const std::string name = items[size_t(item)];
    if (IsDrillItem(item)) {
        if (role == 0 || role == 1) {
            // Picking the current side again drops the drill item but leaves drillSide as it was.
            if (IsChosen(name) && drillSide == role) {
                Unchoose(name);
            } else {
                drillSide = role;
                Choose(name);
            }
            return true;
        }
        if (role == kNoRole) {
            Unchoose(name);
            return true;
        }
        return false;
    }
    // The result tells whether a slot was emptied, not whether the chosen list changed.
    const auto clearAll = [&] {
        bool cleared = false;
        for (int c = 0; c < kColumns; ++c)
            if (std::string& s = roleSlots[size_t(SlotOfColumn(c))]; s == name) {
                s.clear();
                cleared = true;
            }
        Unchoose(name);
        return cleared;
    };
    if (role == kNoRole)
        return clearAll();
    std::string& slot = roleSlots[size_t(SlotOfColumn(role))];
    if (slot == name)
        return clearAll();
    // A layer holds one role at a time: moving from column 0 to column 3 empties slot 0 before
    // slot 5 is filled. A layer displaced from the target slot also loses its chosen mark.
    clearAll();
    if (!slot.empty())
        Unchoose(slot);
    slot = name;
    Choose(name);
    return true;
}

namespace {
bool NamesAFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

Cam350HandOver Cam350RoleModel::Import(const std::string& outputFolder, const std::string& drillPath,
                                       bool drillWritten, int mirrorFlags) const {
    Cam350HandOver r;
    r.drillSide = drillSide;
    r.mirrorFlags = mirrorFlags;
    r.drillWritten = drillWritten;
    int count = 0;
    for (int c = 0; c < kColumns; ++c) {
        const size_t s = size_t(SlotOfColumn(c));
        if (roleSlots[s].empty())
            continue;
        const std::string path = outputFolder + "/" + roleSlots[s];
        // A missing file costs only its own role; the other columns are still handed over.
        if (!NamesAFile(path)) {
            LogPrintf("CAM350 import: \"%s\" left out (no such file)\n", path.c_str());
            continue;
        }
        r.paths[s] = path;
        ++count;
    }
    const bool drillChosen = drillWritten && !drillPath.empty() && drillItem >= 0 &&
                             IsChosen(items[size_t(drillItem)]) && NamesAFile(drillPath);
    if (drillChosen)
        r.paths[kDrillSlot] = drillPath;
    // A drill file alone is enough, even with no layer assigned.
    r.accepted = drillChosen || count > 0;
    return r;
}
