#pragma once
// The log consoles: a terminal-like view of a bounded text buffer (base/TtyText.h) in a fixed-pitch
// font that follows the end of the text, and the progress console whose log lines can show live
// status lines. Any thread writes through the console's feed, which queues the text and wakes the
// console through the Qt event queue; the console takes it on the UI thread in bounded batches.
#include "base/TtyText.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

class TtyConsole;

// The thread-safe side of a console. Writers may keep it after the console is gone: their text is
// then dropped. Writers never wait for each other or for the console: items go into a lock-free
// queue, and only the writer that finds the console asleep takes a short lock to wake it.
class TtyFeed {
public:
    TtyFeed();
    ~TtyFeed();
    TtyFeed(const TtyFeed&) = delete;
    TtyFeed& operator=(const TtyFeed&) = delete;

    // Queues the text (in pieces of 8,192 bytes, NULs as blanks); false when the console is gone.
    bool PostText(std::string_view text);
    // Queues a status line (progress console); false when the console is gone.
    bool PostLine(SpecialTtyLine line);
    // Queues a clear of the text (and of the status lines).
    bool PostClear();
    // Queued items not yet appended by the console.
    int64_t Pending() const { return count_.load(); }

private:
    friend class TtyConsole;
    struct Clear {};
    using Item = std::variant<std::string, SpecialTtyLine, Clear>;
    struct Node {
        Item item;
        std::atomic<Node*> next{nullptr};
    };
    bool Post(Item item);
    void Push(Node* node);
    // Consumer side (the console's thread): the oldest item, or null when none is ready yet.
    std::unique_ptr<Node> Pop();
    void Wake();

    // Multi-producer single-consumer queue: producers swap themselves in at head_, the consumer
    // takes from tail_; stub_ keeps the queue from ever being empty of nodes.
    std::atomic<Node*> head_;
    Node* tail_;
    Node stub_;
    std::atomic<int64_t> count_{0};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> open_{true};
    std::mutex consoleLock_;
    TtyConsole* console_ = nullptr; // under consoleLock_; null once the console is destroyed
};

// Posts text to a console's feed: nothing for a missing feed, an empty text or a gone console. 0.
int32_t TtyPostText(const std::shared_ptr<TtyFeed>& feed, std::string_view text);
// Formats (cut to 16 KiB) and posts; the formatted length (after the cut); 0 when nothing was
// posted, also once MainFormClosing is set.
int32_t TtyPrintf(const std::shared_ptr<TtyFeed>& feed, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The fixed-pitch console font: the family named by "Settings"/"TtyFont" (default "VkCNCTTY")
// when the system has it as a fixed-pitch font, else the system's fixed font.
QFont TtyConsoleFont();

// The wheel delta that scrolls the log console by one line ("Settings"/"MouseWheel", at least 1).
void SetTtyMouseWheelThreshold(int32_t threshold);
int32_t TtyMouseWheelThreshold();

class TtyConsole : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A console inside parent with a text buffer of `capacity` bytes (clamped to 8,192..65,280).
    explicit TtyConsole(QWidget* parent = nullptr, int32_t capacity = 32000);
    ~TtyConsole() override;

    // The feed for writers on any thread.
    std::shared_ptr<TtyFeed> Feed() const { return feed_; }
    // Posts from any thread while the console exists (the same as TtyPostText on Feed()).
    void PostText(std::string_view text);

    // UI thread: the buffer, the clear, the key queue.
    const TtyTextBuffer& Buffer() const { return buffer_; }
    void Clear();
    bool PutKey(uint8_t key) { return buffer_.PutKey(key); }
    int32_t GetKey() { return buffer_.GetKey(); }
    void FlushKeys() { buffer_.FlushKeys(); }
    // Takes every queued item now (tests and shutdown).
    void DrainAll();

    // True while a user scroll holds the view.
    bool IsHolding() const { return hold_; }
    // The selected text (lines ended by LF), empty without a selection; Ctrl+A selects the whole
    // text, a drag of the left button whole lines; Ctrl+C and the right button's Copy copy it.
    QString SelectedText() const;
    void SelectAll();
    bool CopySelection() const;
    // Saves the text to a new file in the temporary folder and opens it; the path, or empty.
    std::string SaveAndOpen();

    int32_t CharWidth() const { return charWidth_; }
    int32_t LineHeight() const { return lineHeight_; }
    // The longest time (ms) one batch of queued text kept the UI thread: wall time (which includes
    // being preempted by the scheduler) and the thread's own processor time.
    double LongestBatchMs() const { return longestBatchMs_; }
    double LongestBatchCpuMs() const { return longestBatchCpuMs_; }

    static constexpr int32_t BlinkMs = 164;
    static constexpr int32_t HoldMs = 5000;
    // One batch takes queued text for at most this long before letting other events run.
    static constexpr int32_t BatchBudgetMs = 4;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

    // The progress console draws status lines and scrolls by a fixed wheel step.
    virtual void PaintLine(QPainter& painter, std::string_view line, int32_t x, int32_t y);
    virtual int32_t WheelThreshold() const;
    virtual void TakeLine(SpecialTtyLine line);
    virtual void ClearLines() {}

    void PaintText(QPainter& painter, std::string_view text, int32_t x, int32_t y, QColor fore, QColor back);

    QColor background_{255, 255, 255};
    QColor foreground_{0, 0, 0};

private:
    friend class TtyFeed;
    void TakeQueued(bool bounded);
    int32_t VisibleRows() const;
    void BeginHold();
    void OnTimer();
    // Starts the timer again after something its tick may act on changed (see OnTimer).
    void RunTimer();
    void UpdateScrollBars();
    // The buffer offset of the start of the line drawn at the client y.
    int32_t LineStartAt(int32_t y) const;
    // Selects the whole lines from the anchor's line to the one starting at `lineStart`.
    void SelectLinesTo(int32_t lineStart);

    TtyTextBuffer buffer_;
    std::shared_ptr<TtyFeed> feed_;
    QTimer timer_;
    int32_t charWidth_ = 8;
    int32_t lineHeight_ = 15;
    int32_t horizontalOffset_ = 0;
    bool cursorShown_ = false;
    bool hold_ = false;
    int64_t holdUntilMs_ = 0;
    bool syncingBars_ = false;
    double longestBatchMs_ = 0;
    double longestBatchCpuMs_ = 0;
    // The selection: buffer offsets [selectFrom_, selectTo_), and the line a drag started in.
    int32_t selectFrom_ = 0, selectTo_ = 0, selectAnchor_ = 0;
};

class SpecialTtyConsole : public TtyConsole {
    Q_OBJECT
public:
    explicit SpecialTtyConsole(QWidget* parent = nullptr, int32_t capacity = 32000);

    // Posts a status line of a kind (1 finished, 2 failed, else in progress) from any thread.
    void PostLine(uint64_t id, std::string_view text, int32_t kind);
    // With explicit colours (0xRRGGBB, or SpecialTtyKeepColour); false when it was not queued.
    bool AddLine(uint64_t id, std::string_view text, uint32_t textColour, uint32_t backColour);

    const std::map<uint64_t, SpecialTtyLine>& Lines() const { return lines_; }

protected:
    void PaintLine(QPainter& painter, std::string_view line, int32_t x, int32_t y) override;
    int32_t WheelThreshold() const override { return 11; }
    void TakeLine(SpecialTtyLine line) override;
    void ClearLines() override { lines_.clear(); }

private:
    std::map<uint64_t, SpecialTtyLine> lines_;
};
