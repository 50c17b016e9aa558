/*
 * Drives two firmware update progress windows, one per controller family, each reached through its
 * own static slot. A show call clears the slot's mayClose, builds a form that enters itself in the
 * slot, and opens it without blocking. Progress and finish calls arriving later find the form
 * through that slot and do nothing to a window that is not open. Finishing sets mayClose first,
 * because the form's Complete ends in a close that closeEvent refuses while the flag is clear. A
 * closed form deletes itself, so a pointer taken from a slot must not be kept.
 */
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

// Static storage lets a slot outlive its forms, which hold a reference to it until their
// destructor has run.
FirmwareUpdateDialog::Slot ControllerSlot;
FirmwareUpdateDialog::Slot SecondSlot;

QString VersionText(uint16_t word) {
    return QString::fromStdString(FormatFirmwareVersionText(word));
}

// The board picture at the right of the windows.
QPixmap BoardPicture(int w, int h) {
    QPixmap p(w, h);
    // A new pixmap has undefined content, so it is cleared before the rounded corners leave parts
    // of it unpainted.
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
        // The pins stand a tenth of the width apart: for w = 53 at about 17.5, 22.8, 28.1 and
        // 33.4, within the chip's 15.9 to 37.1.
        const double x = w * 0.33 + i * w * 0.1;
        g.drawLine(QPointF(x, h * 0.22), QPointF(x, h * 0.3));
        g.drawLine(QPointF(x, h * 0.7), QPointF(x, h * 0.78));
    }
    return p;
}

// A popup hook replaces the built-in popup. The built-in one takes a format, so the text goes in
// as an argument and a percent sign in it stays literal.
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
    // The end hook is copied now and tied to destruction, so it runs however the window goes away,
    // even when its owner deletes it, and pairs with the beginModal call above.
    QObject::connect(form, &QObject::destroyed, [end = hooks.endModal] {
        if (end)
            end();
    });
    form->raise();
    form->open();
    return true;
}

template <class Form> bool Show(FirmwareUpdateDialog::Slot& slot, QWidget* owner, uint16_t currentVersion) {
    // The previous update's Finish left this true; without the reset the new window could be
    // closed while its update runs.
    slot.mayClose = false;
    return RunModal(new Form(owner, currentVersion));
}

bool Finish(FirmwareUpdateDialog::Slot& slot, bool failed) {
    // Set before Complete, whose close would otherwise be ignored, and set even when no window is
    // open. The return value tells whether there was one.
    slot.mayClose = true;
    if (!slot.form)
        return false;
    slot.form->Complete(failed);
    return true;
}

} // namespace

FirmwareUpdateFormHooks& GetFirmwareUpdateFormHooks() {
    static FirmwareUpdateFormHooks hooks;
    return hooks;
}

// ---- what both windows share -----------------------------------------------------------------------

FirmwareUpdateDialog::FirmwareUpdateDialog(QWidget* owner, Slot& slot) : QDialog(owner), slot_(slot) {
    slot_.form = this;
}

FirmwareUpdateDialog::~FirmwareUpdateDialog() {
    // Deletion is deferred after a close, so a newer window may already have entered itself in the
    // slot; only the form's own entry is cleared.
    if (slot_.form == this)
        slot_.form = nullptr;
}

void FirmwareUpdateDialog::Prepare(const QString& caption, QLabel* icon, QLabel* wait, QLabel* info,
                                   QProgressBar* bar, const QString& restartText) {
    // The customized hints give a title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    TranslateForm(this);
    ApplyFormAppearance(this);
    setWindowTitle(caption);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    // An accepted close schedules the form's deletion, so callers must not rely on the form after
    // Complete.
    setAttribute(Qt::WA_DeleteOnClose);
    wait_ = wait;
    info_ = info;
    bar_ = bar;
    restartText_ = restartText;
    timer_ = new QTimer(this);
    // Each tick flips the wait label, so a full blink takes 400 ms.
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &FirmwareUpdateDialog::Timer1Timer);
    timer_->start();
    // Needs info_ and bar_, so it comes after they are assigned.
    SetStep(0);
}

// Step 42 shows "42 %" and moves the bar; 101 changes only the text and leaves the bar where it
// was. Other values are ignored.
void FirmwareUpdateDialog::SetStep(int step) {
    if (step >= 0 && step <= 100) {
        info_->setText(QStringLiteral("%1 %").arg(step));
        bar_->setValue(step);
    } else if (step == 101) {
        info_->setText(restartText_);
    }
}

// Works only once the slot's mayClose is set; Finish sees to that.
void FirmwareUpdateDialog::End(bool failed, int timeMs, const QString& text) {
    if (failed)
        Beep();
    Popup(failed ? 13000 : 13001, timeMs, text);
    close();
}

void FirmwareUpdateDialog::Timer1Timer() {
    wait_->setVisible(!wait_->isVisible());
}

