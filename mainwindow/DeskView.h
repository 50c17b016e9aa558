#pragma once
// The desk view: composes the desk, the material area and the project's objects (in the draw order
// of the view selector) into one QImage and copies the invalid region of it to the screen once.
// Scrolling moves the composed pixels and redraws the uncovered strips; zooming redraws all.
// Marks that change often (selection frames, rubber band, spindle marker) are XORed into the
// picture, so that drawing a mark again restores the pixels under it. Mouse, wheel, keys and
// native gestures select, drag, rotate, zoom and pan through the DeskEditor.
#include "board/Canvas.h"
#include "board/ViewTransform.h"
#include "project/DeskEditing.h"

#include <QImage>
#include <QRegion>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

// The two draw orders of the layer codes (row 0: top side over bottom; row 1 the reverse).
inline constexpr std::array<std::array<int32_t, 9>, 2> kDeskDrawOrder = {{
    {1, 10002, 0, 10001, 3, 4, 8, 5, 10003},
    {0, 10001, 1, 10002, 3, 4, 8, 5, 10003},
}};
// Whether an object of the kind and side is painted by the pass of the code.
bool DrawOrderCodeMatches(int32_t code, int32_t kind, int32_t side);

// An XOR mark: the client pixels it inverts, each once, and its colour (0x00BBGGRR).
struct XorMark {
    std::vector<QPoint> pixels;
    uint32_t colour = 0;
};
// NOT-XOR of the mark into an RGB32 image; applying it twice restores the image.
void XorMarkInto(QImage& image, const XorMark& mark);
// The outline of a view rectangle (corners included once), solid or dashed, turned to the client.
XorMark RectMark(const ScreenRect& viewRect, uint32_t colour, bool dashed, const RotationFrame& r);
// The spindle marker around a client point: cross pieces and circles of radius 11 and 14.
XorMark SpindleMark(QPoint client, uint32_t colour);

// The status-bar texts of the cursor: absolute desk position, and the offsets and distance from
// the measure reference (inch, or millimetres with mm).
struct CursorReadoutTexts {
    std::string position;
    std::string offsets;
};
CursorReadoutTexts FormatCursorReadout(double x, double y, double dX, double dY, bool mm);

// The keys that scroll the desk by 16 pixels (the arrows).
bool IsDeskScrollKey(int key);

class QPainter;

class DeskView : public QWidget {
    Q_OBJECT
public:
    // The least the view shrinks to with its window.
    static constexpr int MinWidth = 200, MinHeight = 150;
    explicit DeskView(QWidget* parent = nullptr);
    ~DeskView() override;

    // Draws extra layers onto DrawCanvas after the project's objects; set by the owner.
    std::function<void()> drawLayers;
    // Paints over the picture on the screen within the clip (the live camera picture in the
    // camera's rectangle); not part of Picture(). Set by the owner.
    std::function<void(QPainter& painter, const QRect& clip)> paintOver;
    // Asked before a keyboard undo of a step that needs confirmation; true = go on.
    std::function<bool(const std::string& caption)> confirmUndo;
    // The size the view asks its panel for: the desk's visible part. The panel may give less.
    void SetShownSize(QSize size);
    QSize sizeHint() const override { return shownSize_; }
    // Marks the whole picture for redrawing and schedules a repaint.
    void InvalidateDesk();
    // Marks a client rectangle for redrawing.
    void InvalidateRect(const QRect& client);
    // Spindle marker in client pixels (hidden when negative).
    void SetSpindleMarker(QPoint client);
    QPoint SpindleMarker() const { return marker_; }
    // Brings the picture up to date (what a paint would do) without painting the widget.
    void UpdatePicture();
    // The composed picture with its XOR marks as last brought up to date.
    const QImage& Picture() const { return picture_; }

    DeskEditor& Editor() { return editor_; }
    // A rotate gesture turns the selection in steps of 15 degrees (on) or by its own angle.
    void SetRotateStep15(bool on) { rotateStep15_ = on; }
    bool RotateStep15() const { return rotateStep15_; }
    // The view selector: draw-order row (0, 1) and the sides shown (1 top, 2 bottom, 3 both).
    void SetDrawOrder(int row, int sides);
    int DrawOrderRow() const { return drawOrderRow_; }
    std::function<bool()> machineMode;
    // Whether the command a key of the desk stands for may run now (the window says why not).
    std::function<bool(const char* command, const char* key)> mayRun;
    // Ctrl + right button on the desk point: true when the chase mode took the click (no menu).
    std::function<bool(const DeskPoint& at)> chaseClick;
    // Margins and machine resolutions of the desk (the window's settings).
    std::function<DeskFrame()> deskFrame;
    // The measure reference (desk inch, Y from the top of the desk picture); Space sets it.
    void SetMeasureReference(double x, double yRaw);
    // Offsets count from the desk origin again until the next reference.
    void ClearMeasureReference() { referenceSet_ = false; }
    // The mouse-info label: 0 off, 1 while Space is held, 2 measure mode, 3 mouse-info mode.
    int MouseInfoState() const { return mouseInfo_.state; }
    // Erases a shown label and switches the state.
    void SetMouseInfoState(int state);
    // Draws the label at the cursor when its state is on (erasing it where it was).
    void DrawMouseInfoLabelAtCursor();
    void EraseMouseInfoLabel();
    bool MouseInfoLabelShown() const { return mouseInfo_.shown; }
    // The text of the label as last drawn.
    const std::string& MouseInfoLabelShownText() const { return mouseInfo_.text; }

