/*
 * Reads and changes the mount state of the parts in placement lists, and carries the states to a
 * text file and back. The marks stay in the lists; a part is addressed by its object's sequence
 * number, its list's id and its row, so NumberPnpLists has to give out those numbers first.
 * Gathering copies the visible records with both numbers filled in, and grouping, counting and
 * item texts work on these copies, looking the state up anew in the list. Saving writes a line per
 * part, hidden objects included; loading parses each line, finds the part's row again by its texts
 * and sets the marks.
 */
#include "pnp/MountStates.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "board/LayerDocument.h"
#include "board/ProjectObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

char PnpSide = 'T';

namespace {

// Sequence numbers and list ids live in 12 and 28 bits of the state key.
constexpr int32_t kMaxSequenceNumber = 0xFFF;
// As 28 bits, an accepted id also stays positive in the int32_t fields of records and items.
constexpr int64_t kMaxListId = 0x0FFFFFFF;

// The text of a fixed field: up to its NUL, or the whole capacity where the field is full and has
// none.
std::string_view Text(const char* text, size_t capacity) {
    return {text, strnlen(text, capacity)};
}

// Cuts the text to N - 1 bytes so that the terminator always fits. The copy is left out for an
// empty view, whose data pointer may be null.
template <size_t N> void CopyText(std::string_view from, char (&out)[N]) {
    const size_t n = std::min(from.size(), N - 1);
    if (n > 0)
        std::memcpy(out, from.data(), n);
    out[n] = '\0';
}

// Every object with a list, visible or not, in list order.
template <typename F> void ForEachListObject(F&& f) {
    for (ProjectObject* o : ProjectObjectList)
        if (ComponentListReader* list = ListOfObject(*o))
            f(*o, *list);
}

// The record must already carry its object's number and list id, as the marks are looked up by
// them. Disabled is asked first, so it wins should a part have both marks.
int32_t StateOfList(const ComponentListReader& list, const ComponentRecord& r) {
    if (list.IsDisabled(r, r.row, r.ownerObjectId, r.listId))
        return kMountDisabled;
    if (list.IsMounted(r, r.row, r.ownerObjectId, r.listId))
        return kMountMounted;
    return kMountNotMounted;
}

char StateCharacter(int32_t state) {
    switch (state) {
    case kMountNotMounted:
        return 'N';
    case kMountMounted:
        return 'M';
    case kMountDisabled:
        return 'D';
    default:
        return 'U';
    }
}

// Doubles each "}" so that a single one can end the value: "A}B" is written as "A}}B".
// ParseMountStateLine undoes it.
void AppendEscaped(std::string& out, std::string_view value) {
    for (const char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
}

// Reads exactly eight digits and never fails: a missing or non-hex character counts as 0, so "1A"
// gives 0x1A000000. Characters after the eighth are ignored.
uint32_t ParseHex8(std::string_view s) {
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        const char c = i < s.size() ? s[i] : '0';
        uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = uint32_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = uint32_t(c - 'a' + 10);
        v = v << 4 | d;
    }
    return v;
}

} // namespace

// Folds ASCII letters only and compares as unsigned bytes, so bytes from 0x80 up sort after ASCII
// whether or not char is signed.
bool LessNoCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        return static_cast<unsigned char>(up(x)) < static_cast<unsigned char>(up(y));
    });
}

// Null when the object has no document, or when the document's list is missing or of another type.
ComponentListReader* ListOfObject(const ProjectObject& object) {
    if (!object.document)
        return nullptr;
    return dynamic_cast<ComponentListReader*>(object.document->PnpList());
}

// The first match in project order wins. List ids are compared in 64 bits, so a negative `listId`
// matches no list instead of wrapping round to a large unsigned id.
ComponentListReader* FindComponentList(int32_t objectId, int32_t listId, bool visibleOnly) {
    for (ProjectObject* o : ProjectObjectList) {
        if (o->pnpOptions != objectId || (visibleOnly && o->visible == 0))
            continue;
        ComponentListReader* list = ListOfObject(*o);
        if (list != nullptr && int64_t(list->listId) == listId)
            return list;
    }
    return nullptr;
}

