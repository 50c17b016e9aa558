#pragma once
// The nozzle menu of the pick-and-place mode: one "Get" item per full holder (up to 16), the nozzle
// list, the return of the spindle's nozzle and the check of all holders. Which items show and which
// are enabled is decided headless from the nozzle changer's table.
#include <functional>
#include <string>
#include <vector>

class QMenu;

struct NozzleMenuItem {
    std::string objectName; // "ControlJUKI1" .. "ControlJUKI16", "ControlJUKISetup", ...
    std::string verb;       // "Get", "Setup", "Return", "Check"
    std::string text;
    int holder = -1; // the holder a Get item picks from
    bool visible = true;
    bool enabled = true;
};

std::vector<NozzleMenuItem> NozzleMenuItems(bool emergencyStop, bool homed);

struct NozzleMenuActions {
    std::function<void(int holder)> pick;
    std::function<void()> setup;
    std::function<void()> returnNozzle;
    std::function<void()> checkAll;
};
// Fills the menu (it is cleared first) with the items and their actions.
void FillNozzleMenu(QMenu* menu, bool emergencyStop, bool homed, const NozzleMenuActions& actions);
