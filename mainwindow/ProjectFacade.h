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
