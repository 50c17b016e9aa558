/*
 * Runs a floating panel that edits the bottom camera's settings live and closes itself when that
 * camera stops being active. Its handlers write to the host function tables and the shared vision
 * flags, and light and edge changes also post a command to the main window. A one-second timer
 * works the other way: it reads the light level back into the slider, refreshes which buttons are
 * usable and starts one automatic centring. The free functions at the end share a single guarded
 * instance. The constructor fills the controls before it connects their signals.
 */
#include "forms/TFormBottomCameraCalibration.h"

#include "forms/SingleForm.h"

#include "ui_TFormBottomCameraCalibration.h"

#include "base/Memory.h"
#include "vision/CameraConfig.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProperties.h"
#include "vision/VisionHost.h"

#include <QTimer>

namespace {

SingleForm<TFormBottomCameraCalibration> instance;

// The camera index handed to the profile functions: 1 while the bottom camera is active, otherwise
// 0.
int ActiveCamera() {
    return IsBottomCameraActive() ? 1 : 0;
}

// A host answer, or the type's zero when the host has no such member.
template <class R, class... P, class... A> R Ask(const std::function<R(P...)>& f, A... a) {
    return f ? f(a...) : R{};
}

template <class... P, class... A> void Tell(const std::function<void(P...)>& f, A... a) {
    if (f)
        f(a...);
}

} // namespace

// The table is built on first use with two working defaults, which map mode 2 to an edge threshold
// of 1.0 and other modes to 0.0. Callers get a reference, so what they assign stays in force for
// later calls.
BottomCalibrationHost& BottomCalibrationHooks() {
    static BottomCalibrationHost host = [] {
        BottomCalibrationHost h;
        // The edge mode of the camera view: threshold 0 is Otsu, 1 triangle.
        h.edgeMode = [] { return VisionFlags().edgeThreshold == 1.0 ? 2 : 1; };
        h.setEdgeMode = [](int mode) { VisionFlags().edgeThreshold = mode == 2 ? 1.0 : 0.0; };
        return h;
    }();
    return host;
}

TFormBottomCameraCalibration::TFormBottomCameraCalibration(QWidget* owner, int left, int top)
    : QDialog(owner), ui(std::make_unique<Ui::TFormBottomCameraCalibration>()) {
    ui->setupUi(this);
    SetUpFloatingPanel(this);
    QFont bold = ui->TntSpeedButtonGreenFilter->font();
    bold.setBold(true);
    ui->TntSpeedButtonGreenFilter->setFont(bold);

    // The range goes in before the value because a slider clamps its value to the current range.
    ui->TrackBarLightOn->setRange(0, 255);
    const CameraProfileHost& profile = ProfileHost();
    ui->TrackBarLightOn->setValue(Ask(profile.lightLevel, ActiveCamera()));
    // valueChanged is not connected yet, so the starting level has to be applied by hand.
    ApplyLight(ui->TrackBarLightOn->value());
    ui->TntSpeedButtonGreenFilter->setChecked(VisionFlags().greenFilter);
    CaptureCamera* capture = Ask(profile.activeCapture);
    PropertySliderSetup s;
    // A return of 0 means success. The slider counts from 0, so the minimum is kept apart and
    // added back when the exposure is sent: with a minimum of -10, position 4 goes out as -6.
    if (SetupCameraPropertySlider(capture, kExposureKind, kExposureNumber, &s) == 0) {
        exposureMinimum_ = s.minimum;
        ui->TrackBarExposure->setRange(0, s.maximum);
        ui->TrackBarExposure->setSingleStep(s.step);
        ui->TrackBarExposure->setValue(s.position);
    } else {
        LogPrintf("Failed to set Exposure params\r\n");
    }
    EnableByOperation();
    move(left, top);
    SyncEdgeButtons();

    connect(ui->TrackBarLightOn, &QSlider::valueChanged, this,
            &TFormBottomCameraCalibration::TrackBarLightOnChange);
    connect(ui->TrackBarExposure, &QSlider::valueChanged, this,
            &TFormBottomCameraCalibration::TrackBarExposureChange);
    connect(ui->TntSpeedButtonGreenFilter, &QToolButton::clicked, this,
            [this] { VisionFlags().greenFilter = ui->TntSpeedButtonGreenFilter->isChecked(); });
    connect(ui->TntSpeedButtonEdgeOTSU, &QToolButton::clicked, this, [this] {
        Tell(BottomCalibrationHooks().setEdgeMode, 1);
        SyncEdgeButtons();
    });
    connect(ui->TntSpeedButtonEdgeTRIANGLE, &QToolButton::clicked, this, [this] {
        Tell(BottomCalibrationHooks().setEdgeMode, 2);
        SyncEdgeButtons();
    });
    connect(ui->TntSpeedButtonSeek1, &QToolButton::clicked, this,
            &TFormBottomCameraCalibration::TntSpeedButtonSeek1Click);
    connect(ui->TntSpeedButtonSave, &QToolButton::clicked, this,
            &TFormBottomCameraCalibration::TntSpeedButtonSaveClick);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &TFormBottomCameraCalibration::Timer1Timer);
    timer_->start(1000);
    initialising_ = false;
}

