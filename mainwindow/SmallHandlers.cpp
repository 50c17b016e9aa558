// Small handlers of the main window: measuring, region selection, leaving the emergency stop, the
// board side and object refresh commands, the first-pin marker and the component panel's drag.
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachiningWindows.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/PnpMotion.h"
#include "project/UndoManager.h"
#include "ui_TFormCNC.h"
#include "vision/FootprintOverlay.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// The undo kind of a region added to the selection.
constexpr int kUndoKindRegion = 20;
// Handed to CreateMachiningWindows when region selection is first switched on; at this value one
// raster dot is 0.001 inch.
constexpr double kRasterDpi = 1000.0;
// The view's show flags that override the side shown.
constexpr uint32_t kSideOverrideBits = 0x1C0000;

// Forwards a docked panel's button presses and releases (and, when asked, its resizes) to the
// window.
class PanelDragFilter : public QObject {
public:
    // The parent given here owns the filter, so the caller never deletes it: it goes with its
    // panel. `down` and `up` are called without a test and must hold a callable, while `resized`
    // may stay empty.
    PanelDragFilter(QObject* parent, std::function<void(int, int)> down, std::function<void(int)> up,
                    std::function<void()> resized = {})
        : QObject(parent), down_(std::move(down)), up_(std::move(up)), resized_(std::move(resized)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && resized_)
            resized_();
        // Positions are relative to the watched panel, not to the window or the screen.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
            const auto* e = static_cast<QMouseEvent*>(event);
            const QPoint at = e->position().toPoint();
            if (e->button() == Qt::LeftButton) {
                if (event->type() == QEvent::MouseButtonPress)
                    down_(at.x(), at.y());
                else
                    up_(at.x());
            }
        }
        // The base class returns false, so the panel still gets the event; the filter only listens
        // in.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int, int)> down_;
    std::function<void(int)> up_;
    std::function<void()> resized_;
};
} // namespace

// Each filter is made a child of the panel it watches, so the two are destroyed together and a
// callback can't outlive its panel.
void TFormCNC::WireSmallPanels() {
    ui->PanelFormFilterPNP->installEventFilter(new PanelDragFilter(
        ui->PanelFormFilterPNP, [this](int x, int y) { PanelFormFilterPNPMouseDown(x, y); },
        [this](int x) { PanelFormFilterPNPMouseUp(x); }));
    ui->PanelVideo->installEventFilter(new PanelDragFilter(
        ui->PanelVideo, [this](int x, int y) { PanelVideoMouseDown(x, y); },
        [this](int) { PanelVideoMouseUp(); }, [this] { PanelVideoResize(); }));
    // This panel needs only the resize callback. The press and release callbacks are empty lambdas
    // rather than left out, because the filter calls them untested.
    ui->PanelTTY->installEventFilter(new PanelDragFilter(
        ui->PanelTTY, [](int, int) {}, [](int) {}, [this] { PanelTTYResize(); }));
    connect(ui->TreeViewObjects, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { TreeViewObjectsDblClick(item); });
    connect(ui->PageControlCNC, &QTabWidget::currentChanged, this, &TFormCNC::FollowMachinePanelPage);
    // currentChanged reports changes only, so the page already showing is followed once by hand.
    FollowMachinePanelPage(ui->PageControlCNC->currentIndex());
}

void TFormCNC::PanelFormFilterPNPMouseDown(int x, int y) {
    // Resizing makes room for the camera picture beside the panel: without one there is none.
    if (VideoWindow == nullptr)
        return;
    // Only the press is noted here; the width changes at the release, which measures from this x.
    pnpPanelDrag_ = {true, x, y};
    ui->PanelFormFilterPNP->setCursor(Qt::SizeHorCursor);
}

// Applies the drag in one step at the release. Pressed at x = 5 on a panel 300 wide and released
// at x = -45, the new width is 5 + 300 + 45 = 350, before it is held between the panel's minimum
// hint and half the window.
void TFormCNC::PanelFormFilterPNPMouseUp(int x) {
    QWidget* panel = ui->PanelFormFilterPNP;
    if (pnpPanelDrag_.active && VideoWindow != nullptr && x != pnpPanelDrag_.x) {
        // The left edge is dragged: the panel grows as the mouse moves left.
        const int width = pnpPanelDrag_.x + panel->width() - x;
        panel->setFixedWidth(
            std::clamp(width, panel->minimumSizeHint().width(), std::max(1, this->width() / 2)));
        pnpPanelDrag_.x = x;
    }
    // Reached with or without a change of width, so a drag whose camera window closed meanwhile
    // still ends and the cursor returns to the arrow.
    panel->setCursor(Qt::ArrowCursor);
    pnpPanelDrag_.active = false;
}

void TFormCNC::RefreshObjectsAndPnpLists() {
    if (DrawingSuspended)
        return;
    deskLimits_ = UpdateDeskLimits(LiveViewState, Frame(), CurrentSettings.CentralOffset);
    for (ProjectObject* o : ProjectObjectList)
        o->Refresh(&LiveViewState);
    // The next pass draws the layers and the component lists over them.
    ui->BoardView->InvalidateDesk();
}

