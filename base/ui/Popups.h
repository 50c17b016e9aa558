#pragma once
// The transient popups: the info tip (a balloon with an optional tail and icon that closes itself
// after its time or on a key or click), the popup hint (a coloured box over a window), and the
// popup messages of the program, which format a text and show it as a tip over the main window.
// UI thread only.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string_view>

class QIcon;

class XInfoTip : public QWidget {
    Q_OBJECT
public:
    // Opens a tip owned by the parent (or top level without one); it deletes itself when it closes.
    // timeMs 0: no timer. Without an anchor the cursor position is used. The text is cut to 4,095
    // characters.
    static XInfoTip* Open(QWidget* parent, int32_t tailKind, const QString& text, int32_t timeMs,
                          std::optional<QPoint> anchor, const QIcon& icon, int32_t iconId);
    ~XInfoTip() override;

    // Asks the tip to close; false when it is already closing.
    bool Close();
    QString Text() const { return text_; }
    // True while it is registered with the open-tip registry (a nozzle-changer operation runs).
    bool Registered() const { return registered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    XInfoTip(QWidget* parent, int32_t tailKind, const QString& text, const QIcon& icon, int32_t iconId);
    void Place(QPoint anchor);

    QString text_;
    QPixmap icon_;
    int32_t iconId_;
    int32_t tailKind_;
    QTimer timer_;
    int32_t textLeft_ = 6, textTop_ = 5, iconTop_ = 5;
    bool closing_ = false;
    bool registered_ = false;
    int32_t openedHeight_ = 0;
};

// The popup hint: one at a time, a child of the window it is centred on.
QWidget* ShowPopupHint(QWidget* window, uint32_t colourFlags, int32_t offsetX, int32_t offsetY,
                       int32_t timeMs, std::string_view text);
// Formats (cut to 4,095 characters) and shows; the formatted length after the cut.
int32_t ShowPopupHintF(QWidget* window, uint32_t colourFlags, int32_t offsetX, int32_t offsetY,
                       int32_t timeMs, const char* format, ...) __attribute__((format(printf, 6, 7)));
void HidePopupHint();
bool IsPopupHintShown();
// While the hook returns true a key or mouse move does not close the popup hint.
void SetHintBlockHook(bool (*hook)());

// ---- popup messages ----------------------------------------------------------------------------
// The main window shows the messages; the processing window's visibility suppresses
// ShowPopupMessage. Both are set by the main window.
void SetPopupMainWindow(QWidget* window);
void SetProcessWindowVisibleHook(bool (*hook)());
// The icon of a popup icon id 13000..13008 (only the low 16 bits count).
QIcon PopupIcon(int32_t iconId);

// Formats a wide printf-style text (cut to 4,095 characters) and shows it in a tip over the main
// window; the number of characters formatted, 0 while the main window closes, the processing
// window is visible, or the text cannot be formatted.
int32_t ShowPopupMessage(int32_t iconId, int32_t timeMs, const wchar_t* format, ...);
// Over the given window (the screen without one), without the processing-window check.
int32_t ShowPopupMessageInWindow(QWidget* window, int32_t iconId, int32_t timeMs, const wchar_t* format, ...);
// As ShowPopupMessageInWindow, with the anchor moved by (dx, dy).
int32_t ShowPopupMessageAt(QWidget* window, int32_t iconId, int32_t timeMs, int32_t dx, int32_t dy,
                           const wchar_t* format, ...);
// The tip the last popup message opened (null when none was shown), for the callers' tests.
XInfoTip* LastPopupTip();
