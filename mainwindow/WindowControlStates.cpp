// The main window's control states: the inputs of the enabling rules gathered from the window and
// the machine, the rules' results applied to the actions and widgets by object name, and the
// command gate: every entry that reaches a command asks the rules as it shows and as it triggers.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "forms/TFormFilterPNP.h"
#include "forms/TFormVideoControl.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "mainwindow/CameraButtons.h"
#include "mainwindow/ControlPlaces.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpRunState.h"
#include "project/ProjectFacade.h"
#include "vision/AfrWorker.h"
#include "vision/CalibrationStencil.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QShortcut>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

namespace {

// Touch points of the input device that reports the most; rotate gestures need two.
int MaxTouchPoints() {
    int most = 0;
    for (const QInputDevice* d : QInputDevice::devices())
        if (const auto* p = qobject_cast<const QPointingDevice*>(d);
            p != nullptr && (p->type() == QInputDevice::DeviceType::TouchScreen ||
                             p->type() == QInputDevice::DeviceType::TouchPad))
            most = std::max(most, p->maximumPoints());
    return most;
}

} // namespace

void TFormCNC::ApplyStates(const ControlStates& states) {
    ApplyStateList(states);
    PublishControlPlaces(*this);
    // The menu bar offers what the popup offers: a submenu the popup's rules hide or disable is
    // hidden or disabled in the menu bar too.
    for (const auto& [popup, bar] : menuTwins_) {
        QAction* from = popup->menuAction();
        QAction* to = bar->menuAction();
        if (to->isEnabled() != from->isEnabled())
            to->setEnabled(from->isEnabled());
        if (to->isVisible() != from->isVisible())
            to->setVisible(from->isVisible());
        // and says why it is grey as the popup's does.
        if (const QVariant tip = from->property("vkGreyTip"); to->property("vkGreyTip") != tip) {
            to->setProperty("vkGreyTip", tip);
            to->setToolTip(tip.toString());
        }
    }
    // Docks show only while their panel has something to show.
    if (ui->DockLayers->isHidden() != ui->PanelLayers->isHidden())
        ui->DockLayers->setVisible(!ui->PanelLayers->isHidden());
    if (ui->DockConsole->isHidden() != ui->PanelNC_L->isHidden())
        ui->DockConsole->setVisible(!ui->PanelNC_L->isHidden());
}

const TFormCNC::ControlRef* TFormCNC::FindControl(const std::string& name) {
    for (const QPointer<QObject>& o : addedControls_)
        if (o != nullptr && !o->objectName().isEmpty())
            controlsStale_ = true;
    addedControls_.clear();
    if (controlsStale_) {
        controls_.clear();
        std::unordered_map<std::string, QAction*> actions;
        std::unordered_map<std::string, QMenu*> menus;
        std::unordered_map<std::string, QWidget*> widgets;
        // findChild's order: a parent's children before theirs, the first of a name kept.
        const auto walk = [&](const auto& self, const QObject& parent) -> void {
            const QObjectList& children = parent.children();
            for (QObject* o : children) {
                const QString n = o->objectName();
                if (n.isEmpty())
                    continue;
                const std::string key = n.toStdString();
                if (auto* a = qobject_cast<QAction*>(o))
                    actions.try_emplace(key, a);
                else if (o->isWidgetType()) {
                    if (auto* m = qobject_cast<QMenu*>(o))
                        menus.try_emplace(key, m);
                    widgets.try_emplace(key, static_cast<QWidget*>(o));
                }
            }
            for (const QObject* o : children)
                self(self, *o);
        };
        walk(walk, *this);
        for (const auto& [n, w] : widgets)
            controls_[n].widget = w;
        for (const auto& [n, m] : menus)
            controls_[n].action = m->menuAction();
        for (const auto& [n, a] : actions)
            controls_[n].action = a;
        for (auto& [n, c] : controls_)
            c.had = true;
        controlsStale_ = false;
    }
    const auto it = controls_.find(name);
    if (it == controls_.end())
        return nullptr;
    // A control gone without the table hearing of it: walk again.
    if (it->second.had && it->second.action.isNull() && it->second.widget.isNull()) {
        controlsStale_ = true;
        return FindControl(name);
    }
    return &it->second;
}

