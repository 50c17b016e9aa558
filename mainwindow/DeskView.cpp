/*
 * Draws the desk and its objects into an off-screen picture and turns mouse, wheel, key and
 * gesture input into panning, zooming, selecting, dragging and measuring. Content changes set a
 * flag or widen a dirty region; UpdatePicture, run from paintEvent and from handlers that need
 * current objects, compares LiveViewState with the view last shown and scrolls the picture,
 * renders parts of it or renders it whole. Selection frames, rubber band and spindle marker are
 * XORed into the finished picture, so a second toggle restores it. Their flags must match what the
 * picture holds, and they must come off before it is moved or rendered and go back afterwards.
 */
#include "mainwindow/DeskView.h"

#include "base/ColorMap.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/QImageCanvas.h"
#include "board/ScreenRotation.h"
#include "board/ViewState.h"
#include "project/MainSettings.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace {

// Set by the constructor and cleared by the destructor of the same view; with two views alive the
// one built last receives the invalidations.
DeskView* g_view = nullptr; // the board view the layer engine invalidates objects in

// Rounds to the nearest pixel with halves going up, for negatives too: 2.5 gives 3 and -1.5 gives
// -1. A plain cast would round towards zero and shift lines left of the origin.
ScreenPoint ToScreen(ViewPoint p) {
    return {static_cast<int32_t>(std::floor(p.x + 0.5)), static_cast<int32_t>(std::floor(p.y + 0.5))};
}

// A desk rectangle in inch as a closed view polygon.
std::array<ScreenPoint, 5> DeskRect(const ViewState& v, double x0, double y0, double x1, double y1) {
    // The first corner is repeated as the fifth point, so the same array serves both as a filled
    // polygon and as a closed outline.
    return {ToScreen(DeskToView(v, x0, y0)), ToScreen(DeskToView(v, x1, y0)), ToScreen(DeskToView(v, x1, y1)),
            ToScreen(DeskToView(v, x0, y1)), ToScreen(DeskToView(v, x0, y0))};
}

// Mixes two colours channel by channel, with percentB from 0 to 100 as the share of b. The
// division truncates: black with 0x404040 at 30 percent gives 64 * 30 / 100 = 19 in each channel.
// The top byte of the result stays 0.
uint32_t Blend(uint32_t a, uint32_t b, int percentB) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = (a >> shift) & 0xFF;
        const int cb = (b >> shift) & 0xFF;
        out |= static_cast<uint32_t>((ca * (100 - percentB) + cb * percentB) / 100) << shift;
    }
    return out;
}

// A mark is drawn by XOR, so a pixel listed twice would cancel itself and leave a hole.
// std::unique removes adjacent equals only, which is why the points are sorted by row and column
// first.
void Dedupe(std::vector<QPoint>& pixels) {
    const auto less = [](const QPoint& a, const QPoint& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    };
    std::sort(pixels.begin(), pixels.end(), less);
    pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
}

// QRect built from two corner points includes both of them, so the result covers the outermost
// pixels. A mark without pixels gives an empty rectangle.
QRect Bounds(const XorMark& mark) {
    if (mark.pixels.empty())
        return {};
    int l = mark.pixels[0].x(), r = l, t = mark.pixels[0].y(), b = t;
    for (const QPoint& p : mark.pixels) {
        l = std::min(l, p.x());
        r = std::max(r, p.x());
        t = std::min(t, p.y());
        b = std::max(b, p.y());
    }
    return QRect(QPoint(l, t), QPoint(r, b));
}

// A free function that finds the view through g_view, so that its plain address can be stored in
// InvalidateProjectObjectHook.
void InvalidateObjectInView(ProjectObject* object) {
    if (g_view != nullptr)
        g_view->Editor().Invalidate(object);
}

} // namespace

// Tells whether an object belongs to one pass of the draw order. Codes 0 and 1 pick Gerber layers
// by side, 10001 and 10002 each gather several kinds, and a code without a case of its own must
// equal the kind. Unlisted negative codes match nothing.
bool DrawOrderCodeMatches(int32_t code, int32_t kind, int32_t side) {
    switch (code) {
    case 0:
    case 1:
        return kind == kLayerGerber && side == code;
    case 10001:
        return kind == 9 || kind == 10 || kind == 12 || kind == 14 || kind == 16;
    case 10002:
        return kind == 11 || kind == 13 || kind == 15 || kind == 17 || kind == 21;
    case 5:
        return kind == kLayerMechanical || kind == kLayerImage;
    case 10003:
        return kind == kLayerComponents;
    default:
        return code >= 0 && kind == code;
    }
}

// Toggles the mark: each channel becomes NOT (source XOR old), and doing it again gives the old
// value back. With source 0x00, 0x30 becomes 0xCF and then 0x30 again. The image must have 32 bits
// per pixel.
void XorMarkInto(QImage& image, const XorMark& mark) {
    const uint32_t c = mark.colour;
    // The mark colour keeps red in its low byte, while QRgb keeps blue there, so the channels are
    // taken apart and put together again.
    const QRgb source = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    for (const QPoint& p : mark.pixels) {
        // Marks may reach past the picture edge; those pixels are skipped here, since scanLine and
        // the row index do not clip.
        if (!image.rect().contains(p))
            continue;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(p.y()));
        // Alpha is forced to opaque, which is what Format_RGB32 expects of its unused byte, and it
        // stays out of the XOR.
        row[p.x()] = 0xFF000000u | (~(source ^ row[p.x()]) & 0x00FFFFFFu);
    }
}

