/*
 * Runs a modal dialog that follows a background transfer by polling. The constructor starts the
 * check, and a 125 ms timer copies the shared transfer record into the label, the progress bar and
 * the status panels. The tick that first sees the transfer finished hands over to FinishTransfer,
 * which parses the description, asks the user and may start a second transfer for the release
 * itself. phase_ is 1 for the check, 2 for the download and 3 once the download has been dealt
 * with. Closing the dialog cancels the transfer and clears the record, so what must outlive it is
 * kept in members.
 */
#include "machine/ui/UpdateCheck.h"

#include "base/Files.h"
#include "base/Startup.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/WindowHelpers.h"
#include "machine/link/FirmwareImages.h"
#include "machine/link/SetupBlock.h"
#include "machine/ui/MachineMessageBox.h"

#include "ui_TFormCheck4Update.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

const QString kCaption = QStringLiteral("VkPNP -> Check for VkCNC updates");

// The hook sits in a function static, built on first use, and SetUpdateRevealHook replaces it
// through the returned reference.
UpdateRevealHook& RevealHook() {
    static UpdateRevealHook hook = [](const std::string& savedFile) {
        // Only the folder is opened: the release itself is never started.
        OpenDocument(ExtractFolderFromPath(savedFile).c_str());
    };
    return hook;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The firmware line writes its own v before each number, so a leading one is dropped here.
QString VersionDigits(uint16_t word) {
    std::string text = FormatFirmwareVersionText(word);
    if (!text.empty() && text.front() == 'v')
        text.erase(0, 1);
    return QString::fromStdString(text);
}

// Rounds up: 0 bytes give 0 KB, 1 byte gives 1 KB and 1025 bytes give 2 KB.
QString Kb(int64_t bytes) {
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

constexpr int kFrames = 8;

// A language text with "%s" places, filled in order.
QString FormatText(const char* id, const char* english, const QStringList& args) {
    const QString format = TranslateQText(id, QString::fromUtf8(english));
    QString out;
    int next = 0;
    // Arguments are copied in without being scanned again, so a %s inside a server text stays as
    // it is. A place with no argument left becomes empty, surplus arguments are dropped, and a %
    // before another character is copied unchanged.
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() && format[i + 1] == QLatin1Char('s')) {
            out += next < args.size() ? args[next] : QString();
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

constexpr char kS033[] =
    "A newer version %s is available!\n{Last Release: %s}\n\nDo you want to download the new version?";
constexpr char kS034[] = "You are already using the most recent version of VkCNC!\n\n(%s)";
constexpr char kS035[] =
    "No new updates available {S/N:%s}!\n\nLast version: %s\nCurrent version: %s v%s (%s)";
constexpr char kS036[] = "Download %s failed!\n\n%s";

} // namespace

QString BuildFirmwareVersionLine() {
    return QStringLiteral("VkCNC9 firmware v%1, VkSTdrive firmware v%2")
        .arg(VersionDigits(BuiltInFirmwareImage(FirmwareImageKind::Controller).expectedWord),
             VersionDigits(BuiltInFirmwareImage(FirmwareImageKind::StepperDrive).expectedWord));
}

UpdateRevealHook SetUpdateRevealHook(UpdateRevealHook hook) {
    UpdateRevealHook previous = RevealHook();
    // An empty hook is swapped for one that does nothing, because calling an empty std::function
    // throws.
    RevealHook() = hook ? std::move(hook) : UpdateRevealHook([](const std::string&) {});
    return previous;
}

TFormCheck4Update::TFormCheck4Update(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TFormCheck4Update>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    TranslateForm(this);
    ApplyFormAppearance(this);
    // Panels 0, 2 and 4 are fixed captions. The ticks fill 1 (received), 3 (expected), 5 (speed)
    // and 6 (percent, or the status line after a failure); only panel 6 stretches.
    const int widths[7] = {44, 55, 20, 55, 46, 55, 70};
    const char* texts[7] = {"Read:", "", "of", "", "Speed:", "", ""};
    for (int i = 0; i < 7; ++i) {
        panels_[i] = new QLabel(QString::fromLatin1(texts[i]), ui->StatusBar);
        panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panels_[i]->setMinimumWidth(widths[i]);
        panels_[i]->setAlignment(i == 0   ? Qt::AlignRight | Qt::AlignVCenter
                                 : i == 2 ? Qt::AlignCenter
                                          : Qt::AlignLeft | Qt::AlignVCenter);
        ui->StatusBar->addWidget(panels_[i], i == 6 ? 1 : 0);
    }
    ui->PaintBoxWorking->installEventFilter(this);
    firmwareLine_ = BuildFirmwareVersionLine();
    std::string serial;
    if (GetMachineSerialNumber(serial))
        serial_ = serial.substr(0, 128);
    setWindowTitle(serial_.empty() ? QStringLiteral("Check for VkCNC updates")
                                   : QStringLiteral("%1 {S/N:%2}")
                                         .arg(QStringLiteral("Check for VkCNC updates"),
                                              QString::fromStdString(serial_)));
    connect(ui->SpeedButtonCancel, &QAbstractButton::clicked, this,
            &TFormCheck4Update::SpeedButtonCancelClick);
    Timer1 = new QTimer(this);
    Timer1->setInterval(125);
    connect(Timer1, &QTimer::timeout, this, &TFormCheck4Update::Timer1Timer);
    frame_ = 0;
    // No transfer state is -1, so the first tick counts as a state change and sets the label.
    previousState_ = -1;
    phase_ = 1;
    if (!StartUpdateTransfer(true, nullptr, nullptr, nullptr))
        ui->LabelState->setText(QStringLiteral("Unknown"));
    // The timer runs even when the transfer did not start, since its tick also closes the dialog
    // when the main form is closing.
    Timer1->start();
}

TFormCheck4Update::~TFormCheck4Update() {
    ReleaseTransfer();
}

QString TFormCheck4Update::StateText() const {
    return ui->LabelState->text();
}

QString TFormCheck4Update::PanelText(int panel) const {
    return panel >= 0 && panel < 7 ? panels_[panel]->text() : QString();
}

bool TFormCheck4Update::CancelEnabled() const {
    return ui->SpeedButtonCancel->isEnabled();
}

int TFormCheck4Update::Message(const QString& text, int type) {
    return ShowMachineMessageBox(this, text, kCaption, type, 0);
}

// The message boxes shown from FinishTransfer run their own event loop, in which this timer keeps
// firing. inTimer_ turns those nested ticks away, so one outcome cannot open a second box.
void TFormCheck4Update::Timer1Timer() {
    if (inTimer_ || closing_)
        return;
    inTimer_ = true;
    UpdateTransfer& r = UpdateTransferRecord();
    const bool finished = r.finished.load();
    const int state = r.state.load();
    ui->SpeedButtonCancel->setEnabled(!finished);
    const bool finishedChanged = finished != previousFinished_;
    const bool stateChanged = state != previousState_;
    previousFinished_ = finished;
    previousState_ = state;
    // info_ is filled only once the check has been parsed, so state 3 with an empty version means
    // the description is still being fetched, and with a version it is the release.
    auto stateText = [&]() -> QString {
        switch (state) {
        case 1:
            return QStringLiteral("Connect %1 ... ").arg(QString::fromStdString(r.host));
        case 2:
            return QStringLiteral("Check for updates ... ");
        case 3:
            return info_.ver.empty() ? QStringLiteral("Download updates ... ")
                                     : QStringLiteral("Download %1 in progress ... ")
                                           .arg(QString::fromStdString(info_.ver));
        default:
            return QStringLiteral("Unknown");
        }
    };
    if (!finished) {
        const int64_t now = NowMs();
        // The gap is 1 ms longer than the timer interval: after a step at 0, a tick at 125 leaves
        // the frame alone and one at 250 advances it.
        if (now >= nextFrameMs_) {
            nextFrameMs_ = now + 126;
            ++frame_;
            ui->PaintBoxWorking->update();
        }
        if (stateChanged)
            ui->LabelState->setText(stateText());
        const int64_t received = r.received.load();
        const int64_t expected = r.expected.load();
        // expected is 0 while the header is read, which would divide by zero. With 4096 of 16384
        // bytes received the result is 25.
        const int progress = expected > 0 ? int(received * 100 / expected) : 0;
        ui->ProgressBar->setValue(progress);
        panels_[1]->setText(Kb(received));
        panels_[3]->setText(Kb(expected));
        panels_[5]->setText(QStringLiteral("%1 KB/s").arg(r.speed.load() / 1024));
        panels_[6]->setText(QStringLiteral("%1%").arg(progress));
    } else {
        ui->LabelState->setText(stateText());
        // A negative frame makes the paint routine draw nothing, so the spinner disappears.
        frame_ = -1;
        ui->PaintBoxWorking->update();
        // Ticks go on after the end, but the outcome is handled only on the one where finished
        // turned true.
        if (finishedChanged)
            FinishTransfer(r);
    }
    if (MainFormClosing.load() != 0)
        close();
    inTimer_ = false;
}

// Reads the record's plain fields, so it may run only after finished is set, when the worker no
// longer writes them. Paths that reach the end close the dialog; the early returns keep it open,
// either for the download or to leave a failure visible.
void TFormCheck4Update::FinishTransfer(UpdateTransfer& r) {
    const QString statusText = QString::fromStdString(r.statusText);
    if (r.bodyReceived == 1) {
        if (phase_ == 1) {
            const int32_t outcome = ParseUpdateDescription(r, info_);
            const QString ver = QString::fromStdString(info_.ver);
            switch (outcome) {
            case kUpdateNewer: {
                const int answer =
                    Message(FormatText("[S033]", kS033, {ver, QString::fromStdString(info_.date)}), 68);
                if (answer == MachineBoxYes) {
                    phase_ = 2;
                    // This joins the ended worker and clears the record behind r. The URL survives
                    // because info_ is the dialog's own copy.
                    ReleaseTransfer();
                    if (StartUpdateTransfer(false, info_.url.c_str(), nullptr, nullptr)) {
                        // The current tick has already stored true here. Without the reset, a
                        // download that ends before the next tick would show no change and its
                        // outcome would never be handled.
                        previousFinished_ = false;
                        return;
                    }
                    // The text is read from the record again, because statusText above still holds
                    // the answer to the check, not the reason the download was refused.
                    Message(FormatText("[S036]", kS036,
                                       {ver, QString::fromStdString(UpdateTransferRecord().statusText)}),
                            16);
                }
                break;
            }
            case kUpdateSame:
                Message(FormatText("[S034]", kS034, {ver}), 64);
                break;
            case kUpdateNotNewer:
                Message(FormatText("[S035]", kS035,
                                   {QString::fromStdString(serial_), ver, QStringLiteral("VkCNC"),
                                    QString::fromLatin1(GetProgramVersionText()), firmwareLine_}),
                        64);
                break;
            default:
                Message(statusText.isEmpty() ? TranslateQText("[S032]", QStringLiteral("No information!"))
                                             : statusText,
                        16);
                break;
            }
        } else if (phase_ == 2) {
            // Moved on before the result is shown, so the stored file is revealed at most once per
            // download.
            phase_ = 3;
            if (r.fileWritten)
                RevealHook()(r.savedFile);
            else
                Message(FormatText("[S036]", kS036, {QString::fromStdString(info_.ver), statusText}), 16);
        } else {
            return;
        }
    } else {
        panels_[6]->setText(QString::fromStdString(r.statusLine));
        if (!r.started || statusText.isEmpty())
            return; // stays open until the close box
        Message(statusText, 16);
    }
    close();
}

void TFormCheck4Update::ReleaseTransfer() {
    CancelUpdateTransfer();
}

void TFormCheck4Update::SpeedButtonCancelClick() {
    ReleaseTransfer();
    info_ = UpdateInfo{};
    close();
}

// Stopping the timer and setting closing_ come before the record is cleared; a later tick would
// take the cleared record for a transfer still running.
void TFormCheck4Update::closeEvent(QCloseEvent* event) {
    closing_ = true;
    Timer1->stop();
    ReleaseTransfer();
    QDialog::closeEvent(event);
}

bool TFormCheck4Update::eventFilter(QObject* watched, QEvent* event) {
    // Qt lets a widget be painted only during its own paint event, so the drawing happens inside
    // the filter. Returning true keeps the widget from handling the event as well.
    if (watched == ui->PaintBoxWorking && event->type() == QEvent::Paint) {
        PaintBoxWorkingPaint();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormCheck4Update::PaintBoxWorkingPaint() {
    if (frame_ < 0)
        return;
    QPainter p(ui->PaintBoxWorking);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(ui->PaintBoxWorking->rect()).center();
    // Eight dots stand on a circle of radius 6.5 and one is dark. Frame 10 lights dot 2, a quarter
    // turn on; y grows downwards, so that is the lowest dot and the motion is clockwise.
    const int lit = frame_ % kFrames;
    for (int i = 0; i < kFrames; ++i) {
        const double a = i * 2 * 3.14159265358979 / kFrames;
        const int shade = i == lit ? 40 : 190;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(shade, shade, shade));
        p.drawEllipse(centre + QPointF(6.5 * std::cos(a), 6.5 * std::sin(a)), 2.0, 2.0);
    }
}

void ShowCheck4Update(QWidget* owner) {
    TFormCheck4Update dialog(owner);
    dialog.exec();
}
