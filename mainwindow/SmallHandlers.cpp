// Small handlers of the main window: measuring, region selection and leaving the emergency stop.
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/MachiningWindows.h"
#include "mainwindow/UndoManager.h"
#include "mainwindow/VkCNCu.h"
#include "ui_TFormCNC.h"

#include <QAction>
#include <QMenu>

namespace {
// The undo kind of a region added to the selection.
constexpr int kUndoKindRegion = 20;
constexpr double kRasterDpi = 1000.0;
} // namespace

void TFormCNC::BuildRegionMenu() {
    auto* menu = new QMenu(QStringLiteral("Regions Selection"), ui->MenuCAM);
    menu->setObjectName(QStringLiteral("MenuRegionsSelection"));
    QAction* add = menu->addAction(QStringLiteral("Add Regions"));
    add->setObjectName(QStringLiteral("AddContoursandHoles1"));
    add->setCheckable(true);
    connect(add, &QAction::triggered, this, [this] { AddContoursandHoles1Click(); });
    QAction* clear = menu->addAction(QStringLiteral("Clear All Regions"));
    clear->setObjectName(QStringLiteral("ClearContoursandHolesAll1"));
    connect(clear, &QAction::triggered, this, [this] { ClearContoursandHolesAll1Click(); });
    ui->MenuCAM->insertMenu(ui->Measure1, menu);
    connect(ui->Measure1, &QAction::triggered, this, [this] { Measure1Click(); });
}

void TFormCNC::Measure1Click() {
    if (mouseInfoState_ == 2) {
        mouseInfoState_ = 0;
    } else {
        // A new measurement starts without a reference point.
        mouseInfoState_ = 2;
        ui->BoardView->ClearMeasureReference();
    }
    ui->Measure1->setChecked(mouseInfoState_ == 2);
}

void TFormCNC::AddContoursandHoles1Click() {
    if (!regionSelection_ && CurrentMachiningWindows() == nullptr)
        CreateMachiningWindows(kRasterDpi);
    regionSelection_ = !regionSelection_ && CurrentMachiningWindows() != nullptr;
    regionOutlineShown_ = regionSelection_;
    if (auto* add = findChild<QAction*>(QStringLiteral("AddContoursandHoles1")))
        add->setChecked(regionSelection_);
}

void TFormCNC::ClearContoursandHolesAll1Click() {
    regionSelection_ = false;
    if (auto* add = findChild<QAction*>(QStringLiteral("AddContoursandHoles1")))
        add->setChecked(false);
    ui->BoardView->Editor().undo.RemoveKind(kUndoKindRegion);
    const MachiningWindows* windows = CurrentMachiningWindows();
    const bool held = windows != nullptr && windows->Count() > 0;
    DestroyMachiningWindows();
    regionOutlineShown_ = false;
    if (held && machineMode_) {
        update();
        ui->BoardView->update();
    }
}

bool TFormCNC::LeaveEmergencyStop() {
    if (!IsEmStop())
        return false;
    BeginWaitCursor();
    MachineState& m = Machine();
    if (m.stopRequested) {
        DelayWithMessages(100);
        m.stopRequested = false;
    }
    DelayWithMessages(200);
    m.storedResultCode = 0;
    if (FiducialRegistrationMode())
        SetFiducialRegistrationMode(false);
    LogPrintf("ReSetBack\r\n");
    m.emStop = false;
    RequestEmStop(false);
    DelayWithMessages(60);
    if (m.storedResultCode == 0)
        SetPause(false);
    DelayWithMessages(300);
    EndWaitCursor();
    UpdateMachineButtons();
    UpdateMessagePanel();
    return m.storedResultCode == 0;
}
