/*
 * Dialog that edits Gerber import profiles, kept as one .CGIC file per profile in a folder. The
 * working copy is name_, patterns_ and format_: ShowProfile writes it into the widgets and
 * TakeProfile reads it back. Clicking a list entry loads its file into that copy and shows it;
 * Save goes the other way, from widgets to copy to file. The list is read from the folder again
 * after each save or delete, so it follows the disk. The controls must exist before ShowProfile or
 * ListProfiles runs, which is why the constructor calls them last.
 */
#include "viewer/FormGerberImportProfile.h"

#include "base/Text.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>
#include <initializer_list>

namespace {

// Ties an index of patterns_.slot to its edit field; slot also indexes slotEdits.
struct SlotField {
    int slot;
    const char* name;
    const char* label;
};
// Table order is the row order on the form, while the slot numbers are the storage order, so rows
// can move freely but slots can't be renumbered. Building, showing and taking all loop over this
// table; a slot without a row is neither shown nor changed by the form.
constexpr SlotField kFields[] = {
    {0, "EditTop", "Top:"},
    {1, "EditBottom", "Bottom:"},
    {2, "EditMechanical", "Mechanical:"},
    {3, "EditStencilTop", "Stencil Top:"},
    {4, "EditStencilBottom", "Stencil Bottom:"},
    {12, "EditSilkTop", "Silk Top:"},
    {13, "EditSilkBottom", "Silk Bottom:"},
    {14, "EditMaskTop", "Mask Top:"},
    {15, "EditMaskBottom", "Mask Bottom:"},
    {8, "EditInfo1", "Info1:"},
    {9, "EditInfo2", "Info2:"},
    {10, "EditInfo3", "Info3:"},
    {11, "EditInfo4", "Info4:"},
    {kProfileDrillSlot, "EditDrill", "Drill:"},
    {kProfilePnpSlot, "EditPnP", "Pick && Place:"},
};

// button points at the dialog's member pointer, so RadioBox can store the new button there.
struct RadioRow {
    QRadioButton** button;
    const char* name;
    const char* text;
};

// A titled box of radio buttons, one under another.
QGroupBox* RadioBox(QWidget* parent, const char* title, std::initializer_list<RadioRow> rows) {
    // Radio buttons exclude each other within one parent, so a box per group keeps the units
    // choice, for example, independent of the zero suppression choice.
    auto* box = new QGroupBox(title, parent);
    auto* column = new QVBoxLayout(box);
    for (const RadioRow& row : rows) {
        *row.button = new QRadioButton(row.text, box);
        (*row.button)->setObjectName(row.name);
        column->addWidget(*row.button);
    }
    return box;
}

} // namespace

