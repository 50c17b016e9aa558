// The main window's commands on the project as a whole (new, open, import, save as, recent
// projects, clearing), the import of board files, the work modes and the object tree.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Language.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/StopFlag.h"
#include "base/TaggedRecordStream.h"
#include "base/TextTime.h"
#include "base/TtyText.h"
#include "base/ui/WindowHelpers.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "forms/TFormFilterPNP.h"
#include "forms/TFormProcess.h"
#include "mainwindow/ControlStates.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "platform/MessageBox.h"
#include "pnp/DispenserTools.h"
#include "pnp/MountStates.h"
#include "pnp/PnpRuns.h"
#include "project/LayerImport.h"
#include "project/ProjectFacade.h"
#include "project/ProjectFile.h"
#include "viewer/FormGerberBrowseru.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>

namespace {

// Tree items carry the address of their object in this slot. It lies one above Qt::UserRole
// because RefreshObjectTree stores the kind number under Qt::UserRole itself.
constexpr int kObjectRole = Qt::UserRole + 1;
// The length of the recent list. The eight menu actions wired in ConnectProjectHandlers and the
// File7 to File0 loop of LoadRecentProjects have their own literal counts, so a new length has to
// be set there too.
constexpr size_t kMaxRecent = 8;
constexpr size_t kMaxPath = 260;

// The file the window autosaves the project into (empty when its folder cannot be made).
std::string AutoSavePath() {
    return GetAutoSavePath("VkPNP.PNJ");
}

int AskSaveChanges(platform::MsgButtons buttons) {
    return platform::ShowMessageBox(
        TranslateText("[S013]", "The current project was changed!\r\n\r\nDo you want to save the project?"),
        "VkPNP -> Warning!", buttons, platform::MsgIcon::Question);
}

std::string NamePart(const std::string& path) {
    // Both slashes and the drive colon end a folder part, so "C:\jobs\a.PNJ" gives "a.PNJ". A path
    // without a separator is returned as it is, and one that ends in a separator gives an empty
    // name.
    const size_t cut = path.find_last_of("/\\:");
    return (cut == std::string::npos ? path : path.substr(cut + 1)).substr(0, 256);
}

ProjectObject* ObjectOf(const QTreeWidgetItem* item) {
    // The address was stored by RefreshObjectTree; the two roots hold 0 and come back as null. The
    // item does not own the object, and the address is stale once the object is deleted, so code
    // that runs later has to look it up in ProjectObjectList before using it.
    return reinterpret_cast<ProjectObject*>(item->data(0, kObjectRole).value<quintptr>());
}

// Root state: mixed with checked and unchecked children, checked when all are or there are none.
Qt::CheckState RootState(const QTreeWidgetItem* root) {
    int on = 0, off = 0;
    for (int i = 0; i < root->childCount(); ++i)
        (root->child(i)->checkState(0) == Qt::Checked ? on : off)++;
    return (on > 0 && off > 0) ? Qt::PartiallyChecked : (off > 0 && on == 0 ? Qt::Unchecked : Qt::Checked);
}

// Moves the objects so that their common box is centred on the desk.
void CentreObjectsOnDesk() {
    WorldRect all;
    bool any = false;
    for (ProjectObject* o : ProjectObjectList) {
        WorldRect b;
        if (o->GetBounds(b))
            UniteWorldRect(all, b, any);
    }
    // When no object reports bounds there is no box to centre, and the objects stay where they
    // are.
    if (!any)
        return;
    double x = 0, y = 0;
    CenterOnDesk(all.x2 - all.x1, all.y2 - all.y1, x, y);
    // CenterOnDesk gives the lower corner the box should have. The one shift is applied to all
    // objects, so their places relative to each other are kept: a box starting at x = 2 that
    // should start at 3 moves everything by 1, including objects without bounds.
    const double dx = x - all.x1, dy = y - all.y1;
    for (ProjectObject* o : ProjectObjectList) {
        o->SetPosition(o->x + dx, o->y + dy, false);
        o->Refresh(&LiveViewState);
    }
}

// Dragging an object node onto another node or a root moves the object to that side and place;
// the tree itself changes nothing and is rebuilt from the list afterwards.
class TreeDropFilter : public QObject {
public:
    using Drop = std::function<void(ProjectObject* dragged, ProjectObject* target, int side, bool after)>;
    // The filter is a child of the tree, so Qt deletes it together with the tree and the plain
    // pointer tree_ stays valid for the filter's whole life.
    TreeDropFilter(QTreeWidget* tree, Drop drop) : QObject(tree), tree_(tree), drop_(std::move(drop)) {}

protected:
    // Returning true keeps an event from the tree, so Qt's own item move never runs. Returning
    // false lets it through, which the button press needs because the tree selects the node and
    // starts the drag from it.
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
            // Kept until the drop, where the height of the press tells whether the node was
            // dragged up or down.
            start_ = static_cast<QMouseEvent*>(e)->position().toPoint();
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDropEvent*>(e);
            const QTreeWidgetItem* over = tree_->itemAt(d->position().toPoint());
            const QTreeWidgetItem* dragged = tree_->currentItem();
            // Only a drag that began in this tree is taken, and only over another node. A root
            // cannot be dragged because ObjectOf gives null for it.
            if (d->source() == tree_ && over != nullptr && dragged != nullptr && over != dragged &&
                ObjectOf(dragged) != nullptr)
                d->acceptProposedAction();
            else
                d->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            const QPoint at = d->position().toPoint();
            QTreeWidgetItem* target = tree_->itemAt(at);
            QTreeWidgetItem* dragged = tree_->currentItem();
            // An item view removes the dragged rows itself when a drag ends as a move. Ending it
            // with IgnoreAction leaves the nodes in place until the tree is rebuilt from the list.
            d->setDropAction(Qt::IgnoreAction);
            d->accept();
            ProjectObject* object = dragged != nullptr ? ObjectOf(dragged) : nullptr;
            if (target == nullptr || target == dragged || object == nullptr)
                return true;
            QTreeWidgetItem* root = target->parent() != nullptr ? target->parent() : target;
            // The roots are made in the order top, bottom, so top-level index 1 means side 1. A
            // drop on an object counts for the root that object hangs under.
            const int side = tree_->indexOfTopLevelItem(root) == 1 ? 1 : 0;
            // Null when the node was dropped on a root; the handler then gets the side alone,
            // without a neighbour to place the object by.
            ProjectObject* onto = ObjectOf(target);
            // A node dragged downwards goes after the target, one dragged upwards before it:
            // pressed at y = 40 and dropped at y = 90 gives true, dropped at y = 10 gives false.
            const bool after = at.y() > start_.y();
            // The tree is rebuilt once the drag has ended.
            QTimer::singleShot(
                0, tree_, [drop = drop_, object, onto, side, after] { drop(object, onto, side, after); });
            return true;
        }
        default:
            return false;
        }
    }

private:
    QTreeWidget* tree_;
    Drop drop_;
    QPoint start_;
};

