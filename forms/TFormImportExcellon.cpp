/*
 * Runs the dialog in which a drill file's number format and tool rows are settled before the file
 * is read. model_ holds the state; the format controls are loaded from it and copied back just
 * before a unit switch, a search or the final read. Row edits take another path: a click lays the
 * editors over the row's cells, and a changed text goes through StoreEditor into the model and
 * back into the cell. selectedRow_ counts model rows, whose row 0 is the header, so it is one more
 * than the grid row. While loading_ is set, editor changes are not stored.
 */
#include "forms/TFormImportExcellon.h"

#include "base/Units.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/WindowHelpers.h"
#include "ui_TFormImportExcellon.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableWidget>

namespace {

// Copies by position, so the fields of DrillBoardBox must stay in the order of the extents array.
DrillBoardBox BoxOf(const double e[4]) {
    return {e[0], e[1], e[2], e[3]};
}

// Keeps the wait cursor up for a scope.
struct WaitCursor {
    // Qt stacks override cursors, so one push here needs exactly one restore in the destructor,
    // which also runs on an early return.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// The board box is passed as a pointer to a temporary that lives until the constructor of model_
// returns; a false boardBoxGiven or null extents passes null. The combo boxes are filled before
// their signals are connected, and the controls, texts and grid are loaded last, when the widgets
// are ready.
TFormImportExcellon::TFormImportExcellon(QWidget* owner, const std::string& fileName,
                                         const std::string& reportName, const ExcellonReader* initialReader,
                                         bool boardBoxGiven, const double extents[4], bool automatic)
    : QDialog(owner), ui(std::make_unique<Ui::TFormImportExcellon>()),
      model_(fileName, reportName, initialReader,
             boardBoxGiven && extents ? std::make_unique<DrillBoardBox>(BoxOf(extents)).get() : nullptr,
             automatic) {
    ui->setupUi(this);
    TranslateForm(this);
    ApplyFormAppearance(this);

    // The editors sit on the grid over the selected row's cells.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->TntSpeedButtonSelect), static_cast<QWidget*>(ui->ComboBoxDiameter),
          static_cast<QWidget*>(ui->ComboBoxType), static_cast<QWidget*>(ui->ComboBoxFrezenk),
          static_cast<QWidget*>(ui->EditComment), static_cast<QWidget*>(ui->EditZ)})
        w->setParent(ui->DrawGrid->viewport());
    ui->TntSpeedButtonSelect->move(-2 * ui->TntSpeedButtonSelect->width(), 0);
    ui->ComboBoxType->clear();
    for (const DrillTypeEntry& e : DrillTypeTable())
        ui->ComboBoxType->addItem(e.text);
    // Filled once, for the display units in force when the dialog is built; switching the file's
    // units does not refill it.
    for (const DrillDiameterEntry& e : DrillDiameterList(IsMetricDisplay()))
        ui->ComboBoxDiameter->addItem(QString::fromStdString(e.text));
    SetEditorVisibility(false, false);
    ui->TntSpeedButtonAutoDetect->setEnabled(model_.autoDetectEnabled());
    ui->TntSpeedButtonInfo2->setEnabled(model_.drillDefsEnabled());
    ui->TntGroupBoxCoordinates->setEnabled(false);
    ui->DrawGrid->verticalHeader()->hide();
    ui->DrawGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ui->DrawGrid->horizontalHeader()->setStretchLastSection(true);

    connect(ui->TntSpeedButtonOK, &QToolButton::clicked, this, &TFormImportExcellon::TntSpeedButtonOKClick);
    connect(ui->TntSpeedButtonAutoDetect, &QToolButton::clicked, this,
            &TFormImportExcellon::TntSpeedButtonAutoDetectClick);
    connect(ui->TntSpeedButtonInfo2, &QToolButton::clicked, this,
            &TFormImportExcellon::TntSpeedButtonInfo2Click);
    // The clicked signal comes from a click and not from setChecked, so ControlsFromModel can set
    // the unit buttons without starting these handlers.
    connect(ui->TntRadioButtonUnitsInch, &QRadioButton::clicked, this,
            &TFormImportExcellon::TntRadioButtonUnitsInchClick);
    connect(ui->TntRadioButtonUnitsMetric, &QRadioButton::clicked, this,
            &TFormImportExcellon::TntRadioButtonUnitsMetricClick);
    connect(ui->DrawGrid, &QTableWidget::cellClicked, this, &TFormImportExcellon::DrawGridClick);
    connect(ui->DrawGrid, &QTableWidget::cellDoubleClicked, this, &TFormImportExcellon::DrawGridDblClick);
    connect(ui->TntSpeedButtonSelect, &QToolButton::clicked, this,
            &TFormImportExcellon::TntSpeedButtonSelectClick);
    // The text signals from here on also fire when the code itself sets a text; StoreEditor uses
    // loading_ to ignore those.
    connect(ui->ComboBoxDiameter, &QComboBox::currentTextChanged, this,
            &TFormImportExcellon::ComboBoxDiameterChange);
    connect(ui->ComboBoxType, &QComboBox::currentTextChanged, this, &TFormImportExcellon::ComboBoxTypeChange);
    connect(ui->EditComment, &QLineEdit::textChanged, this, &TFormImportExcellon::EditCommentChange);
    connect(ui->EditZ, &QLineEdit::textChanged, this, &TFormImportExcellon::EditZChange);

