#pragma once
// Groups of project objects, nested to any depth, so that a board of several layers or a whole
// panel moves, rotates, selects, clones and deletes as one. Every group is registered in one
// global set (the ObjectGroupList), which owns the groups; members are the objects of the
// project's object list and other registered groups.
#include "board/Canvas.h"
#include "board/ProjectObject.h"

#include <cstdint>
#include <optional>
#include <vector>

class KeyedArray;
class LayerDocument;
class TaggedRecordStream;

class ObjectGroup;

struct GroupItem {
    enum Type : int32_t { kSubgroup = 1, kObject = 2 };
    int32_t type = kObject;
    ObjectGroup* group = nullptr;    // type 1
    ProjectObject* object = nullptr; // type 2
};

class ObjectGroup {
public:
    // Registered at once; use NewObjectGroup.
    explicit ObjectGroup(int32_t groupLevel) : level(groupLevel) {}
    ObjectGroup(const ObjectGroup&) = delete;
    ObjectGroup& operator=(const ObjectGroup&) = delete;

    bool AddObject(ProjectObject* object);
    // Refused for the group itself.
    bool AddGroup(ObjectGroup* group);
    void ShiftLevel(int32_t delta);
    // type: GroupItem::kSubgroup or kObject. A removed object is deleted from the project, a
    // removed subgroup unregistered and freed (its members stay).
    bool RemoveMember(int32_t type, const void* member);
    // Deletes every member object from the project and frees every subgroup; items become null.
    void DeleteMembers();
    // Members move one level up into this group's place; items become null.
    bool Ungroup();
    int32_t CountObjects() const;
    bool SetSelected(uint8_t value);
    bool SetMembersVisible(uint8_t value);
    bool Contains(const ProjectObject* object) const;
    bool FindMember(const void* member) const;
    // A registered copy whose objects share their sources' documents; null (with a message) when
    // the object list has no room for all of them.
    ObjectGroup* Clone() const;
    bool MoveBy(double dx, double dy);
    bool RotateAbout(double a, double cx, double cy);
    bool GetScreenRect(ScreenRect& rect, int32_t growX, int32_t growY, int32_t& selectedCount) const;
    bool GetWorldBounds(WorldRect& out) const;
    bool AccumulateBounds(LayerExtent& extent) const;
    // Every member object, nested ones included, in order.
    void CollectObjects(std::vector<ProjectObject*>& out) const;

    // Appends one group record; returns the number of objects written inside it.
    int32_t SaveToRecord(TaggedRecordStream& destination, bool selectedOnly) const;
    bool LoadFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles, int32_t& progress);

    std::optional<std::vector<GroupItem>> items{std::in_place};
    int32_t level = 0;
    uint8_t selected = 0;
};

// ---- the registry -------------------------------------------------------------------------------
bool EnsureObjectGroupList();
// Frees every group (members untouched); true when there was no list.
bool FreeAllObjectGroups();
void ResetObjectGroups();
int32_t CountObjectGroups();
// The registered groups in registration order.
const std::vector<ObjectGroup*>& RegisteredObjectGroups();
ObjectGroup* NewObjectGroup(int32_t level);
// Unregisters and frees the group record (members untouched).
void ReleaseObjectGroup(ObjectGroup* group);
bool DissolveGroup(ObjectGroup* group);
bool GetGroupScreenRect(ObjectGroup* group, ScreenRect& rect, int32_t growX, int32_t growY, int32_t& count);
ObjectGroup* FindTopGroupOfObject(const ProjectObject* object);
ObjectGroup* GetSelectionScreenRect(ProjectObject* object, ScreenRect& rect, int32_t growX, int32_t growY);
bool ClearGroupSelection();
bool DeleteObjectEverywhere(ProjectObject* object);
LayerDocument* FindGroupOutlineLayer(const LayerDocument* document);
LayerDocument* FindGroupLayerOfKind(const LayerDocument* document, int32_t kind);
