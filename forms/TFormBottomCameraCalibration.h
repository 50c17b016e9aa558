#pragma once
// "Bottom Camera Calibration": a small tool window for setting up the bottom camera before
// component recognition (light, exposure, green filter, contour mode), centring the held
// component and saving the settings as the default profile. Closes itself once the bottom camera
// is no longer active.
#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TFormBottomCameraCalibration;
}
class QTimer;

// The main window's side; unset members do nothing or answer no.
struct BottomCalibrationHost {
    std::function<bool()> operationInProgress;
    std::function<void()> seekComponentInView;
    std::function<bool()> saveDefaultBottomCameraProfile;
    std::function<void(int command)> postMainCommand; // 33 light, 34 edge mode
    std::function<bool()> statusInputBit6;
    std::function<bool()> objectAtFrameCentre;
    std::function<int()> edgeMode; // 1 Otsu (M1), 2 triangle (M2)
    std::function<void(int mode)> setEdgeMode;
};
BottomCalibrationHost& BottomCalibrationHooks();

class TFormBottomCameraCalibration : public QDialog {
    Q_OBJECT
public:
    TFormBottomCameraCalibration(QWidget* owner, int left, int top);
    ~TFormBottomCameraCalibration() override;

    void TrackBarLightOnChange();
    void TrackBarExposureChange();
    void SyncEdgeButtons();
    void TntSpeedButtonSeek1Click();
    void TntSpeedButtonSaveClick();
    void Timer1Timer();
    int ExposureMinimum() const { return exposureMinimum_; }

private:
    void EnableByOperation();
    void ApplyLight(int position);

    std::unique_ptr<Ui::TFormBottomCameraCalibration> ui;
    bool initialising_ = true;
    bool centreOnStart_ = true;
    int exposureMinimum_ = 0;
    QTimer* timer_ = nullptr;
};

bool ShowBottomCameraCalibrationForm(QWidget* owner, int left, int top);
bool IsBottomCameraCalibrationFormOpen();
TFormBottomCameraCalibration* BottomCameraCalibrationForm();
