/*
 * Draws the start-up splash and the About box, which share two painted pictures and three version
 * lines. A start-up either calls ShowSplash directly or arms a due time with ShowSplashWhenSlow,
 * which SplashCheckpoint polls until it is reached. The splash then runs on its own 40 ms timer,
 * which fades it and follows colour changes, while FinishSplash or CloseSplash destroys the
 * window. g_splash and g_shown hold the splash's state between these calls, and g_about marks an
 * open About box.
 */
#include "machine/ui/Splash.h"

#include "base/ColorMap.h"
#include "base/Startup.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/WindowHelpers.h"
#include "machine/link/FirmwareImages.h"

#include "ui_TFormAbout.h"
#include "ui_TFormLogo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

constexpr char kLegalNotice[] = " - (c) VkPNP developers, GPL";
constexpr char kReleaseDate[] = "May 13 2024";
constexpr char kBuildTag[] = "[linux-x64]";
constexpr char kMakerWebsite[] = "https://vkpnp.example.org";
constexpr char kContactText[] = "VkPNP - pick and place, milling and drilling\n"
                                "Distributed by the VkPNP project\n"
                                "https://vkpnp.example.org";

QPointer<TFormLogo> g_splash;
// Set by ShowSplash and cleared by DestroySplash. It is kept apart from g_splash so that testing
// and claiming the right to show is one atomic exchange.
std::atomic<bool> g_shown{false};
void (*g_finishedHook)() = nullptr;
// Points at a local variable of ShowAboutBox. QPointer turns null when that dialog is destroyed,
// so no code has to reset it.
QPointer<TFormAbout> g_about;

// The map's colours hold red in the lowest byte, the reverse of the usual RRGGBB reading: 0x336699
// gives red 0x99, green 0x66, blue 0x33.
QColor FromTColor(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The program's name picture.
QPixmap NamePicture() {
    QPixmap p(289, 77);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 77);
    fill.setColorAt(0, QColor(0x1e, 0x88, 0xe5));
    fill.setColorAt(1, QColor(0x0d, 0x47, 0xa1));
    g.setBrush(fill);
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(QRectF(2, 6, 285, 65), 14, 14);
    QFont f = g.font();
    f.setPixelSize(46);
    f.setBold(true);
    g.setFont(f);
    // drawText paints with the pen, which was switched off above so that the rounded box got no
    // outline.
    g.setPen(Qt::white);
    g.drawText(QRect(0, 6, 289, 65), Qt::AlignCenter, QStringLiteral("VkPNP"));
    return p;
}

// A small board with parts, beside the name.
QPixmap BoardPicture() {
    QPixmap p(104, 105);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(0x2e, 0x7d, 0x32));
    g.setPen(QPen(QColor(0x1b, 0x5e, 0x20), 2));
    g.drawRoundedRect(QRectF(4, 6, 96, 93), 6, 6);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0x21, 0x21, 0x21));
    g.drawRect(QRectF(30, 30, 44, 44));
    g.setBrush(QColor(0xd4, 0xaf, 0x37));
    // Six contacts a side at a pitch of 7: they start at 33 and end at 33 + 35 + 3 = 71, which
    // centres the row on the body's 30 to 74. Each is 6 long and touches the body's edge, at 24 to
    // 30 or 74 to 80.
    for (int i = 0; i < 6; ++i) {
        g.drawRect(QRectF(33 + i * 7, 24, 3, 6));
        g.drawRect(QRectF(33 + i * 7, 74, 3, 6));
        g.drawRect(QRectF(24, 33 + i * 7, 6, 3));
        g.drawRect(QRectF(74, 33 + i * 7, 6, 3));
    }
    g.setBrush(QColor(0xe0, 0xe0, 0xe0));
    g.drawEllipse(QPointF(14, 16), 4, 4);
    g.drawEllipse(QPointF(90, 16), 4, 4);
    g.drawEllipse(QPointF(14, 89), 4, 4);
    g.drawEllipse(QPointF(90, 89), 4, 4);
    return p;
}

QString FirmwareDigits() {
    std::string text =
        FormatFirmwareVersionText(BuiltInFirmwareImage(FirmwareImageKind::Controller).expectedWord);
    // SplashFirmwareLine puts its own "v" before the number, so a leading one is dropped here:
    // "v1.20" becomes "1.20".
    if (!text.empty() && text.front() == 'v')
        text.erase(0, 1);
    return QString::fromStdString(text);
}

// The delete takes effect at once, so this must not run from one of the splash's own event
// handlers. g_splash turns null by itself; clearing g_shown, even when there was no window, lets
// ShowSplash create a new one.
void DestroySplash() {
    if (g_splash) {
        g_splash->hide();
        delete g_splash.data();
    }
    g_shown = false;
}

} // namespace

