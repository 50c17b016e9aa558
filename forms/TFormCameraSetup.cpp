/*
 * Edits the top camera's offset, resolution and aspect factor, passing each change to the model at
 * once so that the camera view follows. The edit fields are the centre of the flow: typing, the
 * aspect buttons and auto calibration all end in a textChanged handler, which hands the text to
 * the model and redraws the spindle marker. Jogging goes to the model first and then rewrites the
 * offset fields. Save passes the texts to the model for writing, while the Cancel button asks the
 * model to undo.
 */
#include "forms/TFormCameraSetup.h"

#include "ui_TFormCameraSetup.h"

#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "vision/CameraConfig.h"

#include <QMessageBox>

#include <cmath>

TFormCameraSetup::TFormCameraSetup(QWidget* owner, int frameWidth, bool millimetres, int rotationMode)
    : QDialog(owner), ui(std::make_unique<Ui::TFormCameraSetup>()), model_(frameWidth, millimetres) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    TranslateForm(this);
    ApplyFormAppearance(this);
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPixelSize(11);
    bold.setBold(true);
    for (QLineEdit* e :
         {ui->EditCameraOffsetX, ui->EditCameraOffsetY, ui->EditCameraResPPI, ui->EditAspectRatio})
        e->setFont(bold);
    ui->TntLabelOffsetX->setText(millimetres ? tr("Offset X[mm]:") : tr("Offset X[in]:"));
    ui->TntLabelOffsetY->setText(millimetres ? tr("Offset Y[mm]:") : tr("Offset Y[in]:"));
    // The fields are filled before their signals are connected, so showing the opening values does
    // not count as an edit.
    ShowOffsets();
    ui->EditCameraResPPI->setText(QString::number(model_.OpeningPpi()));
    ShowAspect(AspectCorrectionFactor);
    UpdateAspectButtons(AspectCorrectionFactor);
    QToolButton* jogs[4] = {ui->TntSpeedButtonJogX_Minus, ui->TntSpeedButtonJogX_Plus,
                            ui->TntSpeedButtonJogY_Minus, ui->TntSpeedButtonJogY_Plus};
    std::array<JogPlace, 4> designed;
    for (int i = 0; i < 4; ++i)
        designed[i] = {jogs[i]->x(), jogs[i]->y()};
    // Only the places on screen depend on the rotation. Each button keeps its own axis and
    // direction, so the X minus button still calls Jog(0, -1) wherever it lands.
    const std::array<JogPlace, 4> places = CameraSetupModel::JogLayout(designed, rotationMode);
    for (int i = 0; i < 4; ++i)
        jogs[i]->move(places[i].left, places[i].top);
    ui->TntSpeedButtonAutoCalibrate->setEnabled(false);
    ui->TntSpeedButtonDefault->hide();

    connect(ui->TntSpeedButtonSave, &QToolButton::clicked, this, &TFormCameraSetup::TntSpeedButtonSaveClick);
    connect(ui->TntSpeedButtonCancel, &QToolButton::clicked, this,
            &TFormCameraSetup::TntSpeedButtonCancelClick);
    connect(ui->EditCameraOffsetX, &QLineEdit::textChanged, this, &TFormCameraSetup::EditCameraOffsetXChange);
    connect(ui->EditCameraOffsetY, &QLineEdit::textChanged, this, &TFormCameraSetup::EditCameraOffsetYChange);
    connect(ui->EditCameraResPPI, &QLineEdit::textChanged, this, &TFormCameraSetup::EditCameraResPPIChange);
    connect(ui->EditAspectRatio, &QLineEdit::textChanged, this, &TFormCameraSetup::EditAspectRatioChange);
    connect(ui->TntSpeedButtonJogX_Minus, &QToolButton::clicked, this, [this] { Jog(0, -1); });
    connect(ui->TntSpeedButtonJogX_Plus, &QToolButton::clicked, this, [this] { Jog(0, 1); });
    connect(ui->TntSpeedButtonJogY_Minus, &QToolButton::clicked, this, [this] { Jog(1, -1); });
    connect(ui->TntSpeedButtonJogY_Plus, &QToolButton::clicked, this, [this] { Jog(1, 1); });
    connect(ui->TntSpeedButtonAspectRatioUp, &QToolButton::clicked, this, [this] {
        // An empty result means there is no new value, and the field is left alone. Otherwise
        // setText() fires textChanged, and EditAspectRatioChange() applies the factor.
        const std::string t = CameraSetupModel::AspectUp(ui->EditAspectRatio->text().toStdString());
        if (!t.empty())
            ui->EditAspectRatio->setText(QString::fromStdString(t));
    });
    connect(ui->TntSpeedButtonAspectRatioDown, &QToolButton::clicked, this, [this] {
        const std::string t = CameraSetupModel::AspectDown(ui->EditAspectRatio->text().toStdString());
        if (!t.empty())
            ui->EditAspectRatio->setText(QString::fromStdString(t));
    });
    connect(ui->TntSpeedButtonAspectRatioDefault, &QToolButton::clicked, this, [this] { ShowAspect(1.0); });
    connect(ui->TntSpeedButtonAutoCalibrate, &QToolButton::clicked, this, [this] {
        if (!runAutoCalibration)
            return;
        // The dialog takes no input while the measurement runs, so the fields cannot change under
        // it.
        setEnabled(false);
        // Adding 0.5 before floor() rounds to the nearest whole number: 399.5 gives 400 and 399.4
        // gives 399. The new text then reaches the model through EditCameraResPPIChange().
        if (runAutoCalibration())
            ui->EditCameraResPPI->setText(
                QString::number(static_cast<int>(std::floor(model_.R() / StepsPerPixelX + 0.5))));
        setEnabled(true);
        raise();
    });
}