    ControlsFromModel();
    FillTexts();
    FillGrid();
}

// Defined here because deleting the Ui object needs its complete class, which the header only
// declares.
TFormImportExcellon::~TFormImportExcellon() = default;

// The reverse of FormatFromControls. Both must map a field the same way, or loading the controls
// and reading them back would change the format.
void TFormImportExcellon::ControlsFromModel() {
    loading_ = true;
    const DrillImportFormat& f = model_.format;
    (f.inch ? ui->TntRadioButtonUnitsInch : ui->TntRadioButtonUnitsMetric)->setChecked(true);
    (f.absolute ? ui->TntRadioButtonTypeAbs : ui->TntRadioButtonTypeInc)->setChecked(true);
    // "Leading Zero" means leading zeros are written (trailing ones omitted).
    (f.zeroMode == 'T'   ? ui->TntRadioButtonLZ
     : f.zeroMode == 'L' ? ui->TntRadioButtonTZ
                         : ui->TntRadioButtonNZ)
        ->setChecked(true);
    // The list index is the digit count itself: 2 integer digits select index 2.
    ui->TntComboBoxDigitsInt->setCurrentIndex(f.integerDigits);
    ui->TntComboBoxDigitsDec->setCurrentIndex(f.decimalDigits);
    ui->TntCheckBoxMirrorX->setChecked(f.mirrorX);
    ui->TntCheckBoxMirrorY->setChecked(f.mirrorY);
    loading_ = false;
}

void TFormImportExcellon::FormatFromControls() {
    DrillImportFormat& f = model_.format;
    f.inch = ui->TntRadioButtonUnitsInch->isChecked();
    // Undoes the mapping of ControlsFromModel: the trailing zero button gives 'L', the leading
    // zero button 'T', and neither of them gives 0.
    f.zeroMode = ui->TntRadioButtonTZ->isChecked() ? 'L' : ui->TntRadioButtonLZ->isChecked() ? 'T' : 0;
    f.absolute = ui->TntRadioButtonTypeAbs->isChecked();
    // A combo box without a selection has index -1, which is stored as 0 digits.
    f.integerDigits = std::max(0, ui->TntComboBoxDigitsInt->currentIndex());
    f.decimalDigits = std::max(0, ui->TntComboBoxDigitsDec->currentIndex());
    f.mirrorX = ui->TntCheckBoxMirrorX->isChecked();
    f.mirrorY = ui->TntCheckBoxMirrorY->isChecked();
}

void TFormImportExcellon::FillTexts() {
    const int info = ui->TntPageControl1->indexOf(ui->TabSheetDrillInfoFile);
    ui->TntPageControl1->setTabVisible(info, model_.reportPageVisible);
    // With the report tab hidden, the drill page is made current so that the visible page belongs
    // to a visible tab.
    if (!model_.reportPageVisible)
        ui->TntPageControl1->setCurrentWidget(ui->TabSheetDrill);
    ui->MemoDrillFile->setPlainText(QString::fromStdString(model_.drillText));
    ui->MemoDrillInfoFile->setPlainText(QString::fromStdString(model_.reportText));
}

