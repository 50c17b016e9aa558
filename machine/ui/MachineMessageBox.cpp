/*
 * Asks the operator a question in a modal box and returns the answer as a number.
 * ShowMachineMessageBox builds the form, runs its event loop, reads the result and deletes it. The
 * low four bits of the type pick the buttons, its range picks icon and beep, and the flags can
 * start a countdown on the first button. Mouse and key answers store result_ and then close, and
 * closeEvent lowers the open count and ends the loop with that result. Calls to the main window go
 * through one shared hook table, and the emergency stop is sent only after the box is gone.
 */
#include "machine/ui/MachineMessageBox.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace {

// Becomes null by itself when the box is destroyed, so later callers never see a dangling pointer
// here.
QPointer<TFormMsgBoxNC> g_current;
// Raised in the constructor and lowered once per box, by closeEvent or, failing that, by the
// destructor; counted_ tells whether the box is still included.
int g_openCount = 0;
MachineBoxAnswerer g_answerer;

constexpr int LabelLeft = 44, LabelTop = 4, LabelMinWidth = 300, LabelMinHeight = 116;
constexpr int BottomHeight = 32, RightWidth = 105, ButtonWidth = 105, ButtonHeight = 30, Gap = 8;
constexpr int EmStopWidth = 98, EmStopHeight = 87, CaptionPadding = 12;
// Room for a window manager's title bar and border.
constexpr int FrameAllowance = 48;

} // namespace

MachineMessageBoxHooks& GetMachineMessageBoxHooks() {
    static MachineMessageBoxHooks hooks;
    return hooks;
}

// The position in the list is the button index that MachineBoxKeyAction returns, so both must keep
// the same order. Higher bits are masked off: type 36 (0x24) has set 4, Yes and No.
std::vector<MachineBoxButton> MachineBoxButtons(int type) {
    switch (type & 15) {
    case 0:
        return {{"OK", MachineBoxOk}};
    case 1:
        return {{"OK", MachineBoxOk}, {"Cancel", MachineBoxCancel}};
    case 3:
        return {{"Yes", MachineBoxYes}, {"No", MachineBoxNo}, {"Cancel", MachineBoxCancel}};
    case 4:
        return {{"Yes", MachineBoxYes}, {"No", MachineBoxNo}};
    default:
        return {};
    }
}

int MachineBoxKeyAction(int type, int qtKey, const bool enabled[3]) {
    const int set = type & 15;
    const bool yesNo = set == 3 || set == 4;
    switch (qtKey) {
    case Qt::Key_Y:
        return yesNo && enabled[0] ? 0 : -1;
    case Qt::Key_N:
        return yesNo && enabled[1] ? 1 : -1;
    case Qt::Key_C:
        // Cancel is the third button in set 3 but the second in set 1, hence the two indices.
        if (set == 3)
            return enabled[2] ? 2 : -1;
        if (set == 1)
            return enabled[1] ? 1 : -1;
        return -1;
    case Qt::Key_O:
        return (set == 0 || set == 1) && enabled[0] ? 0 : -1;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The confirming keys press the first button only while it is enabled, so they cannot cut
        // the countdown short.
        return (set == 0 || set == 1 || yesNo) && enabled[0] ? 0 : -1;
    case Qt::Key_Escape:
        // Esc answers without looking at the enabled state.
        if (set == 0)
            return 0;
        if (set == 1 || set == 4)
            return 1;
        if (set == 3)
            return 2;
        // A set without buttons has nothing to click, so Esc asks for a plain close.
        return -2;
    default:
        return -1;
    }
}