// Keeps numbers already in range and gives new ones to the rest; true when it gave out at least
// one. Both kinds take two passes, since the highest number in use must be known before the first
// new one is chosen. Lists with ids 3, 0 and 7 end up with 3, 8 and 7.
bool NumberPnpLists() {
    bool numbered = false;
    uint32_t highestList = 0;
    ForEachListObject([&](ProjectObject&, ComponentListReader& list) {
        // An id beyond the limit must not raise the maximum, or the new ids would continue from
        // there and be out of range too.
        if (int64_t(list.listId) <= kMaxListId)
            highestList = std::max(highestList, list.listId);
    });
    ForEachListObject([&](ProjectObject&, ComponentListReader& list) {
        if (list.listId == 0 || int64_t(list.listId) > kMaxListId) {
            list.SetListId(++highestList, true);
            numbered = true;
        }
    });
    // Sequence numbers count per list; a number the key cannot hold counts as none.
    std::map<const ComponentListReader*, int32_t> highest;
    ForEachListObject([&](ProjectObject& o, ComponentListReader& list) {
        if (o.pnpOptions > 0 && o.pnpOptions <= kMaxSequenceNumber)
            highest[&list] = std::max(highest[&list], o.pnpOptions);
    });
    // Objects that share a list get different numbers: 2, 0 and 5000 on one list become 2, 3 and
    // 4. A list with no usable number yet starts from the map's 0, so its first object gets 1.
    ForEachListObject([&](ProjectObject& o, ComponentListReader& list) {
        if (o.pnpOptions <= 0 || o.pnpOptions > kMaxSequenceNumber) {
            o.SetPnpOptions(++highest[&list], true);
            numbered = true;
        }
    });
    return numbered;
}

// Returns how many rows SetDisabled reported as changed. The marks are set under the object's
// present number and the list's present id, so both must have been given out before. Row numbers
// outside the records are passed over.
int32_t DisableIncompleteRows(ProjectObject& object) {
    ComponentListReader* list = ListOfObject(object);
    if (list == nullptr)
        return 0;
    int32_t disabled = 0;
    for (const int32_t row : list->incompleteRows)
        if (row >= 0 && size_t(row) < list->records.size() &&
            list->SetDisabled(list->records[size_t(row)].designator, row, object.pnpOptions,
                              int32_t(list->listId)))
            ++disabled;
    return disabled;
}

// The list id comes before the object number: "R12 {5.1.40}" is row 40 of list 5 under object 1.
// ParseDesignatorItem relies on this order.
std::string DesignatorItemText(const ComponentRecord& r) {
    char text[96];
    std::snprintf(text, sizeof text, "%s {%i.%i.%i}", Text(r.designator, sizeof r.designator).data(),
                  r.listId, r.ownerObjectId, r.row);
    return text;
}

// Reads back the text of DesignatorItemText, splitting at the first " {". Both dots are required,
// but a missing "}" is accepted and the row then runs to the end of the text. A number stops at
// its first non-digit, and an empty one is 0. On a missing dot the result is false although the
// designator has already been assigned.
bool ParseDesignatorItem(std::string_view text, DesignatorItem& out) {
    const size_t brace = text.find(" {");
    if (brace == std::string_view::npos)
        return false;
    out.designator.assign(text.substr(0, brace));
    const std::string_view rest = text.substr(brace + 2);
    int32_t values[3] = {0, 0, 0};
    size_t at = 0;
    for (int32_t k = 0; k < 3; ++k) {
        const char end = k < 2 ? '.' : '}';
        size_t stop = rest.find(end, at);
        if (stop == std::string_view::npos) {
            if (k < 2)
                return false;
            stop = rest.size();
        }
        int64_t v = 0;
        bool negative = false;
        size_t i = at;
        if (i < stop && rest[i] == '-') {
            negative = true;
            ++i;
        }
        // Stopping once `v` reaches INT32_MAX keeps the 64-bit value from overflowing on any run
        // of digits; the next line then clamps it. "3000000000" becomes 2147483647.
        for (; i < stop && rest[i] >= '0' && rest[i] <= '9' && v < INT32_MAX; ++i)
            v = v * 10 + (rest[i] - '0');
        values[k] = int32_t(negative ? -std::min<int64_t>(v, INT32_MAX) : std::min<int64_t>(v, INT32_MAX));
        at = stop + 1;
    }
    out.listId = values[0];
    out.objectId = values[1];
    out.row = values[2];
    return true;
}

