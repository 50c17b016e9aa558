#pragma once
// "Processing ...": the one window of the main window's long operations (project load, layer
// import, dispenser paths). It logs their steps with percentages that update in place, and its
// Stop button sets GlobalStopFlag, which the geometry engines and the plot builder poll. It is
// made on first use, shown over the disabled main window while an operation runs, and lives until
// the main window closes.
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <string_view>

class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;
class SpecialTtyConsole;

class TFormProcess : public QWidget {
    Q_OBJECT
public:
    explicit TFormProcess(QWidget* owner);
    ~TFormProcess() override;

    SpecialTtyConsole* Console() const { return console_; }
    QToolButton* StopButton() const { return TntSpeedButtonCancel; }
    QProgressBar* ProgressBar() const { return ProgressBarGlobal; }
    int32_t AnimationFrame() const { return frame_; }

    // The bar (clamped to 0..100), the animation's next frame when its time came, and a short
    // dispatch of pending events so that Stop stays live. Ignored while it already runs. While a
    // delayed show is pending only the bar moves, unless the show is due: then the window comes.
    void SetProcessWindowProgress(int32_t percent);
    void StepProcessWindowAnimation();

    static constexpr int32_t kFrameCount = 12;
    static constexpr int32_t kAnimationStepMs = 334;

public slots:
    void TntSpeedButtonCancelClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend void CloseProcessWindow();
    friend void ShowProcessWindowAfter(QWidget*, std::chrono::milliseconds);
    friend void HideProcessWindow();
    friend void ShowProcessWindow(QWidget*);
    void PaintBoxWorkingPaint();
    // A delayed show that has not come yet.
    bool ShowPending() const;
    QTimer* showTimer_ = nullptr;

    QWidget* PanelTTY = nullptr;
    QWidget* PaintBoxWorking = nullptr;
    QLabel* LabelInfo = nullptr;
    QToolButton* TntSpeedButtonCancel = nullptr;
    QProgressBar* ProgressBarGlobal = nullptr;
    SpecialTtyConsole* console_ = nullptr;
    int32_t frame_ = 0;
    int64_t nextFrameMs_ = 0;
    bool inProgress_ = false;
    bool closing_ = false;
};

// Clears GlobalStopFlag; unless suppressed, makes the window once (over owner), clears its log,
// shows it and disables owner.
void ShowProcessWindow(QWidget* owner);
// The same for an operation that may end at once: the log and the bar take its steps from the
// start, but the window comes (and the owner is disabled) only once the operation has run the
// delay, when its timer fires or a progress step finds it due. An operation that ends sooner shows
// nothing, disables nothing and dispatches no events.
void ShowProcessWindowAfter(QWidget* owner, std::chrono::milliseconds delay);
// Unless suppressed: enables the owner again and hides the window (which keeps its log).
void HideProcessWindow();
// Destroys the window (the main window's close).
void CloseProcessWindow();
bool IsProcessWindowVisible();
void FocusProcessWindow();
// The window while it exists, else null.
TFormProcess* ProcessWindow();

// Operations that run inside another's window (panelisation) raise the count so that they neither
// show nor hide it.
void IncProcessWindowSuppress();
void DecProcessWindowSuppress();
int32_t ProcessWindowSuppressCount();

// The formatted text (cut at 2,047 bytes) into the log; its length, 0 without a log.
int32_t ProcessWindowPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The status field of line id: " %-3i%% ", green from 100 on, else yellow. 0.
int32_t ProcessWindowProgress(uint64_t id, int32_t percent);
// The same with the time: " %-3i%% (%.3fs)".
int32_t ProcessWindowProgressTime(uint64_t id, int32_t percent, uint32_t milliseconds);
// The status field of line id with a text of a kind (0 running, 1 finished, 2 failed). 0.
int32_t ProcessWindowPostLine(uint64_t id, std::string_view text, int32_t kind);
// The window's bar and animation (nothing without the window).
void SetProcessWindowProgress(int32_t percent);