QString SplashVersionLine() {
    return QStringLiteral("VkPNP64 v%1%2")
        .arg(QString::fromLatin1(GetProgramVersionText()), QString::fromUtf8(kLegalNotice));
}

QString SplashFirmwareLine() {
    return QStringLiteral("VkPNP-V2 firmware v%1").arg(FirmwareDigits());
}

QString SplashReleaseLine() {
    return QStringLiteral("Last Release: %1 %2")
        .arg(QString::fromLatin1(kReleaseDate), QString::fromLatin1(kBuildTag));
}

// The top byte is masked off first, so a value with extra bits there still counts as black.
// Example: 0xC0A080 gives 0x3F5F7F; the second mask removes the high bits that ~ sets.
uint32_t SplashTextColour(uint32_t background) {
    const uint32_t rgb = background & 0xFFFFFF;
    return rgb == 0 ? 0xFEFEFE : ~rgb & 0xFFFFFF;
}

// ---- splash ------------------------------------------------------------------------------------

TFormLogo::TFormLogo() : QWidget(nullptr), ui(std::make_unique<Ui::TFormLogo>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Only the pictures and texts are drawn over the desktop.
    setAttribute(Qt::WA_TranslucentBackground);
    TranslateForm(this);
    ApplyFormAppearance(this);
    ApplyColours();
    ui->ImageVkCNC->setPixmap(NamePicture());
    ui->Image3->setPixmap(BoardPicture());
    ui->LabelWebPage->setText(QString::fromLatin1(kMakerWebsite));
    ui->LabelWebPage->installEventFilter(this);
    alpha_ = 0;
    fadeIn_ = true;
    fadeOut_ = false;
    closed_ = false;
    // The window starts fully transparent, matching alpha_ = 0, and the first timer tick makes it
    // faintly visible.
    setWindowOpacity(0.0);
    ui->LabelVersion->setText(SplashVersionLine());
    ui->LabelFirmware->setText(SplashFirmwareLine());
    ui->LabelRelease->setText(SplashReleaseLine());
    ApplyColours();
    adjustSize();
    // The layout's size is a wish; the splash is never made smaller than 540 x 186, but longer
    // texts may widen it.
    resize(std::max(540, width()), std::max(186, height()));
    // The timer is a child of the window, so it stops and is freed when DestroySplash deletes the
    // splash.
    auto* timer = new QTimer(this);
    timer->setInterval(40);
    connect(timer, &QTimer::timeout, this, &TFormLogo::Timer1Timer);
    timer->start();
}

// Defined here because the header only forward-declares Ui::TFormLogo, and unique_ptr needs the
// complete type to delete it.
TFormLogo::~TFormLogo() = default;

// background_ keeps the colour that was applied, without its top byte; Timer1Timer compares the
// map with it to notice a change.
void TFormLogo::ApplyColours() {
    background_ = ActiveColorMap[0].colour & 0xFFFFFF;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, FromTColor(background_));
    setPalette(pal);
    const QString sheet = QStringLiteral("color: %1;").arg(FromTColor(SplashTextColour(background_)).name());
    for (QLabel* l : {ui->LabelVersion, ui->LabelQuimbrel, ui->LabelRelease, ui->LabelFirmware})
        l->setStyleSheet(sheet);
}

// Fading in takes 16 ticks: 15 steps of 16 reach 240, and the next sets 255. Fading out also takes
// 16: 255 falls to 15 after 15 ticks, and max() stops the last one at 0. At 40 ms a tick each is
// about 640 ms. After the fades the timer keeps running for the colour check alone.
void TFormLogo::Timer1Timer() {
    if ((ActiveColorMap[0].colour & 0xFFFFFF) != background_)
        ApplyColours();
    if (fadeIn_) {
        alpha_ = alpha_ < 240 ? alpha_ + 16 : 255;
        setWindowOpacity(alpha_ / 255.0);
        if (alpha_ >= 255)
            fadeIn_ = false;
    } else if (fadeOut_) {
        alpha_ = std::max(0, alpha_ - 16);
        setWindowOpacity(alpha_ / 255.0);
        if (alpha_ == 0) {
            fadeOut_ = false;
            close();
        }
    }
}

// Clearing fadeIn_ matters because Timer1Timer tests it first. The fade starts from the present
// alpha_, so a click at 96 is finished after 6 ticks.
void TFormLogo::StartFadeOut() {
    fadeIn_ = false;
    fadeOut_ = true;
}

void TFormLogo::mousePressEvent(QMouseEvent* event) {
    StartFadeOut();
    QWidget::mousePressEvent(event);
}

