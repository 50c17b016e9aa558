#pragma once
// The roles of the CAM350 import dialog's list: each layer holds at most one of Top, Bottom,
// Mech, stencil top and stencil bottom, each role at most one layer; the drill file is chosen for
// the top or the bottom side. Headless, so the rules and the hand-over run without a window.
#include <array>
#include <string>
#include <vector>

struct Cam350HandOver {
    bool accepted = false;
    // 0 Top, 1 Bottom, 2 Mech, 3 unused, 4 drill file, 5 stencil top, 6 stencil bottom.
    std::array<std::string, 7> paths;
    bool drillWritten = false;
    int drillSide = 0;
    int mirrorFlags = 0;
};

class Cam350RoleModel {
public:
    // List columns: 0 Top, 1 Bottom, 2 Mech, 3 stencil top, 4 stencil bottom; 5 takes every role.
    static constexpr int kColumns = 5;
    static constexpr int kNoRole = 5;
    static constexpr int kDrillSlot = 4;
    // The role slot of a column.
    static int SlotOfColumn(int column);

    std::vector<std::string> items; // list texts: the layer file names, then the drill file
    int drillItem = -1;
    int drillSide = 0;
    std::array<std::string, 7> roleSlots; // layer names by role slot (slot 4 is the drill path)
    std::vector<std::string> chosen;      // names shown in the viewer and handed over

    // Applies a click on a role column; true when the chosen layers changed.
    bool ToggleLayerRole(int item, int role);
    bool IsChosen(const std::string& name) const;
    bool IsDrillItem(int item) const { return item >= 0 && item == drillItem; }
    // The item's role column (0..4), or -1.
    int RoleOf(int item) const;
    bool AnyLayerRole() const;
    // The files to hand over: role slots joined to the output folder, the drill path when the drill
    // file is chosen. A path that does not name an existing file is logged and left out. Not
    // accepted when nothing is left.
    Cam350HandOver Import(const std::string& outputFolder, const std::string& drillPath, bool drillWritten,
                          int mirrorFlags) const;

    void Choose(const std::string& name);
    void Unchoose(const std::string& name);
};