TFormMsgBoxNC::TFormMsgBoxNC(QWidget* owner, const QString& text, const QString& caption, int type, int flags)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      type_(type), flags_(flags) {
    setObjectName(QStringLiteral("TFormMsgBoxNC"));
    setModal(true);
    QFont font(QStringLiteral("Tahoma"));
    setFont(font);

    TextMsg = new QLabel(this);
    TextMsg->setObjectName(QStringLiteral("TextMsg"));
    TextMsg->setAlignment(Qt::AlignCenter);
    // Plain text keeps characters such as < in a message from being read as markup.
    TextMsg->setTextFormat(Qt::PlainText);
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(13);
    TextMsg->setFont(bold);
    TextMsg->setWordWrap(true);
    ImageIcon = new QLabel(this);
    ImageIcon->setObjectName(QStringLiteral("ImageIcon"));
    ImageIcon->setGeometry(6, 12, 32, 32);

    TntPanelB = new QWidget(this);
    TntPanelB->setObjectName(QStringLiteral("TntPanelB"));
    static const char* const names[] = {"TntSpeedButton1", "TntSpeedButton2", "TntSpeedButton3"};
    for (int i = 0; i < 3; ++i) {
        answers_[i] = new QPushButton(TntPanelB);
        answers_[i]->setObjectName(QString::fromLatin1(names[i]));
        answers_[i]->setFont(bold);
        // With auto-default on, Enter would press a focused button directly and not pass through
        // keyPressEvent.
        answers_[i]->setAutoDefault(false);
        answers_[i]->resize(ButtonWidth, ButtonHeight);
        // Hidden explicitly because LayOut picks the used buttons by isHidden before the box is on
        // screen, when isVisible would be false for all of them.
        answers_[i]->hide();
    }
    connect(answers_[0], &QPushButton::clicked, this, &TFormMsgBoxNC::TntSpeedButton1Click);
    connect(answers_[1], &QPushButton::clicked, this, &TFormMsgBoxNC::TntSpeedButton2Click);
    connect(answers_[2], &QPushButton::clicked, this, &TFormMsgBoxNC::TntSpeedButton3Click);

    TntPanelR = new QWidget(this);
    TntPanelR->setObjectName(QStringLiteral("TntPanelR"));
    TntSpeedButtonEmStop = new QPushButton(QStringLiteral("Emergency Stop"), TntPanelR);
    TntSpeedButtonEmStop->setObjectName(QStringLiteral("TntSpeedButtonEmStop"));
    TntSpeedButtonEmStop->setFont(bold);
    TntSpeedButtonEmStop->setAutoDefault(false);
    TntSpeedButtonEmStop->setStyleSheet(QStringLiteral("color:#d00000;"));
    connect(TntSpeedButtonEmStop, &QPushButton::clicked, this, &TFormMsgBoxNC::TntSpeedButtonEmStopClick);

    Timer1 = new QTimer(this);
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &TFormMsgBoxNC::Timer1Timer);

    TranslateForm(this);
    ApplyFormAppearance(this);

    // Message, title and captions are set after the translation and appearance calls, so they
    // stand as given here.
    TextMsg->setText(text);
    setWindowTitle(caption);
    const std::vector<MachineBoxButton> set = MachineBoxButtons(type);
    for (size_t i = 0; i < set.size(); ++i) {
        answers_[i]->setText(QString::fromStdString(set[i].caption));
        // ClickAnswer reads the result code back from this property.
        answers_[i]->setProperty("tag", set[i].result);
        answers_[i]->show();
    }
    const MachineMessageBoxHooks& hooks = GetMachineMessageBoxHooks();
    // Asked once, at construction: a later change of machine mode does not show or hide the panel
    // of an open box.
    TntPanelR->setVisible(hooks.showEmergencyStop && hooks.showEmergencyStop());

    result_ = MachineBoxCancel;
    // The range 16 to 79 keeps the icon index within 0 to 3. Type 36 gives (36 - 16) / 16 = 1, the
    // question icon, and beep 1 * 16 + 16 = 32. Types outside it get neither icon nor sound.
    if (type >= 16 && type < 80) {
        static const QStyle::StandardPixmap icons[] = {
            QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion, QStyle::SP_MessageBoxWarning,
            QStyle::SP_MessageBoxInformation};
        ImageIcon->setPixmap(style()->standardIcon(icons[(type - 16) / 16]).pixmap(32, 32));
        PlayBeep(static_cast<uint32_t>((type - 16) / 16 * 16 + 16));
    }
    // Measures the captions and skips hidden buttons, so it has to follow the setup above.
    LayOut();

    Timer1->stop();
    if (flags & MachineBoxCountdown) {
        Timer1->start();
        answers_[0]->setEnabled(false);
        // The clock counts 2 ms ticks, so 7000 ms become 3500 ticks.
        deadline_ = GetTicks2ms() + MachineBoxCountdownMs / 2;
    }
    // The countdown never computes -1, so its first tick is sure to write a caption.
    lastShown_ = -1;
    ++g_openCount;
    counted_ = true;
}

TFormMsgBoxNC::~TFormMsgBoxNC() {
    // Covers a box destroyed without a close event.
    if (counted_)
        g_openCount = std::max(0, g_openCount - 1);
}

// Every index outside 0..2 yields the emergency-stop button, not just 3.
QPushButton* TFormMsgBoxNC::Button(int index) const {
    return index >= 0 && index < 3 ? answers_[index] : TntSpeedButtonEmStop;
}