// Only visible objects are searched, so a part whose object is hidden is unknown here even though
// its list still holds the marks. The record must carry its object number and list id.
int32_t GetMountState(const ComponentRecord& r) {
    const ComponentListReader* list = FindComponentList(r.ownerObjectId, r.listId, true);
    return list != nullptr ? StateOfList(*list, r) : kMountUnknown;
}

// Clears the opposite mark before setting the new one, so a part does not end up both mounted and
// disabled. Unknown is handled like not mounted: both marks go. Any other value changes nothing.
bool ChangeMountState(ComponentListReader& list, int32_t state, const char* designator, int32_t row,
                      int32_t objectId, int32_t listId) {
    bool changed = false;
    switch (state) {
    case kMountUnknown:
    case kMountNotMounted:
        changed = list.ClearMounted(designator, row, objectId, listId);
        // The call stands before `|| changed` so that it runs even when the first one already
        // reported a change; the other way round it would be skipped.
        changed = list.ClearDisabled(designator, row, objectId, listId) || changed;
        break;
    case kMountMounted:
        changed = list.ClearDisabled(designator, row, objectId, listId);
        changed = list.SetMounted(designator, row, objectId, listId) || changed;
        break;
    case kMountDisabled:
        changed = list.ClearMounted(designator, row, objectId, listId);
        changed = list.SetDisabled(designator, row, objectId, listId) || changed;
        break;
    default:
        break;
    }
    return changed;
}

// Unlike FindComponentList this does not stop at the first match: each visible object with the
// item's number and list id gets the change.
bool SetItemMountState(const DesignatorItem& item, int32_t state) {
    bool changed = false;
    for (ProjectObject* o : ProjectObjectList) {
        ComponentListReader* list =
            o->visible != 0 && o->pnpOptions == item.objectId ? ListOfObject(*o) : nullptr;
        if (list != nullptr && int64_t(list->listId) == item.listId)
            changed = ChangeMountState(*list, state, item.designator.c_str(), item.row, item.objectId,
                                       item.listId) ||
                      changed;
    }
    return changed;
}

// Builds a record with just the item's key and designator, which is all that the state lookup is
// given; a designator too long for the field is cut.
int32_t GetItemMountState(const DesignatorItem& item) {
    ComponentRecord r{};
    r.ownerObjectId = item.objectId;
    r.listId = item.listId;
    r.row = item.row;
    std::snprintf(r.designator, sizeof r.designator, "%s", item.designator.c_str());
    return GetMountState(r);
}

// Replaces the selection in the visible objects' lists. All are cleared before the first item is
// marked, because several items can lie in one list and a later clearing would undo earlier marks.
// Items without a visible list are skipped, and no items at all just clears the selection.
bool MarkSelectedComponents(const std::vector<DesignatorItem>& items) {
    for (ProjectObject* o : ProjectObjectList)
        if (ComponentListReader* list = o->visible != 0 ? ListOfObject(*o) : nullptr)
            list->ClearSelection();
    bool marked = false;
    for (const DesignatorItem& item : items)
        if (ComponentListReader* list = FindComponentList(item.objectId, item.listId, true))
            marked = list->MarkSelected(item.designator.c_str(), item.row, item.objectId) || marked;
    return marked;
}

