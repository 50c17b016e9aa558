#pragma once
// The one place where the main window reaches the project (objects, layers, saving), so that the
// board model can take over these calls without the window changing.
#include <string>

class QWidget;

int CountProjectObjects();
bool IsProjectChanged();
void SetProjectChanged(bool changed);
// Draws every shown layer of the project onto DrawCanvas with the live view state.
void DrawProjectLayers();
// Asks for a file and saves the project there; false when cancelled or failed.
bool SaveProjectAsDialog(QWidget* parent);
// Saves the project to the path; false on failure (or with nothing to save).
bool SaveProjectFile(const std::string& path);
void ClearProjectObjects();
class ProjectObject;
// Moves an object to the side and next to the target in the draw order (before it, or after it
// with `after`); without a target to the first or second place. False when nothing was moved.
bool MoveProjectObject(ProjectObject* object, const ProjectObject* target, int side, bool after);
