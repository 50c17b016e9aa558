/*
 * Shows a slider and an automatic button for each camera property that the device offers and
 * writes changes straight to the device. On opening, the stored values of the camera's slot are
 * loaded and applied, and then the sliders are set from the device. From then on a change runs
 * through RowChanged and ApplySlider, while updating_ keeps changes made by the code from being
 * sent back. Closing reads the device's values, stores them for the slot and releases the property
 * interfaces. A timer closes the window when the camera loses its source.
 */
#include "forms/TFormVideoControl.h"

#include "forms/SingleForm.h"

#include "ui_TFormVideoControl.h"

#include "base/Memory.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProperties.h"
#include "vision/CaptureCamera.h"

#include <QCloseEvent>
#include <QTimer>

#include <chrono>

namespace {

SingleForm<TFormVideoControl> instance;

} // namespace

TFormVideoControl::TFormVideoControl(QWidget* owner, CaptureCamera* capture)
    : QDialog(owner), ui(std::make_unique<Ui::TFormVideoControl>()), capture_(capture) {
    ui->setupUi(this);
    SetUpFloatingPanel(this);
    // In the stored order of the properties.
    rows_[0] = {ui->Panel_Exposure, ui->TrackBar_Exposure, ui->SpeedButton_Exposure};
    rows_[1] = {ui->Panel_Brightness, ui->TrackBar_Brightness, ui->SpeedButton_Brightness};
    rows_[2] = {ui->Panel_Gamma, ui->TrackBar_Gamma, ui->SpeedButton_Gamma};
    rows_[3] = {ui->Panel_Contrast, ui->TrackBar_Contrast, ui->SpeedButton_Contrast};
    rows_[4] = {ui->Panel_Gain, ui->TrackBar_Gain, ui->SpeedButton_Gain};
    rows_[5] = {ui->Panel_Hue, ui->TrackBar_Hue, ui->SpeedButton_Hue};
    rows_[6] = {ui->Panel_Saturation, ui->TrackBar_Saturation, ui->SpeedButton_Saturation};
    rows_[7] = {ui->Panel_Sharpness, ui->TrackBar_Sharpness, ui->SpeedButton_Sharpness};
    rows_[8] = {ui->Panel_WhiteBalance, ui->TrackBar_WhiteBalance, ui->SpeedButton_WhiteBalance};
    rows_[9] = {ui->Panel_BackLightComp, ui->TrackBar_BackLightComp, ui->SpeedButton_BackLightComp};
    QFont bold = font();
    bold.setBold(true);
    // Row i belongs to kCameraProperties[i], so rows_ and that table must keep the same order.
    // Each panel needs a QLabel in it, because the first one found is made bold.
    for (int i = 0; i < kCameraPropertyCount; ++i) {
        rows_[i].panel->findChild<QLabel*>()->setFont(bold);
        rows_[i].panel->hide();
        connect(rows_[i].slider, &QSlider::valueChanged, this, [this, i] { RowChanged(i); });
        // The button is connected by clicked, which setChecked does not emit. The slider's
        // valueChanged also fires for changes made in code, which is why updating_ is needed.
        connect(rows_[i].button, &QToolButton::clicked, this, [this, i] { RowChanged(i); });
    }
    // The bottom row keeps Close; "Default Settings" shows once a property row does.
    ui->SpeedButtonDefault->hide();
    connect(ui->SpeedButtonDefault, &QToolButton::clicked, this, &TFormVideoControl::SpeedButtonDefaultClick);
    connect(ui->SpeedButtonClose, &QToolButton::clicked, this, &QWidget::close);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &TFormVideoControl::Timer1Timer);
    timer_->start(1000);

    // Without a camera or its property interfaces no row is shown and no stored value is loaded;
    // the window keeps just its bottom row.
    propertiesAvailable_ = capture_ && capture_->AcquirePropertyInterfaces();
    if (!propertiesAvailable_) {
        LayoutRows();
        return;
    }
    // The stored values go to the device before the sliders are read from it, so the sliders show
    // what the device took. RowChanged stays idle meanwhile.
    updating_ = true;
    LoadCameraPropertySettings(capture_->slot, &SharedCameraPropertySettings);
    ApplyCameraPropertySettings(capture_, SharedCameraPropertySettings);
    ResetPanTiltZoomFocus(capture_);
    SetupAllSliders();
    updating_ = false;
}