// A mounted part reads "I{00000001-00000005},S{M},L{T},D{R12},F{0402},C{10k},**" for object 1 and
// list 5. The closing "**" has no "{" as its second character, which ends the parser's loop. A
// record without a layer is written as 'T'.
std::string MountStateLine(const ComponentRecord& r, int32_t state) {
    char head[64];
    std::snprintf(head, sizeof head, "I{%08X-%08X},S{%c},L{%c},D{", uint32_t(r.ownerObjectId),
                  uint32_t(r.listId), StateCharacter(state), r.layer != 0 ? r.layer : 'T');
    std::string line = head;
    AppendEscaped(line, Text(r.designator, sizeof r.designator));
    line += "},F{";
    AppendEscaped(line, Text(r.footprint, sizeof r.footprint));
    line += "},C{";
    AppendEscaped(line, Text(r.comment, sizeof r.comment));
    line += "},**\r\n";
    return line;
}

// The file keeps the state each list holds, whether or not its object is shown at the moment: a
// layer hidden while saving keeps its marks.
std::string MountStateText() {
    std::string text;
    ForEachListObject([&](ProjectObject& o, ComponentListReader& list) {
        if (!list.IsValid())
            return;
        for (const ComponentRecord& record : list.records) {
            // The numbers are filled in on a copy, as StateOfList and MountStateLine take them
            // from the record; the list's own record stays as it is.
            ComponentRecord r = record;
            r.ownerObjectId = o.pnpOptions;
            r.listId = int32_t(list.listId);
            // The list is asked directly because GetMountState would answer unknown for a hidden
            // object.
            text += MountStateLine(r, StateOfList(list, r));
        }
    });
    return text;
}

// With no parts to write, an earlier file is deleted so that its old states cannot be loaded
// again. False therefore means either that nothing was there to save or that writing failed.
bool SaveMountStates(const std::string& path) {
    const std::string text = MountStateText();
    if (text.empty()) {
        DeleteFileForced(path);
        return false;
    }
    return WriteFileBytes(path, text.data(), int64_t(text.size()));
}

// Reads fields of the form letter{value} in any order. An unclosed or empty value ends the
// reading, and the line then counts only if layer, designator, footprint and comment have all been
// read by that point. A line without an S field gives state 0.
bool ParseMountStateLine(std::string_view line, ComponentRecord& record, int32_t& state) {
    record = ComponentRecord{};
    state = 0;
    size_t at = 0;
    while (at + 1 < line.size() && line[at + 1] == '{') {
        const char letter = line[at];
        // The value runs to the first "}" that is not doubled.
        std::string value;
        size_t i = at + 2;
        bool closed = false;
        while (i < line.size()) {
            if (line[i] == '}') {
                // In "A}}}," the first two braces give one "}" of the value, and the third,
                // followed by a comma, closes it.
                if (i + 1 < line.size() && line[i + 1] == '}') {
                    value += '}';
                    i += 2;
                    continue;
                }
                closed = true;
                break;
            }
            value += line[i++];
        }
        if (!closed || value.empty())
            break;
        switch (letter) {
        case 'C':
            CopyText(value, record.comment);
            break;
        case 'D':
            CopyText(value, record.designator);
            break;
        case 'F':
            CopyText(value, record.footprint);
            break;
        case 'I':
            // Eight hex digits, a separator and eight more make 17 characters; the list id starts
            // at index 9. Zero is refused for either number, since numbering starts at 1.
            if (value.size() != 17)
                return false;
            record.ownerObjectId = int32_t(ParseHex8(value));
            record.listId = int32_t(ParseHex8(std::string_view(value).substr(9)));
            if (record.ownerObjectId == 0 || record.listId == 0)
                return false;
            break;
        case 'L':
            if (value.size() != 1)
                return false;
            record.layer = value[0];
            break;
        case 'S':
            if (value.size() != 1)
                return false;
            // Letters without a case here, 'U' among them, give 0. ApplyMountState decides which
            // of these values it accepts.
            state = value[0] == 'D'   ? 3
                    : value[0] == 'M' ? 2
                    : value[0] == 'N' ? 1
                    : value[0] == 'X' ? 0x40
                                      : 0;
            break;
        // Unknown letters are skipped, so a line with additional fields still loads.
        default:
            break;
        }
        at = i + 1;
        if (at < line.size() && line[at] == ',')
            ++at;
    }
    return record.layer != 0 && record.designator[0] != 0 && record.footprint[0] != 0 &&
           record.comment[0] != 0;
}

