/*
 * Carries text from writer threads to a Qt widget that draws it on a fixed grid of character
 * cells. Writers push nodes into a TtyFeed and wake the console with a posted event; TakeQueued
 * then moves the items into buffer_ on the UI thread and repaints. The buffer's text is one run of
 * NUL-separated lines, and the view start and selection are offsets into it. User scrolling starts
 * a hold that OnTimer later ends. The feed is shared and can outlive its console, which detaches
 * itself on destruction. SpecialTtyConsole adds lines stored by id and drawn in place of
 * placeholders.
 */
#include "base/ui/TtyConsole.h"

#include "base/Settings.h"
#include "base/ShellLaunch.h"
#include "base/Startup.h"
#include "base/TextEncoding.h"
#include "base/WorkPaths.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Registered at run time, so the number cannot clash with Qt's own events or with other registered
// ones.
const QEvent::Type WakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

std::atomic<int32_t> g_wheelThreshold{16};

// CPU time of the calling thread alone. Next to the elapsed time in TakeQueued it tells a batch
// that computed from one that was merely kept waiting.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int64_t NowMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so a hold can neither stick nor
    // end early.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The special value keeps the caller's colour; otherwise the bytes are red, green, blue from the
// top, so 0xFF8000 gives 255, 128, 0.
QColor ColourOf(uint32_t rgb, const QColor& keep) {
    return rgb == SpecialTtyKeepColour ? keep
                                       : QColor(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
}

} // namespace

// ---- feed --------------------------------------------------------------------------------------

TtyFeed::TtyFeed() : head_(&stub_), tail_(&stub_) {}

TtyFeed::~TtyFeed() {
    // Frees what was still queued. Pop never hands out stub_, which is a member and must not be
    // deleted.
    while (Pop()) {
    }
}

// Callable from several threads at once. The swap fixes the node's place in the order and the
// store then links it to its predecessor; between the two steps the chain has a gap, which Pop has
// to expect.
void TtyFeed::Push(Node* node) {
    node->next.store(nullptr, std::memory_order_relaxed);
    Node* previous = head_.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
}

// For one consumer at a time, because tail_ is not atomic. Returns the oldest node, or null when
// the queue is empty or the next link is not there yet. With a single node A queued, the stub is
// skipped, then pushed behind A, so that A gains a successor and can be handed out.
std::unique_ptr<TtyFeed::Node> TtyFeed::Pop() {
    Node* tail = tail_;
    Node* next = tail->next.load(std::memory_order_acquire);
    if (tail == &stub_) {
        if (next == nullptr)
            return nullptr;
        // The stub is at the front: step over it to the first real node.
        tail_ = next;
        tail = next;
        next = next->next.load(std::memory_order_acquire);
    }
    // A node may leave only once its successor is known, since tail_ must have somewhere to go.
    if (next != nullptr) {
        tail_ = next;
        return std::unique_ptr<Node>(tail);
    }
    // A writer may be between its swap and its link: try again later.
    if (tail != head_.load(std::memory_order_acquire))
        return nullptr;
    // The last node is still what head_ points to, and a writer would link to it after it was
    // freed. Putting the stub behind it moves head_ off the node first.
    Push(&stub_);
    next = tail->next.load(std::memory_order_acquire);
    // Still null when another writer swapped in before the stub and has not linked yet; the node
    // then stays queued for a later Pop.
    if (next != nullptr) {
        tail_ = next;
        return std::unique_ptr<Node>(tail);
    }
    return nullptr;
}

void TtyFeed::Wake() {
    // Only the caller that turns the flag from false to true posts an event, so a burst of writes
    // costs a single wake.
    if (wakePending_.exchange(true))
        return;
    std::lock_guard guard(consoleLock_);
    // The console clears console_ under this lock before it goes, so it is alive here.
    if (console_ != nullptr)
        QCoreApplication::postEvent(console_, new QEvent(WakeEventType));
}

