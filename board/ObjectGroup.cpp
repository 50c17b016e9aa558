/*
 * Keeps groups of project objects as trees and applies moves, turns, selection, visibility,
 * deletion and bounds to whole trees. A single registry owns the group records; the items of a
 * group merely point at objects or at other groups. Member calls recurse through subgroups or work
 * on the flat list from CollectObjects, while the searches walk the registry from the newest group
 * back. A group's level and the groupDepth of its objects change together, an object lying one
 * deeper than its group. Dissolving or emptying a group drops its item list, after which it takes
 * no more members.
 */
#include "board/ObjectGroup.h"

#include "board/BoardGlobals.h"
#include "board/ScreenRotation.h"

#include <algorithm>
#include <memory>

namespace {

// owned and order list the same groups: owned holds the lifetime, order the raw pointers handed to
// callers. Both must be changed together.
struct GroupRegistry {
    // Tells only whether the list has been set up; it stays true when the last group is freed
    // singly.
    bool exists = false;
    // Held through unique_ptr so that a group keeps its address when the vector grows.
    std::vector<std::unique_ptr<ObjectGroup>> owned;
    std::vector<ObjectGroup*> order; // registration order; "from the end" walks it backwards
};

GroupRegistry& Registry() {
    static GroupRegistry registry;
    return registry;
}

// Frees the record alone. The members keep their groupDepth, and an item in a parent that points
// here is not removed, so the caller has to take it out. A pointer that is not registered changes
// nothing.
void FreeGroupRecord(ObjectGroup* group) {
    GroupRegistry& r = Registry();
    r.order.erase(std::remove(r.order.begin(), r.order.end(), group), r.order.end());
    const auto it =
        std::find_if(r.owned.begin(), r.owned.end(), [&](const auto& p) { return p.get() == group; });
    if (it != r.owned.end())
        r.owned.erase(it);
}

void DeleteListedObject(ProjectObject* object, bool redraw) {
    ProjectObjectTable& list = ProjectObjectList;
    ++list.changeCount;
    // Cleared before the deletion, so that currentObject is not left pointing at a deleted object.
    if (list.currentObject == object)
        list.currentObject = nullptr;
    const int32_t index = list.IndexOf(object);
    if (index >= 0)
        DeleteProjectObjectAt(index, redraw);
}

} // namespace

// ---- registry -----------------------------------------------------------------------------------

bool EnsureObjectGroupList() {
    Registry().exists = true;
    return true;
}

// Returns true when there was no list to free, not when something was freed. The objects stay in
// the project with their groupDepth unchanged.
bool FreeAllObjectGroups() {
    GroupRegistry& r = Registry();
    const bool hadNone = !r.exists;
    r.order.clear();
    r.owned.clear();
    r.exists = false;
    return hadNone;
}

void ResetObjectGroups() {
    FreeAllObjectGroups();
    EnsureObjectGroupList();
}

int32_t CountObjectGroups() {
    return static_cast<int32_t>(Registry().order.size());
}

// This is the live list: creating or freeing a group while iterating over it invalidates the
// iterators. DeleteObjectEverywhere takes a copy for that reason.
const std::vector<ObjectGroup*>& RegisteredObjectGroups() {
    return Registry().order;
}

// The new group belongs to no parent until AddGroup is called. The pointer stays valid until the
// record is freed.
ObjectGroup* NewObjectGroup(int32_t level) {
    GroupRegistry& r = Registry();
    r.exists = true;
    r.owned.push_back(std::make_unique<ObjectGroup>(level));
    r.order.push_back(r.owned.back().get());
    return r.order.back();
}

// Leaves the depth of the members as it is; DissolveGroup is the call that lifts them first.
void ReleaseObjectGroup(ObjectGroup* group) {
    if (group != nullptr)
        FreeGroupRecord(group);
}

bool DissolveGroup(ObjectGroup* group) {
    if (group == nullptr)
        return false;
    // Must come before the record is freed, because it reads the item list to lift the members.
    // The caller's pointer is dead once this function returns true.
    group->Ungroup();
    FreeGroupRecord(group);
    return true;
}

// ---- members ------------------------------------------------------------------------------------

bool ObjectGroup::AddObject(ProjectObject* object) {
    if (object == nullptr || !items)
        return false;
    // An object in a top group, level 0, gets depth 1.
    object->groupDepth = level + 1;
    items->push_back({GroupItem::kObject, nullptr, object});
    return true;
}

