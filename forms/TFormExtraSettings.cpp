/*
 * Builds a dialog by hand that edits the number format of an aperture record and gives it back
 * only on OK. The record is copied in, UpdateControls() turns its fields into control states, and
 * FormClose() turns the controls back into fields. All closing goes through done(), which calls
 * FormClose(), and the accepted flag decides there whether anything is read. The flag must
 * therefore be set before the dialog is accepted or rejected.
 */
#include "forms/TFormExtraSettings.h"

#include "base/ui/DialogButton.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TFormExtraSettings::TFormExtraSettings(QWidget* owner, const ApertureFormatRecord& format) : QDialog(owner) {
    setObjectName(QStringLiteral("TFormExtraSettings"));
    setWindowTitle(QStringLiteral("Extra Settings (274-D)"));
    auto* grid = new QGridLayout(this);
    QFont bold = font();
    bold.setBold(true);
    // Adds the button to the layout of its box, so the box must come from group(), which sets one.
    // Radio buttons with the same parent exclude each other by default, which is why Units and
    // Type need no button group.
    const auto radio = [&](QGroupBox* box, const char* name, const char* text) {
        auto* b = new QRadioButton(QLatin1String(text), box);
        b->setObjectName(QLatin1String(name));
        b->setFont(bold);
        box->layout()->addWidget(b);
        return b;
    };
    const auto group = [&](const char* title, int row, int column) {
        auto* box = new QGroupBox(QLatin1String(title), this);
        box->setLayout(new QVBoxLayout);
        grid->addWidget(box, row, column);
        return box;
    };
    QGroupBox* units = group("Units", 0, 0);
    TntRadioButtonUnitsInch = radio(units, "TntRadioButtonUnitsInch", "English [INCH]");
    TntRadioButtonUnitsMetric = radio(units, "TntRadioButtonUnitsMetric", "Metric [MM]");
    QGroupBox* type = group("Type", 0, 1);
    TntRadioButtonTypeAbs = radio(type, "TntRadioButtonTypeAbs", "Absolute");
    TntRadioButtonTypeInc = radio(type, "TntRadioButtonTypeInc", "Incremental");
    auto* digits = new QGroupBox(QStringLiteral("Digits"), this);
    auto* dl = new QGridLayout(digits);
    dl->addWidget(new QLabel(QStringLiteral("Integer:"), digits), 0, 0);
    dl->addWidget(new QLabel(QStringLiteral("Decimal:"), digits), 1, 0);
    ComboBoxDigitsInt = new QComboBox(digits);
    ComboBoxDigitsInt->setObjectName(QStringLiteral("ComboBoxDigitsInt"));
    // This list starts at 1, so the index of an entry is its digit count less one. The decimal
    // list below starts at 0, where index and count are equal.
    for (int i = 1; i <= 5; ++i)
        ComboBoxDigitsInt->addItem(QString::number(i));
    ComboBoxDigitsDec = new QComboBox(digits);
    ComboBoxDigitsDec->setObjectName(QStringLiteral("ComboBoxDigitsDec"));
    for (int i = 0; i <= 6; ++i)
        ComboBoxDigitsDec->addItem(QString::number(i));
    dl->addWidget(ComboBoxDigitsInt, 0, 1);
    dl->addWidget(ComboBoxDigitsDec, 1, 1);
    grid->addWidget(digits, 1, 0);
    QGroupBox* zeros = group("Zero suppression", 1, 1);
    // The zero buttons are exclusive among themselves, and none may be checked.
    auto* zeroGroup = new QButtonGroup(this);
    TntRadioButtonLZ = radio(zeros, "TntRadioButtonLZ", "Leading Zero");
    TntRadioButtonTZ = radio(zeros, "TntRadioButtonTZ", "Trailing Zero");
    TntRadioButtonNZ = radio(zeros, "TntRadioButtonNZ", "None");
    for (QRadioButton* b : {TntRadioButtonLZ, TntRadioButtonTZ, TntRadioButtonNZ})
        zeroGroup->addButton(b);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    SpeedButtonOK = MakeDialogButton(this, "SpeedButtonOK", "OK", buttons);
    SpeedButtonCANCEL = MakeDialogButton(this, "SpeedButtonCANCEL", "Cancel", buttons);
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(SpeedButtonOK, &QToolButton::clicked, this, &TFormExtraSettings::SpeedButtonOKClick);
    connect(SpeedButtonCANCEL, &QToolButton::clicked, this, &TFormExtraSettings::SpeedButtonCANCELClick);
    TranslateForm(this);
    ApplyFormAppearance(this);

    // The parameter hides the member of the same name, hence this->. The clamp turns 7 integer
    // digits into 5, while 0 stays 0 and has no entry in the list.
    this->format = format;
    this->format.integerDigits = std::clamp(format.integerDigits, 0, 5);
    this->format.decimalDigits = std::clamp(format.decimalDigits, 0, 6);
    UpdateControls();
}