void FirmwareUpdateDialog::closeEvent(QCloseEvent* event) {
    if (!slot_.mayClose) {
        event->ignore();
        return;
    }
    // Emptying the slot here, not just in the destructor, keeps a progress message that arrives
    // before the deferred deletion from reaching a closed window.
    timer_->stop();
    slot_.form = nullptr;
    event->accept();
}

// Esc arrives here and not as a close event, so the flag has to be checked a second time.
void FirmwareUpdateDialog::reject() {
    if (slot_.mayClose)
        QDialog::reject();
}

// ---- the controller's window ----------------------------------------------------------------------

TFormFirmwareUpdate::TFormFirmwareUpdate(QWidget* owner, uint16_t currentVersion)
    : FirmwareUpdateDialog(owner, ControllerSlot), ui(std::make_unique<Ui::TFormFirmwareUpdate>()) {
    ui->setupUi(this);
    Prepare(QStringLiteral(" %1 Firmware update: %2 -> %3")
                .arg(QStringLiteral("VkPNP-V2"), VersionText(currentVersion), VersionText(ControllerTarget)),
            ui->Image7, ui->TntLabelWait, ui->LabelInfo, ui->ProgressBarUpdate,
            QString::fromStdString(TranslateText("[S245]", "RESTART IN PROGRESS")));
    ui->ImageVkCNC9->setPixmap(BoardPicture(53, 49));
    ui->ImageVkCNC9->setVisible(true);
}

// Defined here because the header only forward-declares the Ui type, and unique_ptr needs the
// complete type to delete it.
TFormFirmwareUpdate::~TFormFirmwareUpdate() = default;

void TFormFirmwareUpdate::Complete(bool failed) {
    End(failed, 2000,
        QStringLiteral(" %1 Firmware update (%2) %3! ")
            .arg(QStringLiteral("VkPNP-V2"), VersionText(ControllerTarget),
                 failed ? QStringLiteral("FAILED") : QStringLiteral("finished successfully")));
}

bool ShowFirmwareUpdateForm(QWidget* owner, uint16_t currentVersion) {
    return Show<TFormFirmwareUpdate>(ControllerSlot, owner, currentVersion);
}

void SetFirmwareUpdateProgress(int step) {
    if (ControllerSlot.form)
        ControllerSlot.form->SetStep(step);
}

bool FinishFirmwareUpdateForm(bool failed) {
    return Finish(ControllerSlot, failed);
}

TFormFirmwareUpdate* OpenFirmwareUpdateForm() {
    // The cast holds because only this class's constructor hands ControllerSlot to the base; the
    // result is null when no window is open.
    return static_cast<TFormFirmwareUpdate*>(ControllerSlot.form);
}

// ---- the second family's window -------------------------------------------------------------------

TFormVkPNPFirmwareUpdate::TFormVkPNPFirmwareUpdate(QWidget* owner, uint16_t currentVersion)
    : FirmwareUpdateDialog(owner, SecondSlot), ui(std::make_unique<Ui::TFormVkPNPFirmwareUpdate>()) {
    ui->setupUi(this);
    Prepare(QStringLiteral("VkPNP-V2 firmware update: %1 -> %2")
                .arg(VersionText(currentVersion), VersionText(SecondFamilyTarget)),
            ui->Image7, ui->TntLabelWait, ui->LabelInfo, ui->ProgressBarUpdate,
            QStringLiteral("RESTART IN PROGRESS"));
    ui->ImageVkPNP->setPixmap(BoardPicture(44, 42));
}

TFormVkPNPFirmwareUpdate::~TFormVkPNPFirmwareUpdate() = default;

void TFormVkPNPFirmwareUpdate::Complete(bool failed) {
    // A failure stays up twice as long as a success, 5000 ms against 2500.
    End(failed, failed ? 5000 : 2500,
        QStringLiteral("   VkPNP-V2 firmware update (%1) %2! ")
            .arg(VersionText(SecondFamilyTarget),
                 failed ? QStringLiteral("FAILED") : QStringLiteral("finished successfully")));
}

bool ShowControllerFirmwareUpdate(QWidget* owner, uint16_t currentVersion) {
    return Show<TFormVkPNPFirmwareUpdate>(SecondSlot, owner, currentVersion);
}

bool SetControllerFirmwareUpdateProgress(int step, int failed) {
    if (!SecondSlot.form)
        return false;
    // A nonzero failed ends the update as failed and the step is not looked at.
    if (failed)
        return Finish(SecondSlot, true);
    SecondSlot.form->SetStep(step);
    return true;
}

bool FinishControllerFirmwareUpdate(bool failed) {
    return Finish(SecondSlot, failed);
}

TFormVkPNPFirmwareUpdate* OpenControllerFirmwareUpdate() {
    return static_cast<TFormVkPNPFirmwareUpdate*>(SecondSlot.form);
}
