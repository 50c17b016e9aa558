/*
 * Holds the table of known nozzle types and turns the nozzle records into what the user sees:
 * button states, row texts and the strip line. Record 0 is the spindle and records from 1 up are
 * the holders; state 1 means a nozzle is there, 0 that none is, and other values get a picture of
 * their own. The edit functions read a copy of a record, change it and write it back, so an edit
 * takes effect with SetNozzleRecord.
 */
#include "pnp/NozzleTypes.h"

#include "base/Text.h"
#include "machine/link/NozzleChanger.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// FindNozzleType returns a position in this table, and EditNozzleName uses it to fetch the
// description and speed.
constexpr std::array<NozzleType, 11> kTypes{{
    {"500", 2, 0.40f, 1.0f, 0.5f, "0402", 3},
    {"501", 2, 0.25f, 0.7f, 0.4f, "0201", 3},
    {"502", 1, 0.40f, 0.7f, 0.7f, "0402", 3},
    {"503", 1, 0.60f, 1.0f, 1.0f, "0603, 0805, SOT23", 3},
    {"504", 1, 1.00f, 1.5f, 1.5f, "1206, SOT26, SOD123", 3},
    {"505", 1, 1.70f, 3.5f, 3.5f, "1210, 2010, 2512", 3},
    {"506", 1, 3.20f, 5.0f, 5.0f, "DPAK, TQFP32", 2},
    {"507", 1, 5.00f, 8.5f, 8.5f, "SSOP16, TQFP32", 1},
    {"508", 1, 8.00f, 9.5f, 9.5f, "TQFP144", 1},
    {"510", 1, 0.60f, 1.6f, 1.6f, "miniMELF", 2},
    {"511", 1, 1.20f, 2.0f, 2.0f, "MELF", 2},
}};

// The casts matter: std::tolower is undefined for negative char values, which bytes above 127 can
// be.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Cuts to maxChars first and trims afterwards, so spaces exposed by the cut go too. Just spaces
// are removed, not tabs.
std::string TrimRight(std::string_view text, size_t maxChars) {
    text = text.substr(0, std::min(text.size(), maxChars));
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// Row 0, the spindle, may be edited. The row must lie within both the configured holder count and
// the fixed maximum.
bool EditableRow(int row) {
    return row >= 0 && row <= NozzleHolderCountN() && row <= MaxNozzleHolders;
}

} // namespace

std::span<const NozzleType> NozzleTypes() {
    return kTypes;
}

// Kind 2 has two openings and a tip with two measures: opening 0.40, tip 1.0 and tip2 0.5 for 0402
// read "2x0.40mm(1.0x0.5mm) 0402". Other kinds than 1 and 2 give an empty text.
std::string NozzleTypeDescription(const NozzleType& t) {
    const std::string packages(t.packages);
    if (t.kind == 1)
        return FormatText("%.1fmm(%.1fmm) %s", double(t.opening), double(t.tip), packages.c_str());
    if (t.kind == 2)
        return FormatText("2x%.2fmm(%.1fx%.1fmm) %s", double(t.opening), double(t.tip), double(t.tip2),
                          packages.c_str());
    return {};
}

// The whole name must match, so "50" does not find "503"; -1 when nothing does.
int FindNozzleType(std::string_view text) {
    for (size_t i = 0; i < kTypes.size() && !kTypes[i].name.empty(); ++i)
        if (EqualIgnoringCase(kTypes[i].name, text))
            return int(i);
    return -1;
}