// True only when a mark changed: a state outside the four known ones, a list not found or a part
// no longer in it gives false.
bool ApplyMountState(int32_t state, const ComponentRecord& r) {
    if (state != kMountUnknown && state != kMountNotMounted && state != kMountMounted &&
        state != kMountDisabled)
        return false;
    // Hidden objects are searched too, matching the save, which writes their states as well.
    ComponentListReader* list = FindComponentList(r.ownerObjectId, r.listId, false);
    if (list == nullptr)
        return false;
    // The saved line holds no row, so the part is found by its three texts; its state still
    // arrives when rows have moved in the list since.
    const int32_t row = list->FindRow(r.designator, r.footprint, r.comment);
    if (row < 0)
        return false;
    return ChangeMountState(*list, state, r.designator, row, r.ownerObjectId, r.listId);
}

// Counts the lines that changed a mark, not the lines read. Splitting at either line-end character
// makes an empty line between CR and LF, which is skipped.
int32_t ApplyMountStateText(std::string_view text) {
    int32_t applied = 0;
    size_t s = 0;
    while (s < text.size()) {
        size_t e = text.find_first_of("\r\n", s);
        if (e == std::string_view::npos)
            e = text.size();
        const std::string_view line = text.substr(s, e - s);
        ComponentRecord r;
        int32_t state = 0;
        if (!line.empty() && ParseMountStateLine(line, r, state) && ApplyMountState(state, r))
            ++applied;
        s = e + 1;
    }
    return applied;
}

// Marks of parts that the file does not name are left as they are. False means the file could not
// be loaded or changed nothing. The block can be freed right after applying, because parsing
// copies the texts into the record's own fields.
bool LoadMountStates(const std::string& path) {
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &block, &length))
        return false;
    const int32_t applied = ApplyMountStateText(std::string_view(block, size_t(length)));
    MemFreeAndNull(&block);
    return applied > 0;
}

bool ClearAllMountStates() {
    bool any = false;
    // ClearMarks stands first so that it runs for every list; with `any` in front, clearing would
    // stop after the first list that had marks.
    ForEachListObject([&](ProjectObject&, ComponentListReader& list) { any = list.ClearMarks() > 0 || any; });
    return any;
}

bool HasComponentMarks() {
    bool any = false;
    // Here `any` stands first on purpose: once a mark is found, the remaining lists need no
    // counting.
    ForEachListObject([&](ProjectObject&, ComponentListReader& list) { any = any || list.CountMarks() > 0; });
    return any;
}

// Side 0 counts all layers. The count goes by object, so a list reached through two visible
// objects counts twice.
int32_t CountPnpComponents(char side) {
    int32_t n = 0;
    ForEachListObject([&](ProjectObject& o, ComponentListReader& list) {
        if (o.visible == 0 || !list.IsValid())
            return;
        for (const ComponentRecord& r : list.records)
            n += side == 0 || r.layer == side ? 1 : 0;
    });
    return n;
}

