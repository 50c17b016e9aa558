/*
 * Builds a dialog for a material's expansion coefficient and two temperatures, and puts the result
 * into the global MaterialThermalSettings. The model supplies the texts and holds a working
 * record; edits are checked by Validate(), which switches the Set button, and the global is
 * assigned only by Set or Disable. A timer rejects the dialog when the controller goes offline.
 * The function at the end runs it modally, tells the user to re-home after a change and then saves
 * the settings.
 */
#include "forms/TFormFR4.h"

#include "base/Language.h"
#include "base/ui/DialogButton.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "machine/link/ControllerLink.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TFormFR4::TFormFR4(QWidget* owner, char temperatureUnit) : QDialog(owner), model_(temperatureUnit) {
    setObjectName(QStringLiteral("TFormFR4"));
    setWindowTitle(QStringLiteral("Material TCLE & Temperature Settings ..."));
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    auto* v = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto addLabel = [&](const char* name, const std::string& text, int row) {
        auto* l = new QLabel(QString::fromStdString(text), this);
        l->setObjectName(QLatin1String(name));
        grid->addWidget(l, row, 0);
    };
    addLabel("TntLabelMaterialCoef", model_.CoefficientLabel(), 0);
    addLabel("TntLabelTemperatureProject", model_.ProjectLabel(), 1);
    addLabel("TntLabelRealTemperature", model_.RealLabel(), 2);
    ComboBoxMaterialCoef = new QComboBox(this);
    ComboBoxMaterialCoef->setObjectName(QStringLiteral("ComboBoxMaterialCoef"));
    ComboBoxMaterialCoef->setEditable(true);
    ComboBoxMaterialCoef->setMinimumWidth(230);
    ComboBoxMaterialCoef->setMaxVisibleItems(27);
    for (const std::string& item : model_.CoefficientItems())
        ComboBoxMaterialCoef->addItem(QString::fromStdString(item));
    ComboBoxTemperatureProject = new QComboBox(this);
    ComboBoxTemperatureProject->setObjectName(QStringLiteral("ComboBoxTemperatureProject"));
    ComboBoxTemperatureProject->setEditable(true);
    for (const std::string& item : model_.ProjectItems())
        ComboBoxTemperatureProject->addItem(QString::fromStdString(item));
    EditRealTemperature = new QLineEdit(this);
    EditRealTemperature->setObjectName(QStringLiteral("EditRealTemperature"));
    TntCheckBoxAutoUpdateRealTemperature = new QCheckBox(QStringLiteral("Auto"), this);
    TntCheckBoxAutoUpdateRealTemperature->setObjectName(
        QStringLiteral("TntCheckBoxAutoUpdateRealTemperature"));
    grid->addWidget(ComboBoxMaterialCoef, 0, 1, 1, 2);
    grid->addWidget(ComboBoxTemperatureProject, 1, 1);
    grid->addWidget(EditRealTemperature, 2, 1);
    grid->addWidget(TntCheckBoxAutoUpdateRealTemperature, 2, 2);
    v->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto button = [&](const char* name, const char* text) {
        return MakeDialogButton(this, name, text, buttons, 30);
    };
    // This button is kept as a member because Validate() switches it later; the other two need
    // only their connections.
    TntSpeedButtonOK = button("TntSpeedButtonOK", "Set");
    QToolButton* disable = button("TntSpeedButtonDisable", "Disable");
    QToolButton* cancel = button("TntSpeedButtonCancel", "Cancel");
    v->addLayout(buttons);
    TranslateForm(this);
    ApplyFormAppearance(this);

    EditRealTemperature->setText(QString::fromStdString(model_.TemperatureText(model_.work.RealTemperature)));
    // Adding items to an editable combo box puts the first one into its edit field, so the current
    // values are written after the lists are filled.
    ComboBoxTemperatureProject->setEditText(
        QString::fromStdString(model_.TemperatureText(model_.work.ProjectTemperature)));
    ComboBoxMaterialCoef->setEditText(QString::fromStdString(model_.CoefficientText()));
    // Bit 0 of Options is the automatic flag: 3 checks the box and 2 does not.
    TntCheckBoxAutoUpdateRealTemperature->setChecked(model_.work.Options & 1);
    connect(ComboBoxMaterialCoef, &QComboBox::editTextChanged, this, &TFormFR4::Validate);
    connect(ComboBoxTemperatureProject, &QComboBox::editTextChanged, this, &TFormFR4::Validate);
    connect(EditRealTemperature, &QLineEdit::textChanged, this, &TFormFR4::Validate);
    connect(TntCheckBoxAutoUpdateRealTemperature, &QCheckBox::toggled, this, [this](bool on) {
        // The model is told first, so that the temperature read next is the one it holds after the
        // switch. Turning the box off leaves the shown text alone. A text that differs fires
        // textChanged and so is validated.
        model_.SetAuto(on);
        if (on)
            EditRealTemperature->setText(
                QString::fromStdString(model_.TemperatureText(model_.work.RealTemperature)));
    });
    connect(TntSpeedButtonOK, &QToolButton::clicked, this, &TFormFR4::TntSpeedButtonOKClick);
    connect(disable, &QToolButton::clicked, this, &TFormFR4::TntSpeedButtonDisableClick);
    connect(cancel, &QToolButton::clicked, this, &TFormFR4::TntSpeedButtonCancelClick);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TFormFR4::Timer1Timer);
    Timer1->start();
    // Validate() returns at once while muted_ is set, so the flag is cleared before the first
    // check, which gives the Set button its starting state.
    muted_ = false;
    Validate();
}