// Builds a one pixel frame from a rectangle in view pixels, whose corners may come in either
// order, and turns it into client pixels for the current screen rotation. The right and bottom
// edges are part of the frame.
XorMark RectMark(const ScreenRect& v, uint32_t colour, bool dashed, const RotationFrame& r) {
    XorMark mark;
    mark.colour = colour;
    const int32_t l = std::min(v.left, v.right), rr = std::max(v.left, v.right);
    const int32_t t = std::min(v.top, v.bottom), b = std::max(v.top, v.bottom);
    // The walk runs along the top, down the right, back along the bottom and up the left, so
    // dashes continue round the corners. The loop limits visit each corner once unless the
    // rectangle is one pixel high or wide; then edges retrace each other and Dedupe removes the
    // repeats.
    std::vector<QPoint> perimeter;
    for (int32_t x = l; x <= rr; ++x)
        perimeter.emplace_back(x, t);
    for (int32_t y = t + 1; y <= b; ++y)
        perimeter.emplace_back(rr, y);
    for (int32_t x = rr - 1; x >= l; --x)
        perimeter.emplace_back(x, b);
    for (int32_t y = b - 1; y > t; --y)
        perimeter.emplace_back(l, y);
    for (size_t i = 0; i < perimeter.size(); ++i) {
        // Four pixels on, four off, counted along the perimeter: indices 0 to 3 are kept, 4 to 7
        // skipped, 8 to 11 kept.
        if (dashed && (i / 4) % 2 != 0)
            continue;
        const ViewPoint c = ViewToClient(r, {double(perimeter[i].x()), double(perimeter[i].y())});
        mark.pixels.emplace_back(static_cast<int>(std::floor(c.x)), static_cast<int>(std::floor(c.y)));
    }
    Dedupe(mark.pixels);
    return mark;
}

// Builds a cross whose arms start two pixels from the centre, leaving the middle free, with two
// circles round it. The point is in client pixels and no rotation is applied.
XorMark SpindleMark(QPoint c, uint32_t colour) {
    XorMark mark;
    mark.colour = colour;
    auto& px = mark.pixels;
    for (int i = -9; i < -1; ++i)
        px.emplace_back(c.x() + i, c.y());
    for (int i = 2; i < 10; ++i)
        px.emplace_back(c.x() + i, c.y());
    for (int i = -9; i < -1; ++i)
        px.emplace_back(c.x(), c.y() + i);
    for (int i = 2; i < 9; ++i)
        px.emplace_back(c.x(), c.y() + i);
    for (int radius : {11, 14}) {
        // Integer midpoint circle: one eighth is stepped and mirrored eight ways, and err decides
        // when x moves in. For radius 11, err runs -10, -7, -2, 5, so x stays 11 for y 0 to 3 and
        // the next point is (10, 4). Mirrored points coincide on the axes, which the Dedupe below
        // takes out.
        int x = radius, y = 0, err = 1 - radius;
        while (x >= y) {
            for (QPoint d : {QPoint(x, y), QPoint(y, x), QPoint(-y, x), QPoint(-x, y), QPoint(-x, -y),
                             QPoint(-y, -x), QPoint(y, -x), QPoint(x, -y)})
                px.push_back(c + d);
            ++y;
            if (err < 0) {
                err += 2 * y + 1;
            } else {
                --x;
                err += 2 * (y - x) + 1;
            }
        }
    }
    Dedupe(px);
    return mark;
}

CursorReadoutTexts FormatCursorReadout(double x, double y, double dX, double dY, bool mm) {
    // Rounding noise and negative zero become plain 0.0, which would otherwise print with a minus
    // sign. UpdateCursorReadout yields a negative zero when the cursor is level with the
    // reference.
    const auto small = [](double v) { return std::fabs(v) < 1e-6 ? 0.0 : v; };
    dX = small(dX);
    dY = small(dY);
    const double d = std::sqrt(dX * dX + dY * dY);
    const double k = mm ? 25.4 : 1.0;
    const char* pf = mm ? "X%5.3f, Y%5.3f" : "X%5.4f, Y%5.4f";
    const char* of =
        mm ? "\u0394x%5.3f, \u0394y%5.3f, \u0394%5.3f" : "\u0394x%5.4f, \u0394y%5.4f, \u0394%5.4f";
    return {QString::asprintf(pf, x * k, y * k).toStdString(),
            QString::asprintf(of, dX * k, dY * k, d * k).toStdString()};
}

// ---- the view -----------------------------------------------------------------------------------

DeskView::DeskView(QWidget* parent) : QWidget(parent) {
    // paintEvent covers its whole rectangle with the picture, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is down, and the cursor readout
    // would stand still otherwise.
    setMouseTracking(true);
    setMinimumSize(MinWidth, MinHeight);
    g_view = this;
    InvalidateProjectObjectHook = &InvalidateObjectInView;
    // The editor works on the picture through these hooks: it can take the selection frames off
    // before objects change, put them back afterwards and report what needs rendering.
    editor_.hooks.eraseMarks = [this] { EraseMarks(); };
    editor_.hooks.drawMarks = [this] { DrawMarks(); };
    editor_.hooks.invalidate = [this](const ScreenRect& r) {
        // The corner form of QRect counts right and bottom as inside, so the pixels on those edges
        // are rendered again as well.
        InvalidateRect(QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)));
    };
    editor_.hooks.repaint = [this] { InvalidateDesk(); };
    editor_.hooks.objectsChanged = [this] { emit objectsChanged(); };
    editor_.hooks.machineMode = [this] { return machineMode && machineMode(); };
    editor_.undo.host.programRunning = [] { return false; };
    editor_.undo.Init();
    MakeProgressPanel();
    UpdateOrientationOrigin();
}

