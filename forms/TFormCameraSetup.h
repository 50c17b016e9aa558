#pragma once
// "Camera Setup": the top camera's offset from the spindle, its resolution and aspect correction,
// applied live while edited; Save keeps them, Cancel restores the values of the opening. The
// logic is CameraSetupModel's.
#include "vision/CameraSetupModel.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>

namespace Ui {
class TFormCameraSetup;
}

class TFormCameraSetup : public QDialog {
    Q_OBJECT
public:
    // rotationMode: the desk view's screen rotation (jog layout); millimetres: display units.
    TFormCameraSetup(QWidget* owner, int frameWidth, bool millimetres, int rotationMode);
    ~TFormCameraSetup() override;

    bool SettingsChanged() const { return settingsChanged_; }
    CameraSetupModel& Model() { return model_; }

    // Redraws the spindle marker of the camera view (before and after each live change).
    std::function<void()> refreshSpindleMarker;
    // The camera window's automatic resolution run; true when it measured.
    std::function<bool()> runAutoCalibration;
    // The error box of a failed flash write (tests answer it).
    std::function<void(const QString& text, const QString& caption)> showError;

    void TntSpeedButtonSaveClick();
    void TntSpeedButtonCancelClick();
    void EditCameraOffsetXChange();
    void EditCameraOffsetYChange();
    void EditCameraResPPIChange();
    void EditAspectRatioChange();
    void Jog(int axis, int direction);

private:
    void ShowOffsets();
    void ShowAspect(double factor);
    void UpdateAspectButtons(double factor);
    void Refresh();

    std::unique_ptr<Ui::TFormCameraSetup> ui;
    CameraSetupModel model_;
    bool settingsChanged_ = false;
};

// Modal run; true when the settings were saved.
bool ShowCameraSetupForm(QWidget* owner, int frameWidth, bool millimetres, int rotationMode);
