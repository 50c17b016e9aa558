/*
 * Shows the components of one board side as footprint groups, lists the designators of the chosen
 * group, and passes the operator's state commands on to the pick-and-place job. A rebuild gathers
 * the groups for PnpSide, counts them, selects the first one and fills the designator list from
 * it. The delegates paint from counts_ (by group number) and itemStates_ (by list row), so both
 * must be recomputed whenever groups, rows or mount states change. State commands end in
 * ApplyStates, which refreshes these caches before it tells the owner. Selection handlers can lead
 * to machine moves, and inSelection_ keeps them from nesting.
 */
#include "forms/TFormFilterPNP.h"

#include "base/Language.h"
#include "base/ui/WindowHelpers.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"
#include "ui_TFormFilterPNP.h"
#include "vision/CameraConfig.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cmath>

bool ShowPnpComments = false;
bool ShowPnpFootprints = false;
// Set by ApplyDesignatorSelection from the result of marking. Refilling the designator list resets
// it, because the new rows have no selection yet.
bool PnpSelectionShown = false;

namespace {

// The panel's colours (the list colour is the palette's button face).
const QColor kSelectedBrush(0x56, 0x76, 0xF3);
const QColor kSelectedFont(Qt::yellow);
const QColor kMountedBrush(0x80, 0xFF, 0x80);
const QColor kMountedFont(0x00, 0x00, 0x80);
const QColor kDisabledBrush(0xE0, 0xE0, 0xE0);
const QColor kOutsideBrush(0x80, 0xC0, 0xC0);
const QColor kBar(0x80, 0xFF, 0x80);
const QColor kBarSelected(0x20, 0x9F, 0x20);

// Picks white on dark and black on light by HSL lightness, the mean of the largest and smallest
// channel. For kOutsideBrush that is (0x80 + 0xC0) / 2 = 160, so the text is black.
QColor FontOn(const QColor& brush) {
    return brush.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

// The state commands of both popup menus.
// Each entry is named (for a designator, for a group) by the command the main window's rules
// know it by.
struct StateCommand {
    const char* text;
    // Handed to SetDesignatorStates as it is, and compared with the focused designator's state to
    // set the check mark in the designator menu.
    int32_t state;
    const char* designatorName;
    const char* groupName;
};
constexpr StateCommand kStateCommands[] = {
    {"Set as UnMounted", kMountNotMounted, "DesignatorUnMounted", "GroupUnMounted"},
    {"Set as Mounted", kMountMounted, "DesignatorMounted", "GroupMounted"},
    {"Set as Disabled", kMountDisabled, "DesignatorDisabled", "GroupDisabled"}};

// The record texts are fixed char arrays, so the length is bounded by the array size. A text that
// fills its array without a terminating zero is not read past the end.
QString Qs(const char* text, size_t capacity) {
    return QString::fromUtf8(text, int(strnlen(text, capacity)));
}

// Groups: the footprint column carries the progress bar of the group.
class GroupDelegate : public QStyledItemDelegate {
public:
    explicit GroupDelegate(TFormFilterPNP* panel) : QStyledItemDelegate(panel), panel_(panel) {}
    // Paints in layers: row colour, then the bar in column 0, then the text over both, then a grey
    // line as the column's right border.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const QColor row = selected ? kSelectedBrush : option.palette.color(QPalette::Button);
        const QRect r = option.rect;
        p->save();
        p->fillRect(r, row);
        if (index.column() == 0) {
            // The group number comes from the item's user data, where RebuildComponentGroups
            // stored it. It indexes counts_.
            const GroupCount c = panel_->CountOfGroup(index.data(Qt::UserRole).toInt());
            // Everything not counted as not mounted fills the bar. With 8 in total and 2 not
            // mounted, done is 0.75, and a 120 pixel column gets a 90 pixel bar. An empty group
            // gives 0 instead of a division by zero.
            const double done = c.total > 0 ? double(c.total - c.notMounted) / c.total : 0.0;
            const int bar = int(std::floor(r.width() * done + 0.5));
            p->fillRect(QRect(r.left(), r.top(), bar, r.height()), selected ? kBarSelected : kBar);
        }
        p->setPen(selected ? kSelectedFont : FontOn(row));
        p->drawText(r.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
        p->setPen(QColor(Qt::gray));
        p->drawLine(r.right(), r.top(), r.right(), r.bottom());
        p->restore();
    }

private:
    TFormFilterPNP* panel_;
};

// Designators: a state mark and the designator, coloured by mount state.
class DesignatorDelegate : public QStyledItemDelegate {
public:
    explicit DesignatorDelegate(TFormFilterPNP* panel) : QStyledItemDelegate(panel), panel_(panel) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The fixed height fits the state mark: 3 pixels above, 12 for the mark and 3 below.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 18);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row number is the index into itemStates_, so the list must not be reordered without
        // recomputing the states.
        const int32_t state = panel_->StateOfItem(index.row());
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        QColor brush = option.palette.color(QPalette::Button), font = FontOn(brush);
        // The outside flag is tested first because it is added to the mount state. With the flag
        // set, the equality tests below would no longer match.
        if ((state & kMountOutsideFlag) != 0 || state == kMountUnknown) {
            brush = kOutsideBrush;
            font = FontOn(brush);
        } else if (state == kMountMounted) {
            brush = kMountedBrush;
            font = kMountedFont;
        } else if (state == kMountDisabled) {
            brush = kDisabledBrush;
            font = FontOn(brush);
        }
        // Selection replaces the colours only. The mark drawn below still tells the mount state of
        // a selected row.
        if (selected) {
            brush = kSelectedBrush;
            font = kSelectedFont;
        }
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->fillRect(r, brush);
        const QRectF mark(r.left() + 4, r.top() + 3, 12, 12);
        p->setPen(QPen(font, 1.5));
        // A tick stands for mounted and a cross for disabled or outside the windows. What remains
        // gets a circle.
        if (state == kMountMounted) {
            p->drawPolyline(QPolygonF({mark.topLeft() + QPointF(2, 6), mark.topLeft() + QPointF(5, 10),
                                       mark.topLeft() + QPointF(11, 2)}));
        } else if (state == kMountDisabled || (state & kMountOutsideFlag) != 0) {
            p->drawLine(mark.topLeft() + QPointF(2, 2), mark.bottomRight() - QPointF(2, 2));
            p->drawLine(mark.topRight() + QPointF(-2, 2), mark.bottomLeft() + QPointF(2, -2));
        } else {
            p->drawEllipse(mark.adjusted(1, 1, -1, -1));
        }
        // Only the painted text is cut at " {". The item keeps its full text, which
        // ParseDesignatorItem and the run functions work from.
        QString text = index.data().toString();
        text.truncate(text.indexOf(QStringLiteral(" {")) < 0 ? text.size()
                                                             : text.indexOf(QStringLiteral(" {")));
        p->setPen(font);
        p->drawText(r.adjusted(26, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        p->restore();
    }

private:
    TFormFilterPNP* panel_;
};

} // namespace

TFormFilterPNP::TFormFilterPNP(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TFormFilterPNP>()) {
    ui->setupUi(this);
    ui->ListBoxCommentFootPrint->header()->setObjectName(QStringLiteral("HeaderControl1"));
    ui->ListBoxCommentFootPrint->setColumnWidth(0, 120);
    ui->ListBoxCommentFootPrint->header()->setStretchLastSection(true);
    ui->ListBoxCommentFootPrint->setItemDelegate(new GroupDelegate(this));
    ui->ListBoxDesignator->setItemDelegate(new DesignatorDelegate(this));
    ui->ListBoxCommentFootPrint->headerItem()->setText(
        0, QString::fromStdString(TranslateText("[S610]", "Footprint")));
    ui->ListBoxCommentFootPrint->headerItem()->setText(
        1, QString::fromStdString(TranslateText("[S611]", "Comment")));
    ui->TntComboBoxLayer->setItemText(0, QString::fromStdString(TranslateText("[S617]", "Top")));
    ui->TntComboBoxLayer->setItemText(1, QString::fromStdString(TranslateText("[S618]", "Bottom")));
    // Index 0 is top and index 1 is bottom. TntComboBoxLayerChange and SelectSide rely on the same
    // order.
    ui->TntComboBoxLayer->setCurrentIndex(PnpSide == 'T' ? 0 : 1);
    ui->TntCheckBoxShowComment->setChecked(ShowPnpComments);
    ui->TntCheckBoxShowFootprint->setChecked(ShowPnpFootprints);
    PnpSelectionShown = false;

    // The handlers are connected after the boxes have their starting values, so setting those
    // values does not run them.
    connect(ui->TntComboBoxLayer, &QComboBox::currentIndexChanged, this,
            &TFormFilterPNP::TntComboBoxLayerChange);
    connect(ui->ListBoxCommentFootPrint, &QTreeWidget::itemSelectionChanged, this,
            &TFormFilterPNP::ListBoxCommentFootPrintClick);
    connect(ui->ListBoxDesignator, &QListWidget::itemSelectionChanged, this,
            &TFormFilterPNP::ListBoxDesignatorClick);
    connect(ui->ListBoxDesignator, &QListWidget::itemDoubleClicked, this,
            &TFormFilterPNP::ListBoxDesignatorDblClick);
    connect(ui->ComboBoxDesignator, &QComboBox::textActivated, this,
            &TFormFilterPNP::ComboBoxDesignatorChange);
    connect(ui->TntCheckBoxShowComment, &QCheckBox::toggled, this,
            &TFormFilterPNP::TntCheckBoxShowCommentClick);
    connect(ui->TntCheckBoxShowFootprint, &QCheckBox::toggled, this,
            &TFormFilterPNP::TntCheckBoxShowFootprintClick);
    connect(ui->ListBoxDesignator, &QWidget::customContextMenuRequested, this,
            &TFormFilterPNP::ShowDesignatorMenu);
    connect(ui->ListBoxCommentFootPrint, &QWidget::customContextMenuRequested, this,
            &TFormFilterPNP::ShowFootprintMenu);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, &TFormFilterPNP::Timer1Timer);
    Timer1->start();
    BuildFooter();
    // Comes last because it fills the widgets and labels prepared above.
    RebuildComponentGroups();
}

