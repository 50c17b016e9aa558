/*
 * Shows the progress of a long operation that runs on the UI thread: a log, a bar and a Stop
 * button, in one window shared by the whole module. The free functions at the end are the way in.
 * Showing clears the log, the bar and GlobalStopFlag and disables the owner; the operation then
 * prints and reports percentages, and each report may pump messages, which is what lets a click on
 * Stop arrive. Stop only sets the flag, which the operation has to watch. HideProcessWindow
 * enables the owner again and keeps the window for the next run, while CloseProcessWindow destroys
 * it.
 */
#include "forms/TFormProcess.h"

#include "base/MessagePumps.h"
#include "base/StopFlag.h"
#include "base/Text.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/MessagePump.h"
#include "base/ui/Popups.h"
#include "base/ui/TtyConsole.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Both pointers clear themselves when their widget is deleted. The window is a child of its owner
// and goes with it, after which the next show makes a new one.
QPointer<TFormProcess> g_window;
QPointer<QWidget> g_owner;
// While above 0, showing and hiding do nothing, so an inner operation cannot close or reset the
// window of an outer one. Printing and progress still go through.
int32_t g_suppress = 0;
constexpr size_t kProcessPrintMax = 2047;

int64_t NowMs() {
    // The steady clock does not jump when the system time is set, so the animation cannot stall.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Null before the first show and after CloseProcessWindow; the printing functions then drop their
// text.
SpecialTtyConsole* Console() {
    return g_window ? g_window->Console() : nullptr;
}

void CentreOn(QWidget* window, const QWidget* owner) {
    const bool onOwner = owner != nullptr && owner->isVisible();
    const QRect area = onOwner ? owner->frameGeometry() : window->screen()->availableGeometry();
    QRect r = window->frameGeometry();
    r.moveCenter(area.center());
    const QRect screen = (owner != nullptr ? owner->screen() : window->screen())->availableGeometry();
    // Keeps the window on the screen. The inner max keeps the upper limit from falling below the
    // lower one, which std::clamp does not allow: on a screen from 0 to 1919, a window 2000 wide
    // would give -81, and becomes 0.
    r.moveLeft(std::clamp(r.left(), screen.left(), std::max(screen.left(), screen.right() - r.width())));
    r.moveTop(std::clamp(r.top(), screen.top(), std::max(screen.top(), screen.bottom() - r.height())));
    window->move(r.topLeft());
}

// Made once, over owner; its log cleared, its bar at 0 and the stop flag cleared.
void PrepareProcessWindow(QWidget* owner) {
    GlobalStopFlag = false;
    // The owner counts only when the window is made; later calls keep the first one as long as the
    // window lives.
    if (!g_window) {
        g_window = new TFormProcess(owner);
        g_owner = owner;
        SetProcessWindowVisibleHook(&IsProcessWindowVisible);
    }
    g_window->Console()->Clear();
    g_window->ProgressBar()->setValue(0);
}

// Shown over the disabled owner.
void PresentProcessWindow() {
    // Centred only when it was hidden, so a window the user has moved stays where it is when a
    // further operation presents it again.
    if (!g_window->isVisible()) {
        CentreOn(g_window, g_owner);
        g_window->show();
    }
    if (g_owner)
        g_owner->setEnabled(false);
    // A disabled owner takes its child windows with it; this one must stay live for Stop.
    g_window->setEnabled(true);
    g_window->raise();
    FocusWindowIfEnabled(g_window);
    // Painted at once, because the operation may keep the thread busy for a while before messages
    // are next handled.
    g_window->repaint();
}

} // namespace

