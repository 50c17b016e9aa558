#pragma once
// The desk view: owns the composed picture of the desk (background, desk outline, layers) in a
// QImage drawn through the board canvas, and blits it. The picture is redrawn only when marked
// invalid; overlays (the spindle marker for now) are painted over it. Input handling and the full
// painting order come later; subclasses and the hooks below extend it.
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class QImageCanvas;

class DeskView : public QWidget {
    Q_OBJECT
public:
    explicit DeskView(QWidget* parent = nullptr);
    ~DeskView() override;

    // Draws the project's layers onto DrawCanvas with the live view state; set by the owner.
    std::function<void()> drawLayers;
    // Marks the picture for redrawing and schedules a repaint.
    void InvalidateDesk();
    // Spindle marker in client pixels (hidden when negative).
    void SetSpindleMarker(QPoint client);
    QPoint SpindleMarker() const { return marker_; }
    // The composed picture as last drawn (tests).
    const QImage& Picture() const { return picture_; }

signals:
    void resized(int width, int height);
    void wheelZoom(int steps, QPoint at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The desk background and outline; then drawLayers.
    virtual void RenderDesk();
    virtual void PaintOverlays(QPainter& painter);

private:
    QImage picture_;
    bool valid_ = false;
    QPoint marker_{-1, -1};
};