// Rebuilds the cells from the model. Its row 0 is the header, so 4 model rows give 3 grid rows and
// model row 3 lands in grid row 2. The editors are not moved or refilled here.
void TFormImportExcellon::FillGrid() {
    QTableWidget* grid = ui->DrawGrid;
    const int columns = model_.ColumnCount();
    grid->setColumnCount(columns);
    grid->setRowCount(std::max(0, model_.RowCount() - 1));
    QStringList headers;
    for (int c = 0; c < columns; ++c) {
        QString h = QString::fromStdString(model_.HeaderText(c, 0));
        const std::string second = model_.HeaderText(c, 1);
        if (!second.empty())
            h += "\n" + QString::fromStdString(second);
        headers << h;
    }
    grid->setHorizontalHeaderLabels(headers);
    for (int r = 1; r < model_.RowCount(); ++r)
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(model_.CellText(r, c)));
            if (c == 0)
                item->setBackground(palette().button());
            // The table owns its items and deletes the one replaced here, so repeated fills do not
            // leak.
            grid->setItem(r - 1, c, item);
        }
    grid->setColumnWidth(0, 48);
    grid->setColumnWidth(1, 110);
    grid->setColumnWidth(2, 110);
}

// Column 2 has two editors that must not show together: ComboBoxFrezenk for a row with a Z depth,
// ComboBoxType for the others. EditZ appears only with a Z depth.
void TFormImportExcellon::SetEditorVisibility(bool visible, bool zRow) {
    ui->ComboBoxDiameter->setVisible(visible);
    ui->EditComment->setVisible(visible);
    ui->TntSpeedButtonSelect->setVisible(visible);
    ui->ComboBoxType->setVisible(visible && !zRow);
    ui->ComboBoxFrezenk->setVisible(visible && zRow);
    ui->EditZ->setVisible(visible && zRow);
}

// Lays the editors over the selected row and loads its values into them. Row 0 (the header), -1
// (no selection) and rows past the end hide them instead.
void TFormImportExcellon::PlaceCellEditors() {
    const int row = selectedRow_;
    if (row < 1 || row >= model_.RowCount()) {
        SetEditorVisibility(false, false);
        return;
    }
    // Setting the texts below fires the change signals; without this flag StoreEditor would write
    // the loaded values straight back to the model.
    loading_ = true;
    const DrillTool& t = model_.Row(row);
    const bool zRow = t.zDepthPresent != 0;
    // The index in this array is the grid column the editor covers.
    QWidget* const editors[5] = {ui->TntSpeedButtonSelect, ui->ComboBoxDiameter,
                                 zRow ? static_cast<QWidget*>(ui->ComboBoxFrezenk) : ui->ComboBoxType,
                                 ui->EditComment, ui->EditZ};
    for (int c = 0; c < 5; ++c) {
        // The model may have fewer than five columns, and an editor beyond them has no cell to
        // cover.
        if (c >= model_.ColumnCount())
            break;
        QTableWidgetItem* item = ui->DrawGrid->item(row - 1, c);
        if (!item)
            continue;
        // visualItemRect answers in viewport coordinates, which fit because the editors are
        // children of the viewport. The inset takes 4 pixels off each dimension: a cell of 110 by
        // 30 gets an editor of 106 by 26.
        const QRect cell = ui->DrawGrid->visualItemRect(item).adjusted(2, 2, -2, -2);
        editors[c]->setGeometry(cell);
        editors[c]->raise();
    }
    ui->TntSpeedButtonSelect->setText(QString::fromStdString(model_.CellText(row, 0)));
    ui->ComboBoxDiameter->setEditText(QString::fromStdString(model_.DiameterText(row)));
    for (const DrillTypeEntry& e : DrillTypeTable())
        if (e.kind == t.toolKind)
            ui->ComboBoxType->setCurrentText(e.text);
    ui->EditComment->setText(QString::fromStdString(model_.CellText(row, 3)));
    ui->EditZ->setText(zRow ? QString::asprintf("%.4f", t.zDepth) : QString());
    loading_ = false;
    SetEditorVisibility(true, zRow);
    ui->DrawGrid->horizontalScrollBar()->setValue(0);
}

void TFormImportExcellon::DrawGridClick(int row, int /*column*/) {
    selectedRow_ = row + 1;
    PlaceCellEditors();
}

void TFormImportExcellon::DrawGridDblClick(int, int) {}

void TFormImportExcellon::TntSpeedButtonSelectClick() {
    PlaceCellEditors();
}

void TFormImportExcellon::TntRadioButtonUnitsInchClick() {
    // The units must reach the model before the grid and the editors are filled from it again.
    FormatFromControls();
    FillGrid();
    PlaceCellEditors();
}