// Works by early returns: each failed condition leaves the remaining buttons at their defaults. ok
// depends on the changer alone, so the dialog can be closed on a machine that is not homed.
NozzleDialogButtons NozzleDialogButtonStates(const NozzleDialogMachine& m, int row) {
    NozzleDialogButtons b;
    b.ok = !m.changerBusy;
    const bool ready = !m.emergencyStop && m.homed && !m.changerBusy;
    const bool g = IsNozzleTableUsable();
    if (!ready || !g)
        return b;
    // Set before the holder table is checked, so it stays available when that check fails.
    b.checkAll = true;
    if (!CheckNozzleHolderTable())
        return b;
    const int count = NozzleHolderCountN();
    const NozzleHolderRecord spindle = NozzleRecord(0);
    const bool holderRow = row >= 1 && row <= count;
    // Putting the spindle's nozzle back needs a holder that is free, in range and recorded as
    // empty.
    if (row == 0 && spindle.state == 1) {
        int free = -1;
        b.ret = FindFreeNozzleHolder(free) && free >= 1 && free <= count && NozzleRecord(free).state == 0;
    }
    if (holderRow) {
        const NozzleHolderRecord h = NozzleRecord(row);
        b.place = spindle.state == 1 && h.state == 0;
        // With a nozzle in the spindle, its own holder must be empty to receive it. For example,
        // with spindle.holder 2, row 5 can be fetched when holder 5 is full and holder 2 empty.
        b.get = h.state == 1 && (spindle.state == 0 || (spindle.holder >= 1 && spindle.holder <= count &&
                                                        NozzleRecord(spindle.holder).state == 0));
    }
    b.modify = row >= 0 && row <= count && NozzleRecord(row).state == 1;
    return b;
}

NozzleRowText NozzleDialogRow(int row) {
    NozzleRowText t;
    const NozzleHolderRecord r = NozzleRecord(row);
    if (row == 0)
        t.image = r.state == 1 ? 3 : r.state == 0 ? 4 : 5;
    else
        t.image = r.state == 1 ? 2 : r.state == 0 ? 1 : 0;
    t.grey = r.state != 1;
    // A holder shows its number, "#3"; a filled spindle shows the free holder found for it in
    // brackets, "[#3]", or "[#?]" when there is none.
    if (row >= 1) {
        t.number = FormatText("#%i", row);
    } else if (r.state == 1) {
        int free = -1;
        t.number = FindFreeNozzleHolder(free) ? FormatText("[#%i]", free) : "[#?]";
    }
    // A state other than 0 or 1 still shows its texts, although the row is grey.
    if (r.state != 0) {
        t.type = r.name;
        t.speed = NozzleSpeedName(r.speed);
        t.comment = r.comment;
    }
    return t;
}

// Stores at most 14 characters of the name. A name from the table also replaces the comment and
// speed; any other name keeps the comment. The result carries the values for the dialog to show,
// and a row that cannot be edited changes nothing.
NozzleEditResult EditNozzleName(int row, std::string_view text) {
    NozzleEditResult out;
    if (!EditableRow(row))
        return out;
    NozzleHolderRecord r = NozzleRecord(row);
    r.name = TrimRight(text, 254);
    if (r.name.size() > 14)
        r.name.resize(14);
    const int k = FindNozzleType(r.name);
    if (k >= 0) {
        out.typeFound = true;
        r.comment = TrimRight(NozzleTypeDescription(kTypes[size_t(k)]), 62);
        r.speed = ClampNozzleSpeed(kTypes[size_t(k)].speed);
    }
    out.comment = r.comment;
    out.speed = ClampNozzleSpeed(r.speed);
    SetNozzleRecord(row, r);
    return out;
}

void EditNozzleComment(int row, std::string_view text) {
    if (!EditableRow(row))
        return;
    NozzleHolderRecord r = NozzleRecord(row);
    r.comment = TrimRight(text, text.size());
    if (r.comment.size() > 62)
        r.comment.resize(62);
    SetNozzleRecord(row, r);
}

// The list index is itself the speed value, brought into range before it is stored.
void EditNozzleSpeed(int row, int itemIndex) {
    if (!EditableRow(row))
        return;
    NozzleHolderRecord r = NozzleRecord(row);
    r.speed = ClampNozzleSpeed(itemIndex);
    SetNozzleRecord(row, r);
}

// Describes the spindle's nozzle on one line. The speed at the end is the machine's mode passed
// in, not the one stored with the nozzle.
NozzleStripText NozzleStrip(int machineSpeedMode) {
    NozzleStripText s;
    const NozzleHolderRecord r = NozzleRecord(0);
    s.state = r.state;
    s.image = r.state == 1 ? 3 : r.state == 0 ? 4 : 5;
    if (r.state == 1) {
        int free = -1;
        s.text = FindFreeNozzleHolder(free) ? FormatText(" [#%i]", free) : " [#?]";
    }
    if (r.state != 0)
        s.text += "  " + r.name + "  " + r.comment;
    else
        s.text += "  No nozzle in the spindle!";
    s.text += " [" + NozzleSpeedName(machineSpeedMode) + "]";
    return s;
}