// Defined here and not in the header, because unique_ptr needs the complete Ui type to delete it
// and the header only declares that type.
TFormFilterPNP::~TFormFilterPNP() = default;

bool TFormFilterPNP::RebuildComponentGroups() {
    groups_ = BuildComponentGroups(PnpSide);
    // Clearing and refilling would otherwise fire the selection handlers on half-built lists. With
    // the signals blocked, the function has to fill the designator list itself further down.
    QSignalBlocker blockTree(ui->ListBoxCommentFootPrint), blockList(ui->ListBoxDesignator),
        blockCombo(ui->ComboBoxDesignator);
    ui->ComboBoxDesignator->clear();
    ui->ListBoxDesignator->clear();
    ui->ListBoxCommentFootPrint->clear();
    itemStates_.clear();
    counts_.clear();
    // With no current group left, UpdateCountLabel clears its text here. The placed label is still
    // brought up to date for both sides.
    if (groups_.records.empty()) {
        UpdateCountLabel();
        UpdatePlacedLabel();
        return false;
    }
    QStringList designators;
    for (size_t g = 0; g < groups_.groupStarts.size(); ++g) {
        // groupStarts holds the index of each group's first record, and that record supplies the
        // footprint and comment shown for the whole group.
        const ComponentRecord& first = groups_.records[size_t(groups_.groupStarts[g])];
        auto* item =
            new QTreeWidgetItem(ui->ListBoxCommentFootPrint, {Qs(first.footprint, sizeof first.footprint),
                                                              Qs(first.comment, sizeof first.comment)});
        // The stored number indexes both groupStarts and counts_. It holds until the next rebuild,
        // which makes new items.
        item->setData(0, Qt::UserRole, int(g));
        item->setData(1, Qt::UserRole, int(g));
        designators << Qs(first.designator, sizeof first.designator);
    }
    designators.sort(Qt::CaseInsensitive);
    ui->ComboBoxDesignator->addItems(designators);
    ui->ComboBoxDesignator->setCurrentIndex(-1);
    // The counts must exist before FillDesignatorList runs, since that call writes the count label
    // from them.
    RefreshStates();
    ui->ListBoxCommentFootPrint->setCurrentItem(ui->ListBoxCommentFootPrint->topLevelItem(0));
    FillDesignatorList();
    UpdateSummaryLabels();
    return true;
}