bool TFormMsgBoxNC::EmergencyStopShown() const {
    return !TntPanelR->isHidden();
}

QString TFormMsgBoxNC::Text() const {
    return TextMsg->text();
}

// Sizes the box from its texts: first the buttons, then the label width, then the height that the
// wrapped label needs, and last the panels around it.
void TFormMsgBoxNC::LayOut() {
    QPalette p = TextMsg->palette();
    p.setColor(QPalette::Window, palette().color(QPalette::Button));
    TextMsg->setPalette(p);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen != nullptr ? screen->availableGeometry().size() : QSize(1024, 768);
    // Captions keep the designed sizes as their least; a longer one (a translation, the font the
    // system has) widens its button instead of being cut.
    const int emWidth = std::max(
        EmStopWidth, TntSpeedButtonEmStop->fontMetrics().horizontalAdvance(TntSpeedButtonEmStop->text()) +
                         2 * CaptionPadding);
    // Keeps the 7 pixels that the designed panel has beyond its button: 98 gives 105.
    const int rightWidth = emWidth + RightWidth - EmStopWidth;
    TntSpeedButtonEmStop->setGeometry(3, 4, emWidth, EmStopHeight);
    int count = 0, total = 0;
    for (QPushButton* b : answers_) {
        b->resize(std::max(ButtonWidth, b->fontMetrics().horizontalAdvance(b->text()) + 2 * CaptionPadding),
                  ButtonHeight);
        if (!b->isHidden()) {
            ++count;
            total += b->width();
        }
    }
    const bool right = !TntPanelR->isHidden();
    // Width of the longest line without wrapping; line breaks in the text still count.
    const int natural =
        TextMsg->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), 0, TextMsg->text()).width() + 8;
    // On a 1024 pixel wide screen this is 768 - 48 = 720, or 615 with a 105 wide emergency-stop
    // panel.
    const int widest = available.width() * 3 / 4 - LabelLeft - 4 - (right ? rightWidth : 0);
    // The text wraps at the widest width, but the button row may push beyond it. Three 105 wide
    // buttons need 315 + 24 - 44 = 295, so the minimum of 300 still holds.
    const int width = std::max({LabelMinWidth, std::min(widest, natural), total + Gap * count - LabelLeft});
    // A long text stays within the screen's height; the rest of it is cut, not the box.
    const int tallest = available.height() - LabelTop - BottomHeight - 4 - FrameAllowance;
    // The screen limit is applied last and so wins over the minimum height; 768 pixels leave 680
    // for the label.
    const int labelHeight = std::min(std::max(LabelMinHeight, TextMsg->heightForWidth(width)), tallest);
    TextMsg->setGeometry(LabelLeft, LabelTop, width, labelHeight);
    const int clientWidth = LabelLeft + width + 4 + (right ? rightWidth : 0);
    const int clientHeight =
        LabelTop + BottomHeight + std::max(labelHeight, right ? EmStopHeight + 8 : 0) + 4;
    TntPanelB->setGeometry(0, clientHeight - BottomHeight - 2, clientWidth, BottomHeight);
    TntPanelR->setGeometry(clientWidth - rightWidth, 0, rightWidth, clientHeight - BottomHeight - 2);
    // Adds one gap back because n buttons have n - 1 gaps. Two 105 wide buttons in a width of 348
    // start at (348 - 16 - 210 + 8) / 2 = 65 and leave 65 on the right as well.
    int left = (clientWidth - Gap * count - total + Gap) / 2;
    for (QPushButton* b : answers_)
        if (!b->isHidden()) {
            b->move(left, 1);
            left += b->width() + Gap;
        }
    setFixedSize(clientWidth, clientHeight);
}

void TFormMsgBoxNC::ClickAnswer(int index) {
    // Stored before close, because closeEvent hands result_ to done.
    result_ = answers_[index]->property("tag").toInt();
    close();
}

void TFormMsgBoxNC::TntSpeedButton1Click() {
    ClickAnswer(0);
}
void TFormMsgBoxNC::TntSpeedButton2Click() {
    ClickAnswer(1);
}
void TFormMsgBoxNC::TntSpeedButton3Click() {
    ClickAnswer(2);
}

// Only records the choice; ShowMachineMessageBox calls the stop hook once the box is deleted.
void TFormMsgBoxNC::TntSpeedButtonEmStopClick() {
    result_ = MachineBoxEmergencyStop;
    close();
}

