// The PNP panel's commands: pick and place by hand, the search buttons, the nozzle's quarter
// turns, and the reel strip's teaching with the camera (first pocket, last pocket, used pockets)
// with the move to the first free pocket.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Memory.h"
#include "base/Text.h"
#include "forms/TFormFilterPNP.h"
#include "machine/link/MachineApi.h"
#include "pnp/ComponentSeek.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/ReelStrip.h"
#include "vision/CameraConfig.h"

#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace {
// A part set down this near a designator's place sits on its pads (less than half an 0805 body);
// a double click on the designator brings the camera onto the place itself.
constexpr double kPlaceAtDesignatorMm = 0.5;
// A part whose centre lies this near the camera's is the one a hand pick takes, as a run's pick
// judges it: wider than a hand's aim, narrower than the finest pitch of 2 mm.
constexpr double kHandPickLookInch = 1.5 / 25.4;

std::string DesignatorOf(const std::string& itemText) {
    return itemText.substr(0, itemText.find(" {"));
}

int32_t MountStateOfItem(const std::string& itemText) {
    DesignatorItem item;
    return ParseDesignatorItem(itemText, item) ? GetItemMountState(item) : kMountUnknown;
}
} // namespace

void TFormCNC::ConnectPnpPanelCommands() {
    const auto bind = [this](QToolButton* button, auto handler) {
        connect(button, &QToolButton::clicked, this, handler);
    };
    bind(ui->TntSpeedButtonPickComponent, [this] { TntSpeedButtonPickComponentClick(); });
    bind(ui->TntSpeedButtonPlaceComponent, [this] { TntSpeedButtonPlaceComponentClick(); });
    for (QToolButton* b : {ui->TntSpeedButtonSeek1, ui->TntSpeedButtonSeek2, ui->TntSpeedButtonSeek3})
        bind(b, [this] {
            if (IsMachineOperationActive())
                return;
            SearchComponentAndTakeTemplate();
            UpdateControlStates(false);
        });
    bind(ui->TntSpeedButtonFreeStyle1st1, [this] {
        if (Pnp().useBottomCamera()) {
            CaptureComponentTemplate(2);
        } else {
            CaptureComponentTemplate(0);
            CaptureComponentTemplate(1);
            Pnp().setDetectObjectsDisplay(true);
        }
        UpdateControlStates(false);
    });
    for (QToolButton* b : {ui->TntSpeedButtonBack1, ui->TntSpeedButtonBack2})
        bind(b, [this] {
            // The pick point is a point on the desk: it means nothing to a machine not homed.
            if (ConfirmRunStart("Back"))
                BackToPickup();
        });
    bind(ui->TntSpeedButtonRotateComponent90plus, [this] { RotateComponentQuarter(true); });
    bind(ui->TntSpeedButtonRotateComponent90minus, [this] { RotateComponentQuarter(false); });
    // Run reel-type follows what Set 1 taught at once.
    bind(ui->TntSpeedButtonSet1Component, [this] {
        SetComponent11Click();
        UpdateControlStates(false);
    });
    bind(ui->TntSpeedButtonSetnComponent, [this] { SetComponentn1Click(); });
    bind(ui->TntSpeedButtonToggleComponent, [this] { TogglesComponentState1Click(); });
    bind(ui->TntSpeedButtonReelTypeGoto1st, [this] {
        firstPocketReached_ = ReelTypeMoveToComponent(0);
        UpdateControlStates(false);
    });
}

bool TFormCNC::TntSpeedButtonPickComponentClick() {
    if (IsMachineOperationActive())
        return false;
    // The camera looks at the part before the nozzle takes it where the camera stands: the part
    // keeps its offset from the camera's centre on the nozzle, and Place tells by it where the part
    // went down.
    double dX = 0, dY = 0;
    BeginMachineOperation();
    const bool seen = LookAtCameraCentre(kHandPickLookInch, dX, dY) == CentreLook::Part;
    EndMachineOperation();
    const bool picked = PickComponent(false);
    if (picked && seen)
        NotePartSeenAtPick(dX, dY);
    UpdateControlStates(false);
    return picked;
}

bool TFormCNC::TntSpeedButtonPlaceComponentClick() {
    if (IsMachineOperationActive())
        return false;
    std::pair<double, double> at{};
    const bool placed = PlaceComponent(&at);
    if (placed && FormFilterPNP != nullptr && IsNozzleCalibrated())
        MarkDesignatorOfHandPlace(at.first, at.second);
    UpdateControlStates(false);
    return placed;
}