void TFormFilterPNP::RefreshComponentList() {
    // A refresh follows the objects (a layer shown or hidden, a list added or moved): the group and
    // the designators chosen stay chosen wherever they are still listed.
    QString footprint, comment, focused;
    QStringList selected;
    // The texts are copied before the rebuild, because the rebuild deletes the list items they
    // come from.
    const bool hadGroup = ui->ListBoxCommentFootPrint->currentItem() != nullptr;
    if (hadGroup) {
        footprint = ui->ListBoxCommentFootPrint->currentItem()->text(0);
        comment = ui->ListBoxCommentFootPrint->currentItem()->text(1);
    }
    if (const QListWidgetItem* f = ui->ListBoxDesignator->currentItem())
        focused = f->text();
    for (const QListWidgetItem* i : ui->ListBoxDesignator->selectedItems())
        selected << i->text();
    // Saved now because the rebuild refills the designator list, which resets the flag.
    const bool shown = PnpSelectionShown;
    RebuildComponentGroups();
    QTreeWidget* tree = ui->ListBoxCommentFootPrint;
    // Group numbers can shift in a rebuild, so the old group is looked up by its footprint and
    // comment. If it is gone, the first group chosen by the rebuild stays.
    for (int g = 0; hadGroup && g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        if (group->text(0) != footprint || group->text(1) != comment)
            continue;
        {
            QSignalBlocker block(tree);
            tree->setCurrentItem(group);
        }
        // The tree's signals are blocked while the group is set, so the list has to be filled by
        // hand before its rows can be compared.
        FillDesignatorList();
        QListWidget* list = ui->ListBoxDesignator;
        QSignalBlocker block(list);
        int kept = 0;
        for (int i = 0; i < list->count(); ++i) {
            // NoUpdate moves the focus alone. The selection is restored row by row below, so a
            // focused row that was not selected stays unselected.
            if (list->item(i)->text() == focused)
                list->setCurrentRow(i, QItemSelectionModel::NoUpdate);
            if (selected.contains(list->item(i)->text())) {
                list->item(i)->setSelected(true);
                ++kept;
            }
        }
        // The selection counts as shown only if it survived whole. With three designators selected
        // before and two still listed, the flag becomes false.
        PnpSelectionShown = shown && kept == selected.size();
        UpdateCountLabel();
        break;
    }
    update();
}

