// The main window's insert commands (holes, pads, targets, vector text), the panelization and the
// rotate-and-move dialog, bound to the objects menu, and the calibration stencil's caption.
#include "board/StrokeText.h"
#include "board/ViewTransform.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/InsertDialogs.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/TFormCloning.h"
#include "mainwindow/TFormRotate.h"
#include "mainwindow/TFormVectorText.h"
#include "mainwindow/VkCNCu.h"
#include "project/InsertCommands.h"
#include "project/MainSettings.h"
#include "project/Panelization.h"
#include "project/ProjectFacade.h"

#include "base/FormPlacement.h"
#include "base/WorkPaths.h"
#include "board/BoardGlobals.h"
#include "board/DrawLayer.h"
#include "board/ScreenRotation.h"
#include "vision/CameraConfig.h"

#include "ui_TFormCNC.h"

#include <QMenu>

// Built afresh for each insert. The callbacks go through this window's editor and importer, so the
// insert functions need not know the window, and a host must not outlive it.
InsertHost TFormCNC::MakeInsertHost() {
    InsertHost host;
    host.pushUndo = [this](int kind) { ui->BoardView->Editor().undo.Push(kind); };
    host.import = [this](LayerImportSet& set) { return ImportClassifiedSet(set, {}); };
    return host;
}

// The menu commands below come here after changing objects; without it the tree, the drawing and
// the undo items would still show the state before the change.
void TFormCNC::AfterInsert() {
    SetProjectChanged(true);
    RefreshObjectTree();
    ui->BoardView->InvalidateDesk();
    UpdateControlStates(false);
    RefreshUndoItems();
}