// Builds the hidden progress panel. The inner widgets belong to the panel and are not kept in
// fields, so their object names are what identifies them.
void DeskView::MakeProgressPanel() {
    progressPanel_ = new QWidget(this);
    progressPanel_->setObjectName("PanelProgress");
    progressPanel_->setGeometry(0, 0, 257, 77);
    auto* grid = new QGridLayout(progressPanel_);
    auto* text = new QLabel(progressPanel_);
    text->setObjectName("TntLabelText");
    auto* working = new QWidget(progressPanel_);
    working->setObjectName("PaintBoxWorking");
    working->setFixedSize(19, 19);
    auto* threads = new QLabel("#", progressPanel_);
    threads->setObjectName("LabelThreads");
    grid->addWidget(working, 0, 0);
    grid->addWidget(text, 0, 1);
    grid->addWidget(threads, 0, 2);
    int row = 1;
    for (const char* name : {"ProgressBarLocal", "ProgressBarGlobal"}) {
        auto* bar = new QProgressBar(progressPanel_);
        bar->setObjectName(name);
        bar->setRange(0, 101);
        bar->setTextVisible(false);
        grid->addWidget(bar, row++, 0, 1, 3);
    }
    progressPanel_->hide();
}

// Stores the origin that fits the rotation mode and widget size in globals, so it has to run again
// whenever the size changes.
void DeskView::UpdateOrientationOrigin() {
    OrientationOriginFor(ScreenRotationMode, width(), height(), &ScreenRotationWidth, &ScreenRotationHeight);
}

DeskView::~DeskView() {
    // A view built later may have taken over the hook; then it must stay in place when this one
    // goes.
    if (g_view == this) {
        g_view = nullptr;
        InvalidateProjectObjectHook = nullptr;
    }
    editor_.undo.Shutdown();
}

// Made afresh on every call from the current mode and size, so there is no cached frame to go
// stale after a resize or a change of rotation.
RotationFrame DeskView::Rotation() const {
    return MakeRotationFrame(ScreenRotationMode, width(), height());
}

ScreenPoint DeskView::ToView(QPointF client) const {
    return ToScreen(ClientToView(Rotation(), {client.x(), client.y()}));
}

void DeskView::SetShownSize(QSize size) {
    // No minimum the panel must keep: a fixed size would hold the window at the size it had and
    // grow it with every panel shown beside the desk.
    const QSize least = size.boundedTo(QSize(MinWidth, MinHeight));
    // The minimum is compared as well, because the constructor set one of its own that can be
    // larger than the size asked for here.
    if (size == shownSize_ && minimumSize() == least)
        return;
    shownSize_ = size;
    setMinimumSize(least);
    setMaximumSize(size);
    updateGeometry();
}

// Marks everything for rendering but draws nothing itself; the work happens in the next
// UpdatePicture, so several calls in a row cost one render.
void DeskView::InvalidateDesk() {
    fullDirty_ = true;
    update();
}

void DeskView::InvalidateRect(const QRect& client) {
    // Cut to the widget so that dirty_ never holds areas outside the picture. A rectangle wholly
    // outside is dropped.
    const QRect r = client.normalized().intersected(rect());
    if (r.isEmpty())
        return;
    dirty_ += r;
    update(r);
}

void DeskView::SetDrawOrder(int row, int sides) {
    if (row == drawOrderRow_ && sides == sides_)
        return;
    // Any row but 1 counts as 0, which keeps the index into kDeskDrawOrder at 0 or 1.
    drawOrderRow_ = row == 1 ? 1 : 0;
    sides_ = sides;
    InvalidateDesk();
}

// The same call draws and erases, so the caller has to know from its own flag which of the two it
// is doing. The update merely copies the picture to the screen again and renders no objects.
void DeskView::ToggleMark(const XorMark& mark) {
    XorMarkInto(picture_, mark);
    update(Bounds(mark));
}

void DeskView::DrawMarks() {
    if (marksShown_ || picture_.isNull())
        return;
    const uint32_t colour = ColorMapColour("Selection rectangle");
    const RotationFrame rot = Rotation();
    // The frames are kept as pixel lists: EraseMarks must toggle exactly the pixels drawn, even if
    // objects have moved or been deselected since.
    marks_.clear();
    for (ProjectObject* o : ProjectObjectList) {
        ScreenRect r;
        // An object inside a group gets no frame of its own; its group is framed once in the loop
        // below.
        if (o->selected && o->visible && o->groupDepth == 0 && FindTopGroupOfObject(o) == nullptr &&
            o->GetScreenRect(r, 0, 0, false))
            marks_.push_back(RectMark(r, colour, false, rot));
    }
    for (ObjectGroup* g : RegisteredObjectGroups()) {
        ScreenRect r;
        int32_t count = 0;
        // One pixel out, so the frame does not cover the group's outermost drawing.
        if (g->level == 0 && g->selected && g->GetScreenRect(r, 1, 1, count))
            marks_.push_back(RectMark(r, colour, false, rot));
    }
    for (const XorMark& m : marks_)
        ToggleMark(m);
    marksShown_ = true;
}

void DeskView::EraseMarks() {
    if (!marksShown_)
        return;
    for (const XorMark& m : marks_)
        ToggleMark(m);
    marks_.clear();
    marksShown_ = false;
}

// Takes everything drawn over the desk out of the picture before it is scrolled or rendered. A
// label that was showing leaves redraw set, so that DrawOverlays brings it back.
void DeskView::EraseOverlays() {
    if (band_.drawn) {
        ToggleMark(band_.mark);
        band_.drawn = false;
    }
    EraseMarks();
    if (markerShown_) {
        ToggleMark(SpindleMark(markerAt_, ColorMapColour("Spindle")));
        markerShown_ = false;
    }
    if (mouseInfo_.shown) {
        EraseMouseInfoLabel();
        mouseInfo_.redraw = true;
    }
}