// A number out of range gives an empty count instead of reading past the vector.
GroupCount TFormFilterPNP::CountOfGroup(int32_t group) const {
    return group >= 0 && size_t(group) < counts_.size() ? counts_[size_t(group)] : GroupCount{};
}

// Row -1, which Qt gives when nothing is focused, yields kMountUnknown. Callers can therefore pass
// currentRow() without a check.
int32_t TFormFilterPNP::StateOfItem(int32_t item) const {
    return item >= 0 && size_t(item) < itemStates_.size() ? itemStates_[size_t(item)] : kMountUnknown;
}

// Counts come before the count label, which reads them. Both viewports are repainted explicitly,
// because the delegates draw from the caches and Qt sees no change in the items themselves.
void TFormFilterPNP::RefreshStates() {
    counts_.clear();
    for (size_t g = 0; g < groups_.groupStarts.size(); ++g)
        counts_.push_back(CountGroup(groups_, g));
    UpdatePlacedLabel();
    UpdateDesignatorStates();
    UpdateCountLabel();
    ui->ListBoxCommentFootPrint->viewport()->update();
    ui->ListBoxDesignator->viewport()->update();
}

void TFormFilterPNP::UpdateDesignatorStates() {
    // Sized to the list first, so each row has an entry. A row whose text cannot be parsed keeps
    // kMountUnknown.
    itemStates_.assign(size_t(ui->ListBoxDesignator->count()), kMountUnknown);
    for (int i = 0; i < ui->ListBoxDesignator->count(); ++i) {
        DesignatorItem item;
        if (!ParseDesignatorItem(ui->ListBoxDesignator->item(i)->text().toStdString(), item))
            continue;
        int32_t state = GetItemMountState(item);
        // A component outside every machining window cannot be run.
        ComponentRecord placed{};
        int32_t flags = 0;
        // With no machining window defined, or no component found for the item, the state stays as
        // read. Otherwise a component inside keeps only the low six bits, so mounted (2) stays 2,
        // and one outside gets the flag added.
        if (Pnp().machiningWindowCount() > 0 && FindItemComponent(item, placed, flags, nullptr))
            state = Pnp().insideMachiningWindows(placed.refX, placed.refY) ? (state & 0x3F)
                                                                           : (state | kMountOutsideFlag);
        itemStates_[size_t(i)] = state;
    }
}

