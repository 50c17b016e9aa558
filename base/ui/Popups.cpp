/*
 * Shows short-lived windows: balloon tips, coloured hint boxes and formatted program messages. A
 * message is formatted, anchored in a window or the screen, shifted by the offset of the shared
 * tip stack and opened as an XInfoTip, which measures, places and masks itself before it is shown.
 * A hint is a child widget that watches its owner's events and its own timer to know when to go.
 * Both kinds close through queued calls and delete themselves, so the globals refer to them with
 * QPointer. The main window has to be set before ShowPopupMessage can show anything.
 */
#include "base/ui/Popups.h"

#include "base/Popups.h"
#include "base/Startup.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int32_t IconSize = 32;

// The huge rectangle keeps lines from being constrained, so only newlines in the text break it.
// Empty text gives a zero size instead of a line's height.
QRect TextRect(const QFontMetrics& metrics, const QString& text) {
    return text.isEmpty()
               ? QRect()
               : metrics.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text);
}

// The outline is shared by the window mask and the painting, which must agree. Uniting the tail
// with the body removes the edge between them, so the stroke runs round the whole balloon.
QPainterPath TipPath(const InfoTipShape& s) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, s.bodyTop, s.width, s.bodyBottom - s.bodyTop), 6, 5);
    if (s.tail) {
        QPainterPath tail;
        tail.moveTo((*s.tail)[0].x, (*s.tail)[0].y);
        tail.lineTo((*s.tail)[1].x, (*s.tail)[1].y);
        tail.lineTo((*s.tail)[2].x, (*s.tail)[2].y);
        tail.closeSubpath();
        path = path.united(tail);
    }
    return path;
}

} // namespace

// ---- info tip ----------------------------------------------------------------------------------

XInfoTip::XInfoTip(QWidget* parent, int32_t tailKind, const QString& text, const QIcon& icon, int32_t iconId)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint), text_(text.left(InfoTipTextMax)),
      iconId_(iconId), tailKind_(tailKind) {
    // Closing is what frees the tip, so nobody else needs to own the pointer; showing it does not
    // take activation from the window in use.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("XInfoTip_Class"));
    if (!icon.isNull())
        icon_ = icon.pixmap(IconSize, IconSize);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Close(); });
}

// Placement comes before show() so that the tip appears at its final position and shape. The
// height is reported to the stack after that, because Place() is what sets it.
XInfoTip* XInfoTip::Open(QWidget* parent, int32_t tailKind, const QString& text, int32_t timeMs,
                         std::optional<QPoint> anchor, const QIcon& icon, int32_t iconId) {
    auto* tip = new XInfoTip(parent, tailKind, text, icon, iconId);
    tip->Place(anchor.value_or(QCursor::pos()));
    tip->show();
    // Zero or a negative time starts no timer; the tip then stays until a key, a click, Close() or
    // the end of its parent.
    if (timeMs > 0)
        tip->timer_.start(timeMs);
    tip->openedHeight_ = tip->height();
    GetInfoTipStack().Opened(tip->openedHeight_);
    tip->registered_ = OpenTipRegistry::Register(tip->window(), tip);
    return tip;
}

// Signing off here rather than in Close() also covers a tip destroyed along with its parent. The
// constructor is private and Open() is its one caller, so each Closed() answers an Opened(). The
// tip has a window flag, so window() is the tip itself.
XInfoTip::~XInfoTip() {
    GetInfoTipStack().Closed();
    OpenTipRegistry::Unregister(window(), this);
}

bool XInfoTip::Close() {
    // The timer, a key and a click may all ask before the queued close runs; only the first
    // request counts.
    if (closing_)
        return false;
    closing_ = true;
    timer_.stop();
    // Closing later lets a click or key that reached the tip finish first.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return true;
}