// Puts the overlays back after rendering. The flags make repeated calls harmless: a second toggle
// would erase what the first one drew.
void DeskView::DrawOverlays() {
    DrawMarks();
    if (band_.active && !band_.drawn && !band_.mark.pixels.empty()) {
        ToggleMark(band_.mark);
        band_.drawn = true;
    }
    if (!markerShown_ && marker_.x() >= 0 && marker_.y() >= 0) {
        // markerAt_ remembers where the marker was really drawn, since marker_ may already hold a
        // new place when the old one has to be toggled off.
        markerAt_ = marker_;
        ToggleMark(SpindleMark(markerAt_, ColorMapColour("Spindle")));
        markerShown_ = true;
    }
    if (mouseInfo_.redraw)
        DrawMouseInfoLabelAt(mouseInfo_.at);
}

// Moves the marker within the finished picture, with no rendering. A negative coordinate hides it.
void DeskView::SetSpindleMarker(QPoint client) {
    if (client == marker_)
        return;
    if (markerShown_) {
        ToggleMark(SpindleMark(markerAt_, ColorMapColour("Spindle")));
        markerShown_ = false;
    }
    marker_ = client;
    if (!picture_.isNull() && marker_.x() >= 0 && marker_.y() >= 0) {
        markerAt_ = marker_;
        ToggleMark(SpindleMark(markerAt_, ColorMapColour("Spindle")));
        markerShown_ = true;
    }
}

void DeskView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateOrientationOrigin();
    // No drawing here: UpdatePicture sees the size differ and allocates the new picture when it is
    // next needed.
    fullDirty_ = true;
    emit resized(width(), height());
}

// Shifts the picture by d, positive to the right and down, and marks the uncovered strips dirty.
// Both distances must be smaller than the picture, which UpdatePicture checks, or span would be
// zero or less.
void DeskView::ScrollPicture(QPoint d) {
    const int w = picture_.width(), h = picture_.height();
    const int dx = d.x(), dy = d.y();
    // Bytes per row that survive the shift, at 4 bytes a pixel. With a width of 100 and dx = 10,
    // 90 pixels or 360 bytes move from column 0 to column 10, and columns 0 to 9 become dirty.
    const int span = (w - std::abs(dx)) * 4;
    const auto move = [&](int y) {
        // memmove, because source and target overlap within one row when the shift is purely
        // sideways.
        std::memmove(picture_.scanLine(y) + std::max(dx, 0) * 4,
                     picture_.constScanLine(y - dy) + std::max(-dx, 0) * 4, static_cast<size_t>(span));
    };
    // Rows move in place: picture_.scanLine detaches once, then the same buffer is used.
    if (dy > 0)
        for (int y = h - 1; y >= dy; --y)
            move(y);
    else
        for (int y = 0; y < h + dy; ++y)
            move(y);
    if (dx > 0)
        dirty_ += QRect(0, 0, dx, h);
    else if (dx < 0)
        dirty_ += QRect(w + dx, 0, -dx, h);
    if (dy > 0)
        dirty_ += QRect(0, 0, w, dy);
    else if (dy < 0)
        dirty_ += QRect(0, h + dy, w, -dy);
    update();
}

// Brings picture_ in line with LiveViewState and the objects, choosing the cheapest way that
// works. Handlers call it before hit tests, as the objects get their view here; when nothing has
// changed it returns early.
void DeskView::UpdatePicture() {
    if (picture_.size() != size()) {
        // The old picture goes first: held beside the new one, a resize would hold two (8 MB each
        // at 1080p) for a moment.
        picture_ = QImage();
        picture_ = QImage(size(), QImage::Format_RGB32);
        fullDirty_ = true;
        // The new picture holds no overlays, so the flags are reset without toggling; a toggle now
        // would draw them instead of erasing them.
        marksShown_ = false;
        markerShown_ = false;
        band_.drawn = false;
        marks_.clear();
        // The label went with the old picture: drawn again over the new one.
        mouseInfo_.redraw = mouseInfo_.redraw || mouseInfo_.shown;
        mouseInfo_.shown = false;
    }
    if (picture_.isNull())
        return;
    const ViewState& v = LiveViewState;
    // Zoom and rotation change every pixel, so nothing of the old picture can be reused by
    // shifting it.
    if (v.DotsPerPixel != shownDotsPerPixel_ || ScreenRotationMode != shownRotation_)
        fullDirty_ = true;
    const bool scrolled = v.ScrollX != shownScrollX_ || v.ScrollY != shownScrollY_;
    if (!fullDirty_ && !scrolled && dirty_.isEmpty())
        return;
    // Must come before scrolling and rendering: a frame would travel along with the picture, or be
    // half painted over, and toggling it afterwards would leave traces.
    EraseOverlays();
    // Every object takes the live view (zoom, scroll) before anything is drawn or hit.
    for (ProjectObject* o : ProjectObjectList)
        o->Refresh(&LiveViewState);
    if (!fullDirty_ && scrolled) {
        // Scroll values are in view pixels, while the picture is in client pixels, which run in
        // other directions when the screen is rotated.
        const ViewPoint c =
            ViewDeltaToClient(ScreenRotationMode, v.ScrollX - shownScrollX_, v.ScrollY - shownScrollY_);
        const QPoint d(static_cast<int>(c.x), static_cast<int>(c.y));
        // A shift as large as the widget leaves nothing to keep.
        if (std::abs(d.x()) < width() && std::abs(d.y()) < height())
            ScrollPicture(d);
        else
            fullDirty_ = true;
    }
    if (fullDirty_) {
        RenderDesk(rect());
        ++fullRenders_;
    } else if (!dirty_.isEmpty()) {
        // Each rectangle of the region is rendered as a scene of its own, clipped to it. After a
        // diagonal scroll these are the two uncovered strips, cut so that they do not overlap.
        for (const QRect& r : dirty_)
            RenderDesk(r);
    }
    // The region is cleared and the shown view recorded before the overlays return. The updates
    // they request lead to another paint, which finds nothing to render and so does not go on for
    // ever.
    dirty_ = QRegion();
    fullDirty_ = false;
    shownScrollX_ = v.ScrollX;
    shownScrollY_ = v.ScrollY;
    shownDotsPerPixel_ = v.DotsPerPixel;
    shownRotation_ = ScreenRotationMode;
    DrawOverlays();
}

