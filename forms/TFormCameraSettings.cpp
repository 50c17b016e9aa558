/*
 * Shows a camera's angle and resolution and sends step commands to the host, once per click and
 * repeatedly while a button is held. The event filter records which button is down and when
 * repeating may begin; the 30 ms timer reads that state, issues the repeats, refreshes the labels
 * and closes the window when the host no longer lets it stay.
 */
#include "forms/TFormCameraSettings.h"

#include "ui_TFormCameraSettings.h"

#include <QEvent>
#include <QTimer>
#include <chrono>

namespace {

constexpr int kRepeatOrderSteps[4] = {TFormCameraSettings::CW, TFormCameraSettings::CCW,
                                      TFormCameraSettings::ZoomMinus, TFormCameraSettings::ZoomPlus};
// A held button repeats 100 ticks (200 ms) after the press, then on every timer tick.
constexpr int64_t kRepeatDelayTicks = 100;

} // namespace

TFormCameraSettings::TFormCameraSettings(QWidget* owner, bool bottomCamera, Host host)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint), ui(std::make_unique<Ui::TFormCameraSettings>()),
      host_(std::move(host)) {
    ui->setupUi(this);
    // The window deletes itself on close, so it has to be created with new and not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowOpacity(220 / 255.0);
    setWindowTitle(bottomCamera ? QStringLiteral("Bottom Camera Settings")
                                : QStringLiteral("Top Camera Settings"));
    buttons_[0] = ui->TntSpeedButtonCW;
    buttons_[1] = ui->TntSpeedButtonCCW;
    buttons_[2] = ui->TntSpeedButtonZoomMinus;
    buttons_[3] = ui->TntSpeedButtonZoomPlus;
    for (int i = 0; i < 4; ++i) {
        const int step = kRepeatOrderSteps[i];
        // A click is reported on release, so a short press steps once through here; the repeats of
        // a held button come from Timer1Timer().
        connect(buttons_[i], &QToolButton::clicked, this, [this, step] { host_.step(step); });
        buttons_[i]->installEventFilter(this);
    }
    connect(ui->TntSpeedButtonSafe2Flash, &QPushButton::clicked, this, [this] { host_.saveToFlash(); });
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(30);
    connect(Timer1, &QTimer::timeout, this, &TFormCameraSettings::Timer1Timer);
    Timer1->start();
    RefreshLabels();
}

TFormCameraSettings::~TFormCameraSettings() = default;

int64_t TFormCameraSettings::Now() const {
    if (host_.ticks2ms)
        return host_.ticks2ms();
    using namespace std::chrono;
    // Halving the milliseconds gives the 2 ms unit: 1000 ms is 500 ticks.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 2;
}

// Only observes the buttons: the event goes on to the base class, so presses and clicks still work
// normally. Leaving the button ends the repeat just as releasing it does.
bool TFormCameraSettings::eventFilter(QObject* watched, QEvent* event) {
    for (int i = 0; i < 4; ++i) {
        if (watched != buttons_[i])
            continue;
        if (event->type() == QEvent::MouseButtonPress) {
            held_[i] = true;
            repeatAt_ = Now() + kRepeatDelayTicks;
        } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave) {
            held_[i] = false;
            repeatAt_ = 0;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormCameraSettings::Timer1Timer() {
    if (!host_.canStay()) {
        close();
        return;
    }
    RefreshLabels();
    // Zero means no button is held. A press at tick 5000 sets 5100, so stepping starts on the
    // first timer tick after 5100 and goes on at each one, since repeatAt_ is not moved forward.
    if (repeatAt_ == 0 || repeatAt_ >= Now())
        return;
    for (int i = 0; i < 4; ++i)
        if (held_[i]) {
            host_.step(kRepeatOrderSteps[i]);
            return;
        }
}

void TFormCameraSettings::RefreshLabels() {
    const double angle = host_.angle();
    // The starting value of shownAngle_ is far from a real angle, so the first call fills the
    // label; later calls touch it only on a change.
    if (angle != shownAngle_) {
        ui->TntLabelCameraAngle->setText(QString::asprintf("%.4f°", angle));
        shownAngle_ = angle;
    }
    double x = 0, y = 0;
    if (!host_.resolution(&x, &y)) {
        ui->TntLabelResX->clear();
        ui->TntLabelResY->clear();
        return;
    }
    if (x != shownResX_ || y != shownResY_) {
        ui->TntLabelResX->setText(QString::asprintf("X: %.2f", x));
        ui->TntLabelResY->setText(QString::asprintf("Y: %.2f", y));
        shownResX_ = x;
        shownResY_ = y;
    }
}
