#pragma once
// The layer roles of the files of the Gerber browser (by preview slot) and the rules by which a
// role code changes them; and the application of an import profile to a folder's files.
#include "viewer/ImportProfile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum RoleCode : int32_t {
    kRoleTop = 0,
    kRoleBottom = 1,
    kRoleMechanical = 2,
    kRoleStencilTop = 3,
    kRoleStencilBottom = 4,
    kRoleClear = 5,
    kRoleLayer = 7, // + k, k = 0..12
    kRolePlacement = 20,
};

enum class PreviewKind { None, Gerber, Drill, Placement };

inline constexpr int32_t kLayerRoles = 13;
inline constexpr int32_t kMaxMechanical = 8;
inline constexpr int32_t kMaxDrills = 8;

// Names the layer list shows for layer role k (empty for roles no command sets).
const char* LayerRoleName(int32_t k);

class GerberRoleModel {
public:
    // What the slot holds; the hooks run the drill and aperture dialogs of the window (may be empty).
    std::function<PreviewKind(int32_t slot)> kindOf;
    std::function<bool(int32_t slot)> hasUndefinedApertures;
    std::function<void(int32_t slot)> runApertureDialog;
    std::function<void(int32_t slot)> runDrillDialog;

    void Toggle(int32_t slot, int32_t code);
    void ClearRoles(int32_t slot);
    bool HasRole(int32_t slot) const;
    // The layer role k the slot holds, or -1.
    int32_t LayerRoleOf(int32_t slot) const;
    int32_t MechanicalIndex(int32_t slot) const;
    bool IsDrill(int32_t slot) const;
    // Every entry above the slot moves down by one; the slot's own roles go.
    void DeleteSlot(int32_t slot);
    // Clears every role; the drill side is kept.
    void Reset();
    // Any of Top, Bottom, drill, mechanical or stencil assigned (what enables Import).
    bool HasBoardRole() const;

    int32_t top = -1, bottom = -1, stencilTop = -1, stencilBottom = -1, placement = -1;
    std::vector<int32_t> mechanical;
    std::vector<int32_t> drills;
    int32_t drillSide = 0;
    std::array<int32_t, kLayerRoles> layer = MakeNoLayers();

private:
    static std::array<int32_t, kLayerRoles> MakeNoLayers() {
        std::array<int32_t, kLayerRoles> a;
        a.fill(-1);
        return a;
    }
    void ApertureCheck(int32_t slot);
    void DropLayerRole(int32_t slot);
    void DropCopperRoles(int32_t slot);
};

// The profile applied to the files of a folder in list order: a first pass over the Gerber-layer
// slots, a second over the drill and placement slots; each matched file is opened (`open` returns
// its slot or -1) and given the slot's code. Files `listed` says are in the layer list are skipped;
// `aborted` is asked between files. Returns the number of files given a role.
struct ProfileApplyHost {
    std::function<int32_t(size_t file)> open;
    std::function<bool(size_t file)> listed;
    std::function<bool()> aborted;
};
int32_t ApplyImportProfile(const ImportProfilePatterns& patterns, const std::vector<std::string>& files,
                           const ProfileApplyHost& host, GerberRoleModel& roles);