void TFormImportExcellon::TntRadioButtonUnitsMetricClick() {
    // The shared handler looks at which unit button is checked, so it serves both directions.
    TntRadioButtonUnitsInchClick();
}

// Does nothing while the code fills the editors or when no row is selected. The store argument is
// the model's setter for the edited column.
void TFormImportExcellon::StoreEditor(int column, const QString& text,
                                      void (ExcellonImportModel::*store)(int32_t, const std::string&)) {
    if (loading_ || selectedRow_ < 1)
        return;
    (model_.*store)(selectedRow_, text.toStdString());
    // The cell is read back from the model, so it shows what the model made of the text, not the
    // text as typed.
    if (auto* item = ui->DrawGrid->item(selectedRow_ - 1, column))
        item->setText(QString::fromStdString(model_.CellText(selectedRow_, column)));
}

void TFormImportExcellon::ComboBoxDiameterChange() {
    StoreEditor(1, ui->ComboBoxDiameter->currentText(), &ExcellonImportModel::SetRowDiameter);
}

void TFormImportExcellon::ComboBoxTypeChange() {
    StoreEditor(2, ui->ComboBoxType->currentText(), &ExcellonImportModel::SetRowType);
}

void TFormImportExcellon::EditCommentChange() {
    StoreEditor(3, ui->EditComment->text(), &ExcellonImportModel::SetRowComment);
}

void TFormImportExcellon::EditZChange() {
    StoreEditor(4, ui->EditZ->text(), &ExcellonImportModel::SetRowZ);
}

void TFormImportExcellon::TntSpeedButtonAutoDetectClick() {
    {
        WaitCursor wait;
        FormatFromControls();
        // When the search finds nothing, the grid and the selection stay as they are; the model
        // has already taken over the format from the controls.
        if (!model_.AutoDetect())
            return;
    }
    ControlsFromModel();
    FillGrid();
    // No row is selected after the refill, so StoreEditor ignores the hidden editors until a row
    // is clicked.
    selectedRow_ = -1;
    SetEditorVisibility(false, false);
}

void TFormImportExcellon::TntSpeedButtonOKClick() {
    {
        // The inner scope restores the cursor before done() closes the dialog. A result of 0
        // closes it as rejected.
        WaitCursor wait;
        FormatFromControls();
        model_.Confirm();
    }
    done(model_.result ? QDialog::Accepted : QDialog::Rejected);
}

void TFormImportExcellon::TntSpeedButtonInfo2Click() {
    if (model_.folder().empty())
        return;
    QString picked;
    // A set pickReport replaces the file dialog altogether; an empty answer counts as cancelled.
    if (pickReport) {
        picked = pickReport(QString::fromStdString(model_.folder()));
    } else {
        QFileDialog dialog(this, QString(), QString::fromStdString(model_.folder()), "All files (*.*)");
        dialog.setObjectName("OpenDialogInfo");
        dialog.setFileMode(QFileDialog::ExistingFile);
        ShowFileColumnsWhole(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            picked = dialog.selectedFiles().first();
    }
    if (picked.isEmpty())
        return;
    WaitCursor wait;
    model_.ReadReport(picked.toStdString());
    ui->TntPageControl1->setTabVisible(ui->TntPageControl1->indexOf(ui->TabSheetDrillInfoFile), true);
    ui->MemoDrillInfoFile->setPlainText(QString::fromStdString(model_.reportText));
    ui->TntPageControl1->setCurrentWidget(ui->TabSheetDrillInfoFile);
    FillGrid();
}

void TFormImportExcellon::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Queued, so the import starts from the event loop after the show event has returned, and not
    // in the middle of showing the dialog.
    if (model_.automatic())
        QMetaObject::invokeMethod(this, &TFormImportExcellon::RunAutoImport, Qt::QueuedConnection);
}

void TFormImportExcellon::RunAutoImport() {
    // Paints at once, because the work below keeps the event loop from painting.
    repaint();
    // Without a reader, or with an unfinished one, the dialog stays open for the user to settle
    // the format by hand.
    if (!model_.automatic() || !model_.reader() || model_.reader()->unfinished)
        return;
    {
        WaitCursor wait;
        FormatFromControls();
        // Confirm follows whatever the search returns, with the format the model then holds.
        model_.AutoDetect();
        ControlsFromModel();
        FillGrid();
        model_.Confirm();
    }
    done(model_.result ? QDialog::Accepted : QDialog::Rejected);
}
