#include "machine/ui/FirmwareUpdateForms.h"

#include "base/Language.h"
#include "base/MessagePumps.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/Popups.h"
#include "machine/link/FirmwareImages.h"

#include "ui_TFormFirmwareUpdate.h"
#include "ui_TFormVkPNPFirmwareUpdate.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>

namespace {

// The versions the program carries for the two families.
constexpr uint16_t ControllerTarget = 0x1267;
constexpr uint16_t SecondFamilyTarget = 0x0B6F;

TFormFirmwareUpdate* ControllerForm = nullptr;
bool ControllerMayClose = false;
TFormVkPNPFirmwareUpdate* SecondForm = nullptr;
bool SecondMayClose = false;

QString VersionText(uint16_t word) {
    return QString::fromStdString(FormatFirmwareVersionText(word));
}

// The board picture at the right of the windows.
QPixmap BoardPicture(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(0x2e, 0x7d, 0x32));
    g.setPen(QColor(0x1b, 0x5e, 0x20));
    g.drawRoundedRect(QRectF(2, 4, w - 4, h - 8), 3, 3);
    g.setBrush(QColor(0x21, 0x21, 0x21));
    g.drawRect(QRectF(w * 0.3, h * 0.3, w * 0.4, h * 0.4));
    g.setPen(QColor(0xff, 0xd5, 0x4f));
    for (int i = 0; i < 4; ++i) {
        const double x = w * 0.33 + i * w * 0.1;
        g.drawLine(QPointF(x, h * 0.22), QPointF(x, h * 0.3));
        g.drawLine(QPointF(x, h * 0.7), QPointF(x, h * 0.78));
    }
    return p;
}

void Popup(int iconId, int timeMs, const QString& text) {
    auto& hooks = GetFirmwareUpdateFormHooks();
    if (hooks.popup)
        hooks.popup(iconId, timeMs, text.toStdU16String());
    else
        ShowPopupMessage(iconId, timeMs, L"%ls", text.toStdWString().c_str());
}

void Beep() {
    auto& hooks = GetFirmwareUpdateFormHooks();
    if (hooks.beep)
        hooks.beep();
    else
        PlayBeep(0);
}

// Shows the window modal to its owner without a nested event loop: the begin message's handler
// returns at once and the progress and end messages arrive through the main loop.
template <class Form> bool RunModal(Form* form) {
    auto& hooks = GetFirmwareUpdateFormHooks();
    if (hooks.beginModal)
        hooks.beginModal();
    QObject::connect(form, &QObject::destroyed, [end = hooks.endModal] {
        if (end)
            end();
    });
    form->raise();
    form->open();
    return true;
}

template <class UiForm> void Prepare(QDialog* form, UiForm& ui, QTimer*& timer, const QString& caption) {
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint);
    TranslateForm(form);
    ApplyFormAppearance(form);
    form->setWindowTitle(caption);
    ui.Image7->setPixmap(form->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    timer = new QTimer(form);
    timer->setInterval(200);
    form->setAttribute(Qt::WA_DeleteOnClose);
}

void StepLabels(QLabel* info, QProgressBar* bar, int step, const QString& restartText) {
    if (step >= 0 && step <= 100) {
        info->setText(QStringLiteral("%1 %").arg(step));
        bar->setValue(step);
    } else if (step == 101) {
        info->setText(restartText);
    }
}

} // namespace

FirmwareUpdateFormHooks& GetFirmwareUpdateFormHooks() {
    static FirmwareUpdateFormHooks hooks;
    return hooks;
}

// ---- the controller's window ----------------------------------------------------------------------

TFormFirmwareUpdate::TFormFirmwareUpdate(QWidget* owner, uint16_t currentVersion)
    : QDialog(owner), ui(std::make_unique<Ui::TFormFirmwareUpdate>()) {
    ui->setupUi(this);
    Prepare(this, *ui, timer_,
            QStringLiteral(" %1 Firmware update: %2 -> %3")
                .arg(QStringLiteral("VkPNP-V2"), VersionText(currentVersion), VersionText(ControllerTarget)));
    ui->ImageVkCNC9->setPixmap(BoardPicture(53, 49));
    ui->ImageVkCNC9->setVisible(true);
    connect(timer_, &QTimer::timeout, this, &TFormFirmwareUpdate::Timer1Timer);
    timer_->start();
    SetFirmwareUpdateStep(0);
    ControllerForm = this;
}

TFormFirmwareUpdate::~TFormFirmwareUpdate() {
    if (ControllerForm == this)
        ControllerForm = nullptr;
}

void TFormFirmwareUpdate::SetFirmwareUpdateStep(int step) {
    StepLabels(ui->LabelInfo, ui->ProgressBarUpdate, step,
               QString::fromStdString(TranslateText("[S245]", "RESTART IN PROGRESS")));
}