TFormVideoControl::~TFormVideoControl() = default;

const TFormVideoControl::RowWidgets& TFormVideoControl::RowOf(int property) const {
    return rows_[property];
}

QSlider* TFormVideoControl::Slider(int property) const {
    return RowOf(property).slider;
}

QToolButton* TFormVideoControl::AutoButton(int property) const {
    return RowOf(property).button;
}

QWidget* TFormVideoControl::Row(int property) const {
    return RowOf(property).panel;
}

// isVisibleTo counts rows that would show with the window, so the number is also right before the
// window itself is shown.
int TFormVideoControl::VisibleRows() const {
    int n = 0;
    for (const RowWidgets& r : rows_)
        n += r.panel->isVisibleTo(this) ? 1 : 0;
    return n;
}

void TFormVideoControl::SetupAllSliders() {
    // The constructor and SpeedButtonDefaultClick call this with the flag already set, so the
    // earlier value is put back at the end instead of false.
    const bool wasUpdating = updating_;
    updating_ = true;
    int count = 0;
    for (int i = 0; i < kCameraPropertyCount; ++i) {
        const CameraPropertyId& p = kCameraProperties[i];
        PropertySliderSetup s;
        RowWidgets& row = rows_[i];
        // A result other than 0 means there is no slider for this property, and its row is hidden.
        if (SetupCameraPropertySlider(capture_, p.kind, p.number, &s) != 0) {
            row.panel->hide();
            continue;
        }
        // The slider counts from 0, as an offset from the property's minimum. The range must be
        // set before the value, because QSlider limits a value to its present range.
        row.slider->setRange(0, s.maximum);
        row.slider->setSingleStep(s.step);
        row.slider->setPageStep(s.step);
        row.slider->setValue(s.position);
        if (row.button->isChecked() != s.automatic)
            row.button->setChecked(s.automatic);
        row.slider->setEnabled(!s.automatic);
        row.panel->show();
        CheckCameraProperty(capture_, p.kind, p.number);
        ++count;
    }
    ui->SpeedButtonDefault->setVisible(count > 0);
    updating_ = wasUpdating;
    // With no row to show the window closes. The call is queued because this method also runs
    // inside the constructor, before the window has been shown.
    if (count > 0)
        LayoutRows();
    else
        QTimer::singleShot(0, this, &QWidget::close);
}

// Adds up the maximum heights of the visible rows and the bottom panel, so it must run again after
// rows are shown or hidden. Three rows of 30 and a bottom panel of 40 would give 130.
void TFormVideoControl::LayoutRows() {
    int height = 0;
    for (const RowWidgets& r : rows_)
        if (r.panel->isVisibleTo(this))
            height += r.panel->maximumHeight();
    height += ui->Panel_Default->maximumHeight();
    // Wide enough for the longest bold label ("BackLight Comp:").
    setFixedSize(280, height);
}

// Serves slider and button alike, since the device gets the value and the automatic flag together.
// If the range cannot be read nothing is sent, but the slider still follows the button's state.
void TFormVideoControl::RowChanged(int property) {
    if (updating_)
        return;
    RowWidgets& row = rows_[property];
    const CameraPropertyId& p = kCameraProperties[property];
    CapturePropertyRange range;
    // Turns the slider's offset into the device's value: with a minimum of -10, position 15 means
    // 5.
    if (capture_ && capture_->GetPropertyRange(p.kind, p.number, &range))
        ApplySlider(property, range.minimum + row.slider->value(), row.button->isChecked());
    row.slider->setEnabled(!row.button->isChecked());
}