// A part set down by hand marks the designator at whose place it lies, whichever is selected: a
// part put down elsewhere (free desk, a tray, beside the pads) leaves every designator for the
// runs. Where the part lies is judged from what the cameras saw of it on the nozzle; without that
// only the nozzle's point (x, y) is known, and the console says so.
void TFormCNC::MarkDesignatorOfHandPlace(double x, double y) {
    const bool known = PlacedPartPoint(x, y);
    const std::string focused = FormFilterPNP->FocusedItemText();
    std::string nearest;
    double nearestInch = 0;
    const bool any = NearestComponentPlace(FormFilterPNP->Groups().records, x, y, nearest, nearestInch);
    const std::string head = std::string("Place: ") + (known ? "the part" : "the nozzle") + " went down ";
    // The verdict leads, so that a narrow console shows it; the basis follows on a line of its own.
    const auto say = [&](const std::string& line) {
        ConsoleLine(line);
        if (!known)
            ConsoleLine("Place: judged by the nozzle's point: the camera saw no part under it at the pick.");
    };
    // The selected designator, when it is another one still to place, is named as left.
    const auto focusedLeft = [&](const std::string& marked) {
        if (focused.empty() || focused == marked || MountStateOfItem(focused) != kMountNotMounted)
            return std::string();
        return DesignatorOf(focused) + " stays unmounted.";
    };
    if (any && nearestInch * 25.4 <= kPlaceAtDesignatorMm) {
        const std::string d = DesignatorOf(nearest);
        const int32_t state = MountStateOfItem(nearest);
        const std::string left = focusedLeft(nearest);
        std::string what;
        if (state == kMountNotMounted) {
            what = d + " is marked mounted";
            if (nearest == focused) {
                FormFilterPNP->SetSelectedState(kMountMounted);
                FormFilterPNP->SelectNextNotMounted();
            } else {
                FormFilterPNP->SetItemState(nearest, kMountMounted);
            }
        } else if (state == kMountMounted) {
            what = d + " was marked mounted already: two parts may lie there";
        } else {
            what = d + " is not to be placed: its mark stays";
        }
        say(head + FormatText("%.1f mm from ", nearestInch * 25.4) + d + "'s place: " + what +
            (left.empty() ? "." : "; " + left));
        return;
    }
    // Away from every place: the distance to the selected designator's, or to the nearest.
    std::string from = focused;
    double fx = 0, fy = 0;
    if (focused.empty() || !ComponentPlaceOfItem(focused, fx, fy)) {
        from = any ? nearest : std::string();
    } else {
        nearestInch = std::hypot(fx - x, fy - y);
    }
    const std::string left = focusedLeft({});
    say(head + FormatText("at X %.3f, Y %.3f in", x, y) +
        (from.empty()
             ? std::string()
             : FormatText(", %.1f mm from %s's place", nearestInch * 25.4, DesignatorOf(from).c_str())) +
        ": " + (left.empty() ? "nothing is marked mounted." : left));
}

bool TFormCNC::RotateComponentQuarter(bool clockwise) {
    QToolButton* jog = clockwise ? ui->TntSpeedButtonJogA_Plus : ui->TntSpeedButtonJogA_Minus;
    if (!jog->isEnabled())
        return false;
    // A quarter of the 25,600 steps of a turn; clockwise is towards negative A.
    const int32_t steps = clockwise ? -6400 : 6400;
    const bool moved = MoveRelative(0, 0, 0, steps, 0, true) == 0;
    ++machineButtonRequests_;
    return moved;
}

bool TFormCNC::SetComponent11Click() {
    if (!reelStrip_ || !reelStrip_->HasPockets()) {
        ShowPopupMessage(13001, 4000, QStringLiteral(" Set 1: no reel strip - choose a reel type first "));
        return false;
    }
    reelTypeDrawing_ = true;
    double x = 0, y = 0;
    GetCameraPositionInch(x, y);
    // A hand aims at the part within a pixel of the desk view: the pocket goes where the camera
    // sees the part (the nearest within half the pitch is this pocket's). Where it sees none the
    // strip is not taught: a strip beside its parts would have every pick lift nothing.
    double dX = 0, dY = 0;
    BeginMachineOperation();
    const double pitchMm = reelStrip_->Type().P1 > 0 ? reelStrip_->Type().P1 : 2.0;
    const CentreLook look = LookAtCameraCentre(pitchMm / 2 / 25.4, dX, dY);
    EndMachineOperation();
    if (look == CentreLook::Empty || look == CentreLook::NoPicture) {
        stripUntaught_ = true;
        ShowPopupMessage(13001, 4000,
                         QStringLiteral(" Set 1: %1 - the strip is not taught ")
                             .arg(look == CentreLook::Empty
                                      ? QStringLiteral("the camera sees no part here")
                                      : QStringLiteral("the camera showed no picture")));
        return false;
    }
    x += dX;
    y += dY;
    stripUntaught_ = false;
    const bool changed = reelStrip_->SetPocketPosition(0, x, y, true, true) &&
                         reelStrip_->SetPocketPosition(0, x, y, false, true);
    // A strip taught afresh is a new one: the run starts again at its first pocket.
    reelStrip_->MarkAllFree();
    ui->BoardView->InvalidateDesk();
    ScrollDeskPointIntoView(x, y, false);
    // The camera window is hidden in the reel-type mode: the status bar tells where the strip starts.
    const bool mm = CurrentSettings.UnitsMm == 1;
    const double scale = mm ? 25.4 : 1.0;
    ShowPopupMessage(
        13002, 4000,
        QString::asprintf(" Set 1: the strip's first pocket is at X %.3f, Y %.3f %s, every pocket full ",
                          x * scale, y * scale, mm ? "mm" : "in"));
    return changed;
}