TFormFR4::~TFormFR4() = default;

void TFormFR4::Validate() {
    if (muted_)
        return;
    // Both combo boxes are editable, so currentText() gives whatever stands in the field, typed or
    // picked. The three texts are judged together, and one verdict covers them all.
    TntSpeedButtonOK->setEnabled(model_.Validate(ComboBoxMaterialCoef->currentText().toStdString(),
                                                 ComboBoxTemperatureProject->currentText().toStdString(),
                                                 EditRealTemperature->text().toStdString()));
}

void TFormFR4::TntSpeedButtonOKClick() {
    // The copy replaces the whole global record, Enabled included, so the flag has to be set after
    // it.
    MaterialThermalSettings = model_.work;
    MaterialThermalSettings.Enabled = 1;
    changed_ = true;
    accept();
}

void TFormFR4::TntSpeedButtonDisableClick() {
    // Disabling still stores the working values and clears just the flag. It counts as a change,
    // so the re-home message appears here too.
    MaterialThermalSettings = model_.work;
    MaterialThermalSettings.Enabled = 0;
    changed_ = true;
    accept();
}

void TFormFR4::TntSpeedButtonCancelClick() {
    // The global record is not assigned on this path, and a false changed_ keeps the re-home
    // message away.
    changed_ = false;
    reject();
}

void TFormFR4::Timer1Timer() {
    // Checked once a second. This ends the dialog without storing the working record, and changed_
    // is left as it is.
    if (IsControllerOffline())
        reject();
}

bool ShowMaterialThermalSettings(QWidget* owner, char temperatureUnit) {
    bool changed = false;
    {
        // The inner block ends the form's life before the settings are saved, so the result is
        // copied out first. The message box is shown while the form still exists.
        TFormFR4 form(owner, temperatureUnit);
        form.exec();
        changed = form.Changed();
        if (changed)
            platform::ShowMessageBox(TranslateText("[S257]", "You need to re-home the machine!"),
                                     "VkPNP -> Warning!", platform::MsgButtons::Ok,
                                     platform::MsgIcon::Information);
    }
    // Runs however the dialog ended. After Cancel or a lost controller it saves a record that the
    // handlers here have not assigned.
    SaveMaterialThermalSettings();
    return changed;
}