void TFormVideoControl::ApplySlider(int property, int32_t value, bool automatic) {
    const CameraPropertyId& p = kCameraProperties[property];
    CapturePropertyRange range;
    // In automatic mode the default value is sent in place of the slider's. If the range cannot be
    // read, the minimum counts as 0 and the value serves as the slider position unchanged.
    if (capture_->GetPropertyRange(p.kind, p.number, &range)) {
        if (automatic)
            value = range.defaultValue;
    } else {
        range.minimum = 0;
    }
    // When the device refuses the value, the slider stays where the user left it.
    if (!capture_->SetProperty(p.kind, p.number, value, CaptureCamera::PropertyFlags(p.kind, automatic)))
        return;
    QSlider* slider = rows_[property].slider;
    // Moves the slider in automatic mode: with a range from -10 to 10 and a default of 0 it goes
    // to 10. That calls RowChanged once more, but the second pass finds the slider in place and
    // ends there.
    if (slider->value() != value - range.minimum)
        slider->setValue(value - range.minimum);
    CheckCameraProperty(capture_, p.kind, p.number);
}

// Needs a camera; the button shows only after a row could be set up. The defaults become the
// slot's stored values at closing, when closeEvent reads the device back.
void TFormVideoControl::SpeedButtonDefaultClick() {
    updating_ = true;
    ApplyCameraPropertySettings(capture_, SharedCameraPropertySettings);
    const auto t0 = std::chrono::steady_clock::now();
    for (const CameraPropertyId& p : kCameraProperties)
        ResetCameraPropertyToDefault(capture_, p.kind, p.number);
    ResetPanTiltZoomFocus(capture_);
    LogPrintf("Set DEFAULT %i ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - t0)
                                                        .count()));
    // The sliders still show the old values at this point and are set again from the device.
    SetupAllSliders();
    updating_ = false;
}

void TFormVideoControl::Timer1Timer() {
    // Checked once a second. A window opened without a camera is therefore closed at the first
    // tick.
    if (!capture_ || !capture_->HasSource())
        close();
}

void TFormVideoControl::reject() {
    // Escape: a close like any other, which keeps the device's values (QDialog's own would skip
    // the close event).
    close();
}

void TFormVideoControl::closeEvent(QCloseEvent* event) {
    // The storing and releasing run once, even if the window gets another close event.
    if (!closed_) {
        closed_ = true;
        StoreTopCameraProfile();
        if (capture_ && capture_->HasSource()) {
            // The values are read and saved while the property interfaces are still held, so this
            // must come before their release. If the source is gone or the read fails, the saved
            // settings stay as they were.
            ResetPanTiltZoomFocus(capture_);
            if (ReadCameraPropertySettings(capture_, &SharedCameraPropertySettings))
                SaveCameraPropertySettings(capture_->slot, &SharedCameraPropertySettings);
        }
        if (capture_)
            capture_->ReleasePropertyInterfaces();
        timer_->stop();
    }
    event->accept();
}

bool ShowVideoControlForm(QWidget* owner, CaptureCamera* capture) {
    TFormVideoControl* form = instance.Get(owner, capture);
    // An existing window can move to a new owner. The flags are passed along because setParent
    // without them would make it a plain child widget, and show must follow because setParent
    // hides it.
    if (owner && form->parentWidget() != owner)
        form->setParent(owner, form->windowFlags());
    form->show();
    // A tool window is not given the keyboard by itself: Escape is meant for it.
    form->raise();
    form->activateWindow();
    return instance.IsOpen();
}

// Returns true whether or not a window was open.
bool CloseVideoControlForm() {
    instance.Close();
    return true;
}

bool IsVideoControlFormOpen() {
    return instance.IsOpen();
}

TFormVideoControl* VideoControlForm() {
    return instance.Existing();
}