bool TtyFeed::Post(Item item) {
    // Closed by the console's destructor; from then on writers get false and nothing more is
    // queued.
    if (!open_.load())
        return false;
    auto node = std::make_unique<Node>();
    node->item = std::move(item);
    // Counted before the push, so the count never falls below zero when the console pops at once,
    // and TakeQueued can tell that an item is on its way.
    count_.fetch_add(1);
    // The queue owns the node until the console pops it (or the feed is destroyed).
    Push(node.release());
    Wake();
    return true;
}

bool TtyFeed::PostText(std::string_view text) {
    // Each piece is an item of its own, which gives TakeQueued points to stop at within a long
    // text. When the feed closes half-way, the pieces already posted stay queued.
    for (std::string& piece : SplitTtyPieces(text))
        if (!Post(std::move(piece)))
            return false;
    return true;
}

bool TtyFeed::PostLine(SpecialTtyLine line) {
    return Post(std::move(line));
}

bool TtyFeed::PostClear() {
    return Post(Clear{});
}

int32_t TtyPostText(const std::shared_ptr<TtyFeed>& feed, std::string_view text) {
    if (feed && !text.empty())
        feed->PostText(text);
    return 0;
}

int32_t TtyPrintf(const std::shared_ptr<TtyFeed>& feed, const char* format, ...) {
    // Prints nothing once the main form is closing; the return value 0 also stands for an empty
    // result or a closed feed.
    if (!feed || MainFormClosing.load() != 0)
        return 0;
    std::string text(size_t(TtyPrintfLimit), '\0');
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole result would have had, not what it wrote. With a
    // buffer of 8 and a result of 12 characters, the resize below keeps 7, without the terminator.
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n <= 0)
        return 0;
    // A longer result is cut at the buffer's end.
    text.resize(std::min<size_t>(size_t(n), text.size() - 1));
    if (!feed->PostText(text))
        return 0;
    return static_cast<int32_t>(text.size());
}

// The family comes from the main ini file, with "VkCNCTTY" passed as the default. The console's
// drawing counts in equal cells, hence the insistence on a fixed pitch.
QFont TtyConsoleFont() {
    std::string family;
    ReadMainIniString("Settings", "TtyFont", family, "VkCNCTTY");
    QFont font(QString::fromStdString(family));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    // QFontInfo describes the font actually matched, not the one asked for. When the family is
    // missing and its substitute is proportional, the system's fixed font takes over at the same
    // pixel size.
    const QFontInfo info(font);
    if (!info.fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(13);
    }
    return font;
}

void SetTtyMouseWheelThreshold(int32_t threshold) {
    // At least 1: with 0 the dead zone in wheelEvent would vanish, and an event with no vertical
    // movement would scroll up a line.
    g_wheelThreshold.store(std::max(threshold, 1));
}

int32_t TtyMouseWheelThreshold() {
    return g_wheelThreshold.load();
}

// ---- console -----------------------------------------------------------------------------------

TtyConsole::TtyConsole(QWidget* parent, int32_t capacity)
    : QAbstractScrollArea(parent), buffer_(capacity), feed_(std::make_shared<TtyFeed>()) {
    feed_->console_ = this;
    setFont(TtyConsoleFont());
    const QFontMetrics metrics(font());
    // Half the width of a two-letter sample gives the cell width; the minimum of 1 here and below
    // protects the divisions by these sizes.
    charWidth_ = std::max(1, metrics.horizontalAdvance(QStringLiteral("pW")) / 2);
    lineHeight_ = std::max(1, metrics.height());
    setFocusPolicy(Qt::ClickFocus);
    // Promises Qt that paintEvent covers the whole updated area, so Qt does not erase it first;
    // the fillRect there keeps that promise.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    UpdateScrollBars();
    // Qt emits this after moving the slider position but before taking it over as the value. The
    // buffer decides where the view really goes, and page steps move by a single line like the
    // arrows.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        if (syncingBars_)
            return;
        BeginHold();
        bool moved = false;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
        case QAbstractSlider::SliderPageStepSub:
            moved = buffer_.LineUp();
            break;
        case QAbstractSlider::SliderSingleStepAdd:
        case QAbstractSlider::SliderPageStepAdd:
            moved = buffer_.LineDown();
            break;
        case QAbstractSlider::SliderMove:
            // The slider position is a text offset, which need not be where a line starts; the
            // buffer chooses the view start.
            moved = buffer_.ThumbTo(verticalScrollBar()->sliderPosition());
            break;
        default:
            break;
        }
        // Replaces Qt's proposed position with the buffer's, so that the bar's value ends up
        // matching the view.
        verticalScrollBar()->setSliderPosition(buffer_.ViewStart());
        if (moved)
            viewport()->update();
    });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        if (syncingBars_)
            return;
        BeginHold();
    });
    // The timer runs while the console is shown (showEvent): hidden, it has nothing to do.
    connect(&timer_, &QTimer::timeout, this, &TtyConsole::OnTimer);
}