TFormProcess::TFormProcess(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("FormProcess");
    setWindowTitle("Processing ...");
    setWindowOpacity(200 / 255.0);
    resize(530, 256);
    GlobalStopFlag = false;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    top->setObjectName("Panel1");
    top->setFixedHeight(27);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    PaintBoxWorking = new QWidget(top);
    PaintBoxWorking->setObjectName("PaintBoxWorking");
    PaintBoxWorking->setFixedSize(27, 27);
    // The filter paints this plain widget and also fits the log to its panel, so neither needs a
    // class of its own.
    PaintBoxWorking->installEventFilter(this);
    LabelInfo = new QLabel(top);
    LabelInfo->setObjectName("LabelInfo");
    LabelInfo->setAlignment(Qt::AlignCenter);
    LabelInfo->setWordWrap(true);
    TntSpeedButtonCancel = new QToolButton(top);
    TntSpeedButtonCancel->setObjectName("TntSpeedButtonCancel");
    TntSpeedButtonCancel->setText("Stop");
    TntSpeedButtonCancel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    TntSpeedButtonCancel->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    TntSpeedButtonCancel->setFixedSize(97, 24);
    QFont bold = TntSpeedButtonCancel->font();
    bold.setBold(true);
    TntSpeedButtonCancel->setFont(bold);
    row->addWidget(PaintBoxWorking);
    row->addWidget(LabelInfo, 1);
    row->addWidget(TntSpeedButtonCancel);
    row->addSpacing(2);
    layout->addWidget(top);

    PanelTTY = new QWidget(this);
    PanelTTY->setObjectName("PanelTTY");
    PanelTTY->setAutoFillBackground(true);
    QPalette white = PanelTTY->palette();
    white.setColor(QPalette::Window, Qt::white);
    PanelTTY->setPalette(white);
    PanelTTY->installEventFilter(this);
    layout->addWidget(PanelTTY, 1);
    console_ = new SpecialTtyConsole(PanelTTY, 32000);

    ProgressBarGlobal = new QProgressBar(this);
    ProgressBarGlobal->setObjectName("ProgressBarGlobal");
    ProgressBarGlobal->setRange(0, 100);
    ProgressBarGlobal->setValue(0);
    ProgressBarGlobal->setFixedHeight(24);
    ProgressBarGlobal->setTextVisible(false);
    layout->addWidget(ProgressBarGlobal);

    // Runs only for a delayed show. It is one of two ways to the window; the other is the check in
    // the progress step.
    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    connect(showTimer_, &QTimer::timeout, this, [] { PresentProcessWindow(); });

    connect(TntSpeedButtonCancel, &QToolButton::clicked, this, &TFormProcess::TntSpeedButtonCancelClick);
    TranslateForm(this);
    ApplyFormAppearance(this);
}

TFormProcess::~TFormProcess() = default;

void TFormProcess::TntSpeedButtonCancelClick() {
    // The running operation notices the flag, ends and hides the window itself.
    GlobalStopFlag = true;
}