// Returns true on both paths, also when the side was already showing and nothing had to be done.
bool TFormCNC::ShowBoardSide(bool top) {
    TakeFiducialSide();
    // Components and objects of this side only are handed out, mirrored for the bottom.
    ViewSide = top ? 'T' : 'B';
    const int side = top ? 1 : 2;
    // An override in force means the desk may not show what viewSides_ says. Clearing the bits and
    // zeroing viewSides_ goes past the early return, so the side is set up afresh.
    if (LiveViewState.ViewMode & kSideOverrideBits) {
        LiveViewState.ViewMode &= ~kSideOverrideBits;
        viewSides_ = 0;
    } else if (viewSides_ == side && viewSideIndex_ >= 0) {
        return true;
    }
    viewSides_ = side;
    // In machine mode the index is -1, which fails the `>= 0` test above: while it stays so, a
    // repeated call for the same side sets the draw order again.
    viewSideIndex_ = machineMode_ ? -1 : GetViewSideComboIndex(viewSides_, viewSideOrder_);
    if (!ui->ComboBoxView1->isEnabled())
        ui->ComboBoxView1->setEnabled(true);
    ui->BoardView->SetDrawOrder(viewSideOrder_, viewSides_);
    ui->BoardView->InvalidateDesk();
    UpdateControlStates(false);
    return true;
}

// Turns a desk point into a distance and an angle seen from the camera and hands them to the
// overlay as the first pin. Returns false when there is no overlay or the point is out of range.
bool TFormCNC::UpdateFootprintOverlayAt(double x, double y, bool flip) {
    TakeFiducialSide();
    if (!TheFootprintOverlay)
        return false;
    if (flip)
        y = LiveViewState.DeskHeight - y;
    double camX = 0, camY = 0;
    GetCameraPositionInch(camX, camY);
    const double dx = x - camX, dy = y - camY;
    const double d = std::hypot(dx, dy);
    // Written as a negated range so that a NaN distance, which fails both comparisons, also clears
    // the marker. The accepted range is 0.001 to 2 inches, both ends included.
    if (!(d >= 0.001 && d <= 2.0)) {
        TheFootprintOverlay->ClearFirstPin();
        return false;
    }
    // 25600 units of `a` make 360 degrees. The 46080 added is 128 whole turns, which keeps fmod's
    // operand positive for negative angles: a = -6400 is -90 degrees, 45990 after the addition,
    // and 270 after fmod.
    const double a = std::fmod(GetMachinePosition().a * 0.0140625 + 46080, 360.0);
    // The sum isn't wrapped: a pin straight up from the camera (90 degrees) with the axis at 270
    // is passed on as 360.
    TheFootprintOverlay->SetFirstPin(d, std::atan2(dy, dx) * 180.0 / std::numbers::pi + a);
    return true;
}

// The object names matter: the region handlers find the "Add Regions" action again by its name to
// set its check mark, so renaming it here would leave the mark out of step.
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
    connect(ui->MouseInfo1, &QAction::triggered, this, [this] { MouseInfoMode1Click(); });
}

int TFormCNC::MouseInfoState() const {
    return ui->BoardView->MouseInfoState();
}

// The view has a single state, 2 for measuring and 3 for mouse info, so starting one mode ends the
// other. Both check marks are therefore set from the state afterwards.
void TFormCNC::Measure1Click() {
    DeskView* view = ui->BoardView;
    if (view->MouseInfoState() == 2) {
        view->SetMouseInfoState(0);
    } else {
        // A new measurement starts without a reference point: the first click sets it.
        view->SetMouseInfoState(2);
        view->ClearMeasureReference();
        view->DrawMouseInfoLabelAtCursor();
    }
    ui->Measure1->setChecked(view->MouseInfoState() == 2);
    ui->MouseInfo1->setChecked(view->MouseInfoState() == 3);
}

void TFormCNC::MouseInfoMode1Click() {
    DeskView* view = ui->BoardView;
    if (VideoWindow == nullptr) {
        view->SetMouseInfoState(view->MouseInfoState() == 3 ? 0 : 3);
        // From its shortcut the label shows at once; from the menu at the next move over the desk.
        if (QApplication::keyboardModifiers() & Qt::ControlModifier)
            view->DrawMouseInfoLabelAtCursor();
    }
    // Also run when a camera window blocked the change: a checkable action flips its own mark when
    // triggered, and this puts it back to the real state.
    ui->Measure1->setChecked(view->MouseInfoState() == 2);
    ui->MouseInfo1->setChecked(view->MouseInfoState() == 3);
}

// Toggles region selection. Switching on creates the machining windows if there are none;
// switching off keeps them, so the regions chosen so far remain.
void TFormCNC::AddContoursandHoles1Click() {
    if (!regionSelection_ && CurrentMachiningWindows() == nullptr)
        CreateMachiningWindows(kRasterDpi);
    // Selection goes on only if the windows exist now, so a failed creation leaves it off and the
    // check mark cleared.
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
    // Read before the windows are destroyed, since it decides below whether there was something on
    // the desk to repaint.
    const bool held = windows != nullptr && windows->Count() > 0;
    DestroyMachiningWindows();
    regionOutlineShown_ = false;
    if (held && machineMode_) {
        update();
        ui->BoardView->update();
    }
}

// Returns true only if no result code was stored up to the end. The fixed waits add up to 560, or
// 660 when a stop request was still pending.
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
    // Cleared before the stop is released, so that a code found after the waits comes from this
    // attempt and not from an earlier one.
    m.storedResultCode = 0;
    if (FiducialRegistrationMode())
        SetFiducialRegistrationMode(false);
    LogPrintf("ReSetBack\r\n");
    m.emStop = false;
    RequestEmStop(false);
    DelayWithMessages(60);
    // The pause is lifted only if no code has come in so far. The code is read again after the
    // last wait, so the result can be false although the pause was lifted.
    if (m.storedResultCode == 0)
        SetPause(false);
    DelayWithMessages(300);
    EndWaitCursor();
    UpdateMachineButtons();
    UpdateMessagePanel();
    return m.storedResultCode == 0;
}