void TFormFilterPNP::FillDesignatorList() {
    QSignalBlocker block(ui->ListBoxDesignator);
    ui->ListBoxDesignator->clear();
    const QTreeWidgetItem* current = ui->ListBoxCommentFootPrint->currentItem();
    if (current != nullptr) {
        const size_t group = size_t(current->data(0, Qt::UserRole).toInt());
        for (const std::string& text : GroupItemTexts(groups_, group))
            ui->ListBoxDesignator->addItem(QString::fromStdString(text));
    }
    // With no row focused, RunItemTexts returns nothing until a designator is chosen.
    ui->ListBoxDesignator->setCurrentRow(-1);
    // Must follow the filling, because the states are computed from the rows now in the list.
    UpdateDesignatorStates();
    UpdateCountLabel();
    PnpSelectionShown = false;
}

void TFormFilterPNP::UpdateCountLabel() {
    const QTreeWidgetItem* current = ui->ListBoxCommentFootPrint->currentItem();
    if (current == nullptr) {
        ui->TntLabelCount->clear();
        return;
    }
    // The figures cover the whole group, not the selection: 8 designators with 2 still to mount
    // read "2/8 pcs".
    const GroupCount c = CountOfGroup(current->data(0, Qt::UserRole).toInt());
    ui->TntLabelCount->setText(QStringLiteral("%1/%2 pcs").arg(c.notMounted).arg(c.total));
}

void TFormFilterPNP::UpdateSummaryLabels() {
    ui->TntLabelU1->setText(QStringLiteral("Unique: %1").arg(groups_.groupStarts.size()));
    ui->TntLabelU2->setText(QStringLiteral("ID: %1").arg(groups_.records.size()));
    ui->TntLabelU3->setText(QStringLiteral("Total: %1").arg(groups_.records.size()));
}

void TFormFilterPNP::UpdatePlacedLabel() {
    ui->TntLabelPlaced->setText(
        QString::fromStdString(PlacedSummaryText(CountSideProgress('T'), CountSideProgress('B'))));
}

// Other characters are ignored. A real change of index fires TntComboBoxLayerChange, which does
// the switching; choosing the side already shown does nothing.
void TFormFilterPNP::SelectSide(char side) {
    if (side == 'B' || side == 'T')
        ui->TntComboBoxLayer->setCurrentIndex(side == 'B' ? 1 : 0);
}

void TFormFilterPNP::TntComboBoxLayerChange() {
    const char side = ui->TntComboBoxLayer->currentIndex() != 0 ? 'B' : 'T';
    // The side can already match PnpSide, and then the groups and the selection are left alone.
    if (side == PnpSide) {
        update();
        return;
    }
    // PnpSide is set before the callback and the rebuild, since the rebuild groups by it.
    PnpSide = side;
    if (onSideChanged)
        onSideChanged(side);
    // Another side lists other groups: the panel starts at its first.
    RebuildComponentGroups();
    update();
}

void TFormFilterPNP::ShowMachinePanel(bool on) {
    ui->PanelBottom->setVisible(on);
}

void TFormFilterPNP::ListBoxCommentFootPrintClick() {
    FillDesignatorList();
    if (const QTreeWidgetItem* current = ui->ListBoxCommentFootPrint->currentItem())
        ShowFootprintInfo(current->text(0).toStdString());
    if (onSelectionChanged)
        onSelectionChanged();
}

