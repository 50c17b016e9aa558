// The main window's status bar: its panels, the hint shortened to its width, the units and
// rotation, the version, and the supply voltage and temperature.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Settings.h"
#include "base/Startup.h"
#include "board/DrawLayer.h"
#include "machine/link/WireProtocol.h"
#include "mainwindow/EventHook.h"
#include "mainwindow/MachineFacade.h"
#include "platform/Clock.h"

#include <QLabel>
#include <cmath>

// Creates one label for each slot of statusPanels_. A panel's index is its identity and says
// nothing of its place, which the order of adding decides.
void TFormCNC::BuildStatusBar() {
    for (int i = 0; i < static_cast<int>(statusPanels_.size()); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        label->setContentsMargins(6, 0, 6, 0);
        statusPanels_[i] = label;
    }
    // Hint text left and stretching; the readouts of the machine right. A long hint (a project's
    // path, a file's fault) is shortened in the middle, never widening the window or squeezing
    // the readouts; its tip holds the whole text.
    QLabel* hint = statusPanels_[HintPanel];
    // With the Ignored policy the layout disregards the label's width hint, so a long text can't
    // push the window wider.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint->setProperty("elided", true);
    // The shortened text depends on the width, so it is worked out again at each resize of the
    // label.
    new EventHook(hint, QEvent::Resize, [this] { ShowHintElided(); });
    ui->StatusBar->addWidget(statusPanels_[HintPanel], 1);
    // Left to right: panel 10 comes first and panel 6, the version, sits at the far right.
    for (int i : {10, 0, 1, 2, 5, 4, 8, 9, 3, 6})
        ui->StatusBar->addPermanentWidget(statusPanels_[i]);
}

// Shortens from hintText_, never from the label's own text, so a bar made wider again regains the
// letters it had lost.
void TFormCNC::ShowHintElided() {
    QLabel* label = statusPanels_[HintPanel];
    const QString shown =
        label->fontMetrics().elidedText(hintText_, Qt::ElideMiddle, label->contentsRect().width());
    if (label->text() != shown)
        label->setText(shown);
    if (label->toolTip() != hintText_)
        label->setToolTip(hintText_);
}

// An index out of range, or a panel not yet built, is ignored. The hint is kept whole in hintText_
// and shown through ShowHintElided; the others go straight to their label, and only when the text
// differs.
void TFormCNC::SetStatusPanel(int panel, const QString& text) {
    if (panel < 0 || panel >= static_cast<int>(statusPanels_.size()) || statusPanels_[panel] == nullptr)
        return;
    if (panel == HintPanel) {
        if (hintText_ != text) {
            hintText_ = text;
            ShowHintElided();
        }
        return;
    }
    if (statusPanels_[panel]->text() != text)
        statusPanels_[panel]->setText(text);
}

// For the hint this gives the full text, not the shortened one on the label.
QString TFormCNC::StatusPanelText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(statusPanels_.size()) || statusPanels_[panel] == nullptr)
        return {};
    return panel == HintPanel ? hintText_ : statusPanels_[panel]->text();
}

void TFormCNC::ShowVersionInStatusBar() {
    SetStatusPanel(6, QStringLiteral(" %1 v%2").arg(QStringLiteral("VkPNP64"),
                                                    QString::fromLatin1(GetProgramVersionText())));
}

void TFormCNC::ShowUnitsAndRotation() {
    SetStatusPanel(3, QString::asprintf(CurrentSettings.UnitsMm == 1 ? "[mm] %3i\u00B0" : "[in] %3i\u00B0",
                                        ScreenRotationMode * 90));
}

// Any value but 0 (inches) and 1 (millimetres) becomes 0. With `force` the setting is written and
// the menu marks and readouts are set even if the units stay the same.
void TFormCNC::SetUnits(int units, bool force) {
    if (units != 0 && units != 1)
        units = 0;
    if (units == CurrentSettings.UnitsMm && !force)
        return;
    CurrentSettings.UnitsMm = units;
    WriteIniInt(iniPath_, "Settings", "Units[mm]", units);
    ui->mil1->setChecked(units == 0);
    ui->mm1->setChecked(units == 1);
    ShowUnitsAndRotation();
    UpdatePositionReadouts(true);
}

void TFormCNC::ClearStatusHint() {
    SetStatusPanel(7, QString());
}

void TFormCNC::UpdateVoltageTemperaturePanels(bool clear) {
    const MachineStatusView m = ReadMachineStatus();
    const int64_t now = platform::SteadyMs();
    auto clearPanels = [&] {
        SetStatusPanel(8, QString());
        SetStatusPanel(9, QString());
        // Starting values for the 0.1 comparisons below: -300 is under absolute zero in Celsius,
        // so the next reading counts as changed and is shown.
        shownVoltage_ = 0.0;
        shownTemperature_ = -300.0;
        nextPanelsMs_ = now + 1000;
    };
    // A change of connection only blanks the panels; readings follow a second later at the
    // earliest.
    if (m.connected != shownConnected_) {
        shownConnected_ = m.connected;
        clearPanels();
        return;
    }
    if (clear) {
        clearPanels();
        return;
    }
    // At most one update a second, and only once the count of status replies has moved.
    if (now < nextPanelsMs_ || m.statusReplies == shownReplies_)
        return;
    shownReplies_ = m.statusReplies;
    if (m.statusReplies == 0) {
        clearPanels();
        return;
    }
    const double volts = wire::SupplyVolts(m.voltageRaw);
    if (std::fabs(volts - shownVoltage_) >= 0.1) {
        shownVoltage_ = volts;
        SetStatusPanel(8, QString::fromStdString(FormatVoltage(volts)));
    }
    const double celsius = wire::TemperatureCelsius(m.temperatureRaw);
    // Compared in the unit on display: 25 degrees Celsius is 77 Fahrenheit, and a rise of 0.06
    // Celsius is 0.108 Fahrenheit, enough to redraw there but not in Celsius. The formatter still
    // gets Celsius.
    const double shown = CurrentSettings.Temperature == 'F' ? celsius * 9 / 5 + 32 : celsius;
    if (std::fabs(shown - shownTemperature_) >= 0.1) {
        shownTemperature_ = shown;
        SetStatusPanel(9, QString::fromStdString(
                              FormatTemperature(celsius, CurrentSettings.Temperature, m.overTemperature)));
    }
    nextPanelsMs_ = now + 1000;
}