// The browser's prepared files as the layer import's set.
LayerImportSet GerberHandOverToImportSet(const GerberHandOverResult& r) {
    LayerImportSet set;
    set.top = r.top;
    set.bottom = r.bottom;
    set.mechanical = r.mechanical;
    set.stencilTop = r.stencilTop;
    set.stencilBottom = r.stencilBottom;
    // The browser's list and the set's slots may differ in length, so copying stops at the shorter
    // of the two; the additional layers below follow the same rule.
    for (size_t i = 0; i < r.drills.size() && i < set.drills.size(); ++i)
        set.drills[i] = r.drills[i];
    for (size_t k = 0; k < set.additional.size() && k < r.layers.size(); ++k)
        set.additional[k] = r.layers[k];
    set.componentList = r.placement;
    set.componentListUnits = r.placementUnits;
    set.mirrorFlags = r.mirrorFlags;
    set.defaultDrillSide = r.drillSide;
    return set;
}

// The operator's answer to files already in the project. ImportClassifiedSet also goes through
// Replace when no name is repeated, with an empty list of files.
enum class ImportAgain { Replace, AddCopy, Cancel };

// Files whose names layers of the project carry: imported as they are, each would lie as a second
// layer of the same name over the first.
ImportAgain AskImportAgain(QWidget* owner, const std::vector<std::string>& files) {
    // The list must not be empty: the example name in the question is made from its first entry.
    QString names;
    for (const std::string& f : files)
        names += QStringLiteral("\n    ") + QString::fromStdString(NamePart(f));
    QMessageBox box(QMessageBox::Question, QStringLiteral("VkPNP -> Import"),
                    (files.size() == 1 ? QStringLiteral("This file is already in the project:")
                                       : QStringLiteral("These files are already in the project:")) +
                        names +
                        QStringLiteral("\n\nReplace the layer with the file as it is now, add the file "
                                       "as a copy under a numbered name (\"%1\"), or cancel the import?")
                            .arg(QString::fromStdString(CopyNameFor(files.front(), {}))),
                    QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("ImportAgainQuestion"));
    QPushButton* replace = box.addButton(QStringLiteral("&Replace"), QMessageBox::AcceptRole);
    QPushButton* copy = box.addButton(QStringLiteral("&Add as a copy"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the Enter and the Escape answer, so a key pressed by accident changes nothing
    // in the project.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Anything but the two import buttons counts as Cancel, closing the box included.
    return box.clickedButton() == replace ? ImportAgain::Replace
           : box.clickedButton() == copy  ? ImportAgain::AddCopy
                                          : ImportAgain::Cancel;
}

int SetFileCount(LayerImportSet set) {
    // Unused slots of the set are empty strings and are not counted, so the number shown in the
    // progress line is that of the files really handed to the import.
    int n = 0;
    ForEachSetFile(set, [&n](const std::string& s) { n += s.empty() ? 0 : 1; });
    return n;
}

} // namespace

void TFormCNC::ConnectProjectHandlers() {
    // The handlers end with UpdateControlStates whether or not the command did anything, so a
    // refused or cancelled command also leaves the controls right. Run this function once per
    // window: a second run would connect the handlers again and install a second drop filter.
    connect(ui->NewProject1, &QAction::triggered, this, [this] {
        NewProject();
        UpdateControlStates(true);
    });
    // One handler serves both actions. Which of them it stands for is worked out while connecting
    // and captured as importing, so the click itself compares nothing.
    for (QAction* a : {ui->OpenProject1, ui->ImportProject1})
        connect(a, &QAction::triggered, this, [this, importing = a == ui->ImportProject1] {
            if (!machineMode_)
                OpenProjectDialog(importing);
            UpdateControlStates(true);
        });
    // The toolbar buttons trigger the menu actions instead of calling the dialog, which keeps the
    // machine mode check in one place.
    connect(ui->TntSpeedButtonOpenProject, &QToolButton::clicked, ui->OpenProject1, &QAction::trigger);
    connect(ui->TntSpeedButtonImportProject, &QToolButton::clicked, ui->ImportProject1, &QAction::trigger);
    // The menu's Save As works outside CNC Mode, the toolbar's also in it, except while a placing
    // run is on (the button is grey then; a click that reaches it anyway saves nothing).
    connect(ui->SaveAsProject1, &QAction::triggered, this, [this] {
        if (!machineMode_)
            SaveProjectAsDialog();
        UpdateControlStates(true);
    });
    connect(ui->TntSpeedButtonSaveAsProject, &QToolButton::clicked, this, [this] {
        if (!IsAnyPnpRunActive())
            SaveProjectAsDialog();
        UpdateControlStates(true);
    });
    // The order matters: the position in this array plus one is the number OpenRecentProject
    // takes, so File11 stands for the first entry of the recent list.
    QAction* recent[] = {ui->File11, ui->File21, ui->File31, ui->File41,
                         ui->File51, ui->File61, ui->File71, ui->File81};
    for (int i = 0; i < 8; ++i)
        connect(recent[i], &QAction::triggered, this, [this, i] {
            OpenRecentProject(i + 1);
            UpdateControlStates(true);
        });
    // Shared by the menu entry and the toolbar button. The dispensing mode ends here whatever the
    // browser returned, while the direct file import below ends it only after an import that
    // succeeded.
    const auto importFiles = [this] {
        if (!machineMode_) {
            ImportFromGerberBrowser();
            EndDispensingMode();
        }
        UpdateControlStates(true);
    };
    connect(ui->ImportGerberDrillExporer1, &QAction::triggered, this, importFiles);
    connect(ui->TntSpeedButtonOpenDrillGerber, &QToolButton::clicked, this, importFiles);
    // The files picked straight away, each on the layer its name tells.
    connect(ui->ImportGerberDrill1, &QAction::triggered, this, [this] {
        if (!machineMode_ && ImportLayerFilesDialog())
            EndDispensingMode();
        UpdateControlStates(true);
    });
    WireCam350Import();
    WireDxfImport();
    // Mode 0 is the board view, 1 and 2 are the dispenser views for the top and bottom stencil.
    // The letter is read only when SetWorkMode ends up in the board view, which can also happen
    // for a stencil button when the project has no such stencil.
    const struct {
        QToolButton* button;
        int mode;
        char side;
    } modes[] = {{ui->TntSpeedButtonSetPCBTop, 0, 'T'},
                 {ui->TntSpeedButtonSetPCBBottom, 0, 'B'},
                 {ui->TntSpeedButtonSetStencilTop, 1, 'T'},
                 {ui->TntSpeedButtonSetStencilBottom, 2, 'B'}};
    for (const auto& m : modes) {
        // Qt toggles a checkable button on its click, but the tick that counts is the one
        // UpdateModeButtons sets at the end of SetWorkMode from the layers shown.
        m.button->setCheckable(true);
        connect(m.button, &QToolButton::clicked, this, [this, mode = m.mode, side = m.side] {
            SetWorkMode(mode, side);
            UpdateControlStates(true);
        });
    }
    connect(ui->TreeViewObjects, &QTreeWidget::itemChanged, this, &TFormCNC::OnTreeItemChanged);
    QTreeWidget* tree = ui->TreeViewObjects;
    tree->setDragEnabled(true);
    tree->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DragDrop);
    tree->setDefaultDropAction(Qt::MoveAction);
    // Mouse and drop events of an item view arrive at its viewport, so the filter has to sit there
    // and not on the tree itself.
    tree->viewport()->installEventFilter(
        new TreeDropFilter(tree, [this](ProjectObject* object, ProjectObject* target, int side, bool after) {
            // A placing run places from its list where it lies: the list keeps its side until the run ends.
            const bool heldByRun = IsAnyPnpRunActive() && ProjectObjectList.IndexOf(object) >= 0 &&
                                   ListOfObject(*object) != nullptr;
            if (heldByRun)
                ConsoleLine("A placing run is on: it places from the placement list, which stays on its side "
                            "until it ends.");
            // The drop is handled from a timer after the drag, and the list may have changed by
            // then. Both pointers are therefore looked up in ProjectObjectList before the move
            // uses them; a null target is allowed and means a root.
            if (!heldByRun && ProjectObjectList.IndexOf(object) >= 0 &&
                (target == nullptr || ProjectObjectList.IndexOf(target) >= 0) &&
                MoveProjectObject(object, target, side, after)) {
                // A drill layer's new side is the side the drill commands work on.
                if (object->document && object->document->Drill() != nullptr)
                    CurrentSettings.DefDrillLayer = side;
                ui->BoardView->InvalidateDesk();
                RefreshObjectTree();
            }
            UpdateModeButtons();
            UpdateControlStates(true);
        }));
}