void TFormFilterPNP::ListBoxDesignatorClick() {
    ApplyDesignatorSelection();
}

bool TFormFilterPNP::ApplyDesignatorSelection() {
    // Turning the nozzle can pump messages, so another click may arrive here before the first one
    // is finished. It is dropped and reported as nothing marked.
    if (inSelection_)
        return false;
    inSelection_ = true;
    // Runs before the nozzle turn below, which works on the current component that this call sets.
    LoadSelectedComponent();
    std::vector<DesignatorItem> selected;
    for (const QListWidgetItem* i : ui->ListBoxDesignator->selectedItems()) {
        DesignatorItem item;
        if (ParseDesignatorItem(i->text().toStdString(), item))
            selected.push_back(item);
    }
    PnpSelectionShown = MarkSelectedComponents(selected);
    if (PnpSelectionShown && IsBottomCameraActive())
        TurnNozzleToCurrentComponent();
    UpdateCountLabel();
    // Called while inSelection_ is still set, so a callback that changes the selection does not
    // start this function again.
    if (onSelectionChanged)
        onSelectionChanged();
    inSelection_ = false;
    return PnpSelectionShown;
}

void TFormFilterPNP::ListBoxDesignatorDblClick() {
    if (inSelection_)
        return;
    // The same flag as in ApplyDesignatorSelection, so a selection change during the camera move
    // is not handled in the middle of it.
    inSelection_ = true;
    PrepareSelectedComponent(true);
    inSelection_ = false;
}

std::string TFormFilterPNP::FocusedItemText() const {
    const QListWidgetItem* focused = ui->ListBoxDesignator->currentItem();
    return focused != nullptr ? focused->text().toStdString() : std::string();
}

bool TFormFilterPNP::LoadSelectedComponent() {
    return LoadComponentOfItem(FocusedItemText());
}

bool TFormFilterPNP::PrepareSelectedComponent(bool centreCamera) {
    return PrepareComponent(centreCamera, FocusedItemText());
}

bool TFormFilterPNP::MoveToLastComponent() {
    // The leading :: selects the free function. Without it the method would call itself without
    // end.
    return ::MoveToLastComponent();
}

bool TFormFilterPNP::CanRunFreeStyle(bool nozzleCalibrated) {
    return CanRunComponent(Readiness(nozzleCalibrated));
}

// Not a pure query: selecting the focused row fires the selection handler, which loads the
// component and may turn the nozzle.
PnpReadiness TFormFilterPNP::Readiness(bool nozzleCalibrated) {
    const int focused = ui->ListBoxDesignator->currentRow();
    PnpReadiness r;
    r.nozzleCalibrated = nozzleCalibrated;
    r.focusedDesignator = focused >= 0;
    if (focused >= 0 && !ui->ListBoxDesignator->item(focused)->isSelected())
        ui->ListBoxDesignator->item(focused)->setSelected(true);
    // Counted after the focused row was selected. With a row focused and nothing selected before,
    // the result is 1.
    r.selectedDesignators = int32_t(ui->ListBoxDesignator->selectedItems().size());
    r.focusedState = StateOfItem(focused);
    return r;
}

int32_t TFormFilterPNP::SelectedDesignatorCount() const {
    return int32_t(ui->ListBoxDesignator->selectedItems().size());
}

void TFormFilterPNP::ClearDesignatorSelection() {
    ui->ListBoxDesignator->clearSelection();
}

// Collects the selected items first and applies the state afterwards, from the last row to the
// first. Rows that cannot be parsed are skipped.
bool TFormFilterPNP::SetDesignatorStates(int32_t state) {
    std::vector<DesignatorItem> items;
    for (int i = ui->ListBoxDesignator->count() - 1; i >= 0; --i) {
        DesignatorItem item;
        if (ui->ListBoxDesignator->item(i)->isSelected() &&
            ParseDesignatorItem(ui->ListBoxDesignator->item(i)->text().toStdString(), item))
            items.push_back(item);
    }
    return ApplyStates(items, state);
}