TtyConsole::~TtyConsole() {
    // The order matters: first refuse new items, then take the pointer away under the lock that
    // Wake holds while posting, and drain last. A writer that passed the open check earlier may
    // still add a node; the feed's own destructor frees that one.
    feed_->open_.store(false);
    {
        std::lock_guard guard(feed_->consoleLock_);
        feed_->console_ = nullptr;
    }
    while (feed_->Pop())
        feed_->count_.fetch_sub(1);
}

void TtyConsole::PostText(std::string_view text) {
    TtyPostText(feed_, text);
}

void TtyConsole::Clear() {
    buffer_.Clear();
    // These are offsets into the text just dropped and would otherwise mark whatever is written
    // next.
    selectFrom_ = selectTo_ = selectAnchor_ = 0;
    ClearLines();
    cursorShown_ = false;
    UpdateScrollBars();
    viewport()->update();
    RunTimer();
}

void TtyConsole::DrainAll() {
    // Without a time budget: it runs until Pop finds nothing, however long that takes.
    TakeQueued(false);
}

bool TtyConsole::event(QEvent* event) {
    if (event->type() == WakeEventType) {
        TakeQueued(true);
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// Takes queued items in the order of their posting. Repainting and scroll bars wait until after
// the loop, so a batch of many pieces costs one update. Bounded, it gives up the thread when the
// budget is spent; unbounded, it goes on until the queue yields nothing.
void TtyConsole::TakeQueued(bool bounded) {
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = ThreadCpuMs();
    bool changed = false, taken = false;
    for (;;) {
        // The wake flag stays set on this way out, so writers add no events beyond the one posted
        // here.
        if (bounded && clock.elapsed() >= BatchBudgetMs) {
            // Come back after the events waiting now.
            QCoreApplication::postEvent(this, new QEvent(WakeEventType));
            break;
        }
        std::unique_ptr<TtyFeed::Node> node = feed_->Pop();
        if (!node) {
            // The flag must be cleared before the count is read. The other way round, an item
            // queued in between would find the flag set, post no event and lie there until the
            // next write. The count also catches a node whose writer had not linked it when Pop
            // looked.
            feed_->wakePending_.store(false);
            // A writer that queued meanwhile saw the wake pending and posted none.
            if (feed_->count_.load() > 0 && !feed_->wakePending_.exchange(true))
                QCoreApplication::postEvent(this, new QEvent(WakeEventType));
            break;
        }
        feed_->count_.fetch_sub(1);
        taken = true;
        if (auto* text = std::get_if<std::string>(&node->item)) {
            // The selection keeps its text while the oldest lines make room.
            const int32_t removed = buffer_.Append(*text).removed;
            // With 30 characters removed, a selection of 100 to 140 becomes 70 to 110; with 120
            // removed, its lost part is clamped and 0 to 20 remains.
            selectFrom_ = std::max(selectFrom_ - removed, 0);
            selectTo_ = std::max(selectTo_ - removed, 0);
            selectAnchor_ = std::max(selectAnchor_ - removed, 0);
            changed = true;
        } else if (auto* line = std::get_if<SpecialTtyLine>(&node->item)) {
            // Not counted as a text change: TakeLine is overridable and asks for its own repaint
            // if it needs one.
            TakeLine(std::move(*line));
        } else {
            Clear();
        }
    }
    if (changed) {
        // During a hold the view stays where the user scrolled it, even though text is still being
        // added.
        if (!hold_)
            buffer_.FollowEnd(VisibleRows());
        UpdateScrollBars();
        viewport()->update();
    }
    if (taken)
        RunTimer();
    longestBatchMs_ = std::max(longestBatchMs_, double(clock.nsecsElapsed()) / 1e6);
    longestBatchCpuMs_ = std::max(longestBatchCpuMs_, ThreadCpuMs() - cpuStart);
}

int32_t TtyConsole::VisibleRows() const {
    // Counts whole rows only, and at least one, even for a viewport lower than a line.
    return std::max(1, viewport()->height() / lineHeight_);
}

void TtyConsole::BeginHold() {
    // Each further scroll action moves the deadline, so the hold ends HoldMs after the last one.
    hold_ = true;
    holdUntilMs_ = NowMs() + HoldMs;
    RunTimer();
}

void TtyConsole::RunTimer() {
    // A running timer is left alone, since restarting it on each batch would keep pushing the next
    // tick away.
    if (isVisible() && !timer_.isActive())
        timer_.start(BlinkMs);
}

void TtyConsole::UpdateScrollBars() {
    // Setting ranges and values fires the bars' signals and scrollContentsBy; the flag makes those
    // handlers ignore changes that came from here.
    syncingBars_ = true;
    if (hasFocus()) {
        verticalScrollBar()->setRange(0, buffer_.Length());
        verticalScrollBar()->setValue(buffer_.ViewStart());
        horizontalScrollBar()->setRange(0, 320);
        horizontalScrollBar()->setValue(horizontalOffset_ / charWidth_);
    } else {
        // An empty range hides a bar under the as-needed policy, so the bars show only while the
        // console has the focus.
        verticalScrollBar()->setRange(0, 0);
        horizontalScrollBar()->setRange(0, 0);
    }
    syncingBars_ = false;
}

void TtyConsole::scrollContentsBy(int, int) {
    if (syncingBars_)
        return;
    // The horizontal bar counts in cells, the offset in pixels. Vertical movement is not handled
    // here but in the actionTriggered handler, through the buffer.
    const int32_t offset = horizontalScrollBar()->value() * charWidth_;
    if (offset != horizontalOffset_ && hasFocus()) {
        horizontalOffset_ = offset;
        viewport()->update();
    }
}

// One tick does three jobs: it follows the end of the text sideways, blinks the cursor, and ends a
// hold that has run out. It then stops the timer if nothing is left to do.
void TtyConsole::OnTimer() {
    const TtyTextBuffer::Place end = buffer_.EndPlace();
    const bool endVisible = end.row < VisibleRows();
    bool followed = false;
    if (endVisible && !hold_) {
        // Keep the cursor in view horizontally.
        const int32_t W = viewport()->width(), w = charWidth_;
        const int32_t c = end.column * w;
        int32_t x = horizontalOffset_;
        // The end has reached the last cell on the right: jump ahead so there is room to go on.
        // With W = 800 and w = 8, w2 is 800 - 64 = 736; an end at c = 800 gives x = 64, which
        // leaves eight cells free.
        if (c - x >= W - w) {
            const int32_t w2 = W - std::min(8 * w, W / 8);
            x = c + (w2 % w) - w2;
        } else if (c - x < 0) {
            // The end lies left of the view: show it with one cell before it.
            x = std::max(c - w, 0);
        }
        // An end within the first half of the width always brings the view back to the left edge.
        if (c < W / 2)
            x = 0;
        if (x != horizontalOffset_) {
            followed = true;
            horizontalOffset_ = std::max(x, 0);
            UpdateScrollBars();
            viewport()->update();
        }
    }
    if (endVisible) {
        cursorShown_ = !cursorShown_;
        // Without the focus the cursor is not drawn: its blink changes no pixel.
        if (hasFocus())
            viewport()->update(QRect(end.column * charWidth_ - horizontalOffset_, end.row * lineHeight_,
                                     charWidth_, lineHeight_));
    }
    // The size test keeps the hold while the viewport has no room for more than one cell; the view
    // is then settled on a later tick.
    if (hold_ && NowMs() >= holdUntilMs_ && isVisible() && viewport()->height() > lineHeight_ &&
        viewport()->width() > charWidth_) {
        hold_ = false;
        followed = true; // the next tick keeps the end in view horizontally
        // FollowEnd starts from the top of the text here, not from the place the user had scrolled
        // to.
        buffer_.SetViewStart(0);
        buffer_.FollowEnd(VisibleRows());
        UpdateScrollBars();
        viewport()->update();
    }
    // Without the focus and with the view settled a tick changes nothing: the timer rests until
    // text, a resize, the focus or a hold starts it again.
    if (!hasFocus() && !hold_ && !followed)
        timer_.stop();
}

void TtyConsole::PaintText(QPainter& painter, std::string_view text, int32_t x, int32_t y, QColor fore,
                           QColor back) {
    if (text.empty())
        return;
    // The program's own texts are UTF-8 ("\302\260" for the degree sign); other bytes are Latin-1.
    const QString s = IsValidUtf8(text) ? QString::fromUtf8(text.data(), qsizetype(text.size()))
                                        : QString::fromLatin1(text.data(), qsizetype(text.size()));
    // Each UTF-16 unit takes one cell, so the background spans exactly the cells the characters
    // are placed in.
    painter.fillRect(QRect(x, y, int(s.size()) * charWidth_, lineHeight_), back);
    painter.setPen(fore);
    const int32_t baseline = y + painter.fontMetrics().ascent();
    // When the font's advance already fits the grid, one call draws the whole text, which is
    // cheaper than drawing character by character.
    if (painter.fontMetrics().horizontalAdvance(s) == int(s.size()) * charWidth_) {
        painter.drawText(x, baseline, s);
        return;
    }
    // Glyphs stand on the fixed grid of character cells, whatever the font's own advance.
    for (qsizetype i = 0; i < s.size(); ++i)
        painter.drawText(x + int32_t(i) * charWidth_, baseline, QString(s[i]));
}

void TtyConsole::PaintLine(QPainter& painter, std::string_view line, int32_t x, int32_t y) {
    PaintText(painter, line, x, y, foreground_, background_);
}

void TtyConsole::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    // Only the rows the update covers are drawn: the cursor's blink repaints one cell, and shaping
    // every visible line for it kept an idle program busy.
    const QRect dirty = event->rect();
    painter.fillRect(dirty, background_);
    const std::string_view text = buffer_.Text();
    const int32_t bottom = std::min(viewport()->height(), dirty.bottom() + 1);
    size_t pos = size_t(buffer_.ViewStart());
    for (int32_t row = 0; row * lineHeight_ < bottom; ++row) {
        size_t end = text.find('\0', pos);
        if (end == std::string_view::npos)
            end = text.size();
        // Rows above the updated area are not drawn but still walked, because the next line's
        // start is found only by searching for the NUL.
        if ((row + 1) * lineHeight_ > dirty.top()) {
            const size_t from = std::min(pos, text.size());
            PaintLine(painter, text.substr(from, end - from), -horizontalOffset_, row * lineHeight_);
            // The selected part of the line over it, in the selection's colours.
            const size_t a = std::max(from, size_t(selectFrom_)), b = std::min(end, size_t(selectTo_));
            // For a line at 40 to 60 and a selection of 50 to 80, a is 50 and b is 60: ten
            // characters are painted again from column 10.
            if (a < b)
                PaintText(painter, text.substr(a, b - a), int32_t(a - from) * charWidth_ - horizontalOffset_,
                          row * lineHeight_, palette().highlightedText().color(),
                          palette().highlight().color());
        }
        if (end >= text.size())
            break;
        pos = end + 1;
    }
    if (cursorShown_ && hasFocus()) {
        const TtyTextBuffer::Place p = buffer_.EndPlace();
        const QRect cell(p.column * charWidth_ - horizontalOffset_, p.row * lineHeight_, charWidth_,
                         lineHeight_);
        painter.fillRect(cell, QColor(0, 128, 0));
    }
}

void TtyConsole::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A console that took its text while hidden or small shows the end of it once it has room.
    if (!hold_)
        buffer_.ShowEnd(VisibleRows());
    UpdateScrollBars();
    viewport()->update();
    RunTimer();
}