void TFormCNC::ApplyStateList(const ControlStates& states) {
    for (const auto& [name, s] : states.items) {
        const ControlRef* c = FindControl(name);
        if (c == nullptr)
            continue;
        if (QAction* action = c->action) {
            if (s.enabled && action->isEnabled() != *s.enabled)
                action->setEnabled(*s.enabled);
            if (s.checked && action->isCheckable() && action->isChecked() != *s.checked)
                action->setChecked(*s.checked);
            if (s.visible && action->isVisible() != *s.visible)
                action->setVisible(*s.visible);
            if (s.caption && action->text() != QString::fromStdString(*s.caption))
                action->setText(QString::fromStdString(*s.caption));
            if (s.greyReason)
                ShowGreyReason(*action, QString::fromStdString(*s.greyReason));
            continue;
        }
        QWidget* w = c->widget;
        if (w == nullptr)
            continue;
        if (s.enabled && w->isEnabled() != *s.enabled)
            w->setEnabled(*s.enabled);
        if (s.visible && w->isHidden() == *s.visible)
            w->setVisible(*s.visible);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (s.checked && b->isCheckable() && b->isChecked() != *s.checked)
                b->setChecked(*s.checked);
            if (s.caption && b->text() != QString::fromStdString(*s.caption))
                b->setText(QString::fromStdString(*s.caption));
        }
        if (s.greyReason)
            ShowGreyReason(*w, QString::fromStdString(*s.greyReason));
        if (auto* combo = qobject_cast<QComboBox*>(w);
            combo && s.index && combo->currentIndex() != *s.index) {
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(*s.index);
        }
    }
}

namespace {

bool Within(const QObject* o, const QObject* ancestor) {
    for (; o != nullptr; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}

} // namespace

TFormCNC::GateRules TFormCNC::ComputeGateRules() const {
    const ControlInputs in = GatherControlInputs();
    GateRules r;
    for (auto* rules :
         {ComputeControlStates, ComputeMachineButtons, ComputeMainMenuStates, ComputeContextMenuStates}) {
        ControlStates part;
        rules(in, part);
        r.window.items.insert(r.window.items.end(), part.items.begin(), part.items.end());
    }
    ComputeMachinePopupStates(in, r.popup);
    ComputeRunHeldCommands(in, r.held);
    return r;
}

ControlSetting TFormCNC::CommandSetting(const QObject& entry, const GateRules& rules) {
    const std::string name = entry.objectName().toStdString();
    ControlSetting merged;
    if (name.empty())
        return merged;
    const auto take = [&](const ControlStates& states) {
        const ControlSetting s = states.Get(name);
        if (s.enabled)
            merged.enabled = s.enabled;
        if (s.greyReason)
            merged.greyReason = s.greyReason;
    };
    // The window's rules name its controls (a key's shortcut names the command it stands for).
    const ControlRef* c = FindControl(name);
    if (qobject_cast<const QShortcut*>(&entry) != nullptr ||
        (c != nullptr && (c->action == &entry || c->widget == &entry)))
        take(rules.window);
    if (Within(&entry, TntPopupMenuCNC2))
        take(rules.popup);
    take(rules.held);
    return merged;
}

bool TFormCNC::MayTrigger(QObject& entry) {
    const ControlSetting s = CommandSetting(entry, ComputeGateRules());
    if (!s.enabled || *s.enabled)
        return true;
    const std::string reason = s.greyReason.value_or("");
    if (entry.isWidgetType()) {
        auto& w = static_cast<QWidget&>(entry);
        w.setEnabled(false);
        ShowGreyReason(w, QString::fromStdString(reason));
    } else {
        // A key: the entry it stands for shows grey as its menu opens; the console says why now.
        const QString keys = qobject_cast<QShortcut*>(&entry) != nullptr
                                 ? static_cast<QShortcut&>(entry).key().toString()
                                 : qobject_cast<QAction*>(&entry)->shortcut().toString();
        ConsoleLine(keys.toStdString() +
                    " does nothing now: " + (reason.empty() ? std::string("the machine is busy") : reason));
    }
    return false;
}

std::optional<std::string> TFormCNC::CommandRefusal(const char* command) {
    QObject entry;
    entry.setObjectName(QString::fromLatin1(command));
    const ControlSetting s = CommandSetting(entry, ComputeGateRules());
    if (!s.enabled || *s.enabled)
        return std::nullopt;
    const std::string reason = s.greyReason.value_or("");
    return reason.empty() ? std::string("the machine is busy") : reason;
}

bool TFormCNC::RefusesCommand(const char* command, const char* key) {
    const std::optional<std::string> why = CommandRefusal(command);
    if (why && key != nullptr)
        ConsoleLine(std::string(key) + " does nothing now: " + *why);
    return why.has_value();
}

namespace {
// An entry the gate greyed for the time its menu is open.
const char* const kGated = "vkGatedGrey";
} // namespace

void TFormCNC::GateMenu(QMenu& menu) {
    // A grey entry says why in its tooltip.
    menu.setToolTipsVisible(true);
    const GateRules rules = ComputeGateRules();
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || a->objectName().isEmpty() || !a->isEnabled())
            continue;
        const ControlSetting s = CommandSetting(*a, rules);
        if (!s.enabled || *s.enabled)
            continue;
        a->setEnabled(false);
        a->setProperty(kGated, true);
        ShowGreyReason(*a, QString::fromStdString(s.greyReason.value_or("")));
    }
}

