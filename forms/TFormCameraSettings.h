#pragma once
// "Top Camera Settings" / "Bottom Camera Settings": a small stay-on-top tool window that shows the
// active camera's correction angle and resolution and steps them (repeating while a step button is
// held), and writes them to the controller's flash. The steps themselves are carried out by the
// main window through its host functions, so they run as the camera window's own shortcuts do.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class TFormCameraSettings;
}
class QToolButton;
class QTimer;

class TFormCameraSettings : public QDialog {
    Q_OBJECT
public:
    // Step codes of the four buttons (the main window's sub-command arguments).
    enum Step : int { ZoomMinus = 0, ZoomPlus = 1, CW = 2, CCW = 3 };
    struct Host {
        std::function<bool()> canStay = [] { return true; }; // else the form closes itself
        std::function<void(int step)> step = [](int) {};
        std::function<double()> angle = [] { return 0.0; };
        std::function<bool(double* x, double* y)> resolution = [](double*, double*) { return false; };
        std::function<void()> saveToFlash = [] {};
        std::function<int64_t()> ticks2ms; // clock in 2 ms units; the steady clock when empty
    };
    TFormCameraSettings(QWidget* owner, bool bottomCamera, Host host);
    ~TFormCameraSettings() override;

    void Timer1Timer();
    void RefreshLabels();
    QTimer* Timer1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int64_t Now() const;
    std::unique_ptr<Ui::TFormCameraSettings> ui;
    Host host_;
    QToolButton* buttons_[4] = {}; // in the repeat order: CW, CCW, ZoomMinus, ZoomPlus
    bool held_[4] = {};
    int64_t repeatAt_ = 0;
    double shownAngle_ = -9999.999, shownResX_ = -9999.999, shownResY_ = -9999.999;
};