bool TFormProcess::eventFilter(QObject* watched, QEvent* event) {
    // The log is created after the filter is installed, so a resize may come before there is one.
    if (watched == PanelTTY && event->type() == QEvent::Resize && console_ != nullptr) {
        console_->setGeometry(2, 2, std::max(0, PanelTTY->width() - 2), std::max(0, PanelTTY->height() - 2));
    } else if (watched == PaintBoxWorking && event->type() == QEvent::Paint) {
        PaintBoxWorkingPaint();
        // The paint event is used up here; passing it on would let the widget handle it again.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormProcess::closeEvent(QCloseEvent* event) {
    // Without a close box only the window manager can ask; while an operation runs the Stop
    // button is the way out, and a hidden window would leave the main window disabled.
    if (!closing_) {
        // closing_ is set by CloseProcessWindow just before it calls close(), so that request
        // alone gets through.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TFormProcess::PaintBoxWorkingPaint() {
    // A ring of dots whose bright dot walks one place per frame.
    QPainter p(PaintBoxWorking);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(PaintBoxWorking->width() / 2.0, PaintBoxWorking->height() / 2.0);
    const int32_t current = frame_ % kFrameCount;
    for (int32_t i = 0; i < kFrameCount; ++i) {
        const double a = 2 * M_PI * i / kFrameCount;
        // Counts how many frames ago dot i was the bright one; adding kFrameCount keeps the
        // remainder from going negative. Ages 0 to 4 give an alpha of 255, 205, 155, 105 and 55,
        // and older dots stay at 40.
        const int32_t age = (current - i + kFrameCount) % kFrameCount;
        QColor c(40, 110, 200);
        c.setAlpha(std::max(40, 255 - age * 50));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(centre + QPointF(7.5 * std::cos(a), 7.5 * std::sin(a)), 1.8, 1.8);
    }
}

// Called on each progress step but limited by time, so an operation reporting thousands of steps
// does not spend its time painting.
void TFormProcess::StepProcessWindowAnimation() {
    const int64_t now = NowMs();
    if (now < nextFrameMs_)
        return;
    nextFrameMs_ = now + kAnimationStepMs;
    ++frame_;
    PaintBoxWorking->repaint();
}

bool TFormProcess::ShowPending() const {
    return showTimer_->isActive();
}

void TFormProcess::SetProcessWindowProgress(int32_t percent) {
    // Messages pumped below can run code that reports progress again. Such a nested report is
    // dropped, which keeps the pumping from recursing.
    if (inProgress_)
        return;
    percent = std::clamp(percent, 0, 100);
    if (ProgressBarGlobal->value() != percent)
        ProgressBarGlobal->setValue(percent);
    // The load runs on the UI thread: its timer fires only in a dispatch, and none comes before
    // the window, so the step itself looks whether the show is due.
    if (ShowPending()) {
        // Not due yet: the bar has its value, but no messages are pumped, so the user cannot act
        // on the still enabled owner from here.
        if (showTimer_->remainingTime() > 0)
            return;
        showTimer_->stop();
        PresentProcessWindow();
    }
    inProgress_ = true;
    StepProcessWindowAnimation();
    // Messages are handled here, between two steps of the work; a click on Stop sets the flag at
    // this point.
    PumpMessagesFor(nullptr, 5);
    inProgress_ = false;
}

// ---- the module's operations --------------------------------------------------------------------

TFormProcess* ProcessWindow() {
    return g_window.data();
}

void ShowProcessWindow(QWidget* owner) {
    // Cleared even when showing is suppressed, so a stop from an earlier run does not end the new
    // operation.
    GlobalStopFlag = false;
    if (g_suppress != 0)
        return;
    PrepareProcessWindow(owner);
    // Cancels a delayed show that may still be waiting, as the window appears now.
    g_window->showTimer_->stop();
    PresentProcessWindow();
}

// For work that is often short: if HideProcessWindow comes before the delay is over, the window
// never appears and the owner is never disabled. A window that is already up is presented without
// waiting.
void ShowProcessWindowAfter(QWidget* owner, std::chrono::milliseconds delay) {
    GlobalStopFlag = false;
    if (g_suppress != 0)
        return;
    PrepareProcessWindow(owner);
    if (g_window->isVisible())
        PresentProcessWindow();
    else
        g_window->showTimer_->start(delay);
}

void HideProcessWindow() {
    if (g_suppress != 0)
        return;
    // Stopped first, or a waiting show could bring the window up, and disable the owner, after the
    // operation has ended.
    if (g_window)
        g_window->showTimer_->stop();
    // Enabled before the window is hidden: on Windows, hiding the active window while its owner is
    // disabled can bring another application to the front.
    if (g_owner)
        g_owner->setEnabled(true);
    if (g_window)
        g_window->hide();
}

void CloseProcessWindow() {
    if (!g_window)
        return;
    SetProcessWindowVisibleHook(nullptr);
    // Without this closeEvent would refuse the request. The delete afterwards also clears
    // g_window, so the other functions see that there is no window.
    g_window->closing_ = true;
    g_window->close();
    delete g_window.data();
    g_owner = nullptr;
}

bool IsProcessWindowVisible() {
    return g_window && g_window->isVisible();
}

void FocusProcessWindow() {
    if (g_window)
        FocusWindowIfEnabled(g_window);
}

void IncProcessWindowSuppress() {
    ++g_suppress;
}

void DecProcessWindowSuppress() {
    // Stops at 0, since a count of -1 would also read as suppressed in the tests for != 0.
    g_suppress = std::max(0, g_suppress - 1);
}

int32_t ProcessWindowSuppressCount() {
    return g_suppress;
}

// Returns the number of bytes logged after any cut, or 0 when there is no window or no text. It
// pumps no messages, so printing alone does not let Stop through.
int32_t ProcessWindowPrintf(const char* format, ...) {
    SpecialTtyConsole* console = Console();
    if (console == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    // Longer text is cut at the 2,048-byte buffer the log takes one print in.
    if (text.size() > kProcessPrintMax) {
        size_t n = kProcessPrintMax;
        // text[n] is the first byte to be cut off; while it continues a character, the cut moves
        // back to that character's start. With a two-byte character at 2046 and 2047, n goes from
        // 2047 to 2046 and the whole character is dropped.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n; // not inside a UTF-8 sequence
        text.resize(n);
    }
    if (text.empty())
        return 0;
    console->PostText(text);
    return int32_t(text.size());
}

int32_t ProcessWindowPostLine(uint64_t id, std::string_view text, int32_t kind) {
    if (SpecialTtyConsole* console = Console())
        console->PostLine(id, text, kind);
    return 0;
}

int32_t ProcessWindowProgress(uint64_t id, int32_t percent) {
    // The number is left-aligned in three places, so 7 gives " 7  % " and lines of different
    // percentages keep the same length. The kind changes from 0 to 1 once 100 is reached.
    return ProcessWindowPostLine(id, FormatText(" %-3i%% ", percent), percent >= 100 ? 1 : 0);
}

int32_t ProcessWindowProgressTime(uint64_t id, int32_t percent, uint32_t milliseconds) {
    // 1500 milliseconds at 100 percent give " 100% (1.500s)".
    return ProcessWindowPostLine(id, FormatText(" %-3i%% (%.3fs)", percent, milliseconds / 1000.0),
                                 percent >= 100 ? 1 : 0);
}

// Without a window this does nothing at all, so no messages are pumped either.
void SetProcessWindowProgress(int32_t percent) {
    if (g_window)
        g_window->SetProcessWindowProgress(percent);
}