void TFormMsgBoxNC::Timer1Timer() {
    if (!(flags_ & MachineBoxCountdown) || answers_[0]->isEnabled())
        return;
    // The signed difference stays right when the tick counter wraps: deadline 0x10 and now
    // 0xFFFFFFF0 give 32 ticks left.
    const int32_t remainingTicks = static_cast<int32_t>(deadline_ - GetTicks2ms());
    if (remainingTicks <= 0) {
        answers_[0]->setEnabled(true);
        answers_[0]->setText(QStringLiteral("OK"));
        PlayBeep(64);
        return;
    }
    // Rounds to whole seconds, and the caption adds one so it never reads 0s: 3475 ticks give n =
    // 7 and "8s", 200 ticks give n = 0 and "1s". The caption is rewritten only when n changes.
    const int n = (remainingTicks * 2 + 500) / 1000;
    if (n != lastShown_) {
        lastShown_ = n;
        answers_[0]->setText(QStringLiteral("Wait ... %1s!").arg(n + 1));
    }
}

void TFormMsgBoxNC::keyPressEvent(QKeyEvent* event) {
    const bool enabled[3] = {answers_[0]->isEnabled(), answers_[1]->isEnabled(), answers_[2]->isEnabled()};
    const int action = MachineBoxKeyAction(type_, event->key(), enabled);
    if (action >= 0) {
        event->accept();
        // The click closes the box but does not delete it, so the button may still be queried
        // afterwards.
        answers_[action]->click();
        // A click on a disabled button does nothing; Esc answers even then.
        if (!answers_[action]->isEnabled())
            ClickAnswer(action);
        return;
    }
    if (action == -2) {
        event->accept();
        result_ = MachineBoxCancel;
        close();
        return;
    }
    // Unused keys are accepted too, so they do not travel on to the owner.
    event->accept();
}

void TFormMsgBoxNC::reject() {
    // Esc goes through keyPressEvent; a window close keeps the result (2 unless answered).
    close();
}

void TFormMsgBoxNC::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Raises the box and alerts the operator on its first showing only.
    if (firstShow_) {
        firstShow_ = false;
        raise();
        QApplication::alert(this);
    }
}

void TFormMsgBoxNC::closeEvent(QCloseEvent* event) {
    if (counted_) {
        counted_ = false;
        g_openCount = std::max(0, g_openCount - 1);
    }
    // Called after the count has dropped, so the hook already sees this box as closed.
    if (const auto& changed = GetMachineMessageBoxHooks().machineButtonsChanged)
        changed();
    Timer1->stop();
    event->accept();
    // This is what makes exec return. The base closeEvent is not called, as it would go through
    // reject and from there back to close.
    done(result_);
}

int ShowMachineMessageBox(QWidget* owner, const QString& text, const QString& caption, int type, int flags,
                          void* /*reserved*/) {
    const MachineMessageBoxHooks& hooks = GetMachineMessageBoxHooks();
    if (hooks.beginModal)
        hooks.beginModal();
    int result = MachineBoxCancel;
    {
        auto* box = new TFormMsgBoxNC(owner, text, caption, type, flags);
        g_current = box;
        box->raise();
        if (g_answerer) {
            QPointer<TFormMsgBoxNC> guard(box);
            // Posted before exec, so it fires inside the box's own loop. By then the box may be
            // gone or the answerer withdrawn, hence both checks.
            QTimer::singleShot(0, box, [guard] {
                if (guard && g_answerer)
                    g_answerer(*guard);
            });
        }
        box->exec();
        // Must be read before the delete below; the box does not delete itself on close.
        result = box->Result();
        // A nested box clears the pointer on return, as the outer one does.
        g_current = nullptr;
        delete box;
    }
    // Runs with the box already gone, but before endModal.
    if (result == MachineBoxEmergencyStop && hooks.emergencyStop)
        hooks.emergencyStop();
    if (hooks.endModal)
        hooks.endModal();
    return result;
}

void CloseMachineMessageBox(QWidget* owner) {
    if (g_current && g_current->parentWidget() == owner)
        g_current->close();
}

TFormMsgBoxNC* CurrentMachineMessageBox() {
    return g_current.data();
}

int OpenMachineMessageBoxCount() {
    return g_openCount;
}

// An empty function turns scripted answers off; handing the returned one back restores the earlier
// state.
MachineBoxAnswerer SetMachineBoxAnswerer(MachineBoxAnswerer answerer) {
    MachineBoxAnswerer previous = std::move(g_answerer);
    g_answerer = std::move(answerer);
    return previous;
}