void TFormLogo::closeEvent(QCloseEvent* event) {
    // FinishSplash reads this flag right after close() to learn whether the closing went through.
    closed_ = true;
    QWidget::closeEvent(event); // hides; FinishSplash or CloseSplash destroys it
}

void TFormLogo::showEvent(QShowEvent* event) {
    ApplyColours();
    // The centre of the main window, or of the screen while there is none.
    QRect area;
    // With several visible main windows the last one in the list wins. The geometry stays empty
    // when none is found, which selects the screen below.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->inherits("QMainWindow") && w->isVisible())
            area = w->geometry();
    if (area.isEmpty() && screen())
        area = screen()->availableGeometry();
    if (!area.isEmpty())
        move(area.center() - QPoint(width() / 2, height() / 2));
    QWidget::showEvent(event);
}

// Returning true consumes the click, so a press on the web address opens the site without reaching
// mousePressEvent and starting the fade-out.
bool TFormLogo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->LabelWebPage && event->type() == QEvent::MouseButtonPress) {
        OpenSupportWebsite();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ShowSplash() {
    if (g_splash || g_shown.exchange(true) ||
        qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    g_splash = new TFormLogo();
    g_splash->show();
    // repaint() draws immediately instead of waiting for the event loop. The fade still depends on
    // timer events, so the opacity rises only while events are being processed.
    g_splash->repaint();
}

namespace {
// Steady milliseconds from which an armed splash shows at a checkpoint; -1 when none is armed.
int64_t g_splashDueMs = -1;

// The steady clock does not jump when the system time is set, so a due time stays meaningful.
int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void ShowSplashWhenSlow(int delayMs) {
    // A new call replaces an earlier due time, and a negative delay counts as 0. Armed at 5000
    // with 700, a checkpoint at 5650 does nothing and one at 5710 shows the splash.
    g_splashDueMs = SteadyNowMs() + std::max(0, delayMs);
}

void SplashCheckpoint() {
    if (g_splashDueMs >= 0 && SteadyNowMs() >= g_splashDueMs) {
        // Disarmed before showing, so a later checkpoint, or one reached while the window is being
        // shown, does not fire again.
        g_splashDueMs = -1;
        ShowSplash();
    }
}

void CancelPendingSplash() {
    g_splashDueMs = -1;
}

// close() runs closeEvent before it returns, so the normal path falls through to DestroySplash. A
// splash already clicked away has Closed() set and is destroyed directly. The hook runs once on
// either path, even when no splash was shown.
bool FinishSplash() {
    if (g_splash && !g_splash->Closed()) {
        g_splash->close();
        if (!g_splash->Closed()) {
            g_splash->StartFadeOut();
            if (g_finishedHook)
                g_finishedHook();
            return true;
        }
    }
    if (g_shown)
        DestroySplash();
    if (g_finishedHook)
        g_finishedHook();
    return true;
}

// Unlike FinishSplash, this does not call the finished hook.
bool CloseSplash() {
    if (!g_shown)
        return false;
    DestroySplash();
    return true;
}

TFormLogo* CurrentSplash() {
    return g_splash;
}

bool SplashWasShown() {
    return g_shown || g_splash;
}

void ResetSplashForTest() {
    DestroySplash();
}

void SetSplashFinishedHook(void (*hook)()) {
    g_finishedHook = hook;
}

// ---- About box ---------------------------------------------------------------------------------

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TFormAbout>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    TranslateForm(this);
    ApplyFormAppearance(this);
    ui->ImageVkCNC->setPixmap(NamePicture());
    ui->Image3->setPixmap(BoardPicture());
    ui->LabelVersion->setText(SplashVersionLine());
    ui->LabelFirmware->setText(SplashFirmwareLine());
    ui->LabelRelease->setText(SplashReleaseLine());
    ui->TntStaticTextContact->setText(TranslateQText("[S700]", QString::fromUtf8(kContactText)));
    ui->LabelWeb->setText(QString::fromStdString(GetSupportWebsite()));
    ui->LabelWeb->installEventFilter(this);
    connect(ui->TntSpeedButtonOK, &QAbstractButton::clicked, this, &QDialog::close);
}

TFormAbout::~TFormAbout() = default;

bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->LabelWeb && event->type() == QEvent::MouseButtonPress) {
        OpenSupportWebsite();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// exec() runs a nested event loop, from which this function can be called again; g_about then
// refuses a second box.
bool ShowAboutBox(QWidget* owner) {
    if (g_about)
        return false;
    TFormAbout box(owner);
    g_about = &box;
    box.exec();
    return true;
}

void CloseAboutBox() {
    if (g_about)
        g_about->close();
}

TFormAbout* CurrentAboutBox() {
    return g_about;
}
