/*
 * Records which file slot plays which part of a board, and hands out those parts by matching file
 * names against patterns. Toggle does the assigning: it asks for the kind of the slot, then treats
 * drills, placement data and Gerber layers by separate rules, and choosing the same part again
 * takes it back. Slots are plain indexes with -1 for an unset part, so DeleteSlot must run when a
 * slot goes and the later ones move down. ApplyImportProfile opens matching files and assigns
 * through Toggle, so both ways follow the same rules.
 */
#include "viewer/GerberRoles.h"

#include <algorithm>

namespace {

void Remove(std::vector<int32_t>& list, int32_t slot) {
    list.erase(std::remove(list.begin(), list.end(), slot), list.end());
}

bool Contains(const std::vector<int32_t>& list, int32_t slot) {
    return std::find(list.begin(), list.end(), slot) != list.end();
}

// A slot already listed or a full list leaves everything unchanged, and the caller is not told.
void AddUpTo(std::vector<int32_t>& list, int32_t slot, int32_t limit) {
    if (!Contains(list, slot) && static_cast<int32_t>(list.size()) < limit)
        list.push_back(slot);
}

} // namespace

const char* LayerRoleName(int32_t k) {
    static const char* const kNames[kLayerRoles] = {"Top Rubout Regions",
                                                    "Info 1 Top",
                                                    "Info 2 Bottom",
                                                    "Info 3 Top",
                                                    "Info 4 Bottom",
                                                    "Top Overlay",
                                                    "Bottom Overlay",
                                                    "Top Solder",
                                                    "Bottom Solder",
                                                    "",
                                                    "",
                                                    "",
                                                    "Bottom Rubout Regions"};
    return k >= 0 && k < kLayerRoles ? kNames[k] : "";
}

bool GerberRoleModel::IsDrill(int32_t slot) const {
    return Contains(drills, slot);
}

// Expects a real slot: unset entries hold -1, so asking for -1 would find the first free role.
int32_t GerberRoleModel::LayerRoleOf(int32_t slot) const {
    for (int32_t k = 0; k < kLayerRoles; ++k)
        if (layer[k] == slot)
            return k;
    return -1;
}

int32_t GerberRoleModel::MechanicalIndex(int32_t slot) const {
    const auto it = std::find(mechanical.begin(), mechanical.end(), slot);
    return it == mechanical.end() ? -1 : static_cast<int32_t>(it - mechanical.begin());
}

// The test for a negative slot comes first because -1 would otherwise equal every unset field.
bool GerberRoleModel::HasRole(int32_t slot) const {
    return slot >= 0 && (top == slot || bottom == slot || stencilTop == slot || stencilBottom == slot ||
                         placement == slot || Contains(mechanical, slot) || Contains(drills, slot) ||
                         LayerRoleOf(slot) >= 0);
}

// Placement data and the extra layer roles do not count here, so a model holding only those gives
// false.
bool GerberRoleModel::HasBoardRole() const {
    return top >= 0 || bottom >= 0 || stencilTop >= 0 || stencilBottom >= 0 || !mechanical.empty() ||
           !drills.empty();
}

void GerberRoleModel::DropLayerRole(int32_t slot) {
    for (int32_t& l : layer)
        if (l == slot)
            l = -1;
}

// Covers the mechanical list and the stencils as well as top and bottom; placement, drills and
// layer roles stay.
void GerberRoleModel::DropCopperRoles(int32_t slot) {
    if (top == slot)
        top = -1;
    if (bottom == slot)
        bottom = -1;
    Remove(mechanical, slot);
    if (stencilTop == slot)
        stencilTop = -1;
    if (stencilBottom == slot)
        stencilBottom = -1;
}

// Drills are not touched, so DeleteSlot removes the slot from that list itself.
void GerberRoleModel::ClearRoles(int32_t slot) {
    if (placement == slot)
        placement = -1;
    DropCopperRoles(slot);
    const int32_t k = LayerRoleOf(slot);
    if (k >= 0)
        layer[k] = -1;
}

// Both callbacks may be unset, and then the check does nothing. The dialog opens only for a slot
// reported to have undefined apertures.
void GerberRoleModel::ApertureCheck(int32_t slot) {
    if (hasUndefinedApertures && runApertureDialog && hasUndefinedApertures(slot))
        runApertureDialog(slot);
}