// Measures the text and icon, then sets the geometry and keeps the offsets that paintEvent draws
// with. The icon is square, so one value serves as both width and height, 0 without an icon.
void XInfoTip::Place(QPoint anchor) {
    const QFontMetrics metrics(font());
    const QRect text = TextRect(metrics, text_);
    const int32_t iconW = icon_.isNull() ? 0 : IconSize;
    const InfoTipShape s = BuildInfoTipShape(text.width(), text.height(), iconW, iconW, tailKind_);
    textLeft_ = s.textLeft;
    textTop_ = s.textTop;
    iconTop_ = s.iconTop;
    const PopupPoint at = PlaceInfoTip({anchor.x(), anchor.y()}, s.width, s.height, iconId_);
    setGeometry(at.x, at.y, s.width, s.height);
    // The mask cuts the window to the balloon, so the corners and the space beside the tail show
    // what lies behind.
    setMask(QRegion(TipPath(s).toFillPolygon().toPolygon()));
}

void XInfoTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics metrics(font());
    const QRect text = TextRect(metrics, text_);
    // Rebuilt from the same inputs as in Place(), so the drawn outline matches the mask.
    const InfoTipShape s = BuildInfoTipShape(text.width(), text.height(), icon_.isNull() ? 0 : IconSize,
                                             icon_.isNull() ? 0 : IconSize, tailKind_);
    const QPainterPath path = TipPath(s);
    p.fillPath(path, palette().color(QPalette::Base));
    p.setRenderHint(QPainter::Antialiasing, false);
    // Pens are centred on the path: the 6 wide stroke reaches 3 pixels inwards and the 2 wide one
    // covers the outer 1 of these, leaving a dark edge with a button-coloured band inside. The
    // mask hides the outer halves.
    p.strokePath(path, QPen(palette().color(QPalette::Button), 6));
    p.strokePath(path, QPen(palette().color(QPalette::Text), 2));
    if (!icon_.isNull())
        p.drawPixmap(6, iconTop_, icon_);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(textLeft_, textTop_, text.width() + 1, text.height() + 1), Qt::AlignLeft | Qt::AlignTop,
               text_);
}

void XInfoTip::keyPressEvent(QKeyEvent*) {
    Close();
}

void XInfoTip::mousePressEvent(QMouseEvent*) {
    Close();
}

// ---- popup hint --------------------------------------------------------------------------------

namespace {

bool (*g_hintBlock)() = nullptr;

// A child box that disappears on its timer or when its owner gets a key press or mouse move. It is
// disabled, so it takes no input itself and relies on the filter installed on the owner.
class PopupHintWindow : public QWidget {
public:
    PopupHintWindow(QWidget* owner, uint32_t flags, int32_t tickLimit, QString text)
        : QWidget(owner), owner_(owner), flags_(flags), tickLimit_(tickLimit), text_(std::move(text)) {
        setObjectName(QStringLiteral("VkCNCPopupHintClass"));
        setEnabled(false);
        setAttribute(Qt::WA_DeleteOnClose);
        owner_->installEventFilter(this);
        // The count rises first and the close comes one timeout later: with a limit of 20 the 21st
        // timeout closes the hint, after about 1050 ms.
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (ticks_ < tickLimit_)
                ++ticks_;
            else
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        });
        timer_.start(50);
    }
    ~PopupHintWindow() override {
        // The owner may already be going down and taking this child with it; the QPointer is null
        // then.
        if (owner_)
            owner_->removeEventFilter(this);
    }
    int32_t Ticks() const { return ticks_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The block hook affects input only; the timer still closes the hint. Returning false
        // below lets the owner handle the event as usual.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::MouseMove) &&
            !(g_hintBlock && g_hintBlock()))
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const uint32_t c = PopupHintColour(flags_);
        p.setPen(Qt::black);
        // The colour is packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
        p.setBrush(QColor(int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)));
        // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
        // so it is shrunk to keep them visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        int32_t y = 1;
        const QFontMetrics metrics(font());
        for (const QString& line : text_.split(QLatin1Char('\n'))) {
            p.drawText(1, y + metrics.ascent(), line);
            y += metrics.height();
        }
    }

private:
    QPointer<QWidget> owner_;
    uint32_t flags_;
    int32_t tickLimit_;
    int32_t ticks_ = 0;
    QString text_;
    QTimer timer_;
};

