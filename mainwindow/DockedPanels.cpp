// The docked panels of the main window: the component panel shown on demand with its reel types,
// the console's place in its panel, and the video panel's camera window and mouse state.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ui/TtyConsole.h"
#include "board/BoardGlobals.h"
#include "board/ProjectObject.h"
#include "forms/TFormFilterPNP.h"
#include "mainwindow/FormVideo.h"
#include "pnp/MountStates.h"

#include <QBoxLayout>
#include <QTabWidget>
#include <QTreeWidgetItem>

namespace {
// The tree's kind of a component-list object.
constexpr int kComponentListKind = 20;
} // namespace

bool TFormCNC::ShowPnpPanel() {
    if (FormFilterPNP == nullptr)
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