void TFormCNC::UngateMenu(QMenu& menu) {
    // The menu's own states come back: it sets them again as it opens, and the gate refines them.
    for (QAction* a : menu.actions())
        if (a->property(kGated).toBool()) {
            a->setProperty(kGated, QVariant());
            a->setEnabled(true);
            ShowGreyReason(*a, QString());
        }
}

// Sees the events by which an entry shows and triggers its command, in every window of the
// program: a menu showing or taking a click or a key, a key's shortcut, a button's click. Each asks
// the rules first (see MayTrigger): what the state changed since the menu opened or the buttons
// were last refreshed is refused. It also keeps the control table told of added and removed
// controls.
class TFormCNC::CommandGate : public QObject {
public:
    explicit CommandGate(TFormCNC& form) : form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            // Only a named control added matters (a toolbar makes and drops unnamed buttons of
            // its own all the time): its name is set after it is added, so it is read at the next
            // look-up. One taken away leaves a null pointer in the table, seen there.
            if (event->type() == QEvent::ChildAdded && !form_.controlsStale_ && Within(watched, &form_)) {
                auto& added = form_.addedControls_;
                added.emplace_back(static_cast<QChildEvent*>(event)->child());
                if (added.size() > 512) {
                    form_.controlsStale_ = true;
                    added.clear();
                }
            }
            break;
        default:
            break;
        }
        if (!form_.gateOpen_)
            return false;
        const QEvent::Type type = event->type();
        if (type != QEvent::Hide && type != QEvent::Show && type != QEvent::MouseButtonRelease &&
            type != QEvent::KeyPress && type != QEvent::Shortcut)
            return false;
        // The entries of this window and of those it holds (the camera picture, the panels' menus).
        if (!Within(watched, &form_))
            return false;
        switch (type) {
        case QEvent::Hide:
            if (auto* menu = qobject_cast<QMenu*>(watched))
                form_.UngateMenu(*menu);
            break;
        case QEvent::Show:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
            if (auto* menu = qobject_cast<QMenu*>(watched)) {
                form_.GateMenu(*menu);
                break;
            }
            if (auto* b = qobject_cast<QAbstractButton*>(watched);
                b != nullptr && Clicks(*event) && b->isEnabled() && !form_.MayTrigger(*b))
                return true;
            break;
        case QEvent::Shortcut:
            if (qobject_cast<QAction*>(watched) != nullptr || qobject_cast<QShortcut*>(watched) != nullptr)
                if (!form_.MayTrigger(*watched))
                    return true;
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The release of a left click, or the keys that press a focused button.
    static bool Clicks(const QEvent& event) {
        if (event.type() == QEvent::MouseButtonRelease)
            return static_cast<const QMouseEvent&>(event).button() == Qt::LeftButton;
        if (event.type() == QEvent::KeyPress) {
            const int key = static_cast<const QKeyEvent&>(event).key();
            return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                   key == Qt::Key_Select;
        }
        return false;
    }

    TFormCNC& form_;
};

