// The main window's object editing commands, undo and redo: menu items and the select tool bound
// to the desk view's editor.
#include "machine/link/LinkHooks.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/MessageMap.h"
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include <QApplication>
#include <QMenu>
#include <QShortcut>

void TFormCNC::ConnectDeskCommands() {
    DeskView* view = ui->BoardView;
    DeskEditor& e = view->Editor();
    const auto bind = [this](QAction* action, auto f) { connect(action, &QAction::triggered, this, f); };
    // The CAM menu's items act only outside machine mode.
    const auto outsideMachineMode = [this](QAction* item) {
        return [this, item] {
            if (!machineMode_)
                item->trigger();
        };
    };
    bind(ui->SelectAll1, [&e] { e.SelectAllObjects(true); });
    bind(ui->SelectAll3, [&e] { e.SelectAllObjects(true); });
    bind(ui->Clearselection1, [&e] { e.ClearObjectSelection(true); });
    bind(ui->Clearselection2, [&e] { e.ClearObjectSelection(true); });
    bind(ui->DeleteSelectedObjects1, [&e] { e.DeleteObjects(true, true, false); });
    bind(ui->SendObjecttoBottom1, [&e] {
        e.objectUnderMouse = nullptr;
        e.MoveSelectedToBottom(false);
    });
    bind(ui->SendObjecttoTopLayer1, [view] { view->SendObjectToSide(0); });
    bind(ui->SendObjecttoBottomLayer1, [view] { view->SendObjectToSide(1); });
    bind(ui->Groupselectedobjects1, [&e] { e.GroupSelected(); });
    bind(ui->Ungroupselectedobjects1, [&e] { e.UngroupOne(); });
    bind(ui->CloneSelectedobjects1, [&e] { e.CloneSelected(); });
    bind(ui->DeleteSelectedObjects2, outsideMachineMode(ui->DeleteSelectedObjects1));
    bind(ui->SendObjecttoBottom2, outsideMachineMode(ui->SendObjecttoBottom1));
    bind(ui->SendObjecttoTopLayer2, outsideMachineMode(ui->SendObjecttoTopLayer1));
    bind(ui->SendObjecttoBottomLayer2, outsideMachineMode(ui->SendObjecttoBottomLayer1));
    bind(ui->Groupselectedobjects2, outsideMachineMode(ui->Groupselectedobjects1));
    bind(ui->Ungroupselectedobjects2, outsideMachineMode(ui->Ungroupselectedobjects1));
    bind(ui->CloneSelectedObjects2, outsideMachineMode(ui->CloneSelectedobjects1));
    for (QAction* undo : {ui->Undo1, ui->Undo2})
        bind(undo, [this, &e] {
            e.undo.Undo();
            RefreshUndoItems();
        });
    for (QAction* redo : {ui->Redo1, ui->Redo2})
        bind(redo, [this, &e] {
            e.undo.Redo();
            RefreshUndoItems();
        });
    // The keys the undo items show work wherever the focus is in the window. A text editor with the
    // focus is offered them first and keeps them for its own text.
    // Each key is named by the command of its entry: the command gate asks that command's rules.
    const auto windowKey = [this](QKeySequence keys, const char* command, auto f) {
        auto* key = new QShortcut(keys, this);
        key->setObjectName(QString::fromLatin1(command));
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, f);
    };
    windowKey(QKeySequence(Qt::CTRL | Qt::Key_Z), "Undo1", [this, view] {
        view->UndoByKey();
        RefreshUndoItems();
    });
    windowKey(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "Redo1", [this, view] {
        view->RedoByKey();
        RefreshUndoItems();
    });
    // Those of the camera picture's and the desk's machine popups.
    windowKey(QKeySequence(Qt::CTRL | Qt::Key_F), "Set1stPin1", [this] {
        if (!SetFirstPinByKey())
            QApplication::beep();
    });
    windowKey(QKeySequence(Qt::CTRL | Qt::Key_F12), "RotateVideoScreen901", [] {
        PostMainFormMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(MainCommandKind::RotateVideo), 0);
    });
    // The desk's own keys ask the same rules.
    view->mayRun = [this](const char* command, const char* key) { return !RefusesCommand(command, key); };
    connect(ui->TntSpeedButtonArrow, &QAbstractButton::toggled, this, [&e](bool on) { e.selectTool = on; });
    e.selectTool = ui->TntSpeedButtonArrow->isChecked();
    connect(view, &DeskView::objectsChanged, this, [this] { UpdateControlStates(false); });
    view->deskFrame = [this] { return Frame(); };
    connect(view, &DeskView::cursorReadout, this, [this](const QString& position, const QString& offsets) {
        SetStatusPanel(1, position);
        SetStatusPanel(2, offsets);
    });
    connect(TntPopupMenuObjects, &QMenu::aboutToShow, this, &TFormCNC::RefreshUndoItems);
    connect(TntPopupMenuMain, &QMenu::aboutToShow, this, &TFormCNC::RefreshUndoItems);
    connect(ui->MenuCAM, &QMenu::aboutToShow, this, &TFormCNC::RefreshUndoItems);
    RefreshUndoItems();
}

void TFormCNC::RefreshUndoItems() {
    const UndoManager& u = ui->BoardView->Editor().undo;
    for (QAction* a : {ui->Undo1, ui->Undo2}) {
        a->setVisible(true);
        a->setEnabled(u.CanUndo());
        a->setText(QString::fromStdString(u.UndoCaption()));
    }
    for (QAction* a : {ui->Redo1, ui->Redo2}) {
        a->setVisible(true);
        a->setEnabled(u.CanRedo());
        a->setText(QString::fromStdString(u.RedoCaption()));
    }
}