void TtyConsole::keyPressEvent(QKeyEvent* event) {
    // F1, Select All and Copy are handled before the closing test and so keep working while the
    // main form closes; ordinary keys do not.
    if (event->key() == Qt::Key_F1) {
        SaveAndOpen();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    if (MainFormClosing.load() != 0)
        return;
    // Keys without a text, such as the arrows, give no bytes here and have no effect.
    const QByteArray bytes = event->text().toLatin1();
    for (const char c : bytes)
        if (c != 0)
            buffer_.PutKey(static_cast<uint8_t>(c));
}

void TtyConsole::mousePressEvent(QMouseEvent* event) {
    if (isEnabled() && !hasFocus())
        setFocus(Qt::MouseFocusReason);
    event->accept();
    if (event->button() == Qt::LeftButton) {
        // The press sets an empty selection at the start of the clicked line, so a plain click
        // drops the old one and a drag then extends by whole lines.
        selectAnchor_ = LineStartAt(int32_t(event->position().y()));
        selectFrom_ = selectTo_ = selectAnchor_;
        viewport()->update();
    }
}

void TtyConsole::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (event->buttons() & Qt::LeftButton)
        SelectLinesTo(LineStartAt(int32_t(event->position().y())));
}

void TtyConsole::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { CopySelection(); });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(selectTo_ > selectFrom_);
    menu.addAction(QStringLiteral("Select All"), this, [this] { SelectAll(); })
        ->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