void TFormFirmwareUpdate::CompleteFirmwareUpdateForm(bool failed) {
    if (failed)
        Beep();
    Popup(failed ? 13000 : 13001, 2000,
          QStringLiteral(" %1 Firmware update (%2) %3! ")
              .arg(QStringLiteral("VkPNP-V2"), VersionText(ControllerTarget),
                   failed ? QStringLiteral("FAILED") : QStringLiteral("finished successfully")));
    close();
}

void TFormFirmwareUpdate::Timer1Timer() {
    ui->TntLabelWait->setVisible(!ui->TntLabelWait->isVisible());
}

void TFormFirmwareUpdate::closeEvent(QCloseEvent* event) {
    if (!ControllerMayClose) {
        event->ignore();
        return;
    }
    timer_->stop();
    ControllerForm = nullptr;
    event->accept();
}

void TFormFirmwareUpdate::reject() {
    if (ControllerMayClose)
        QDialog::reject();
}

bool ShowFirmwareUpdateForm(QWidget* owner, uint16_t currentVersion) {
    ControllerMayClose = false;
    auto* form = new TFormFirmwareUpdate(owner, currentVersion);
    return RunModal(form);
}

void SetFirmwareUpdateProgress(int step) {
    if (ControllerForm)
        ControllerForm->SetFirmwareUpdateStep(step);
}

bool FinishFirmwareUpdateForm(bool failed) {
    ControllerMayClose = true;
    if (!ControllerForm)
        return false;
    ControllerForm->CompleteFirmwareUpdateForm(failed);
    return true;
}

TFormFirmwareUpdate* OpenFirmwareUpdateForm() {
    return ControllerForm;
}

// ---- the second family's window -------------------------------------------------------------------

TFormVkPNPFirmwareUpdate::TFormVkPNPFirmwareUpdate(QWidget* owner, uint16_t currentVersion)
    : QDialog(owner), ui(std::make_unique<Ui::TFormVkPNPFirmwareUpdate>()) {
    ui->setupUi(this);
    Prepare(this, *ui, timer_,
            QStringLiteral("VkPNP-V2 firmware update: %1 -> %2")
                .arg(VersionText(currentVersion), VersionText(SecondFamilyTarget)));
    ui->ImageVkPNP->setPixmap(BoardPicture(44, 42));
    connect(timer_, &QTimer::timeout, this, &TFormVkPNPFirmwareUpdate::Timer1Timer);
    timer_->start();
    SetControllerUpdateStep(0);
    SecondForm = this;
}

TFormVkPNPFirmwareUpdate::~TFormVkPNPFirmwareUpdate() {
    if (SecondForm == this)
        SecondForm = nullptr;
}

void TFormVkPNPFirmwareUpdate::SetControllerUpdateStep(int step) {
    StepLabels(ui->LabelInfo, ui->ProgressBarUpdate, step, QStringLiteral("RESTART IN PROGRESS"));
}

void TFormVkPNPFirmwareUpdate::CompleteControllerUpdate(bool failed) {
    if (failed)
        Beep();
    Popup(failed ? 13000 : 13001, failed ? 5000 : 2500,
          QStringLiteral("   VkPNP-V2 firmware update (%1) %2! ")
              .arg(VersionText(SecondFamilyTarget),
                   failed ? QStringLiteral("FAILED") : QStringLiteral("finished successfully")));
    close();
}

void TFormVkPNPFirmwareUpdate::Timer1Timer() {
    ui->TntLabelWait->setVisible(!ui->TntLabelWait->isVisible());
}

void TFormVkPNPFirmwareUpdate::closeEvent(QCloseEvent* event) {
    if (!SecondMayClose) {
        event->ignore();
        return;
    }
    timer_->stop();
    SecondForm = nullptr;
    event->accept();
}

void TFormVkPNPFirmwareUpdate::reject() {
    if (SecondMayClose)
        QDialog::reject();
}

bool ShowControllerFirmwareUpdate(QWidget* owner, uint16_t currentVersion) {
    SecondMayClose = false;
    auto* form = new TFormVkPNPFirmwareUpdate(owner, currentVersion);
    return RunModal(form);
}

bool SetControllerFirmwareUpdateProgress(int step, int failed) {
    if (!SecondForm)
        return false;
    if (failed) {
        SecondMayClose = true;
        SecondForm->CompleteControllerUpdate(true);
        return true;
    }
    SecondForm->SetControllerUpdateStep(step);
    return true;
}

bool FinishControllerFirmwareUpdate(bool failed) {
    SecondMayClose = true;
    if (!SecondForm)
        return false;
    SecondForm->CompleteControllerUpdate(failed);
    return true;
}

TFormVkPNPFirmwareUpdate* OpenControllerFirmwareUpdate() {
    return SecondForm;
}