// Renders desk, grid, objects and extra layers into one client rectangle of picture_. Overlays
// must be off, since this paints over them.
void DeskView::RenderDesk(const QRect& clipRect) {
    const QRect client = clipRect.intersected(rect());
    if (client.isEmpty())
        return;
    const uint32_t background = ColorMapColour("Desktop");
    const uint32_t border = ColorMapColour("Border");
    QImageCanvas canvas(picture_);
    // The canvas clip excludes its right and bottom edge, while QRect's right() and bottom() are
    // the last pixels inside, hence the + 1.
    const ScreenRect clip{client.left(), client.top(), client.right() + 1, client.bottom() + 1};
    canvas.SetClipRect(clip);
    canvas.FillRect(clip, background);

    ViewState& v = LiveViewState;
    ::Canvas* saved = DrawCanvas;
    // Objects draw to the global DrawCanvas, so it points at this canvas for the length of the
    // call and is put back at the end. A return added in between would leave it pointing at a
    // destroyed local.
    DrawCanvas = &canvas;
    // The buffer's cached pen and last point belong to the previous canvas.
    PolylineBuffer::Begin();
    const double usableW = GetDeskUsableWidth();
    const double usableH = GetDeskUsableHeight();
    // The whole desk picture, margins included, a shade lighter than the background.
    const auto whole =
        DeskRect(v, -DeskMarginLeft, -DeskMarginBottom, usableW + DeskMarginRight, usableH + DeskMarginTop);
    canvas.SetPenStyle(PenStyle::Clear);
    canvas.SetBrushColor(Blend(background, 0x404040, 30));
    DrawScreenPolygon(&canvas, whole.data(), static_cast<int32_t>(whole.size()));
    // The material area and an inch grid over it.
    const auto area = DeskRect(v, 0, 0, usableW, usableH);
    canvas.SetBrushColor(Blend(background, 0x505050, 45));
    DrawScreenPolygon(&canvas, area.data(), static_cast<int32_t>(area.size()));
    canvas.SetPenStyle(PenStyle::Solid);
    canvas.SetPenWidth(1);
    canvas.SetPenColor(Blend(background, border, 35));
    // Lines at whole inches strictly inside the area: a width of 10 gives 1 to 9, one of 10.5
    // gives 1 to 10. The outline drawn afterwards covers the edges.
    for (int i = 1; i < usableW; ++i) {
        const ScreenPoint line[2] = {ToScreen(DeskToView(v, i, 0)), ToScreen(DeskToView(v, i, usableH))};
        DrawScreenPolyline(&canvas, line, 2);
    }
    for (int i = 1; i < usableH; ++i) {
        const ScreenPoint line[2] = {ToScreen(DeskToView(v, 0, i)), ToScreen(DeskToView(v, usableW, i))};
        DrawScreenPolyline(&canvas, line, 2);
    }
    canvas.SetPenColor(border);
    DrawScreenPolyline(&canvas, area.data(), static_cast<int32_t>(area.size()));
    const ScreenPoint o = ToScreen(DeskToView(v, 0, 0));
    // Axis arms at the desk origin, 24 view pixels long at any zoom. Screen y grows downwards, so
    // the upward arm subtracts.
    const ScreenPoint ox[2] = {o, {o.x + 24, o.y}};
    const ScreenPoint oy[2] = {o, {o.x, o.y - 24}};
    canvas.SetPenWidth(2);
    canvas.SetPenColor(0x4040FF);
    DrawScreenPolyline(&canvas, ox, 2);
    canvas.SetPenColor(0x40C040);
    DrawScreenPolyline(&canvas, oy, 2);

    // The objects in the passes of the draw order, each at most once; the view clip in view pixels.
    ++paintGeneration_;
    const RotationFrame rot = Rotation();
    const ViewPoint a = ClientToView(rot, {double(clip.left), double(clip.top)});
    const ViewPoint b = ClientToView(rot, {double(clip.right), double(clip.bottom)});
    // Rotation can swap which corner is the smaller, so the bounds are sorted, and they are
    // rounded outwards so that no object on the edge is missed.
    const ScreenRect viewClip{static_cast<int32_t>(std::floor(std::min(a.x, b.x))),
                              static_cast<int32_t>(std::floor(std::min(a.y, b.y))),
                              static_cast<int32_t>(std::ceil(std::max(a.x, b.x))),
                              static_cast<int32_t>(std::ceil(std::max(a.y, b.y)))};
    const bool machine = machineMode && machineMode();
    for (int32_t code : kDeskDrawOrder[static_cast<size_t>(drawOrderRow_)]) {
        for (ProjectObject* obj : ProjectObjectList) {
            if (!obj->visible || obj->drawnInPass == paintGeneration_ ||
                !DrawOrderCodeMatches(code, obj->kind, obj->side))
                continue;
            const bool always = obj->kind == kLayerMechanical || obj->kind == kLayerDrill;
            // sides_ is a bit mask: 1 shows side 0, 2 shows side 1, and 3 shows everything,
            // including objects with another side value. Machine mode, mechanical layers and drill
            // layers ignore it.
            if (!machine && !always && sides_ != 3 && !(obj->side == 0 && (sides_ & 1)) &&
                !(obj->side == 1 && (sides_ & 2)))
                continue;
            obj->drawnInPass = paintGeneration_;
            obj->Draw(&viewClip);
        }
    }
    // Called while DrawCanvas still points here, so these layers land in the same picture, above
    // the objects.
    if (drawLayers)
        drawLayers();
    // Pending lines have to reach this canvas before it is finished. Forgetting the last point
    // keeps the next drawing from continuing a line that ended here.
    PolylineBuffer::FlushContinue();
    PolylineBuffer::lastX = PolylineBuffer::lastY = PolylineBuffer::kNoPoint;
    canvas.Finish();
    DrawCanvas = saved;
}