void TFormCNC::InstallCommandGate() {
    commandGate_ = std::make_unique<CommandGate>(*this);
    qApp->installEventFilter(commandGate_.get());
}

ControlInputs TFormCNC::GatherControlInputs() const {
    return GatherControlInputs(ReadMachineStatus());
}

ControlInputs TFormCNC::GatherControlInputs(const MachineStatusView& m) const {
    ControlInputs in;
    in.machineMode = machineMode_;
    in.objects = CountProjectObjects();
    in.rotateStep15 = ui->BoardView->RotateStep15();
    static const int touches = [] {
        const int n = MaxTouchPoints();
        LogPrintf("SM_MAXIMUMTOUCHES=%i GestureReady=%i\r\n", n, n > 1 ? 1 : 0);
        return n;
    }();
    in.maxTouches = touches;
    in.gestureReady = touches > 1;
    // The controller's own stop, or the program's stop flag (set at a link fault before any
    // command could be sent).
    in.emergencyStop = m.emergencyStop || (machineMode_ && IsEmStop());
    in.paused = m.paused;
    in.programRunning = IsProgramRunning();
    // A homing (the window's sequence between its limit searches too), a registration's scan and a
    // camera procedure hold the machine as a run does.
    in.homing = Machine().homingCounter > 0 || machineOperation_ > 0;
    in.registrationBusy = IsAfrBusy();
    in.cameraProcedure = IsCameraProcedureRunning();
    in.busy = machineMode_ && m.connected && !m.idle;
    in.serviceMode = CurrentSettings.ServiceMode;
    in.jogDirections = JogDirectionBits(m.inputs);
    in.servoX = m.servoX;
    in.servoY = m.servoY;
    in.controllerOnline = !m.offline;
    in.controllerConnected = m.connected;
    in.controllerBusyLevel = busyLevel_;
    in.readyBits = m.readyBits;
    in.controllerFlags = m.flags;
    in.vacuumOn = machineMode_ && IsVacuumOn();
    in.limitActive = (m.inputs & 0x5F) != 0x5F;
    in.cameraEnabled = CurrentSettings.Video;
    in.bottomCameraProfile = Switches().BottomProfilePresent;
    in.dispenserOption = DispenserOffered();
    in.dispenserView = dispenserView_;
    // The stencil work modes need a paste layer on their side.
    for (ProjectObject* o : ProjectObjectList)
        if (o->IsStencilLayer())
            (o->side == 0 ? in.pasteLayerTop : in.pasteLayerBottom) = true;
        else
            in.boardLayers = true;
    in.viewFlags = LiveViewState.ViewMode;
    in.viewSides = viewSides_;
    in.viewSideOrder = viewSideOrder_;
    in.flatButtons = CurrentSettings.FlatButtons;
    in.voice = CurrentSettings.Text2Speech;
    in.showOrigin = CurrentSettings.ShowOrigin;
    in.exportDesignators = CurrentSettings.ExportDesignators;
    in.temperature = CurrentSettings.Temperature;
    in.unitsMm = CurrentSettings.UnitsMm;
    in.enableHomeZ = CurrentSettings.EnableHomeZ;
    in.translationDisabled = IsTranslationDisabled();
    in.languageForced = IsTranslationDisabled();
    in.englishBuiltIn = IsBuiltInLanguage("EN");
    in.japaneseBuiltIn = IsBuiltInLanguage("JP");
    in.language = GetCurrentLanguage();
    in.squarenessActive = std::fabs(SquarenessAngle.load()) > 1e-9;
    in.chaseSpindle = ui->TntSpeedButtonChaseMouse->isChecked();
    in.chaseCamera = ui->TntSpeedButtonChaseCamera->isChecked();
    in.scrollInView = keepInView_;
    in.cameraInView = keepInView_;
    in.selectTool = ui->TntSpeedButtonArrow->isChecked();
    in.canUndo = ui->BoardView->Editor().undo.CanUndo();
    in.canRedo = ui->BoardView->Editor().undo.CanRedo();
    in.measureTool = MouseInfoState() == 2;
    in.fiducialHoleIn = CurrentSettings.FiducialHoleIn;
    in.fiducialThroughHoleIn = CurrentSettings.FiducialThroughHoleIn;
    in.fiducialPadIn = CurrentSettings.FiducialPadIn;
    in.screenRotation = ScreenRotationMode;
    in.zoomInEnabled = ui->TntSpeedButtonZoomPlus->isEnabled();
    in.zoomOutEnabled = ui->TntSpeedButtonZoomMinus->isEnabled();
    in.pnpMode = PnpMode;
    in.runWithoutPreview = DirectMode;
    in.reelStrip = reelStrip_ != nullptr;
    in.reelTypeBox = reelTypeDrawing_;
    in.workMode = workMode_;
    in.operation = IsMachineOperationActive();
    in.freeStyleRun = PnpRun.FreeStyleRun.Step > 0;
    in.singleStepRun = PnpRun.SingleStepRun.Step > 0;
    in.reelTypeRun = PnpRun.ReelRun.Step > 0;
    in.dispenserWizardWork = DispenserWizardWorking();
    in.componentPanel = FormFilterPNP != nullptr && !ui->PanelFormFilterPNP->isHidden();
    // "Export BOM" and its sides follow the components of the shown lists.
    if (FormFilterPNP != nullptr) {
        in.components = CountPnpComponents(0);
        in.topComponents = CountPnpComponents('T');
        in.bottomComponents = CountPnpComponents('B');
    }
    in.componentMarks = HasComponentMarks();
    GatherRunReadiness(in);
    in.cameraViewShown = cameraViewShown_;
    in.cameraWindow = VideoWindow != nullptr;
    in.bottomCamera = IsBottomCameraActive();
    // A live camera: the nozzle calibration and the seeks look through it.
    in.activeCamera = ActiveCapture.load() != nullptr;
    in.fiducialRegistrationMode = registrationMode_;
    in.cameraObject = ActiveCapture.load() != nullptr;
    in.cameraControlOpen = IsVideoControlFormOpen();
    in.cameraCalibrated = IsCameraCalibrated(0) || IsCameraCalibrated(1);
    in.deskPopup = deskPopup_;
    in.cameraFocusKnown = cameraFocusKnown_;
    return in;
}

