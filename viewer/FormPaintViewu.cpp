/*
 * Draws a stack of layer previews into one off-screen image and turns mouse input into panning,
 * zooming, measuring and rectangle erasing. PaintBoxView keeps no view state and hands its paint
 * and mouse events back to TFormPaintView. Zoom and scroll are the shared state: PaintLayers uses
 * them to map dots of 1/100 inch to pixels, and ToInch maps pixels back for the readout, the zoom
 * centre and erasing. Edits go through TargetLayers, which picks the layers that EraseRect and
 * Undo act on. UpdateToolButtons derives the button states from the fields, so a change of draw
 * mode, active layer or undo depth must be followed by a call to it.
 */
#include "viewer/FormPaintViewu.h"

#include "base/ColorMap.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "viewer/PrinterSelect.h"
#include "viewer/ViewerMath.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// The drawing surface: paints through the viewer and hands it the mouse.
class PaintBoxView : public QWidget {
public:
    explicit PaintBoxView(TFormPaintView* view) : QWidget(view), view_(view) {
        setObjectName("PaintBoxView");
        // Without tracking, move events would arrive only while a button is down and the readout
        // would stand still.
        setMouseTracking(true);
        setCursor(Qt::CrossCursor);
        // PaintLayers covers the whole widget with its image, so Qt need not clear the background
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        view_->PaintLayers(p, e->rect());
    }
    void mousePressEvent(QMouseEvent* e) override { view_->MousePress(e); }
    void mouseMoveEvent(QMouseEvent* e) override { view_->MouseMove(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { view_->MouseRelease(e); }
    void wheelEvent(QWheelEvent* e) override { view_->Wheel(e); }
    void resizeEvent(QResizeEvent*) override { update(); }

private:
    TFormPaintView* view_;
};

namespace {

QToolButton* Tool(QWidget* parent, const char* name, const QString& text, const QString& hint,
                  bool checkable) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(hint);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    return b;
}

QColor Desktop() {
    return QImageCanvas::ToQColor(ColorMapColour("Desktop"));
}

} // namespace

TFormPaintView::TFormPaintView(QWidget* parent, QStatusBar* statusBar, int firstPanel)
    : QWidget(parent), statusBar_(statusBar), firstPanel_(firstPanel) {
    setObjectName("TFormPaintView");
    // The screen's density scales zoom to real size; 96 stands in when the screen reports none.
    if (const QScreen* s = screen())
        screenDpi_ = s->logicalDotsPerInch() > 0 ? s->logicalDotsPerInch() : 96;
    auto* top = new QWidget(this);
    top->setObjectName("PanelTop");
    auto* bar = new QHBoxLayout(top);
    bar->setContentsMargins(2, 2, 2, 2);
    auto* minus = Tool(top, "TntSpeedButtonZoomMinus", "-", "Zoom Out", false);
    zoomBox_ = new QComboBox(top);
    zoomBox_->setObjectName("ComboBoxZoom");
    zoomBox_->setEditable(true);
    zoomBox_->setMaxVisibleItems(25);
    for (int z : kViewerZoomSteps)
        zoomBox_->addItem(QString("%1 %").arg(z));
    zoomBox_->setMinimumContentsLength(7);
    auto* plus = Tool(top, "TntSpeedButtonZoomPlus", "+", "Zoom In", false);
    auto* fit = Tool(top, "TntSpeedButtonPanToFit", "Fit", "Panorame view", false);
    modeButtons_[0] = Tool(top, "TntSpeedButton83", "Fill", "Filled", true);
    modeButtons_[1] = Tool(top, "TntSpeedButtonDrawMode183", "Outline", "Outlines", true);
    eraseButton_ = Tool(top, "TntSpeedButtonSelectGerber", "Erase", "Delete gerber region", true);
    allLayersButton_ = Tool(top, "TntSpeedButtonAllLayers", "All", "All layers", true);
    excludeButton_ = Tool(top, "TntSpeedButtonExcludeSelected", "Outside", "Exclude selected", true);
    undoButton_ = Tool(top, "TntSpeedButtonUndo", "Undo", "Undo", false);
    auto* print = Tool(top, "TntSpeedButtonPrint", "Print", "Printer Select", false);
    for (QWidget* w :
         std::initializer_list<QWidget*>{minus, zoomBox_, plus, fit, modeButtons_[0], modeButtons_[1],
                                         eraseButton_, allLayersButton_, excludeButton_, undoButton_})
        bar->addWidget(w);
    bar->addStretch(1);
    bar->addWidget(print);
    paintBox_ = new PaintBoxView(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(top);
    v->addWidget(paintBox_, 1);

    connect(minus, &QToolButton::clicked, this, [this] { ApplyZoom(ZoomStep(zoom_, false)); });
    connect(plus, &QToolButton::clicked, this, [this] { ApplyZoom(ZoomStep(zoom_, true)); });
    connect(fit, &QToolButton::clicked, this, &TFormPaintView::ZoomToFit);
    // Fires when the user picks an entry or presses Enter, not when SetZoom rewrites the text, so
    // the two cannot call each other in a loop.
    connect(zoomBox_, &QComboBox::textActivated, this,
            [this](const QString& t) { ApplyZoom(ZoomFromText(t.toStdString())); });
    // The two mode buttons act as an exclusive pair only through UpdateToolButtons: a click on the
    // one already checked would uncheck it, and the call checks it again from drawMode_.
    connect(modeButtons_[0], &QToolButton::clicked, this, [this] {
        drawMode_ = kDrawModeFill;
        UpdateToolButtons();
        RepaintView();
    });
    connect(modeButtons_[1], &QToolButton::clicked, this, [this] {
        drawMode_ = kDrawModeOutline;
        UpdateToolButtons();
        RepaintView();
    });
    connect(eraseButton_, &QToolButton::clicked, this, [this](bool on) { SetEraseMode(on); });
    connect(allLayersButton_, &QToolButton::clicked, this, [this](bool on) { SetAllLayers(on); });
    // Only the next EraseRect reads this, so neither a repaint nor a button update is needed.
    connect(excludeButton_, &QToolButton::clicked, this, [this](bool on) { excludeSelected_ = on; });
    connect(undoButton_, &QToolButton::clicked, this, [this] { Undo(); });
    connect(print, &QToolButton::clicked, this, [this] { ShowPrinterSelect(this); });
    // zoom_ already holds 100; the call is there to put the matching text into the editable combo,
    // which would otherwise show its first entry.
    SetZoom(100);
    UpdateToolButtons();
}

// Refuses null and a 33rd layer. The preview is borrowed, a duplicate is not detected, and nothing
// is repainted or refreshed here, so the host does that after adding its layers.
bool TFormPaintView::AddLayer(LayerPreview* preview, int32_t kind) {
    if (count_ >= kMaxLayers || preview == nullptr)
        return false;
    layers_[count_] = preview;
    kinds_[count_] = kind;
    ++count_;
    return true;
}

void TFormPaintView::RemoveLayer(LayerPreview* preview) {
    for (int i = 0; i < count_; ++i)
        if (layers_[i] == preview) {
            // Closes the gap and keeps the drawing order. Both arrays shift together because
            // kinds_[i] belongs to layers_[i]: with four layers, removing index 1 moves 2 and 3
            // down to 1 and 2.
            std::move(layers_.begin() + i + 1, layers_.begin() + count_, layers_.begin() + i);
            std::move(kinds_.begin() + i + 1, kinds_.begin() + count_, kinds_.begin() + i);
            --count_;
            layers_[count_] = nullptr;
            if (active_ >= count_)
                active_ = -1;
            return;
        }
}

// Forgets the previews without freeing them. Old values in kinds_ can stay, since entries at or
// past count_ are not read.
void TFormPaintView::ClearLayers() {
    layers_.fill(nullptr);
    count_ = 0;
}

int TFormPaintView::FindLayer(const std::string& path) const {
    if (path.empty())
        return -1;
    for (int i = 0; i < count_; ++i)
        if (layers_[i] != nullptr && layers_[i]->fileName == path)
            return i;
    return -1;
}

void TFormPaintView::SetActiveLayer(int index) {
    // The limit is kMaxLayers, not count_, so an index may be set before its layer is added;
    // PaintLayers therefore compares active_ with count_ before drawing it. Any other index
    // becomes -1, meaning no active layer.
    active_ = index >= 0 && index < kMaxLayers ? index : -1;
    UpdateToolButtons();
}

PreviewExtent TFormPaintView::LayersExtent() const {
    return UnionExtent(std::vector<LayerPreview*>(layers_.begin(), layers_.begin() + count_));
}

void TFormPaintView::ZoomToFit() {
    const PreviewExtent u = LayersExtent();
    const QSize client = paintBox_->size();
    // With no valid extent or a paint box that has no size yet, the old zoom and scroll stay.
    if (!u.Valid() || client.width() <= 0 || client.height() <= 0)
        return;
    // The 5 % leaves 2.5 % on either side, the same margin that PaintLayers puts before the
    // corner. A union 400 by 300 dots is fitted as 420 by 315.
    const double w = (u.maxX - u.minX) * 1.05;
    const double h = (u.maxY - u.minY) * 1.05;
    // SetZoom and not ApplyZoom, because the scroll is reset next and need not hold the old
    // centre.
    SetZoom(std::round(FitZoom(w, h, client.width(), client.height(), screenDpi_)));
    scrollX_ = scrollY_ = 0;
    RepaintView();
}

// Changes the number and its text only. Scroll and repaint are left to the caller, as in ZoomToFit
// and ApplyZoom.
void TFormPaintView::SetZoom(double zoom) {
    zoom_ = zoom;
    const QString text = QString::fromStdString(ZoomText(zoom));
    if (zoomBox_->currentText().compare(text, Qt::CaseInsensitive) != 0)
        zoomBox_->setEditText(text);
}

void TFormPaintView::ApplyZoom(double zoom) {
    if (zoom == zoom_)
        return;
    // About the centre of the paint box.
    const QPointF centre = ToInch(QPointF(paintBox_->width() / 2.0, paintBox_->height() / 2.0));
    SetZoom(zoom);
    const double s = 1.0 / DotsPerPixelOfZoom(zoom_, screenDpi_);
    ScrollTo(paintBox_->width() / 2.0 - centre.x() * 100 * s,
             paintBox_->height() / 2.0 - centre.y() * 100 * s);
    RepaintView();
}

// Stops the content from moving right of or below its home corner. Zooming out near that corner
// can ask for a positive scroll, which becomes 0, and the centre then shifts. There is no limit in
// the other direction.
void TFormPaintView::ScrollTo(double sx, double sy) {
    scrollX_ = std::min(0.0, sx);
    scrollY_ = std::min(0.0, sy);
}

QPointF TFormPaintView::ToInch(QPointF pixel) const {
    // Pixels per dot. With 2 pixels per dot and a scroll of -100, pixel 300 gives (300 + 100) / 2
    // / 100 = 2 inches. The result has Y pointing down and still contains the margin that
    // PaintLayers adds.
    const double s = 1.0 / DotsPerPixelOfZoom(zoom_, screenDpi_);
    return {(pixel.x() - scrollX_) / s / 100.0, (pixel.y() - scrollY_) / s / 100.0};
}

bool TFormPaintView::SetFileName(const std::string& path) {
    // The cut comes before the comparison, so a long path given twice still counts as unchanged.
    // The result tells the caller whether the name changed.
    const std::string p = path.substr(0, 260);
    if (p == fileName_)
        return false;
    fileName_ = p;
    return true;
}

std::array<QString, 3> TFormPaintView::ReadoutsAt(double x, double y) const {
    const auto r = CursorReadouts(x, y, measureX, measureY, millimetres_);
    return {QString::fromStdString(r[0]), QString::fromStdString(r[1]), QString::fromStdString(r[2])};
}

void TFormPaintView::ShowCursorPosition() {
    if (statusBar_ == nullptr)
        return;
    // Asks for the global cursor position instead of taking an event, so it can also be called
    // without one.
    const QPointF p = ToInch(paintBox_->mapFromGlobal(QCursor::pos()));
    const auto r = ReadoutsAt(p.x(), p.y());
    statusBar_->showMessage(r[0] + "   " + r[1] + "   " + r[2]);
}

bool TFormPaintView::HasEditedLayers() const {
    for (int i = 0; i < count_; ++i)
        if (layers_[i] && layers_[i]->Plot() && layers_[i]->Plot()->HasEdits())
            return true;
    return false;
}

void TFormPaintView::ClearEditMarks() {
    for (int i = 0; i < count_; ++i)
        if (layers_[i] && layers_[i]->Plot())
            layers_[i]->Plot()->ClearEdits();
}

void TFormPaintView::RepaintView() {
    paintBox_->update();
}

int32_t TFormPaintView::DrawFlags(uint32_t drawMode) {
    // The mode bits are added to a base chosen by mode: fill gives 0x10010000, outline 0x30010010,
    // and any other mode falls to the last base, so kDrawModeThin gives 0x10014010.
    const uint32_t base = drawMode == kDrawModeFill      ? 0x10000000u
                          : drawMode == kDrawModeOutline ? 0x30000000u
                                                         : 0x10010000u;
    return static_cast<int32_t>(base | drawMode);
}

void TFormPaintView::PaintLayers(QPainter& painter, const QRect& area) {
    // A QImage without area is null and cannot be painted on, hence at least 1 by 1 pixel. The
    // image has the size of the whole box even when only a strip is dirty; the clip below limits
    // the drawing work.
    QImage image(paintBox_->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Desktop());
    const PreviewExtent u = LayersExtent();
    if (u.Valid()) {
        const int32_t flags = DrawFlags(drawMode_);
        const double d = DotsPerPixelOfZoom(zoom_, screenDpi_);
        ViewState view = LiveViewState;
        view.RasterDpi = 100.0;
        view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0 / d;
        view.DotsPerPixel = d;
        // A margin of 2.5 % of the union before its corner.
        view.ScrollX = static_cast<int32_t>(scrollX_ + 0.025 * (u.maxX - u.minX) / d);
        // For a union 300 dots high at 0.5 dots per pixel the margin is 0.025 * 300 / 0.5 = 15
        // pixels. EraseRect subtracts the same amount, so the two formulas must change together.
        view.ScrollY = static_cast<int32_t>(scrollY_ + 0.025 * (u.maxY - u.minY) / d);
        view.OriginX = view.OriginY = 0;
        view.WorldOffsetX = view.WorldOffsetY = 0;
        view.SideShown = 0;
        // Grown by 5 pixels so that content touching the edge of the dirty area is not cut off,
        // which matters for the narrow strips uncovered by panning.
        const QRect grown = area.adjusted(-5, -5, 5, 5);
        // The clip goes to the layers in dots, not pixels: a left edge at 95 with ScrollX -105 and
        // 0.5 dots per pixel gives 200 * 0.5 + 0.5, cut to 100.
        const int32_t clip[4] = {static_cast<int32_t>((grown.left() - view.ScrollX) * d + 0.5),
                                 static_cast<int32_t>((grown.top() - view.ScrollY) * d + 0.5),
                                 static_cast<int32_t>((grown.right() - view.ScrollX) * d + 0.5),
                                 static_cast<int32_t>((grown.bottom() - view.ScrollY) * d + 0.5)};
        QImageCanvas canvas(image);
        auto draw = [&](int i) {
            if (layers_[i] != nullptr && layers_[i]->loaded)
                layers_[i]->DrawInView(&canvas, view, clip, kinds_[i], &u, flags);
        };
        // Copper first, then the active layer, then drill holes and parts on top.
        for (int i = 0; i < count_; ++i)
            if (i != active_ && layers_[i] && !layers_[i]->isDrill && !layers_[i]->isPlacement)
                draw(i);
        // Both loops skip the active layer, so it is drawn once, here, even when it is a drill or
        // placement layer. The test against count_ covers an active index whose slot is not
        // filled.
        if (active_ >= 0 && active_ < count_)
            draw(active_);
        for (int i = 0; i < count_; ++i)
            if (i != active_ && layers_[i] && (layers_[i]->isDrill || layers_[i]->isPlacement))
                draw(i);
        canvas.Finish();
    }
    painter.drawImage(0, 0, image);
    // The messages concern a file name set by the host: no layer at all means that nothing could
    // be loaded, and a single drill layer may lack its tool table.
    if (showFileMessages && !fileName_.empty()) {
        const QString name = QString::fromStdString(fileName_).section('/', -1);
        QString message;
        if (count_ == 0)
            message = "is not a valid gerber/drill file!";
        else if (count_ == 1 && layers_[0]->isDrill && layers_[0]->toolTableMissing)
            message = "the drill file does not contain tool table!";
        if (!message.isEmpty() && !name.isEmpty()) {
            painter.setPen(Qt::yellow);
            const int h = painter.fontMetrics().height();
            const int y = (paintBox_->height() - 2 * h) / 2;
            painter.drawText(QRect(0, y, paintBox_->width(), h), Qt::AlignHCenter, name);
            painter.drawText(QRect(0, y + h + 2, paintBox_->width(), h), Qt::AlignHCenter, message);
        }
    }
    // A null band is a press without movement, so there is nothing to outline yet.
    if (banding_ && !band_.isNull()) {
        // Inverting outline, so the band shows on every colour.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        QPen pen(QImageCanvas::ToQColor(ColorMapColour("Selection rectangle")));
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.drawRect(band_);
    }
}

std::vector<LayerPreview*> TFormPaintView::TargetLayers() const {
    std::vector<LayerPreview*> out;
    // An active layer is required even when all layers are targets. Layers without a Plot() are
    // left out, which is why EraseRect, Undo and UpdateToolButtons use Plot() unchecked.
    if (active_ < 0 || active_ >= kMaxLayers)
        return out;
    for (int i = 0; i < count_; ++i)
        if ((allLayers_ || i == active_) && layers_[i] && layers_[i]->Plot())
            out.push_back(layers_[i]);
    return out;
}

bool TFormPaintView::EraseRect(const QRect& rect) {
    const std::vector<LayerPreview*> targets = TargetLayers();
    const PreviewExtent u = LayersExtent();
    if (targets.empty() || !u.Valid())
        return false;
    const double d = DotsPerPixelOfZoom(zoom_, screenDpi_);
    // Takes off the margin that PaintLayers adds on top of the scroll, since ToInch knows only the
    // scroll.
    const double mx = 0.025 * (u.maxX - u.minX) / d;
    const double my = 0.025 * (u.maxY - u.minY) / d;
    const QPointF a = ToInch(QPointF(rect.left() - mx, rect.top() - my));
    const QPointF b = ToInch(QPointF(rect.right() - mx, rect.bottom() - my));
    for (LayerPreview* p : targets) {
        // View inch to the layer's own frame (Y up) through the shift of the common extent.
        const double sx = -u.minX / 100.0;
        const double sy = -u.minY / 100.0;
        // Y is flipped, so the lower screen edge becomes the smaller Y. With minX 50 and minY
        // -300, sx is -0.5 and sy is 3, and the view point (1, 1) becomes (1.5, 2) in the layer.
        const double r[4] = {a.x() - sx, sy - b.y(), b.x() - sx, sy - a.y()};
        // Marking comes first, then the marked items are deleted as an undo step of that layer, so
        // one rectangle is handled separately for each target.
        p->Plot()->EditPrimitivesInRect(r, excludeSelected_);
        p->Plot()->PushUndoAndDeleteMarked();
    }
    RepaintView();
    UpdateToolButtons();
    return true;
}

bool TFormPaintView::Undo() {
    bool any = false;
    for (LayerPreview* p : TargetLayers())
        any = p->Plot()->Undo() || any;
    if (any)
        RepaintView();
    UpdateToolButtons();
    return any;
}

void TFormPaintView::SetEraseMode(bool on) {
    eraseMode_ = on;
    // The undo stacks are cleared on switching on as well as off, so Undo cannot reach back past a
    // change of mode.
    for (int i = 0; i < count_; ++i)
        if (layers_[i] && layers_[i]->Plot())
            layers_[i]->Plot()->ClearUndoStack();
    UpdateToolButtons();
}

void TFormPaintView::SetAllLayers(bool on) {
    allLayers_ = on;
    // Undo steps every target once. If the stacks survived a change of the target set, one click
    // could take back different rectangles on different layers.
    for (int i = 0; i < count_; ++i)
        if (layers_[i] && layers_[i]->Plot())
            layers_[i]->Plot()->ClearUndoStack();
    UpdateToolButtons();
}

void TFormPaintView::UpdateToolButtons() {
    modeButtons_[0]->setChecked(drawMode_ == kDrawModeFill);
    modeButtons_[1]->setChecked(drawMode_ == kDrawModeOutline);
    // The CAM350 import dialog shows the viewer without its edit tools.
    if (firstPanel_ == 2) {
        // Forced off here because the buttons that could end erase mode are hidden, and the mouse
        // must go on panning.
        eraseMode_ = false;
        eraseButton_->setEnabled(false);
        for (QToolButton* b : {eraseButton_, allLayersButton_, excludeButton_, undoButton_})
            b->hide();
        paintBox_->setCursor(Qt::CrossCursor);
        return;
    }
    // Corrected before the lines below read it: without layers there is nothing to erase, and the
    // buttons and cursor should show that.
    if (count_ == 0)
        eraseMode_ = false;
    eraseButton_->setChecked(eraseMode_);
    eraseButton_->setEnabled(active_ >= 0 && count_ > 0);
    allLayersButton_->setEnabled(eraseMode_);
    excludeButton_->setEnabled(eraseMode_);
    int depth = 0;
    // One step on any target is enough to enable Undo, matching Undo, which succeeds when any
    // layer had a step.
    for (LayerPreview* p : TargetLayers())
        depth += p->Plot()->undoDepth;
    undoButton_->setEnabled(depth > 0);
    // Also ends the closed hand of a pan, because MouseRelease finishes with this method.
    paintBox_->setCursor(eraseMode_ ? Qt::PointingHandCursor : Qt::CrossCursor);
}

void TFormPaintView::MousePress(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        if (eraseMode_) {
            banding_ = true;
            bandStart_ = e->position().toPoint();
            // Stays null until the mouse moves, so a plain click in erase mode deletes nothing.
            band_ = QRect();
        } else {
            panning_ = true;
            panStart_ = e->globalPosition().toPoint();
            paintBox_->setCursor(Qt::ClosedHandCursor);
        }
    } else if (e->button() == Qt::RightButton) {
        // A right click sets the point from which the readouts measure.
        const QPointF p = ToInch(e->position());
        measureX = p.x();
        measureY = p.y();
        ShowCursorPosition();
    }
}

void TFormPaintView::MouseMove(QMouseEvent* e) {
    ShowCursorPosition();
    if (banding_) {
        // Normalized so that a drag up or to the left gives a valid rectangle too.
        band_ = QRect(bandStart_, e->position().toPoint()).normalized();
        RepaintView();
    } else if (panning_) {
        const QPoint now = e->globalPosition().toPoint();
        const QPoint delta = now - panStart_;
        // ScrollTo may clamp, so the pixels must move by the real change and not by the mouse
        // delta. From scrollX_ -10 a drag of 30 ends at 0, and the picture moves by 10.
        const double oldX = scrollX_, oldY = scrollY_;
        ScrollTo(scrollX_ + delta.x(), scrollY_ + delta.y());
        panStart_ = now;
        // Shifts the pixels and repaints only the uncovered strips.
        paintBox_->scroll(static_cast<int>(scrollX_ - oldX), static_cast<int>(scrollY_ - oldY));
    }
}

void TFormPaintView::MouseRelease(QMouseEvent*) {
    panning_ = false;
    if (banding_) {
        banding_ = false;
        if (!band_.isNull())
            EraseRect(band_);
        // Cleared only after EraseRect has used it, and before the repaint that removes the
        // outline.
        band_ = QRect();
        RepaintView();
    }
    UpdateToolButtons();
}

void TFormPaintView::Wheel(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta == 0)
        return;
    const double next = WheelZoom(zoom_, delta > 0);
    // Tested before recentring, so that at the end of the zoom range the wheel does not shift the
    // picture.
    if (next == zoom_)
        return;
    // The point under the cursor moves to the centre first.
    const QPointF at = e->position();
    // In a box 800 pixels wide with the cursor at 600, the scroll changes by -200. ApplyZoom then
    // holds the centre, which is now that point, unless the clamp in ScrollTo stopped the move.
    ScrollTo(scrollX_ + paintBox_->width() / 2.0 - at.x(), scrollY_ + paintBox_->height() / 2.0 - at.y());
    ApplyZoom(next);
}