void DeskView::paintEvent(QPaintEvent* event) {
    UpdatePicture();
    QPainter painter(this);
    painter.drawImage(event->rect(), picture_, event->rect());
    // Drawn straight onto the widget after the copy, so it never enters picture_ and needs no
    // erasing.
    if (paintOver)
        paintOver(painter, event->rect());
}

// ---- input ---------------------------------------------------------------------------------------

void DeskView::PanBy(int32_t dx, int32_t dy) {
    ScrollByPixels(LiveViewState, ScreenRotationMode, width(), height(), dx, dy);
    update();
    emit panned();
}

void DeskView::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int delta = event->angleDelta().y();
    // At least 1, so a purely sideways wheel event with a vertical delta of 0 is dropped. Smaller
    // deltas are not added up.
    const int threshold = std::max(1, std::abs(CurrentSettings.MouseWheel));
    if (std::abs(delta) < threshold)
        return;
    const QPoint at = event->position().toPoint();
    emit wheelZoom(delta > 0 ? 1 : -1, at);
    const double zoom = ZoomPercent(LiveViewState);
    const std::vector<double> list = ZoomListEntries(ClampMaxZoom(CurrentSettings.MaxZoom));
    const double top = list.empty() ? kZoomSteps.back() : list.back();
    // One notch changes the zoom by a factor of 1.5, held between the second zoom step and the top
    // of the list: 100 goes to 150 or to about 66.7. At a limit the target does not move and the
    // handler stops below.
    const double target = delta > 0 ? std::min(zoom * 1.5, top) : std::max(zoom / 1.5, kZoomSteps[1]);
    if ((delta > 0 && target <= zoom) || (delta < 0 && target >= zoom))
        return;
    // The zoom is about the cursor: the desk point under it stays under it.
    const DeskPoint under = DeskAt(at);
    emit zoomRequested(target);
    const ViewPoint now = DeskToClient(
        LiveViewState, MakeRotationFrame(ScreenRotationMode, width(), height()), under.x, under.y);
    // How far the desk point has drifted from the cursor: if it now lies at client x 120 and the
    // cursor is at 100, ScrollX changes by -20 on an unrotated screen.
    const ViewPoint d = ClientDeltaToView(ScreenRotationMode, at.x() - now.x, at.y() - now.y);
    ViewState& v = LiveViewState;
    SetScrollX(v, ScreenRotationMode, width(), height(), v.ScrollX + static_cast<int32_t>(std::lround(d.x)));
    SetScrollY(v, ScreenRotationMode, width(), height(), v.ScrollY + static_cast<int32_t>(std::lround(d.y)));
    emit panned();
    InvalidateDesk();
}