// Works on the focused row even if other rows are selected, unlike SetDesignatorStates.
bool TFormFilterPNP::SetSelectedState(int32_t state) {
    DesignatorItem item;
    if (!ParseDesignatorItem(FocusedItemText(), item))
        return false;
    return ApplyStates({item}, state);
}

bool TFormFilterPNP::SetItemState(const std::string& itemText, int32_t state) {
    DesignatorItem item;
    return ParseDesignatorItem(itemText, item) && ApplyStates({item}, state);
}

bool TFormFilterPNP::ApplyStates(const std::vector<DesignatorItem>& items, int32_t state) {
    bool changed = false;
    for (const DesignatorItem& item : items)
        changed = SetItemMountState(item, state) || changed;
    RefreshStates();
    // The display is refreshed in any case, but the owner is told only of a real change.
    if (changed && onStatesChanged)
        onStatesChanged();
    return changed;
}

std::vector<std::string> TFormFilterPNP::RunItemTexts(bool focusedOnly) const {
    const QListWidget* list = ui->ListBoxDesignator;
    const int focused = list->currentRow();
    std::vector<std::string> items;
    if (focused < 0)
        return items;
    // The focused item is taken whatever its state, while later rows must be plainly not mounted.
    // With row 1 focused, row 2 mounted and rows 3 and 4 not mounted, the result is rows 1, 3 and
    // 4.
    items.push_back(list->item(focused)->text().toStdString());
    for (int i = focused + 1; !focusedOnly && i < list->count(); ++i)
        if (StateOfItem(i) == kMountNotMounted)
            items.push_back(list->item(i)->text().toStdString());
    return items;
}

// Searches below the focused row only and does not wrap round. It reads the cached states, so a
// state just set must have gone through ApplyStates first.
bool TFormFilterPNP::SelectNextNotMounted() {
    QListWidget* list = ui->ListBoxDesignator;
    const int focused = list->currentRow();
    if (focused >= 0 && focused < list->count() - 1) {
        list->clearSelection();
        for (int i = focused + 1; i < list->count(); ++i) {
            if (StateOfItem(i) == kMountNotMounted) {
                // Moving the focus fires the selection handler, which loads the component of the
                // new row.
                list->setCurrentRow(i);
                list->item(i)->setSelected(true);
                return true;
            }
        }
    }
    // Reached when nothing is focused, the last row is focused or no later row is left to mount.
    // Clearing the focus too leaves no designator for a run to start from.
    list->clearSelection();
    list->setCurrentRow(-1);
    return false;
}

bool TFormFilterPNP::FindDesignator(const QString& typed) {
    // Only the first 30 characters count, in upper case, so "r12" finds "R12". Empty input finds
    // nothing.
    const std::string text = typed.left(30).toUpper().toStdString();
    if (text.empty())
        return false;
    const auto upper = [](std::string s) {
        for (char& c : s)
            c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        return s;
    };
    size_t found = groups_.records.size();
    for (size_t j = 0; j < groups_.records.size() && found == groups_.records.size(); ++j)
        if (upper(groups_.records[j].designator) == text)
            found = j;
    if (found == groups_.records.size())
        return false;
    int group = 0;
    // The last group starting at or before the record holds it, which needs the starts in
    // ascending order. With starts 0, 5 and 9, record 6 belongs to group 1.
    for (size_t g = 0; g < groups_.groupStarts.size(); ++g)
        if (size_t(groups_.groupStarts[g]) <= found)
            group = int(g);
    // A change of group fires ListBoxCommentFootPrintClick, which refills the designator list
    // before the loop below searches it. If the group was already current, its designators are
    // already listed.
    ui->ListBoxCommentFootPrint->setCurrentItem(ui->ListBoxCommentFootPrint->topLevelItem(group));
    for (int i = 0; i < ui->ListBoxDesignator->count(); ++i) {
        DesignatorItem item;
        if (ParseDesignatorItem(ui->ListBoxDesignator->item(i)->text().toStdString(), item) &&
            upper(item.designator) == text) {
            ui->ListBoxDesignator->clearSelection();
            ui->ListBoxDesignator->setCurrentRow(i);
            ui->ListBoxDesignator->item(i)->setSelected(true);
            return true;
        }
    }
    return false;
}