// ---- commands -------------------------------------------------------------------------------------

bool TFormCNC::NewProject() {
    // The result is true only when objects were really cleared. It is false in machine mode, when
    // the operator cancels or the save fails, and also when the project was empty already.
    if (machineMode_)
        return false;
    if (IsProjectChanged()) {
        const int answer = AskSaveChanges(platform::MsgButtons::YesNoCancel);
        if (answer == platform::MsgCancel)
            return false;
        if (answer == platform::MsgYes && !SaveProjectAsDialog())
            return false; // the changes are kept when they could not be saved
        // Whatever the answer, the changes are settled now. ClearProject resets the flag only when
        // there are objects to clear, so an empty project that still counts as changed needs it
        // done here.
        SetProjectChanged(false);
    }
    const bool cleared = ClearProject();
    // Also done when nothing was cleared: without a path the next Save As starts in
    // CurrentSettings.OpenPath and offers no file name.
    projectPath_.clear();
    ShowProjectName();
    return cleared;
}

void TFormCNC::ShowProjectName() {
    QString title = QStringLiteral("VkPNP v%1").arg(QString::fromLatin1(GetProgramVersionText()));
    if (!projectPath_.empty())
        title += QStringLiteral(" - ") + QString::fromStdString(NamePart(projectPath_));
    setWindowTitle(title);
    // The title carries only the file name, the status panel the whole path. An empty path empties
    // the panel.
    SetStatusPanel(HintPanel, QString::fromStdString(projectPath_));
}

bool TFormCNC::OpenProjectDialog(bool importing) {
    QFileDialog dialog(
        this, importing ? QStringLiteral("Import VkPNP Project") : QStringLiteral("Open VkPNP Project"),
        QString::fromStdString(DialogStartFolder(CurrentSettings.OpenPath)));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("VkPNP Project files (*.PNJ *.pnj)"));
    dialog.setDefaultSuffix(QStringLiteral("PNJ"));
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const std::string path = dialog.selectedFiles().first().toStdString();
    // Checked before anything is asked or changed. The size counts UTF-8 bytes, so a path with
    // accented letters reaches the limit with fewer characters.
    if (path.size() > kMaxPath)
        return false;
    CurrentSettings.OpenPath = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    // An import adds to the open project and gives nothing up, so the question is put only when
    // the file is to take the project's place.
    if (!importing && CountProjectObjects() > 0 && IsProjectChanged()) {
        // As on New Project: Cancel keeps the project, and so does a save that did not happen.
        const int answer = AskSaveChanges(platform::MsgButtons::YesNoCancel);
        // The save dialog opens only for Yes, because && stops before it on any other answer. No
        // goes on to the load and gives the changes up.
        if (answer == platform::MsgCancel || (answer == platform::MsgYes && !SaveProjectAsDialog()))
            return false;
    }
    const bool ok = LoadProject(path, importing, false);
    if (ok && !importing)
        SetProjectChanged(false);
    return ok;
}

bool TFormCNC::OpenRecentProject(int n) {
    // The number counts from 1, as the menu does. The upper check covers menu entries beyond the
    // end of a shorter list.
    if (machineMode_ || n < 1 || n > static_cast<int>(recentProjects_.size()))
        return false;
    if (ProjectObjectList.changeCount != 0 && CountProjectObjects() > 0) {
        const int answer = AskSaveChanges(platform::MsgButtons::YesNoCancel);
        if (answer == platform::MsgCancel)
            return false;
        if (answer == platform::MsgYes && !SaveProjectAsDialog())
            return false;
    }
    return LoadProject(recentProjects_[static_cast<size_t>(n - 1)], false, false);
}

bool TFormCNC::SaveProjectTo(const std::string& path, bool listRecent) {
    const auto start = std::chrono::steady_clock::now();
    // The leading :: picks the free function of the project module. This method adds the recent
    // list and the log line around it; projectPath_ and the changed flag are left to the caller.
    const bool ok = ::SaveProjectFile(path, false);
    // A path that could not be written leaves the recent list even when listRecent is false, since
    // that flag only holds back the adding.
    if (ok && listRecent)
        AddRecentProject(path, true);
    else if (!ok)
        RemoveRecentProject(path);
    LogPrintf("SaveProject (%s) %s %i ms\r\n", path.c_str(), ok ? "OK" : "FAIL",
              static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count()));
    return ok;
}

bool TFormCNC::SaveProjectAsDialog() {
    // An opened project is offered its own file, whatever folder an import went to since: Save
    // replaces it unless the operator picks another place.
    const std::string folder =
        projectPath_.empty() ? CurrentSettings.OpenPath
                             : QFileInfo(QString::fromStdString(projectPath_)).absolutePath().toStdString();
    QFileDialog dialog(this, QStringLiteral("Save As VkPNP Project"),
                       QString::fromStdString(DialogStartFolder(folder)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("VkPNP Project files (*.PNJ)"));
    dialog.setDefaultSuffix(QStringLiteral("PNJ"));
    if (!projectPath_.empty())
        dialog.selectFile(QString::fromStdString(NamePart(projectPath_)));
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        UpdateControlStates(true);
        return false;
    }
    const std::string path = dialog.selectedFiles().first().toStdString().substr(0, kMaxPath);
    projectPath_ = path;
    const bool ok = SaveProjectTo(path);
    // The changed flag falls only after a save that succeeded. The result matters to the commands
    // that ask about saving first: on false they stop and keep the open project.
    if (ok) {
        CurrentSettings.OpenPath = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
        SetProjectChanged(false);
    }
    ShowProjectName();
    UpdateControlStates(true);
    return ok;
}

