#include "project/ProjectFacade.h"

#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"

#include <algorithm>

int CountProjectObjects() {
    int n = 0;
    for (ProjectObject* o : ProjectObjectList) {
        (void)o;
        ++n;
    }
    return n;
}

bool IsProjectChanged() {
    return ProjectObjectList.changeCount != 0 && CountProjectObjects() > 0;
}

void SetProjectChanged(bool changed) {
    ProjectObjectList.changeCount = changed ? std::max(1, ProjectObjectList.changeCount) : 0;
}

void ClearProjectObjects() {
    DeleteAllProjectObjects();
    ResetObjectGroups();
}

bool MoveProjectObject(ProjectObject* object, const ProjectObject* target, int side, bool after) {
    const int32_t from = ProjectObjectList.IndexOf(object);
    if (from < 0 || object == target)
        return false;
    if (object->side != side)
        object->SetSide(side);
    auto& places = ProjectObjectList.entries;
    std::unique_ptr<ProjectObject> held = std::move(places[size_t(from)]);
    for (int32_t i = from; i + 1 < ProjectObjectList.count; ++i)
        places[size_t(i)] = std::move(places[size_t(i + 1)]);
    const int32_t last = ProjectObjectList.count - 1;
    int32_t to = target != nullptr ? ProjectObjectList.IndexOf(target) : 0;
    if (to < 0)
        to = 0;
    if (after)
        ++to;
    to = std::min(to, last);
    for (int32_t i = last; i > to; --i)
        places[size_t(i)] = std::move(places[size_t(i - 1)]);
    places[size_t(to)] = std::move(held);
    ++ProjectObjectList.changeCount;
    return true;
}