void TFormFilterPNP::ComboBoxDesignatorChange() {
    FindDesignator(ui->ComboBoxDesignator->currentText());
}

void TFormFilterPNP::TntCheckBoxShowCommentClick() {
    ShowPnpComments = ui->TntCheckBoxShowComment->isChecked();
}

void TFormFilterPNP::TntCheckBoxShowFootprintClick() {
    ShowPnpFootprints = ui->TntCheckBoxShowFootprint->isChecked();
}

void TFormFilterPNP::Timer1Timer() {
    const bool operation = IsMachineOperationActive();
    // Disables the whole panel while an operation is active, and enables it again at the first
    // tick after it ends.
    setEnabled(!operation);
    // Every control of the panel says why it waits: a placing run's designator and group are the
    // run's until it ends.
    const QString why =
        !operation ? QString()
        : IsAnyPnpRunActive()
            ? QStringLiteral("a placing run is on: its group and designator stay until it ends")
            : QStringLiteral("the machine is busy: wait until it stands");
    // The search goes through nested widgets too. When the machine is idle the reason passed on is
    // empty.
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr ||
            qobject_cast<QAbstractItemView*>(w) != nullptr)
            ShowGreyReason(*w, why);
}

void TFormFilterPNP::FollowTicksOf(QTimer* ownerTimer, int everyTicks) {
    Timer1->stop();
    // The tick count lives inside the lambda. With this as context, Qt drops the connection when
    // the panel is destroyed. Each call adds another connection, so one call per panel is enough.
    connect(ownerTimer, &QTimer::timeout, this, [this, everyTicks, ticks = 0]() mutable {
        if (++ticks >= everyTicks) {
            ticks = 0;
            Timer1Timer();
        }
    });
}

void TFormFilterPNP::ShowDesignatorMenu(const QPoint& at) {
    QMenu menu(this);
    menu.setToolTipsVisible(true);
    const int32_t state = StateOfItem(ui->ListBoxDesignator->currentRow());
    // The range test relies on not mounted, mounted and disabled being consecutive values. An
    // unfocused list gives kMountUnknown and leaves the commands grey.
    const bool usable =
        ui->ListBoxDesignator->currentRow() >= 0 && state >= kMountNotMounted && state <= kMountDisabled;
    for (const StateCommand& i : kStateCommands) {
        QAction* a = menu.addAction(QString::fromLatin1(i.text));
        a->setObjectName(QString::fromLatin1(i.designatorName));
        a->setEnabled(usable);
        ShowGreyReason(*a, usable ? QString() : QStringLiteral("no designator of the list chosen"));
        a->setCheckable(true);
        // The check mark shows the focused designator's state, while the command changes all
        // selected ones.
        a->setChecked(usable && state == i.state);
        connect(a, &QAction::triggered, this, [this, s = i.state] { SetDesignatorStates(s); });
    }
    menu.exec(ui->ListBoxDesignator->viewport()->mapToGlobal(at));
}

void TFormFilterPNP::ShowFootprintMenu(const QPoint& at) {
    QMenu menu(this);
    menu.setToolTipsVisible(true);
    const bool group = ui->ListBoxCommentFootPrint->currentItem() != nullptr;
    for (const StateCommand& i : kStateCommands) {
        QAction* a = menu.addAction(QString::fromLatin1(i.text));
        a->setObjectName(QString::fromLatin1(i.groupName));
        a->setEnabled(group);
        ShowGreyReason(*a, group ? QString() : QStringLiteral("no group chosen"));
        connect(a, &QAction::triggered, this, [this, s = i.state] {
            // The list holds the current group's designators, so selecting all of them applies the
            // state to the whole group. The selection is cleared afterwards so that no later
            // command acts on it.
            ui->ListBoxDesignator->selectAll();
            SetDesignatorStates(s);
            ui->ListBoxDesignator->clearSelection();
        });
    }
    menu.exec(ui->ListBoxCommentFootPrint->viewport()->mapToGlobal(at));
}