void TFormExtraSettings::UpdateControls() {
    TntRadioButtonUnitsInch->setChecked(format.inch);
    // Set as the opposite of the first button, so exactly one of the pair ends up checked.
    TntRadioButtonUnitsMetric->setChecked(!TntRadioButtonUnitsInch->isChecked());
    TntRadioButtonTypeAbs->setChecked(format.absolute);
    TntRadioButtonTypeInc->setChecked(!TntRadioButtonTypeAbs->isChecked());
    QButtonGroup* zeros = TntRadioButtonLZ->group();
    // An exclusive group does not let its checked button be unchecked directly. With the rule
    // lifted for a moment, a code other than L, T or D can clear all three.
    zeros->setExclusive(false);
    TntRadioButtonLZ->setChecked(format.zeroOmission == 'L');
    TntRadioButtonTZ->setChecked(format.zeroOmission == 'T');
    TntRadioButtonNZ->setChecked(format.zeroOmission == 'D');
    zeros->setExclusive(true);
    // An index outside a list selects nothing.
    ComboBoxDigitsInt->setCurrentIndex(
        format.integerDigits - 1 < ComboBoxDigitsInt->count() ? format.integerDigits - 1 : -1);
    // The digit count is itself the index: 4 selects the entry "4", while 7 is past the last entry
    // and gives -1. For the integer list above, 3 digits select index 2 and 0 digits give -1.
    ComboBoxDigitsDec->setCurrentIndex(
        format.decimalDigits < ComboBoxDigitsDec->count() ? format.decimalDigits : -1);
}

void TFormExtraSettings::SpeedButtonOKClick() {
    // Must come before accept(), which runs done() and so FormClose(), where the flag is read.
    accepted = true;
    accept();
}

void TFormExtraSettings::SpeedButtonCANCELClick() {
    accepted = false;
    reject();
}

// The shared exit of accept() and reject(), which Escape and the window's close button also reach.
// The controls are read before the base class ends the dialog.
void TFormExtraSettings::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TFormExtraSettings::FormClose() {
    // Without OK the fields stay as they were, whatever the controls show.
    if (!accepted)
        return;
    format.inch = TntRadioButtonUnitsInch->isChecked();
    format.absolute = TntRadioButtonTypeAbs->isChecked();
    // With nothing selected the text is empty and toInt() gives 0, so a count of 0 integer digits
    // survives an OK unchanged.
    format.integerDigits = ComboBoxDigitsInt->currentText().toInt();
    format.decimalDigits = ComboBoxDigitsDec->currentText().toInt();
    // When none of the three is checked, zeroOmission keeps the value it had.
    if (TntRadioButtonLZ->isChecked())
        format.zeroOmission = 'L';
    else if (TntRadioButtonTZ->isChecked())
        format.zeroOmission = 'T';
    else if (TntRadioButtonNZ->isChecked())
        format.zeroOmission = 'D';
}

bool EditRs274dFormat(QWidget* owner, ApertureFormatRecord& format) {
    TFormExtraSettings form(owner, format);
    // The values in use are shown as they are, past the constructor's clamps.
    form.format = format;
    form.UpdateControls();
    form.exec();
    if (!form.accepted)
        return false;
    // The whole record is copied back, and the fields the dialog does not edit return as they came
    // because form.format was filled from the same record.
    format = form.format;
    return true;
}