int32_t TtyConsole::LineStartAt(int32_t y) const {
    const std::string_view text = buffer_.Text();
    size_t pos = size_t(buffer_.ViewStart());
    for (int32_t row = std::max(y, 0) / lineHeight_; row > 0; --row) {
        const size_t end = text.find('\0', pos);
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return int32_t(std::min(pos, text.size()));
}

// Works for drags in both directions: the anchor's line and the current one are both included
// whole. The line's closing NUL belongs to the selection, so if the later line starts at 20 and
// its NUL is at 29, the selection ends at 30.
void TtyConsole::SelectLinesTo(int32_t lineStart) {
    const std::string_view text = buffer_.Text();
    const int32_t first = std::min(selectAnchor_, lineStart), last = std::max(selectAnchor_, lineStart);
    const size_t end = text.find('\0', size_t(last));
    selectFrom_ = first;
    selectTo_ = end == std::string_view::npos ? int32_t(text.size()) : int32_t(end) + 1;
    viewport()->update();
}

void TtyConsole::SelectAll() {
    selectAnchor_ = selectFrom_ = 0;
    selectTo_ = buffer_.Length();
    viewport()->update();
}

QString TtyConsole::SelectedText() const {
    const std::string_view text = buffer_.Text();
    // Both ends are clamped to the text, because substr throws when its start lies beyond the end.
    const size_t from = std::min(size_t(selectFrom_), text.size());
    std::string part(
        text.substr(from, std::min(size_t(selectTo_), text.size()) - std::min(from, size_t(selectTo_))));
    // The NULs that separate lines in the buffer become line breaks on the clipboard.
    std::replace(part.begin(), part.end(), '\0', '\n');
    return IsValidUtf8(part) ? QString::fromStdString(part)
                             : QString::fromLatin1(part.data(), qsizetype(part.size()));
}

bool TtyConsole::CopySelection() const {
    const QString text = SelectedText();
    if (text.isEmpty())
        return false;
    QApplication::clipboard()->setText(text);
    return true;
}

int32_t TtyConsole::WheelThreshold() const {
    return TtyMouseWheelThreshold();
}

void TtyConsole::wheelEvent(QWheelEvent* event) {
    const int32_t d = event->angleDelta().y();
    const int32_t t = WheelThreshold();
    event->accept();
    // Small movements are dropped, not added up. With a threshold of 16, a delta of 8 does nothing
    // and one of 120 moves one line, the same as 16 would.
    if (d > -t && d < t)
        return;
    BeginHold();
    const bool moved = d >= t ? buffer_.LineUp() : buffer_.LineDown();
    if (moved) {
        UpdateScrollBars();
        viewport()->update();
    }
}

void TtyConsole::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The bars have a range only with the focus, so they must be set anew here and on losing it.
    UpdateScrollBars();
    viewport()->update();
    RunTimer();
}

