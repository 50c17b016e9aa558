// The main window's 50 ms timer: the machine's position readouts, the spindle marker, the service
// lights, the busy level and the limit switches, and the refresh requests of the controls.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "board/DrawLayer.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineFacade.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpMotion.h"
#include "pnp/RunReach.h"

#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <array>
#include <cmath>

void TFormCNC::Timer1Timer() {
    // A load or import keeps the progress window's Stop live by dispatching events; the project
    // is half read until it ends.
    if (busy_ > 0)
        return;
    OpenPendingProject();
    UpdateSleepInhibitor();
    UpdateBottomCameraCorrection();
    // The controller answering with its ready state cancels a pending restore of the last position.
    if (savedPosition_.restorePending && IsMachineConnected() && ReadMachineStatus().statusReplies > 0)
        savedPosition_.restorePending = false;
    UpdateServiceLights();
    PnpTimerTick();
    UpdateDispenserVisionMode();
    if (machineMode_ && !ui->PanelVkSTdrive->isHidden())
        ui->PanelVkSTdrive->hide();
    UpdateVoltageTemperaturePanels(false);
    if (refreshRequests_ != 0)
        UpdateControlStates(true);
    if (MachineButtonRefreshRequested.exchange(false))
        ++machineButtonRequests_;
    if (!machineMode_) {
        if (machineButtonRequests_ != 0)
            UpdateMachineButtons();
        return;
    }
    UpdatePositionReadouts(false);
    EchoMachineExecutedLines();
    {
        // A change of the machine's motion state asks for a refresh of the machine buttons, as the
        // link's own requests do.
        const int state = MotionStateWord(ReadMachineStatus());
        if (state != machineState_) {
            machineState_ = state;
            ++machineButtonRequests_;
            ++refreshRequests_;
            lightsRequest_ = true;
        }
    }
    PositionSample sample;
    while (PositionSamples().Take(sample))
        trace_.Append(sample);
    UpdateSpindleMarker();
    KeepMachineInViewTick();
    WatchPlacementListMoves();
    FollowProgramRun();
    BusyPoll();
    if (machineButtonRequests_ != 0)
        UpdateMachineButtons();
}

void TFormCNC::WatchPlacementListMoves() {
    // A drag is noted when it ends, not at each of its steps.
    if (QApplication::mouseButtons() != Qt::NoButton)
        return;
    std::vector<double> places;
    for (const ProjectObject* o : ProjectObjectList)
        if (ListOfObject(*o) != nullptr)
            places.insert(places.end(), {double(o->id), o->x, o->y, o->angle});
    if (places == placementListPlaces_)
        return;
    // Every move of the layers (the registrations, the desk's editing, undo) changes these; a
    // project opened or closed changes which objects there are and is no move.
    bool moved = places.size() == placementListPlaces_.size();
    for (size_t i = 0; moved && i < places.size(); i += 4)
        moved = places[i] == placementListPlaces_[i];
    placementListPlaces_ = std::move(places);
    // A run would refuse the parts only when started: the move that put them there says so at once.
    if (moved)
        if (const std::string note = PlacementsOutsideTravelNote(); !note.empty())
            ConsoleLine(note + "\n");
}

void TFormCNC::UpdatePositionReadouts(bool force) {
    const MachinePositionGlobals& p = MachinePosition();
    const std::array<int64_t, 4> now{p.x.load(), p.y.load(), p.z.load(), p.a.load()};
    const bool mm = CurrentSettings.UnitsMm == 1;
    if (mm != (shownUnits_ == 1))
        force = true;
    shownUnits_ = mm ? 1 : 0;
    const MainSettings& s = CurrentSettings;
    QLabel* labels[] = {ui->LabelX, ui->LabelY, ui->LabelZ};
    const double res[] = {UsableMachineRes(s.MachineResX), UsableMachineRes(s.MachineResY),
                          UsableMachineRes(s.MachineResZ)};
    for (int i = 0; i < 3; ++i)
        if (force || now[i] != shownReadout_[i]) {
            labels[i]->setText(QString::fromStdString(
                FormatAxisReadout(static_cast<int32_t>(now[i]), workZero_[i], res[i], mm)));
            shownReadout_[i] = now[i];
        }
    if (force || now[3] != shownReadout_[3]) {
        const QString a = QString::fromStdString(FormatAReadout(static_cast<int32_t>(now[3]), 0.0));
        ui->LabelA->setText(a);
        ui->LabelPickComponentAngle->setText(QStringLiteral("0.0000\u00B0"));
        shownReadout_[3] = now[3];
    }
    if (force)
        ui->LabelOffsetZplus->setText(QString::fromStdString(FormatDistance(0.0, mm)));
}

void TFormCNC::UpdateServiceLights() {
    const int64_t now = platform::SteadyMs();
    if (!lightsRequest_ && now < nextLightsMs_)
        return;
    nextLightsMs_ = now + 1000;
    const MachineStatusView m = ReadMachineStatus();
    if (m.offline)
        return;
    ServiceLightInputs in;
    in.machineMode = machineMode_;
    in.emergencyStop = m.emergencyStop;
    in.relativeMove = machineMode_ && !m.idle;
    in.programPaused = m.paused;
    const int state = ComputeServiceLights(in);
    lightsRequest_ = false;
    if (state != postedLights_) {
        postedLights_ = state;
        platform::PostMainMessage(UM_SERVICE_LIGHTS, state, 0);
    }
}

void TFormCNC::UpdateSpindleMarker() {
    if (trace_.AppendedSinceReset() == 0 || trace_.Count() == 0)
        return;
    // Placed on every tick, not only when the machine moved: zooming and scrolling move the
    // marker on the screen as well.
    const PositionSample& last = trace_.Last();
    const DeskFrame d = Frame();
    const RotationFrame r =
        MakeRotationFrame(ScreenRotationMode, ui->BoardView->width(), ui->BoardView->height());
    const ViewPoint c = DeskToClient(LiveViewState, r, last.x / d.machineResX, last.y / d.machineResY);
    ui->BoardView->SetSpindleMarker(
        QPoint(static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y))));
}

void TFormCNC::BusyPoll() {
    const int64_t now = platform::SteadyMs();
    if (now < nextBusyPollMs_)
        return;
    nextBusyPollMs_ = now + 200;
    const int level = ReadMachineBusyLevel();
    // The mode button follows the busy level; a level read after the move's end frees it.
    if ((level > 1) != (busyLevel_ > 1))
        ++machineButtonRequests_;
    busyLevel_ = level;
    ui->ProgressBarFIFO->setValue(std::min(busyLevel_, 200));
    const MachineStatusView m = ReadMachineStatus();
    const int summary = ((m.inputs & 0x20) ? 0x20 : 0) | (((m.inputs & 0x4F) != 0x4F) ? 0x10 : 0);
    // A switch newly closed by a jog or a move is named in the console with the way off it; the
    // homing runs into them on purpose.
    const uint8_t closed = static_cast<uint8_t>(~m.inputs & 0x4F);
    if ((closed & ~closedLimits_) != 0 && machineMode_ && machineOperation_ == 0 &&
        Machine().homingCounter == 0)
        ConsoleLine(LimitSwitchText(m.inputs));
    closedLimits_ = closed;
    if (summary != switchSummary_) {
        switchSummary_ = summary;
        // Limit switches closed (16), the further input (32), or both.
        static const char16_t* const texts[] = {u"", u"\u26A0 Limit", u"In 5", u"\u26A0 Limit, In 5"};
        SetStatusPanel(4, QString::fromUtf16(texts[summary >> 4]));
        UpdateMachineButtons();
    }
}
