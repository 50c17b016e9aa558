// The desk view's commands on the main window: zoom and fit, the scroll layout, screen rotation
// with the jog pad following it, and the layers and sides shown.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Language.h"
#include "base/Settings.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "mainwindow/DeskView.h"

#include <QGridLayout>
#include <QSignalBlocker>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <string>

// Keeps the percentages in zoomList_ as well as in the combo: ZoomStep walks that list and its
// last entry is where Zoom + ends. Signals are blocked so that clearing and refilling does not
// look like a choice by the operator.
void TFormCNC::FillZoomCombo() {
    zoomList_ = ZoomListEntries(ClampMaxZoom(CurrentSettings.MaxZoom));
    const QSignalBlocker block(ui->ComboBoxZoom);
    ui->ComboBoxZoom->clear();
    for (double z : zoomList_)
        ui->ComboBoxZoom->addItem(QString::asprintf("%5.f%%", z).trimmed());
}

namespace {

// Zoom - and Zoom + end at the zoom's ends, saying so.
void EnableZoomButtons(Ui::TFormCNC& ui, double percent, double top) {
    // Both comparisons are strict, so a button is already off when the zoom stands exactly on its
    // limit.
    const bool out = percent > kZoomSteps[1], in = percent < top;
    ui.TntSpeedButtonZoomMinus->setEnabled(out);
    ui.TntSpeedButtonZoomPlus->setEnabled(in);
    ShowGreyReason(*ui.TntSpeedButtonZoomMinus,
                   out ? QString() : QStringLiteral("the view is at its smallest zoom"));
    ShowGreyReason(*ui.TntSpeedButtonZoomPlus,
                   in ? QString() : QStringLiteral("the view is at its largest zoom"));
}

} // namespace

// With apply the percentage goes to the view as given. Without it the value takes the way of typed
// text: written into the combo, then parsed and clamped by ApplyComboZoom.
void TFormCNC::ShowZoomPercent(double percent, bool apply) {
    const QString text = QString::asprintf("%5.f%%", percent).trimmed();
    if (ui->ComboBoxZoom->currentText() != text) {
        const QSignalBlocker block(ui->ComboBoxZoom);
        ui->ComboBoxZoom->setEditText(text);
    }
    if (apply) {
        SetZoom(LiveViewState, Frame(), percent);
        UpdateScrollBars(true);
    } else {
        // The text has no decimals, so on this path 43.6 is shown as "44%" and the view is set to
        // 44.
        ApplyComboZoom();
    }
    EnableZoomButtons(*ui, percent, zoomList_.empty() ? 4000.0 : zoomList_.back());
    ui->ZoomMinus->setEnabled(ui->TntSpeedButtonZoomMinus->isEnabled());
    ui->ZoomPlus->setEnabled(ui->TntSpeedButtonZoomPlus->isEnabled());
    // The placeholder is replaced as plain text, not formatted, so a translation that lacks it
    // cannot upset the call. The number comes from the view state and thus shows the zoom in force
    // after the steps above.
    ui->TntLabelZoomInfo->setText(
        QString::fromStdString(TranslateText("[S620]", "Zoom:\r\n%.0f%%"))
            .replace(QStringLiteral("\r\n"), QStringLiteral(" "))
            .replace(QStringLiteral("%.0f%%"), QString::number(ZoomPercent(LiveViewState), 'f', 0) + "%"));
}

void TFormCNC::ApplyComboZoom() {
    // The leading number of the text; "%" and anything after it are ignored.
    const std::string text = ui->ComboBoxZoom->currentText().toStdString();
    const double typed = ParseIniDouble(text);
    const double percent = ClampComboZoom(typed, CurrentSettings.MaxZoom);
    SetZoom(LiveViewState, Frame(), percent);
    UpdateScrollBars(true);
    const QString shown = QString::asprintf("%5.f%%", percent).trimmed();
    // Writes the clamped value back, so the combo never keeps a typed number that the view did not
    // take.
    if (ui->ComboBoxZoom->currentText() != shown) {
        const QSignalBlocker block(ui->ComboBoxZoom);
        ui->ComboBoxZoom->setEditText(shown);
    }
    EnableZoomButtons(*ui, percent, zoomList_.empty() ? 4000.0 : zoomList_.back());
}

void TFormCNC::ZoomStep(bool in) {
    // A step by hand ends the fit; otherwise the next resize of the panel would undo it.
    viewFit_ = FitKind::None;
    const double current = ParseIniDouble(ui->ComboBoxZoom->currentText().toStdString());
    const double next = in ? NextZoomIn(zoomList_, current, CurrentSettings.MaxZoom)
                           : NextZoomOut(zoomList_, current, CurrentSettings.MaxZoom);
    ShowZoomPercent(next, false);
}

// Fits the whole desk into the panel. The scroll panels are hidden before measuring, and a result
// of zero or less leaves zoom, centre and viewFit_ as they were.
void TFormCNC::ZoomToFit() {
    ui->PanelHorz->hide();
    ui->PanelVert->hide();
    const QSize client = ui->PanelPaint->contentsRect().size();
    const double zoom = ZoomToFitPercent(LiveViewState, ScreenRotationMode, client.width(), client.height());
    if (zoom <= 0)
        return;
    // Centre the desk before the fit places it.
    LiveViewState.DotsPerPixel = LiveViewState.RasterDpi / (zoom * LiveViewState.ScreenDpi / 100.0);
    LiveViewState.CentreX = LiveViewState.DeskWidthDots / 2;
    LiveViewState.CentreY = LiveViewState.DeskHeightDots / 2;
    ShowZoomPercent(zoom, false);
    // Remembered only once the fit is done; from now on DeskPanelResized repeats it for each new
    // panel size.
    viewFit_ = FitKind::Desk;
}