void TtyConsole::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    UpdateScrollBars();
    // Repaints without the cursor. The timer is not stopped here; OnTimer does that once the view
    // has settled.
    viewport()->update();
}

void TtyConsole::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    RunTimer();
}

void TtyConsole::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    timer_.stop();
}

// The plain console has no store for lines with an id and drops them; SpecialTtyConsole overrides
// this.
void TtyConsole::TakeLine(SpecialTtyLine) {}

// Returns the path of the file written, or an empty string when there is no text or the file could
// not be written completely.
std::string TtyConsole::SaveAndOpen() {
    if (buffer_.Length() <= 0)
        return {};
    const std::string text = buffer_.SaveText();
    // An unguessable name in the per-user temporary folder: nobody can place a link there first.
    std::string path;
    const int fd = CreateUniqueTempFile("tty", ".TXT", path);
    if (fd < 0)
        return {};
    size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the data, so the loop goes on from what was taken.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const bool closed = ::close(fd) == 0;
    // Some file systems report a failed write only on close, so its result counts as well; an
    // incomplete file is removed, not opened.
    if (done != text.size() || !closed) {
        ::unlink(path.c_str());
        return {};
    }
    LaunchByAssociation(path.c_str());
    return path;
}

// ---- progress console --------------------------------------------------------------------------