void TFormCNC::UpdateControlStates(bool focus) {
    ++refreshRequests_;
    ++machineButtonRequests_;
    ControlStates states;
    const MachineStatusView m = ReadMachineStatus();
    // The timer refreshes again once the motion state moves on from the one these states show:
    // a short move seen only here would otherwise leave the controls disabled after its end.
    machineState_ = MotionStateWord(m);
    const ControlInputs in = GatherControlInputs(m);
    ComputeControlStates(in, states);
    {
        // The popup's submenu entries, and with them the menu bar's menus, follow the window at
        // once: a menu bar menu disabled outside machine mode is enabled as machine mode starts.
        // The items inside take their states as a menu opens.
        ControlStates menus;
        ComputeMainMenuStates(in, menus);
        for (const auto& item : menus.items)
            if (std::any_of(menuTwins_.begin(), menuTwins_.end(), [&](const auto& twin) {
                    return twin.first->objectName() == QLatin1String(item.first);
                }))
                states.items.push_back(item);
    }
    ApplyStates(states);
    // The component panel takes clicks again with the run buttons, not a timer's tick later.
    if (FormFilterPNP != nullptr)
        FormFilterPNP->Timer1Timer();
    refreshRequests_ = 0;
    UpdatePnpWarnings();
    if (focus && ui->BoardView->isEnabled() && isVisible())
        ui->BoardView->setFocus();
}

void TFormCNC::UpdateMachineButtons() {
    machineButtonRequests_ = 0;
    ControlStates states;
    // The timer refreshes again when the motion state differs from the one these buttons show; a
    // second reading could already see the end of a short move and leave them disabled.
    const MachineStatusView m = ReadMachineStatus();
    const int word = MotionStateWord(m);
    // The window's other controls follow the machine being busy too (mode and run buttons).
    if (word != machineState_)
        ++refreshRequests_;
    machineState_ = word;
    ComputeMachineButtons(GatherControlInputs(m), states);
    ApplyStates(states);
    const QSignalBlocker block(ui->TntSpeedButtonCNCMachine);
    ui->TntSpeedButtonCNCMachine->setChecked(machineMode_);
    UpdateMessagePanel();
}