bool ObjectGroup::AddGroup(ObjectGroup* group) {
    // A group inside itself would make the recursive walks endless. Only this direct case is
    // tested, so the caller must not add a group that already contains this one.
    if (group == nullptr || group == this || !items)
        return false;
    // One level below this group, members included, whatever level it had before.
    group->ShiftLevel(level + 1 - group->level);
    items->push_back({GroupItem::kSubgroup, group, nullptr});
    return true;
}

// Moves the whole subtree by the same amount, which keeps the distances inside it. Adding a level
// 0 group to a level 2 group gives delta 3: the group goes to level 3 and its direct objects from
// depth 1 to 4.
void ObjectGroup::ShiftLevel(int32_t delta) {
    level += delta;
    if (!items)
        return;
    for (const GroupItem& item : *items) {
        if (item.type == GroupItem::kObject)
            item.object->groupDepth += delta;
        else if (item.group != this)
            item.group->ShiftLevel(delta);
    }
}

// Removes the last matching item of this group and stops there. An object is also deleted from the
// project; a subgroup loses only its record, and its members stay in the project.
bool ObjectGroup::RemoveMember(int32_t type, const void* member) {
    if (!items)
        return false;
    bool matched = false;
    for (size_t i = items->size(); i-- > 0;) {
        // A copy, because the item is still needed after erase has invalidated references into the
        // list.
        const GroupItem item = (*items)[i];
        const void* pointer = item.type == GroupItem::kObject ? static_cast<const void*>(item.object)
                                                              : static_cast<const void*>(item.group);
        if (item.type == type && pointer == member) {
            items->erase(items->begin() + static_cast<std::ptrdiff_t>(i));
            if (type == GroupItem::kObject)
                DeleteListedObject(item.object, true);
            else
                FreeGroupRecord(item.group);
            return true;
        }
        // The recursive call stands before the || so that it runs even when an earlier subgroup
        // has already matched.
        if (item.type == GroupItem::kSubgroup && item.group != this)
            matched = item.group->RemoveMember(type, member) || matched;
    }
    return matched;
}

// Empties the tree and deletes its objects from the project. Subgroup records are freed here, but
// this group's own record remains for the caller to release.
void ObjectGroup::DeleteMembers() {
    if (!items)
        return;
    while (!items->empty()) {
        const GroupItem item = items->back();
        // Taken off the list before the deletion, so the list holds no pointer to an object that
        // is already gone.
        items->pop_back();
        if (item.type == GroupItem::kObject) {
            DeleteListedObject(item.object, true);
        } else if (item.group != this) {
            item.group->DeleteMembers();
            FreeGroupRecord(item.group);
        }
    }
    items.reset();
}

// Lifts every direct member to this group's place. With this group at level 0, an object goes from
// depth 1 to 0, and a subgroup from level 1 to 0 with its own objects from 2 to 1; that subgroup
// can then be found as a top group. The record itself stays registered.
bool ObjectGroup::Ungroup() {
    if (!items)
        return true;
    for (const GroupItem& item : *items) {
        if (item.type == GroupItem::kObject) {
            item.object->groupDepth = level;
        } else if (item.group != this) {
            item.group->ShiftLevel(-1);
            item.group->level = level;
        }
    }
    items.reset();
    return true;
}

// Appends in item order, going into a subgroup where it stands, and does not clear out first.
void ObjectGroup::CollectObjects(std::vector<ProjectObject*>& out) const {
    if (!items)
        return;
    for (const GroupItem& item : *items) {
        if (item.type == GroupItem::kObject)
            out.push_back(item.object);
        else if (item.group != this)
            item.group->CollectObjects(out);
    }
}

int32_t ObjectGroup::CountObjects() const {
    std::vector<ProjectObject*> objects;
    CollectObjects(objects);
    return static_cast<int32_t>(objects.size());
}

bool ObjectGroup::SetSelected(uint8_t value) {
    selected = value;
    if (!items)
        return true;
    for (const GroupItem& item : *items) {
        if (item.type == GroupItem::kObject)
            item.object->selected = value;
        else if (item.group != this)
            item.group->SetSelected(value);
    }
    return true;
}

bool ObjectGroup::SetMembersVisible(uint8_t value) {
    std::vector<ProjectObject*> objects;
    CollectObjects(objects);
    bool changed = false;
    for (ProjectObject* o : objects) {
        // Compared before the new value is written; afterwards the difference could no longer be
        // seen.
        changed = changed || o->visible != value;
        o->visible = value;
    }
    return changed;
}

