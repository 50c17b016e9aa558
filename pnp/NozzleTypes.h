#pragma once
// The built-in nozzle types (descriptions and default speeds) and the headless part of the nozzles
// dialog: which changer commands may run for the focused row, the row texts, and the editing of a
// holder's type, speed and comment in the changer's table.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct NozzleType {
    std::string_view name; // the nozzle's type number
    int32_t kind = 0;      // 1 single opening, 2 two openings
    float opening = 0;     // mm
    float tip = 0;         // mm; kind 1 diameter, kind 2 length
    float tip2 = 0;        // mm; kind 2 width
    std::string_view packages;
    int32_t speed = 0; // 1 slow, 2 normal, 3 fast
};
std::span<const NozzleType> NozzleTypes();
// "%.1fmm(%.1fmm) %s" (kind 1) or "2x%.2fmm(%.1fx%.1fmm) %s" (kind 2); empty for other kinds.
std::string NozzleTypeDescription(const NozzleType& type);
// The index of the type named text ignoring letter case, or -1.
int FindNozzleType(std::string_view text);

// What the dialog's buttons depend on besides the table.
struct NozzleDialogMachine {
    bool emergencyStop = false;
    bool homed = false;
    bool changerBusy = false;
};
struct NozzleDialogButtons {
    bool ret = false, place = false, get = false, checkAll = false, modify = false, ok = false;
};
// The buttons for the focused row (-1 none; 0 the spindle, 1..count the holders).
NozzleDialogButtons NozzleDialogButtonStates(const NozzleDialogMachine& m, int focusedRow);

// The texts of one row's sections: image index, "#", type, speed and comment; greyed when the
// entry's state is not 1.
struct NozzleRowText {
    int image = 0;
    std::string number, type, speed, comment;
    bool grey = false;
};
NozzleRowText NozzleDialogRow(int row);

// Editing: the entry's new name (a known type also sets comment and speed), comment and speed.
// Rows outside 0..count do nothing. The results are what the editors show afterwards.
struct NozzleEditResult {
    bool typeFound = false;
    std::string comment;
    int speed = 0;
};
NozzleEditResult EditNozzleName(int row, std::string_view text);
void EditNozzleComment(int row, std::string_view text);
void EditNozzleSpeed(int row, int itemIndex);

// The spindle strip under the component panel: image index (3 nozzle, 4 none, 5 unknown), the
// text and the state.
struct NozzleStripText {
    int image = 5;
    int state = -1;
    std::string text;
};
NozzleStripText NozzleStrip(int machineSpeedMode);
