// The docked panels of the main window: the component panel shown on demand with its reel types,
// the console's place in its panel, and the video panel's camera window and mouse state.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ui/TtyConsole.h"
#include "base/ui/WindowHelpers.h"
#include "board/BoardGlobals.h"
#include "board/ProjectObject.h"
#include "forms/TFormFilterPNP.h"
#include "mainwindow/FormVideo.h"
#include "pnp/MountStates.h"
#include "pnp/PnpRuns.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidgetItem>

namespace {
// The tree's kind of a component-list object.
constexpr int kComponentListKind = 20;
// Text lines the checklist's band shows at once; a longer list scrolls inside it.
constexpr int kChecklistLines = 3;
} // namespace

bool TFormCNC::PnpPanelHeldByRun() {
    if (!IsAnyPnpRunActive())
        return false;
    pnpPanelRefreshHeld_ = true;
    return true;
}

void TFormCNC::RefreshPnpPanel() {
    if (FormFilterPNP == nullptr || PnpPanelHeldByRun())
        return;
    FormFilterPNP->RefreshComponentList();
    ui->PanelFormFilterPNP->setVisible(CountPnpComponents(0) > 0);
}

bool TFormCNC::ShowPnpPanel() {
    if (FormFilterPNP == nullptr || PnpPanelHeldByRun())
        return false;
    const ProjectObject* listObject = nullptr;
    for (const ProjectObject* o : ProjectObjectList)
        if (o->visible && ListOfObject(*o) != nullptr) {
            listObject = o;
            break;
        }
    // The panel gives way to dispensing work, and holds nothing without components.
    ui->PanelFormFilterPNP->setVisible(dispenserView_ == 0 && CountPnpComponents(0) > 0);
    FormFilterPNP->show();
    UpdateScrollBars(true);
    ReloadReelTypeBox();
    if (listObject == nullptr)
        FormFilterPNP->ShowFootprintInfo({});
    return true;
}

void TFormCNC::ArrangeMachineDock() {
    QTabWidget* pages = ui->PageControlCNC;
    // The page tabs stand outside the scrolling panel: a tab bar of their own mirrors the pages.
    auto* tabs = new QTabBar(ui->DockMachineContents);
    tabs->setObjectName(QStringLiteral("TabBarCNC"));
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    for (int i = 0; i < pages->count(); ++i)
        tabs->addTab(pages->tabText(i));
    tabs->setCurrentIndex(pages->currentIndex());
    pages->tabBar()->hide();
    pages->setDocumentMode(true);
    ui->LayoutDockMachine->insertWidget(ui->LayoutDockMachine->indexOf(ui->ScrollBoxCNC), tabs);
    connect(tabs, &QTabBar::currentChanged, pages, &QTabWidget::setCurrentIndex);
    connect(pages, &QTabWidget::currentChanged, tabs, &QTabBar::setCurrentIndex);

    FitChecklistBand();
    ui->ScrollBoxWarnings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    ui->ImageWarnings->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    KeepWheelInside(ui->ScrollBoxWarnings);
    for (QAbstractItemView* list : ui->PanelCNC->findChildren<QAbstractItemView*>())
        KeepWheelInside(list);
    // A page taller than the panel is laid out at its least height: the component panel's lists
    // keep rows enough to choose from (the group list with its header).
    const int row = fontMetrics().height() + 4;
    const std::pair<const char*, int> lists[] = {{"ListBoxCommentFootPrint", 5}, {"ListBoxDesignator", 3}};
    for (const auto& [name, rows] : lists)
        if (auto* list = ui->PanelFormFilterPNP->findChild<QAbstractItemView*>(QLatin1String(name)))
            list->setMinimumHeight(rows * row + 2 * list->frameWidth());
}

void TFormCNC::FitChecklistBand() {
    // The checklist keeps one height whatever it lists, also when it lists nothing: whole lines of
    // the font its label has now, and a wheel notch scrolls it by whole lines.
    const int line = ui->TntLabelWarnings->fontMetrics().lineSpacing();
    const QMargins m = ui->LayoutChecklist->contentsMargins();
    const int height = kChecklistLines * line + m.top() + m.bottom();
    if (ui->PanelChecklist->height() != height || ui->PanelChecklist->minimumHeight() != height)
        ui->PanelChecklist->setFixedHeight(height);
    ui->ScrollBoxWarnings->verticalScrollBar()->setSingleStep(line);
}

void TFormCNC::FollowMachinePanelPage(int index) {
    QTabWidget* pages = ui->PageControlCNC;
    for (int i = 0; i < pages->count(); ++i)
        pages->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                        i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // Placing a job goes group by group between the component panel and the run buttons: on the
    // pick-and-place page they stand together, above "Board && camera".
    QWidget* panel = ui->PanelFormFilterPNP;
    const bool shown = !panel->isHidden();
    QBoxLayout* target = pages->widget(index) == ui->TabPnp ? ui->LayoutTabPnp : ui->LayoutCNC;
    QWidget* after = target == ui->LayoutTabPnp ? static_cast<QWidget*>(ui->PanelPnpRun) : pages;
    if (target->indexOf(panel) != target->indexOf(after) + 1) {
        if (QLayout* from = panel->parentWidget() != nullptr ? panel->parentWidget()->layout() : nullptr)
            from->removeWidget(panel);
        target->insertWidget(target->indexOf(after) + 1, panel);
        panel->setVisible(shown);
    }
    pages->updateGeometry();
    // A page opens at its top, where its most used controls are.
    ui->ScrollBoxCNC->verticalScrollBar()->setValue(0);
}

void TFormCNC::TreeViewObjectsDblClick(QTreeWidgetItem* item) {
    if (item != nullptr && item->data(0, Qt::UserRole).toInt() == kComponentListKind &&
        item->checkState(0) == Qt::Checked)
        ShowPnpPanel();
}

void TFormCNC::PanelTTYResize() {
    if (console_ == nullptr)
        return;
    // The console keeps 2 pixels free at the panel's top and left.
    ui->LayoutTTY->setContentsMargins(2, 2, 0, 0);
    const QRect area = ui->PanelTTY->contentsRect();
    console_->setGeometry(area.left() + 2, area.top() + 2, area.width() - 2, area.height() - 2);
}

void TFormCNC::PanelVideoResize() {
    if (VideoWindow != nullptr && VideoWindow->parentWidget() == ui->PanelVideo)
        VideoWindow->setGeometry(ui->PanelVideo->contentsRect());
}

void TFormCNC::PanelVideoMouseDown(int x, int y) {
    videoPanelDrag_ = {true, x, y, ui->PanelVideo->width()};
}

void TFormCNC::PanelVideoMouseUp() {
    videoPanelDrag_.active = false;
}