bool ObjectGroup::Contains(const ProjectObject* object) const {
    std::vector<ProjectObject*> objects;
    CollectObjects(objects);
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

// Unlike Contains, this also finds subgroups. member must not be null: each item leaves one of its
// two pointers null, and that would match.
bool ObjectGroup::FindMember(const void* member) const {
    if (!items)
        return false;
    for (const GroupItem& item : *items) {
        if (item.object == member || item.group == member)
            return true;
        if (item.type == GroupItem::kSubgroup && item.group != this && item.group->FindMember(member))
            return true;
    }
    return false;
}

ObjectGroup* ObjectGroup::Clone() const {
    // An object the list cannot take would be neither drawn nor saved: refuse the whole copy.
    const int32_t needed = CountObjects();
    // The count includes the objects of subgroups, so the whole tree is checked before anything is
    // created. With 4090 objects listed and a limit of 4096, a group of six fits and one of seven
    // is refused.
    if (ProjectObjectList.count + needed > ProjectObjectTable::kMaxObjects) {
        ReportBoardMessage("The project holds 4096 objects at most: the group was not copied.");
        return nullptr;
    }
    // Registered at once at the source's level, but as a group of its own, not as a member of the
    // source's parent.
    ObjectGroup* copy = NewObjectGroup(level);
    if (!items)
        return copy;
    for (const GroupItem& item : *items) {
        if (item.type == GroupItem::kObject) {
            auto object = std::make_unique<ProjectObject>(item.object);
            object->visible = item.object->visible;
            object->groupDepth = copy->level + 1;
            ProjectObject* listed = RegisterProjectObject(object);
            // The item keeps the pointer that the registration returned, not the local one.
            copy->items->push_back({GroupItem::kObject, nullptr, listed});
        } else if (item.group != this) {
            ObjectGroup* sub = item.group->Clone();
            if (sub == nullptr)
                continue;
            // The subgroup was copied at its old level; AddGroup sets it and its members relative
            // to the copy.
            copy->AddGroup(sub);
        }
    }
    return copy;
}

bool ObjectGroup::MoveBy(double dx, double dy) {
    std::vector<ProjectObject*> objects;
    CollectObjects(objects);
    for (ProjectObject* o : objects)
        o->SetPosition(o->x + dx, o->y + dy, false);
    return true;
}

// All members turn about the same centre, so their arrangement is kept. True if at least one of
// them turned.
bool ObjectGroup::RotateAbout(double a, double cx, double cy) {
    if (!items)
        return false;
    bool turned = false;
    for (size_t i = items->size(); i-- > 0;) {
        const GroupItem& item = (*items)[i];
        if (item.type == GroupItem::kObject) {
            item.object->Refresh(&LiveViewState);
            // The call comes first in the ||, otherwise the members after the first successful one
            // would not be turned.
            turned = item.object->RotateAbout(a, cx, cy) || turned;
        } else if (item.group != this) {
            turned = item.group->RotateAbout(a, cx, cy) || turned;
        }
    }
    return turned;
}

bool ObjectGroup::GetScreenRect(ScreenRect& rect, int32_t growX, int32_t growY,
                                int32_t& selectedCount) const {
    bool any = false;
    ScreenRect total{};
    if (items) {
        for (const GroupItem& item : *items) {
            ScreenRect r;
            if (item.type == GroupItem::kSubgroup) {
                // A group listed in itself has no usable extent, so the result is emptied instead
                // of recursing without end.
                if (item.group == this) {
                    rect = {};
                    return false;
                }
                if (item.group->GetScreenRect(r, growX, growY, selectedCount))
                    UniteScreenRect(total, r, any);
            } else {
                item.object->Refresh(&LiveViewState);
                if (item.object->ComputeScreenRect(r, growX, growY, false)) {
                    UniteScreenRect(total, r, any);
                    // Adds to the caller's counter, which is shared with the nested calls and
                    // never reset here, so it has to start at 0. Objects without a rectangle are
                    // not counted.
                    if (item.object->selected)
                        ++selectedCount;
                }
            }
        }
    }
    // With no rectangle found, rect is emptied rather than left with the caller's old values.
    rect = any ? total : ScreenRect{};
    return any;
}

bool GetGroupScreenRect(ObjectGroup* group, ScreenRect& rect, int32_t growX, int32_t growY, int32_t& count) {
    if (group == nullptr)
        return false;
    const bool result = group->GetScreenRect(rect, growX, growY, count);
    // The screen rotation is applied once, to the finished union; the members' rectangles are
    // united in unrotated view pixels.
    MapRectThroughScreenRotation(rect);
    return result;
}

// The same walk as GetScreenRect, but in desk dots and without counting the selection.
bool ObjectGroup::GetWorldBounds(WorldRect& out) const {
    bool any = false;
    WorldRect total{};
    if (items) {
        for (const GroupItem& item : *items) {
            WorldRect r;
            bool got;
            if (item.type == GroupItem::kSubgroup) {
                if (item.group == this) {
                    out = {};
                    return false;
                }
                got = item.group->GetWorldBounds(r);
            } else {
                item.object->Refresh(&LiveViewState);
                got = item.object->GetWorldBounds(r, false);
            }
            if (got)
                UniteWorldRect(total, r, any);
        }
    }
    out = any ? total : WorldRect{};
    return any;
}

// Widens the caller's extent instead of starting afresh. True means that extent is valid, which it
// may have been before the call. As a side effect, the objects' plots get machineBottom cleared.
bool ObjectGroup::AccumulateBounds(LayerExtent& extent) const {
    std::vector<ProjectObject*> objects;
    CollectObjects(objects);
    for (ProjectObject* o : objects)
        o->AccumulateBounds(extent);
    return extent.valid != 0;
}

// ---- searches -----------------------------------------------------------------------------------

ObjectGroup* FindTopGroupOfObject(const ProjectObject* object) {
    const auto& order = RegisteredObjectGroups();
    // Newest group first. Contains looks through all depths, so the level test is what picks the
    // outermost group and not a nested one.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if ((*it)->level == 0 && (*it)->Contains(object))
            return *it;
    }
    return nullptr;
}