// Returns copies that carry their object's number and list id, ready for GetMountState. They hold
// no state of their own, so a mark changed later is still seen through them.
std::vector<ComponentRecord> GatherVisibleComponents(char side) {
    std::vector<ComponentRecord> records;
    ForEachListObject([&](ProjectObject& o, ComponentListReader& list) {
        if (o.visible == 0 || !list.IsValid())
            return;
        for (const ComponentRecord& record : list.records) {
            if (side != 0 && record.layer != side)
                continue;
            ComponentRecord r = record;
            r.ownerObjectId = o.pnpOptions;
            r.listId = int32_t(list.listId);
            records.push_back(r);
        }
    });
    return records;
}

// Sorts parts by layer, footprint and comment, with case significant, so that equal ones lie
// together; within a group they keep the gathered order.
ComponentGroups BuildComponentGroups(char side) {
    ComponentGroups g;
    g.records = GatherVisibleComponents(side);
    const auto key = [](const ComponentRecord& r) {
        // The views point into the record itself, so a key is built for each comparison and not
        // kept while sorting moves the records.
        return std::make_tuple(r.layer, Text(r.footprint, sizeof r.footprint),
                               Text(r.comment, sizeof r.comment));
    };
    std::stable_sort(g.records.begin(), g.records.end(),
                     [&](const ComponentRecord& a, const ComponentRecord& b) { return key(a) < key(b); });
    // A group starts wherever the key differs from the record before: keys A, A, B give starts 0
    // and 2. No records give no groups.
    for (size_t j = 0; j < g.records.size(); ++j)
        if (j == 0 || key(g.records[j]) != key(g.records[j - 1]))
            g.groupStarts.push_back(int32_t(j));
    return g;
}

// States are looked up at the time of the call, so the same groups can be counted again after
// marks change. Unknown parts raise only the total, which can then exceed the sum of the other
// counts; disabled ones go to `other`.
GroupCount CountGroup(const ComponentGroups& groups, size_t group) {
    GroupCount c;
    if (group >= groups.groupStarts.size())
        return c;
    for (int32_t j = groups.groupStarts[group]; j < groups.GroupEnd(group); ++j) {
        const int32_t state = GetMountState(groups.records[size_t(j)]);
        ++c.total;
        if (state == kMountNotMounted)
            ++c.notMounted;
        else if (state == kMountMounted)
            ++c.mounted;
        else if (state != kMountUnknown)
            ++c.other;
    }
    return c;
}

// Disabled and unknown parts count neither as placed nor as left.
SideProgress CountSideProgress(char side) {
    SideProgress p;
    for (const ComponentRecord& r : GatherVisibleComponents(side)) {
        const int32_t state = GetMountState(r);
        p.placed += state == kMountMounted ? 1 : 0;
        p.left += state == kMountNotMounted ? 1 : 0;
    }
    return p;
}

// With 12 placed and 3 left on top and nothing below, the text is "Placed: top 12/15, 3 left;
// bottom none". A side whose parts are all disabled also reads "none".
std::string PlacedSummaryText(const SideProgress& top, const SideProgress& bottom) {
    const auto side = [](const char* name, const SideProgress& p) {
        const int32_t toPlace = p.placed + p.left;
        if (toPlace == 0)
            return std::string(name) + " none";
        return std::string(name) + " " + std::to_string(p.placed) + "/" + std::to_string(toPlace) + ", " +
               std::to_string(p.left) + " left";
    };
    return "Placed: " + side("top", top) + "; " + side("bottom", bottom);
}

// The order is that of text, so "R10" comes before "R2", and an index into the result is not an
// index into the group's records. Each text carries its own key, from which ParseDesignatorItem
// finds the part again.
std::vector<std::string> GroupItemTexts(const ComponentGroups& groups, size_t group) {
    std::vector<std::string> items;
    if (group >= groups.groupStarts.size())
        return items;
    for (int32_t j = groups.groupStarts[group]; j < groups.GroupEnd(group); ++j)
        items.push_back(DesignatorItemText(groups.records[size_t(j)]));
    std::stable_sort(items.begin(), items.end(),
                     [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
    return items;
}