TFormBottomCameraCalibration::~TFormBottomCameraCalibration() = default;

// The main window is told last, once the new level has been set and stored.
void TFormBottomCameraCalibration::ApplyLight(int position) {
    const int level = ClampLightLevel(position);
    Tell(ProfileHost().setLightLevel, ActiveCamera(), level);
    StoreLightInTopProfile();
    Tell(BottomCalibrationHooks().postMainCommand, 33);
}

void TFormBottomCameraCalibration::TrackBarLightOnChange() {
    ApplyLight(ui->TrackBarLightOn->value());
}

void TFormBottomCameraCalibration::TrackBarExposureChange() {
    CaptureCamera* capture = Ask(ProfileHost().activeCapture);
    if (initialising_ || !capture)
        return;
    if (!SetCameraExposure(capture, exposureMinimum_ + ui->TrackBarExposure->value(), false))
        LogPrintf("Set Exposure FAIL\r\n");
}

// Takes the checked state from the host, not from the click. Anything but 2 counts as 1 and is
// written back, so an unset edgeMode, which Ask() answers with 0, ends with the Otsu button
// checked.
void TFormBottomCameraCalibration::SyncEdgeButtons() {
    BottomCalibrationHost& h = BottomCalibrationHooks();
    int mode = Ask(h.edgeMode);
    if (mode != 2) {
        mode = 1;
        Tell(h.setEdgeMode, 1);
    }
    ui->TntSpeedButtonEdgeTRIANGLE->setChecked(mode == 2);
    ui->TntSpeedButtonEdgeOTSU->setChecked(mode == 1);
    Tell(h.postMainCommand, 34);
}

void TFormBottomCameraCalibration::EnableByOperation() {
    // An unset operationInProgress answers false, which counts as idle and enables both buttons.
    const bool idle = !Ask(BottomCalibrationHooks().operationInProgress);
    ui->TntSpeedButtonSave->setEnabled(idle);
    ui->TntSpeedButtonSeek1->setEnabled(idle);
}

void TFormBottomCameraCalibration::TntSpeedButtonSeek1Click() {
    Tell(BottomCalibrationHooks().seekComponentInView);
    EnableByOperation();
}

void TFormBottomCameraCalibration::TntSpeedButtonSaveClick() {
    Ask(BottomCalibrationHooks().saveDefaultBottomCameraProfile);
    close();
}

void TFormBottomCameraCalibration::Timer1Timer() {
    if (!IsBottomCameraActive()) {
        close();
        return;
    }
    BottomCalibrationHost& h = BottomCalibrationHooks();
    // The flag is cleared before the call, so this automatic seek runs at most once per window, on
    // the first tick where both conditions hold.
    if (centreOnStart_ && Ask(h.statusInputBit6) && Ask(h.objectAtFrameCentre)) {
        centreOnStart_ = false;
        Tell(h.seekComponentInView);
    }
    // Picks up a level changed elsewhere. Moving the slider fires valueChanged, so a difference
    // also passes through ApplyLight().
    const int light = Ask(ProfileHost().lightLevel, ActiveCamera());
    if (ui->TrackBarLightOn->value() != light)
        ui->TrackBarLightOn->setValue(light);
    EnableByOperation();
}

// The position counts only when the window is made; one that already exists is shown where it
// stands.
bool ShowBottomCameraCalibrationForm(QWidget* owner, int left, int top) {
    TFormBottomCameraCalibration* form = instance.Get(owner, left, top);
    form->show();
    return true;
}

bool IsBottomCameraCalibrationFormOpen() {
    return instance.IsOpen();
}

TFormBottomCameraCalibration* BottomCameraCalibrationForm() {
    return instance.Existing();
}