// Null means that the object is in no group, not that the call failed. rect can then keep the
// caller's values, for instance when the view shows the other side, so it should be initialised.
ObjectGroup* GetSelectionScreenRect(ProjectObject* object, ScreenRect& rect, int32_t growX, int32_t growY) {
    if (ObjectGroup* top = FindTopGroupOfObject(object)) {
        int32_t count = 0;
        top->GetScreenRect(rect, growX, growY, count);
        return top;
    }
    if (object != nullptr)
        object->ComputeScreenRect(rect, growX, growY, false);
    return nullptr;
}

// The result tells whether there are groups, not whether one was selected. Objects outside groups
// keep their selection.
bool ClearGroupSelection() {
    const auto& order = RegisteredObjectGroups();
    for (ObjectGroup* g : order)
        g->SetSelected(0);
    return !order.empty();
}

bool DeleteObjectEverywhere(ProjectObject* object) {
    // Removing a member deletes the object from the project; it must not be touched afterwards.
    const std::vector<ObjectGroup*> order = RegisteredObjectGroups();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // order is a snapshot, and a removal may free groups, so each one is looked up in the live
        // list before it is dereferenced.
        const auto& now = RegisteredObjectGroups();
        if (std::find(now.begin(), now.end(), *it) == now.end())
            continue;
        if ((*it)->RemoveMember(GroupItem::kObject, object))
            return true;
    }
    return object != nullptr && DeleteProjectObject(object, true);
}

namespace {

// Looks at direct items only, not into subgroups. The newest group that holds the document
// decides.
LayerDocument* FindInGroupOf(const LayerDocument* document, int32_t kind, bool needVisible) {
    const auto& order = RegisteredObjectGroups();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const ObjectGroup& g = **it;
        if (!g.items)
            continue;
        bool holds = false;
        for (auto m = g.items->rbegin(); m != g.items->rend() && !holds; ++m)
            holds = m->type == GroupItem::kObject && m->object->document.get() == document;
        if (!holds)
            continue;
        // The member added last wins, and it can be the object of the given document itself if its
        // kind fits.
        for (auto m = g.items->rbegin(); m != g.items->rend(); ++m) {
            if (m->type == GroupItem::kObject && m->object->kind == kind &&
                (!needVisible || m->object->visible))
                return m->object->document.get();
        }
        // Older groups are not tried, even if they hold the document together with a layer of this
        // kind.
        return nullptr;
    }
    return nullptr;
}

} // namespace

// Finds the outline layer even when it is hidden, whereas FindGroupLayerOfKind accepts visible
// layers only.
LayerDocument* FindGroupOutlineLayer(const LayerDocument* document) {
    return FindInGroupOf(document, kLayerMechanical, false);
}

LayerDocument* FindGroupLayerOfKind(const LayerDocument* document, int32_t kind) {
    return FindInGroupOf(document, kind, true);
}