// Becomes null by itself when a hint closes and is deleted.
QPointer<PopupHintWindow> g_hint;

} // namespace

// A string_view without data shows nothing and leaves a present hint alone, whereas an empty
// string with data replaces it by a box one line high.
QWidget* ShowPopupHint(QWidget* window, uint32_t flags, int32_t offsetX, int32_t offsetY, int32_t timeMs,
                       std::string_view text) {
    if (window == nullptr || text.data() == nullptr)
        return nullptr;
    HidePopupHint();
    // The limit is 1023 bytes of UTF-8, not characters.
    const QString t = QString::fromUtf8(text.data(), qsizetype(std::min<size_t>(text.size(), 1023)));
    const QFontMetrics metrics(QApplication::font());
    int32_t widest = 0, height = 0;
    for (const QString& line : t.split(QLatin1Char('\n'))) {
        widest = std::max(widest, int32_t(metrics.horizontalAdvance(line)));
        height += metrics.height();
    }
    const QRect client = window->rect();
    // Converts the frame into client coordinates, since the hint is a child widget. With an 8
    // pixel border and a 30 pixel title the frame starts at (-8, -30). QRect's right() and
    // bottom() name the last pixel, hence the + 1 below.
    const QRect frame = window->frameGeometry().translated(-window->geometry().topLeft());
    const PopupPoint at = PlacePopupHint(client.width(), frame.left(), frame.top(), frame.right() + 1,
                                         frame.bottom() + 1, widest, height, offsetX, offsetY);
    g_hint = new PopupHintWindow(window, flags, PopupHintTickLimit(timeMs), t);
    // Leaves room for the border and the 1 pixel text inset: a widest line of 120 and two lines of
    // 16 make a box of 124 x 35.
    g_hint->setGeometry(at.x, at.y, widest + 4, height + 3);
    g_hint->raise();
    g_hint->show();
    return g_hint.data();
}

// The result counts the formatted bytes even if no hint appears, as with a null window; it is 0
// when formatting fails.
int32_t ShowPopupHintF(QWidget* window, uint32_t flags, int32_t offsetX, int32_t offsetY, int32_t timeMs,
                       const char* format, ...) {
    std::string text(4096, '\0');
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0)
        return 0;
    // vsnprintf returns the uncut length: 5000 is limited to 4095 here, while 10 stays 10. Without
    // the resize the text would carry the buffer's trailing zeros.
    text.resize(std::min<size_t>(size_t(n), text.size() - 1));
    ShowPopupHint(window, flags, offsetX, offsetY, timeMs, text);
    return static_cast<int32_t>(text.size());
}

void HidePopupHint() {
    if (g_hint) {
        PopupHintWindow* hint = g_hint.data();
        // Cleared before the delayed deletion so that IsPopupHintShown() is false at once and a
        // new hint can take the place. deleteLater() keeps the object alive for any of its
        // handlers still running.
        g_hint.clear();
        hint->hide();
        hint->deleteLater();
    }
}

bool IsPopupHintShown() {
    return !g_hint.isNull();
}

void SetHintBlockHook(bool (*hook)()) {
    g_hintBlock = hook;
}

// ---- popup messages ----------------------------------------------------------------------------