SpecialTtyConsole::SpecialTtyConsole(QWidget* parent, int32_t capacity) : TtyConsole(parent, capacity) {}

void SpecialTtyConsole::PostLine(uint64_t id, std::string_view text, int32_t kind) {
    Feed()->PostLine(MakeSpecialTtyLine(id, text, kind));
}

bool SpecialTtyConsole::AddLine(uint64_t id, std::string_view text, uint32_t textColour,
                                uint32_t backColour) {
    SpecialTtyLine line;
    line.id = id;
    // Cut to the maximum length in bytes before it is queued, so the store never receives a longer
    // text from here.
    line.text = std::string(text.substr(0, SpecialTtyTextMax));
    line.textColour = textColour;
    line.backColour = backColour;
    return Feed()->PostLine(std::move(line));
}

void SpecialTtyConsole::TakeLine(SpecialTtyLine line) {
    const auto it = lines_.find(line.id);
    // Must be asked before the assignment, since operator[] creates a missing entry.
    const bool replaced = it != lines_.end();
    lines_[line.id] = std::move(line);
    if (replaced)
        viewport()->update();
}

void SpecialTtyConsole::PaintLine(QPainter& painter, std::string_view line, int32_t x, int32_t y) {
    // Also after a clear has emptied the store, so an old placeholder shows " --- ", not its bytes.
    const auto split = SplitAtPlaceholder(line);
    // A line without a placeholder is drawn like in the plain console. Otherwise three parts
    // follow each other, x moving on by the cells each one takes.
    if (!split) {
        TtyConsole::PaintLine(painter, line, x, y);
        return;
    }
    PaintText(painter, split->before, x, y, foreground_, background_);
    x += int32_t(split->before.size()) * CharWidth();
    const auto it = lines_.find(split->id);
    if (it == lines_.end()) {
        PaintText(painter, " --- ", x, y, QColor(0, 0, 0), QColor(192, 192, 192));
        x += 5 * CharWidth();
    } else {
        const SpecialTtyLine& s = it->second;
        // Looked up at each paint, so a line that is replaced in the store changes wherever its
        // placeholder stands, without touching the buffer.
        PaintText(painter, s.text, x, y, ColourOf(s.textColour, foreground_),
                  ColourOf(s.backColour, background_));
        x += int32_t(s.text.size()) * CharWidth();
    }
    PaintText(painter, split->after, x, y, foreground_, background_);
}