bool TFormCNC::LoadProject(const std::string& path, bool importing, bool skipRecent) {
    EndDispensingMode();
    // Both counters are raised here and lowered at --viewLoading_ and EndBusy() further down.
    // There is no return in between, and a new one would have to lower them first, or the window
    // would stay busy.
    ++viewLoading_;
    ++busy_;
    const auto start = std::chrono::steady_clock::now();
    // A load that ends within a tenth of a second, as the demo's does, shows no progress.
    ShowProcessWindowAfter(this, std::chrono::milliseconds(100));
    // This id ties together the printed line, the progress calls that update it, and the time or
    // the failure text put on it at the end.
    const uint64_t line = NextSpecialTtyLineId();
    ProcessWindowProgress(line, 0);
    ProcessWindowPrintf("Loading '%s' %s%s\n", NamePart(path).c_str(), SpecialTtyMarker,
                        FormatHex64(line).c_str());
    // The loader reports through this global callback and goes on as long as it returns true. The
    // id is captured by value, so the callback holds no reference to a local of this method.
    ProjectLoadProgress = [line](int32_t percent) {
        ProcessWindowProgress(line, percent);
        SetProcessWindowProgress(percent);
        // Stop in the progress window, or the main window closing.
        return !GlobalStopFlag.load();
    };
    loadingProject_ = true;
    const ProjectLoadResult r = LoadProjectFile(path, importing);
    loadingProject_ = false;
    // Taken away right after the load, so that no later load reports its progress into the line of
    // this one.
    ProjectLoadProgress = nullptr;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (r.ok)
        ProcessWindowProgressTime(line, 100, uint32_t(ms.count()));
    else
        ProcessWindowPostLine(line, r.cancelled ? " stopped " : " failed ", 2);
    HideProcessWindow();
    LogPrintf("LoadProject %i ms%s\r\n", static_cast<int>(ms.count()), r.cancelled ? " (stopped)" : "");
    // The project the operator opened over was given up when the open began: a close that stopped
    // the load has nothing to ask about it. The Program tab's edited program is asked about still.
    if (closeAfterBusy_ && !importing)
        SetProjectChanged(false);
    --viewLoading_;
    EndBusy();
    // A load the operator stopped says nothing about the file, so the recent list stays as it is.
    // Only a load that failed by itself takes its entry out. The recovered autosave comes with
    // skipRecent and touches the list in neither case.
    if (!skipRecent && !r.cancelled) {
        if (r.ok)
            AddRecentProject(path, true);
        else
            RemoveRecentProject(path);
    }
    if (r.ok) {
        if (r.deskChanged)
            CentreObjectsOnDesk();
        // The first drill layer gives the side drill layers take by default.
        for (ProjectObject* o : ProjectObjectList)
            if (o->document && o->document->Drill() != nullptr) {
                CurrentSettings.DefDrillLayer = o->side;
                break;
            }
        // Not done for an import, nor for the recovered autosave, which OpenAutoSaveOfLastSession
        // marks as changed after this method returns.
        if (!importing && !skipRecent)
            SetProjectChanged(false);
        // An import brings objects into the open project, so the project keeps its own path,
        // title, undo history and zoom.
        if (!importing) {
            projectPath_ = path;
            ShowProjectName();
            ui->BoardView->Editor().undo.Clear();
            // The dialogs start where the project lies, and the view shows its board.
            CurrentSettings.OpenPath = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
            ZoomToProject();
            // Again once panels the project shows (the component list) have taken their room.
            QTimer::singleShot(0, this, [this] { ZoomToProject(); });
        }
        ConsoleLine("Project: " + path);
    } else if (!r.cancelled) {
        const std::string text = ProjectLoadMessage(path);
        if (!text.empty())
            platform::ShowMessageBox(text, "VkPNP -> Error!", platform::MsgButtons::Ok,
                                     platform::MsgIcon::Error);
    }
    // From here on the steps run after a failed or stopped load too, so that the tree, the buttons
    // and the desk match the object list however the load left it.
    viewSides_ = 3;
    RefreshObjectTree();
    UpdateModeButtons();
    ui->BoardView->InvalidateDesk();
    UpdateControlStates(true);
    return r.ok;
}

// The union of the objects' rectangles in desk pixels (the view's pixels without the scroll).
static bool ObjectsDeskPixelBox(ScreenRect& box) {
    bool any = false;
    for (ProjectObject* o : ProjectObjectList) {
        ScreenRect r;
        o->Refresh(&LiveViewState); // the view the zoom just set, not the one last painted
        if (!o->GetScreenRect(r, 0, 0, false))
            continue;
        // The first rectangle becomes the box itself. Growing a box from zeros would always pull
        // the desk origin into it.
        if (!any) {
            box = r;
            any = true;
        } else {
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
    }
    if (any) {
        // GetScreenRect answers with the scroll included. Taking it off gives desk pixels that do
        // not depend on where the view is scrolled: a left edge at 150 with ScrollX at 100 lies at
        // 50.
        box.left -= LiveViewState.ScrollX;
        box.right -= LiveViewState.ScrollX;
        box.top -= LiveViewState.ScrollY;
        box.bottom -= LiveViewState.ScrollY;
    }
    // On false the box was never filled, so callers must leave it unread.
    return any;
}

void TFormCNC::ZoomToProject() {
    // The zoom is found in two passes: the view is first set to a known fit, the objects are
    // measured in it, and the zoom that shows their box in the client area is worked out from that
    // measurement.
    ZoomToFit();
    ScreenRect box;
    if (!ObjectsDeskPixelBox(box))
        return;
    const QSize client = ui->PanelPaint->contentsRect().size();
    const double dpp = LiveViewState.DotsPerPixel;
    const double zoom = ZoomToShowPercent(LiveViewState, ScreenRotationMode, client.width(), client.height(),
                                          (box.right - box.left) * dpp, (box.bottom - box.top) * dpp,
                                          CurrentSettings.MaxZoom);
    // Without a usable zoom the view stays at the fit made at the start.
    if (zoom <= 0)
        return;
    ShowZoomPercent(zoom, false);
    // The first box was measured in the old zoom. ShowZoomPercent changed the pixel scale, so the
    // centre has to be taken from a new measurement.
    if (!ObjectsDeskPixelBox(box))
        return;
    // The centre is kept in dots, the box in pixels: edges at 100 and 300 with 4 dots per pixel
    // give 200 * 4 = 800. The scroll bars are updated afterwards because they follow the new
    // centre.
    LiveViewState.CentreX = (box.left + box.right) * 0.5 * LiveViewState.DotsPerPixel;
    LiveViewState.CentreY = (box.top + box.bottom) * 0.5 * LiveViewState.DotsPerPixel;
    UpdateScrollBars(true);
    viewFit_ = FitKind::Boards;
}

bool TFormCNC::ClearProject() {
    // The history belongs to the project it was made in: undoing it in the next one would delete
    // what that one holds.
    ui->BoardView->Editor().undo.Clear();
    if (CountProjectObjects() == 0) {
        UpdateModeButtons();
        return false;
    }
    ClearProjectObjects();
    ResetDispenserTools();
    viewSides_ = 3;
    SetProjectChanged(false);
    // Until this rebuild the tree's nodes still hold the addresses of the cleared objects, so
    // nothing may read an object from a node before it.
    RefreshObjectTree();
    UpdateModeButtons();
    ui->BoardView->InvalidateDesk();
    UpdateControlStates(true);
    return true;
}

bool TFormCNC::ImportLayerFiles(const std::vector<std::string>& paths) {
    if (machineMode_)
        return false;
    // The files are sorted into the set's slots first; the drill side and the placement units,
    // which the paths do not give, then come from the settings. The paths are passed on as well,
    // so that a successful import can remember their folder in OpenPath.
    LayerImportSet set = ClassifyBoardFiles(paths);
    set.defaultDrillSide = CurrentSettings.DefDrillLayer;
    set.componentListUnits = CurrentSettings.PnpDefUnits;
    return ShowImportedBoards(ImportClassifiedSet(std::move(set), paths, true));
}

bool TFormCNC::ImportLayerFilesDialog() {
    if (machineMode_)
        return false;
    // The folder the browser remembers: both commands import board files.
    QFileDialog dialog(this, QStringLiteral("Import Gerber & Drill"),
                       QString::fromStdString(DialogStartFolder(!CurrentSettings.OpenPath2.empty()
                                                                    ? CurrentSettings.OpenPath2
                                                                    : CurrentSettings.OpenPath)));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QString::fromLatin1(kBoardFileFilter));
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    std::vector<std::string> paths;
    for (const QString& file : dialog.selectedFiles())
        paths.push_back(file.toStdString());
    // Remembered before the import runs, so the folder is kept even when the import fails or is
    // cancelled at the question about repeated files.
    CurrentSettings.OpenPath2 = QFileInfo(dialog.selectedFiles().first()).absolutePath().toStdString();
    return ImportLayerFiles(paths);
}