namespace {

// Weak references: a destroyed main window or tip reads as null here.
QPointer<QWidget> g_mainWindow;
bool (*g_processVisible)() = nullptr;
QPointer<XInfoTip> g_lastTip;

// The formatted text, cut to 4,095 characters; nothing when the format cannot be applied.
std::optional<std::wstring> FormatWide(const wchar_t* format, va_list args) {
    if (format == nullptr)
        return std::nullopt;
    // vswprintf reports a cut text only as a failure, so a longer buffer is tried before giving up.
    for (size_t size : {size_t(4096), size_t(1) << 16, size_t(1) << 20}) {
        std::wstring text(size, L'\0');
        va_list copy;
        // Each attempt consumes its argument list, so a retry needs a fresh copy. A 5000 character
        // text fails at 4096, fits at 65536 and is then cut to InfoTipTextMax.
        va_copy(copy, args);
        const int n = std::vswprintf(text.data(), text.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            text.resize(std::min<size_t>(size_t(n), size_t(InfoTipTextMax)));
            return text;
        }
    }
    return std::nullopt;
}

// Common end of the three message functions. The returned length tells that formatting worked, not
// that a tip was opened.
int32_t ShowFormatted(QWidget* window, int32_t iconId, int32_t timeMs, int32_t dx, int32_t dy, bool useMain,
                      const wchar_t* format, va_list args) {
    const std::optional<std::wstring> text = FormatWide(format, args);
    if (!text)
        return 0;
    const int32_t n = static_cast<int32_t>(text->size());
    if (useMain && !window)
        return n; // no main window: nothing shown
    QPoint anchor;
    const QScreen* screen = QApplication::primaryScreen();
    const QRect full = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    PopupPoint a = PopupMessageAnchor(full.width(), full.height());
    anchor = QPoint(a.x, a.y);
    // The screen anchor stays in use without a window or when its width is 0; otherwise the point
    // is computed in the window and mapped to global coordinates, which the tip needs as a
    // top-level window.
    if (window && window->width() > 0) {
        a = PopupMessageAnchor(window->width(), window->height());
        anchor = window->mapToGlobal(QPoint(a.x, a.y));
    }
    // The stack offset is read before the new tip registers its height, so it reflects the earlier
    // tips only.
    anchor += QPoint(dx, dy + GetInfoTipStack().offset);
    g_lastTip = XInfoTip::Open(window, InfoTipNoTail, QString::fromStdWString(*text), timeMs, anchor,
                               PopupIcon(iconId), iconId & 0xFFFF);
    return n;
}

} // namespace

void SetPopupMainWindow(QWidget* window) {
    g_mainWindow = window;
}

void SetProcessWindowVisibleHook(bool (*hook)()) {
    g_processVisible = hook;
}

// Only the low 16 bits select: 78536 is 65536 + 13000 and gives the same icon as 13000. Ids
// without a case, such as 13004, get the question icon.
QIcon PopupIcon(int32_t iconId) {
    QStyle* style = QApplication::style();
    switch (iconId & 0xFFFF) {
    case 13000:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 13001:
    case 13002:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case 13003:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case 13007:
        return style->standardIcon(QStyle::SP_ComputerIcon);
    case 13008:
        return style->standardIcon(QStyle::SP_DesktopIcon);
    default:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    }
}

int32_t ShowPopupMessage(int32_t iconId, int32_t timeMs, const wchar_t* format, ...) {
    // Checked before any formatting, so a suppressed message costs nothing and LastPopupTip()
    // still refers to the earlier tip. An unset visibility hook suppresses nothing.
    if (MainFormClosing.load() != 0 || (g_processVisible && g_processVisible()))
        return 0;
    va_list args;
    va_start(args, format);
    const int32_t n = ShowFormatted(g_mainWindow.data(), iconId, timeMs, 0, 0, true, format, args);
    va_end(args);
    return n;
}

// A null window is allowed here: the tip is then top level and anchored to the screen.
int32_t ShowPopupMessageInWindow(QWidget* window, int32_t iconId, int32_t timeMs, const wchar_t* format,
                                 ...) {
    if (MainFormClosing.load() != 0)
        return 0;
    va_list args;
    va_start(args, format);
    const int32_t n = ShowFormatted(window, iconId, timeMs, 0, 0, false, format, args);
    va_end(args);
    return n;
}

// The shift is in pixels and is added after the anchor was mapped to global coordinates.
int32_t ShowPopupMessageAt(QWidget* window, int32_t iconId, int32_t timeMs, int32_t dx, int32_t dy,
                           const wchar_t* format, ...) {
    if (MainFormClosing.load() != 0)
        return 0;
    va_list args;
    va_start(args, format);
    const int32_t n = ShowFormatted(window, iconId, timeMs, dx, dy, false, format, args);
    va_end(args);
    return n;
}

// A tip that is closing is still returned until it is actually deleted.
XInfoTip* LastPopupTip() {
    return g_lastTip.data();
}