// patterns and format may each be null, which leaves that part of the working copy at its
// defaults. What is given is copied, so the caller's objects are never changed.
TTntFormGerberImportProfile::TTntFormGerberImportProfile(QWidget* owner, std::string folder,
                                                         const ImportProfilePatterns* patterns,
                                                         const ImportNumberFormat* format)
    : QDialog(owner), folder_(std::move(folder)) {
    setObjectName("TTntFormGerberImportProfile");
    setWindowTitle("Gerber Import Profiles");
    resize(768, 400);
    if (patterns != nullptr)
        patterns_ = *patterns;
    if (format != nullptr)
        format_ = *format;

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Profiles", this));
    ListBoxProfiles = new QListWidget(this);
    ListBoxProfiles->setObjectName("ListBoxProfiles");
    left->addWidget(ListBoxProfiles, 1);

    auto* form = new QFormLayout;
    EditName = new QLineEdit(this);
    EditName->setObjectName("EditName");
    form->addRow("CAD Profile:", EditName);
    for (const SlotField& f : kFields) {
        auto* e = new QLineEdit(this);
        e->setObjectName(f.name);
        slotEdits[f.slot] = e;
        // The table writes the ampersand doubled, as mnemonic text needs it. A QLabel without a
        // buddy shows the text literally, and this addRow overload sets no buddy, so the pair is
        // reduced to one.
        auto* label = new QLabel(QString(f.label).replace("&&", "&"), this);
        form->addRow(label, e);
    }

    auto* settings = new QGroupBox("RS-274-D Settings", this);
    settings->setObjectName("TntGroupBox1");
    auto* sv = new QVBoxLayout(settings);
    auto* units = RadioBox(settings, "Units",
                           {{&inch_, "TntRadioButtonUnitsInch", "English [INCH]"},
                            {&metric_, "TntRadioButtonUnitsMetric", "Metric [MM]"}});
    auto* digits = new QGroupBox("Digits", settings);
    auto* dv = new QFormLayout(digits);
    digitsInt_ = new QComboBox(digits);
    digitsInt_->setObjectName("ComboBoxDigitsInt");
    // Counts start at 1 here, so index = digits - 1; the decimal box starts at 0 and its index
    // equals the digits. The presets are therefore 2 integer and 3 decimal digits, kept only where
    // ShowProfile finds a value out of range.
    for (int i = 1; i <= 5; ++i)
        digitsInt_->addItem(QString::number(i));
    digitsInt_->setCurrentIndex(1);
    digitsDec_ = new QComboBox(digits);
    digitsDec_->setObjectName("ComboBoxDigitsDec");
    for (int i = 0; i <= 6; ++i)
        digitsDec_->addItem(QString::number(i));
    digitsDec_->setCurrentIndex(3);
    dv->addRow("Integer:", digitsInt_);
    dv->addRow("Decimal:", digitsDec_);
    auto* type = RadioBox(settings, "Type",
                          {{&absolute_, "TntRadioButtonTypeAbs", "Absolute"},
                           {&incremental_, "TntRadioButtonTypeInc", "Incremental"}});
    auto* zero = RadioBox(settings, "Zero suppression",
                          {{&leading_, "TntRadioButtonLZ", "Leading Zero"},
                           {&trailing_, "TntRadioButtonTZ", "Trailing Zero"},
                           {&none_, "TntRadioButtonNZ", "None"}});
    for (QWidget* w : std::initializer_list<QWidget*>{units, digits, type, zero})
        sv->addWidget(w);

    auto* buttons = new QVBoxLayout;
    auto* save = new QPushButton("Save", this);
    save->setObjectName("TntSpeedButtonSave");
    auto* del = new QPushButton("Delete", this);
    del->setObjectName("TntSpeedButtonDelete");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("TntSpeedButtonClose");
    for (QWidget* w : std::initializer_list<QWidget*>{save, del, close})
        buttons->addWidget(w);
    buttons->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->addLayout(left, 2);
    row->addLayout(form, 4);
    row->addWidget(settings, 2);
    row->addLayout(buttons);

    // itemClicked comes only from the mouse, so the setCurrentRow calls after a save or delete
    // select a row without loading it over the fields.
    connect(ListBoxProfiles, &QListWidget::itemClicked, this, [this] { OpenSelected(); });
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(del, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    ShowProfile();
    ListProfiles({});
}

// Copies the working copy into the widgets, replacing unsaved edits. An auto-exclusive group won't
// let its checked button be unchecked, so exclusivity is switched off while the zero suppression
// buttons are cleared.
void TTntFormGerberImportProfile::ShowProfile() {
    EditName->setText(QString::fromStdString(name_));
    for (const SlotField& f : kFields) {
        slotEdits[f.slot]->setText(QString::fromStdString(patterns_.slot[f.slot]));
        // setText leaves the cursor at the end; moving it back shows the start of a long pattern.
        slotEdits[f.slot]->setCursorPosition(0);
    }
    (format_.inch ? inch_ : metric_)->setChecked(true);
    (format_.absolute ? absolute_ : incremental_)->setChecked(true);
    // A letter other than L, T or D leaves all three unchecked.
    for (QRadioButton* r : {leading_, trailing_, none_})
        r->setAutoExclusive(false), r->setChecked(false), r->setAutoExclusive(true);
    if (format_.zero == 'L')
        leading_->setChecked(true);
    else if (format_.zero == 'T')
        trailing_->setChecked(true);
    else if (format_.zero == 'D')
        none_->setChecked(true);
    // Out-of-range digits leave the box as it was, and the next TakeProfile then stores the number
    // shown. 3 integer digits select index 2.
    if (format_.integerDigits >= 1 && format_.integerDigits <= digitsInt_->count())
        digitsInt_->setCurrentIndex(format_.integerDigits - 1);
    if (format_.decimalDigits >= 0 && format_.decimalDigits <= digitsDec_->count() - 1)
        digitsDec_->setCurrentIndex(format_.decimalDigits);
}

// Reads the widgets into the working copy. The 258 limit counts UTF-8 bytes, not characters.
void TTntFormGerberImportProfile::TakeProfile() {
    name_ = EditName->text().toStdString().substr(0, 258);
    for (const SlotField& f : kFields)
        patterns_.slot[f.slot] = slotEdits[f.slot]->text().toStdString().substr(0, 258);
    format_.inch = inch_->isChecked();
    format_.absolute = absolute_->isChecked();
    format_.integerDigits = digitsInt_->currentText().toInt();
    format_.decimalDigits = digitsDec_->currentText().toInt();
    // With none of the three checked, format_.zero keeps its letter, so an unlisted one survives a
    // save.
    if (leading_->isChecked())
        format_.zero = 'L';
    if (trailing_->isChecked())
        format_.zero = 'T';
    if (none_->isChecked())
        format_.zero = 'D';
}

// Rebuilds the list from the folder and selects the named profile; an empty name selects nothing.
// Case is ignored because a file system that does so may keep a file's old spelling when it is
// overwritten.
void TTntFormGerberImportProfile::ListProfiles(const std::string& select) {
    ListBoxProfiles->clear();
    for (const std::string& n : ListImportProfiles(folder_))
        ListBoxProfiles->addItem(QString::fromStdString(n));
    if (!select.empty())
        for (int i = 0; i < ListBoxProfiles->count(); ++i)
            if (ListBoxProfiles->item(i)->text().compare(QString::fromStdString(select),
                                                         Qt::CaseInsensitive) == 0)
                ListBoxProfiles->setCurrentRow(i);
}

void TTntFormGerberImportProfile::OpenSelected() {
    const QListWidgetItem* item = ListBoxProfiles->currentItem();
    if (item == nullptr)
        return;
    name_ = item->text().toStdString().substr(0, 258);
    ReadImportProfile(folder_ + "/" + name_ + ".CGIC", patterns_, format_);
    ShowProfile();
}

// Returns false with a beep, writing nothing, when no usable name remains. The check follows
// MakeFileNameSafe because the cleaned name is the one used for the file and for finding the list
// entry.
bool TTntFormGerberImportProfile::Save() {
    TakeProfile();
    MakeFileNameSafe(name_);
    if (name_.empty()) {
        QApplication::beep();
        return false;
    }
    WriteImportProfile(folder_ + "/" + name_ + ".CGIC", patterns_, format_);
    ListProfiles(name_);
    return true;
}

// The fields keep the deleted profile's values, so Save can write it again.
void TTntFormGerberImportProfile::DeleteSelected() {
    const int row = ListBoxProfiles->currentRow();
    if (row < 0)
        return;
    // With an error code, remove doesn't throw; a file that couldn't be deleted reappears in the
    // list.
    std::error_code ec;
    std::filesystem::remove(folder_ + "/" + ListBoxProfiles->item(row)->text().toStdString() + ".CGIC", ec);
    ListProfiles({});
    // Selects the entry that moved into the gap, or the new last one: deleting row 2 of 3 leaves 2
    // entries, and min(2, 1) gives row 1.
    if (ListBoxProfiles->count() > 0)
        ListBoxProfiles->setCurrentRow(std::min(row, ListBoxProfiles->count() - 1));
}

// Runs the editor modally and returns 0 however it was closed. Edits reach the caller only through
// the saved profile files.
int ShowImportProfileEditor(QWidget* owner, const std::string& folder, const ImportProfilePatterns* patterns,
                            const ImportNumberFormat* format) {
    TTntFormGerberImportProfile editor(owner, folder, patterns, format);
    editor.exec();
    return 0;
}