bool TFormCNC::ImportFromGerberBrowser(const std::string& odbFolder,
                                       std::vector<std::pair<std::string, int32_t>> presetRoles) {
    if (machineMode_)
        return false;
    GerberBrowserContext context;
    context.startFolder =
        !CurrentSettings.OpenPath2.empty() ? CurrentSettings.OpenPath2 : CurrentSettings.OpenPath;
    // A folder given by the caller goes before the remembered one, and for the same reason the
    // browser's folder is not written back to OpenPath2 afterwards.
    if (!odbFolder.empty())
        context.startFolder = odbFolder;
    context.dataFolder = GetDataPath();
    if (!CurrentSettings.Cgic.empty())
        context.profileName = CurrentSettings.Cgic;
    context.millimetres = CurrentSettings.UnitsMm != 0;
    context.borderInch = CurrentSettings.GerberBorderIn;
    context.deskWidthInch = CurrentSettings.DeskWidthIn;
    context.deskHeightInch = CurrentSettings.DeskHeightIn;
    context.drillSide = CurrentSettings.DefDrillLayer;
    context.placementUnits = CurrentSettings.PnpDefUnits;
    context.presetRoles = std::move(presetRoles);
    TFormGerberBrowser browser(this, context);
    browser.exec();
    // Units, folder and profile are kept even when the browser was closed without importing. The
    // default drill side changes only once files were handed over.
    CurrentSettings.PnpDefUnits = browser.PlacementUnits();
    const GerberHandOverResult& r = browser.Result();
    if (!r.folder.empty() && odbFolder.empty())
        CurrentSettings.OpenPath2 = r.folder;
    if (!r.profileName.empty())
        CurrentSettings.Cgic = r.profileName;
    if (!r.imported)
        return false;
    CurrentSettings.DefDrillLayer = r.drillSide;
    // No paths are passed, so ImportClassifiedSet leaves OpenPath alone: the browser has its own
    // remembered folder in OpenPath2.
    return ShowImportedBoards(ImportClassifiedSet(GerberHandOverToImportSet(r), {}, true));
}

bool TFormCNC::ShowImportedBoards(bool imported) {
    if (imported) {
        ZoomToProject();
        // Again once the panels the new layers show (tree, component panel) have taken their room.
        QTimer::singleShot(0, this, [this] { ZoomToProject(); });
    }
    return imported;
}

