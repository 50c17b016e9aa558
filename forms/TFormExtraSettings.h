#pragma once
// "Extra Settings (274-D)": the number format an RS-274-D Gerber file does not carry (units,
// absolute or incremental, integer and decimal digits, zero suppression). It edits those five
// fields of its copy of the format only; the caller reads them back when the dialog was accepted.
#include "formats/ApertureList.h"

#include <QDialog>

class QComboBox;
class QRadioButton;
class QToolButton;

class TFormExtraSettings : public QDialog {
    Q_OBJECT
public:
    // Copies the format, the digits clamped to 0..5 and 0..6.
    TFormExtraSettings(QWidget* owner, const ApertureFormatRecord& format);

    // The controls from the fields; the caller may set the fields (unclamped) and call it again.
    virtual void UpdateControls();

    ApertureFormatRecord format; // the five fields edited; the rest passes through
    bool accepted = false;

    QRadioButton *TntRadioButtonUnitsInch, *TntRadioButtonUnitsMetric, *TntRadioButtonTypeAbs,
        *TntRadioButtonTypeInc, *TntRadioButtonLZ, *TntRadioButtonTZ, *TntRadioButtonNZ;
    QComboBox *ComboBoxDigitsInt, *ComboBoxDigitsDec;
    QToolButton *SpeedButtonOK, *SpeedButtonCANCEL;

public slots:
    void SpeedButtonOKClick();
    void SpeedButtonCANCELClick();

protected:
    void done(int result) override;

private:
    void FormClose();
};

// Shows the dialog for the format; on OK the five fields go back into it. True when accepted.
bool EditRs274dFormat(QWidget* owner, ApertureFormatRecord& format);