TFormCameraSetup::~TFormCameraSetup() = default;

void TFormCameraSetup::Refresh() {
    if (refreshSpindleMarker)
        refreshSpindleMarker();
}

// Shows the offsets in force, not the last typed text. Once the signals are connected, a text that
// differs also runs the matching change handler.
void TFormCameraSetup::ShowOffsets() {
    ui->EditCameraOffsetX->setText(QString::fromStdString(model_.OffsetText(CameraOffsetStepsX)));
    ui->EditCameraOffsetY->setText(QString::fromStdString(model_.OffsetText(CameraOffsetStepsY)));
}

void TFormCameraSetup::ShowAspect(double factor) {
    const QString text = QString::fromStdString(CameraSetupModel::AspectText(factor));
    if (ui->EditAspectRatio->text() != text)
        ui->EditAspectRatio->setText(text);
    // Needed here too, because an unchanged text fires no textChanged and the buttons would keep
    // their old state.
    UpdateAspectButtons(factor);
}

void TFormCameraSetup::UpdateAspectButtons(double f) {
    ui->TntSpeedButtonAspectRatioUp->setEnabled(f < 1.2);
    ui->TntSpeedButtonAspectRatioDown->setEnabled(f > 0.8);
    ui->TntSpeedButtonAspectRatioDefault->setEnabled(f >= 1.001 || f <= 0.999);
}

// The first redraw happens with the old offset still in force, the second only when the model
// returns true for the new one.
void TFormCameraSetup::EditCameraOffsetXChange() {
    Refresh();
    if (model_.SetOffsetX(model_.OffsetSteps(ui->EditCameraOffsetX->text().toStdString())))
        Refresh();
}

void TFormCameraSetup::EditCameraOffsetYChange() {
    Refresh();
    if (model_.SetOffsetY(model_.OffsetSteps(ui->EditCameraOffsetY->text().toStdString())))
        Refresh();
}

void TFormCameraSetup::EditCameraResPPIChange() {
    Refresh();
    if (model_.TypePpi(ui->EditCameraResPPI->text().toStdString()))
        Refresh();
}

void TFormCameraSetup::EditAspectRatioChange() {
    Refresh();
    // The model returns the factor to judge the buttons by, so they follow typed text as well as
    // clicks.
    UpdateAspectButtons(model_.TypeAspect(ui->EditAspectRatio->text().toStdString()));
    Refresh();
}

// Axis 0 is X and anything else is Y; direction is 1 or -1. The step is added to the live offset,
// not to the displayed text, so with a step of 5 two clicks on X minus ask for 5 less each time.
void TFormCameraSetup::Jog(int axis, int direction) {
    Refresh();
    const int32_t step = model_.JogStep() * direction;
    if (axis == 0)
        model_.SetOffsetX(CameraOffsetStepsX + step);
    else
        model_.SetOffsetY(CameraOffsetStepsY + step);
    ShowOffsets();
    Refresh();
}

void TFormCameraSetup::TntSpeedButtonSaveClick() {
    // Set ahead of the write and taken back if it fails.
    settingsChanged_ = true;
    bool writeFailed = false;
    Refresh();
    model_.Save(ui->EditCameraOffsetX->text().toStdString(), ui->EditCameraOffsetY->text().toStdString(),
                ui->EditCameraResPPI->text().toStdString(), &writeFailed);
    Refresh();
    if (writeFailed) {
        settingsChanged_ = false;
        const QString text = tr("Write to flash error!"), caption = tr("VkPNP -> Fatal Error");
        if (showError)
            showError(text, caption);
        else
            QMessageBox::critical(this, caption, text);
        // Leaves the dialog open after a failed write, with the typed values still in the fields,
        // so the user can try again or cancel.
        return;
    }
    accept();
}

void TFormCameraSetup::TntSpeedButtonCancelClick() {
    Refresh();
    // The model is changed between two redraws, as in the edit handlers.
    model_.Cancel();
    Refresh();
    settingsChanged_ = false;
    reject();
}

bool ShowCameraSetupForm(QWidget* owner, int frameWidth, bool millimetres, int rotationMode) {
    // The form lives on the stack and exec() blocks until it is closed, so the result can still be
    // read from it afterwards.
    TFormCameraSetup form(owner, frameWidth, millimetres, rotationMode);
    form.exec();
    return form.SettingsChanged();
}