bool TFormCNC::ImportClassifiedSet(LayerImportSet set, const std::vector<std::string>& paths,
                                   bool askAboutNames) {
    // Layers the new files replace go once the new ones are in: a failed import loses nothing.
    std::vector<ProjectObject*> replaced;
    // A file imported again comes in where its layer lies, as a copy or in its place.
    std::vector<LayerPlace> places;
    // Lists the set's slots in the fixed order of ForEachSetFile. Two lists taken before and after
    // renaming therefore match index by index.
    const auto setFiles = [&set] {
        std::vector<std::string> files;
        ForEachSetFile(set, [&files](std::string& path) { files.push_back(path); });
        return files;
    };
    // The first layer of the project that carries the file's name, or null when there is none.
    const auto placeOf = [](const std::string& path) {
        const std::vector<ProjectObject*> layers = LayersNamedAs({path});
        return layers.empty() ? nullptr : layers.front();
    };
    bool replacing = false;
    if (askAboutNames) {
        const std::vector<std::string> again = FilesAlreadyInProject(set);
        // Without repeated names no question is asked, and the Replace case runs over an empty
        // list: replaced and places stay empty and no old layer is touched.
        switch (again.empty() ? ImportAgain::Replace : AskImportAgain(this, again)) {
        case ImportAgain::Cancel:
            return false;
        case ImportAgain::Replace:
            replaced = LayersNamedAs(again);
            replacing = true;
            for (const std::string& path : again)
                places.push_back({path, placeOf(path)});
            break;
        case ImportAgain::AddCopy: {
            // Taken before UseNumberedCopies writes the copies' paths into the set, because
            // afterwards the original names can no longer be read from it.
            const std::vector<std::string> originals = setFiles();
            if (std::string failed; !UseNumberedCopies(set, again, failed)) {
                platform::ShowMessageBox("No copy of this file could be made in the work folder:\n" + failed,
                                         "VkPNP -> Import", platform::MsgButtons::Ok,
                                         platform::MsgIcon::Error);
                return false;
            }
            const std::vector<std::string> copies = setFiles();
            // Pairs each copy with the layer of its original. With originals a.gbr and b.drl, of
            // which only a.gbr was in the project, one place is recorded: the copy at index 0 with
            // the layer of a.gbr.
            for (size_t i = 0; i < originals.size() && i < copies.size(); ++i)
                if (std::find(again.begin(), again.end(), originals[i]) != again.end())
                    places.push_back({copies[i], placeOf(originals[i])});
            break;
        }
        }
    }
    set.useOrigin = CurrentSettings.UseOrigin;
    LayerImportResult result;
    ++busy_;
    ShowProcessWindow(this);
    const uint64_t line = NextSpecialTtyLineId();
    ProcessWindowProgress(line, 0);
    ProcessWindowPrintf("Importing %i file(s) %s%s\n", SetFileCount(set), SpecialTtyMarker,
                        FormatHex64(line).c_str());
    std::vector<std::string> asked; // Gerber files already shown with their reason
    // Called for a Gerber file that could not be read; false, the Cancel button, tells the import
    // to stop. The path is remembered so that the summary further down does not report the same
    // file twice.
    const bool ok = ImportLayerSet(set, result, [&result, &asked](const std::string& path) {
        // The import lists the file with its reason before it asks.
        std::string text = path;
        // The last failure is used only when it belongs to this file, so that no other file's
        // reason is shown under its name.
        if (!result.failures.empty() && result.failures.back().path == path)
            text += "\n" + result.failures.back().reason;
        asked.push_back(path);
        return platform::ShowMessageBox(text, "VkPNP -> Invalid Gerber file!", platform::MsgButtons::OkCancel,
                                        platform::MsgIcon::Error) != platform::MsgCancel;
    });
    if (ok)
        ProcessWindowProgress(line, 100);
    else
        ProcessWindowPostLine(line, " failed ", 2);
    HideProcessWindow();
    EndBusy();
    // A layer goes only for its own file's new layer: one whose file failed stays as it was.
    std::vector<std::string> loaded;
    for (const ProjectObject* o : result.created)
        loaded.push_back(o->fileName);
    const std::vector<ProjectObject*> reloaded = LayersNamedAs(loaded);
    // Say the layers of a.gbr and b.gbr were to be replaced and only a.gbr loaded: the old layer
    // of b.gbr is taken off the list here and so survives the deletion below.
    std::erase_if(replaced, [&reloaded](const ProjectObject* o) {
        return std::find(reloaded.begin(), reloaded.end(), o) == reloaded.end();
    });
    // A layer that takes an old one's place keeps whether it was shown.
    std::vector<ProjectObject*> keepShown;
    if (ok) {
        // The places hold pointers to the old layers, so the new ones have to be placed before
        // DeleteLayers removes those.
        std::vector<ProjectObject*> placed = PlaceLikeLayersBefore(result.created, places, replacing);
        if (replacing)
            keepShown = std::move(placed);
    }
    if (ok && !replaced.empty()) {
        // Named by the file the operator picked, not by the work copy the old layer was read from.
        std::vector<std::string> names;
        // The names are collected while the old layers still exist, since their fileName is gone
        // after the deletion. Folders and letter case are left out of the comparison because the
        // old layer may have been read from another folder.
        for (const ProjectObject* o : replaced)
            for (const ProjectObject* n : result.created)
                if (StrEqualNoCase(ExtractNameFromPath(n->fileName), ExtractNameFromPath(o->fileName)))
                    names.push_back(n->fileName);
        // The layer under the mouse may be one of those about to be deleted, and the editor must
        // not keep a pointer to it.
        ui->BoardView->Editor().objectUnderMouse = nullptr;
        if (DeleteLayers(replaced) > 0)
            for (const std::string& name : names)
                ConsoleLine("Replaced by the file imported again: " + name);
    }
    std::vector<ImportFailure> unreported;
    // The summary leaves out the files already shown one by one during the import, then adds a
    // refused placement list and the layers that came out empty, so that one box reports all the
    // rest.
    std::copy_if(result.failures.begin(), result.failures.end(), std::back_inserter(unreported),
                 [&asked](const ImportFailure& f) {
                     return std::find(asked.begin(), asked.end(), f.path) == asked.end();
                 });
    if (!result.componentListRefusal.empty())
        unreported.push_back(
            {set.componentList, "the placement list was not loaded: " + result.componentListRefusal});
    unreported.insert(unreported.end(), result.emptyLayers.begin(), result.emptyLayers.end());
    if (!unreported.empty()) {
        const std::string text = ImportFailureText(unreported);
        ConsoleLine(text);
        platform::ShowMessageBox(text, "VkPNP -> Import", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Warning);
    }
    // Each drill file's units and number format, and a warning where part of it was assumed.
    if (const std::string text = DrillReadText(result.drillNotes, false); !text.empty())
        ConsoleLine(text);
    if (const std::string text = DrillReadText(result.drillNotes, true); !text.empty())
        platform::ShowMessageBox("Check the drill holes before cutting:\n" + text, "VkPNP -> Drill format",
                                 platform::MsgButtons::Ok, platform::MsgIcon::Warning);
    if (!result.componentListUnitsNote.empty())
        ConsoleLine(set.componentList + ": " + result.componentListUnitsNote);
    // Warnings about single placements make sense only for a list that was loaded; a refused one
    // has been reported above.
    if (result.componentListRefusal.empty()) {
        if (const std::string text = PlacementWarningText(set.componentList, result); !text.empty()) {
            ConsoleLine(text);
            platform::ShowMessageBox(text, "VkPNP -> Placement list", platform::MsgButtons::Ok,
                                     platform::MsgIcon::Warning);
        }
    }
    if (ok) {
        SetProjectChanged(true);
        if (!paths.empty())
            CurrentSettings.OpenPath =
                QFileInfo(QString::fromStdString(paths.front())).absolutePath().toStdString();
        // The work mode shows the new layers; the layers already there, and a layer in the place of
        // one, keep what the operator showed and hid.
        std::vector<std::pair<ProjectObject*, uint8_t>> shown;
        // Noted before SetWorkMode, which rewrites the visible flag of the layers. A layer the
        // operator had hidden would be switched to 1 there and gets its 0 back from the loop
        // below.
        for (ProjectObject* o : ProjectObjectList)
            if (std::find(result.created.begin(), result.created.end(), o) == result.created.end() ||
                std::find(keepShown.begin(), keepShown.end(), o) != keepShown.end())
                shown.emplace_back(o, o->visible);
        // Mode 0 asks for the board view, though a project holding stencils alone still ends up in
        // a dispenser view. The letter 0 is neither T nor B, so the work side stays as it was.
        SetWorkMode(0, 0);
        for (const auto& [o, visible] : shown)
            o->visible = visible;
    }
    // The tree takes its ticks from the visible flags, so it is rebuilt only after they have been
    // put back.
    RefreshObjectTree();
    UpdateModeButtons();
    ui->BoardView->InvalidateDesk();
    UpdateControlStates(true);
    return ok;
}

// ---- recent projects ------------------------------------------------------------------------------