void GerberRoleModel::Toggle(int32_t slot, int32_t code) {
    if (slot < 0 || code > 20)
        return;
    // Without a kind callback every slot is treated as Gerber.
    const PreviewKind kind = kindOf ? kindOf(slot) : PreviewKind::Gerber;
    if (kind == PreviewKind::Drill) {
        if (code == kRoleTop || code == kRoleBottom) {
            // Only the side already in use takes the drill off again. With drillSide at top,
            // choosing bottom for a listed drill switches the side and keeps it listed. The side
            // is one value shared by all drills.
            if (IsDrill(slot) && drillSide == code) {
                Remove(drills, slot);
                return;
            }
            drillSide = code;
            if (runDrillDialog)
                runDrillDialog(slot);
            AddUpTo(drills, slot, kMaxDrills);
            DropLayerRole(slot);
        } else if (code == kRoleClear) {
            Remove(drills, slot);
        }
        return;
    }
    // Top or bottom on a placement file means the placement part, since such a file can never be
    // copper. A second choice of the same slot unsets it.
    if (code == kRolePlacement ||
        (kind == PreviewKind::Placement && (code == kRoleTop || code == kRoleBottom))) {
        placement = placement == slot ? -1 : slot;
        return;
    }
    if (kind == PreviewKind::Placement && code != kRoleClear)
        return;
    // Points at the field for the parts that hold one slot, so that they share the code below the
    // switch.
    int32_t* single = nullptr;
    switch (code) {
    case kRoleTop:
        single = &top;
        break;
    case kRoleBottom:
        single = &bottom;
        break;
    case kRoleStencilTop:
        single = &stencilTop;
        break;
    case kRoleStencilBottom:
        single = &stencilBottom;
        break;
    case kRoleMechanical:
        if (Contains(mechanical, slot)) {
            ClearRoles(slot);
            return;
        }
        DropCopperRoles(slot);
        AddUpTo(mechanical, slot, kMaxMechanical);
        ApertureCheck(slot);
        DropLayerRole(slot);
        return;
    case kRoleClear:
        ClearRoles(slot);
        return;
    default:
        break;
    }
    if (single != nullptr) {
        if (*single == slot) {
            ClearRoles(slot);
            return;
        }
        // Old parts go before the new one is set; in the reverse order this call would wipe the
        // field just assigned. A different slot that held the part simply loses it.
        DropCopperRoles(slot);
        *single = slot;
        ApertureCheck(slot);
        DropLayerRole(slot);
        return;
    }
    if (code >= kRoleLayer && code < kRoleLayer + kLayerRoles && code != 16 && code != 17 && code != 18) {
        const int32_t k = code - kRoleLayer;
        if (layer[k] == slot) {
            ClearRoles(slot);
            return;
        }
        DropCopperRoles(slot);
        // Must come before the assignment below, as it clears every layer entry equal to this
        // slot, including a new one.
        DropLayerRole(slot);
        layer[k] = slot;
        if (k >= 1 && k <= 8)
            ApertureCheck(slot);
    }
}

void GerberRoleModel::DeleteSlot(int32_t slot) {
    ClearRoles(slot);
    Remove(drills, slot);
    // After the removals above no entry equals the slot, so only higher ones shift. Deleting slot
    // 2 turns 5 into 4 and leaves 1 and the unset -1 alone.
    auto down = [slot](int32_t& s) {
        if (s > slot)
            --s;
    };
    down(top);
    down(bottom);
    down(stencilTop);
    down(stencilBottom);
    down(placement);
    for (int32_t& s : mechanical)
        down(s);
    for (int32_t& s : drills)
        down(s);
    for (int32_t& s : layer)
        down(s);
}

// The drill side and the callbacks keep their values.
void GerberRoleModel::Reset() {
    top = bottom = stencilTop = stencilBottom = placement = -1;
    mechanical.clear();
    drills.clear();
    layer.fill(-1);
}

int32_t ApplyImportProfile(const ImportProfilePatterns& patterns, const std::vector<std::string>& files,
                           const ProfileApplyHost& host, GerberRoleModel& roles) {
    int32_t given = 0;
    // Drill and placement patterns wait for the second pass, so the other layers are opened and
    // assigned first. An abort returns the count so far and keeps the parts already given.
    for (int pass = 1; pass <= 2; ++pass) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (host.aborted && host.aborted())
                return given;
            if (host.listed && host.listed(i))
                continue;
            for (int32_t s = 0; s < ImportProfilePatterns::kSlots; ++s) {
                const std::string& list = patterns.slot[s];
                if (list.empty() || !PatternListMatches(list, files[i]))
                    continue;
                const bool secondPassSlot = s == kProfileDrillSlot || s == kProfilePnpSlot;
                if (secondPassSlot != (pass == 2))
                    continue; // this slot belongs to the other pass
                const int32_t slot = host.open ? host.open(i) : -1;
                // A drill ending on a file that is no drill file (a drill layer written as Gerber)
                // gives no role: as Top it would push the real top copper out.
                const bool refused = slot >= 0 && s == kProfileDrillSlot && roles.kindOf &&
                                     roles.kindOf(slot) != PreviewKind::Drill;
                if (slot >= 0 && !refused) {
                    // Pattern indexes serve directly as role codes, except that a drill is toggled
                    // as top, which enters it in the drill list.
                    roles.Toggle(slot, s == kProfileDrillSlot ? kRoleTop : s);
                    // Toggle may leave the slot without a part, for example when a list is full,
                    // so the result is checked before counting.
                    if (roles.HasRole(slot))
                        ++given;
                }
                // The first matching pattern of this pass decides, even if opening failed or the
                // drill was refused.
                break;
            }
        }
    }
    return given;
}
