#pragma once
// Mount states of the components of the project's component lists, the mount-state file
// "PROJECT.PNPDATA" the project carries, and the grouping the component panel shows. A component
// is found through the owner object's PNP sequence number (saved with the project, so the keys
// survive save and open), its list id and its row.
#include "pnp/ComponentList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ProjectObject;

enum MountState : int32_t {
    kMountUnknown = 0,
    kMountNotMounted = 1,
    kMountMounted = 2,
    kMountDisabled = 3,
    kMountOutsideFlag = 0x40, // added by the panel: outside every machining window
};

inline constexpr const char* kMountStateFileName = "PROJECT.PNPDATA";

// The board side the panel shows: 'T' or 'B'.
extern char PnpSide;

// The list of a project object, or null.
ComponentListReader* ListOfObject(const ProjectObject& object);
// The object with that sequence number whose list has that id (visible ones only when asked).
ComponentListReader* FindComponentList(int32_t objectId, int32_t listId, bool visibleOnly);

// Gives every list without an id one above the highest in use, and every object showing a list
// without a sequence number one above the highest among the objects of that list. True when
// anything was numbered.
bool NumberPnpLists();

// Sets the list's incomplete rows (read without X, Y or rotation) of the object as disabled under
// the object's sequence number and the list's id, once both are given; returns how many.
int32_t DisableIncompleteRows(ProjectObject& object);

// Designator item text "%s {%i.%i.%i}" (designator, list id, owner object id, row) and its reading.
std::string DesignatorItemText(const ComponentRecord& record);
struct DesignatorItem {
    std::string designator;
    int32_t listId = 0, objectId = 0, row = 0;
};
bool ParseDesignatorItem(std::string_view text, DesignatorItem& out);

// 3 disabled, 2 mounted, 1 not mounted; 0 when no visible object shows that list.
int32_t GetMountState(const ComponentRecord& record);
// Changes the sets of a list for one component as the panel's state commands do (0 and 1 clear
// both marks, 2 mounted, 3 disabled). True when a set changed.
bool ChangeMountState(ComponentListReader& list, int32_t state, const char* designator, int32_t row,
                      int32_t objectId, int32_t listId);
// The same for a component named by its panel item.
bool SetItemMountState(const DesignatorItem& item, int32_t state);
// The state of a component named by its panel item, as GetMountState.
int32_t GetItemMountState(const DesignatorItem& item);

// Empties the selection sets of the visible lists and marks the components of the items in them
// (the layer drawing highlights them); true when any was marked.
bool MarkSelectedComponents(const std::vector<DesignatorItem>& items);

// The whole mount-state text of the project (one CR LF line per component of every valid list).
std::string MountStateText();
// Writes it; with nothing to write the file is removed and the result is false.
bool SaveMountStates(const std::string& path);
// Applies a mount-state text; returns the number of lines that changed a set.
int32_t ApplyMountStateText(std::string_view text);
bool LoadMountStates(const std::string& path);

// One line of the file: the component (object id, list id, layer, designator, footprint, comment)
// and its state. "}" inside a value is written doubled; both forms read.
bool ParseMountStateLine(std::string_view line, ComponentRecord& record, int32_t& state);
std::string MountStateLine(const ComponentRecord& record, int32_t state);
bool ApplyMountState(int32_t state, const ComponentRecord& record);

bool ClearAllMountStates();
bool HasComponentMarks();
// Records of every visible valid list, of one side ('T', 'B') or all (0).
int32_t CountPnpComponents(char side);

// Copies of the records of every visible valid list, of one side ('T', 'B') or all (0), stamped
// with their owner object and list, in list order.
std::vector<ComponentRecord> GatherVisibleComponents(char side);
// Designator order: bytes compared with ASCII letter case ignored, so "C10" comes before "C2".
bool LessNoCase(std::string_view a, std::string_view b);

// The panel's grouping: the records of the visible valid lists of one side, stamped with their
// owner object and list, sorted by side, footprint and comment; a group starts where one of them
// changes.
struct ComponentGroups {
    std::vector<ComponentRecord> records;
    std::vector<int32_t> groupStarts;
    int32_t GroupEnd(size_t group) const {
        return group + 1 < groupStarts.size() ? groupStarts[group + 1] : int32_t(records.size());
    }
};
ComponentGroups BuildComponentGroups(char side);

struct GroupCount {
    int32_t mounted = 0, notMounted = 0, other = 0, total = 0;
};
GroupCount CountGroup(const ComponentGroups& groups, size_t group);
// How far one side ('T', 'B') is placed: its components marked mounted, and those still to place
// (not mounted); disabled ones are neither.
struct SideProgress {
    int32_t placed = 0, left = 0;
};
SideProgress CountSideProgress(char side);
// The panel's line of both sides: "Placed: top 14/14, 0 left; bottom 3/9, 6 left" (placed of those
// to place); a side with nothing to place reads "none".
std::string PlacedSummaryText(const SideProgress& top, const SideProgress& bottom);
// Item texts of one group in the list's own order: letter case ignored, so C10 comes before C2.
std::vector<std::string> GroupItemTexts(const ComponentGroups& groups, size_t group);