    // Overlay protocol around a change of the picture under the marks.
    void EraseOverlays();
    void DrawOverlays();
    bool MarksShown() const { return marksShown_; }
    bool RubberBandActive() const { return band_.active; }
    // Commands of the objects menu for the object under the last right click.
    void SendObjectToSide(int side);
    // Ctrl+Z and Shift+Ctrl+Z: undo (asking first where the step needs it) and redo, when allowed.
    void UndoByKey();
    void RedoByKey();
    // Full and region repaint counts (benchmarks, tests).
    int FullRenders() const { return fullRenders_; }
    // Sets the screen rotation's origins from the view's size for the current rotation mode; the
    // window calls it after each rotation step, the view on every resize.
    void UpdateOrientationOrigin();
    // A progress panel the view carries hidden; nothing shows it.
    QWidget* ProgressPanel() const { return progressPanel_; }

signals:
    void resized(int width, int height);
    void wheelZoom(int steps, QPoint at);
    // The zoom the wheel or a gesture asks for (percent), around the view's centre point.
    void zoomRequested(double percent);
    void zoomStepRequested(bool in);
    // The operator moved the picture (mouse, keys, gesture).
    void panned();
    void objectsMenuRequested(QPoint global);
    void objectsChanged();
    // Status-bar panels 1 and 2 for the cursor.
    void cursorReadout(const QString& position, const QString& offsets);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // Composes the desk and the layers inside the client rectangle.
    virtual void RenderDesk(const QRect& clip);

private:
    QSize shownSize_{200, 150};
    RotationFrame Rotation() const;
    ScreenPoint ToView(QPointF client) const;
    void ToggleMark(const XorMark& mark);
    void DrawMarks();
    void EraseMarks();
    void ScrollPicture(QPoint clientDelta);
    void PanBy(int32_t dx, int32_t dy);
    void HandleRotateGesture(double degrees);
    DeskPoint DeskAt(QPointF client) const;
    void UpdateCursorReadout(QPointF client);
    void MakeProgressPanel();
    void DrawMouseInfoLabelAt(QPoint client);
    bool MouseInfoEvent(QEvent* event);

    QImage picture_;
    // The last right press went to the chase: its menu event opens no menu.
    bool chaseTookMenuClick_ = false;
    QRegion dirty_;
    bool fullDirty_ = true;
    int32_t shownScrollX_ = 0, shownScrollY_ = 0;
    double shownDotsPerPixel_ = 0;
    int shownRotation_ = -1;
    QPoint marker_{-1, -1};
    bool markerShown_ = false;
    QPoint markerAt_{-1, -1};
    bool marksShown_ = false;
    std::vector<XorMark> marks_;
    int32_t paintGeneration_ = 0;
    int drawOrderRow_ = 0;
    int sides_ = 3;
    int fullRenders_ = 0;

    DeskEditor editor_;
    struct RubberBand {
        bool active = false;
        bool drawn = false;
        ScreenPoint start{0, 0};
        ScreenRect rect;
        XorMark mark;
    } band_;
    bool buttonHeld_ = false;
    QPoint lastMouse_;
    ProjectObject* dragObject_ = nullptr;
    qint64 dragNotBefore_ = 0;
    int dragCount_ = 0;
    double gestureTurn_ = 0;
    bool rotateStep15_ = true;
    double referenceX_ = 0, referenceYRaw_ = 0;
    bool referenceSet_ = false;
    QWidget* progressPanel_ = nullptr;
    struct MouseInfo {
        int state = 0;
        bool shown = false;
        bool redraw = false; // erased by the overlay protocol; drawn again after the repaint
        QPoint at;
        XorMark mark;
        std::string text;
    } mouseInfo_;
};

// Called after a project, image or import changed the board; nothing needs it yet.
inline void BoardViewChangedHook() {}
