#include "mainwindow/ProjectFacade.h"

#include <atomic>

namespace {
// The board model keeps the objects; until it is wired here the window has an empty project.
std::atomic<bool> g_changed{false};
} // namespace

int CountProjectObjects() {
    return 0;
}

bool IsProjectChanged() {
    return g_changed;
}

void SetProjectChanged(bool changed) {
    g_changed = changed;
}

void DrawProjectLayers() {}

bool SaveProjectAsDialog(QWidget*) {
    return false;
}

bool SaveProjectFile(const std::string&) {
    return false;
}

void ClearProjectObjects() {}