// Call it once: a second call would connect the actions again, and one click would then insert
// twice. The right-click point is stored when the menu opens and read later by whichever insert
// action is chosen.
void TFormCNC::WireInsertCommands() {
    InstallStrokeTextFactory();
    DeskView* view = ui->BoardView;
    // Where the objects menu was opened: the inserts' desk point.
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
        // The frame is built at each click, since rotation mode and view size can change between
        // clicks.
        const RotationFrame r = MakeRotationFrame(ScreenRotationMode, view->width(), view->height());
        const DeskPoint d =
            ClientToDesk(LiveViewState, Frame(), r, ViewPoint{double(at.x()), double(at.y())});
        insertX_ = d.x;
        insertYRaw_ = d.yRaw;
        insertScreen_ = view->mapToGlobal(at);
    });
    const auto bind = [this](QAction* action, auto f) { connect(action, &QAction::triggered, this, f); };
    bind(ui->Hole0050mil1, [this] {
        SuspendUseOrigin();
        // The stored size is halved for the call: 0.05 gives 0.025.
        InsertHoleAt(MakeInsertHost(), CurrentSettings.FiducialHoleIn * 0.5, insertX_, insertYRaw_);
        RestoreUseOrigin();
        AfterInsert();
    });
    bind(ui->RoundThroughHolePad1, [this] {
        SuspendUseOrigin();
        // The hole size is halved but the pad size is passed whole: 0.04 and 0.08 go in as 0.02
        // and 0.08.
        InsertThroughHolePadAt(MakeInsertHost(), CurrentSettings.FiducialThroughHoleIn * 0.5,
                               CurrentSettings.FiducialPadIn, insertX_, insertYRaw_);
        RestoreUseOrigin();
        AfterInsert();
    });
    bind(ui->CustomRoundThroughHolePad1, [this] {
        SuspendUseOrigin();
        BeginModalDialog();
        TFormInsertThroughHole form(this, CurrentSettings.FiducialThroughHoleIn,
                                    CurrentSettings.FiducialPadIn, true, CurrentSettings.UnitsMm != 0);
        form.exec();
        // Sizes are stored only when confirmed and then serve as the start values of the next
        // dialog. Modal state and origin are restored on both paths, in reverse order of their
        // start.
        if (form.Done()) {
            CurrentSettings.FiducialThroughHoleIn = form.Hole();
            CurrentSettings.FiducialPadIn = form.Pad();
            InsertThroughHolePadAt(MakeInsertHost(), form.Hole() * 0.5, form.Pad(), insertX_, insertYRaw_);
            AfterInsert();
        }
        EndModalDialog();
        RestoreUseOrigin();
    });
    bind(ui->Target1, [this] {
        SuspendUseOrigin();
        BeginModalDialog();
        // The window's lower right corner on screen, less 16 pixels on each axis below: a corner
        // at 1200, 900 limits the dialog to 1184, 884.
        const QPoint limit = mapToGlobal(QPoint(width(), height()));
        std::string target = CurrentSettings.TargetVkf;
        if (ShowInsertFiducialDialog(this, insertScreen_.x(), insertScreen_.y(), limit.x() - 16,
                                     limit.y() - 16, target)) {
            CurrentSettings.TargetVkf = target;
            InsertTargetFileAt(MakeInsertHost(), target, insertX_, insertYRaw_);
            AfterInsert();
        }
        EndModalDialog();
        RestoreUseOrigin();
    });
    bind(ui->VectorText1, [this] {
        SuspendUseOrigin();
        BeginModalDialog();
        const std::string file = GetTempWorkPath(MakeUniqueName("VTxt", ".PNC"));
        if (ShowVectorTextDialog(this, file, nullptr, QString())) {
            // Pushed only once the text is confirmed and before the object goes in, so undo can
            // return to the state without it and a cancelled dialog leaves no step.
            ui->BoardView->Editor().undo.Push(kUndoInsertVectorText);
            InsertVectorTextObject(file, insertX_, insertYRaw_, 0);
            AfterInsert();
        }
        EndModalDialog();
        RestoreUseOrigin();
    });
    // The commands on the selected objects say so when there are none, rather than do nothing.
    const auto haveSelection = [this](const QString& command) {
        if (CountProjectObjects() > 0 && ui->BoardView->Editor().AnySelected())
            return true;
        ShowPopupMessage(13003, 3000, command + QStringLiteral(": no object is selected"));
        return false;
    };
    // haveSelection is captured by copy because this lambda outlives the function. It is tested
    // before machineMode_, so its message can appear in machine mode too, where no panelization
    // dialog opens.
    const auto panelize = [this, haveSelection] {
        DeskEditor& e = ui->BoardView->Editor();
        if (haveSelection(QStringLiteral("Panelization")) && !machineMode_) {
            PanelizationHost host;
            host.editor = &e;
            host.deskHeight = LiveViewState.DeskHeight;
            // A resolution of zero or less is replaced by 1.0, which keeps the host's value
            // positive.
            host.resY = MachineResolutionY > 0 ? MachineResolutionY : 1.0;
            host.refresh = [this] { AfterInsert(); };
            host.insert.import = [this](LayerImportSet& set) { return ImportClassifiedSet(set, {}); };
            SuspendUseOrigin();
            if (ShowPanelizationDialog(this, std::move(host), CurrentSettings.UnitsMm != 0))
                e.ClearObjectSelection(true);
            RestoreUseOrigin();
            AfterInsert();
        }
        setEnabled(true);
    };
    bind(ui->Panelization1, panelize);
    bind(ui->Panelization2, panelize);
    const auto rotateMove = [this, haveSelection] {
        if (!haveSelection(QStringLiteral("Rotate & Move")))
            return;
        DeskEditor& e = ui->BoardView->Editor();
        // The form gets the editor's operations as callbacks. They hold a reference to the editor,
        // which belongs to the desk view and so outlives this modal form.
        RotateMoveActions actions;
        actions.rotate = [&e](double a) { return e.RotateSelectedAboutCentre(a); };
        actions.move = [&e](double dx, double dy) { return e.MoveSelectedBy(dx, dy); };
        actions.pushUndo = [&e] { e.undo.Push(7); };
        BeginModalDialog();
        TFormRotate form(this, std::move(actions), CurrentSettings.UnitsMm != 0, ScreenRotationMode);
        form.exec();
        EndModalDialog();
        AfterInsert();
    };
    // The objects menu's item and the CAM menu's.
    bind(ui->RotateMoveSelectedObjects1, rotateMove);
    bind(ui->RotateMoveSelectedObjects2, rotateMove);
}

// The text file is written first because the insert takes it by name; a failed write returns false
// and adds nothing. Camera 0 passes 0 as the last argument and any other number passes 1, so
// camera 2 gives 1.
bool TFormCNC::AddStencilCaption(const std::string& caption, const std::string& file, double x, double y,
                                 int camera) {
    const VectorTextParams params{0, 100, 3, 8, 5.0};
    if (!WriteVectorTextFileWithDialog(file, QString::fromStdString(caption), params))
        return false;
    return InsertVectorTextObject(file, x, y, camera == 0 ? 0 : 1) != nullptr;
}