// A fitted view is fitted again in the same way, boards or desk. A zoom chosen by hand stays and
// only the scroll layout follows the new size.
void TFormCNC::DeskPanelResized() {
    // In machine mode the picture holds still under the machine and the camera's rectangle.
    if (viewFit_ == FitKind::None || machineMode_) {
        UpdateScrollBars(false);
        return;
    }
    if (viewFit_ == FitKind::Boards)
        ZoomToProject();
    else
        ZoomToFit();
}

void TFormCNC::ShowMachineInFittedView() {
    // At the smallest zoom a small panel shows only part of the desk.
    if (viewFit_ != FitKind::None)
        ScrollMachineIntoView(false);
}

void TFormCNC::UpdateScrollBars(bool force) {
    // Resizing the view below may lead back here through layout events; the flag makes such a
    // nested call return at once.
    static bool running = false;
    if (running || ui->BoardView == nullptr)
        return;
    running = true;
    const QSize panel = ui->PanelPaint->contentsRect().size();
    const ScrollLayout layout =
        UpdateScrollLayout(LiveViewState, ScreenRotationMode, panel.width(), panel.height());
    // The view sits centred in its panel when the desk is smaller than the panel.
    auto* grid = static_cast<QGridLayout*>(ui->PanelPaint->layout());
    grid->setAlignment(ui->BoardView, Qt::AlignCenter);
    // At least one pixel each way, so an empty layout never gives the view a zero or negative
    // size.
    ui->BoardView->SetShownSize(QSize(std::max(layout.visibleWidth, 1), std::max(layout.visibleHeight, 1)));
    ui->BoardView->UpdateOrientationOrigin();
    if (force)
        ui->BoardView->InvalidateDesk();
    running = false;
}

void TFormCNC::OnDeskResized(int, int) {
    ui->BoardView->InvalidateDesk();
}

void TFormCNC::PlaceJogButtons() {
    auto* grid = static_cast<QGridLayout*>(ui->PanelJog->layout());
    QToolButton* buttons[] = {ui->TntSpeedButtonJogX_Minus, ui->TntSpeedButtonJogX_Plus,
                              ui->TntSpeedButtonJogY_Minus, ui->TntSpeedButtonJogY_Plus};
    // The cells are recorded on the first call only, while the buttons still stand where the form
    // put them. Later turns start from these cells, so rotations do not add up.
    if (jogHome_.empty())
        for (QToolButton* b : buttons) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(grid->indexOf(b), &row, &column, &rowSpan, &columnSpan);
            jogHome_.emplace_back(row, column);
        }
    const std::array<int, 4> places = JogButtonPlaces(ScreenRotationMode);
    // All four leave the grid before one is placed again, since they trade cells among themselves.
    for (QToolButton* b : buttons)
        grid->removeWidget(b);
    // places[i] names the recorded cell that button i takes: a 2 at index 0 puts X minus where Y
    // minus stood at first.
    for (int i = 0; i < 4; ++i)
        grid->addWidget(buttons[i], jogHome_[places[i]].first, jogHome_[places[i]].second);
}

void TFormCNC::RotateScreen1Click() {
    // Four quarter positions, 3 going back to 0. The mode must change first, because the jog pad,
    // scroll layout and fit below all read it.
    ScreenRotationMode = (ScreenRotationMode + 1) % 4;
    PlaceJogButtons();
    CurrentSettings.ScreenRotation = ScreenRotationMode;
    UpdateScrollBars(true);
    ZoomToFit();
    ShowUnitsAndRotation();
}

void TFormCNC::ComboBoxView1Change(int index) {
    static constexpr uint32_t flags[] = {0x10000, 0x6010, 0x12010};
    // Guards the table against an index outside it, such as the -1 of a combo without a selection,
    // and skips the repaint when the mode is already set.
    if (index < 0 || index > 2 || LiveViewState.ViewMode == flags[index])
        return;
    LiveViewState.ViewMode = flags[index];
    UpdateControlStates(false);
    ui->BoardView->InvalidateDesk();
}

void TFormCNC::ComboBoxView2Change(int index) {
    // Entries 0 and 1 both show sides 3 and differ only in draw order, which is 1 for index 1
    // alone.
    static constexpr int sides[] = {3, 3, 1, 2};
    if (index < 0 || index > 3)
        return;
    const int order = index == 1 ? 1 : 0;
    // Order counts only when both sides are shown: going from entry 0 to 1 keeps 3 but changes the
    // order, so it passes.
    if (viewSides_ == sides[index] && (sides[index] != 3 || viewSideOrder_ == order))
        return;
    // Clears bits 18 to 20 of the view mode and leaves the others alone.
    LiveViewState.ViewMode &= ~0x1C0000u;
    viewSides_ = sides[index];
    viewSideOrder_ = order;
    ui->ComboBoxView1->setEnabled(true);
    ui->BoardView->SetDrawOrder(order, viewSides_);
    ui->BoardView->InvalidateDesk();
    UpdateControlStates(false);
    // A choice made in machine mode is stored as -1 instead of its index.
    viewSideIndex_ = machineMode_ ? -1 : index;
}