void TFormCNC::LoadRecentProjects() {
    const std::string autosave = AutoSavePath();
    recentProjects_.clear();
    const IniReader recent(iniPath_);
    // Read from the last key to the first, with each entry put at the front, so File0 ends up on
    // top. A repeated path keeps its better place: File0 = a, File1 = b, File2 = a gives a, b.
    for (int i = 7; i >= 0; --i) {
        const std::string file = recent.String("Recent", "File" + std::to_string(i), "");
        // Unused keys are stored as empty text and fall out here.
        if (file.size() > 1 && !StrEqualNoCase(file, autosave)) {
            std::erase(recentProjects_, file);
            recentProjects_.insert(recentProjects_.begin(), file);
        }
    }
    // A session that did not close left its autosave: kept apart from this session's autosaves,
    // which would write over it, and offered by name.
    lastSessionAutoSave_.clear();
    if (ReadIniInt(iniPath_, kAutoSaveSection, kAutoSaveUnclosed, 0) != 0 && !autosave.empty() &&
        FileExists(autosave)) {
        const std::string kept = GetAutoSavePath("VkPNP-unclosed-session.PNJ");
        std::error_code error;
        // Clears the way for the rename. Its own error does not matter, because the rename sets
        // the same variable again and that result alone decides.
        std::filesystem::remove(kept, error);
        std::filesystem::rename(autosave, kept, error);
        // If the rename failed, the autosave still lies at its old path and is offered from there.
        lastSessionAutoSave_ = error ? autosave : kept;
        LogPrintf("The last session did not close; its autosave is offered: %s\n",
                  lastSessionAutoSave_.c_str());
    }
    // Reset once it has been looked at, so that the next start does not take the same mark for
    // another unclosed session.
    WriteIniInt(iniPath_, kAutoSaveSection, kAutoSaveUnclosed, 0);
    RebuildRecentMenu();
}

void TFormCNC::SaveRecentProjects() const {
    // All the keys are written, the unused ones as empty text. Otherwise entries of an earlier,
    // longer list would stay in the file and come back at the next start.
    for (size_t i = 0; i < kMaxRecent; ++i)
        WriteIniString(iniPath_, "Recent", "File" + std::to_string(i),
                       i < recentProjects_.size() ? recentProjects_[i] : "");
}

bool TFormCNC::OpenAutoSaveOfLastSession() {
    if (machineMode_ || lastSessionAutoSave_.empty())
        return false;
    if (ProjectObjectList.changeCount != 0 && CountProjectObjects() > 0) {
        const int answer = AskSaveChanges(platform::MsgButtons::YesNoCancel);
        if (answer == platform::MsgCancel || (answer == platform::MsgYes && !SaveProjectAsDialog()))
            return false;
    }
    // The last argument keeps the autosave out of the recent list and leaves the changed flag to
    // this method.
    if (!LoadProject(lastSessionAutoSave_, false, true))
        return false;
    // Work recovered, not yet saved anywhere: Save As asks where it goes.
    projectPath_.clear();
    ShowProjectName();
    SetProjectChanged(true);
    return true;
}

void TFormCNC::AddRecentProject(const std::string& fullPath, bool rebuild) {
    const std::string path = fullPath.substr(0, kMaxPath);
    // The autosave is written over by the next one: it is no project to reopen from the list.
    if (StrEqualNoCase(path, AutoSavePath()))
        return;
    const auto match = [&](const std::string& e) { return StrEqualNoCase(e, path); };
    const auto it = std::find_if(recentProjects_.begin(), recentProjects_.end(), match);
    // The path is on top already, so neither the file nor the menu needs writing. The second test
    // is for an empty list, where begin() equals end() and the path still has to be added.
    if (it == recentProjects_.begin() && it != recentProjects_.end())
        return;
    if (it != recentProjects_.end())
        recentProjects_.erase(it);
    // A known path moves to the top and keeps one entry: adding c to a, b, c gives c, a, b. When
    // the list grows past its limit the last entry, the one used longest ago, falls off.
    recentProjects_.insert(recentProjects_.begin(), path);
    if (recentProjects_.size() > kMaxRecent)
        recentProjects_.resize(kMaxRecent);
    SaveRecentProjects();
    if (rebuild)
        RebuildRecentMenu();
}

bool TFormCNC::RemoveRecentProject(const std::string& path) {
    const auto it = std::find_if(recentProjects_.begin(), recentProjects_.end(),
                                 [&](const std::string& e) { return StrEqualNoCase(e, path); });
    // False means the path was not listed; the settings file and the menu are left untouched then.
    if (it == recentProjects_.end())
        return false;
    recentProjects_.erase(it);
    SaveRecentProjects();
    RebuildRecentMenu();
    return true;
}

// ---- work modes ---------------------------------------------------------------------------------

bool TFormCNC::ShowLayersForWorkMode(bool stencil, int side) {
    bool changed = false;
    bool any = false;
    for (ProjectObject* o : ProjectObjectList) {
        // Objects without a document keep their visibility and do not count as layers here.
        if (!o->document)
            continue;
        any = true;
        uint8_t show;
        // Layers of the other sort are hidden, except drill layers, which stay shown in both
        // views. For the top stencil view this gives: top stencil 1, bottom stencil 0, drill 1,
        // any other board layer 0. The board view shows both sides, so side matters only for
        // stencils.
        if (o->IsStencilLayer() != stencil)
            show = o->document->Drill() != nullptr ? 1 : 0;
        else
            show = stencil ? (o->side == side ? 1 : 0) : 1;
        if (o->visible != show) {
            o->visible = show;
            changed = true;
        }
    }
    if (changed) {
        RefreshObjectTree();
        ui->BoardView->InvalidateDesk();
    }
    // False does not mean failure: it also comes back when the layers were already shown this way.
    return any && changed;
}

bool TFormCNC::SetWorkMode(int mode, char sideLetter) {
    int stencilTop = 0, stencilBottom = 0, others = 0;
    for (ProjectObject* o : ProjectObjectList) {
        if (o->IsStencilLayer())
            (o->side == 0 ? stencilTop : stencilBottom)++;
        else
            ++others;
    }
    viewSides_ = 3;
    bool result;
    // The mode is stored twice, in the window's workMode_ and in the global DispensingModeActive,
    // and the two have to change together.
    const auto dispenser = [&](int m, int side) {
        workMode_ = m;
        DispensingModeActive = uint8_t(m);
        return ShowLayersForWorkMode(true, side);
    };
    const auto pickAndPlace = [&] {
        workMode_ = 0;
        DispensingModeActive = 0;
        // The dispenser setup window belongs to the stencil views and is closed on the way back to
        // the board view.
        if (DispenserSetupWindow() != nullptr)
            CloseDispenserSetup();
        if (sideLetter == 'T' || sideLetter == 'B')
            workSide_ = sideLetter;
        return ShowLayersForWorkMode(false, 0);
    };
    // A dispenser view needs a stencil of its side. Otherwise the board view is taken if there is
    // anything but stencils, and after that whatever stencil exists, top first. Mode 2 in a
    // project with only a top stencil thus becomes mode 1, and an empty project gets the board
    // view.
    if (mode == 1 && stencilTop > 0)
        result = dispenser(1, 0);
    else if (mode == 2 && stencilBottom > 0)
        result = dispenser(2, 1);
    else if (others > 0)
        result = pickAndPlace();
    else if (stencilTop > 0)
        result = dispenser(1, 0);
    else if (stencilBottom > 0)
        result = dispenser(2, 1);
    else
        result = pickAndPlace();
    ui->BoardView->InvalidateDesk();
    // Comes after the visibility has changed, because the buttons are set from the stencil layers
    // that are shown.
    UpdateModeButtons();
    return result;
}

// ---- object tree and mode buttons ---------------------------------------------------------------

