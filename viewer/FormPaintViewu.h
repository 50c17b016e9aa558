#pragma once
// The embeddable layer viewer: up to 32 layer previews over each other, zoom, pan, a measuring
// readout in the host's status bar and rectangle erasing of Gerber primitives or drill hits with
// undo. The host owns the previews; the viewer never frees one.
#include "board/ViewState.h"
#include "viewer/LayerPreview.h"

#include <QWidget>

#include <array>

class QComboBox;
class QStatusBar;
class QToolButton;
class PaintBoxView;

class TFormPaintView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLayers = 32;
    static constexpr uint32_t kDrawModeFill = 0x10000;
    static constexpr uint32_t kDrawModeOutline = 0x10010;
    static constexpr uint32_t kDrawModeThin = 0x4010;
    // The plot flags that draw a layer's content in one of the draw modes above.
    static int32_t DrawFlags(uint32_t drawMode);

    explicit TFormPaintView(QWidget* parent, QStatusBar* statusBar = nullptr, int firstPanel = 0);

    bool AddLayer(LayerPreview* preview, int32_t kind);
    void RemoveLayer(LayerPreview* preview);
    void ClearLayers();
    int FindLayer(const std::string& path) const;
    void SetActiveLayer(int index);
    int ActiveLayer() const { return active_; }
    int LayerCount() const { return count_; }
    void ZoomToFit();
    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }
    bool SetFileName(const std::string& path);
    void ShowCursorPosition();
    bool HasEditedLayers() const;
    void ClearEditMarks();
    void RepaintView();
    // The union of the loaded layers (invalid when none).
    PreviewExtent LayersExtent() const;
    void SetMillimetres(bool on) { millimetres_ = on; }
    // Readouts of a view point in inch: what the status bar shows.
    std::array<QString, 3> ReadoutsAt(double xInch, double yInch) const;

    bool showFileMessages = false;
    double measureX = 0, measureY = 0;

    // Used by the paint box.
    void PaintLayers(QPainter& painter, const QRect& area);
    void MousePress(QMouseEvent* e);
    void MouseMove(QMouseEvent* e);
    void MouseRelease(QMouseEvent* e);
    void Wheel(QWheelEvent* e);
    // Erases through a rectangle of paint-box pixels on the target layers; false when none.
    bool EraseRect(const QRect& rect);
    bool Undo();
    void SetEraseMode(bool on);
    void SetAllLayers(bool on);
    void SetExcludeSelected(bool on) { excludeSelected_ = on; }
    void UpdateToolButtons();

private:
    std::vector<LayerPreview*> TargetLayers() const;
    void ApplyZoom(double zoom);
    QPointF ToInch(QPointF pixel) const;
    void ScrollTo(double sx, double sy);

    std::array<LayerPreview*, kMaxLayers> layers_{};
    std::array<int32_t, kMaxLayers> kinds_{};
    int count_ = 0;
    int active_ = -1;
    uint32_t drawMode_ = kDrawModeFill;
    bool eraseMode_ = false, allLayers_ = false, excludeSelected_ = false;
    bool millimetres_ = true;
    double zoom_ = 100;
    double scrollX_ = 0, scrollY_ = 0; // pixels, <= 0
    double screenDpi_ = 96;
    QStatusBar* statusBar_ = nullptr;
    int firstPanel_ = 0;
    std::string fileName_;
    bool panning_ = false;
    QPoint panStart_;
    bool banding_ = false;
    QPoint bandStart_;
    QRect band_;
    PaintBoxView* paintBox_ = nullptr;
    QComboBox* zoomBox_ = nullptr;
    QToolButton* eraseButton_ = nullptr;
    QToolButton* allLayersButton_ = nullptr;
    QToolButton* excludeButton_ = nullptr;
    QToolButton* undoButton_ = nullptr;
    std::array<QToolButton*, 2> modeButtons_{};
};
