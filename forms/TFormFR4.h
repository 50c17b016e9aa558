#pragma once
// "Material TCLE & Temperature Settings ...": the board material's expansion coefficient and the
// project and real temperatures, checked against a plausible band. Closes by itself once the
// controller goes offline.
#include "machine/ui/MaterialThermal.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

class TFormFR4 : public QDialog {
    Q_OBJECT
public:
    TFormFR4(QWidget* owner, char temperatureUnit);
    ~TFormFR4() override;

    bool Changed() const { return changed_; }
    QComboBox* CoefficientBox() const { return ComboBoxMaterialCoef; }
    QComboBox* ProjectBox() const { return ComboBoxTemperatureProject; }
    QLineEdit* RealEdit() const { return EditRealTemperature; }
    QCheckBox* AutoBox() const { return TntCheckBoxAutoUpdateRealTemperature; }
    QToolButton* SetButton() const { return TntSpeedButtonOK; }
    const MaterialThermalModel& Model() const { return model_; }

public slots:
    void Validate();
    void TntSpeedButtonOKClick();
    void TntSpeedButtonDisableClick();
    void TntSpeedButtonCancelClick();
    void Timer1Timer();

private:
    MaterialThermalModel model_;
    bool muted_ = true;
    bool changed_ = false;
    QComboBox* ComboBoxMaterialCoef = nullptr;
    QComboBox* ComboBoxTemperatureProject = nullptr;
    QLineEdit* EditRealTemperature = nullptr;
    QCheckBox* TntCheckBoxAutoUpdateRealTemperature = nullptr;
    QToolButton* TntSpeedButtonOK = nullptr;
    QTimer* Timer1 = nullptr;
};

// Shows the dialog modally; after "Set" or "Disable" the re-home warning. Writes section "MTCE"
// in every case; true when "Set" or "Disable" ended it.
bool ShowMaterialThermalSettings(QWidget* owner, char temperatureUnit);
