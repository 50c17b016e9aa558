#pragma once
// The camera window: the live picture of the active camera in the main window's video panel, and
// the operator's hand on the camera. It switches between the top and the bottom camera with the
// matching machine move, zooms, turns the nozzle toward a point, moves a Ctrl + right-clicked
// point under the camera, marks the first pin, measures with Space and copies a frame. At most one
// exists; the process-wide functions below do nothing (or answer false) without it.
#include "vision/CameraView.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <set>
#include <vector>

class QMenu;
class QAction;
class QTimer;
class TFormCNC;

class TFormVideo : public QWidget {
    Q_OBJECT
public:
    TFormVideo(QWidget* panel, TFormCNC* mainWindow);
    ~TFormVideo() override;

    bool StartCameras();
    // The camera switch with the matching move, guarded against re-entry (0 always).
    int TrySelectCamera(int slot, bool move, int32_t z);
    // True when slot 0 is already active; else switches to it without a move and answers false.
    bool SelectCamera0();
    void SelectCamera(int slot, bool move, int32_t z);
    // A relative move from the camera window; false while a program runs or another move is on.
    bool MoveBy(int32_t dx, int32_t dy, int32_t dz, bool waitFocus, int32_t rate);
    // A Ctrl + right-click's move by (dx, dy) steps goes only on a homed machine and within its
    // travel; the main window says why not.
    bool ConfirmClickMove(int32_t dx, int32_t dy);
    bool CopyFrameToClipboard();
    bool SetFirstPinAt(double x, double y);
    bool SetFirstPinAtCursor();
    // Ctrl+F: the first pin at the cursor, or where the mouse last was in the picture.
    bool SetFirstPinByKey();
    void MarkPoint(int x, int y);
    void UpdateCursorReadout(int x, int y);
    void RotateNozzleToPoint(int x, int y, bool ctrlHeld);
    // Composes the newest frame with its overlays and shows it; false without a frame.
    bool PaintVideoView();
    void RecomputeViewScales();
    void TimerVideoTimer();
    // The 25 ms timer stopped and started again around the autofocus' start reading.
    void SetTimerRunning(bool on);
    // The 25 ms timer again after it stopped with nothing to do: a frame came, the nozzle is to
    // turn or a calibration starts.
    void WakeTimer();
    bool TimerRunning() const;
    // The composed picture (tests, screenshots).
    const QImage& Composed() const { return offscreen_; }
    QMenu* PopupMenu() const { return TntPopupMenuVideoScreen; }
    int32_t TopPointX() const { return topPointX_; }
    int32_t TopPointY() const { return topPointY_; }
    int32_t TopPointZ() const { return topPointZ_; }
    int32_t ATarget() const { return aTarget_; }
    int ShowCount() const { return showCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void BuildPopupMenu();
    void TntPopupMenuVideoScreenPopup();
    void SetCursorShape(bool ctrlHeld);
    double ViewScale() const;
    bool KeyHeld(int key) const { return heldKeys_.count(key) != 0; }

    TFormCNC* main_;
    QTimer* TimerVideo = nullptr;
    QMenu* TntPopupMenuVideoScreen = nullptr;
    QAction* Set1stPin1 = nullptr;
    QAction* Reset1stPin1 = nullptr;
    QAction* RotateVideoScreen901 = nullptr;
    QAction* CalibrateCameraResolutionXY1 = nullptr;

    bool closing_ = false;
    bool selectGuard_ = false;
    bool timerBusy_ = false;
    bool framesResting_ = false; // the last frame-rate window counted no frame
    bool timerHeld_ = false;     // stopped by SetTimerRunning, not for want of work
    bool moveBusy_ = false;
    int mouseButton_ = 0;
    int32_t aTarget_ = kNoPosition;
    bool draggingCorner_ = false;
    int32_t draggedCorner_ = 0;
    QPoint popupPoint_;
    int32_t topPointX_ = 0, topPointY_ = 0, topPointZ_ = 0;
    int showCount_ = 0;
    int64_t rateWindowStartMs_ = 0;
    QPoint lastMouse_;
    std::set<int> heldKeys_;
    bool cursorCtrl_ = false;

    QImage offscreen_;
    std::vector<uint8_t> turnBuffer_;
};

// The camera window, or null.
extern QPointer<TFormVideo> VideoWindow;
// The cameras were started for the window and it shows live video.
extern bool VideoRunning;
// Steps per second of every X/Y move started from the camera window.
extern int32_t VideoMoveFeed;

void CloseVideoWindow();
bool ActivateCamera0(bool move);
bool ActivateCamera1(int32_t z);
bool MoveToSafeZ();
bool IsCameraProcedureRunning();
double GetFrameRateFactor();
// No "Video Source" dialog exists here.
bool CloseVideoSourceDialog();
// A close asked for while an autofocus ran; the autofocus closes the window when it ends.
void CloseVideoWindowAfterProcedure();