bool TFormCNC::SetComponentn1Click() {
    if (!reelStrip_ || !reelStrip_->HasPockets())
        return false;
    double x = 0, y = 0;
    GetCameraPositionInch(x, y);
    int32_t n = 0;
    bool changed = false;
    if (reelStrip_->PocketNumberAt(x, y, n) && n > 0 && reelStrip_->SetPocketPosition(n, x, y, true, false)) {
        reelStrip_->SetPocketCount(n + 1);
        changed = reelStrip_->SetPocketPosition(n, x, y, false, false);
    }
    ui->BoardView->InvalidateDesk();
    ScrollDeskPointIntoView(x, y, false);
    return changed;
}

bool TFormCNC::TogglesComponentState1Click() {
    if (!reelStrip_)
        return false;
    double x = 0, y = 0;
    GetCameraPositionInch(x, y);
    const int32_t pocket = reelStrip_->PocketAt(x, y);
    if (pocket < 0 || !reelStrip_->TogglePocketAt(x, y)) {
        ShowPopupMessage(13001, 4000, QStringLiteral(" Toggle: no pocket of the strip under the camera "));
        return false;
    }
    ui->BoardView->InvalidateDesk();
    ScrollDeskPointIntoView(x, y, false);
    // Pockets are counted from 1 at the strip's first; the desk numbers only the full ones.
    const bool used = reelStrip_->Pockets()[size_t(pocket)].used;
    double nextX = 0, nextY = 0, angle = 0;
    const int32_t next = reelStrip_->GetFreePocket(0, nextX, nextY, angle);
    const QString nextPick = next < 0 ? QStringLiteral("no full pocket is left")
                                      : QStringLiteral("the next pick takes pocket %1").arg(next + 1);
    ShowPopupMessage(13002, 4000,
                     QStringLiteral(" Toggle: pocket %1 of the strip marked %2; %3 ")
                         .arg(pocket + 1)
                         .arg(used ? QStringLiteral("empty") : QStringLiteral("full"), nextPick));
    return true;
}

bool TFormCNC::ReelTypeMoveToComponent(int32_t pocket) {
    const auto fail = [](int code) {
        LogPrintf("ReelTypeMoveToComponent ERR=%i\r\n", code);
        return false;
    };
    if (!reelStrip_)
        return fail(4);
    double x = 0, y = 0, angle = 0;
    if (reelStrip_->GetFreePocket(pocket, x, y, angle) < 0)
        return fail(1);
    const int32_t tx = int32_t(std::floor(x * ResolutionX() - CameraOffsetStepsX + 0.5));
    const int32_t ty = int32_t(std::floor(y * ResolutionY() - CameraOffsetStepsY + 0.5));
    // Asked before the operation starts: the homing it may offer needs the machine free.
    if (!ConfirmDeskMove("Reel-type 1st", tx, ty))
        return fail(3);
    BeginMachineOperation();
    WaitForMachine(20, false);
    NormalizeAAxis();
    const struct MachinePosition start = ::GetMachinePosition();
    MoveToAndWait(tx, ty, start.z, start.a, MachineMaximumRate());
    WaitForMachine(20, false);
    const struct MachinePosition p = ::GetMachinePosition();
    if (std::abs(tx - p.x) > 5 || std::abs(ty - p.y) > 5) {
        EndMachineOperation();
        return fail(2);
    }
    Pnp().requestRepaint();
    // The nozzle along the pocket.
    const int32_t dA = WrapDeltaA(PocketTargetStepsA(angle) - p.a);
    if (dA != 0)
        MoveRelativeAndWait(0, 0, 0, dA, PnpRotationRate());
    EndMachineOperation();
    return true;
}