void DeskView::mousePressEvent(QMouseEvent* event) {
    setFocus();
    const ScreenPoint p = ToView(event->position());
    // Gives the objects the live view before the hit tests below.
    UpdatePicture();
    chaseTookMenuClick_ = false;
    if (event->button() == Qt::RightButton) {
        // The menu event of this press comes after it, once a question the chase asked is answered
        // and Ctrl may be up: it is this press's, and the chase took it.
        if ((event->modifiers() & Qt::ControlModifier) && chaseClick &&
            chaseClick(DeskAt(event->position()))) {
            chaseTookMenuClick_ = true;
            return;
        }
        // Remembered for the menu's actions; SendObjectToSide works on it after the menu has
        // closed.
        editor_.objectUnderMouse = editor_.HitTestTopObject(p, -1, false);
        emit objectsMenuRequested(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (mouseInfo_.state == 2) {
        // Measuring: the click is the new reference.
        EraseMouseInfoLabel();
        const DeskPoint d = DeskAt(event->position());
        // The raw y is stored, because UpdateCursorReadout takes its difference from raw values.
        SetMeasureReference(d.x, d.yRaw);
        UpdateCursorReadout(event->position());
        DrawMouseInfoLabelAt(event->position().toPoint());
    }
    dragCount_ = 0;
    dragObject_ = nullptr;
    bool band = false;
    if (editor_.selectTool && !(machineMode && machineMode())) {
        ProjectObject* hit = editor_.HitTestTopObject(p, -1, false);
        // A press on empty desk clears the selection and starts a rubber band; a press on an
        // object selects it, with its group, and prepares a drag.
        if (hit == nullptr) {
            editor_.ClearObjectSelection(true);
            band_ = RubberBand{};
            band_.active = true;
            band_.start = p;
            band = true;
        } else {
            editor_.SelectObjectOrGroup(hit);
            dragObject_ = hit;
            // Moves within the first 150 ms are ignored, so a slightly shaky click does not shift
            // the object.
            dragNotBefore_ = QDateTime::currentMSecsSinceEpoch() + 150;
        }
        setCursor(Qt::SizeAllCursor);
    } else {
        setCursor(Qt::ClosedHandCursor);
    }
    // A band is tracked by band_.active instead; buttonHeld_ covers panning and object drags.
    if (!band)
        buttonHeld_ = true;
    lastMouse_ = event->position().toPoint();
}

DeskPoint DeskView::DeskAt(QPointF client) const {
    return ClientToDesk(LiveViewState, deskFrame ? deskFrame() : DeskFrame{}, Rotation(),
                        {client.x(), client.y()});
}

void DeskView::SetMeasureReference(double x, double yRaw) {
    referenceX_ = x;
    referenceYRaw_ = yRaw;
    referenceSet_ = true;
}

void DeskView::UpdateCursorReadout(QPointF client) {
    const DeskPoint p = DeskAt(client);
    // Without a reference the offsets are taken from the desk origin.
    const double dX = referenceSet_ ? p.x - referenceX_ : p.x;
    // Raw y runs against the displayed direction, hence the minus: a reference of 3.0 and a cursor
    // at 2.5 show +0.5.
    const double dY = referenceSet_ ? -(p.yRaw - referenceYRaw_) : p.y;
    const CursorReadoutTexts t = FormatCursorReadout(p.x, p.y, dX, dY, CurrentSettings.UnitsMm != 0);
    emit cursorReadout(QString::fromStdString(t.position), QString::fromStdString(t.offsets));
}

void DeskView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    UpdateCursorReadout(event->position());
    if (band_.active) {
        UpdatePicture();
        // The old band is toggled off before its pixel list is replaced, as that list is the only
        // record of what was drawn.
        if (band_.drawn) {
            ToggleMark(band_.mark);
            band_.drawn = false;
        }
        const ScreenPoint p = ToView(event->position());
        band_.rect = {std::min(band_.start.x, p.x), std::min(band_.start.y, p.y),
                      std::max(band_.start.x, p.x), std::max(band_.start.y, p.y)};
        editor_.RubberBandSelect(band_.rect);
        band_.mark = RectMark(band_.rect, ColorMapColour("Selection rectangle"), true, Rotation());
        ToggleMark(band_.mark);
        band_.drawn = true;
        return;
    }
    if (!buttonHeld_)
        return;
    if (dragObject_ == nullptr) {
        // The distance is old minus new: moving the mouse 10 pixels right passes dx = -10.
        PanBy(lastMouse_.x() - at.x(), lastMouse_.y() - at.y());
        lastMouse_ = at;
        return;
    }
    if (at == lastMouse_)
        return;
    if (QDateTime::currentMSecsSinceEpoch() <= dragNotBefore_)
        return;
    // One undo step per drag, taken just before the first real move, so a click without movement
    // leaves none.
    if (dragCount_++ == 0)
        editor_.undo.Push(1);
    UpdatePicture();
    const int bits = editor_.DragSelectedObjects(lastMouse_.x() - at.x(), lastMouse_.y() - at.y());
    // Bit 1 stands for x and bit 2 for y. An axis whose bit is clear keeps its old start, so its
    // distance builds up until a later move takes effect.
    if (bits & 1)
        lastMouse_.setX(at.x());
    if (bits & 2)
        lastMouse_.setY(at.y());
}

void DeskView::mouseReleaseEvent(QMouseEvent*) {
    buttonHeld_ = false;
    dragObject_ = nullptr;
    if (band_.active) {
        // The band must come off before the reset, which throws its pixel list away. The selection
        // made by RubberBandSelect stays.
        if (band_.drawn)
            ToggleMark(band_.mark);
        band_ = RubberBand{};
    }
    unsetCursor();
}

void DeskView::mouseDoubleClickEvent(QMouseEvent* event) {
    const ScreenPoint p = ToView(event->position());
    UpdatePicture();
    if (ProjectObject* hit = editor_.HitTestTopObject(p, -1, false)) {
        editor_.SelectObjectOrGroup(hit);
        // Outside machine mode a double click on an object also switches the select tool on, so
        // later presses select instead of panning.
        if (!(machineMode && machineMode())) {
            dragCount_ = 0;
            editor_.selectTool = true;
            dragObject_ = hit;
            band_ = RubberBand{};
        }
    } else {
        editor_.ClearObjectSelection(true);
    }
}

void DeskView::SendObjectToSide(int side) {
    editor_.SetObjectSide(editor_.objectUnderMouse, side);
    // Cleared so that a later call cannot act on an object from an earlier right click.
    editor_.objectUnderMouse = nullptr;
}

void DeskView::UndoByKey() {
    if (!editor_.undo.IsUndoAllowed())
        return;
    // Asks only if both the setting and the newest undo entry call for it. A set confirmUndo takes
    // the place of the message box.
    if (CurrentSettings.UndoAsk && editor_.undo.NewestUndoNeedsConfirm()) {
        const std::string caption = editor_.undo.UndoAction();
        const bool go =
            confirmUndo
                ? confirmUndo(caption)
                : QMessageBox::question(this, QStringLiteral("VkPNP -> Undo!"),
                                        QStringLiteral("Do you really want to execute:\n\n \"%1\" ? ")
                                            .arg(QString::fromStdString(caption))) == QMessageBox::Yes;
        if (!go)
            return;
    }
    editor_.undo.Undo();
}

void DeskView::RedoByKey() {
    if (editor_.undo.IsRedoAllowed())
        editor_.undo.Redo();
}

// The keys that keyPressEvent turns into pans of 16 pixels; the two lists need to stay in step.
bool IsDeskScrollKey(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

void DeskView::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool machine = machineMode && machineMode();
    // Brings objects and picture up to date before a command works on them. Keys with a case below
    // are accepted even when their condition fails, so they do not reach the parent widget.
    UpdatePicture();
    switch (event->key()) {
    case Qt::Key_Left:
        PanBy(-16, 0);
        break;
    case Qt::Key_Right:
        PanBy(16, 0);
        break;
    case Qt::Key_Up:
        PanBy(0, -16);
        break;
    case Qt::Key_Down:
        PanBy(0, 16);
        break;
    case Qt::Key_PageUp:
        emit zoomStepRequested(true);
        break;
    case Qt::Key_PageDown:
        emit zoomStepRequested(false);
        break;
    case Qt::Key_Delete:
        if (!machine && editor_.selectTool)
            editor_.DeleteObjects(true, true, false);
        break;
    case Qt::Key_Escape:
        if (!machine)
            editor_.ClearObjectSelection(true);
        if (mouseInfo_.state != 0)
            SetMouseInfoState(0);
        break;
    case Qt::Key_B:
        if (ctrl && !machine)
            editor_.MoveSelectedToBottom(false);
        break;
    case Qt::Key_C:
        if (ctrl && !machine && editor_.selectTool)
            editor_.CloneSelected();
        break;
    case Qt::Key_A:
        if (ctrl && !machine && editor_.selectTool)
            editor_.SelectAllObjects(true);
        break;
    case Qt::Key_Z:
        // mayRun can veto the action by its name and shortcut; when it is not set, both are
        // allowed. Shift decides between redo and undo.
        if (ctrl && shift && (!mayRun || mayRun("Redo1", "Ctrl+Shift+Z")))
            RedoByKey();
        else if (ctrl && !shift && (!mayRun || mayRun("Undo1", "Ctrl+Z")))
            UndoByKey();
        break;
    case Qt::Key_Space:
        if (!ctrl && !shift) {
            // Held down: distances from where it went down, until it comes up.
            const QPoint at = mapFromGlobal(QCursor::pos());
            // Holding the key repeats this event. State 1 means the measurement is already
            // running, so repeats refresh the readout and leave the reference where the key went
            // down.
            if (mouseInfo_.state != 1) {
                EraseMouseInfoLabel();
                const DeskPoint p = DeskAt(at);
                SetMeasureReference(p.x, p.yRaw);
            }
            UpdateCursorReadout(at);
            if (mouseInfo_.state != 1) {
                mouseInfo_.state = 1;
                DrawMouseInfoLabelAt(at);
            }
        }
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void DeskView::keyReleaseEvent(QKeyEvent* event) {
    // Some platforms send a release with every repeat; only the real one ends the measurement.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        SetMouseInfoState(0);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F5 && !event->isAutoRepeat() && !(machineMode && machineMode()) &&
        ProjectObjectList.count > 0) {
        editor_.CenterObjectsOnDesk(2, true, nullptr, nullptr);
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// Adds up small turns until they pass a threshold, then rotates the selection about its centre as
// one undo step. The sum starts again from 0, even when nothing is selected.
void DeskView::HandleRotateGesture(double degrees) {
    gestureTurn_ += degrees;
    const double t = gestureTurn_;
    const bool step15 = rotateStep15_;
    if (std::abs(t) < (step15 ? 11.25 : 0.5))
        return;
    // Rounds up to the next multiple of 15 and keeps the sign: 12 degrees gives floor(0.8 + 1) = 1
    // step or 15, and -12 gives -15. Without steps the collected angle is used as it is.
    const double angle = step15 ? std::copysign(15.0 * std::floor(std::abs(t) / 15.0 + 1.0), t) : t;
    double cx = 0, cy = 0;
    if (editor_.GetSelectionCentre(cx, cy)) {
        editor_.undo.Push(7);
        editor_.RotateSelectedAbout(angle * std::numbers::pi / 180.0, cx, cy);
    }
    gestureTurn_ = 0;
}

bool DeskView::event(QEvent* e) {
    // Swallows the menu event belonging to a right press that chaseClick already handled. The
    // reason is checked so that a menu opened from the keyboard still gets through.
    if (e->type() == QEvent::ContextMenu && chaseTookMenuClick_ &&
        static_cast<QContextMenuEvent*>(e)->reason() == QContextMenuEvent::Mouse) {
        chaseTookMenuClick_ = false;
        e->accept();
        return true;
    }
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture:
            gestureTurn_ = 0;
            break;
        case Qt::RotateNativeGesture:
            HandleRotateGesture(g->value());
            break;
        case Qt::ZoomNativeGesture:
            // The value is a change relative to the current zoom: 0.1 at 200 percent asks for 220.
            if (std::abs(g->value()) >= 1e-9)
                emit zoomRequested(ZoomPercent(LiveViewState) * (1.0 + g->value()));
            break;
        case Qt::PanNativeGesture: {
            const QPointF d = g->delta();
            // With a selection the gesture moves the objects, otherwise the view. The casts drop
            // fractions of a pixel.
            if (editor_.AnySelected())
                editor_.DragSelectedObjects(static_cast<int32_t>(-d.x()), static_cast<int32_t>(-d.y()));
            else
                PanBy(static_cast<int32_t>(-d.x()), static_cast<int32_t>(-d.y()));
            break;
        }
        default:
            break;
        }
        e->accept();
        return true;
    }
    // QWidget::event is what dispatches to mouseMoveEvent, so these events reach it only if
    // MouseInfoEvent passes them on.
    if (e->type() == QEvent::MouseMove || e->type() == QEvent::Enter || e->type() == QEvent::Leave)
        return MouseInfoEvent(e);
    return QWidget::event(e);
}
