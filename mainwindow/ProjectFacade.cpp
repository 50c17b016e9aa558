#include "mainwindow/ProjectFacade.h"

#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "mainwindow/ProjectFile.h"

#include <QFileDialog>
#include <QWidget>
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

void DrawProjectLayers() {
    // The view may have moved or zoomed since the last paint: every object takes the live view.
    for (ProjectObject* o : ProjectObjectList)
        o->Refresh(&LiveViewState);
    DrawProjectObjects(nullptr);
}

bool SaveProjectAsDialog(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Save As VkPNP Project"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("VkPNP Project files (*.PNJ)"));
    dialog.setDefaultSuffix(QStringLiteral("PNJ"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    return SaveProjectFile(dialog.selectedFiles().first().toStdString());
}

bool SaveProjectFile(const std::string& path) {
    return SaveProjectFile(path, false);
}

void ClearProjectObjects() {
    DeleteAllProjectObjects();
    ResetObjectGroups();
}