void TFormCNC::RefreshObjectTree() {
    QTreeWidget* tree = ui->TreeViewObjects;
    // Setting a check state makes the tree report a changed item. While this flag is up
    // OnTreeItemChanged returns at once, so filling the tree does not look like clicks of the
    // operator.
    fillingTree_ = true;
    tree->setUpdatesEnabled(false);
    // Deletes the items, so pointers to tree items kept from before this call are dead after it.
    tree->clear();
    QTreeWidgetItem* roots[2];
    const char* captions[2] = {"Top Layer", "Bottom Layer"};
    for (int i = 0; i < 2; ++i) {
        roots[i] = new QTreeWidgetItem(tree, QStringList(QString::fromLatin1(captions[i])));
        roots[i]->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                           Qt::ItemIsDropEnabled);
        roots[i]->setData(0, kObjectRole, QVariant::fromValue<quintptr>(0));
    }
    for (ProjectObject* o : ProjectObjectList) {
        // Any side other than 1 is listed under the top root, so every object gets a node.
        QTreeWidgetItem* root = roots[o->side == 1 ? 1 : 0];
        auto* item = new QTreeWidgetItem(root, QStringList(QString::fromStdString(NamePart(o->fileName))));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
        item->setCheckState(0, o->visible ? Qt::Checked : Qt::Unchecked);
        item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(o)));
        item->setData(0, Qt::UserRole, o->IsStencilLayer() ? 7 : o->kind);
    }
    // Done last because RootState counts the ticks of the children. The order of the roots is also
    // what the drop filter reads the side from.
    for (QTreeWidgetItem* root : roots)
        root->setCheckState(0, RootState(root));
    tree->expandAll();
    tree->setUpdatesEnabled(true);
    fillingTree_ = false;
    RefreshPnpPanel();
}

void TFormCNC::OnTreeItemChanged(QTreeWidgetItem* item, int) {
    if (fillingTree_ || item == nullptr)
        return;
    fillingTree_ = true;
    // A partly ticked root counts as on.
    const bool on = item->checkState(0) != Qt::Unchecked;
    // A placing run takes its components from the shown placement lists: they stay as they are
    // until it ends. Every other layer's tick changes only what the desk shows.
    const bool run = IsAnyPnpRunActive();
    const auto heldByRun = [run](const ProjectObject& p) { return run && ListOfObject(p) != nullptr; };
    bool refused = false;
    if (ProjectObject* o = ObjectOf(item); o != nullptr && heldByRun(*o)) {
        // Qt has already changed the tick, so it is set back to what the layer really shows.
        item->setCheckState(0, o->visible ? Qt::Checked : Qt::Unchecked);
        refused = true;
    } else if (o != nullptr) {
        o->visible = on ? 1 : 0;
        // Ctrl switches every object made from the same file alike.
        if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
            QTreeWidget* tree = ui->TreeViewObjects;
            for (int r = 0; r < tree->topLevelItemCount(); ++r)
                for (int i = 0; i < tree->topLevelItem(r)->childCount(); ++i) {
                    QTreeWidgetItem* other = tree->topLevelItem(r)->child(i);
                    ProjectObject* p = ObjectOf(other);
                    // The whole path has to match, and the search covers both roots. Placement
                    // lists held by a run are passed over.
                    if (p != nullptr && p != o && p->fileName == o->fileName && !heldByRun(*p)) {
                        p->visible = o->visible;
                        other->setCheckState(0, item->checkState(0));
                    }
                }
        }
        // Both roots are worked out again, as the Ctrl switch may have changed children under
        // either.
        for (int r = 0; r < ui->TreeViewObjects->topLevelItemCount(); ++r)
            ui->TreeViewObjects->topLevelItem(r)->setCheckState(
                0, RootState(ui->TreeViewObjects->topLevelItem(r)));
    } else {
        // A root switches the layers of the current view: stencil layers in a dispenser view,
        // the others otherwise.
        const Qt::CheckState state = on ? Qt::Checked : Qt::Unchecked;
        item->setCheckState(0, state);
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            ProjectObject* p = ObjectOf(child);
            // Children of the other sort keep their state, so a tick on a root in the board view
            // does not bring up stencils.
            if (p != nullptr && p->IsStencilLayer() == (dispenserView_ != 0)) {
                if (heldByRun(*p)) {
                    refused = true;
                    continue;
                }
                p->visible = on ? 1 : 0;
                child->setCheckState(0, state);
            }
        }
        // The root's own tick is worked out from the children again, since some may not have
        // followed. In a dispenser view with two stencils and a shown copper layer, unticking the
        // root hides the stencils only and leaves it partly ticked.
        item->setCheckState(0, RootState(item));
    }
    fillingTree_ = false;
    if (refused)
        ConsoleLine("A placing run is on: it places from the placement lists, whose ticks stay as they are "
                    "until it ends.");
    ui->BoardView->InvalidateDesk();
    UpdateModeButtons();
    UpdateControlStates(true);
    RefreshPnpPanel();
}

void TFormCNC::UpdateModeButtons() {
    const ControlInputs in = GatherControlInputs();
    {
        // Whether they take clicks is the control states' rule.
        ControlStates all, modes;
        // The states of all controls are computed, but only those of the four mode buttons are
        // copied and applied, so this call changes no other control.
        ComputeControlStates(in, all);
        for (const char* n : {"TntSpeedButtonSetPCBTop", "TntSpeedButtonSetPCBBottom",
                              "TntSpeedButtonSetStencilTop", "TntSpeedButtonSetStencilBottom"})
            modes.Set(n) = all.Get(n);
        ApplyStateList(modes);
    }
    // While the machine works for a run (between its moves too) the work mode is the run's: a
    // layer's tick changes only what the desk shows.
    if (machineMode_ && (IsBusy() || IsOccupied(in)))
        return;
    bool visibleStencilTop = false, visibleStencilBottom = false;
    for (ProjectObject* o : ProjectObjectList)
        if (o->IsStencilLayer() && o->visible)
            (o->side == 0 ? visibleStencilTop : visibleStencilBottom) = true;
    const bool dispenser = DispenserOffered();
    // A dispenser view needs stencils shown on exactly one side: top only gives 1, bottom only
    // gives 2. With both, with none, or when the dispenser is not offered it is 0, the board view.
    dispenserView_ = !dispenser ? 0
                                : (visibleStencilTop && !visibleStencilBottom
                                       ? 1
                                       : (visibleStencilBottom && !visibleStencilTop ? 2 : 0));
    // The side follows the stencil shown. Back in the board view it keeps the last value, so the
    // board button of the same side becomes the ticked one.
    if (dispenserView_ != 0)
        workSide_ = dispenserView_ == 1 ? 'T' : 'B';
    ui->TntSpeedButtonSetStencilTop->setChecked(dispenserView_ == 1);
    ui->TntSpeedButtonSetStencilBottom->setChecked(dispenserView_ == 2);
    ui->TntSpeedButtonSetPCBTop->setChecked(dispenserView_ == 0 && workSide_ == 'T');
    ui->TntSpeedButtonSetPCBBottom->setChecked(dispenserView_ == 0 && workSide_ == 'B');
}
