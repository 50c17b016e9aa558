#pragma once
// Where the main window reaches the project's object list as a whole (count, changed state,
// clearing, the order the object tree sets); saving and loading are in ProjectFile.h.
class ProjectObject;

int CountProjectObjects();
bool IsProjectChanged();
void SetProjectChanged(bool changed);
void ClearProjectObjects();
// Moves an object to the side and next to the target in the draw order (before it, or after it
// with `after`); without a target to the first or second place. False when nothing was moved.
bool MoveProjectObject(ProjectObject* object, const ProjectObject* target, int side, bool after);
