/*
 * Edits a marker list that it holds by reference, so additions, deletions and visibility checks
 * reach the list at once. Rows of the list widget match the indexes of list_.Items(), and Fill
 * rebuilds them after an add or a delete. Picking a row copies that marker into the edits, ready
 * to be changed and added again. changes_ counts the successful edits, and done saves the list if
 * there were any.
 */
#include "mainwindow/TFormMarkers.h"

#include "ui_TFormMarkers.h"

#include <QColor>
#include <QListWidgetItem>

#include <utility>

namespace {

// Colours offered, as 0x00BBGGRR values with their names.
const std::pair<const char*, int32_t> kColours[] = {
    {"Gray", 0x808080}, {"Yellow", 0x00FFFF}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},
    {"Blue", 0xFF0000}, {"Aqua", 0xFFFF00},   {"Fuchsia", 0xFF00FF}, {"White", 0xFFFFFF},
};

// The lowest byte is red, unlike QRgb: 0x0000FF gives QColor(255, 0, 0).
QColor ToQColor(int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

} // namespace

TFormMarkers::TFormMarkers(QWidget* owner, MarkerList& list, bool millimetres, double centralLineY)
    : QDialog(owner), ui(std::make_unique<Ui::TFormMarkers>()), list_(list), mm_(millimetres),
      centralLineY_(centralLineY) {
    ui->setupUi(this);
    ui->ComboBoxType->addItems({QStringLiteral("reg.  pin"), QStringLiteral("thumbtack")});
    // No type is chosen at first, which keeps Add disabled; Add would take index -1 for a
    // thumbtack.
    ui->ComboBoxType->setCurrentIndex(-1);
    for (const auto& [name, value] : kColours) {
        ui->ColorBoxColor->addItem(QString::fromLatin1(name), value);
        ui->ColorBoxColor->setItemData(ui->ColorBoxColor->count() - 1, ToQColor(value), Qt::DecorationRole);
    }
    ui->LabelX->setText(mm_ ? QStringLiteral("X[mm]:") : QStringLiteral("X[in]:"));
    ui->LabelY->setText(mm_ ? QStringLiteral("Y[mm]:") : QStringLiteral("Y[in]:"));
    // The central line is in inches and Unit takes ten-thousandths: 1.5 becomes 15000 and shows as
    // 1.5000, or 38.1000 in mm.
    ui->EditY->setText(Unit(centralLineY_ * 10000));
    Fill();
    connect(ui->TntSpeedButtonAdd, &QToolButton::clicked, this, &TFormMarkers::TntSpeedButtonAddClick);
    connect(ui->TntSpeedButtonDel, &QToolButton::clicked, this, &TFormMarkers::TntSpeedButtonDelClick);
    connect(ui->CheckListBoxMarkers, &QListWidget::currentRowChanged, this,
            &TFormMarkers::CheckListBoxMarkersClick);
    connect(ui->CheckListBoxMarkers, &QListWidget::itemChanged, this,
            &TFormMarkers::CheckListBoxMarkersClickCheck);
    // activated fires only on a user's choice, so showing a picked marker's type does not
    // overwrite its Y; currentIndexChanged below covers both cases.
    connect(ui->ComboBoxType, &QComboBox::activated, this, &TFormMarkers::ComboBoxTypeClick);
    connect(ui->ComboBoxType, &QComboBox::currentIndexChanged, this, &TFormMarkers::UpdateButtons);
    UpdateButtons();
}

TFormMarkers::~TFormMarkers() = default;

QString TFormMarkers::Unit(double tenThousandths) const {
    const double inch = tenThousandths / 10000.0;
    return QString::asprintf("%.4f", mm_ ? inch * 25.4 : inch);
}

void TFormMarkers::Fill() {
    // Setting flags on an item already in the list emits itemChanged before its check is set;
    // unmuted, the handler would read it as unchecked and hide the marker.
    filling_ = true;
    ui->CheckListBoxMarkers->clear();
    for (const MarkerRecord& m : list_.Items()) {
        auto* item =
            new QListWidgetItem(QString::fromStdString(MarkerLineText(m, mm_)), ui->CheckListBoxMarkers);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m.visible ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
}

void TFormMarkers::UpdateButtons() {
    ui->TntSpeedButtonAdd->setEnabled(ui->ComboBoxType->currentIndex() >= 0);
    ui->TntSpeedButtonDel->setEnabled(ui->CheckListBoxMarkers->currentRow() >= 0);
}

void TFormMarkers::TntSpeedButtonAddClick() {
    MarkerRecord m;
    m.x = MarkerUnits(ui->EditX->text().toDouble(), mm_);
    m.y = MarkerUnits(ui->EditY->text().toDouble(), mm_);
    // The box has no current colour after picking a marker whose colour is not among the eight;
    // gray is used then.
    m.color = ui->ColorBoxColor->currentIndex() >= 0 ? ui->ColorBoxColor->currentData().toInt() : 0x808080;
    m.type = ui->ComboBoxType->currentIndex() == 0 ? kRegistrationPin : kThumbtack;
    m.visible = 1;
    m.size = m.type == kRegistrationPin ? kPinSize : kThumbtackSize;
    const int index = list_.AddOrUpdate(m, true);
    if (index < 0) {
        return;
    }
    Fill();
    // This fires CheckListBoxMarkersClick, which shows the stored values in the edits.
    ui->CheckListBoxMarkers->setCurrentRow(index);
    ++changes_;
    UpdateButtons();
}

void TFormMarkers::TntSpeedButtonDelClick() {
    const int row = ui->CheckListBoxMarkers->currentRow();
    if (!list_.Remove(row, true)) {
        return;
    }
    Fill();
    ++changes_;
    UpdateButtons();
}

void TFormMarkers::CheckListBoxMarkersClick() {
    const int row = ui->CheckListBoxMarkers->currentRow();
    // Row is -1 when Fill clears the list.
    if (row >= 0 && row < static_cast<int>(list_.Items().size())) {
        const MarkerRecord& m = list_.Items()[static_cast<size_t>(row)];
        ui->EditX->setText(Unit(m.x));
        ui->EditY->setText(Unit(m.y));
        const int colour = ui->ColorBoxColor->findData(m.color);
        ui->ColorBoxColor->setCurrentIndex(colour);
        ui->ComboBoxType->setCurrentIndex(m.type == kRegistrationPin ? 0 : 1);
    }
    UpdateButtons();
}

void TFormMarkers::CheckListBoxMarkersClickCheck() {
    if (filling_) {
        return;
    }
    // The slot does not take the changed item, so every row is compared with the list.
    for (int i = 0; i < ui->CheckListBoxMarkers->count(); ++i) {
        const bool checked = ui->CheckListBoxMarkers->item(i)->checkState() == Qt::Checked;
        if (checked != (list_.Items()[static_cast<size_t>(i)].visible != 0)) {
            list_.SetVisible(i, checked, true);
            ++changes_;
        }
    }
}

void TFormMarkers::ComboBoxTypeClick() {
    if (ui->ComboBoxType->currentIndex() == 0) {
        ui->EditY->setText(Unit(centralLineY_ * 10000));
    }
    UpdateButtons();
}

// Accepting and rejecting both end here; clearing the counter after the save also makes
// ChangeCount return 0.
void TFormMarkers::done(int result) {
    if (changes_ > 0) {
        list_.Save(kDefaultMarkersFile);
        changes_ = 0;
    }
    QDialog::done(result);
}

bool ShowMarkersDialog(QWidget* owner, bool millimetres, double centralLineY) {
    TFormMarkers form(owner, Markers(), millimetres, centralLineY);
    form.exec();
    return true;
}
